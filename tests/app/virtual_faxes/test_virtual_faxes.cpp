// Virtual faxes between two program data roots on one machine: machine 001 sends a job through a
// network folder (a temporary folder), pyftpdlib or aiosmtpd, and machine 002's listener finds it
// and its retrieval takes it from there (or from dovecot). Zips are made with python3's zipfile and
// checked with unzip; refused senders and archives leave their remote copy and nothing else.
#include "app/documents/image_tab.h"
#include "app/virtual_faxes/virtual_faxes.h"
#include "platform/core/text_codec.h"
#include "platform/imaging/annotations.h"
#include "tests/app/main_window_fixture.h"
#include "tests/app/virtual_fax_fixture.h"
#include "tests/peers/mail/mail_servers.h"
#include "tests/platform/imaging_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;

// --- Two workstations ---

class VfWindow : public TestMainWindow {
public:
    using TestMainWindow::TestMainWindow;
    using TfmOV2Main::ProcessQueueItem;
};

enum class Transport { Lan, Ftp, Mail };

class VirtualFaxExchange : public MainWindowTest {
protected:
    void TearDown() override {
        window_.reset();
        MainWindowTest::TearDown();
    }
    // The program on its own data root as machine `id`, with `clients` (machine, name, e-mail).
    void StartMachine(const fs::path& root, const std::string& id, Transport t,
                      const std::vector<app::ClientRecord>& clients) {
        window_.reset();
        fs::create_directories(root);
        ::setenv("ORVANEFAX_HOME", root.c_str(), 1);
        app::Globals() = app::Settings{};
        app::PublishSettings();
        WriteFile(root / "ov2k2.ini", "[settings]\nusedialupnetworking=0\nmailtimeout=20\n");
        window_ = std::make_unique<VfWindow>(QStringList{}, &prompts_);
        window_->FormCreate();
        QApplication::processEvents();
        window_->Job().MonitorOffWaitMs = 50;
        app::Settings& s = app::Globals();
        s.vf_MachineID = id;
        s.vf_UseLan = t == Transport::Lan;
        s.vf_UseFtp = t == Transport::Ftp;
        s.vf_UsePop = t == Transport::Mail;
        s.vf_LanPath = lan_.path().string();
        s.vf_FtpServer = ftp_.Address();
        s.vf_FtpUser = "ftpuser";
        s.vf_FtpPassword = "ftp-secret";
        s.vf_FtpDirectory = "ovvirtualfaxes";
        s.vf_PopServer = pop_.Address();
        s.vf_PopUser = "alice";
        s.vf_PopPassword = "pop-secret";
        s.vf_Delay = 1;
        s.mailserver = smtp_.Address();
        s.mailaddress = "vfax-" + id + "@example.com";
        s.mailname = "Machine " + id;
        app::SaveClientList(clients);
        // As the settings dialog does when a transport is switched on.
        window_->MonitorVirtualFaxActivity1->setEnabled(true);
        window_->MonitorVirtualFaxes1->setEnabled(true);
    }
    // A captured job in "SentFaxes": its APF file and TIFF twin.
    std::string Queue(const std::string& name) {
        const fs::path dir = app::Globals().SentFaxesDir;
        fs::create_directories(dir);
        const std::string apf = (dir / (name + ".apf")).string();
        WriteFile(apf, "apf");
        WriteFile(fs::path(apf).replace_extension(".tif"), tiff_);
        window_->Queue().AddToQueue(1, apf);
        return apf;
    }
    // Machine 001 sends a job to client 002 by the recipient dialog's virtual-fax route.
    std::string SendFrom001(Transport t) {
        StartMachine(a_.path(), "001", t, {{"002", "Branch", "alice@example.com"}});
        const std::string apf = Queue("Fax1217260001");
        AnswerRecipients(window_->Job().FmSelect, [](app::TFmSelect& d) {
            d.rbSendVirtualFax->click();
            d.ListView1->topLevelItem(0)->setSelected(true);
        });
        window_->ProcessQueueItem(apf);
        EXPECT_EQ(QueueRowStatus(window_->QueueView, apf), "VF Sent");
        const auto sent = VfLog(app::Globals().VirtualFaxSentLogFile);
        EXPECT_EQ(sent.size(), 1u);
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].name, "Branch");
            EXPECT_EQ(sent[0].result, "Ok");
            EXPECT_EQ(sent[0].file, "VF001Fax1217260001.tif");
        }
        // The job's files go; the kept copy stays, its zip does not.
        const fs::path kept = fs::path(app::Globals().VirtualFaxSentDir) / "VF001Fax1217260001.tif";
        EXPECT_TRUE(ReadFile(kept) == tiff_);
        EXPECT_FALSE(fs::exists(fs::path(kept).replace_extension(".zip")));
        EXPECT_FALSE(fs::exists(apf));
        EXPECT_FALSE(fs::exists(fs::path(apf).replace_extension(".tif")));
        EXPECT_TRUE(prompts_.warned.empty() && prompts_.errors.empty());
        return "002VF001Fax1217260001.zip";
    }
    // Machine 002 monitors until its listener has brought the fax in.
    void ReceiveOn002(Transport t) {
        StartMachine(b_.path(), "002", t, {{"001", "Head Office", "vfax-001@example.com"}});
        window_->MonitorVirtualFaxes1->trigger(); // the tray's item
        ASSERT_TRUE(window_->VFMonitoring());
        EXPECT_EQ(window_->MonitorVirtualFaxes1->text(), "Stop Monitoring Virtual Faxes");
        ASSERT_TRUE(
            WaitUntil([&] { return !VfLog(app::Globals().VirtualFaxReceivedLogFile).empty(); }, 30000));
        const auto got = VfLog(app::Globals().VirtualFaxReceivedLogFile);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].name, "Head Office");
        EXPECT_EQ(got[0].result, "Ok");
        EXPECT_EQ(got[0].file, "VF001Fax1217260001.tif");
        EXPECT_FALSE(got[0].date.empty());
        const fs::path file = fs::path(app::Globals().VirtualFaxReceivedDir) / got[0].file;
        EXPECT_TRUE(ReadFile(file) == tiff_) << "the received document differs";
        EXPECT_EQ(window_->PageControl1->currentIndex(), 4);
        EXPECT_EQ(prompts_.sounds.back(), "gotit.wav");
        EXPECT_EQ(window_->printed.size(), 0u); // vf_AutoPrint is off
        // Nothing but the document is left in the received folder.
        size_t files = 0;
        for (const auto& e : fs::directory_iterator(app::Globals().VirtualFaxReceivedDir))
            files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
    }
    void StopMonitoring() {
        auto* l = dynamic_cast<app::TVFListener*>(window_->ConnectionManager->Listener());
        window_->MonitorVirtualFaxActivity1->trigger(); // the main menu's item
        EXPECT_FALSE(window_->VFMonitoring());
        EXPECT_EQ(window_->MonitorVirtualFaxActivity1->text(), "Monitor Virtual Faxes");
        ASSERT_TRUE(l && l->wait(30000));
    }
    static std::vector<app::VirtualFaxLogRecord> VfLog(const std::string& file) {
        if (!fs::exists(file)) return {};
        return app::ReadRecordFile<app::VirtualFaxLogRecord>(file);
    }

    const std::string tiff_ = TiffBytes(1728, 320);
    TempDir a_, b_, lan_;
    Mailbox box_;
    SmtpServer smtp_{box_};
    Pop3Server pop_{box_};
    FtpServer ftp_;
    std::unique_ptr<VfWindow> window_;
};

