#include "fax_printer/fax_printer.h"

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_page_writer.h"
#include "platform/core/atomic_file.h"
#include "platform/core/fax_errors.h"
#include "platform/core/log.h"
#include "platform/imaging/page_image.h"
#include "platform/imaging/tiff_document.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace ov::faxprinter {
namespace {

constexpr double kXDpi = 204;

// The page drawn on a white sheet of the fax printer's paper, as 1-bit rows (1 = black).
QImage RenderSheet(const imaging::PageRaster& raster, int sheet_width, int sheet_lines, double y_dpi) {
    QImage sheet(sheet_width, sheet_lines, QImage::Format_Grayscale8);
    sheet.fill(Qt::white);
    const QImage image = imaging::ToQImage(raster);
    QSizeF size(raster.width * kXDpi / raster.x_resolution, raster.height * y_dpi / raster.y_resolution);
    const double shrink = std::min({1.0, sheet_width / size.width(), sheet_lines / size.height()});
    size *= shrink;
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(QPointF((sheet_width - size.width()) / 2, 0), size), image);
    painter.end();
    return sheet.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
}

// Code of the APF writer -> the printer's code, with a log line.
int WriteFailed(const std::string& file, int code) {
    platform::LogError("Fax printer: cannot write " + file + ": " + fax::FaxErrorText(code));
    return imaging::kErrWrite;
}

} // namespace

int TFaxPrinter::PrintPages(const std::string& file, int first_page, int last_page,
                            const std::string& doc_name) {
    const std::filesystem::path path = file;
    int count = 0;
    if (int rc = imaging::TiffPageCount(path, count); rc < 0) return rc;
    if (first_page < 1 || last_page < first_page || last_page > count) return imaging::kErrPageRange;
    // The first page is decoded before the job starts, so that a bad file prints nothing.
    imaging::PageRaster raster;
    if (int rc = imaging::ReadPage(path, first_page, raster); rc < 0) return rc;
    if (raster.x_resolution <= 0 || raster.y_resolution <= 0) return imaging::kErrUnsupported;

    DocName = doc_name;
    if (OnDocStart) OnDocStart(this);
    const std::string out = FileName;
    if (out.empty() || !std::filesystem::path(out).is_absolute()) {
        platform::LogError("Fax printer: the output file name is not a full path: " + out);
        return imaging::kErrWrite;
    }

    // Written beside its name and renamed once whole: a document cut short by a crash is never
    // taken for one.
    std::string part;
    const int fd = platform::OpenTemporaryBeside(out, part);
    if (fd < 0) return WriteFailed(out, fax::FaxIoError(errno, fax::ecAccessDenied));
    ::close(fd);
    docs::ApfWriter writer;
    if (int rc = writer.OpenOutputFile("", part); rc < 0) {
        ::unlink(part.c_str());
        return WriteFailed(out, rc);
    }
    docs::FaxPageWriter pages(writer);
    const double y_dpi = HighRes ? 196 : 98;
    for (int page = first_page; page <= last_page; ++page) {
        if (page > first_page) {
            int rc = imaging::ReadPage(path, page, raster);
            if (rc == 0 && (raster.x_resolution <= 0 || raster.y_resolution <= 0))
                rc = imaging::kErrUnsupported;
            if (rc < 0) {
                writer.DeleteOnAbort();
                return rc;
            }
        }
        const QImage sheet = RenderSheet(raster, kPageWidth, PageLines(), y_dpi);
        // Format_Mono keeps the colour table's order: find which index is black.
        const bool white_is_one = qGray(sheet.color(1)) > qGray(sheet.color(0));
        pages.StartPage(HighRes);
        for (int y = 0; y < sheet.height(); ++y) {
            if (int rc = pages.AddRow(sheet.constScanLine(y), unsigned(sheet.width()), white_is_one);
                rc < 0) {
                writer.DeleteOnAbort();
                return WriteFailed(out, rc);
            }
        }
        if (int rc = pages.EndPage(); rc < 0) {
            writer.DeleteOnAbort();
            return WriteFailed(out, rc);
        }
    }
    if (int rc = writer.CloseApfFile(); rc < 0) {
        writer.DeleteOnAbort();
        return WriteFailed(out, rc);
    }
    // Whole on the disk before it bears its name. It takes the place of a file left under that
    // name: the cover page is printed to the same file for every fax.
    if (!platform::SyncFile(part) || ::rename(part.c_str(), out.c_str()) != 0) {
        const int rc = fax::FaxIoError(errno, fax::ecDeviceWrite);
        ::unlink(part.c_str());
        return WriteFailed(out, rc);
    }
    if (OnDocEnd) OnDocEnd(this);
    return 0;
}

} // namespace ov::faxprinter
