/*
 * Converts page rasters to Qt images and back, and turns a raster by a quarter. Bilevel pixels are
 * packed eight to a byte with a set bit meaning black; ToQImage installs a colour table to match,
 * and FromQImage flips the bits of an image that uses the opposite order. Each function builds a
 * new object and leaves its input unchanged.
 */
#include "platform/imaging/page_image.h"

#include <cmath>
#include <cstring>

namespace ov::imaging {

namespace {
constexpr double kInchesPerMetre = 39.37007874;
}

QImage ToQImage(const PageRaster& r) {
    QImage::Format format = r.kind == PixelKind::Bilevel ? QImage::Format_Mono
                            : r.kind == PixelKind::Gray8 ? QImage::Format_Grayscale8
                                                         : QImage::Format_RGB888;
    // A zero size or a failed allocation gives a null image, which goes back to the caller before
    // any scan line is touched.
    QImage image(int(r.width), int(r.height), format);
    if (image.isNull()) return image;
    if (r.kind == PixelKind::Bilevel) image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // QImage pads scan lines to a multiple of four bytes while the raster's rows are BytesPerRow
    // long, so a single copy of the whole page would skew rows of other lengths.
    std::size_t row = r.BytesPerRow();
    for (std::uint32_t y = 0; y < r.height; ++y)
        std::memcpy(image.scanLine(int(y)), r.pixels.data() + y * row, row);
    image.setDotsPerMeterX(int(std::lround(r.x_resolution * kInchesPerMetre)));
    image.setDotsPerMeterY(int(std::lround(r.y_resolution * kInchesPerMetre)));
    return image;
}

PageRaster FromQImage(const QImage& source) {
    PageRaster r;
    QImage image;
    if (source.format() == QImage::Format_Mono || source.format() == QImage::Format_MonoLSB) {
        image = source.convertToFormat(QImage::Format_Mono);
        r.Allocate(PixelKind::Bilevel, std::uint32_t(image.width()), std::uint32_t(image.height()));
        // Index 1 is black only when the colour table says so.
        bool one_is_black = image.colorCount() < 2 || qGray(image.color(1)) < qGray(image.color(0));
        std::size_t row = r.BytesPerRow();
        for (std::uint32_t y = 0; y < r.height; ++y) {
            const uchar* in = image.constScanLine(int(y));
            for (std::size_t i = 0; i < row; ++i)
                r.pixels[y * row + i] = one_is_black ? in[i] : uchar(~in[i]);
        }
    } else if (source.format() == QImage::Format_Grayscale8) {
        image = source;
        r.Allocate(PixelKind::Gray8, std::uint32_t(image.width()), std::uint32_t(image.height()));
        for (std::uint32_t y = 0; y < r.height; ++y)
            std::memcpy(r.pixels.data() + y * r.width, image.constScanLine(int(y)), r.width);
    } else {
        image = source.convertToFormat(QImage::Format_RGB888);
        r.Allocate(PixelKind::Rgb24, std::uint32_t(image.width()), std::uint32_t(image.height()));
        std::size_t row = r.BytesPerRow();
        for (std::uint32_t y = 0; y < r.height; ++y)
            std::memcpy(r.pixels.data() + y * row, image.constScanLine(int(y)), row);
    }
    // Whole dots per metre lose a little, so the result is rounded: 200 dpi is stored as 7874,
    // which divides back to 199.9999 and becomes 200 again.
    double xr = source.dotsPerMeterX() / kInchesPerMetre, yr = source.dotsPerMeterY() / kInchesPerMetre;
    r.x_resolution = xr >= 1 ? std::round(xr) : 200;
    r.y_resolution = yr >= 1 ? std::round(yr) : r.x_resolution;
    return r;
}

PageRaster RotatePage(const PageRaster& in, bool clockwise) {
    PageRaster out;
    out.compression = in.compression;
    out.x_resolution = in.y_resolution;
    out.y_resolution = in.x_resolution;
    out.Allocate(in.kind, in.height, in.width);
    const std::uint32_t w = in.width, h = in.height;
    const std::size_t in_row = in.BytesPerRow(), out_row = out.BytesPerRow();
    const std::size_t bytes = in.kind == PixelKind::Rgb24 ? 3 : 1;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            // On a page 3 wide and 2 high, a clockwise turn sends (0,0) to (1,0) and (2,1) to
            // (0,2); counter-clockwise, (0,0) goes to (0,2).
            std::uint32_t nx = clockwise ? h - 1 - y : y;
            std::uint32_t ny = clockwise ? x : w - 1 - x;
            if (in.kind == PixelKind::Bilevel) {
                // The leftmost pixel is the highest bit: nx = 10 sets 0x20 in byte 1. White pixels
                // are not written and keep what Allocate left.
                if (in.IsBlack(x, y)) out.pixels[ny * out_row + nx / 8] |= std::uint8_t(0x80 >> (nx % 8));
            } else {
                std::memcpy(&out.pixels[ny * out_row + nx * bytes], &in.pixels[y * in_row + x * bytes],
                            bytes);
            }
        }
    }
    return out;
}

} // namespace ov::imaging