TEST_F(VirtualFaxExchange, ThroughTheNetworkFolder) {
    const std::string remote = SendFrom001(Transport::Lan);
    EXPECT_EQ(test::Run({"unzip", "-t", (lan_ / remote).string()}).exit_code, 0);
    EXPECT_EQ(test::Run({"zipinfo", "-1", (lan_ / remote).string()}).out, "VF001Fax1217260001.tif\n");
    ReceiveOn002(Transport::Lan);
    EXPECT_FALSE(fs::exists(lan_ / remote));
    StopMonitoring();
}

// The network folder is shared with the other workstation's user: the virtual fax put there takes
// the folder's group and the access the folder gives (the other account reads it, checked with a
// second uid when the test runs as root), while the sender's data root stays private.
TEST_F(VirtualFaxExchange, AFaxInTheNetworkFolderIsOpenToThoseTheFolderIsSharedWith) {
    const bool root = ::geteuid() == 0;
    const gid_t shared_group = root ? 65534 : ::getegid(); // "nogroup", or the user's own
    struct Row {
        mode_t folder;
        bool group_member; // the other account is in the folder's group
        mode_t file;
        bool other_reads;
    } rows[] = {
        {02770, true, 0660, true},  // a group of the two users, setgid
        {0775, false, 0664, true},  // open to everyone who can reach it
        {0770, true, 0660, true},   // the group, without setgid
        {0700, false, 0600, false}, // not shared: stays the user's own
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.folder));
        ASSERT_EQ(::chown(lan_.path().c_str(), static_cast<uid_t>(-1), shared_group), 0);
        ASSERT_EQ(::chmod(lan_.path().c_str(), r.folder), 0);
        const fs::path sent = lan_ / SendFrom001(Transport::Lan);
        struct stat st {};
        ASSERT_EQ(::stat(sent.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, r.file);
        EXPECT_EQ(st.st_gid, shared_group);
        EXPECT_EQ(NotPrivate(a_.path()), "");
        if (root) {
            // The other workstation's user: uid and gid 65534, in the folder's group or not.
            std::vector<std::string> as_other{"setpriv", "--reuid=65534", "--regid=65534"};
            as_other.push_back(r.group_member ? "--groups=65534" : "--clear-groups");
            as_other.push_back("cat");
            as_other.push_back(sent.string());
            EXPECT_EQ(test::Run(as_other).exit_code == 0, r.other_reads);
        }
        fs::remove(sent);
        fs::remove(app::Globals().VirtualFaxSentLogFile); // the next row sends again
    }
}

