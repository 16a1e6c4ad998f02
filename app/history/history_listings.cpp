/*
 * Turns a fax history log into a fixed-width text listing, and that listing into a paged report
 * for preview, PDF and print. PrintListing drives the chain: ExportLog writes the text file,
 * ReadListing cuts it back into fields, ListingTemplate::Load picks the columns, and ListingReport
 * draws them. Paint serves both the preview window and WritePdf, so screen and paper share one
 * layout routine. The writing and reading halves share no code for the field widths, only matching
 * numbers. Failures travel as exceptions up to THistoryListings, which logs them and tells the
 * user.
 */
#include "app/history/history_listings.h"

#include "app/history/history_lists.h"
#include "app/shown_times.h"

#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/ini/ini_file.h"
#include "platform/print/print_jobs.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolBar>
#include <QVBoxLayout>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// A field padded with blanks to its width; a control character becomes a blank.
void Put(std::string& line, const std::string& text, std::size_t width) {
    // The callers pass the whole listing built so far, not a single line. Starting at the old end
    // cleans just the new field and leaves the line ends already written as they are.
    const std::size_t start = line.size();
    line += text;
    for (std::size_t i = start; i < line.size(); ++i) {
        // Without the unsigned cast, bytes from 0x80 up, such as accented letters, could count as
        // negative and be blanked as if they were control characters.
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) line[i] = ' ';
    }
    // The width counts bytes. The text is in a single-byte code page, so bytes and characters
    // agree: a 4-byte name in a field of 40 gets 36 blanks.
    if (text.size() < width) line.append(width - text.size(), ' ');
}

// Mode 0600 leaves the listing readable by its owner alone; it holds names and phone numbers.
void WriteListing(const std::string& listing, const std::string& text) {
    if (!platform::ReplaceFileContents(listing, text, 0600))
        throw DataFileError("Cannot write " + listing + ": " + std::strerror(errno));
}

// The order and widths here must stay equal to the tables in ListingPipe, because ReadListing
// finds fields by position alone. With each field within its width, a record takes
// 10+12+40+20+40+20 = 142 bytes and then CR LF.
std::string ExportFax(HistoryKind kind) {
    std::string text;
    ForEachRecord<FaxLogRecord>(HistoryLogFile(kind), [&](const FaxLogRecord& r) {
        Put(text, r.date, 10);
        Put(text, r.time, 12);
        Put(text, r.name, 40);
        Put(text, r.number, 20);
        Put(text, r.file, 40);
        Put(text, r.status, 20);
        text += "\r\n";
    });
    return text;
}

// The same rule as for ExportFax, but a virtual fax has no phone field, so a line is
// 10+12+40+40+20 = 122 bytes before its CR LF. The file name therefore starts at byte 62 instead
// of 82.
std::string ExportVirtual(HistoryKind kind) {
    std::string text;
    ForEachRecord<VirtualFaxLogRecord>(HistoryLogFile(kind), [&](const VirtualFaxLogRecord& r) {
        Put(text, r.date, 10);
        Put(text, r.time, 12);
        Put(text, r.name, 40);
        Put(text, r.file, 40);
        Put(text, r.result, 20);
        text += "\r\n";
    });
    return text;
}

std::string ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw ListingError("Cannot read " + file);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Takes off the padding that Put added. Leading blanks belong to the text and stay; a field of
// blanks alone becomes an empty string.
QString TrimEnd(QString text) {
    while (!text.isEmpty() && text.back() == ' ')
        text.chop(1);
    return text;
}

} // namespace

std::string ListingFileName(HistoryKind kind) {
    return OfKind<std::string>(kind, "sentlist.txt", "recvlist.txt", "vfsentlist.txt", "vfrecvlist.txt");
}

// The log is ensured first so that the record loop has a file to open; a new, empty log gives a
// listing without records. The text is complete in memory before the write, so an error while
// reading records leaves the previous listing untouched.
void ExportLog(HistoryKind kind, const std::string& listing) {
    EnsureHistoryLog(kind);
    const bool fax = kind == HistoryKind::Sent || kind == HistoryKind::Received;
    std::string text = fax ? ExportFax(kind) : ExportVirtual(kind);
    // This extra empty line does no harm to the report, since ReadListing skips lines with nothing
    // on them.
    if (kind == HistoryKind::Sent) text += "\r\n";
    WriteListing(listing, text);
}

