// What the program keeps in its data root is private to the user: every folder it makes is 0700
// and every file 0600, whatever the umask; files and folders that earlier runs left open are
// tightened at start-up, and the temporary files of a rewrite that never finished are removed.
#include "app/history/history_listings.h"
#include "app/main_window/data_root_upkeep.h"
#include "app/main_window/program.h"
#include "app/sending/send_queue.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "cover_pages/cover_files.h"
#include "platform/core/named_mutex.h"
#include "tests/app/queue_window.h"
#include "tests/platform/imaging_fixtures.h"

#include <QRadioButton>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;

// The mode bits of the entry itself (a link is not followed); -1 when it does not exist.
int ModeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return -1;
    return int(st.st_mode & 07777);
}

class PrivateDataRoot : public MainWindowTest {};

TEST_F(PrivateDataRoot, EverythingTheProgramMakesIsPrivate) {
    // The most open umask there is: the modes come from the program, not from the umask.
    const UmaskScope open(0);
    auto w = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w);
    w->Queue().QueueTimer->stop();
    // A printed two-page job: its APF and TIFF files (made through the Temp folder), the day's
    // counter, the queue file.
    const fs::path doc = home_ / "doc.tif";
    MakeMultiPageTiff(doc, {1728, 1728});
    ASSERT_EQ(w->Queue().FaxPrinter->PrintPages(doc.string(), 1, 2, "Doc"), 0);
    QApplication::processEvents();
    ASSERT_EQ(w->Queue().SendQueue->size(), 1);
    const fs::path apf = w->Queue().SendQueue->first()->FileName;
    // The record files, a received fax's number, a zipped attachment, the program's lock.
    app::SaveAddressBook({{"Ann", "555-0101", "ann@example.com"}});
    app::SaveClientList({{"7", "Dee", "dee@example.com"}});
    app::EnsureSentLog();
    app::EnsureReceivedLog();
    app::StoreReceiveFileNumber(1);
    ASSERT_TRUE(app::ZipOneFile(apf.string(), (Root() / "Temp" / "attachment.zip").string()));
    const auto lock = platform::NamedMutex::TryAcquire(app::kProgramMutexName, nullptr, Root());
    ASSERT_TRUE(lock);

    const fs::path sent = fs::relative(apf.parent_path(), Root());
    const struct {
        fs::path path;
        int mode;
    } rows[] = {
        {".", 0700},
        {"ov2k2.ini", 0600},
        {"OV 2000 2.0 Mutex.lock", 0600},
        {"Data", 0700},
        {"Data/book.dat", 0600},
        {"Data/client.dat", 0600},
        {"Data/sent.dat", 0600},
        {"Data/recv.dat", 0600},
        {"Data/queue.lst", 0600},
        {"SentFaxes.ini", 0600},
        {"SentFax.ini", 0600},
        {sent, 0700},
        {sent / apf.filename(), 0600},
        {sent / fs::path(apf).replace_extension(".tif").filename(), 0600},
        {"ReceivedFaxes", 0700},
        {"Temp", 0700},
        {"Temp/attachment.zip", 0600},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ModeOf(Root() / row.path), row.mode)
            << row.path << " " << std::oct << ModeOf(Root() / row.path);
    // And whatever else the program made on the way.
    EXPECT_EQ(NotPrivate(Root()), "");
}

// The window made as the GUI tests make it, without the program's start and its umask: the
// program's own code gives every file and folder its mode.
class DayWindow : public TestMainWindow {
public:
    using TestMainWindow::TestMainWindow;
    using TfmOV2Main::ProcessQueueItem;
};

