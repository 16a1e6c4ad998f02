#pragma once
// Printing the pages of a TIFF document through Qt's painting (CUPS printers or PDF files), and
// where a page lands on the paper.
#include "platform/imaging/tiff_document.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <functional>

class QPagedPaintDevice;
class QPainter;

namespace ov::imaging {

// How a page is sized on the paper. Every scale shrinks a page that would not fit the printable
// area (keeping its proportions) and never draws a page that has no size.
enum class PageScale {
    ActualSize, // the page's own size from its resolution
    PaperWidth, // stretched to the printable width, one device pixel below the top edge
    // A received fax: 204 dots per inch across, 196 lines per inch down, or 98 for a page stored at
    // normal resolution (half as many lines per inch as dots across), whose height thus doubles.
    // Pages written by the fax unpacker carry no resolution and are already at 196 lines per inch.
    Fax,
};

// Where `page` goes in a printable area of `area` device pixels (origin at its top-left corner)
// on a device of `dpi` dots per inch. Empty when the page or the area has no width or height.
QRectF PagePlacement(const PageRaster& page, QSizeF area, double dpi, PageScale scale);

// Draws the page where PagePlacement puts it; false (nothing drawn) when that is empty.
bool DrawPage(QPainter& painter, const PageRaster& page, QSizeF area, double dpi, PageScale scale);

// Called before each page is printed; false stops the print (kErrCancelled).
using PageCallback = std::function<bool(int page)>;

// Prints pages first..last (1-based, inclusive) of `file` on `device` (a QPrinter or a
// QPdfWriter), one sheet each, placed as `scale` says. Returns 0 or a negative imaging code
// (nothing is printed when the file cannot be read).
int PrintPages(const QString& file, int first_page, int last_page, QPagedPaintDevice& device,
               PageScale scale = PageScale::ActualSize, const PageCallback& before_page = {});

} // namespace ov::imaging
