/*
 * Drives the history lists of the main window from log record to screen and back: entries are
 * appended, loaded, sorted, saved, deleted and opened, and the rows, the record files and the fax
 * files on disk are compared. Most tests write a record file first and then create a fresh window,
 * because the lists are filled from those files while the window is created. The handlers are
 * called directly, as a click would call them, with the answers to their questions queued in the
 * shared prompts object beforehand. A fixed clock makes the stamped dates and times predictable.
 */
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/imaging/tiff_document.h"
#include "tests/app/main_window_fixture.h"

#include <QDir>
#include <gtest/gtest.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::Prompts;

// The window built in SetUp sees the log files as they are before a test body runs. A test that
// seeds a log file must therefore make its own window afterwards; only the append test works on
// window_ directly.
class HistoryTest : public MainWindowTest {
protected:
    // The clock is replaced before the window exists, so anything stamped from creation onwards
    // uses now_.
    void SetUp() override {
        MainWindowTest::SetUp();
        app::SetClockForTesting([this] { return now_; });
        window_ = Make({"-ns"});
        Create(*window_);
    }
    // Reverse order of SetUp. The window goes while the fixed clock still works, and the clock is
    // reset because its lambda holds this fixture's address and would dangle in the next test.
    void TearDown() override {
        window_.reset();
        app::SetClockForTesting({});
        MainWindowTest::TearDown();
    }
    // Writes a one-page bilevel TIFF of 80 by 40 pixels; the opening test recognises it by the
    // width of 80. A failed ASSERT here leaves only this helper, not the calling test.
    void MakeTiff(const fs::path& file) {
        imaging::PageRaster page;
        page.Allocate(imaging::PixelKind::Bilevel, 80, 40);
        page.pixels[0] = 0xF0;
        ASSERT_EQ(imaging::WritePages(file, {imaging::PageSource::FromRaster(page)}), 0);
    }
    // Top-to-bottom texts of one column, so a single comparison checks both the contents and the
    // order of the rows.
    static QStringList Column(QTreeWidget* view, int column) {
        QStringList out;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            out << view->topLevelItem(i)->text(column);
        return out;
    }
    // Number and status are the same for every record and archived keeps its default; tests that
    // need an archived entry set the flag on the result.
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
    // A day and month that differ show up swapped fields (01/02/2001 is January 2), and an hour
    // past noon shows the 12-hour conversion: 21:15 becomes 09:15:00 PM.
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
    // Start on a different tab each time, so that finding tab 1 afterwards proves that the append
    // switched to it.
    w.PageControl1->setCurrentIndex(2);
    // The record is given the .apf path, but the row shows fax1.tif, the TIFF made above in the
    // same folder.
    log.Append(HistoryKind::Sent,
               app::SentFaxRecord(s.SentFaxesDir + "/fax1.apf", "Alice", "95551234", "OK", prefix));
    EXPECT_EQ(w.PageControl1->currentIndex(), 1);
    w.PageControl1->setCurrentIndex(0);
    log.Append(HistoryKind::Sent,
               app::SentFaxRecord(s.SentFaxesDir + "/gone.apf", "Bob", "9", "BUSY", prefix));
    w.PageControl1->setCurrentIndex(3);
    log.Append(HistoryKind::Sent, app::SentFaxRecord("", "Carol", "12345", "OK", prefix));
    EXPECT_EQ(w.PageControl1->currentIndex(), 1);
    ASSERT_EQ(w.SentView->topLevelItemCount(), 3);
    EXPECT_EQ(Column(w.SentView, 0), QStringList({"01/02/2001", "01/02/2001", "01/02/2001"}));
    EXPECT_EQ(Column(w.SentView, 1).at(0), "09:15:00 PM");
    EXPECT_EQ(Column(w.SentView, 2), QStringList({"Alice", "Bob", "Carol"}));
    // The dial prefix goes, unless the number is nothing but the prefix.
    EXPECT_EQ(Column(w.SentView, 3), QStringList({"5551234", "9", "12345"}));
    // Three cases: the TIFF exists, the TIFF is missing, and no path was given. The last two both
    // show the question-mark placeholder.
    EXPECT_EQ(Column(w.SentView, 4), QStringList({"fax1.tif", "???????", "???????"}));
    EXPECT_EQ(Column(w.SentView, 6), QStringList({"No", "No", "No"}));
    // Nothing was saved explicitly: appending alone must have put all three records in the file.
    EXPECT_EQ(app::ReadRecordFile<app::FaxLogRecord>(s.SentLogFile).size(), 3u);

