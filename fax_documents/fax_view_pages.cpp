/*
 * Turns the pages of an APF file into 1-bit images and draws scaled parts of them. FaxPageCache
 * reads the page count on Open, and a decode then passes through the unpacker's bitmap, PageImage
 * and, when a rotation is set, TurnPageImage before the result is kept or handed out.
 * RenderPageArea works on such an image alone and needs no cache. Caches share one decoding flag,
 * so a decode requested while another runs does nothing and still returns 0.
 */
#include "fax_documents/fax_view_pages.h"

#include <algorithm>
#include <cstring>

#include "fax_documents/bit_scaling.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {
namespace {

constexpr std::uint64_t kMaxScaledLength = (std::uint64_t(1) << 30) - 1;

// Shared by all caches and not synchronised, so decodes must stay on one thread.
bool gDecoding = false;

// Marks the decode in progress for every cache; nested decodes are refused.
class DecodeScope {
public:
    DecodeScope() { gDecoding = true; }
    // Clearing in the destructor covers the early error returns of DecodeCopy too.
    ~DecodeScope() { gDecoding = false; }
};

// The pixels start uninitialised, so a caller must fill the image or write its pixels before use.
QImage MonoImage(int width, int height, QRgb zero, QRgb one) {
    QImage image(width, height, QImage::Format_Mono);
    if (image.isNull()) return image;
    image.setColorTable({zero, one});
    return image;
}

// Pixel 10, for example, is in byte 1 under mask 0x20 (shift 7 - 2 = 5).
inline bool Bit(const std::uint8_t* row, std::uint32_t x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}
inline void SetBit(std::uint8_t* row, std::uint32_t x, bool on) {
    const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
    if (on)
        row[x >> 3] |= mask;
    else
        row[x >> 3] &= static_cast<std::uint8_t>(~mask);
}

} // namespace

int ScaledLength(std::uint32_t size, std::uint32_t mult, std::uint32_t div) {
    return static_cast<int>(std::min(ScaledSide(size, mult, div), kMaxScaledLength));
}

int PageImage(const TUnpackedBitmap& bitmap, QImage& out) {
    out = QImage();
    // A page without lines counts as success and leaves a null image, which Decode stores as a
    // held page of 0 x 0.
    if (bitmap.Width == 0 || bitmap.Height == 0) return 0;
    QImage image = MonoImage(static_cast<int>(bitmap.Width), static_cast<int>(bitmap.Height), qRgb(0, 0, 0),
                             qRgb(255, 255, 255));
    if (image.isNull()) return fax::ecOutOfMemory;
    // Rows are copied singly because QImage pads scan lines to 4 bytes while Pitch is only even. A
    // width of 20 with a pitch of 4 copies 3 bytes.
    const std::size_t rowBytes = std::min<std::size_t>(bitmap.Pitch, (bitmap.Width + 7) / 8);
    for (std::uint32_t y = 0; y < bitmap.Height; ++y)
        std::memcpy(image.scanLine(static_cast<int>(y)), bitmap.Bits.data() + std::size_t(y) * bitmap.Pitch,
                    rowBytes);
    out = std::move(image);
    return 0;
}

int TurnPageImage(const QImage& in, int turn, QImage& out) {
    // Negative turns work as well: -1 becomes 3, a quarter turn counter-clockwise.
    turn &= 3;
    if (in.isNull() || turn == 0) {
        out = in.copy();
        // A null input copies to null without error; only a null copy of a real image means that
        // memory ran out.
        return in.isNull() || !out.isNull() ? 0 : fax::ecOutOfMemory;
    }
    const auto w = static_cast<std::uint32_t>(in.width());
    const auto h = static_cast<std::uint32_t>(in.height());
    const QRgb black = in.colorCount() > 0 ? in.color(0) : qRgb(0, 0, 0);
    const QRgb white = in.colorCount() > 1 ? in.color(1) : qRgb(255, 255, 255);
    if (turn == 2) {
        // Every row reversed and the row order reversed.
        QImage image = MonoImage(int(w), int(h), black, white);
        if (image.isNull()) return fax::ecOutOfMemory;
        for (std::uint32_t y = 0; y < h; ++y) {
            const std::uint8_t* src = in.constScanLine(int(y));
            std::uint8_t* dst = image.scanLine(int(h - 1 - y));
            for (std::uint32_t x = 0; x < w; ++x)
                SetBit(dst, w - 1 - x, Bit(src, x));
        }
        out = std::move(image);
        return 0;
    }
    // A quarter turn: the new image is h wide and w (rounded up to whole bytes) high, white
    // beyond the old width.
    const std::uint32_t newHeight = (w + 7) / 8 * 8;
    QImage image = MonoImage(int(h), int(newHeight), black, white);
    if (image.isNull()) return fax::ecOutOfMemory;
    // The loop below writes only rows 0 to w - 1, so the padding rows need their white from here.
    image.fill(1);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* src = in.constScanLine(int(y));
        for (std::uint32_t x = 0; x < w; ++x) {
            // Clockwise: (x, y) -> (h - 1 - y, x); counter-clockwise: (x, y) -> (y, w - 1 - x).
            const bool bit = Bit(src, x);
            if (turn == 1)
                SetBit(image.scanLine(int(x)), h - 1 - y, bit);
            else
                SetBit(image.scanLine(int(w - 1 - x)), y, bit);
        }
    }
    out = std::move(image);
    return 0;
}

