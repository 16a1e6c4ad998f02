/*
 * Draws document pages into PDF spool files and streams each file to CUPS as a job. PrintSpooled
 * and PrintDirect both go through Spool, which makes the folder, looks up the paper and then runs
 * SpoolPages or SpoolCopies. These draw one file at a time and pass it to SubmitSpoolFile, so a
 * file is gone before the next is written. The outcome gathers in one PrintResult: unreadable
 * pages are only counted in spooled printing, while a cancel, a write error or a refused job sets
 * the code and ends the loop.
 */
#include "platform/print/print_jobs.h"

#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/imaging/page_image.h"

#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <cups/cups.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <system_error>

namespace ov::print {
namespace fs = std::filesystem;
using imaging::kErrCancelled;
using imaging::kErrDevice;
using imaging::PageRaster;

namespace {

// Resolution of the spool files' drawing: fine enough for any printer, and a bilevel page keeps
// its own pixels in the PDF whatever this is.
constexpr int kSpoolDpi = 600;
// Blocks in which a file goes to CUPS.
constexpr std::size_t kBlockSize = 16384;

// A CUPS destination by its list name ("queue" or "queue/instance"); the default one for "" or a
// name CUPS does not know.
struct Destination {
    // Stays null when CUPS has neither the named queue nor a default one, so it must be checked
    // before use.
    cups_dest_t* dest = nullptr;
    explicit Destination(const std::string& printer) {
        if (!printer.empty()) {
            // "lab/draft" asks for queue "lab" with instance "draft"; plain "lab" passes a null
            // instance, which means the queue itself.
            const std::size_t slash = printer.find('/');
            const std::string queue = printer.substr(0, slash);
            const std::string instance = slash == std::string::npos ? "" : printer.substr(slash + 1);
            dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.c_str(),
                                    instance.empty() ? nullptr : instance.c_str());
        }
        if (!dest) dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    }
    ~Destination() {
        if (dest) cupsFreeDests(1, dest);
    }
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
};

// A folder of its own for one print's spool files, removed with its contents at the end.
class SpoolFolder {
public:
    // The error of the first call is not looked at, because mkdtemp fails too when the folder is
    // missing. mkdtemp replaces the six X in the string's own buffer, and path_ is set only on
    // success, so an empty path_ means that there is nothing to use or remove.
    explicit SpoolFolder(const fs::path& temp) {
        std::error_code ec;
        platform::CreatePrivateDirectories(temp, ec);
        std::string pattern = (temp / "printXXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
            ::chmod(pattern.c_str(), 0700); // whatever the umask left of 0700
        }
    }
    ~SpoolFolder() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    SpoolFolder(const SpoolFolder&) = delete;
    SpoolFolder& operator=(const SpoolFolder&) = delete;
    bool Made() const { return !path_.empty(); }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

// Sets a spool file's writer up for the printer's paper; the document inside is named `title`.
void SetUpSpool(QPdfWriter& writer, const QPageLayout& paper, const std::string& title) {
    // This has to happen before a painter begins on the writer, because the first page takes its
    // layout at that moment.
    writer.setResolution(kSpoolDpi);
    writer.setPageLayout(paper);
    writer.setTitle(QString::fromStdString(title));
    writer.setCreator("Orvane Fax 2000");
}

// Draws one page into a new spool file. Returns 0, kErrDevice when the file cannot be written, or
// kErrPageRange when the page has no size to draw.
int WriteSpoolPage(const fs::path& file, const PageRaster& page, const QPageLayout& paper,
                   imaging::PageScale scale, const std::string& title) {
    // The drawing area in spool pixels: US Letter without margins, 8.5 by 11 inches, gives 5100 by
    // 6600.
    const QSizeF area = paper.paintRectPixels(kSpoolDpi).size();
    if (imaging::PagePlacement(page, area, kSpoolDpi, scale).isEmpty()) return imaging::kErrPageRange;
    QFile out;
    if (!platform::OpenPrivateFileForWriting(out, file)) return kErrDevice;
    QPdfWriter writer(&out);
    SetUpSpool(writer, paper, title);
    QPainter painter;
    if (!painter.begin(&writer)) return kErrDevice;
    imaging::DrawPage(painter, page, area, kSpoolDpi, scale);
    // Ending the painter completes the PDF, so the flush must come after it; only when both
    // succeed is the file whole.
    return painter.end() && out.flush() ? 0 : kErrDevice;
}

std::string PrintText(const PrintStep& step) {
    return "Printing Copy " + std::to_string(step.copy) + " of Page " + std::to_string(step.page);
}

// Hands one spool file of the print to CUPS and counts the job. False, with the reason in
// `result`, when CUPS did not take it: the print ends there.
bool SubmitSpoolFile(const std::string& printer, const fs::path& file, const std::string& title,
                     PrintResult& result) {
    std::string error;
    if (SubmitFile(printer, file, title, &error) <= 0) {
        result.code = kErrDevice;
        result.error = error;
        return false;
    }
    ++result.jobs;
    return true;
}

} // namespace

int SubmitFile(const std::string& printer, const fs::path& file, const std::string& title,
               std::string* error) {
    // The file is ours to delete whatever happens: a spool file never outlives its job.
    struct Remove {
        // Declared before the stream and therefore destroyed after it: the file is closed first
        // and then deleted, whichever return is taken.
        const fs::path& file;
        ~Remove() {
            std::error_code ec;
            fs::remove(file, ec);
        }
    } remove{file};
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        platform::LogWarning("Printing " + file.filename().string() + ": " + what);
        return 0;
    };

    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("the spool file cannot be read");
    Destination destination(printer);
    if (!destination.dest)
        return fail(printer.empty()
                        ? "there is no default printer"
                        : "printer " + printer + " is not installed and there is no default printer");
    // The name belongs to `destination`, which must live until the last CUPS call here. It can be
    // the default queue's name instead of the requested one.
    const char* queue = destination.dest->name;
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, queue, title.c_str(), 0, nullptr);
    if (job <= 0) return fail(std::string("printer ") + queue + " refused the job: " + cupsLastErrorString());
    // CUPS works out the file's type itself, and the final 1 marks this as the last document of
    // the job.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue, job, title.c_str(), CUPS_FORMAT_AUTO, 1) !=
        HTTP_STATUS_CONTINUE) {
        // Copied before the cancel, since that call sets CUPS's last error anew.
        const std::string why = cupsLastErrorString();
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue, job, 0);
        return fail(std::string("printer ") + queue + " refused the document: " + why);
    }
    std::vector<char> block(kBlockSize);
    bool written = true;
    // The last read usually comes up short and fails the stream, yet gcount still counts its
    // bytes, so they are sent before the loop ends: 40000 bytes go as 16384, 16384 and 7232. A
    // file of exactly 32768 bytes ends with a third read of 0.
    while (in) {
        in.read(block.data(), std::streamsize(block.size()));
        const std::size_t n = std::size_t(in.gcount());
        if (n == 0) break;
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, block.data(), n) != HTTP_STATUS_CONTINUE) {
            written = false;
            break;
        }
    }
    const bool read_all = in.eof();
    // Called after a failed write as well, to bring the started request to its end.
    const ipp_status_t status = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue);
    if (!written || !read_all || status > IPP_STATUS_OK_CONFLICTING) {
        const std::string why =
            !read_all ? "the spool file could not be read to its end" : cupsLastErrorString();
        // The job already exists in the queue, so it is cancelled rather than left there without
        // its whole document.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue, job, 0);
        return fail(std::string("job ") + std::to_string(job) + " on " + queue + " failed: " + why);
    }
    return job;
}

