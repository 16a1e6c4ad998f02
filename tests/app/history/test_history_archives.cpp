// The fax history archives on the main window's lists, with the real archive part: documents moved
// into one zip per history and recovered from it, checked with Info-ZIP's unzip and zipinfo;
// crafted archives made with Python's zipfile.
#include "app/history/history_archives.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "tests/app/main_window_fixture.h"

#include <QDir>
#include <QPainter>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::HistoryList;
using app::Prompts;

// Lists the names in the archive's own order, one per line from zipinfo -1, so comparing the
// result also checks order and shows an entry stored twice. A missing or unreadable archive fails
// the exit code check; a test that wants no archive asks fs::exists instead.
std::vector<std::string> Entries(const fs::path& zip) {
    const RunResult r = Run({"zipinfo", "-1", zip.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) names.push_back(line);
    return names;
}

// unzip -t reads every entry and compares its data with the stored checksum, so this finds damage
// that a listing of names would miss.
void ExpectSound(const fs::path& zip) {
    const RunResult r = Run({"unzip", "-t", "-q", zip.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

// unzip -p writes the bare bytes of the entry. The exit code is not checked here: an entry that is
// missing shows up as a text mismatch in the caller. unzip takes the name as a pattern, so keep
// wildcard characters out of it.
std::string Unzipped(const fs::path& zip, const std::string& entry) {
    return Run({"unzip", "-p", zip.string(), entry}).out;
}

// Drops the file type and keeps the permission bits: a plain file with st_mode 0100600 gives 0600.
// When stat fails the result is -1, which equals no mode, so a missing file fails the comparison.
int Mode(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Root passes over file modes; this takes that power from the thread (and the threads it starts)
// for its life, so a read-only folder is read-only for the code under test.
class WithoutFileOverride {
public:
    // Another user than root is already bound by file modes, so nothing is changed for one.
    WithoutFileOverride() {
        if (::geteuid() != 0) return;
        ::syscall(SYS_capget, &header_, saved_);
        // Only the effective set is lowered. The permitted set stays as it was, which is what lets
        // the destructor raise the same capabilities again without any further right.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Each capability is one bit in an array of 32-bit words: CAP_DAC_OVERRIDE is 1, so it is
        // bit 1 of word 0, and the mask clears just that bit.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    // Gives the saved set back to the calling thread only, so the object must end on the thread
    // that made it. A thread started in the meantime keeps the lowered set.
    ~WithoutFileOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    // To be asserted before relying on a read-only folder: false means root kept its power, and a
    // write expected to fail would succeed.
    bool Works() const { return ::geteuid() != 0 || active_; }

private:
    // Version 3 of the interface spreads the sets over two data structs, hence the arrays of two;
    // pid 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

// A test writes its documents with Doc(), calls Open() with the rows that name them, then selects
// rows and runs the window's commands. Results are read in three places that must agree: the list
// on screen, the log on disk and the zip itself.
class ArchiveTest : public MainWindowTest {
protected:
    // The settings are loaded before any folder is made, as the paths come from them. ArchivesDir
    // is left out on purpose: the first test checks that it appears only with the first move.
    void SetUp() override {
        MainWindowTest::SetUp();
        app::LoadSettings();
        const app::Settings& s = app::Globals();
        for (const std::string& dir : {s.SentFaxesDir, s.VirtualFaxReceivedDir})
            fs::create_directories(dir);
    }
    // With `archived` set, a row starts out marked as archived although no move was made, which is
    // how a test pairs rows with a zip it built itself.
    app::FaxLogRecord Rec(const std::string& name, const std::string& file, bool archived = false) {
        app::FaxLogRecord r;
        r.date = "01/02/2001";
        r.time = "10:00:00 AM";
        r.name = name;
        r.number = "555";
        r.file = file;
        r.status = "Ok";
        r.archived = archived;
        return r;
    }
    // The window on these sent records with the real archive part, the sent tab shown.
    void Open(const std::vector<app::FaxLogRecord>& records) {
        // The log goes to disk before the window is created, so the window takes its rows from it.
        app::WriteRecordFile<app::FaxLogRecord>(app::Globals().SentLogFile, records);
        w_ = Make({"-ns"});
        Create(*w_);
        // The window's services own the archive part; archives_ is only a view of it for the
        // signals and the progress window, and is good as long as the window keeps that part.
        auto archives = std::make_unique<app::THistoryArchives>(w_->Ask(), w_.get());
        archives_ = archives.get();
        w_->Services().archives = std::move(archives);
        w_->PageControl1->setCurrentIndex(1);
    }
    HistoryList& Sent() { return w_->ListOf(w_->SentView); }
    void SelectOnly(std::initializer_list<int> rows) {
        Sent().ClearSelection();
        for (int row : rows)
            Sent().Select(row);
    }
    // What the user sees, column 6 of each sent row. StoredFlags() reads the same fact from the
    // log file, so the two together show that a change was also saved.
    QStringList Archived() {
        QStringList out;
        for (int i = 0; i < Sent().RowCount(); ++i)
            out << Sent().Text(i, 6);
        return out;
    }
    std::vector<bool> StoredFlags() {
        std::vector<bool> out;
        for (const auto& r : app::ReadRecordFile<app::FaxLogRecord>(app::Globals().SentLogFile))
            out.push_back(r.archived);
        return out;
    }
    fs::path Doc(const std::string& name) const { return fs::path(app::Globals().SentFaxesDir) / name; }
    fs::path Zip() const { return app::Globals().SentArchiveFile; }

    std::unique_ptr<TestMainWindow> w_;
    app::THistoryArchives* archives_ = nullptr;
};

// Rows 0, 2 and 3 are selected, naming a.tif, b.tif and a missing file: two entries result. Three
// rows turn to "Yes", because row 1 also names a.tif although it was not selected.
TEST_F(ArchiveTest, MovingStoresEachDocumentOnceAndMarksOnlyStoredRows) {
    WriteFile(Doc("a.tif"), "first a");
    WriteFile(Doc("b.tif"), "b");
    WriteFile(Doc("keep.tif"), "not selected");
    Open({Rec("one", "a.tif"), Rec("two", "a.tif"), Rec("three", "b.tif"), Rec("four", "missing.tif"),
          Rec("five", "keep.tif")});
    ASSERT_FALSE(fs::exists(app::Globals().ArchivesDir));

    // The archiving window shows each file while it is written, and the share done.
    QStringList shown;
    int percent = 0;
    QObject::connect(archives_, &app::THistoryArchives::Zip1StartZip, [&](const QString& file) {
        if (archives_->fmzip() && archives_->fmzip()->isVisible())
            shown << archives_->fmzip()->Panel1->text();
        // When the progress window is not up, nothing was added to `shown`; value() then gives the
        // file before or, for an empty list, an empty string, and the comparison fails without
        // reading out of range.
        EXPECT_EQ(file, shown.value(shown.size() - 1));
    });
    // Keeps the highest share seen, so a later signal with a lower number does not hide that 100
    // was reached.
    QObject::connect(archives_, &app::THistoryArchives::Zip1TotalPercentDone,
                     [&](int p) { percent = std::max(percent, p); });

    SelectOnly({0, 2, 3});
    w_->MoveToArchive1->trigger(); // "&Move Selected Files To Archive"
    ExpectSound(Zip());
    EXPECT_EQ(Entries(Zip()), (std::vector<std::string>{"a.tif", "b.tif"}));
    EXPECT_EQ(Unzipped(Zip(), "a.tif"), "first a");
    EXPECT_EQ(shown, QStringList({"a.tif", "b.tif"}));
    EXPECT_EQ(percent, 100);
    // The progress window lives only as long as the operation, so code that uses fmzip() has to
    // test it for null, as the handler above does.
    EXPECT_EQ(archives_->fmzip(), nullptr);
    EXPECT_EQ(Mode(Zip()), 0600);
    EXPECT_EQ(Mode(app::Globals().ArchivesDir), 0700);
    EXPECT_FALSE(fs::exists(Doc("a.tif")));
    EXPECT_FALSE(fs::exists(Doc("b.tif")));
    EXPECT_TRUE(fs::exists(Doc("keep.tif")));
    // Both rows of a.tif read "Yes"; the missing document's row does not, and the user hears of it.
    EXPECT_EQ(Archived(), QStringList({"Yes", "Yes", "Yes", "No", "No"}));
    EXPECT_EQ(StoredFlags(), (std::vector<bool>{true, true, true, false, false}));
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].contains("missing.tif")) << prompts_.errors[0].toStdString();
    EXPECT_EQ(prompts_.sounds.back(), "beep.wav");

    // A document archived again replaces its stored copy.
    WriteFile(Doc("a.tif"), "second a");
    SelectOnly({1});
    w_->MoveSent1Click();
    ExpectSound(Zip());
    // The order counts here too: the replaced a.tif must still be listed before b.tif, and only
    // once.
    EXPECT_EQ(Entries(Zip()), (std::vector<std::string>{"a.tif", "b.tif"}));
    EXPECT_EQ(Unzipped(Zip(), "a.tif"), "second a");
    EXPECT_EQ(Unzipped(Zip(), "b.tif"), "b");
}

TEST_F(ArchiveTest, RecoveringBringsTheDocumentBackAndTakesItOutOfTheArchive) {
    WriteFile(Doc("a.tif"), "a bytes");
    WriteFile(Doc("b.tif"), "b bytes");
    Open({Rec("one", "a.tif"), Rec("two", "a.tif"), Rec("three", "b.tif")});
    SelectOnly({0, 1, 2});
    w_->MoveSent1Click();
    ASSERT_EQ(Entries(Zip()).size(), 2u);

    // Recovering one of two rows of a document: both read "No" and are deselected.
    SelectOnly({0, 1});
    w_->RecoverFromArchive1->trigger(); // "Recover Selected Files from Archive"
    EXPECT_EQ(ReadFile(Doc("a.tif")), "a bytes");
    EXPECT_EQ(Mode(Doc("a.tif")), 0600);
    EXPECT_EQ(Entries(Zip()), std::vector<std::string>{"b.tif"});
    ExpectSound(Zip());
    EXPECT_EQ(Archived(), QStringList({"No", "No", "Yes"}));
    EXPECT_TRUE(Sent().SelectedRows().empty());
    EXPECT_EQ(StoredFlags(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(prompts_.sounds.back(), "beep.wav");

    // A newer file of that name in the folder is replaced only when the user says so.
    WriteFile(Doc("b.tif"), "newer b");
    // Zip times are kept in steps of two seconds, so a file written right after the original might
    // not count as newer. An hour ahead leaves no doubt.
    fs::last_write_time(Doc("b.tif"), fs::file_time_type::clock::now() + std::chrono::hours(1));
    SelectOnly({2});
    // The answer has to be queued before the click that asks. After "No" the row stays selected,
    // so the second try below needs no new selection.
    prompts_.answers = {Prompts::Answer::No};
    w_->RecoverSelectedFilesfromArchive1Click();
    EXPECT_TRUE(prompts_.asked.back().contains("newer")) << prompts_.asked.back().toStdString();
    EXPECT_EQ(ReadFile(Doc("b.tif")), "newer b");
    EXPECT_EQ(Archived().at(2), "Yes");
    EXPECT_EQ(Entries(Zip()), std::vector<std::string>{"b.tif"});
    prompts_.answers = {Prompts::Answer::Yes};
    w_->RecoverSelectedFilesfromArchive1Click();
    EXPECT_EQ(ReadFile(Doc("b.tif")), "b bytes");
    EXPECT_EQ(Archived().at(2), "No");
    // The last entry gone, the archive goes too.
    EXPECT_FALSE(fs::exists(Zip()));
}

// Python's zipfile stores data uncompressed by default, so the thousand X bytes can be found in
// the file as they are and one of them changed, leaving the recorded checksum behind. The doubled
// escapes end up as single backslashes: the second entry is named a\..\b.tif.
TEST_F(ArchiveTest, CraftedEntryNamesAndDamagedEntriesNeverLeaveTheFolder) {
    fs::create_directories(Zip().parent_path());
    // Entries whose names climb out of the folder, one with backslashes, and one whose data no
    // longer matches its checksum.
    const RunResult made = test::Run({"python3", "-c",
                                      "import sys, zipfile\n"
                                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                      "    z.writestr('../e.tif', 'E')\n"
                                      "    z.writestr('a\\\\..\\\\b.tif', 'B')\n"
                                      "    z.writestr('bad.tif', 'X' * 1000)\n"
                                      "data = bytearray(open(sys.argv[1], 'rb').read())\n"
                                      "at = data.find(b'X' * 1000)\n"
                                      "data[at + 500] = ord('Y')\n"
                                      "open(sys.argv[1], 'wb').write(data)\n",
                                      Zip().string()});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    // The first two rows match their entries by the last part of the stored name. The fourth row
    // spells out the first entry's full name and must still be refused.
    Open({Rec("e", "e.tif", true), Rec("b", "b.tif", true), Rec("bad", "bad.tif", true),
          Rec("evil", "../e.tif", true)});
    SelectOnly({0, 1, 2, 3});
    w_->RecoverSelectedFilesfromArchive1Click();
    EXPECT_EQ(ReadFile(Doc("e.tif")), "E");
    EXPECT_EQ(ReadFile(Doc("b.tif")), "B");
    EXPECT_FALSE(fs::exists(Root() / "e.tif"));
    EXPECT_FALSE(fs::exists(home_.path() / "e.tif"));
    // A folder "a" would mean that the backslashes had been taken as separators and the path
    // followed step by step.
    EXPECT_FALSE(fs::exists(Doc("a")));
    // The damaged entry leaves no partial file and stays archived; so does the row whose name is
    // no plain file name.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(app::Globals().SentFaxesDir))
        left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // Listing the whole folder also catches temporary files left behind.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"b.tif", "e.tif"}));
    EXPECT_EQ(Archived(), QStringList({"No", "No", "Yes", "Yes"}));
    EXPECT_EQ(Entries(Zip()), std::vector<std::string>{"bad.tif"});

    // Opening the damaged entry says so.
    Sent().SelectOnly(2);
    w_->SentViewDblClick(w_->SentView);
    EXPECT_EQ(prompts_.errors.back(), "The file could not be extracted from the archive");
}

TEST_F(ArchiveTest, AnArchiveThatCannotBeWrittenKeepsEverySource) {
    WriteFile(Doc("old.tif"), "old");
    WriteFile(Doc("a.tif"), "a");
    WriteFile(Doc("b.tif"), "b");
    Open({Rec("old", "old.tif"), Rec("a", "a.tif"), Rec("b", "b.tif")});
    SelectOnly({0});
    w_->MoveSent1Click();
    ASSERT_EQ(Entries(Zip()), std::vector<std::string>{"old.tif"});
    const std::string before = ReadFile(Zip());

    // Mode 0500: the archive can still be found and read, but no file can be created, renamed or
    // removed beside it.
    fs::permissions(app::Globals().ArchivesDir, fs::perms::owner_read | fs::perms::owner_exec);
    {
        WithoutFileOverride read_only;
        ASSERT_TRUE(read_only.Works());
        SelectOnly({1, 2});
        w_->MoveSent1Click();
    }
    // Write access has to come back before the second half, which removes the archive and puts
    // another file in its place.
    fs::permissions(app::Globals().ArchivesDir, fs::perms::owner_all);
    EXPECT_EQ(ReadFile(Doc("a.tif")), "a");
    EXPECT_EQ(ReadFile(Doc("b.tif")), "b");
    // Compared byte by byte with the copy taken earlier, so even an archive rewritten with the
    // same entries would show.
    EXPECT_EQ(ReadFile(Zip()), before);
    EXPECT_EQ(Archived(), QStringList({"Yes", "No", "No"}));
    EXPECT_EQ(StoredFlags(), (std::vector<bool>{true, false, false}));
    ASSERT_FALSE(prompts_.errors.empty());
    EXPECT_TRUE(prompts_.errors.back().startsWith("The archive could not be written"));

    // A file in the way of the archive is no archive: nothing moves either.
    fs::remove(Zip());
    WriteFile(Zip(), "not a zip");
    w_->MoveSent1Click();
    EXPECT_EQ(ReadFile(Doc("a.tif")), "a");
    EXPECT_EQ(ReadFile(Zip()), "not a zip");
    // Row 0 still reads "Yes" although its archive was just replaced: a move that fails leaves the
    // marks of all rows alone.
    EXPECT_EQ(Archived(), QStringList({"Yes", "No", "No"}));
}

TEST_F(ArchiveTest, DeletingRowsTakesTheirDocumentsOutOfTheArchiveUnlessAnotherRowNamesThem) {
    WriteFile(Doc("a.tif"), "a");
    WriteFile(Doc("b.tif"), "b");
    WriteFile(Doc("c.tif"), "c");
    Open({Rec("one", "a.tif"), Rec("two", "a.tif"), Rec("three", "b.tif"), Rec("four", "c.tif")});
    SelectOnly({0, 1, 2, 3});
    w_->MoveSent1Click();
    ASSERT_EQ(Entries(Zip()).size(), 3u);

    // Row 0 shares a.tif with row 1, which stays, so that entry must be kept; row 2 is the only
    // one naming b.tif, so its entry goes. Three entries become two.
    SelectOnly({0, 2});
    prompts_.answers = {Prompts::Answer::Yes};
    w_->DeleteSelectedEntries1Click();
    ExpectSound(Zip());
    EXPECT_EQ(Entries(Zip()), (std::vector<std::string>{"a.tif", "c.tif"}));
    ASSERT_EQ(Sent().RowCount(), 2);
    // The row left for a.tif still finds its document in the archive.
    EXPECT_EQ(Archived(), QStringList({"Yes", "Yes"}));
    // The rows have moved up: this is the former row 1, the second one naming a.tif.
    SelectOnly({0});
    w_->RecoverSelectedFilesfromArchive1Click();
    EXPECT_EQ(ReadFile(Doc("a.tif")), "a");
}

TEST_F(ArchiveTest, VirtualFaxArchivesLieInTheVirtualFaxFolder) {
    const app::Settings& s = app::Globals();
    app::VirtualFaxLogRecord r;
    r.date = "01/01/2001";
    r.time = "09:00:00 am";
    r.name = "Branch";
    r.file = "v.tif";
    r.result = "Received";
    WriteFile(fs::path(s.VirtualFaxReceivedDir) / "v.tif", "virtual");
    app::WriteRecordFile<app::VirtualFaxLogRecord>(s.VirtualFaxReceivedLogFile, {r});
    // The sent list stays empty; the virtual fax log was written first because Open() creates the
    // window.
    Open({});
    w_->PageControl1->setCurrentIndex(4);
    HistoryList& list = w_->ListOf(w_->vfRecvView);
    list.Select(0); // the list used last
    // Despite its name, this command works on the list used last, here the received virtual faxes.
    // Their archived mark is in column 5, not 6 as in the sent list.
    w_->MoveSent1Click();
    const fs::path zip = fs::path(s.VirtualFaxesDir) / "RecvFaxes.zip";
    EXPECT_EQ(Entries(zip), std::vector<std::string>{"v.tif"});
    EXPECT_TRUE(fs::is_directory(s.ArchivesDir));
    EXPECT_EQ(list.Text(0, 5), "Yes");
    EXPECT_FALSE(fs::exists(fs::path(s.VirtualFaxReceivedDir) / "v.tif"));
    w_->RecoverSelectedFilesfromArchive1Click();
    EXPECT_EQ(ReadFile(fs::path(s.VirtualFaxReceivedDir) / "v.tif"), "virtual");
    EXPECT_EQ(list.Text(0, 5), "No");
}

// A history of a thousand rows archived whole and recovered whole.
TEST_F(ArchiveTest, AThousandRowsGoIntoTheArchiveAndComeBack) {
    std::vector<app::FaxLogRecord> records;
    for (int i = 0; i < 1000; ++i) {
        // Counting from 1000 gives names of equal length, fax1000.tif to fax1999.tif.
        const std::string name = "fax" + std::to_string(1000 + i) + ".tif";
        WriteFile(Doc(name), "II* page " + std::to_string(i) + std::string(2000, char('a' + i % 26)));
        records.push_back(Rec("Customer " + std::to_string(i), name));
    }
    Open(records);
    for (int i = 0; i < 1000; ++i)
        Sent().Select(i);
    w_->MoveSent1Click();
    ExpectSound(Zip());
    EXPECT_EQ(Entries(Zip()).size(), 1000u);
    EXPECT_EQ(Archived().count("Yes"), 1000);
    EXPECT_TRUE(fs::is_empty(app::Globals().SentFaxesDir));
    EXPECT_TRUE(prompts_.errors.empty());

    // The move leaves its rows selected, so all thousand are recovered without selecting them
    // again.
    w_->RecoverSelectedFilesfromArchive1Click();
    EXPECT_FALSE(fs::exists(Zip()));
    EXPECT_EQ(Archived().count("No"), 1000);
    // The last document: 999 % 26 is 11, so its filler is the letter l. Number and letter together
    // tell a document from its neighbours.
    EXPECT_EQ(ReadFile(Doc("fax1999.tif")), "II* page 999" + std::string(2000, char('a' + 999 % 26)));
    int files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(app::Globals().SentFaxesDir))
        ++files;
    EXPECT_EQ(files, 1000);
}

// The archiving window as the user sees it while documents are written.
TEST_F(ArchiveTest, ScreenshotOfTheArchivingWindow) {
    WriteFile(Doc("fax0001.tif"), std::string(200000, 'x'));
    Open({Rec("one", "fax0001.tif")});
    w_->show();
    QImage shot;
    QObject::connect(archives_, &app::THistoryArchives::Zip1StartZip, [&] {
        // Only the first file is captured. The events are handled before the grab so that the
        // window has been laid out and painted with its current text.
        if (!shot.isNull() || !archives_->fmzip()) return;
        QApplication::processEvents();
        shot = archives_->fmzip()->grab().toImage();
    });
    SelectOnly({0});
    w_->MoveSent1Click();
    ASSERT_FALSE(shot.isNull());
    const QString dir = OV_SCREENSHOT_DIR;
    QDir().mkpath(dir);
    ASSERT_TRUE(shot.save(dir + "/archiving_window.png", "PNG"));
}

// The history list's menu and the Print button's "Fax Listing" as the user opens them.
TEST_F(ArchiveTest, ScreenshotsOfTheHistoryMenus) {
    WriteFile(Doc("a.tif"), "a");
    Open({Rec("Alice", "a.tif"), Rec("Bob", "b.tif", true)});
    w_->resize(900, 500);
    w_->show();
    Sent().SelectOnly(0);
    const QString dir = OV_SCREENSHOT_DIR;
    QDir().mkpath(dir);
    // A menu is a window of its own and is missing from a grab of the main window, so it is
    // painted in at the offset where it popped up. The painter must end before the pixmap is
    // saved.
    auto shoot = [&](QMenu* menu, const QString& name) {
        menu->popup(w_->mapToGlobal(QPoint(60, 120)));
        QApplication::processEvents();
        QPixmap window = w_->grab();
        QPainter painter(&window);
        painter.drawPixmap(60, 120, menu->grab());
        painter.end();
        EXPECT_TRUE(window.save(dir + "/" + name, "PNG"));
        menu->hide();
    };
    // Stands in for a right click on the list, so the menu is prepared by the window's own handler
    // before its items are checked. It is hidden again afterwards because `shoot` opens it itself.
    emit w_->SentView->customContextMenuRequested(QPoint(20, 20));
    for (QAction* item : w_->SentFaxMenu->actions())
        EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
    w_->SentFaxMenu->hide();
    shoot(w_->SentFaxMenu, "history_menu.png");
    shoot(w_->FaxListing1, "fax_listing_menu.png");
    EXPECT_TRUE(w_->FaxesSent1->isEnabled());
    EXPECT_FALSE(w_->FaxesReceived1->isEnabled());
}

} // namespace
} // namespace ov::test
