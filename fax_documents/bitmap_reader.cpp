// Bitmap input: an in-memory picture (1 bit deep, or in colour and dithered), and BMP files read
// into such a picture.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <vector>

#include "fax_documents/image_readers.h"
#include "fax_documents/yield_to_messages.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {

namespace {

struct BitmapReaderData : ConverterUserData {
    QImage picture;              // the picture to convert (Format_Mono or Format_RGB32 once opened)
    bool havePicture = false;    // OpenBitmap or the BMP loader supplied one
    std::uint32_t rowLength = 0; // bytes, rows padded to 16 bits as in device bitmaps
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t currentRow = 0; // from 1
    bool colour = false;
    bool invertBits = false; // 1-bit picture whose palette index 0 is black
    bool fromFile = false;   // BMP input: the picture is loaded at open
};

BitmapReaderData& Bitmap(FaxConverterData& cvt) {
    return static_cast<BitmapReaderData&>(*cvt.UserData);
}

bool IsMono(const QImage& image) {
    return image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB;
}

int SetUpPicture(FaxConverterData& cvt, BitmapReaderData& b) {
    if (!b.havePicture || b.picture.isNull()) return fax::ecBadArgument;
    b.width = static_cast<std::uint32_t>(b.picture.width());
    b.height = static_cast<std::uint32_t>(b.picture.height());
    b.colour = !IsMono(b.picture);
    if (b.colour) {
        b.picture = b.picture.convertToFormat(QImage::Format_RGB32);
        b.invertBits = false;
    } else {
        b.picture = b.picture.convertToFormat(QImage::Format_Mono);
        const auto table = b.picture.colorTable();
        // Device bitmaps hold 0 for black; Qt's own monochrome pictures hold 1 for black.
        b.invertBits = table.size() >= 2 ? qGray(table[0]) < qGray(table[1]) : false;
    }
    if (b.picture.isNull()) return fax::ecOutOfMemory;
    b.rowLength = (b.width + 15) / 16 * 2;
    cvt.BytesToRead = std::uint64_t(b.rowLength) * b.height;
    b.currentRow = 1;
    SetImageLayout(cvt, b.width);
    return 0;
}

int BitmapOpen(FaxConverterData& cvt, const std::string& fileName) {
    BitmapReaderData& b = Bitmap(cvt);
    if (b.fromFile) {
        QImage loaded;
        if (int r = LoadBmpFile(fileName, loaded)) return r;
        b.picture = std::move(loaded);
        b.havePicture = true;
    }
    return SetUpPicture(cvt, b);
}

int BitmapGetLine(FaxConverterData& cvt, std::uint8_t* data, std::uint32_t& len, bool& endOfPage,
                  bool& morePages) {
    BitmapReaderData& b = Bitmap(cvt);
    morePages = false;
    if (b.currentRow == 0 || b.currentRow > b.height) {
        endOfPage = true;
        return 0;
    }
    const std::uint32_t r = b.currentRow - 1;
    const std::size_t ofs = std::min<std::size_t>(cvt.CentreOfs, kRasterBufferSize);
    std::uint8_t* dst = data + ofs;
    const std::size_t roomBits = (kRasterBufferSize - ofs) * 8;
    const std::uint32_t pixels = static_cast<std::uint32_t>(std::min<std::size_t>(b.width, roomBits));
    if (!b.colour) {
        const std::uint8_t* src = b.picture.constScanLine(static_cast<int>(r));
        const std::uint32_t bytes = (pixels + 7) / 8;
        for (std::uint32_t i = 0; i < bytes; ++i)
            dst[i] = b.invertBits ? static_cast<std::uint8_t>(~src[i]) : src[i];
        if (pixels % 8) dst[bytes - 1] &= static_cast<std::uint8_t>(0xFF00 >> (pixels % 8));
    } else {
        const auto* src = reinterpret_cast<const QRgb*>(b.picture.constScanLine(static_cast<int>(r)));
        for (std::uint32_t x = 0; x < pixels; ++x) {
            const int sum = qRed(src[x]) + qGreen(src[x]) + qBlue(src[x]);
            if (sum < DitherThreshold(x, r)) dst[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        // Dithering a large colour picture takes a while: keep the user interface alive.
        if (cvt.CvtFlags & coYield)
            if (int rc = YieldToMessages()) return rc;
    }
    cvt.BytesRead += b.rowLength;
    len = cvt.ResWidth() / 8;
    ++b.currentRow;
    endOfPage = false;
    return 0;
}

void BitmapClose(FaxConverterData& cvt) {
    BitmapReaderData& b = Bitmap(cvt);
    b.picture = QImage();
    b.havePicture = false;
    b.currentRow = 0;
}

std::uint32_t Le16(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
std::uint32_t Le32(const std::uint8_t* p) {
    return Le16(p) | Le16(p + 2) << 16;
}

// One colour channel of a bit-field pixel, scaled to 0..255.
int Channel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    const std::uint32_t c = (v >> shift) & mask;
    return static_cast<int>((std::uint64_t(c) * 255 + mask / 2) / mask);
}

// Run-length coded pixels (4 or 8 bits of palette index), bottom row first, into picture. Every
// run is checked against its row and the picture: a run past the end of its stored row (the
// width rounded up to whole 32-bit words: writers code that padding too, and it is dropped), a
// row past the top of the picture, or data that ends before the end-of-bitmap code gives -8002.
// Pixels that the data skips (by a delta, an early end of line or of the bitmap) keep colour 0 of
// the palette.
int DecodeBmpRle(const std::uint8_t* p, std::size_t size, bool fourBits, const std::vector<QRgb>& palette,
                 QImage& picture) {
    constexpr int kBad = fax::ecBadGraphicsFormat;
    const std::uint32_t w = static_cast<std::uint32_t>(picture.width());
    const std::uint32_t h = static_cast<std::uint32_t>(picture.height());
    const std::uint32_t rowPixels = fourBits ? (w + 7) / 8 * 8 : (w + 3) / 4 * 4;
    picture.fill(palette[0]);
    std::uint32_t x = 0, y = 0; // y counts rows from the bottom
    std::size_t at = 0;
    // Sets pixels [x, x + count) of row y to index(i); those in the row's padding are dropped.
    auto put = [&](std::uint32_t count, auto index) {
        auto* dst = reinterpret_cast<QRgb*>(picture.scanLine(static_cast<int>(h - 1 - y)));
        for (std::uint32_t i = 0; i < count && x + i < w; ++i)
            dst[x + i] = palette[index(i)];
        x += count;
    };
    while (at + 2 <= size) {
        const std::uint32_t count = p[at], value = p[at + 1];
        at += 2;
        if (count > 0) { // count pixels of one index, or of two alternating ones
            if (y >= h || count > rowPixels - x) return kBad;
            if (fourBits)
                put(count, [value](std::uint32_t i) { return i % 2 ? value & 0x0F : value >> 4; });
            else
                put(count, [value](std::uint32_t) { return value; });
            continue;
        }
        switch (value) {
        case 0: // end of line
            if (y >= h) return kBad;
            ++y;
            x = 0;
            break;
        case 1: // end of bitmap
            return 0;
        case 2: { // delta: right and up
            if (at + 2 > size) return kBad;
            const std::uint32_t dx = p[at], dy = p[at + 1];
            at += 2;
            if (dx > rowPixels - x || dy > h - y) return kBad;
            x += dx;
            y += dy;
            break;
        }
        default: { // value pixels as they are, padded to a 16-bit boundary
            const std::size_t bytes = fourBits ? (value + 1) / 2 : value;
            if (y >= h || value > rowPixels - x || bytes > size - at) return kBad;
            const std::uint8_t* src = p + at;
            if (fourBits)
                put(value, [src](std::uint32_t i) { return (src[i / 2] >> (i % 2 ? 0 : 4)) & 0x0F; });
            else
                put(value, [src](std::uint32_t i) { return src[i]; });
            at += bytes + bytes % 2;
            break;
        }
        }
    }
    return kBad; // no end of bitmap
}

} // namespace

int DitherThreshold(std::uint32_t x, std::uint32_t y) {
    std::uint32_t i = x % 32, j = y % 32, v = 0;
    for (int k = 0; k < 4; ++k) {
        v = (v << 1) | (((i ^ j) & 1) << 1) | (j & 1);
        i /= 2;
        j /= 2;
    }
    return static_cast<int>(10 * v);
}

int OpenBitmap(FaxConverterData& cvt, const QImage* bitmap) {
    BitmapReaderData& b = Bitmap(cvt);
    if (bitmap) {
        if (bitmap->isNull() || !IsMono(*bitmap)) return fax::ecBadArgument;
        b.picture = *bitmap;
    } else {
        if (cvt.InBitmap.isNull()) return fax::ecBadArgument;
        b.picture = cvt.InBitmap.copy();
    }
    b.havePicture = true;
    return 0;
}

int DecodeBmp(const std::uint8_t* data, std::size_t size, QImage& picture) {
    constexpr int kBad = fax::ecBadGraphicsFormat;
    if (size < 26 || data[0] != 'B' || data[1] != 'M') return kBad;
    const std::uint32_t offBits = Le32(data + 10);
    const std::uint32_t infoSize = Le32(data + 14);
    std::int64_t width, height;
    std::uint32_t bpp, compression = 0, colours = 0, paletteEntrySize;
    if (infoSize == 12) {
        width = Le16(data + 18);
        height = Le16(data + 20);
        bpp = Le16(data + 24);
        paletteEntrySize = 3;
    } else if (infoSize >= 40 && infoSize <= 124) {
        if (size < 14 + 40) return kBad;
        width = static_cast<std::int32_t>(Le32(data + 18));
        height = static_cast<std::int32_t>(Le32(data + 22));
        bpp = Le16(data + 28);
        compression = Le32(data + 30);
        colours = Le32(data + 46);
        paletteEntrySize = 4;
    } else {
        return kBad;
    }
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535) return kBad;
    const bool bitFields = compression == 3 && (bpp == 16 || bpp == 32);
    // Run-length coding: 8-bit pixels with compression 1, 4-bit ones with 2; bottom row first.
    const bool rle = (compression == 1 && bpp == 8) || (compression == 2 && bpp == 4);
    if (compression != 0 && !bitFields && !rle) return kBad;
    if (rle && topDown) return kBad;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return kBad;

    const std::uint64_t stride = (std::uint64_t(width) * bpp + 31) / 32 * 4;
    if (offBits > size) return kBad;
    if (!rle && stride * std::uint64_t(height) > size - offBits) return kBad;
    // Runs let a few bytes stand for many pixels: the picture is made only as large as a full
    // page, or as the data could describe with runs, ends of line and deltas.
    constexpr std::uint64_t kRlePicturePixels = 1u << 23;
    if (rle && std::uint64_t(width) * std::uint64_t(height) >
                   std::max<std::uint64_t>(kRlePicturePixels, std::uint64_t(size - offBits) * 2048))
        return kBad;

    // Colour masks of 16- and 32-bit pixels.
    std::uint32_t rMask = 0x7C00, gMask = 0x03E0, bMask = 0x001F;
    if (bpp == 32) rMask = 0xFF0000, gMask = 0x00FF00, bMask = 0x0000FF;
    std::size_t paletteStart = 14 + infoSize;
    if (bitFields) {
        if (14 + 40 + 12 > size) return kBad;
        rMask = Le32(data + 54), gMask = Le32(data + 58), bMask = Le32(data + 62);
        if (infoSize == 40) paletteStart += 12;
    }
    std::vector<QRgb> palette;
    if (bpp <= 8) {
        const std::uint32_t maxColours = 1u << bpp;
        if (colours == 0) colours = maxColours;
        if (colours > maxColours) return kBad;
        if (paletteStart + std::uint64_t(colours) * paletteEntrySize > offBits) return kBad;
        for (std::uint32_t i = 0; i < colours; ++i) {
            const std::uint8_t* p = data + paletteStart + i * paletteEntrySize;
            palette.push_back(qRgb(p[2], p[1], p[0]));
        }
        palette.resize(maxColours, qRgb(0, 0, 0));
    }

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    QImage out(w, h, bpp == 1 ? QImage::Format_Mono : QImage::Format_RGB32);
    if (out.isNull()) return fax::ecOutOfMemory;
    if (bpp == 1) out.setColorTable(QList<QRgb>(palette.begin(), palette.end()));
    if (rle) {
        if (int r = DecodeBmpRle(data + offBits, size - offBits, bpp == 4, palette, out)) return r;
        picture = std::move(out);
        return 0;
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = data + offBits + stride * std::uint64_t(topDown ? y : h - 1 - y);
        if (bpp == 1) {
            std::memcpy(out.scanLine(y), src, static_cast<std::size_t>((w + 7) / 8));
            continue;
        }
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            switch (bpp) {
            case 4:
                dst[x] = palette[(src[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F];
                break;
            case 8:
                dst[x] = palette[src[x]];
                break;
            case 16: {
                const std::uint32_t v = Le16(src + 2 * x);
                dst[x] = qRgb(Channel(v, rMask), Channel(v, gMask), Channel(v, bMask));
                break;
            }
            case 24:
                dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
                break;
            default: {
                const std::uint32_t v = Le32(src + 4 * x);
                dst[x] = qRgb(Channel(v, rMask), Channel(v, gMask), Channel(v, bMask));
                break;
            }
            }
        }
    }
    picture = std::move(out);
    return 0;
}

int LoadBmpFile(const std::string& fileName, QImage& picture) {
    constexpr std::uint64_t kMaxBmpFile = 512u << 20;
    if (fileName.empty()) return fax::ecFileNotFound;
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (!in) return fax::FaxIoError(errno, fax::ecFileNotFound);
    const auto end = in.tellg();
    if (end < 0) return fax::ecDeviceRead;
    if (static_cast<std::uint64_t>(end) > kMaxBmpFile) return fax::ecBadGraphicsFormat;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size())) return fax::ecDeviceRead;
    return DecodeBmp(bytes.data(), bytes.size(), picture);
}

std::unique_ptr<FaxConverterData> InitBitmapConverter() {
    return InitFaxConverter(std::make_unique<BitmapReaderData>(), BitmapGetLine, BitmapOpen, BitmapClose, "");
}

std::unique_ptr<FaxConverterData> InitBmpConverter() {
    auto data = std::make_unique<BitmapReaderData>();
    data->fromFile = true;
    return InitFaxConverter(std::move(data), BitmapGetLine, BitmapOpen, BitmapClose, "BMP");
}

void DoneBitmapConverter(std::unique_ptr<FaxConverterData>& cvt) {
    DoneFaxConverter(cvt);
}

void DoneBmpConverter(std::unique_ptr<FaxConverterData>& cvt) {
    DoneFaxConverter(cvt);
}

} // namespace ov::docs