QImage RenderPageArea(const QImage& page, const TViewScale& scale, const QRect& area, const QRect& mark,
                      QRgb fg, QRgb bg) {
    if (area.isEmpty()) return QImage();
    QImage out = MonoImage(area.width(), area.height(), fg, bg);
    if (out.isNull()) return out;
    // Starting from background means only ink has to be drawn; areas beyond the page, or a null
    // page, need no further handling.
    out.fill(1);
    const std::uint64_t pageW = page.isNull() ? 0 : std::uint64_t(page.width());
    const std::uint64_t pageH = page.isNull() ? 0 : std::uint64_t(page.height());
    // A zero factor counts as 1, which keeps zero divisors out of the span calculations.
    const std::uint32_t hMult = scale.HMult ? scale.HMult : 1, hDiv = scale.HDiv ? scale.HDiv : 1;
    const std::uint32_t vMult = scale.VMult ? scale.VMult : 1, vDiv = scale.VDiv ? scale.VDiv : 1;
    if (pageW > 0 && pageH > 0) {
        const TColumnSpans columns(area.left(), std::size_t(area.width()), hMult, hDiv, pageW);
        const std::size_t from = columns.FirstByte(), to = columns.EndByte();
        // The covered page rows ORed, black as 1 (page images hold black as 0).
        std::vector<std::uint8_t> ink(std::size_t(page.bytesPerLine()));
        TSourceSpan inked;
        // When no column of the area meets the page, from is not below to and the rows are
        // skipped.
        for (int y = 0; y < area.height() && from < to; ++y) {
            const TSourceSpan rows = SourceSpan(std::int64_t(area.top()) + y, vMult, vDiv, pageH);
            if (rows.Empty()) continue;
            // Enlarged rows often share a source span: at 2:1, output rows 0 and 1 both show page
            // row 0, so the ink is built once. At 1:3, output row 2 merges page rows 6 to 8.
            if (rows != inked) {
                std::fill(ink.begin() + std::ptrdiff_t(from), ink.begin() + std::ptrdiff_t(to), 0);
                for (std::uint64_t sy = rows.First; sy < rows.End; ++sy)
                    OrRow(ink.data(), page.constScanLine(int(sy)), from, to, 0xFF);
                inked = rows;
            }
            std::uint8_t* dst = out.scanLine(y);
            for (int x = 0; x < area.width(); ++x)
                if (columns.Any(ink.data(), std::size_t(x))) SetBit(dst, std::uint32_t(x), false);
        }
    }
    if (!mark.isEmpty() && mark.intersects(area)) {
        // QRect's right and bottom are inclusive, hence the <= loops. With an area from 100 to 149
        // and a mark from 90 to 119, columns 0 to 19 are inverted.
        const int from = std::max(mark.left(), area.left()) - area.left();
        const int to = std::min(mark.right(), area.right()) - area.left();
        const int top = std::max(mark.top(), area.top()) - area.top();
        const int bottom = std::min(mark.bottom(), area.bottom()) - area.top();
        for (int y = top; y <= bottom; ++y) {
            std::uint8_t* dst = out.scanLine(y);
            for (int x = from; x <= to; ++x)
                SetBit(dst, std::uint32_t(x), !Bit(dst, std::uint32_t(x)));
        }
    }
    return out;
}

