// The fax history listings: the text files byte by byte, and the printed report as a PDF read
// back by poppler's pdftotext and pdfinfo.
#include "app/history/history_listings.h"
#include "app/history/history_log.h"
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "tests/app/main_window_fixture.h"

#include <QDir>
#include <QLocale>
#include <QPrintPreviewWidget>
#include <QRegularExpression>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::HistoryKind;

// The text must fit its column: width - text.size() is unsigned, so a longer text would wrap to a
// huge count and std::string would throw. Pad("Ok", 20) gives "Ok" and 18 blanks, Pad("", 20) a
// blank column.
std::string Pad(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}

// Date and time are fixed, so a listing line made from such a record starts with
// "01/02/200110:00:00 AM ": the 10 characters of the date fill their column, the 11 of the time
// leave one blank in a column of 12.
app::FaxLogRecord Fax(const std::string& name, const std::string& number, const std::string& file,
                      const std::string& status) {
    app::FaxLogRecord r;
    r.date = "01/02/2001";
    r.time = "10:00:00 AM";
    r.name = name;
    r.number = number;
    r.file = file;
    r.status = status;
    return r;
}

// The virtual logs write "pm" in small letters, and the listing is expected to pass that through.
// The archived flag is set although the expected listing line has no column for it.
app::VirtualFaxLogRecord Virtual(const std::string& name, const std::string& file) {
    app::VirtualFaxLogRecord r;
    r.date = "12/31/2000";
    r.time = "11:59:59 pm";
    r.name = name;
    r.file = file;
    r.result = "Received";
    r.archived = true;
    return r;
}

// With -layout the cells of a printed row stay on one line of text, which the time test needs when
// it looks for the time to the left of a name. The "-" sends the text to standard output. EXPECT
// is used because ASSERT cannot return from a function that has a result.
std::string PdfText(const fs::path& pdf) {
    const RunResult r = Run({"pdftotext", "-layout", pdf.string(), "-"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    return r.out;
}

// Skips the 6 characters of "Pages:" and lets atoi pass over the blanks before the number. Without
// that line in the output the result is -1, which fails the caller's lower bound on the page
// count.
int PdfPages(const fs::path& pdf) {
    const RunResult r = Run({"pdfinfo", pdf.string()});
    const std::size_t at = r.out.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 6);
}

// Fixture for the listings with the clock held at 01/02/2001 21:15:00, so headings and newly
// logged times can be compared as literal texts.
class ListingTest : public MainWindowTest {
protected:
    // The base fixture comes first. The settings are loaded here because some tests take their
    // file names from Globals() without making a window.
    void SetUp() override {
        MainWindowTest::SetUp();
        app::SetClockForTesting([] { return QDateTime(QDate(2001, 1, 2), QTime(21, 15, 0)); });
        app::LoadSettings();
    }
    // Clock and default locale belong to the whole process, so both are put back before the base
    // fixture goes; otherwise a German locale set here would reach later tests.
    void TearDown() override {
        app::SetClockForTesting({});
        QLocale::setDefault(QLocale::system());
        MainWindowTest::TearDown();
    }
    // The report window shows the listing and the printer takes it: its title and the PDF's text.
    void Capture(TestMainWindow& w, QString& title, std::string& text) {
        // The three hooks replace the paper choice, the print queue and the window's modal run.
        // Margins without a unit are points in QPageLayout, so these are 10 points on each side.
        w.Listings().Paper = [](const std::string&) {
            return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10));
        };
        // Takes the PDF over by moving it under Root() and reads its text there; returning true
        // tells the caller that the job was accepted. The lambda holds a reference to the caller's
        // text, as the one below does to title, so both variables must outlive the report.
        w.Listings().Submit = [&text, this](const std::string&, const fs::path& pdf, const std::string&,
                                            std::string&) {
            const fs::path kept = Root() / "printed.pdf";
            fs::rename(pdf, kept);
            text = PdfText(kept);
            return true;
        };
        // Runs in place of showing the window: it notes the title and presses Print, which leads
        // to Submit above.
        w.Listings().ShowReport = [&title](app::TFmPrintView& view) {
            title = view.windowTitle();
            view.PrintButton->trigger();
        };
    }
    // The file name is appended directly, so ProgramDir has to end in a separator.
    std::string Listing(HistoryKind kind) const {
        return app::Globals().ProgramDir + app::ListingFileName(kind);
    }
};

