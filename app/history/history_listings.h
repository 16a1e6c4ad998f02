#pragma once
// Fax history listings: a history file written out as a fixed-width text file in the program
// folder ("sentlist.txt", "recvlist.txt", "vfsentlist.txt", "vfrecvlist.txt"), and the printed
// report made from it: the text file read back field by field, laid out by a small template of
// the same name with ".rtm" (title and column headings), shown in a preview and printed.
#include "app/history/history_model.h"
#include "app/prompts.h"

#include <QDateTime>
#include <QDialog>
#include <QObject>
#include <QPageLayout>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class QPagedPaintDevice;
class QPrinter;
class QPrintPreviewWidget;

namespace ov::app {

// A listing or its template cannot be written or read.
class ListingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "sentlist.txt" and its three twins.
std::string ListingFileName(HistoryKind kind);

// Write `listing` anew from the history file (created empty when missing): one line per record in
// file order, each field left-aligned and padded with blanks to its width, CR LF after each line;
// "sentlist.txt" ends with one more, empty line. A control character in a field is written as a
// blank, so that no field leaves its column. Throw DataFileError.
void ExportSentLog(const std::string& listing);
void ExportReceivedLog(const std::string& listing);
void ExportVirtualSentLog(const std::string& listing);
void ExportVirtualReceivedLog(const std::string& listing);
void ExportLog(HistoryKind kind, const std::string& listing);

// One field of a listing line as the report reads it.
struct ListingField {
    const char* name;
    int length;
};
// The fields of each listing: Date 10, Time 12, SentTo (From) 40, [Phone 20,] Filename 40, Result 20.
const std::vector<ListingField>& ListingPipe(HistoryKind kind);
// The listing's lines, each cut into its fields (in the code page of the file, trailing blanks
// removed). Empty lines are passed over. Throws ListingError.
std::vector<std::vector<QString>> ReadListing(const std::string& listing, HistoryKind kind);

// A report template: INI text with the title in [report] and one "field=heading" line per
// printed column in [columns], in the order printed.
struct ListingTemplate {
    QString title;
    struct Column {
        int field; // index into ListingPipe
        QString heading;
    };
    std::vector<Column> columns;
    // Throws ListingError when the file is missing, names a field the listing has not, or has no column.
    static ListingTemplate Load(const std::string& file, HistoryKind kind);
};

// The printed listing: the title with the date and time it was made, column headings, one line per
// record, and the page number at the foot of each page.
class ListingReport {
public:
    ListingReport(HistoryKind kind, ListingTemplate layout, std::vector<std::vector<QString>> rows,
                  QDateTime made);
    const ListingTemplate& Template() const { return layout_; }
    // The title with the date and time the listing was made ("Sent Fax Listing As Of: ..."), as
    // printed at the top of each page.
    QString Heading() const;
    int RowCount() const { return int(rows_.size()); }
    // Paints every page onto `device` (its page layout as set); returns the number of pages.
    int Paint(QPagedPaintDevice& device) const;
    // Writes the report as a PDF file on this paper. Throws ListingError.
    void WritePdf(const std::filesystem::path& file, const QPageLayout& paper) const;

private:
    HistoryKind kind_;
    ListingTemplate layout_;
    std::vector<std::vector<QString>> rows_;
    QDateTime made_;
};

// The report window: the pages as they will print, zoom, Print and Close.
class TFmPrintView : public QDialog {
    Q_OBJECT
public:
    TFmPrintView(const ListingReport& report, const QPageLayout& paper, QWidget* parent);
    ~TFmPrintView() override;
    QPrintPreviewWidget* Preview() const { return preview_; }
    QAction *PrintButton, *CloseButton;

signals:
    // The user asked for the report on paper.
    void PrintRequested();

private:
    const ListingReport& report_;
    std::unique_ptr<QPrinter> printer_;
    QPrintPreviewWidget* preview_;
};

// "Print..." of the history lists and the "Fax Listing" items: writes the listing, lays out its
// report and shows it; printing from there goes to the program's current printer.
class THistoryListings : public QObject {
    Q_OBJECT
public:
    THistoryListings(Prompts& prompts, QWidget* window);

    // The paper printer the report goes to (the program's current printer).
    std::function<std::string()> PrinterName;
    // That printer's paper.
    std::function<QPageLayout(const std::string& printer)> Paper;
    // Hands a PDF file to the printer as one job; false when it was refused (`error` says why).
    // The file is gone afterwards.
    std::function<bool(const std::string& printer, const std::filesystem::path& pdf, const std::string& title,
                       std::string& error)>
        Submit;
    // Shows the report window until it is closed (modal by default).
    std::function<void(TFmPrintView&)> ShowReport;

    // Writes the listing of this history and shows its report. False when nothing was shown
    // (the user was told why).
    bool PrintListing(HistoryKind kind);
    // The report on the printer; false when it could not be printed (the user was told).
    bool PrintReport(const ListingReport& report, HistoryKind kind);

private:
    Prompts& prompts_;
    QWidget* window_;
};

} // namespace ov::app
