/*
 * Takes fax history records through their whole life: from the log files into the lists, through
 * sorting, selecting, opening and deleting there, and back to the files. Tests that need a
 * prepared history write the log files first and then either create a window, which loads its
 * lists as it is created, or reload the lists of the fixture's window. The settings name the logs
 * and document folders that test and window share, and the prompts object holds the answers to
 * give and records what was asked or reported. The date, time and text comparisons behind the
 * sorting are also checked without a window.
 */
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/imaging/tiff_document.h"
#include "tests/app/main_window_fixture.h"

#include <QDir>
#include <QLocale>
#include <QTreeView>
#include <gtest/gtest.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::Prompts;

// Gives each test a running main window and a clock that stands still.
class HistoryTest : public MainWindowTest {
protected:
    // The clock is set before the window is made, so nothing in its start-up sees the real time.
    // The lambda reads now_ at each call and holds this, so it must not stay installed after the
    // fixture is gone.
    void SetUp() override {
        MainWindowTest::SetUp();
        app::SetClockForTesting([this] { return now_; });
        window_ = Make({"-ns"});
        Create(*window_);
    }
    // The window goes first, while the clock and the base fixture it was built on are still in
    // place.
    void TearDown() override {
        window_.reset();
        app::SetClockForTesting({});
        MainWindowTest::TearDown();
    }
    // Writes a one-page image 80 pixels wide and 40 high; the opening test recognises it by that
    // width. WritePages returns 0 on success. A failed ASSERT leaves this helper but not the test
    // that called it.
    void MakeTiff(const fs::path& file) {
        imaging::PageRaster page;
        page.Allocate(imaging::PixelKind::Bilevel, 80, 40);
        page.pixels[0] = 0xF0;
        ASSERT_EQ(imaging::WritePages(file, {imaging::PageSource::FromRaster(page)}), 0);
    }
    // Returns one column from top to bottom in the present row order, so a sort can be checked by
    // comparing lists. Text() gives the text as logged, not the locale's form that the view shows.
    static QStringList Column(const app::HistoryList& list, int column) {
        QStringList out;
        for (int i = 0; i < list.RowCount(); ++i)
            out << list.Text(i, column);
        return out;
    }
    // Number and status are the same for all records, so tests tell rows apart by name or file.
    // The archived flag keeps its default; tests that need it set it afterwards.
    app::FaxLogRecord Rec(const char* date, const char* time, const char* name, const char* file) {
        app::FaxLogRecord r;
        r.date = date;
        r.time = time;
        r.name = name;
        r.number = "555";
        r.file = file;
        r.status = "OK";
        return r;
    }
    // New log entries write this time as "09:15:00 PM" for faxes and "09:15:00 pm" for virtual
    // faxes.
    QDateTime now_{QDate(2001, 1, 2), QTime(21, 15, 0)};
    std::unique_ptr<TestMainWindow> window_;
};