// Anyone may write to a world-writable network folder. What another account plants there under
// the names the sender uses (a link to the user's own file at the passing name a copy used to go
// through or at the virtual fax's name, a hard link or another's file at that name) is never
// written through: the user's file keeps its bytes and mode, and the fax is delivered all the same.
// On the receiving side a link under a virtual fax's name is not read.
TEST_F(VirtualFaxExchange, WhatOthersPlantInTheNetworkFolderIsNeverWrittenOrReadThrough) {
    ASSERT_EQ(::chmod(lan_.path().c_str(), 0777), 0);
    TempDir outside;
    const fs::path precious = outside / "precious.txt";
    const std::string remote = "002VF001Fax1217260001.zip";
    const fs::path passing = lan_ / (".~" + remote + ".part"), final_name = lan_ / remote;
    enum class Plant { Symlink, HardLink, OthersFile };
    struct Row {
        const char* what;
        fs::path at;
        Plant plant;
    } rows[] = {
        {"a link at the passing name", passing, Plant::Symlink},
        {"a link at the fax's name", final_name, Plant::Symlink},
        {"a hard link at the fax's name", final_name, Plant::HardLink},
        {"another's file at the fax's name", final_name, Plant::OthersFile},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(final_name); // the fax of the row before
        WriteFile(precious, "the user's own words");
        ASSERT_EQ(::chmod(precious.c_str(), 0600), 0);
        switch (r.plant) {
        case Plant::Symlink:
            fs::create_symlink(precious, r.at);
            break;
        case Plant::HardLink:
            fs::create_hard_link(precious, r.at);
            break;
        case Plant::OthersFile:
            if (::geteuid() != 0) continue; // another account's file needs root to make
            WriteFile(r.at, "planted");
            ASSERT_EQ(::chown(r.at.c_str(), 65534, 65534), 0);
            break;
        }
        const fs::path sent = lan_ / SendFrom001(Transport::Lan);
        EXPECT_EQ(ReadFile(precious), "the user's own words");
        struct stat st {};
        ASSERT_EQ(::stat(precious.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The fax under its name, a file of the sender's own and a whole zip.
        ASSERT_EQ(::lstat(sent.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0664u);
        EXPECT_EQ(test::Run({"zipinfo", "-1", sent.string()}).out, "VF001Fax1217260001.tif\n");
        // Only what was planted and the fax are there: no passing file is left behind.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(lan_.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{remote};
        if (r.at != final_name) expected.insert(expected.begin(), r.at.filename().string());
        EXPECT_EQ(names, expected);
        if (r.at != final_name) fs::remove(r.at);
        fs::remove(app::Globals().VirtualFaxSentLogFile); // the next row sends again
    }
    // The last fax sent comes in; a link under a virtual fax's name to a virtual fax elsewhere is
    // not taken, and it and what it names stay.
    const fs::path elsewhere = outside / "002VF001Fax9.zip";
    MakeZip(elsewhere, {{"VF001Fax9.tif", tiff_}});
    fs::create_symlink(elsewhere, lan_ / "002VF001Fax9.zip");
    ReceiveOn002(Transport::Lan);
    StopMonitoring();
    EXPECT_FALSE(fs::exists(lan_ / remote));
    EXPECT_TRUE(fs::is_symlink(lan_ / "002VF001Fax9.zip"));
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_FALSE(fs::exists(fs::path(app::Globals().VirtualFaxReceivedDir) / "VF001Fax9.tif"));
}

TEST_F(VirtualFaxExchange, ThroughTheFtpServerWithTheLogsMasked) {
    fs::create_directories(ftp_.Root() / "ovvirtualfaxes");
    const std::string remote = SendFrom001(Transport::Ftp);
    const fs::path uploaded = ftp_.Root() / "ovvirtualfaxes" / remote;
    EXPECT_EQ(test::Run({"unzip", "-t", uploaded.string()}).exit_code, 0);
    const std::string svfax = ReadFile(a_ / "svfax.log");
    EXPECT_NE(svfax.find("PASS **********"), std::string::npos) << svfax;
    EXPECT_EQ(svfax.find("ftp-secret"), std::string::npos);

    ReceiveOn002(Transport::Ftp);
    EXPECT_FALSE(fs::exists(uploaded));
    EXPECT_EQ(ReadFile(b_ / "rvfax.log").find("ftp-secret"), std::string::npos);
    StopMonitoring();
    // No login follows the listener's end: once the server has seen the end of every session
    // the listener opened, none begins over a few of its one-second cycles.
    const auto count = [&](const std::string& text) {
        const std::string log = ftp_.Log();
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return count("FTP session closed") == count("FTP session opened"); }, 30000))
        << ftp_.Log();
    const int logins = ftp_.Logins();
    QElapsedTimer cycles;
    cycles.start();
    while (cycles.elapsed() < 3500)
        WaitForEvents(100);
    EXPECT_EQ(ftp_.Logins(), logins);
}

// The server refuses the upload for one client (a folder stands where the file would go): that
// client's row says "Send Error" and the next client still gets the fax.
TEST_F(VirtualFaxExchange, AnUploadRefusedForOneClientGoesOnWithTheNext) {
    const fs::path folder = ftp_.Root() / "ovvirtualfaxes";
    fs::create_directories(folder / ".~003VF001Fax1217260001.zip.part");
    StartMachine(a_.path(), "001", Transport::Ftp,
                 {{"003", "Annex", "bob@example.com"}, {"002", "Branch", "alice@example.com"}});
    const std::string apf = Queue("Fax1217260001");
    AnswerRecipients(window_->Job().FmSelect, [](app::TFmSelect& d) {
        d.rbSendVirtualFax->click();
        for (int i = 0; i < d.ListView1->topLevelItemCount(); ++i)
            d.ListView1->topLevelItem(i)->setSelected(true);
    });
    window_->ProcessQueueItem(apf);

    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& r : VfLog(app::Globals().VirtualFaxSentLogFile)) {
        EXPECT_EQ(r.file, "VF001Fax1217260001.tif");
        rows.emplace_back(r.name, r.result);
    }
    const std::vector<std::pair<std::string, std::string>> expected{{"Annex", "Send Error"},
                                                                    {"Branch", "Ok"}};
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(QueueRowStatus(window_->QueueView, apf), "VF Sent");
    EXPECT_FALSE(fs::exists(folder / "003VF001Fax1217260001.zip"));
    const std::string svfax = ReadFile(a_ / "svfax.log");
    EXPECT_NE(svfax.find("STOR .~003VF001Fax1217260001.zip.part"), std::string::npos) << svfax;

    ReceiveOn002(Transport::Ftp);
    EXPECT_FALSE(fs::exists(folder / "002VF001Fax1217260001.zip"));
    StopMonitoring();
}