FaxPageCache::FaxPageCache() {
    fax::CheckFaxResult(InitUnpacker(unpacker_, this, nullptr));
    // Decoding a page takes milliseconds; handing events out meanwhile would let a dropped file or
    // a closed window free the pages under the decode.
    ClearUnpackerFlags(*unpacker_, ufYield);
}

FaxPageCache::~FaxPageCache() {
    DoneUnpacker(unpacker_);
}

int FaxPageCache::Open(const std::string& fileName) {
    Close();
    TFaxFileHeader header;
    if (int r = ReadFaxHeader(fileName, header)) return r;
    fileName_ = fileName;
    pages_.assign(header.PageCount, TViewerPage{});
    return 0;
}

// Rotation and the unpacker's settings survive, so they also apply to the next file opened.
void FaxPageCache::Close() {
    fileName_.clear();
    pages_.clear();
}

// The returned reference points into pages_ and must not be kept across Open or Close.
const TViewerPage& FaxPageCache::Page(std::uint32_t page) const {
    static const TViewerPage none;
    return page >= 1 && page <= pages_.size() ? pages_[page - 1] : none;
}

std::uint32_t FaxPageCache::HeldCount() const {
    return static_cast<std::uint32_t>(
        std::count_if(pages_.begin(), pages_.end(), [](const TViewerPage& p) { return p.Held(); }));
}

int FaxPageCache::DecodeCopy(std::uint32_t page, QImage& out) {
    out = QImage();
    // A null image with result 0 can mean a refused nested decode or a page without lines, so
    // callers must check the image as well as the result.
    if (gDecoding) return 0;
    if (page == 0 || page > pages_.size()) return fax::ecFaxBadFormat;
    DecodeScope scope;
    TUnpackedBitmap bitmap;
    // Invert must be on, because PageImage's colour table shows 0 bits as black.
    int r = UnpackPageToBitmap(*unpacker_, fileName_, page, true, bitmap);
    // Copied before the result is tested, so a failed decode replaces the flags too.
    lastFlags_ = unpacker_->PageHeader.ImageFlags;
    if (r) return r;
    QImage image;
    if (int m = PageImage(bitmap, image)) return m;
    if (rotation_ == 0) {
        out = std::move(image);
        return 0;
    }
    return TurnPageImage(image, rotation_, out);
}

int FaxPageCache::Decode(std::uint32_t page) {
    // The flag is tested here as well because DecodeCopy's 0 for a refused decode would otherwise
    // mark the page as decoded with no image. An invalid page number is not held and gets its
    // error from DecodeCopy, before pages_ is indexed.
    if (gDecoding || Page(page).Held()) return 0;
    QImage image;
    if (int r = DecodeCopy(page, image)) return r;
    TViewerPage& entry = pages_[page - 1];
    entry.Bitmap = std::move(image);
    entry.Width = static_cast<std::uint32_t>(std::max(0, entry.Bitmap.width()));
    entry.Height = static_cast<std::uint32_t>(std::max(0, entry.Bitmap.height()));
    entry.Decoded = true;
    return 0;
}

int FaxPageCache::Turn(std::uint32_t page, int turn) {
    // Pages not held are left alone, and rotation_ is unchanged, so later decodes turn only if
    // SetRotation is called.
    if (!Page(page).Held()) return 0;
    TViewerPage& entry = pages_[page - 1];
    QImage image;
    if (int r = TurnPageImage(entry.Bitmap, turn, image)) return r;
    entry.Bitmap = std::move(image);
    if (turn & 1) std::swap(entry.Width, entry.Height);
    return 0;
}

void FaxPageCache::Free(std::uint32_t page) {
    // The entry is reset in place, so the other pages keep their numbers.
    if (page >= 1 && page <= pages_.size()) pages_[page - 1] = TViewerPage{};
}

void FaxPageCache::FreeAll() {
    // Pages count from 1, so 0 spares none.
    FreeAllBut(0);
}

void FaxPageCache::FreeAllBut(std::uint32_t page) {
    for (std::uint32_t p = 1; p <= pages_.size(); ++p)
        if (p != page) Free(p);
}

bool FaxPageCache::Decoding() {
    return gDecoding;
}

} // namespace ov::docs