    // Received and virtual-fax entries land in their own files and lists.
    log.Append(HistoryKind::Received,
               app::ReceivedFaxRecord(s.ReceivedFaxesDir + "/in.apf", "  MY STATION ", " +1 555 ", "OK"));
    EXPECT_EQ(w.PageControl1->currentIndex(), 2);
    ASSERT_EQ(w.RecvView->topLevelItemCount(), 1);
    // Blanks around the station name and number are trimmed, while the one inside "+1 555" stays.
    EXPECT_EQ(w.RecvView->topLevelItem(0)->text(2), "MY STATION");
    EXPECT_EQ(w.RecvView->topLevelItem(0)->text(3), "+1 555");
    // The sent record takes its time from the clock, with a lower-case pm, and keeps only the file
    // name of the path. The received record carries the date and time passed to it, here a day
    // other than the clock's.
    log.Append(HistoryKind::VirtualSent, app::VirtualFaxSentRecord("/x/y/vf001.tif", "Branch", "Sent"));
    log.Append(
        HistoryKind::VirtualReceived,
        app::VirtualFaxReceivedRecord("vf002.tif", "Head office", "Received", "12/31/2000", "11:59:59 pm"));
    w.PageControl1->setCurrentIndex(4);
    ASSERT_EQ(w.vfSentView->topLevelItemCount(), 1);
    EXPECT_EQ(w.vfSentView->topLevelItem(0)->text(1), "09:15:00 pm");
    EXPECT_EQ(w.vfSentView->topLevelItem(0)->text(2), "vf001.tif");
    EXPECT_EQ(w.vfRecvView->topLevelItem(0)->text(0), "12/31/2000");
    EXPECT_EQ(w.vfRecvView->topLevelItem(0)->text(3), "Head office");
}

TEST_F(HistoryTest, ListsLoadFromTheirFilesAndRewriteFromTheRows) {
    const app::Settings& s = app::Globals();
    app::FaxLogRecord archived = Rec("03/04/2001", "10:00:00 AM", "  Padded  ", "a.tif");
    archived.archived = true;
    app::WriteRecordFile<app::FaxLogRecord>(s.SentLogFile,
                                            {Rec("03/03/2001", "09:00:00 AM", "Zed", "b.tif"), archived});
    auto w = Make({"-ns"});
    Create(*w);
    ASSERT_EQ(w->SentView->topLevelItemCount(), 2);
    EXPECT_EQ(w->SentView->topLevelItem(1)->text(2), "Padded");
    EXPECT_EQ(w->SentView->topLevelItem(1)->text(6), "Yes");
    // Filling the list from its file does not count as a change.
    EXPECT_FALSE(w->SentListDirty());
    // Sorting by name turns Zed, Padded into Padded, Zed. Saving writes the rows as displayed, so
    // the file takes over the new order and the trimmed name, and the archived flag must move with
    // its row.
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
    EXPECT_EQ(again->RecvView->topLevelItemCount(), 0);
    EXPECT_TRUE(again->ReceivedListDirty());
}

// Plain text order would fail here: "01/02/2001" would come before "02/01/2000", and "12:30:00 AM"
// after "10:00:00 AM".
TEST_F(HistoryTest, SortsDatesAsDatesAndTimesAcrossNoonAndMidnight) {
    const app::Settings& s = app::Globals();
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
    // The sorts run one after another on the same window, so each starts from the order the
    // previous one left. The date sort comes first because its tie, 2.tif before 4.tif, relies on
    // the order in the file.
    for (const Row& r : rows) {
        w->SentViewColumnClick(w->SentView, r.column);
        EXPECT_EQ(app::SortColumn, r.column);
        EXPECT_EQ(Column(w->SentView, 4), r.expected) << "column " << r.column;
    }
}

// Rows 0, 2 and 3 are deleted. Row 1 stays and still needs shared.tif, so that file must remain,
// while alone.tif loses its last row and goes.
TEST_F(HistoryTest, DeletingOneOfTwoRowsThatShareAFileKeepsTheFile) {
    const app::Settings& s = app::Globals();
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
    ASSERT_EQ(w->SentView->topLevelItemCount(), 4);
    w->SentView->topLevelItem(0)->setSelected(true);
    w->SentView->topLevelItem(2)->setSelected(true);
    w->SentView->topLevelItem(3)->setSelected(true);
    prompts_.answers = {Prompts::Answer::Yes};
    w->DeleteSelectedEntries1Click();
    EXPECT_TRUE(prompts_.asked.back().startsWith("Delete the Selected Entries from History ?\n\nNote:"));
    // None of the deleted rows is archived; the survivor is, under the same file name. One archive
    // deletion is counted, and the survivor's flag then reads No both in the list and in the saved
    // file.
    EXPECT_EQ(w->deleted_from_archive, 1);
    EXPECT_TRUE(fs::exists(shared));
    EXPECT_FALSE(fs::exists(alone));
    // The row is removed from the history, but a name that leads out of the fax folder must not
    // delete the file it points to.
    EXPECT_EQ(ReadFile(home_.path() / "escape.tif"), "outside");
    ASSERT_EQ(w->SentView->topLevelItemCount(), 1);
    EXPECT_EQ(w->SentView->topLevelItem(0)->text(2), "two");
    EXPECT_EQ(w->SentView->topLevelItem(0)->text(6), "No");
    auto back = app::ReadRecordFile<app::FaxLogRecord>(s.SentLogFile);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_FALSE(back[0].archived);

    // No keeps everything.
    w->SentView->topLevelItem(0)->setSelected(true);
    prompts_.answers = {Prompts::Answer::No};
    w->DeleteSelectedEntries1Click();
    EXPECT_EQ(w->SentView->topLevelItemCount(), 1);
}