TEST_F(HistoryTest, ThreeLoggedFaxesShowThreeRowsOnTheSentTab) {
    TestMainWindow& w = *window_;
    const app::Settings& s = app::Globals();
    MakeTiff(fs::path(s.SentFaxesDir) / "fax1.tif");
    app::THistoryLog& log = w.History();
    using app::HistoryKind;
    const std::string prefix = "9";
    // Another tab is put in front before each sent fax is logged, so that the checks prove Append
    // itself brings the sent tab forward.
    w.PageControl1->setCurrentIndex(2);
    // The number "95551234" loses the dial prefix "9" and is logged as "5551234". "12345" does not
    // begin with the prefix and stays whole.
    log.Append(HistoryKind::Sent,
               app::SentFaxRecord(s.SentFaxesDir + "/fax1.apf", "Alice", "95551234", "OK", prefix));
    EXPECT_EQ(w.PageControl1->currentIndex(), 1);
    w.PageControl1->setCurrentIndex(0);
    log.Append(HistoryKind::Sent,
               app::SentFaxRecord(s.SentFaxesDir + "/gone.apf", "Bob", "9", "BUSY", prefix));
    w.PageControl1->setCurrentIndex(3);
    log.Append(HistoryKind::Sent, app::SentFaxRecord("", "Carol", "12345", "OK", prefix));
    EXPECT_EQ(w.PageControl1->currentIndex(), 1);
    ASSERT_EQ(w.ListOf(w.SentView).RowCount(), 3);
    EXPECT_EQ(Column(w.ListOf(w.SentView), 0), QStringList({"01/02/2001", "01/02/2001", "01/02/2001"}));
    EXPECT_EQ(Column(w.ListOf(w.SentView), 1).at(0), "09:15:00 PM");
    EXPECT_EQ(Column(w.ListOf(w.SentView), 2), QStringList({"Alice", "Bob", "Carol"}));
    // The dial prefix goes, unless the number is nothing but the prefix.
    EXPECT_EQ(Column(w.ListOf(w.SentView), 3), QStringList({"5551234", "9", "12345"}));
    EXPECT_EQ(Column(w.ListOf(w.SentView), 4), QStringList({"fax1.tif", "???????", "???????"}));
    EXPECT_EQ(Column(w.ListOf(w.SentView), 6), QStringList({"No", "No", "No"}));
    // Append writes the log as it goes: three records are in the file without a call to save the
    // list.
    EXPECT_EQ(app::ReadRecordFile<app::FaxLogRecord>(s.SentLogFile).size(), 3u);

    // Received and virtual-fax entries land in their own files and lists.
    log.Append(HistoryKind::Received,
               app::ReceivedFaxRecord(s.ReceivedFaxesDir + "/in.apf", "  MY STATION ", " +1 555 ", "OK"));
    EXPECT_EQ(w.PageControl1->currentIndex(), 2);
    ASSERT_EQ(w.ListOf(w.RecvView).RowCount(), 1);
    EXPECT_EQ(w.ListOf(w.RecvView).Text(0, 2), "MY STATION");
    EXPECT_EQ(w.ListOf(w.RecvView).Text(0, 3), "+1 555");
    // The path is cut down to the file name. Unlike the fax records above, this one keeps its name
    // although no such file exists.
    log.Append(HistoryKind::VirtualSent, app::VirtualFaxSentRecord("/x/y/vf001.tif", "Branch", "Sent"));
    // This record brings its own date and time, so the clock plays no part in it.
    log.Append(
        HistoryKind::VirtualReceived,
        app::VirtualFaxReceivedRecord("vf002.tif", "Head office", "Received", "12/31/2000", "11:59:59 pm"));
    w.PageControl1->setCurrentIndex(4);
    // In the virtual lists the file is column 2 and the name column 3; in the fax lists the name
    // is column 2 and the file column 4.
    ASSERT_EQ(w.ListOf(w.vfSentView).RowCount(), 1);
    EXPECT_EQ(w.ListOf(w.vfSentView).Text(0, 1), "09:15:00 pm");
    EXPECT_EQ(w.ListOf(w.vfSentView).Text(0, 2), "vf001.tif");
    EXPECT_EQ(w.ListOf(w.vfRecvView).Text(0, 0), "12/31/2000");
    EXPECT_EQ(w.ListOf(w.vfRecvView).Text(0, 3), "Head office");
}