int RawPrintFile(const std::string& printer, const fs::path& file, std::string* error) {
    return SubmitFile(printer, file, std::string(kSpoolerName) + " " + file.filename().string(), error);
}

std::string SpoolFileName(int page) {
    // An int takes at most 11 characters with its sign, so the longest name needs 18 bytes with
    // the closing null.
    char name[32];
    std::snprintf(name, sizeof name, "sp%03d.tmp", page);
    return name;
}

// For pages 3 to 4 in two copies the pages come out as 3 3 4 4, or collated as 3 4 3 4; in reverse
// order as 4 4 3 3 and 4 3 4 3. Only the page list is reversed, and copies still count upwards. A
// first page above the last gives no steps.
std::vector<PrintStep> PrintOrder(int first_page, int last_page, int copies, bool collate, bool reverse) {
    copies = std::max(copies, 1);
    std::vector<int> pages;
    for (int p = first_page; p <= last_page; ++p)
        pages.push_back(p);
    if (reverse) std::reverse(pages.begin(), pages.end());
    std::vector<PrintStep> steps;
    if (collate) {
        for (int copy = 1; copy <= copies; ++copy)
            for (int page : pages)
                steps.push_back({copy, page});
    } else {
        for (int page : pages)
            for (int copy = 1; copy <= copies; ++copy)
                steps.push_back({copy, page});
    }
    return steps;
}

