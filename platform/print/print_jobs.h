#pragma once
// Printing documents on paper through CUPS. Pages are drawn with Qt into a PDF spool file on the
// printer's paper, and the spool file is handed to CUPS unchanged as one job, then deleted.
//
// Two ways, as the program offers them:
// - spooled printing: one job per page and copy, named "Orvane Fax Spooler sp007.tmp", in the
//   order that copies, collation and reverse order give;
// - direct printing (as the imaging control prints): one job per copy holding the page range.
// Spool files live in a folder of their own under the given temporary folder, made with a unique
// name for each print and removed with everything in it when the print ends, also on failure.
//
// Printing runs on the calling thread; long prints report progress before each page and can be
// cancelled there.
#include "platform/imaging/page_printer.h"

#include <QPageLayout>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ov::print {

// The name that starts every spooled job's title.
inline constexpr const char* kSpoolerName = "Orvane Fax Spooler";

// Sends `file` unchanged to `printer` (the system default when it is empty or unknown to CUPS)
// as one job titled `title`, and deletes the file whether or not the job went. Returns the CUPS
// job id, or 0 with `error` set.
int SubmitFile(const std::string& printer, const std::filesystem::path& file, const std::string& title,
               std::string* error = nullptr);
// SubmitFile with the title "Orvane Fax Spooler " + the file's name.
int RawPrintFile(const std::string& printer, const std::filesystem::path& file, std::string* error = nullptr);

// "sp" + the page as three digits (more when needed) + ".tmp": sp007.tmp, sp1000.tmp.
std::string SpoolFileName(int page);

struct PrintStep {
    int copy = 1;
    int page = 1;
    bool operator==(const PrintStep&) const = default;
};
// The prints of pages first..last: not collated, each page all its copies (page by page);
// collated, each copy all the pages. Reverse order runs the pages from last to first. Copies
// below 1 count as 1.
std::vector<PrintStep> PrintOrder(int first_page, int last_page, int copies, bool collate, bool reverse);

// The printer's paper in portrait: CUPS's default media with its unprintable margins; without one
// (a raw queue) the locale's paper, A4 or US Letter, without margins.
QPageLayout PrinterPaper(const std::string& printer);

struct DocumentPrint {
    std::string printer; // CUPS name; empty: the system default
    // A TIFF document, or an image file that Qt reads (BMP, PNG...) printed as its only page.
    std::filesystem::path document;
    int first_page = 1;
    int last_page = 1;
    int copies = 1; // below 1: one
    bool collate = false;
    bool reverse = false;
    imaging::PageScale scale = imaging::PageScale::PaperWidth;
    // Every job's title; empty: spooled jobs are named after their spool file
    // ("Orvane Fax Spooler sp007.tmp"), direct jobs after the document's file.
    std::string title;
};

struct PrintResult {
    int code = 0;      // 0, or a negative imaging code (kErrDevice: a job was refused, kErrCancelled)
    int jobs = 0;      // jobs handed to CUPS
    int skipped = 0;   // pages that could not be read
    std::string error; // what went wrong, for logs and messages
};

// Page `page` of a TIFF document, or the image of another picture file as page 1. Returns 0 or a
// negative imaging code.
int LoadPrintPage(const std::filesystem::path& file, int page, imaging::PageRaster& raster);

class DocumentPrinter {
public:
    explicit DocumentPrinter(std::filesystem::path temp_folder) : temp_(std::move(temp_folder)) {}

    // Before each page: the percentage done (0 to 100) and a line of text; false cancels the
    // pages not yet handed over.
    std::function<bool(int percent, const std::string& text)> OnProgress;

    // Spooled printing: one job per page and copy in PrintOrder's order. A page that cannot be
    // read is skipped; a job that CUPS refuses ends the print.
    PrintResult PrintSpooled(const DocumentPrint& print);
    // Direct printing: one job per copy holding pages first..last of a TIFF document. An
    // unreadable page ends the print.
    PrintResult PrintDirect(const DocumentPrint& print);

private:
    bool Progress(int percent, const std::string& text);
    // Hands the print's pages to CUPS: drawn into spool files in the folder `spool` on the
    // printer's `paper`, each job counted in `result`; a failure ends the print with its reason
    // there.
    using SpoolJobs = void (DocumentPrinter::*)(const DocumentPrint& print,
                                                const std::filesystem::path& spool, const QPageLayout& paper,
                                                PrintResult& result);
    // The start both ways share: the first progress report, then a spool folder of the print's
    // own (removed with what is in it when the print ends) and the printer's paper for `jobs`.
    PrintResult Spool(const DocumentPrint& print, SpoolJobs jobs);
    void SpoolPages(const DocumentPrint& print, const std::filesystem::path& spool, const QPageLayout& paper,
                    PrintResult& result);
    void SpoolCopies(const DocumentPrint& print, const std::filesystem::path& spool, const QPageLayout& paper,
                     PrintResult& result);
    std::filesystem::path temp_;
};

} // namespace ov::print