TEST_F(PrivateDataRoot, AWindowMadeWithoutTheProgramsStartKeepsWhatItMakesPrivate) {
    const UmaskScope usual(022);
    auto w = std::make_unique<DayWindow>(QStringList{}, &prompts_);
    // First start on an empty data root, with no paper printer chosen yet: the settings question
    // is answered No.
    w->current_printer.clear();
    Create(*w);
    ASSERT_EQ(prompts_.asked, std::vector<QString>{"Do you want to set options now ?"});
    EXPECT_TRUE(fs::exists(Root() / "papers.ini"));
    EXPECT_TRUE(fs::exists(Root() / "sentlist.rtm"));
    EXPECT_TRUE(fs::is_directory(Root() / "CoverPages"));

    // Settings saved, with the desktop's autostart entry in the user's config folder.
    app::Settings& s = app::Globals();
    s.WindowsAutoStart = true;
    app::SaveSettings();
    EXPECT_TRUE(fs::exists(ConfigDir() / "autostart" / "orvanefax.desktop"));

    // A virtual fax sent through a network folder: its kept copy goes into the folders the send
    // makes again, and its zip beside it.
    fs::remove_all(s.VirtualFaxesDir);
    const TempDir lan;
    s.usedialupnetworking = false;
    s.vf_MachineID = "001";
    s.vf_UseLan = true;
    s.vf_LanPath = lan.path().string();
    app::SaveClientList({{"002", "Branch", ""}});
    const std::string apf = (fs::path(s.SentFaxesDir) / "Fax1217260001.apf").string();
    WriteFile(apf, "apf");
    MakeTiff(fs::path(apf).replace_extension(".tif"), 1728, 100);
    w->Queue().AddToQueue(1, apf);
    AnswerRecipients(w->Job().FmSelect, [](app::TFmSelect& d) {
        d.rbSendVirtualFax->click();
        d.ListView1->topLevelItem(0)->setSelected(true);
    });
    w->ProcessQueueItem(apf);
    EXPECT_TRUE(fs::exists(fs::path(s.VirtualFaxSentDir) / "VF001Fax1217260001.tif"));

    // The sent listing printed: its text file, its spooled PDF in a Temp folder made for it.
    fs::remove_all(Root() / "Temp");
    int spooled_mode = -1;
    w->Listings().Paper = [](const std::string&) {
        return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10));
    };
    w->Listings().Submit = [&](const std::string&, const fs::path& pdf, const std::string&, std::string&) {
        spooled_mode = ModeOf(pdf);
        return true;
    };
    w->Listings().ShowReport = [](app::TFmPrintView& view) { view.PrintButton->trigger(); };
    w->PrintMenuPopup();
    w->VirtualFaxesSent1->trigger();
    EXPECT_EQ(spooled_mode, 0600);
    EXPECT_TRUE(fs::exists(Root() / "vfsentlist.txt"));

    // The cover pages folder made again for the settings dialog's browser.
    fs::remove_all(Root() / "CoverPages");
    cover::EnsureCoverPagesFolder();

    EXPECT_TRUE(prompts_.errors.empty() && prompts_.warned.empty());
    EXPECT_EQ(NotPrivate(Root()), "") << "open to others";
    EXPECT_EQ(NotPrivate(ConfigDir()), "") << "open to others";
}

// Sets the last change of everything in `root` (itself included) to before this run began.
void WrittenBeforeThisRun(const fs::path& root) {
    const auto before = app::RunStarted() - std::chrono::hours(1);
    fs::last_write_time(root, before);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink()) fs::last_write_time(entry.path(), before);
}

TEST_F(PrivateDataRoot, EarlierRunsAreTidiedAtStart) {
    const fs::path data = Root() / "Data";
    const fs::path sent = Root() / "SentFaxes";
    for (const fs::path& folder : {data, sent, Root() / "Archives", Root() / "Temp"})
        fs::create_directories(folder);
    WriteFile(data / "sent.dat", "");
    WriteFile(sent / "Fax0001.tif", "tif");
    WriteFile(Root() / "Archives" / "SentFaxes.zip", "PK");
    // Left by an earlier run that was killed: a history rewrite's 2 MB, a TIFF document being
    // written, a printed document being handed over, an archive being written, a file being
    // extracted, the settings being saved, the work files of a conversion.
    const std::vector<fs::path> stale = {
        data / ".sent.dat.ovtmp-Ab12Cd",
        sent / ".Fax0001.tif.ovtmp-x9Y8z7",
        sent / ".Fax1218260002.apf.ovtmp-Qw3rTy",
        Root() / "Archives" / ".SentFaxes.zip.ovtmp-txiq0f",
        sent / ".Fax0002.tif.ovtmp-a1B2c3",
        Root() / ".ov2k2.ini.ovtmp-Zz9Yy8",
        Root() / "Temp" / "Fax1218260002-page1.tif",
    };
    for (const fs::path& file : stale)
        WriteFile(file, file == stale[0] ? std::string(2 << 20, 'x') : std::string("partial"));
    // Not ours to remove: a user's own files that only look alike, a folder of that name.
    const std::vector<fs::path> mine = {
        data / ".notes.backup1",
        data / ".bashrc.Ab12Cd",
        data / "notes.txt.Ab12Cd",
        data / ".sent.dat.backup",
        Root() / "Archives" / "Letters.zip.backup",
        Root() / "Archives" / "SentFaxes.zip.backup",
        Root() / "Archives" / "RecvFaxes.zip.2024Q1",
    };
    for (const fs::path& file : mine)
        WriteFile(file, "mine");
    fs::create_directories(data / ".recv.dat.ovtmp-Ab12Cd");
    // Everything so far was written before this run began.
    WrittenBeforeThisRun(Root());
    // Written by this run while the upkeep looks: of the same shapes, and never touched.
    const std::vector<fs::path> running = {sent / ".Fax1218260003.apf.ovtmp-Zx9Yw8",
                                           Root() / "Temp" / "attachment.zip",
                                           Root() / "Archives" / ".RecvFaxes.zip.ovtmp-abc123"};
    for (const fs::path& file : running)
        WriteFile(file, "being written");
    // Things outside the data root that links in it point to: never changed.
    const fs::path outside = home_ / "outside";
    fs::create_directories(outside);
    WriteFile(outside / "letter.txt", "mine");
    fs::create_symlink(outside / "letter.txt", Root() / "letter-link");
    fs::create_symlink(outside, Root() / "folder-link");
    fs::create_symlink(outside, Root() / "Copies");
    // As versions before the data root's lock file left them: open to everybody.
    for (const fs::path& p : {Root(), data, sent, outside})
        ::chmod(p.c_str(), 0755);
    for (const fs::path& p : {data / "sent.dat", sent / "Fax0001.tif", outside / "letter.txt"})
        ::chmod(p.c_str(), 0644);

    auto w = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w);

    // The program's folders are closed, once: what they hold is out of everybody else's reach.
    // The data root itself is the user's to open, for a folder they share in it.
    EXPECT_EQ(ModeOf(Root()), 0755);
    EXPECT_EQ(ModeOf(data), 0700);
    EXPECT_EQ(ModeOf(sent), 0700);
    for (const fs::path& file : stale)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : running)
        EXPECT_EQ(ReadFile(file), "being written") << file;
    for (const fs::path& file : mine)
        EXPECT_EQ(ReadFile(file), "mine") << file;
    EXPECT_TRUE(fs::is_directory(data / ".recv.dat.ovtmp-Ab12Cd"));
    EXPECT_EQ(ModeOf(outside), 0755);
    EXPECT_EQ(ModeOf(outside / "letter.txt"), 0644);
    EXPECT_EQ(ReadFile(sent / "Fax0001.tif"), "tif");
    EXPECT_EQ(ReadFile(Root() / "Archives" / "SentFaxes.zip"), "PK");
}