TEST_F(HistoryTest, ListsLoadFromTheirFilesAndRewriteFromTheRows) {
    const app::Settings& s = app::Globals();
    // The blanks around the name are there to be trimmed on loading, and the flag to be followed
    // through load, sort and save.
    app::FaxLogRecord archived = Rec("03/04/2001", "10:00:00 AM", "  Padded  ", "a.tif");
    archived.archived = true;
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile,
                                            {Rec("03/03/2001", "09:00:00 AM", "Zed", "b.tif"), archived});
    // The fixture's window was created before the log existed, so a second one is made to load it.
    auto w = Make({"-ns"});
    Create(*w);
    ASSERT_EQ(w->ListOf(w->SentView).RowCount(), 2);
    EXPECT_EQ(w->ListOf(w->SentView).Text(1, 2), "Padded");
    EXPECT_EQ(w->ListOf(w->SentView).Text(1, 6), "Yes");
    // Loading does not count as a change, even though it trimmed a name.
    EXPECT_FALSE(w->SentListDirty());
    // Sorting by name puts "Padded" before "Zed", the reverse of the file. Saving writes the rows
    // as they now stand, so the log takes over both the new order and the trimmed name.
    w->SentViewColumnClick(w->SentView, 2);
    w->SaveSentList();
    auto back = app::ReadRecordFile<app::FaxLogRecord>(s.SentLogFile);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "Padded");
    EXPECT_TRUE(back[0].archived);
    EXPECT_EQ(back[1].name, "Zed");
    EXPECT_FALSE(back[1].archived);

    // A missing file empties the list and leaves it dirty.
    fs::remove(s.ReceivedLogFile);
    auto again = Make({"-ns"});
    Create(*again);
    EXPECT_EQ(again->ListOf(again->RecvView).RowCount(), 0);
    EXPECT_TRUE(again->ReceivedListDirty());
}

TEST_F(HistoryTest, SortsDatesAsDatesAndTimesAcrossNoonAndMidnight) {
    const app::Settings& s = app::Globals();
    // Chosen so that plain text order would be wrong: "01/02/2001" would come before "02/01/2000",
    // and "09:15:00 PM" before "10:00:00 AM".
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile, {
                                                               Rec("12/31/2000", "09:15:00 PM", "b", "1.tif"),
                                                               Rec("01/02/2001", "10:00:00 AM", "C", "2.tif"),
                                                               Rec("02/01/2000", "12:30:00 AM", "a", "3.tif"),
                                                               Rec("01/02/2001", "12:05:00 PM", "d", "4.tif"),
                                                           });
    auto w = Make({"-ns"});
    Create(*w);
    struct Row {
        int column;
        QStringList expected; // the File column after sorting
    } rows[] = {
        {0, {"3.tif", "1.tif", "2.tif", "4.tif"}}, // 02/01/2000, 12/31/2000, 01/02/2001 x2 (stable)
        {1, {"3.tif", "2.tif", "4.tif", "1.tif"}}, // 12:30 AM, 10:00 AM, 12:05 PM, 9:15 PM
        {2, {"3.tif", "1.tif", "2.tif", "4.tif"}}, // a, b, C, d without regard to case
    };
    // The clicks act on one window, so each sort starts from the order the previous one left. The
    // equal dates come first, while the rows are still in file order, which is what makes the
    // stable result predictable.
    for (const Row& r : rows) {
        w->SentViewColumnClick(w->SentView, r.column);
        // SortColumn lies outside the window, at namespace level, so a click in one list changes a
        // value that is not that list's own.
        EXPECT_EQ(app::SortColumn, r.column);
        EXPECT_EQ(Column(w->ListOf(w->SentView), 4), r.expected) << "column " << r.column;
    }
}