TEST_F(ListingTest, ListingFilesAreFixedWidthLinesEndingInCrLf) {
    const app::Settings& s = app::Globals();
    // A name of exactly 40 characters meets the next column without a blank; control characters
    // in a station id become blanks and keep the columns where they are.
    const std::string forty(40, 'N');
    app::WriteRecordFile<app::FaxLogRecord>(
        s.SentLogFile, {Fax(forty, "5551234", "a.tif", "Ok"), Fax("Bob", "", "???????", "Busy")});
    // The station id has three control characters between "FAX" and "STN" and a line end after it.
    // The three become three blanks, giving "FAX   STN", and the last two disappear into the
    // padding of the column.
    app::WriteRecordFile<app::FaxLogRecord>(s.ReceivedLogFile,
                                            {Fax("MY STATION", "FAX\x01\x1b\tSTN\r\n", "in.tif", "Ok")});
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxSentLogFile, {Virtual("Branch", "vf001.tif")});

    // The log of received virtual faxes has not been written at this point, so the last export has
    // to cope with a missing file.
    app::ExportSentLog(Listing(HistoryKind::Sent));
    app::ExportReceivedLog(Listing(HistoryKind::Received));
    app::ExportVirtualSentLog(Listing(HistoryKind::VirtualSent));
    app::ExportVirtualReceivedLog(Listing(HistoryKind::VirtualReceived));

    // Columns are 10, 12, 40, 20, 40 and 20 wide. The number has 7 characters and 13 blanks, the
    // file 5 and 35, the status 2 and 18; the name fills its 40, so the number follows it at once.
    const std::string first = "01/02/200110:00:00 AM " + forty + "5551234             a.tif" +
                              std::string(35, ' ') + "Ok" + std::string(18, ' ') + "\r\n";
    // Checks the hand-written line itself, 142 characters and the line end, before it serves as
    // the expected text.
    ASSERT_EQ(first.size(), 10u + 12 + 40 + 20 + 40 + 20 + 2);
    // The sent listing closes with an extra empty line that the others do not have. A virtual fax
    // has no number column, so its lines are 20 characters shorter: 122 and the line end.
    const struct {
        HistoryKind kind;
        std::string bytes;
    } rows[] = {
        {HistoryKind::Sent, first + "01/02/200110:00:00 AM " + Pad("Bob", 40) + Pad("", 20) +
                                Pad("???????", 40) + Pad("Busy", 20) + "\r\n" + "\r\n"},
        {HistoryKind::Received, "01/02/200110:00:00 AM " + Pad("MY STATION", 40) + Pad("FAX   STN", 20) +
                                    Pad("in.tif", 40) + Pad("Ok", 20) + "\r\n"},
        {HistoryKind::VirtualSent,
         "12/31/200011:59:59 pm " + Pad("Branch", 40) + Pad("vf001.tif", 40) + Pad("Received", 20) + "\r\n"},
        // An empty history (the file made on the way) gives an empty listing.
        {HistoryKind::VirtualReceived, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ReadFile(Listing(row.kind)), row.bytes) << app::ListingFileName(row.kind);
        // The mask leaves the read, write and execute bits of owner, group and others. The listing
        // must be readable and writable by its owner and closed to everyone else.
        EXPECT_EQ(fs::status(Listing(row.kind)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_TRUE(fs::exists(s.VirtualFaxReceivedLogFile));

    // An empty sent history still ends with its empty line; the listing is made anew.
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile, std::vector<app::FaxLogRecord>{});
    app::ExportSentLog(Listing(HistoryKind::Sent));
    EXPECT_EQ(ReadFile(Listing(HistoryKind::Sent)), "\r\n");

    // A listing that cannot be written is an error, not an empty success.
    EXPECT_THROW(app::ExportSentLog((fs::path(s.ProgramDir) / "no such folder" / "x.txt").string()),
                 std::exception);
}

TEST_F(ListingTest, ThePrintedListingReadsBackFromItsPdf) {
    const app::Settings& s = app::Globals();
    std::vector<app::FaxLogRecord> records;
    // A thousand rows are enough to spread over many pages, which the page numbers below need. The
    // digits in name, number and file tie a printed row to its record.
    for (int i = 0; i < 1000; ++i)
        records.push_back(Fax("Customer " + std::to_string(i), "555" + std::to_string(i),
                              "fax" + std::to_string(i) + ".tif", i % 2 ? "Ok" : "Busy"));
    // One byte per accented letter in the log, to be turned into Unicode when the listing is read.
    // The new name also takes this record out of the "Customer " count at the end.
    records[7].name = "Caf\xE9 M\xFCller"; // Windows-1252 text
    // The expected heading has the American "9:15:00 PM", so the locale must be set before the
    // report is made.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile, records);
    const std::string listing = Listing(HistoryKind::Sent);
    app::ExportSentLog(listing);
    // Reading splits the fixed-width lines back into fields: 2 is the name, 4 the file. The empty
    // line that ends a sent listing must not count as a row, hence exactly 1000.
    const auto rows = app::ReadListing(listing, HistoryKind::Sent);
    ASSERT_EQ(rows.size(), 1000u);
    EXPECT_EQ(rows[7][2], QString::fromUtf8("Café Müller"));
    EXPECT_EQ(rows[999][4], "fax999.tif");

    // The report is built here without its window: a template from ProgramDir, the rows read back,
    // and the held clock for the "As Of" heading.
    const app::ListingReport report(
        HistoryKind::Sent, app::ListingTemplate::Load(s.ProgramDir + "sentlist.rtm", HistoryKind::Sent), rows,
        app::CurrentDateTime());
    const fs::path pdf = Root() / "sent.pdf";
    report.WritePdf(pdf, QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF()));
    const int pages = PdfPages(pdf);
    EXPECT_GT(pages, 10);
    const std::string text = PdfText(pdf);
    for (const char* expected : {"Sent Fax Listing As Of: 01/02/2001 9:15:00 PM", "Date Sent", "Time Sent",
                                 "Sent To", "Phone Number", "File Name", "Result", "Customer 0 ",
                                 "Café Müller", "fax999.tif", "Page 1 of ", "5550"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // The last page has to give the same total that pdfinfo finds, so the total must be known
    // before the pages are numbered.
    EXPECT_NE(text.find("Page " + std::to_string(pages) + " of " + std::to_string(pages)), std::string::npos);
    // Every record once, in file order.
    EXPECT_LT(text.find("Customer 998 "), text.find("Customer 999 "));
    // Record 7 was renamed, so 999 of the 1000 rows carry "Customer ". A row lost or printed twice
    // at a page break would change the count.
    std::size_t count = 0;
    for (std::size_t at = text.find("Customer "); at != std::string::npos;
         at = text.find("Customer ", at + 1))
        ++count;
    EXPECT_EQ(count, 999u);
}

TEST_F(ListingTest, FaxListingItemsPrintTheirOwnListingAndPrintUsesTheListInUse) {
    const app::Settings& s = app::Globals();
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile, {Fax("Alice", "555", "a.tif", "Ok")});
    app::WriteRecordFile<app::FaxLogRecord>(
        s.ReceivedLogFile, {Fax("FAR END", "1234", "in.tif", "Ok"), Fax("OTHER", "99", "in2.tif", "Ok")});
    // The window is made after the logs are written, so its lists start with one sent and two
    // received faxes.
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(1);
    w->SentView->setFocus();

    QString title;
    int rows = -1, pages = -1;
    std::vector<fs::path> printed;
    w->Listings().Paper = [](const std::string&) {
        return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10));
    };
    // The job name ends in the listing's file name, which shows that the received listing was
    // sent. The PDFs are numbered by how many came before, so the first becomes printed0.pdf.
    w->Listings().Submit = [&](const std::string& printer, const fs::path& pdf, const std::string& job,
                               std::string&) {
        EXPECT_EQ(printer, "Office Laser");
        EXPECT_EQ(job, "Orvane Fax Spooler recvlist.txt");
        printed.push_back(Root() / ("printed" + std::to_string(printed.size()) + ".pdf"));
        fs::rename(pdf, printed.back());
        return true;
    };
    // The preview must be updated and the events run before the page count and the picture are
    // taken, or the pages may not be laid out yet. The listing file is read while the window is
    // still open, then the window is closed by its own button.
    w->Listings().ShowReport = [&](app::TFmPrintView& view) {
        title = view.windowTitle();
        view.show();
        view.Preview()->updatePreview();
        QApplication::processEvents();
        pages = view.Preview()->pageCount();
        const QString dir = OV_SCREENSHOT_DIR;
        QDir().mkpath(dir);
        view.grab().save(dir + "/fax_listing_preview.png", "PNG");
        view.PrintButton->trigger();
        rows = int(app::ReadListing(Listing(HistoryKind::Received), HistoryKind::Received).size());
        view.CloseButton->trigger();
    };

    // "Fax Listing" -> "Faxes Received" while the sent list has the focus.
    w->FaxesReceived1->trigger();
    // The window says as of when, as the printed heading does: "... As Of: mm/dd/yyyy" and the time.
    const QRegularExpression as_of(" As Of: \\d\\d/\\d\\d/\\d{4} \\d?\\d:\\d\\d:\\d\\d( [AP]M)?$");
    EXPECT_TRUE(title.startsWith("Received Fax Listing As Of: ")) << title.toStdString();
    EXPECT_TRUE(as_of.match(title).hasMatch()) << title.toStdString();
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(pages, 1);
    ASSERT_EQ(printed.size(), 1u);
    const std::string text = PdfText(printed[0]);
    EXPECT_NE(text.find("FAR END"), std::string::npos) << text;
    EXPECT_NE(text.find("Received From"), std::string::npos) << text;
    EXPECT_TRUE(prompts_.errors.empty());

    // "Print..." prints the listing of the list in use.
    w->Listings().ShowReport = [&](app::TFmPrintView& view) { title = view.windowTitle(); };
    w->PrintHistory1->trigger();
    EXPECT_TRUE(title.startsWith("Sent Fax Listing As Of: ")) << title.toStdString();
    EXPECT_TRUE(as_of.match(title).hasMatch()) << title.toStdString();
    EXPECT_TRUE(fs::exists(Listing(HistoryKind::Sent)));
    // Elsewhere than on a history tab it prints nothing.
    title.clear();
    w->PageControl1->setCurrentIndex(0);
    w->PrintHistory1->trigger();
    EXPECT_TRUE(title.isEmpty());

    // Items of empty histories are disabled.
    w->PrintMenuPopup();
    EXPECT_TRUE(w->FaxesSent1->isEnabled());
    EXPECT_TRUE(w->FaxesReceived1->isEnabled());
    EXPECT_FALSE(w->VirtualFaxesSent1->isEnabled());
    EXPECT_FALSE(w->VirtualFaxesReceived1->isEnabled());
}