TEST_F(VirtualFaxExchange, ThroughTaggedMail) {
    SendFrom001(Transport::Mail);
    ASSERT_TRUE(box_.WaitForMessages(1, 10000));
    const MessageView m = ReadMessage(box_.Messages().front());
    EXPECT_EQ(m.subject, "[#OVVF#][FROM: 001][TO: 002]");
    EXPECT_EQ(m.to, std::vector<std::string>{"alice@example.com"});
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].name, "VF001Fax1217260001.zip");

    ReceiveOn002(Transport::Mail);
    StopMonitoring();
    ASSERT_TRUE(pop_.WaitForLog("del=1/1", 10000)) << pop_.Log();
    EXPECT_TRUE(box_.Messages().empty());
}

TEST_F(VirtualFaxExchange, WhatIsNotFromAKnownClientOrCannotBeUnpackedStays) {
    StartMachine(b_.path(), "002", Transport::Lan, {{"001", "Head Office", ""}});
    const fs::path received = app::Globals().VirtualFaxReceivedDir;
    MakeZip(lan_ / "002VF009Fax1.zip", {{"Fax1.tif", "from a stranger"}});
    MakeZip(lan_ / "1002VF001Fax2.zip", {{"Fax2.tif", "for machine 1002"}});
    WriteFile(lan_ / "002VF001Fax3.zip", "no zip");
    MakeZip(lan_ / "002VF001Fax4.zip", {{"a.tif", "a"}, {"b.tif", "b"}});
    MakeZip(lan_ / "002VF001Fax5.zip", {{"../Fax5.tif", "evil"}});
    MakeZip(lan_ / "002VF001Fax6.zip", {{"Fax6.tif", tiff_}});
    fs::create_directories(received);
    WriteFile(received / "Fax6.tif", "an earlier fax of that name");
    for (QAction* a : window_->findChildren<QAction*>())
        if (a->text() == "Retrieve Virtual Faxes") a->trigger();

    std::vector<std::pair<std::string, std::string>> log;
    for (const auto& r : VfLog(app::Globals().VirtualFaxReceivedLogFile))
        log.emplace_back(r.file, r.result);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::pair<std::string, std::string>{"Fax6 (2).tif", "Ok"}),
              1);
    for (const char* bad : {"002VF001Fax3.zip", "002VF001Fax4.zip", "002VF001Fax5.zip"}) {
        EXPECT_EQ(
            std::count(log.begin(), log.end(), std::pair<std::string, std::string>{bad, "Corrupt File"}), 1)
            << bad;
        EXPECT_TRUE(fs::exists(lan_ / bad)) << bad; // kept for a later look
    }
    EXPECT_EQ(ReadFile(received / "Fax6.tif"), "an earlier fax of that name");
    EXPECT_TRUE(ReadFile(received / "Fax6 (2).tif") == tiff_);
    EXPECT_FALSE(fs::exists(lan_ / "002VF001Fax6.zip"));
    EXPECT_TRUE(fs::exists(lan_ / "002VF009Fax1.zip"));
    EXPECT_TRUE(fs::exists(lan_ / "1002VF001Fax2.zip"));
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(home_.path()))
        files +=
            e.is_regular_file() && (e.path().filename() == "Fax5.tif" || e.path().filename() == "Fax1.tif");
    EXPECT_EQ(files, 0u);

    // The refused ones are not logged again.
    window_->RetrieveVirtualFaxes1Click();
    EXPECT_EQ(VfLog(app::Globals().VirtualFaxReceivedLogFile).size(), 4u);
    EXPECT_EQ(prompts_.sounds.back(), "error.wav"); // nothing new
}