TEST_F(HistoryTest, DeletingOneOfTwoRowsThatShareAFileKeepsTheFile) {
    const app::Settings& s = app::Globals();
    // Two rows will name shared.tif and one row alone.tif, so deleting one row of each kind must
    // leave the first file and remove the second.
    fs::path shared = fs::path(s.SentFaxesDir) / "shared.tif";
    fs::path alone = fs::path(s.SentFaxesDir) / "alone.tif";
    MakeTiff(shared);
    MakeTiff(alone);
    app::FaxLogRecord second = Rec("01/02/2001", "10:00:00 AM", "two", "shared.tif");
    second.archived = true;
    // A record from another machine whose name leads out of the folder.
    WriteFile(home_.path() / "escape.tif", "outside");
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile,
                                            {Rec("01/01/2001", "09:00:00 AM", "one", "shared.tif"), second,
                                             Rec("01/03/2001", "09:00:00 AM", "x", "alone.tif"),
                                             Rec("01/04/2001", "09:00:00 AM", "y", "../../escape.tif")});
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(1);
    ASSERT_EQ(w->ListOf(w->SentView).RowCount(), 4);
    // Select adds to the selection. Rows 0, 2 and 3 are picked; row 1, the archived one that
    // shares its file with row 0, stays.
    w->ListOf(w->SentView).Select(0);
    w->ListOf(w->SentView).Select(2);
    w->ListOf(w->SentView).Select(3);
    // The answer has to be ready before the call, because the question is asked inside it.
    prompts_.answers = {Prompts::Answer::Yes};
    w->DeleteSelectedEntries1Click();
    EXPECT_TRUE(prompts_.asked.back().startsWith("Delete the Selected Entries from History ?\n\nNote:"));
    // The one archived record is the row that stays. Deleting its neighbour still counts one
    // removal from the archive, and so the remaining row must change from "Yes" to "No", in the
    // list and in the log.
    EXPECT_EQ(w->deleted_from_archive, 1);
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(alone));
    // The row that leads out of the folder is deleted like the others, but the file it points to
    // must keep its content.
    EXPECT_EQ(ReadFile(home_.path() / "escape.tif"), "outside");
    ASSERT_EQ(w->ListOf(w->SentView).RowCount(), 1);
    EXPECT_EQ(w->ListOf(w->SentView).Text(0, 2), "two");
    EXPECT_EQ(w->ListOf(w->SentView).Text(0, 6), "No");
    auto back = app::ReadRecordFile<app::FaxLogRecord>(s.SentLogFile);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_FALSE(back[0].archived);

    // No keeps everything.
    w->ListOf(w->SentView).Select(0);
    prompts_.answers = {Prompts::Answer::No};
    w->DeleteSelectedEntries1Click();
    EXPECT_EQ(w->ListOf(w->SentView).RowCount(), 1);
}

TEST_F(HistoryTest, DeletingOnTheVirtualFaxTabActsOnTheFocusedList) {
    const app::Settings& s = app::Globals();
    app::VirtualFaxLogRecord r;
    r.date = "01/01/2001";
    r.time = "09:00:00 am";
    r.file = "v.tif";
    // Both folders get a file of the same name, so the one that disappears tells which list the
    // deletion worked on.
    MakeTiff(fs::path(s.VirtualFaxReceivedDir) / "v.tif");
    MakeTiff(fs::path(s.VirtualFaxSentDir) / "v.tif");
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxSentLogFile, {r});
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxReceivedLogFile, {r});
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(4);
    w->ListOf(w->vfSentView).Select(0);
    w->ListOf(w->vfRecvView).Select(0); // the list used last
    prompts_.answers = {Prompts::Answer::Yes};
    w->DeleteSelectedEntries1Click();
    // The row selected in the sent list survives along with its file: a selection in the other
    // list on the same tab is not enough to be deleted.
    EXPECT_EQ(w->ListOf(w->vfRecvView).RowCount(), 0);
    EXPECT_EQ(w->ListOf(w->vfSentView).RowCount(), 1);
    EXPECT_FALSE(fs::exists(fs::path(s.VirtualFaxReceivedDir) / "v.tif"));
    EXPECT_TRUE(fs::exists(fs::path(s.VirtualFaxSentDir) / "v.tif"));
}