void ExportSentLog(const std::string& listing) {
    ExportLog(HistoryKind::Sent, listing);
}
void ExportReceivedLog(const std::string& listing) {
    ExportLog(HistoryKind::Received, listing);
}
void ExportVirtualSentLog(const std::string& listing) {
    ExportLog(HistoryKind::VirtualSent, listing);
}
void ExportVirtualReceivedLog(const std::string& listing) {
    ExportLog(HistoryKind::VirtualReceived, listing);
}

// A column's `field` number is an index into these tables, so their order matters as much as their
// lengths. "Filename" is index 4 in the two fax listings but 3 in the two virtual ones, which is
// why a number is valid only together with its kind. The tables are static because callers keep
// the returned reference.
const std::vector<ListingField>& ListingPipe(HistoryKind kind) {
    static const std::vector<ListingField> sent{{"Date", 10},  {"Time", 12},     {"SentTo", 40},
                                                {"Phone", 20}, {"Filename", 40}, {"Result", 20}};
    static const std::vector<ListingField> received{{"Date", 10},  {"Time", 12},     {"From", 40},
                                                    {"Phone", 20}, {"Filename", 40}, {"Result", 20}};
    static const std::vector<ListingField> vf_sent{
        {"Date", 10}, {"Time", 12}, {"SentTo", 40}, {"Filename", 40}, {"Result", 20}};
    static const std::vector<ListingField> vf_received{
        {"Date", 10}, {"Time", 12}, {"From", 40}, {"Filename", 40}, {"Result", 20}};
    return OfKind(kind, sent, received, vf_sent, vf_received);
}

// Each row returned has exactly one entry per field of ListingPipe, even when its line is short.
// ListingReport::Paint relies on this, as it indexes the rows without checking.
std::vector<std::vector<QString>> ReadListing(const std::string& listing, HistoryKind kind) {
    const std::string text = ReadWhole(listing);
    const std::vector<ListingField>& fields = ListingPipe(kind);
    std::vector<std::vector<QString>> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a line end still counts; `at` then passes the end of the text and
        // stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        // The view covers the line up to the LF, so the CR has to go here. Otherwise it would end
        // up in the last field, and the line holding nothing but CR LF would not count as empty.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        std::vector<QString>& row = rows.emplace_back();
        std::size_t offset = 0;
        for (const ListingField& field : fields) {
            // A line that ends early fills its remaining fields with empty text. For a sent
            // listing line of 30 bytes, Date takes bytes 0 to 9, Time 10 to 21, SentTo the 8 bytes
            // from 22, and the other three are empty.
            const std::string_view value =
                offset < line.size() ? line.substr(offset, std::size_t(field.length)) : std::string_view();
            // The line is cut as bytes and decoded afterwards. Decoding first into a multi-byte
            // form would shift the offsets after the first accented letter.
            row.push_back(TrimEnd(platform::FromCp1252(value)));
            offset += std::size_t(field.length);
        }
    }
    return rows;
}

ListingTemplate ListingTemplate::Load(const std::string& file, HistoryKind kind) {
    const fs::path path(file);
    // The name is looked up without regard to case, so a template saved as "SENTLIST.RTM" is found
    // as well.
    const auto found = platform::FindFileNoCase(path.parent_path(), path.filename().string());
    if (!found) throw ListingError("The report template " + file + " is missing");
    const ini::IniFile ini(*found);
    ListingTemplate layout;
    layout.title = platform::FromCp1252(ini.ReadString("report", "title", ""));
    const std::vector<ListingField>& fields = ListingPipe(kind);
    for (const std::string& line : ini.ReadSectionValues("columns")) {
        // A line without '=' is accepted: the whole line is then the field name and also serves as
        // heading. "Phone=Fax No" gives field 3 of the sent listing under the heading "Fax No".
        const std::size_t eq = line.find('=');
        const std::string name = line.substr(0, eq);
        int field = -1;
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (platform::EqualsNoCase(name, fields[i].name)) field = int(i);
        // An unknown name stops the load instead of dropping the column. "Phone" is fine for the
        // fax listings but ends here for the virtual ones.
        if (field < 0)
            throw ListingError("The report template " + file + " names no field of its listing: " + name);
        layout.columns.push_back(
            {field, platform::FromCp1252(eq == std::string::npos ? name : line.substr(eq + 1))});
    }
    if (layout.columns.empty()) throw ListingError("The report template " + file + " has no column");
    return layout;
}

