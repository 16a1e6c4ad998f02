#pragma once
// Conversions between decoded TIFF pages and Qt images.
#include "platform/imaging/tiff_document.h"

#include <QImage>

namespace ov::imaging {

// Bilevel pages become QImage::Format_Mono (index 0 white, 1 black), Gray8 Format_Grayscale8,
// Rgb24 Format_RGB888. The image's dots per metre follow the page's resolution.
QImage ToQImage(const PageRaster& raster);

// The page kind follows the image: Mono/MonoLSB -> Bilevel, Grayscale8 -> Gray8, else Rgb24.
// Resolution is taken from the image's dots per metre (200 dpi when it has none).
PageRaster FromQImage(const QImage& image);

// The page turned by 90 degrees (clockwise or counter-clockwise); the resolutions swap too.
PageRaster RotatePage(const PageRaster& page, bool clockwise);

} // namespace ov::imaging
