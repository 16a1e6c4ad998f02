#pragma once
// The fax viewer's pages: an APF file's pages decoded by the unpacker into 1-bit images, held one
// at a time or all at once, turned in steps of 90 degrees, and parts of a page drawn at a scale
// with a marked block inverted. No widgets here: the viewer window (fax_documents/viewer) paints
// what these give it.
//
// Page images are QImage::Format_Mono (leftmost pixel in the most significant bit) made by the
// unpacker with invert on: black pixels are 0 bits. Their colour table maps 0 to black and 1 to
// white, so a copy handed out looks right as it is.
#include <QImage>
#include <QRect>
#include <QRgb>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fax_documents/fax_unpacker.h"

namespace ov::docs {

// The display scale. Enlarged, a scaled pixel (x, y) shows page pixel (x x HDiv div HMult, y x VDiv
// div VMult); shrunk, it shows the page pixels from there up to the next scaled pixel's, black when
// any of them is (fax_documents/bit_scaling.h).
struct TViewScale {
    std::uint32_t HMult = 1, HDiv = 1, VMult = 1, VDiv = 1;
    bool IsOne() const { return HMult == 1 && HDiv == 1 && VMult == 1 && VDiv == 1; }
    bool operator==(const TViewScale&) const = default;
};

// Scaled size of a page side: size x mult div div, kept below 2^30 so that it fits widget
// coordinates whatever the factors. A zero divisor gives 0.
int ScaledLength(std::uint32_t size, std::uint32_t mult, std::uint32_t div);

// One page of the file. Width and Height are the bitmap's (a quarter turn swaps them). A decoded
// page without any kept line has a null bitmap of 0 x 0.
struct TViewerPage {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    QImage Bitmap;
    bool Decoded = false;
    bool Held() const { return Decoded; }
};

// The unpacker's bitmap (made with invert on) as a page image. -8 when memory is short.
int PageImage(const TUnpackedBitmap& bitmap, QImage& out);
// Turns a page image clockwise by turn x 90 degrees (turn 1..3; 0 copies). A quarter turn makes
// page pixel (x, y) pixel (height - 1 - y, x) of an image as high as the old width rounded up to
// whole bytes; the rows beyond the old width are white. -8 when memory is short.
int TurnPageImage(const QImage& in, int turn, QImage& out);
// Draws `area` (scaled-page coordinates) of a page image at the scale, shrinking with every stroke
// kept: pixels beyond the page are white, pixels inside `mark` (scaled-page coordinates, inclusive;
// an empty rectangle for none) are inverted. The result is Format_Mono with colour 0 = fg (black
// page pixels) and 1 = bg; a null image when memory is short.
QImage RenderPageArea(const QImage& page, const TViewScale& scale, const QRect& area, const QRect& mark,
                      QRgb fg, QRgb bg);

// The pages of one APF file and the unpacker that decodes them.
class FaxPageCache {
public:
    FaxPageCache();
    ~FaxPageCache();
    FaxPageCache(const FaxPageCache&) = delete;
    FaxPageCache& operator=(const FaxPageCache&) = delete;

    // The unpacker: auto-scale and whitespace settings apply to the pages decoded from now on.
    UnpackerData& Unpacker() { return *unpacker_; }

    // Reads the file header and makes PageCount empty entries: 0, or the reader's code (the cache
    // is then empty).
    int Open(const std::string& fileName);
    // Forgets the file and every page.
    void Close();
    bool IsOpen() const { return !fileName_.empty(); }
    const std::string& FileName() const { return fileName_; }
    std::uint32_t PageCount() const { return static_cast<std::uint32_t>(pages_.size()); }
    // Page 1..PageCount; an empty entry for any other number.
    const TViewerPage& Page(std::uint32_t page) const;
    std::uint32_t HeldCount() const;

    // Pages are turned by Rotation (0..3, quarter turns clockwise) right after decoding.
    int Rotation() const { return rotation_; }
    void SetRotation(int rotation) { rotation_ = rotation & 3; }

    // Decodes a page that is not held and keeps it. 0, or the unpacker's code, or -8 when the page
    // cannot be turned; the page stays empty on failure.
    int Decode(std::uint32_t page);
    // Decodes a page (turned by Rotation) into an image the caller owns; nothing is kept.
    int DecodeCopy(std::uint32_t page, QImage& out);
    // Turns a held page by turn x 90 degrees more; -8 when memory is short (the page is kept as it was).
    int Turn(std::uint32_t page, int turn);
    void Free(std::uint32_t page);
    void FreeAll();
    // Frees every page but one (0: all).
    void FreeAllBut(std::uint32_t page);
    // ImageFlags of the page decoded last.
    std::uint16_t LastPageFlags() const { return lastFlags_; }

    // True while any cache decodes a page: decoding is not re-entered.
    static bool Decoding();

private:
    std::unique_ptr<UnpackerData> unpacker_;
    std::string fileName_;
    std::vector<TViewerPage> pages_;
    int rotation_ = 0;
    std::uint16_t lastFlags_ = 0;
};

} // namespace ov::docs