TEST_F(HistoryTest, OpeningEntriesShowsTheirDocumentOrSaysWhy) {
    const app::Settings& s = app::Globals();
    // Four rows for four outcomes: 0 has its image, 1 has no file, 2 is archived with its file
    // gone from the folder, and 3 names a file that exists but lies outside the folder.
    MakeTiff(fs::path(s.ReceivedFaxesDir) / "in.tif");
    WriteFile(home_.path() / "secret.tif", "outside");
    app::FaxLogRecord archived = Rec("01/02/2001", "10:00:00 AM", "arch", "gone.tif");
    archived.archived = true;
    app::WriteRecordFile<app::FaxLogRecord>(s.ReceivedLogFile,
                                            {Rec("01/01/2001", "09:00:00 AM", "ok", "in.tif"),
                                             Rec("01/01/2001", "09:00:00 AM", "none", "???????"), archived,
                                             Rec("01/01/2001", "09:00:00 AM", "evil", "../../secret.tif")});
    window_.reset(); // one window serves the fax printer; a second one would be told it cannot
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(2);
    QTreeView* view = w->RecvView;
    app::HistoryList& list = w->ListOf(view);
    // The double-click handler gets the view but no row, so the wanted row is first made the sole
    // selection.
    auto open = [&](int row) {
        list.SelectOnly(row);
        w->SentViewDblClick(view);
    };
    // The failing rows are opened before the good one. After row 0 an image is on display, and the
    // check that row 3 showed none would no longer mean anything.
    open(1);
    EXPECT_EQ(prompts_.warned.back(), "There is no file associated with this entry");
    EXPECT_EQ(prompts_.sounds.back(), "error.wav");
    open(3);
    // A path that leads out of the folder ends in a warning, the second one, and shows no image
    // although the file is there.
    EXPECT_EQ(prompts_.warned.size(), 2u);
    EXPECT_FALSE(w->ImgEdit1->ImageDisplayed());
    // An archived fax whose file is missing is first looked for in the archive, which recovered
    // counts. The error appears when that brings nothing back.
    open(2);
    EXPECT_EQ(w->recovered, 1);
    EXPECT_EQ(prompts_.errors.back(), "The file could not be extracted from the archive");
    open(0);
    EXPECT_TRUE(w->ImgEdit1->ImageDisplayed());
    // 80 is the width MakeTiff gives its page, so the image on display is the one from the row.
    EXPECT_EQ(w->ImgEdit1->ImageWidth(), 80);
    EXPECT_EQ(w->PageControl1->currentIndex(), 0);
    // The window is never shown in this test, so isVisible() would be false; isVisibleTo asks
    // whether the panel would appear if the window did.
    EXPECT_TRUE(w->Panel1->isVisibleTo(w.get()));

    // The menu sets its items as it opens, so it is opened once with a selection and once without.
    // Deleting needs a selected row, printing the history does not.
    w->SentFaxMenuPopup(view);
    EXPECT_TRUE(w->DeleteSelectedEntries1->isEnabled());
    list.ClearSelection();
    w->SentFaxMenuPopup(view);
    EXPECT_FALSE(w->DeleteSelectedEntries1->isEnabled());
    EXPECT_TRUE(w->PrintHistory1->isEnabled());
}

// Dates and times parse as the lists show them: one separator that is no digit, blanks around,
// 12 AM midnight and 12 PM noon; anything else is text.
TEST(HistoryKeys, DatesAndTimes) {
    // A date key is year * 10000 + month * 100 + day, so 12/31/2000 becomes 20001231; a time key
    // is the seconds since midnight, so "9:5PM" gives 21 * 3600 + 5 * 60 = 75900. Both order as
    // plain numbers, and -1 says that the text is no such value.
    struct Row {
        const char* text;
        std::int32_t date, time;
    } rows[] = {
        {"12/31/2000", 20001231, -1},
        {" 1-2-2001 ", 20010102, -1},
        {"02/29/2001", -1, -1}, // no such day
        {"02/29/2000", 20000229, -1},
        {"1/2/01", -1, 3600 + 120 + 1}, // a time all the same
        {"13/01/2001", -1, -1},
        {"12:00:00 AM", -1, 0},
        {"12:00:00 pm", -1, 12 * 3600},
        {"09:15:00 PM", -1, 21 * 3600 + 15 * 60},
        {"9:5PM", -1, 21 * 3600 + 5 * 60},
        {"23:59:59", -1, 86399},
        {"24:00:00", -1, -1},
        {"13:00:00 PM", -1, -1},
        {"10:60:00 AM", -1, -1},
        {"10:00:AM", -1, -1},
        {"10:00:00 XM", -1, -1},
        {"???????", -1, -1},
        {"", -1, -1},
    };
    // Both functions get all the texts, so a date must also be refused as a time: 12/31/2000 has a
    // valid hour and minute, but 2000 is no second. "1/2/01" goes the other way and reads as
    // 1:02:01.
    for (const Row& r : rows) {
        EXPECT_EQ(app::HistoryDateKey(r.text), r.date) << r.text;
        EXPECT_EQ(app::HistoryTimeKey(r.text), r.time) << r.text;
    }
}