QPageLayout PrinterPaper(const std::string& printer) {
    Destination destination(printer);
    if (destination.dest) {
        cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, destination.dest);
        cups_size_t size{};
        const bool known = info && cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, destination.dest, info,
                                                           CUPS_MEDIA_FLAGS_DEFAULT, &size);
        if (info) cupsFreeDestInfo(info);
        // CUPS gives sizes in hundredths of millimetres.
        if (known && size.width > size.left + size.right && size.length > size.top + size.bottom) {
            // A sheet of 21000 by 29700 becomes 210 by 297 mm. Sizes whose margins leave nothing
            // to print on do not get here and take the locale's paper below.
            const QPageSize page(QSizeF(size.width / 100.0, size.length / 100.0), QPageSize::Millimeter);
            const QMarginsF margins(size.left / 100.0, size.top / 100.0, size.right / 100.0,
                                    size.bottom / 100.0);
            return QPageLayout(page, QPageLayout::Portrait, margins, QPageLayout::Millimeter);
        }
    }
    const bool us = QLocale::system().measurementSystem() == QLocale::ImperialUSSystem;
    return QPageLayout(QPageSize(us ? QPageSize::Letter : QPageSize::A4), QPageLayout::Portrait, QMarginsF());
}

int LoadPrintPage(const fs::path& file, int page, PageRaster& raster) {
    const int rc = imaging::ReadPage(file, page, raster);
    // Success and errors inside a TIFF are final; only a file that is not a TIFF is tried as a
    // picture.
    if (rc != imaging::kErrNotTiff) return rc;
    if (page != 1) return imaging::kErrPageRange;
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) return imaging::kErrUnsupported;
    // Multiplied in 64 bits, since the product can exceed an int: 70000 by 70000 is 4.9 billion
    // pixels.
    if (std::uint64_t(image.width()) * std::uint64_t(image.height()) > imaging::kMaxPagePixels)
        return imaging::kErrTooLarge;
    raster = imaging::FromQImage(image);
    return 0;
}

// Without a callback the print runs on and cannot be cancelled.
bool DocumentPrinter::Progress(int percent, const std::string& text) {
    return !OnProgress || OnProgress(percent, text);
}

PrintResult DocumentPrinter::PrintSpooled(const DocumentPrint& print) {
    return Spool(print, &DocumentPrinter::SpoolPages);
}

PrintResult DocumentPrinter::PrintDirect(const DocumentPrint& print) {
    return Spool(print, &DocumentPrinter::SpoolCopies);
}

PrintResult DocumentPrinter::Spool(const DocumentPrint& print, SpoolJobs jobs) {
    if (!Progress(0, "Setting up...")) return {kErrCancelled, 0, 0, "cancelled"};
    // Lives until this function returns, so the folder is removed only after the last job has been
    // handed over or the print has failed.
    SpoolFolder spool(temp_);
    if (!spool.Made()) return {kErrDevice, 0, 0, "no spool folder can be made in " + temp_.string()};
    PrintResult result;
    (this->*jobs)(print, spool.Path(), PrinterPaper(print.printer), result);
    return result;
}