// The windows show a time in one format, the locale's: the history lists, the send queue and the
// listings. The logs and the listing files keep the texts they are written with.
TEST_F(ListingTest, ListsQueueAndListingsShowTimesInOneFormat) {
    // Germany and the United Kingdom both use the 24-hour clock, so an English locale alone must
    // not bring AM and PM.
    const struct {
        QLocale locale;
        QString shown; // 21:15:00, the test's clock
    } locales[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "9:15:00 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "21:15:00"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "21:15:00"},
    };
    for (const auto& l : locales) {
        SCOPED_TRACE(l.locale.name().toStdString());
        QLocale::setDefault(l.locale);
        auto w = Make({"-ns"});
        Create(*w);
        // A fax and a virtual fax sent now.
        w->History().Append(HistoryKind::Sent, app::SentFaxRecord("a.tif", "Jo Bloggs", "555", "Ok", ""));
        w->History().Append(HistoryKind::VirtualSent, app::VirtualFaxSentRecord("b.tif", "Branch", "Ok"));
        w->LoadSentList();
        w->LoadVirtualFaxSentList();
        // The model's data is the text the user sees. The single row also depends on the logs
        // being removed at the end of the previous round.
        for (QTreeView* view : {w->SentView, w->vfSentView}) {
            QAbstractItemModel* model = view->model();
            ASSERT_EQ(model->rowCount(), 1);
            EXPECT_EQ(model->data(model->index(0, 1)).toString().toStdString(), l.shown.toStdString());
        }
        // A job queued now.
        const std::string job = (Root() / "SentFaxes" / "Fax0001.apf").string();
        w->Queue().AddToQueue(1, job);
        // Stops the timer before the event loop runs below, so that a tick cannot act on the job
        // while its row is checked and pictured.
        w->EnableQueueTimer(false);
        ASSERT_EQ(w->QueueView->topLevelItemCount(), 1);
        EXPECT_EQ(w->QueueView->topLevelItem(0)->text(1).toStdString(),
                  "01/02/2001 " + l.shown.toStdString());
        // The sent list and the queue as the user sees them.
        const QString shots = QString(OV_SCREENSHOT_DIR) + "/times-" + l.locale.name();
        QDir().mkpath(shots);
        w->show();
        for (int tab : {1, 3}) {
            w->PageControl1->setCurrentIndex(tab);
            QApplication::processEvents();
            w->grab().save(shots + (tab == 1 ? "/sent-list.png" : "/send-queue.png"));
        }
        // The next locale expects a queue with one job, so this one is taken out again.
        w->Queue().RemoveFromQueue(job);
        // The listing of the sent faxes, in its window and on paper.
        QString title;
        std::string text;
        Capture(*w, title, text);
        // A copy of the hook that Capture installed. The new hook takes the picture first and then
        // calls the copy, which notes the title and prints; a reference would make the hook call
        // itself.
        const auto print = w->Listings().ShowReport;
        w->Listings().ShowReport = [&](app::TFmPrintView& view) {
            view.show();
            view.Preview()->updatePreview();
            QApplication::processEvents();
            view.grab().save(shots + "/listing.png");
            print(view);
        };
        w->FaxesSent1->trigger();
        EXPECT_TRUE(title.endsWith("As Of: 01/02/2001 " + l.shown)) << title.toStdString();
        const std::string shown = l.shown.toStdString();
        EXPECT_NE(text.find("As Of: 01/02/2001 " + shown), std::string::npos) << text;
        // The heading contains the same time, so the search is narrowed to the part of the row
        // left of the name. If no line break precedes the row, rfind gives npos, and npos + 1 is
        // 0, the start of the text.
        const std::size_t row = text.find("Jo Bloggs");
        ASSERT_NE(row, std::string::npos) << text;
        const std::size_t line = text.rfind('\n', row) + 1;
        EXPECT_NE(text.substr(line, row - line).find(shown), std::string::npos)
            << text.substr(line, row - line);
        // The files keep their own texts.
        EXPECT_EQ(app::ReadRecordFile<app::FaxLogRecord>(app::Globals().SentLogFile)[0].time, "09:15:00 PM");
        EXPECT_EQ(app::ReadRecordFile<app::VirtualFaxLogRecord>(app::Globals().VirtualFaxSentLogFile)[0].time,
                  "09:15:00 pm");
        EXPECT_NE(ReadFile(Listing(HistoryKind::Sent)).find("01/02/200109:15:00 PM Jo Bloggs"),
                  std::string::npos);
        // Removed so that the next round again starts from empty histories.
        fs::remove(app::Globals().SentLogFile);
        fs::remove(app::Globals().VirtualFaxSentLogFile);
    }
}

