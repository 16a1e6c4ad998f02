/*
 * Sizes pages for paper and paints them, one sheet each, in a single painter session. PrintPages
 * checks the range and decodes a page, DrawPage paints it, and PagePlacement does the geometry in
 * device pixels without touching the device. Any failure or cancel ends the session and returns a
 * negative code.
 */
#include "platform/imaging/page_printer.h"

#include "platform/imaging/page_image.h"

#include <QPagedPaintDevice>
#include <QPainter>
#include <algorithm>

namespace ov::imaging {

namespace {
constexpr double kFaxDotsPerInch = 204;
constexpr double kFaxFineLinesPerInch = 196;
constexpr double kFaxNormalLinesPerInch = 98;

// A page whose lines per inch are about half its dots across was stored at fax normal resolution.
bool IsNormalResolution(const PageRaster& page) {
    // At 204 by 98 the test is 147 < 204, so the page is normal; at 204 by 196 it is 294 < 204, so
    // it is fine. An unset vertical resolution counts as fine.
    return page.y_resolution > 0 && page.y_resolution * 1.5 < page.x_resolution;
}
} // namespace

QRectF PagePlacement(const PageRaster& page, QSizeF area, double dpi, PageScale scale) {
    if (page.width == 0 || page.height == 0 || area.width() <= 0 || area.height() <= 0 || dpi <= 0) return {};
    const double x_res = page.x_resolution > 0 ? page.x_resolution : 200;
    const double y_res = page.y_resolution > 0 ? page.y_resolution : x_res;
    QSizeF size;
    double top = 0;
    switch (scale) {
    case PageScale::ActualSize:
        size = QSizeF(page.width * dpi / x_res, page.height * dpi / y_res);
        break;
    case PageScale::PaperWidth:
        // Taller pixels than wide ones keep the page's proportions on paper.
        size = QSizeF(area.width(), area.width() * (page.height / y_res) / (page.width / x_res));
        top = 1;
        break;
    case PageScale::Fax: {
        const double lines_per_inch =
            IsNormalResolution(page) ? kFaxNormalLinesPerInch : kFaxFineLinesPerInch;
        // The page's own resolution only picks the line density. At 300 dpi, 1728 dots by 1078
        // normal lines become about 2541 by 3300 device pixels.
        size = QSizeF(page.width * dpi / kFaxDotsPerInch, page.height * dpi / lines_per_inch);
        break;
    }
    }
    const double room = area.height() - top;
    if (room <= 0) return {};
    // One factor for both sides keeps the proportions, and the 1.0 prevents enlarging. For 2541 by
    // 3300 in an area of 2400 by 3200, the width decides with about 0.944.
    size *= std::min({1.0, area.width() / size.width(), room / size.height()});
    return QRectF(QPointF(0, top), size);
}

bool DrawPage(QPainter& painter, const PageRaster& page, QSizeF area, double dpi, PageScale scale) {
    const QRectF target = PagePlacement(page, area, dpi, scale);
    if (target.isEmpty()) return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, ToQImage(page));
    return true;
}

int PrintPages(const QString& file, int first_page, int last_page, QPagedPaintDevice& device, PageScale scale,
               const PageCallback& before_page) {
    std::filesystem::path path = file.toStdString();
    int count = 0;
    if (int rc = TiffPageCount(path, count); rc < 0) return rc;
    if (first_page < 1 || last_page < first_page || last_page > count) return kErrPageRange;
    // Decode the first page before the device starts a job, so a bad file prints nothing.
    PageRaster raster;
    if (int rc = ReadPage(path, first_page, raster); rc < 0) return rc;
    if (before_page && !before_page(first_page)) return kErrCancelled;
    QPainter painter;
    if (!painter.begin(&device)) return kErrDevice;
    const double dpi = device.logicalDpiX();
    // The printable area is requested at the same dpi that PagePlacement receives, so both are in
    // the same pixels.
    QSizeF area = device.pageLayout().paintRectPixels(int(dpi)).size();
    for (int page = first_page; page <= last_page; ++page) {
        if (page > first_page) {
            if (before_page && !before_page(page)) {
                painter.end();
                return kErrCancelled;
            }
            // Reading comes before newPage, so an unreadable page does not start another sheet;
            // the sheets before it have already been painted.
            if (int rc = ReadPage(path, page, raster); rc < 0) {
                painter.end();
                return rc;
            }
            if (!device.newPage()) {
                painter.end();
                return kErrDevice;
            }
        }
        DrawPage(painter, raster, area, dpi, scale);
    }
    // Ending the painter completes the job, so a device failure can still show up here.
    return painter.end() ? kImagingOk : kErrDevice;
}

} // namespace ov::imaging