TEST_F(HistoryTest, DeletingOnTheVirtualFaxTabActsOnTheFocusedList) {
    const app::Settings& s = app::Globals();
    app::VirtualFaxLogRecord r;
    r.date = "01/01/2001";
    r.time = "09:00:00 am";
    r.file = "v.tif";
    // The same file name lies in both folders, so the checks at the end show which folder the
    // deletion worked in.
    MakeTiff(fs::path(s.VirtualFaxReceivedDir) / "v.tif");
    MakeTiff(fs::path(s.VirtualFaxSentDir) / "v.tif");
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxSentLogFile, {r});
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxReceivedLogFile, {r});
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(4);
    // Both lists keep a selected row, so selection alone cannot decide which one is meant; the
    // order of these two lines does.
    w->vfSentView->topLevelItem(0)->setSelected(true);
    w->vfRecvView->topLevelItem(0)->setSelected(true); // the list used last
    prompts_.answers = {Prompts::Answer::Yes};
    w->DeleteSelectedEntries1Click();
    EXPECT_EQ(w->vfRecvView->topLevelItemCount(), 0);
    EXPECT_EQ(w->vfSentView->topLevelItemCount(), 1);
    EXPECT_FALSE(fs::exists(fs::path(s.VirtualFaxReceivedDir) / "v.tif"));
    EXPECT_TRUE(fs::exists(fs::path(s.VirtualFaxSentDir) / "v.tif"));
}

TEST_F(HistoryTest, OpeningEntriesShowsTheirDocumentOrSaysWhy) {
    const app::Settings& s = app::Globals();
    MakeTiff(fs::path(s.ReceivedFaxesDir) / "in.tif");
    WriteFile(home_.path() / "secret.tif", "outside");
    app::FaxLogRecord archived = Rec("01/02/2001", "10:00:00 AM", "arch", "gone.tif");
    archived.archived = true;
    app::WriteRecordFile<app::FaxLogRecord>(s.ReceivedLogFile,
                                            {Rec("01/01/2001", "09:00:00 AM", "ok", "in.tif"),
                                             Rec("01/01/2001", "09:00:00 AM", "none", "???????"), archived,
                                             Rec("01/01/2001", "09:00:00 AM", "evil", "../../secret.tif")});
    auto w = Make({"-ns"});
    Create(*w);
    w->PageControl1->setCurrentIndex(2);
    QTreeWidget* view = w->RecvView;
    // The old selection is cleared first so that exactly one row is selected, and that row is also
    // made current. The handler takes the view as its argument, which is why the Sent handler
    // serves the received list.
    auto open = [&](int row) {
        view->clearSelection();
        view->topLevelItem(row)->setSelected(true);
        view->setCurrentItem(view->topLevelItem(row));
        w->SentViewDblClick(view);
    };
    open(1);
    EXPECT_EQ(prompts_.warned.back(), "There is no file associated with this entry");
    EXPECT_EQ(prompts_.sounds.back(), "error.wav");
    // Row 3 names an existing file outside the received folder: it gets a second warning and no
    // image is shown.
    open(3);
    EXPECT_EQ(prompts_.warned.size(), 2u);
    EXPECT_FALSE(w->ImgEdit1->ImageDisplayed());
    // An archived entry whose file is not on disk is first tried from the archive. That attempt
    // fails here, which is reported as an error rather than a warning.
    open(2);
    EXPECT_EQ(w->recovered, 1);
    EXPECT_EQ(prompts_.errors.back(), "The file could not be extracted from the archive");
    // The good entry comes last because it loads an image and moves to tab 0; earlier, it would
    // spoil the check that no image is displayed.
    open(0);
    EXPECT_TRUE(w->ImgEdit1->ImageDisplayed());
    EXPECT_EQ(w->ImgEdit1->ImageWidth(), 80);
    EXPECT_EQ(w->PageControl1->currentIndex(), 0);
    EXPECT_TRUE(w->Panel1->isVisibleTo(w.get()));

    // Row 0 is still selected from the last open. Deleting depends on a selection each time the
    // menu pops up, whereas printing the history stays available without one.
    w->SentFaxMenuPopup(view);
    EXPECT_TRUE(w->DeleteSelectedEntries1->isEnabled());
    view->clearSelection();
    w->SentFaxMenuPopup(view);
    EXPECT_FALSE(w->DeleteSelectedEntries1->isEnabled());
    EXPECT_TRUE(w->PrintHistory1->isEnabled());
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
    // The window is shown and pending events are handled before the grab, so that layout and
    // painting have taken place.
    w->show();
    QApplication::processEvents();
    QImage shot = w->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    QString dir = OV_SCREENSHOT_DIR;
    // Saving an image does not create missing folders, so the folder is made first.
    QDir().mkpath(dir);
    QString file = dir + "/main_window.png";
    ASSERT_TRUE(shot.save(file, "PNG")) << file.toStdString();
    EXPECT_GT(shot.width(), 600);
    EXPECT_EQ(w->SentView->topLevelItemCount(), 3);
}

} // namespace
} // namespace ov::test