ListingReport::ListingReport(HistoryKind kind, ListingTemplate layout, std::vector<std::vector<QString>> rows,
                             QDateTime made)
    : kind_(kind), layout_(std::move(layout)), rows_(std::move(rows)), made_(std::move(made)) {
    // Times as the lists show them; the listing file keeps the log's text, and a text that is no
    // time is shown as it is.
    const std::vector<ListingField>& fields = ListingPipe(kind_);
    // The field is found by its name, so the change to the shown form follows the Time column
    // wherever ListingPipe puts it.
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (QString(fields[f].name) != "Time") continue;
        for (std::vector<QString>& row : rows_) {
            if (f >= row.size()) continue;
            // A key of zero or more is taken as seconds after midnight: 3661 becomes 01:01:01,
            // then goes through ShownTime. A negative key means the text is no time. Zero is
            // midnight and must pass the test.
            if (const std::int32_t time = HistoryTimeKey(row[f].toStdString()); time >= 0)
                row[f] = ShownTime(QTime(0, 0).addSecs(time));
        }
    }
}

QString ListingReport::Heading() const {
    return (layout_.title.isEmpty() ? QString("Fax Listing") : layout_.title) + " " + ShownDateTime(made_);
}

// All measures are in device units taken from `device`, so the same code fits a preview and a 300
// dpi PDF. Fonts are measured against the device too; metrics for the screen would give wrong
// widths on paper.
int ListingReport::Paint(QPagedPaintDevice& device) const {
    QPainter painter;
    if (!painter.begin(&device)) throw ListingError("Cannot draw the listing");
    const double dpi = device.logicalDpiY();
    // A margin of our own inside what the printer can reach.
    const double margin = dpi * 0.4;
    const QRectF area(margin, margin, device.width() - 2 * margin, device.height() - 2 * margin);

    QFont body("DejaVu Sans", 8);
    QFont bold = body;
    bold.setBold(true);
    QFont title("DejaVu Sans", 13);
    title.setBold(true);
    const QFontMetricsF body_metrics(body, &device), bold_metrics(bold, &device),
        title_metrics(title, &device);
    const double line = body_metrics.height() * 1.2;
    const double gap = body_metrics.averageCharWidth() * 2; // between columns

    // Columns: the date and time as wide as their texts, the others sharing the rest by length.
    const std::vector<ListingField>& fields = ListingPipe(kind_);
    // First pass: each column gets at least its heading plus the gap, and Date and Time also their
    // widest text. `fixed` sums the widths of those two, `shared` the field lengths of the others,
    // which the second pass uses as weights.
    std::vector<double> widths;
    double fixed = 0, shared = 0;
    for (const auto& column : layout_.columns) {
        const QString name = fields[std::size_t(column.field)].name;
        double width = bold_metrics.horizontalAdvance(column.heading) + gap;
        if (name == "Date") width = std::max(width, body_metrics.horizontalAdvance("00/00/0000") + gap);
        if (name == "Time")
            for (const QTime& widest : {QTime(10, 58, 58), QTime(22, 58, 58)})
                width = std::max(width, body_metrics.horizontalAdvance(ShownTime(widest)) + gap);
        widths.push_back(width);
        if (name == "Date" || name == "Time")
            fixed += width;
        else
            shared += fields[std::size_t(column.field)].length;
    }
    // With all columns of a sent listing, `shared` is 40+20+40+20 = 120, so SentTo gets a third of
    // the rest and Phone a sixth. A heading wider than its share keeps its own width, which can
    // push the total past the page.
    const double rest = std::max(0.0, area.width() - fixed);
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const QString name = fields[std::size_t(layout_.columns[i].field)].name;
        if (name != "Date" && name != "Time" && shared > 0)
            widths[i] =
                std::max(widths[i], rest * fields[std::size_t(layout_.columns[i].field)].length / shared);
    }
    // Columns that do not fit shrink together.
    double total = 0;
    for (double w : widths)
        total += w;
    if (total > area.width())
        for (double& w : widths)
            w *= area.width() / total;

    // These factors mirror the steps of `y` in the page loop: 1.6 title heights, then 1.1 and 0.3
    // lines. Change one side and the other must follow, or the rows run into the page number.
    const double head = title_metrics.height() * 1.6 + line * 1.4;
    const double foot = line * 1.5;
    // At least one row per page, even on tiny paper; zero would make the next division fail.
    const int per_page = std::max(1, int((area.height() - head - foot) / line));
    // Rounds up: with 50 rows per page, 100 rows take 149 / 50 = 2 pages and 101 rows take 3. An
    // empty listing gives 0 and is raised to 1, so it still prints its headings and "Page 1 of 1".
    const int pages = std::max(1, (RowCount() + per_page - 1) / per_page);
    const QString heading = Heading();

    for (int page = 0; page < pages; ++page) {
        // Beginning the painter has already opened the first page, so a new one is asked for only
        // from the second on.
        if (page > 0 && !device.newPage()) throw ListingError("Cannot start a new page of the listing");
        double y = area.top();
        painter.setFont(title);
        painter.drawText(QRectF(area.left(), y, area.width(), title_metrics.height()), Qt::AlignLeft,
                         heading);
        y += title_metrics.height() * 1.6;
        painter.setFont(bold);
        double x = area.left();
        for (std::size_t c = 0; c < widths.size(); ++c) {
            // The cell is half a gap narrower than its column, and the text is shortened with dots
            // to the same width, so neighbouring columns never touch.
            painter.drawText(
                QRectF(x, y, widths[c] - gap / 2, line), Qt::AlignLeft | Qt::AlignVCenter,
                bold_metrics.elidedText(layout_.columns[c].heading, Qt::ElideRight, widths[c] - gap / 2));
            x += widths[c];
        }
        y += line * 1.1;
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        y += line * 0.3;
        painter.setFont(body);
        const int first = page * per_page, last = std::min(RowCount(), first + per_page);
        for (int r = first; r < last; ++r) {
            x = area.left();
            for (std::size_t c = 0; c < widths.size(); ++c) {
                const QString& text = rows_[std::size_t(r)][std::size_t(layout_.columns[c].field)];
                painter.drawText(QRectF(x, y, widths[c] - gap / 2, line), Qt::AlignLeft | Qt::AlignVCenter,
                                 body_metrics.elidedText(text, Qt::ElideRight, widths[c] - gap / 2));
                x += widths[c];
            }
            y += line;
        }
        painter.drawText(QRectF(area.left(), area.bottom() - line, area.width(), line), Qt::AlignCenter,
                         QString("Page %1 of %2").arg(page + 1).arg(pages));
    }
    painter.end();
    return pages;
}