// Text columns order as the texts do without regard to case, accented letters of the code page
// included; texts that are no date or time sort as text beside real ones.
TEST(HistoryKeys, TextOrderIsThatOfTheShownTexts) {
    // The bytes are Windows-1252: C9 and E9 are the capital and small e with acute, 8A and 9A the
    // capital and small s with caron. The last two are split from "arka" because the a would
    // otherwise be read as another hex digit of the escape.
    const std::vector<std::string> names = {"Zoe",
                                            "\xC9mile",
                                            "\xE9mile",
                                            "emile",
                                            "ZOE",
                                            "\x8A"
                                            "arka",
                                            "\x9A"
                                            "arka",
                                            "",
                                            "Zo",
                                            "z\xFC",
                                            "Zu",
                                            "a b"};
    app::HistoryModel model(app::HistoryKind::Sent);
    for (const std::string& name : names) {
        app::FaxLogRecord r;
        r.name = name;
        // The empty name is at index 7, so row 7 is the one without a real date; the last check
        // below relies on that.
        r.date = name.empty() ? "not a date" : "01/02/2001";
        model.AddRow(r);
    }
    // Goes through all pairs in both directions and each row against itself, so the comparison is
    // also shown to be consistent when its arguments change places. The sign counts, not the size
    // of the result.
    for (int a = 0; a < model.RowCount(); ++a) {
        for (int b = 0; b < model.RowCount(); ++b) {
            const int expected = QString::compare(model.Text(a, 2), model.Text(b, 2), Qt::CaseInsensitive);
            const int got = app::CompareHistoryItems(model, a, b, 2);
            EXPECT_EQ(got < 0, expected < 0) << a << " " << b;
            EXPECT_EQ(got == 0, expected == 0) << a << " " << b;
        }
    }
    // "not a date" against a date: compared as text ("0" before "n").
    EXPECT_GT(app::CompareHistoryItems(model, 7, 0, 0), 0);
}

// The fax logs keep "hh:mm:ss AM/PM", the virtual-fax logs "hh:mm:ss am/pm": all four lists show
// their times in one format, the locale's.
TEST_F(HistoryTest, EveryListShowsItsTimesInTheLocalesFormat) {
    const app::Settings& s = app::Globals();
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile, {Rec("01/01/2001", "11:52:48 PM", "A", "a.tif")});
    app::WriteRecordFile<app::FaxLogRecord>(s.ReceivedLogFile,
                                            {Rec("01/01/2001", "09:05:00 AM", "B", "b.tif")});
    app::VirtualFaxLogRecord vf{
        .name = "C", .date = "01/01/2001", .time = "12:09:25 am", .file = "c.tif", .result = "Ok"};
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxSentLogFile, {vf});
    // The same record with another time. The two virtual lists thus cover the hour after midnight
    // and the one after noon, where the 12-hour clock writes 12 for both: 00:09:25 and 12:00:01.
    vf.time = "12:00:01 pm";
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxReceivedLogFile, {vf});
    struct Locale {
        QLocale locale;
        QStringList shown; // sent, received, virtual sent, virtual received
    } locales[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates),
         {"11:52:48 PM", "9:05:00 AM", "12:09:25 AM", "12:00:01 PM"}},
        {QLocale(QLocale::German, QLocale::Germany), {"23:52:48", "09:05:00", "00:09:25", "12:00:01"}},
    };
    // In the order of the texts in shown, since one index runs through both.
    const QList<QTreeView*> views{window_->SentView, window_->RecvView, window_->vfSentView,
                                  window_->vfRecvView};
    // The next tests get the C locale back, also when an assertion below ends this one early.
    struct CLocaleAfter {
        // A failed ASSERT returns from the test body, which still runs this destructor. The
        // fixture's TearDown does not touch the locale.
        ~CLocaleAfter() { QLocale::setDefault(QLocale::c()); }
    } c_locale_after;
    for (const Locale& l : locales) {
        SCOPED_TRACE(l.locale.name().toStdString());
        QLocale::setDefault(l.locale);
        // The lists are loaded again after the locale has changed. The single row in the second
        // round shows that loading replaces the rows instead of adding to them.
        window_->LoadSentList();
        window_->LoadReceivedList();
        window_->LoadVirtualFaxSentList();
        window_->LoadVirtualFaxReceivedList();
        for (int i = 0; i < views.size(); ++i) {
            QAbstractItemModel* model = views[i]->model();
            ASSERT_EQ(model->rowCount(), 1);
            EXPECT_EQ(model->data(model->index(0, 1)).toString(), l.shown[i]);
        }
    }
    // The log keeps the time as it was written.
    EXPECT_EQ(window_->ListOf(window_->vfSentView).Text(0, 1), "12:09:25 am");
}