// A server name as long as a file name may be, holding an entry whose name has bytes that are
// control characters: the fax comes in, and its row names the file it was stored under.
TEST_F(VirtualFaxExchange, AnOddEntryUnderALongFtpNameComesInAndItsRowOpensIt) {
    StartMachine(b_.path(), "002", Transport::Ftp, {{"001", "Head Office", ""}});
    const fs::path folder = ftp_.Root() / "ovvirtualfaxes";
    fs::create_directories(folder);
    const std::string remote = "002VF001Fax" + std::string(240, '7') + ".zip";
    ASSERT_EQ(remote.size(), 255u);
    MakeZip(folder / remote, {{"ev\x1bil\n.tif", tiff_}});
    window_->RetrieveVirtualFaxes1Click();

    const auto got = VfLog(app::Globals().VirtualFaxReceivedLogFile);
    ASSERT_EQ(got.size(), 1u) << ftp_.Log();
    EXPECT_EQ(got[0].result, "Ok");
    EXPECT_EQ(got[0].name, "Head Office");
    const fs::path file =
        fs::path(app::Globals().VirtualFaxReceivedDir) / platform::Cp1252ToUtf8(got[0].file);
    EXPECT_TRUE(fs::is_regular_file(file)) << got[0].file;
    EXPECT_TRUE(ReadFile(file) == tiff_);
    EXPECT_FALSE(fs::exists(folder / remote)); // taken from the server once it was here
    EXPECT_TRUE(prompts_.warned.empty());
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(app::Globals().VirtualFaxReceivedDir))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