void ListingReport::WritePdf(const fs::path& file, const QPageLayout& paper) const {
    {
        // The inner block closes the writer and then the file before the size is checked below;
        // while they are open, data may still sit in a buffer.
        QFile out;
        if (!platform::OpenPrivateFileForWriting(out, file))
            throw ListingError("Cannot write " + file.string());
        QPdfWriter pdf(&out);
        pdf.setResolution(300);
        pdf.setPageLayout(paper);
        pdf.setTitle(Heading());
        pdf.setCreator("Orvane Fax 2000");
        Paint(pdf);
    }
    std::error_code ec;
    // On an error file_size returns a huge number, not zero, so `ec` needs its own test.
    if (fs::file_size(file, ec) == 0 || ec) throw ListingError("Cannot write " + file.string());
}

// The window keeps a reference to the report and paints from it on each request, so the report
// must outlive the window.
TFmPrintView::TFmPrintView(const ListingReport& report, const QPageLayout& paper, QWidget* parent)
    : QDialog(parent), report_(report), printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    setObjectName("FmPrintView");
    setWindowTitle(report.Heading());
    printer_->setOutputFormat(QPrinter::PdfFormat); // the preview needs no printer
    printer_->setPageLayout(paper);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QToolBar(this);
    preview_ = new QPrintPreviewWidget(printer_.get(), this);
    // Exceptions are caught here because they must not pass through Qt's event handling. A failed
    // paint is logged and the window stays open.
    connect(preview_, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* printer) {
        try {
            report_.Paint(*printer);
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Showing a fax listing: ") + e.what());
        }
    });
    PrintButton = bar->addAction("&Print", this, [this] { emit PrintRequested(); });
    bar->addAction("Zoom &In", preview_, [this] { preview_->zoomIn(); });
    bar->addAction("Zoom &Out", preview_, [this] { preview_->zoomOut(); });
    bar->addAction("&Whole Page", preview_, [this] { preview_->fitInView(); });
    bar->addSeparator();
    CloseButton = bar->addAction("&Close", this, [this] { reject(); });
    layout->addWidget(bar);
    layout->addWidget(preview_, 1);
    resize(760, 900);
}

