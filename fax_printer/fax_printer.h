#pragma once
// The in-process fax printer: the program's own output (the shown document, cover pages) goes to
// the fax printer through here rather than through CUPS, so that its document start and end
// arrive synchronously, while the caller still waits (a CUPS job would come back after the
// caller has moved on). Pages are laid out as a printer lays them out on the fax printer's
// paper: at their own size from their resolution, shrunk to the page when larger, centred on
// the fax line, and written as an APF document at 204 x 196 (fine) or 204 x 98 dots per inch.
#include <functional>
#include <string>

namespace ov::faxprinter {

class TFaxPrinter {
public:
    using TNotifyEvent = std::function<void(TFaxPrinter* Sender)>;

    // The document name reported at document start, and the APF file the document-start handler
    // names (a full path; the document is written there).
    std::string DocName;
    std::string FileName;
    TNotifyEvent OnDocStart;
    TNotifyEvent OnDocEnd;
    bool HighRes = true;

    // Prints pages first..last (1-based, inclusive) of the TIFF document `file` as one fax
    // document named `doc_name`. Returns 0 or a negative imaging code (ov::imaging::ImagingError);
    // a document that cannot be read raises no document start, and a failed write leaves no file
    // and raises no document end.
    int PrintPages(const std::string& file, int first_page, int last_page, const std::string& doc_name);

    // Page size in fax pixels: the fax line by the length of an A4 page.
    static constexpr int kPageWidth = 1728;
    int PageLines() const { return HighRes ? 2292 : 1146; }
};

} // namespace ov::faxprinter