TEST_F(ListingTest, AMissingTemplateOrARefusedJobIsReported) {
    const app::Settings& s = app::Globals();
    app::WriteRecordFile<app::FaxLogRecord>(s.ReceivedLogFile, {Fax("FAR END", "1234", "in.tif", "Ok")});
    auto w = Make({"-ns"});
    Create(*w);
    int shown = 0;
    w->Listings().ShowReport = [&](app::TFmPrintView& view) {
        ++shown;
        view.PrintButton->trigger();
    };
    // A default QPageLayout is not a valid one. The job must still reach Submit, as the count of
    // offered files shows.
    w->Listings().Paper = [](const std::string&) { return QPageLayout(); };
    std::vector<fs::path> offered;
    // Plays a queue that refuses: it removes the PDF, sets the reason and returns false. The
    // reason has to turn up in the error shown to the user.
    w->Listings().Submit = [&](const std::string&, const fs::path& pdf, const std::string&,
                               std::string& error) {
        offered.push_back(pdf);
        error = "queue stopped";
        fs::remove(pdf);
        return false;
    };
    w->FaxesReceived1->trigger();
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(offered.size(), 1u);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].contains("queue stopped")) << prompts_.errors[0].toStdString();
    // No other file may stay behind beside the refused PDF. is_empty throws for a missing folder,
    // so the folder itself must still exist here.
    EXPECT_TRUE(fs::is_empty(offered[0].parent_path()));

    // Without its template the report must fail before the window opens, so shown stays at 1 while
    // a second error is added.
    fs::remove(s.ProgramDir + "recvlist.rtm");
    w->FaxesReceived1->trigger();
    EXPECT_EQ(shown, 1);
    ASSERT_EQ(prompts_.errors.size(), 2u);
    EXPECT_TRUE(prompts_.errors[1].startsWith("The report template could not be read"));

    // A template naming a field its listing has not is refused too.
    WriteFile(s.ProgramDir + "recvlist.rtm", "[report]\ntitle=x\n[columns]\nSentTo=Sent To\n");
    EXPECT_THROW(app::ListingTemplate::Load(s.ProgramDir + "recvlist.rtm", HistoryKind::Received),
                 app::ListingError);
}

} // namespace
} // namespace ov::test