// What a user keeps in a data root that this version has run on before: every mode, file and
// folder as it was.
std::map<fs::path, std::string> Snapshot(const fs::path& root, const std::vector<fs::path>& paths) {
    std::map<fs::path, std::string> out;
    for (const fs::path& path : paths) {
        std::error_code ec;
        std::string what = std::to_string(ModeOf(root / path));
        if (fs::is_regular_file(fs::symlink_status(root / path, ec))) what += " " + ReadFile(root / path);
        out[path] = what;
    }
    return out;
}

TEST_F(PrivateDataRoot, AUsersFilesAndFoldersInTheDataRootAreLeftAsTheyAre) {
    // The lock file of an earlier run of this version.
    WriteFile(platform::NamedMutex::LockFile(app::kProgramMutexName, Root()), "");
    const std::vector<std::pair<fs::path, int>> folders = {
        // The data root opened by the user, so that others reach the exchange folder in it; one
        // of the program's folders shared with the user's group on purpose.
        {".", 0755},         {"ReceivedFaxes", 0750}, {"MyDocs", 0755},     {"MyStuff", 0700},
        {"Exchange", 02775}, {"Archives", 0700},      {"CoverPages", 0700}, {"Data", 0700},
    };
    const std::vector<std::pair<fs::path, int>> files = {
        {"report.txt", 0644},
        {"MyDocs/report.txt", 0644},
        {"Exchange/VF002Fax1217260001.zip", 0664},
        {"ReceivedFaxes/Fax1217260001.tif", 0640},
        // The user's backups and copies, named like the program's temporary files.
        {"Archives/SentFaxes.zip.backup", 0600},
        {"Archives/RecvFaxes.zip.2024Q1", 0600},
        {"CoverPages/.Letterhead.fcp.backup", 0644},
        {"Data/.sent.dat.backup", 0600},
        {"MyStuff/.scan.tiff.edited", 0600},
        // A rewrite of the program's that a killed run left in a folder of the user's: the
        // program does not go through the user's folders.
        {"MyStuff/.scan.tiff.ovtmp-Ab12Cd", 0600},
    };
    std::vector<fs::path> kept;
    for (const auto& [folder, mode] : folders) {
        fs::create_directories(Root() / folder);
        kept.push_back(folder);
    }
    for (const auto& [file, mode] : files) {
        WriteFile(Root() / file, "mine: " + file.string());
        kept.push_back(file);
    }
    // Real leftovers of the program's, in its own folders.
    const std::vector<fs::path> stale = {
        "Data/.sent.dat.ovtmp-Ab12Cd", "Archives/.SentFaxes.zip.ovtmp-Qw3rTy",
        "CoverPages/.Letterhead.fcp.ovtmp-000abc", ".SentFax.ini.ovtmp-q1w2e3"};
    for (const fs::path& file : stale)
        WriteFile(Root() / file, "partial");
    for (const auto& [path, mode] : folders)
        ASSERT_EQ(::chmod((Root() / path).c_str(), mode_t(mode)), 0);
    for (const auto& [path, mode] : files)
        ASSERT_EQ(::chmod((Root() / path).c_str(), mode_t(mode)), 0);
    WrittenBeforeThisRun(Root());
    const auto before = Snapshot(Root(), kept);

    auto w = std::make_unique<QueueWindow>(QStringList{}, &prompts_);
    Create(*w);

    EXPECT_EQ(Snapshot(Root(), kept), before);
    for (const fs::path& file : stale)
        EXPECT_FALSE(fs::exists(Root() / file)) << file;
}

} // namespace
} // namespace ov::test