void DocumentPrinter::SpoolPages(const DocumentPrint& print, const fs::path& spool, const QPageLayout& paper,
                                 PrintResult& result) {
    const std::vector<PrintStep> steps =
        PrintOrder(print.first_page, print.last_page, print.copies, print.collate, print.reverse);
    PageRaster raster;
    // 0 stands for none. Copies that follow each other reuse the loaded raster, and further copies
    // of a page that has just failed are passed over without another attempt or warning.
    int loaded_page = 0, failed_page = 0;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const PrintStep& step = steps[n];
        // Reported before the page is drawn, counting it as done: three steps give 33, 66 and 100.
        if (!Progress(int((n + 1) * 100 / steps.size()), PrintText(step))) {
            result.code = kErrCancelled;
            result.error = "cancelled";
            break;
        }
        if (step.page == failed_page) continue;
        if (step.page != loaded_page) {
            // A failed load may leave anything in the raster, so it must no longer pass for the
            // page it held before.
            loaded_page = 0;
            if (int rc = LoadPrintPage(print.document, step.page, raster); rc < 0) {
                platform::LogWarning("Printing " + print.document.string() + ": page " +
                                     std::to_string(step.page) +
                                     " skipped: " + imaging::ImagingErrorText(rc));
                failed_page = step.page;
                ++result.skipped;
                continue;
            }
            loaded_page = step.page;
        }
        const std::string name = SpoolFileName(step.page);
        const fs::path file = spool / name;
        // The document inside the spool file is named without a blank, the job with one.
        if (int rc = WriteSpoolPage(file, raster, paper, print.scale, kSpoolerName + name); rc < 0) {
            std::error_code ec;
            fs::remove(file, ec);
            // A page without size is the page's own trouble and the rest can still print; any
            // other error concerns the spool file and ends the print.
            if (rc == imaging::kErrPageRange) {
                platform::LogWarning("Printing " + print.document.string() + ": page " +
                                     std::to_string(step.page) + " has no size; skipped");
                failed_page = step.page;
                ++result.skipped;
                continue;
            }
            result.code = rc;
            result.error = "the spool file " + file.string() + " cannot be written";
            break;
        }
        const std::string title = print.title.empty() ? std::string(kSpoolerName) + " " + name : print.title;
        if (!SubmitSpoolFile(print.printer, file, title, result)) break;
    }
}

void DocumentPrinter::SpoolCopies(const DocumentPrint& print, const fs::path& spool, const QPageLayout& paper,
                                  PrintResult& result) {
    const std::string title = print.title.empty() ? print.document.filename().string() : print.title;
    const int copies = std::max(print.copies, 1);
    const int pages = print.last_page - print.first_page + 1;
    // At least one page is assumed, so that an empty range cannot make the percentage divide by
    // zero.
    const int total = std::max(pages, 1) * copies;
    const QString document = QString::fromStdString(print.document.string());
    for (int copy = 1; copy <= copies; ++copy) {
        const fs::path file = spool / ("copy" + std::to_string(copy) + ".pdf");
        // Stands if the file cannot be opened, so that case takes the same error path as a failed
        // print.
        int rc = kErrDevice;
        QFile out;
        if (platform::OpenPrivateFileForWriting(out, file)) {
            // The inner block destroys the writer before the file it writes to is flushed and
            // closed.
            QPdfWriter writer(&out);
            SetUpSpool(writer, paper, title);
            rc = imaging::PrintPages(document, print.first_page, print.last_page, writer, print.scale,
                                     [&](int page) {
                                         // Numbers the pages across all copies: for pages 3 to 5
                                         // in two copies, page 4 of copy 2 is 3 + 1 + 1 = 5 of 6,
                                         // shown as 83 percent.
                                         const int n = (copy - 1) * pages + (page - print.first_page) + 1;
                                         return Progress(n * 100 / total, PrintText({copy, page}));
                                     });
        }
        if (rc >= 0 && !out.flush()) rc = kErrDevice;
        // Closed before SubmitFile opens the same file again by its path.
        out.close();
        if (rc < 0) {
            std::error_code ec;
            fs::remove(file, ec);
            result.code = rc;
            result.error = rc == kErrCancelled ? "cancelled" : imaging::ImagingErrorText(rc);
            break;
        }
        if (!SubmitSpoolFile(print.printer, file, title, result)) break;
    }
}

} // namespace ov::print