// Defined here because the header only declares QPrinter, and the unique_ptr needs the full type
// to delete it.
TFmPrintView::~TFmPrintView() = default;

// These are defaults for the public hooks; an owner can replace any of them before a listing is
// printed. Submit counts only a positive result from SubmitFile as accepted.
THistoryListings::THistoryListings(Prompts& prompts, QWidget* window) : prompts_(prompts), window_(window) {
    PrinterName = [] { return std::string(); };
    Paper = [](const std::string& printer) { return print::PrinterPaper(printer); };
    Submit = [](const std::string& printer, const fs::path& pdf, const std::string& title,
                std::string& error) { return print::SubmitFile(printer, pdf, title, &error) > 0; };
    ShowReport = [](TFmPrintView& view) { view.exec(); };
}

bool THistoryListings::PrintListing(HistoryKind kind) {
    const std::string folder = GlobalsWithPaths().ProgramDir;
    // The name is appended as plain text, so ProgramDir must bring its own trailing separator.
    const std::string listing = folder + ListingFileName(kind);
    // "sentlist.txt" becomes "sentlist.rtm" in the same folder.
    const std::string report_template = fs::path(listing).replace_extension(".rtm").string();
    // The log gets the exception's text and the user the plain message. It returns false so that
    // each step can end the method with `return fail(...)`.
    auto fail = [this](const QString& text, const std::exception& e) {
        platform::LogWarning(std::string("Printing a fax listing: ") + e.what());
        prompts_.Sound("error.wav");
        prompts_.Error(text);
        return false;
    };
    std::vector<std::vector<QString>> rows;
    try {
        ExportLog(kind, listing);
        rows = ReadListing(listing, kind);
    } catch (const std::exception& e) {
        return fail(QString("The listing could not be written:\n%1").arg(QString::fromStdString(listing)), e);
    }
    ListingTemplate layout;
    try {
        layout = ListingTemplate::Load(report_template, kind);
    } catch (const std::exception& e) {
        return fail(QString("The report template could not be read:\n%1")
                        .arg(QString::fromStdString(report_template)),
                    e);
    }
    // Declared before the view so that it is destroyed after it: both the view and the print
    // connection hold references to this local.
    const ListingReport report(kind, std::move(layout), std::move(rows), CurrentDateTime());
    TFmPrintView view(report, Paper(PrinterName()), window_);
    connect(&view, &TFmPrintView::PrintRequested, this, [this, &report, kind] { PrintReport(report, kind); });
    // A replacement for ShowReport must not return while the window is in use, since the view and
    // the report end with this method.
    ShowReport(view);
    // True means the report was shown, whether or not it was printed; PrintReport tells the user
    // about its own failures.
    return true;
}

// Asks for the printer again, so a printer changed while the preview was open is the one used,
// with its own paper.
bool THistoryListings::PrintReport(const ListingReport& report, HistoryKind kind) {
    const std::string printer = PrinterName();
    const fs::path temp = fs::path(GlobalsWithPaths().ProgramDir) / "Temp";
    std::error_code ec;
    // The error code is not looked at: if the folder is missing, making the file below fails and
    // reports it.
    platform::CreatePrivateDirectories(temp, ec);
    std::string pattern = (temp / "listing-XXXXXX.pdf").string();
    // The 4 is the length of ".pdf", which must stay behind the six X. The call writes the chosen
    // name into `pattern`, so from here on it is the real path.
    const int fd = ::mkstemps(pattern.data(), 4);
    std::string error;
    if (fd < 0) {
        error = "no file can be made in " + temp.string();
    } else {
        ::fchmod(fd, 0600); // whatever the umask left of 0600: the writer opens it again
        ::close(fd);
        try {
            report.WritePdf(pattern, Paper(printer));
            // Once the job is accepted the file is left to Submit. A refusal or an exception falls
            // through to the removal below, which does no harm if the file is already gone.
            if (Submit(printer, pattern, std::string(print::kSpoolerName) + " " + ListingFileName(kind),
                       error))
                return true;
        } catch (const std::exception& e) {
            error = e.what();
        }
        fs::remove(pattern, ec);
    }
    platform::LogWarning("Printing a fax listing: " + error);
    prompts_.Sound("error.wav");
    prompts_.Error(QString("The listing could not be printed:\n%1").arg(QString::fromStdString(error)));
    return false;
}

} // namespace ov::app