// A fax printed on arrival is shown in the Image tab from its first page, without the edit tools;
// a document there with marks not yet saved stays instead.
TEST_F(VirtualFaxExchange, ARetrievedFaxIsPrintedWhenAskedAndShownInTheImageTab) {
    StartMachine(b_.path(), "002", Transport::Lan, {{"001", "Head Office", ""}});
    app::Globals().vf_AutoPrint = true;
    window_->resize(1100, 800);
    window_->show();
    const fs::path two_pages = b_ / "two.tif";
    MakeMultiPageTiff(two_pages, {400, 600});
    MakeZip(lan_ / "002VF001Fax7.zip", {{"VF001Fax7.tif", ReadFile(two_pages)}});
    window_->RetrieveVirtualFaxes1Click();
    const std::string received = (fs::path(app::Globals().VirtualFaxReceivedDir) / "VF001Fax7.tif").string();
    ASSERT_EQ(window_->printed.size(), 1u);
    EXPECT_EQ(window_->printed[0], received);

    app::TImageTab& tab = window_->ImageTab();
    imaging::PageView& view = *window_->ImgEdit1;
    EXPECT_EQ(view.Image().toStdString(), received);
    EXPECT_TRUE(view.ImageDisplayed());
    EXPECT_EQ(view.PageCount(), 2);
    EXPECT_EQ(view.Page(), 1);
    EXPECT_EQ(view.ImageWidth(), 400); // the first page
    EXPECT_EQ(tab.StatusBar2Panels[2]->text(), "Viewing Page 1 of 2");
    // Hidden in their own right, not only with the tab behind the virtual-fax one.
    EXPECT_TRUE(tab.btnBurnin->isHidden());
    EXPECT_TRUE(tab.btnAddPage->isHidden());
    EXPECT_EQ(window_->PageControl1->currentIndex(), 4); // the virtual-fax tab stays in front
    QDir().mkpath(OV_SCREENSHOT_DIR);
    window_->grab().save(QString(OV_SCREENSHOT_DIR) + "/virtual_fax_tab.png");
    window_->PageControl1->setCurrentIndex(0);
    window_->grab().save(QString(OV_SCREENSHOT_DIR) + "/virtual_fax_printed_in_image_tab.png");

    // A note drawn on a document and not yet saved is not thrown away by the next arrival.
    const fs::path mine = b_ / "mine.tif";
    MakeTiff(mine, 300, 200, "-packbits");
    ASSERT_TRUE(tab.OpenDocument(QString::fromStdString(mine.string())));
    imaging::Mark mark = imaging::NewMark(imaging::MarkType::FilledRectangle);
    mark.bounds = QRect(10, 10, 40, 30);
    view.AddMark(mark);
    ASSERT_TRUE(window_->ImageTab().Modified);
    MakeZip(lan_ / "002VF001Fax8.zip", {{"VF001Fax8.tif", ReadFile(two_pages)}});
    window_->RetrieveVirtualFaxes1Click();
    ASSERT_EQ(window_->printed.size(), 2u);
    EXPECT_EQ(view.Image().toStdString(), mine.string());
    EXPECT_TRUE(view.HasUnsavedMarks());
    EXPECT_FALSE(tab.btnBurnin->isHidden());
    window_->ImageTab().Modified = false;
}

} // namespace
} // namespace ov::test