// Selection and the current row follow their records through a sort, so deleting after sorting
// deletes the rows the user picked.
TEST_F(HistoryTest, SelectionFollowsRowsThroughASort) {
    const app::Settings& s = app::Globals();
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile, {
                                                               Rec("01/03/2001", "09:00:00 AM", "c", "c.tif"),
                                                               Rec("01/01/2001", "09:00:00 AM", "a", "a.tif"),
                                                               Rec("01/02/2001", "09:00:00 AM", "b", "b.tif"),
                                                           });
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(1);
    app::HistoryList& list = w->ListOf(w->SentView);
    // The selection and the current row are put on different records, so that each has to be
    // followed separately. The sort by date moves c from row 0 to row 2 and b from row 2 to row 1.
    list.Select(0);        // c
    list.SetCurrentRow(2); // b
    w->SentViewColumnClick(w->SentView, 0);
    EXPECT_EQ(Column(list, 2), QStringList({"a", "b", "c"}));
    EXPECT_EQ(list.SelectedRows(), std::vector<int>{2});
    EXPECT_EQ(list.CurrentRow(), 1);
    prompts_.answers = {Prompts::Answer::Yes};
    // Had the selection stayed at row 0, this would delete a. None of the three files exists, so a
    // row can also be deleted when its document is missing.
    w->DeleteSelectedEntries1Click();
    EXPECT_EQ(Column(list, 2), QStringList({"a", "b"}));
    auto back = app::ReadRecordFile<app::FaxLogRecord>(s.SentLogFile);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].name, "a");
    EXPECT_EQ(back[1].name, "b");
}

// The main window after start-up with its lists filled, as a picture anyone can look at.
TEST_F(HistoryTest, ScreenshotOfTheMainWindowAfterStartup) {
    const app::Settings& s = app::Globals();
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile,
                                            {Rec("12/31/2000", "09:15:00 PM", "Alice", "fax1.tif"),
                                             Rec("01/02/2001", "10:00:00 AM", "Bob", "???????"),
                                             Rec("01/03/2001", "12:05:00 PM", "Carol", "fax3.tif")});
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(1);
    // The window must be shown and its events handled before the grab, so that layout and painting
    // are done.
    w->show();
    QApplication::processEvents();
    QImage shot = w->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QString dir = OV_SCREENSHOT_DIR;
    // mkpath also succeeds when the folder is already there, so the test can be repeated; the
    // picture is then overwritten.
    QDir().mkpath(dir);
    QString file = dir + "/main_window.png";
    ASSERT_TRUE(shot.save(file, "PNG")) << file.toStdString();
    EXPECT_GT(shot.width(), 600);
    EXPECT_EQ(w->ListOf(w->SentView).RowCount(), 3);
}

} // namespace
} // namespace ov::test
