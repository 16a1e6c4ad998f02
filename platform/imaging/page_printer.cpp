#include "platform/imaging/page_printer.h"

#include "platform/imaging/page_image.h"
#include "platform/imaging/tiff_document.h"

#include <QPainter>
#include <QPrinter>
#include <algorithm>

namespace ov::imaging {

int PrintPages(const QString& file, int first_page, int last_page, QPrinter& printer) {
    std::filesystem::path path = file.toStdString();
    int count = 0;
    if (int rc = TiffPageCount(path, count); rc < 0) return rc;
    if (first_page < 1 || last_page < first_page || last_page > count) return kErrPageRange;
    // Decode the first page before the printer starts a job, so a bad file prints nothing.
    PageRaster raster;
    if (int rc = ReadPage(path, first_page, raster); rc < 0) return rc;
    QPainter painter;
    if (!painter.begin(&printer)) return kErrDevice;
    for (int page = first_page; page <= last_page; ++page) {
        if (page > first_page) {
            if (int rc = ReadPage(path, page, raster); rc < 0) {
                painter.end();
                return rc;
            }
            if (!printer.newPage()) {
                painter.end();
                return kErrDevice;
            }
        }
        QImage image = ToQImage(raster);
        QRectF area = printer.pageLayout().paintRectPixels(printer.resolution());
        area.moveTo(0, 0);
        double dpi = printer.resolution();
        QSizeF size(raster.width * dpi / raster.x_resolution, raster.height * dpi / raster.y_resolution);
        double shrink = std::min({1.0, area.width() / size.width(), area.height() / size.height()});
        size *= shrink;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(QRectF(QPointF(0, 0), size), image);
    }
    return painter.end() ? kImagingOk : kErrDevice;
}

} // namespace ov::imaging
