// One day at the desk, through the real program: a new user on an empty data root sets a modem (a
// Class 1 modem on a pseudo-terminal, joined to spandsp's fax terminal) and a paper printer in a
// private cupsd; a PDF printed with lp to the fax printer is faxed with a cover page; a fax from
// the far end (the fax it got, sent back) is received, forwarded to aiosmtpd and printed; it is
// opened in the Image tab, a box is drawn on it, burnt in, and the fax printed again; the sent
// history is archived and its listing printed; the program closes and starts again with everything
// in its place. Every step checks what the peers themselves saw: the pages the far end wrote, the
// jobs CUPS completed, the mail in the maildir.
#include "app/main_window/fax_printer_setup.h"
#include "app/history/history_listings.h"
#include "app/documents/image_tab.h"
#include "app/main_window/main_window.h"
#include "app/sending/send_queue.h"
#include "app/settings/settings_dialog.h"
#include "app/main_window/tray_icon.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/imaging/page_view.h"
#include "platform/imaging/tiff_document.h"
#include "platform/ini/ini_file.h"
#include "platform/print/print_dialogs.h"
#include "tests/app/main_window_fixture.h"
#include "tests/app/modal_dialogs.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/peers/cups/printed_pages.h"
#include "tests/peers/cups/private_cups.h"
#include "tests/peers/mail/mail_servers.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Answer = app::Prompts::Answer;

const fs::path kBuild = OV_BINARY_DIR;
const fs::path kFilter = kBuild / "cups/filter/rastertoorvanefax";
const fs::path kBackend = kBuild / "cups/backend/orvanefax";
const fs::path kPpd = fs::path(OV_SOURCE_DIR) / "fax_printer/cups/orvanefax.ppd";

// Handles events until `done` or the time is up.
template <class F> bool WaitFor(F&& done, std::chrono::seconds limit) {
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        WaitForEvents(50);
    return done();
}

// The program as installed: every service real; only the fax printer's PPD is the source tree's.
class DayWindow : public app::TfmOV2Main {
public:
    DayWindow(app::Prompts& prompts) : TfmOV2Main({}, &prompts) {
        faxprinter::FaxPrinterPlaces places = faxprinter::DefaultFaxPrinterPlaces();
        places.ppd = kPpd;
        Services().fax_printer = std::make_unique<app::TFaxPrinterSetup>("", prompts, places);
    }
};

class WholeDay : public MainWindowTest {
protected:
    void SetUp() override {
        // A usual umask, so that the modes checked at the end of the day are the program's own.
        old_umask_ = ::umask(022);
        MainWindowTest::SetUp();
        for (const char* program : {"cupsd", "lp", "lpadmin", "gs", "tiffinfo", "pdfinfo"})
            if (!HaveProgram(program) && !fs::exists(std::string("/usr/sbin/") + program))
                GTEST_SKIP() << program << " is missing";
        // The runtime folder as under /run/user/<uid>, where the backend finds the program.
        ::chmod(home_.path().c_str(), 0755);
        const fs::path base = home_ / "run-base";
        const fs::path runtime = base / std::to_string(::getuid());
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms(0700));
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        cups_ = std::make_unique<PrivateCups>(
            PrivateCups::Options{{kFilter}, {kBackend}, {{"ORVANEFAX_RUNTIME_BASE", base.string()}}});
        ASSERT_EQ(cups_->Error(), "");
        const RunResult paper = ov::test::Run({"lpadmin", "-p", "Paper", "-E", "-v", "file:/dev/null"});
        ASSERT_EQ(paper.exit_code, 0) << paper.out;
        ASSERT_EQ(smtp_.Error(), "");
    }
    void TearDown() override {
        window_.reset();
        cups_.reset();
        MainWindowTest::TearDown();
        ::umask(old_umask_);
    }

    // The computer's modem is a fixed device path; behind it, the line of the far end of the moment.
    void PlugModemInto(const Class1Peer& peer) {
        fs::remove(modem_);
        fs::create_symlink(peer.device_path(), modem_);
    }

    void Start() {
        window_ = std::make_unique<DayWindow>(prompts_);
        window_->FormCreate();
        QApplication::processEvents();
    }

    std::vector<app::FaxLogRecord> Log(const std::string& file) {
        if (!fs::exists(file)) return {};
        return app::ReadRecordFile<app::FaxLogRecord>(file);
    }

    const fs::path modem_ = home_ / "modem";
    std::unique_ptr<PrivateCups> cups_;
    Mailbox box_;
    SmtpServer smtp_{box_};
    std::unique_ptr<DayWindow> window_;
    mode_t old_umask_ = 077;
};

TEST_F(WholeDay, OneDayAtTheDesk) {
    Class1Peer::Options far_receiver;
    far_receiver.rx_tiff = home_ / "far-received.tif";
    Class1Peer receiver(far_receiver);
    ASSERT_EQ(receiver.Start(), 0);
    PlugModemInto(receiver);

    // --- First start: the user is asked to set the options and picks the modem and the printer.
    ASSERT_FALSE(fs::exists(IniPath()));
    prompts_.answers = {Answer::Yes}; // "Do you want to set options now ?"
    bool settings_shown = false;
    WhenShown<app::TfmOptions>([&](app::TfmOptions& d) {
        settings_shown = true;
        d.cbNoUseTapi->click();
        d.PortCombo->setEditText(QString::fromStdString(modem_.string()));
        const int paper = d.PrintCombo->findText("Paper");
        ASSERT_GE(paper, 0);
        d.PrintCombo->setCurrentIndex(paper);
        d.rbClass1->click();
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    Start();
    ASSERT_TRUE(settings_shown);
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0], "Do you want to set options now ?");
    EXPECT_TRUE(prompts_.errors.empty()) << prompts_.errors.front().toStdString();
    {
        const ini::IniFile ini(IniPath());
        EXPECT_EQ(ini.ReadString("settings", "ComPort", ""), modem_.string());
        EXPECT_EQ(ini.ReadString("settings", "PrintTo", ""), "Paper");
        EXPECT_EQ(ini.ReadString("settings", "FaxTo", ""), "VED_Ize_Zedazez");
    }
    // The fax printer was added to CUPS at the start.
    EXPECT_NE(ov::test::Run({"lpstat", "-v"}).out.find("VED_Ize_Zedazez: orvanefax:/"), std::string::npos);
    app::Globals().mo_send_baud = 9600;
    app::Globals().RedialAttempts = 1;

    // --- A PDF printed with lp to the fax printer is faxed with a cover page to the far end.
    window_->Job().FmSelect->PickCover = [](app::CoverChoice& c) {
        c.Caption = "Standard"; // one of the samples a new user finds
        c.Message = "Contract attached";
        return true;
    };
    TypeRecipient(window_->Job().FmSelect, "Far End", "555-0199", true);
    const fs::path pdf = home_ / "contract.pdf";
    MakePdf(pdf);
    const RunResult printed = ov::test::Run({"lp", "-d", "VED_Ize_Zedazez", "-t", "Contract", pdf.string()});
    ASSERT_EQ(printed.exit_code, 0) << printed.out;
    // The program takes the job, asks for the recipient and sends it, all from its event loop.
    ASSERT_TRUE(WaitFor([&] { return !Log(app::Globals().SentLogFile).empty(); }, 300s))
        << "the fax was not sent: " << cups_->ErrorLog();
    EXPECT_TRUE(cups_->WaitForJob(JobIdFromLp(printed.out), 120)) << cups_->ErrorLog();
    ASSERT_TRUE(receiver.WaitForCallEnd(30s));
    EXPECT_EQ(receiver.result().completion_code, 0)
        << Class1Peer::CompletionText(receiver.result().completion_code);
    const int document_pages = PdfPageCount(pdf);
    ASSERT_GE(document_pages, 1);
    EXPECT_EQ(receiver.result().pages_rx, 1 + document_pages) << "the cover page, then the printed pages";
    int far_pages = 0;
    ASSERT_EQ(imaging::TiffPageCount(far_receiver.rx_tiff, far_pages), 0);
    EXPECT_EQ(far_pages, 1 + document_pages);
    {
        const auto sent = Log(app::Globals().SentLogFile);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].name, "Far End");
        EXPECT_EQ(sent[0].number, "555-0199");
        EXPECT_EQ(sent[0].status, "Ok");
    }
    ASSERT_EQ(window_->QueueView->topLevelItemCount(), 1);
    EXPECT_TRUE(WaitFor([&] { return window_->QueueView->topLevelItem(0)->text(2) == "Sent"; }, 30s));

    // --- A fax from the far end is received, forwarded by e-mail and printed on arrival.
    // The far end calls back and sends the fax it received from us.
    Class1Peer::Options far_sender;
    far_sender.role = Class1Peer::FarRole::Send;
    far_sender.tx_tiff = home_ / "answer.tif";
    fs::copy_file(far_receiver.rx_tiff, far_sender.tx_tiff);
    far_sender.far_ident = "+1 555 0123";
    far_sender.ring_interval = 1500ms;
    far_sender.max_rings = 6;
    Class1Peer caller(far_sender);
    ASSERT_EQ(caller.Start(), 0);
    PlugModemInto(caller);
    app::Settings& s = app::Globals();
    s.AnswerOnRing = 2;
    s.mo_recv_baud = 9600;
    s.AutoPrintIncomingFaxes = true;
    s.NeverForward = false;
    s.mailserver = smtp_.Address();
    s.mailaddress = "desk@example.com";
    app::SaveAddressBook({{"Ann", "555-0101", "ann@example.com"}});
    prompts_.answers = {Answer::Yes}; // "Do you want to forward received faxes via email ?"
    AnswerRecipients(window_->Job().FmSelect, SelectAllRows);
    window_->FaxMonitor1->trigger();
    ASSERT_TRUE(window_->ConnectionManager->CallMonitorOn())
        << (prompts_.errors.empty() ? "" : prompts_.errors.back().toStdString());
    EXPECT_TRUE(window_->MonitoringCalls);
    caller.Ring();

    const fs::path received_dir = s.ReceivedFaxesDir;
    const fs::path received = received_dir / (app::DayKey(QDate::currentDate()) + "001.tif");
    ASSERT_TRUE(WaitFor([&] { return fs::exists(received) && window_->CoolTrayIcon1->CycleIcons(); }, 240s))
        << "the fax did not arrive";
    EXPECT_TRUE(caller.WaitForCallEnd(30s));
    EXPECT_EQ(caller.result().completion_code, 0)
        << Class1Peer::CompletionText(caller.result().completion_code);
    int pages = 0;
    ASSERT_EQ(imaging::TiffPageCount(received, pages), 0);
    EXPECT_EQ(pages, far_pages);
    {
        const auto log = Log(s.ReceivedLogFile);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].number, "+1 555 0123");
        EXPECT_EQ(log[0].status, "Ok");
    }
    // Forwarded: the mail in the maildir carries the TIFF as it was stored.
    ASSERT_TRUE(box_.WaitForMessages(1, 30000));
    {
        const MessageView m = ReadMessage(box_.Messages().front());
        ASSERT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.to, std::vector<std::string>{"ann@example.com"});
        EXPECT_EQ(m.subject, "Fax Received: " + received.filename().string());
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_TRUE(m.attachments[0].data == ReadFile(received));
    }
    // Printed: CUPS completed jobs on the paper printer with every page.
    {
        const std::vector<CupsJob> jobs = CompletedJobs(*cups_, "Paper");
        ASSERT_FALSE(jobs.empty()) << cups_->ErrorLog();
        int printed_pages = 0;
        for (const CupsJob& job : jobs)
            printed_pages += PdfPageCount(job.document);
        EXPECT_EQ(printed_pages, far_pages);
    }
    // Monitoring came back for the next call.
    EXPECT_TRUE(window_->ConnectionManager->CallMonitorOn());

    // --- The received fax is opened from the history in the Image tab, a box is drawn on it with
    // the filled-rectangle tool and burnt in, and the fax is printed with the Print button.
    window_->resize(1100, 800);
    window_->show();
    window_->PageControl1->setCurrentIndex(2);
    QApplication::processEvents();
    window_->ListOf(window_->RecvView).SelectOnly(0);
    window_->SentViewDblClick(window_->RecvView);
    imaging::PageView& view = *window_->ImgEdit1;
    ASSERT_TRUE(view.ImageDisplayed());
    EXPECT_EQ(view.Image().toStdString(), received.string());
    EXPECT_EQ(window_->PageControl1->currentIndex(), 0);
    EXPECT_EQ(view.PageCount(), far_pages);
    app::TImageTab& tab = window_->ImageTab();
    {
        QTest::mouseClick(tab.ToolFilledRectangle, Qt::LeftButton);
        ASSERT_EQ(view.Tool(), int(imaging::MarkType::FilledRectangle));
        QWidget* area = view.viewport();
        auto at = [&](QPoint p) { return view.ToViewport(QRectF(p, QSizeF())).topLeft().toPoint(); };
        QTest::mousePress(area, Qt::LeftButton, {}, at({1000, 100}));
        QTest::mouseMove(area, at({1100, 150}));
        QTest::mouseMove(area, at({1200, 200}));
        QTest::mouseRelease(area, Qt::LeftButton, {}, at({1200, 200}));
    }
    ASSERT_EQ(view.Marks().size(), 1u);
    const QRect box = view.Marks()[0].bounds;
    EXPECT_TRUE(window_->ImageTab().Modified);
    QTest::mouseClick(tab.btnBurnin, Qt::LeftButton);
    EXPECT_FALSE(window_->ImageTab().Modified);
    EXPECT_TRUE(view.Marks().empty());
    {
        imaging::PageRaster page;
        ASSERT_EQ(imaging::ReadPage(received, 1, page), 0);
        for (QPoint p : {box.topLeft(), box.center(), box.bottomRight()})
            EXPECT_TRUE(page.IsBlack(std::uint32_t(p.x()), std::uint32_t(p.y())))
                << "the box is not in the page's pixels at " << p.x() << "," << p.y();
        EXPECT_FALSE(page.IsBlack(std::uint32_t(box.right() + 20), std::uint32_t(box.center().y())));
        int still_pages = 0;
        ASSERT_EQ(imaging::TiffPageCount(received, still_pages), 0);
        EXPECT_EQ(still_pages, far_pages);
    }
    {
        const std::size_t jobs_before = CompletedJobs(*cups_, "Paper").size();
        bool options_shown = false;
        WhenShown<print::TFmGetNumCopies>([&](print::TFmGetNumCopies& d) {
            options_shown = true;
            const int paper = d.ComboBox1->findText("Paper");
            ASSERT_GE(paper, 0);
            d.ComboBox1->setCurrentIndex(paper);
            emit d.ComboBox1->activated(paper);
            EXPECT_TRUE(d.rbPrintAll->isChecked());
            d.Button1->click();
        });
        QTest::mouseClick(window_->btnPrint, Qt::LeftButton);
        EXPECT_TRUE(options_shown);
        std::vector<CupsJob> jobs;
        auto printed_pages = [&] {
            jobs = CompletedJobs(*cups_, "Paper");
            int n = 0;
            for (std::size_t i = jobs_before; i < jobs.size(); ++i)
                n += PdfPageCount(jobs[i].document);
            return n;
        };
        EXPECT_TRUE(WaitFor([&] { return printed_pages() >= far_pages; }, 60s)) << cups_->ErrorLog();
        EXPECT_EQ(printed_pages(), far_pages) << "every page of the fax, once";
    }

    // --- The sent history is archived and its listing printed.
    const fs::path sent_document = fs::path(s.SentFaxesDir) / Log(s.SentLogFile).front().file;
    ASSERT_TRUE(fs::exists(sent_document)) << sent_document;
    window_->PageControl1->setCurrentIndex(1);
    window_->LoadSentList();
    window_->ListOf(window_->SentView).SelectOnly(0);
    window_->MoveToArchive1->trigger();
    EXPECT_FALSE(fs::exists(sent_document)) << "archived documents leave their folder";
    ASSERT_TRUE(fs::exists(s.SentArchiveFile));
    {
        const RunResult zip = ov::test::Run({"unzip", "-l", s.SentArchiveFile});
        EXPECT_EQ(zip.exit_code, 0) << zip.out;
        EXPECT_NE(zip.out.find(sent_document.filename().string()), std::string::npos) << zip.out;
        EXPECT_EQ(ov::test::Run({"unzip", "-t", s.SentArchiveFile}).exit_code, 0);
    }
    EXPECT_TRUE(window_->ListOf(window_->SentView).Archived(0));
    const std::size_t printed_before = CompletedJobs(*cups_, "Paper").size();
    bool report_shown = false;
    WhenShown<app::TFmPrintView>([&](app::TFmPrintView& v) {
        report_shown = true;
        v.PrintButton->trigger();
        v.CloseButton->trigger();
    });
    window_->FaxesSent1->trigger();
    EXPECT_TRUE(report_shown);
    {
        const std::string listing = ReadFile(fs::path(s.ProgramDir) / "sentlist.txt");
        EXPECT_NE(listing.find("Far End"), std::string::npos) << listing;
        EXPECT_NE(listing.find("555-0199"), std::string::npos) << listing;
        EXPECT_TRUE(WaitFor([&] { return CompletedJobs(*cups_, "Paper").size() > printed_before; }, 60s))
            << "the listing did not reach the printer: " << cups_->ErrorLog();
    }

    // Everything the day left in the data root is the user's alone. Checked before the restart,
    // whose upkeep would tighten what was left open.
    EXPECT_EQ(NotPrivate(Root()), "") << "open to others";

    // --- The program closes, and starts again with everything in its place.
    window_->close();
    QApplication::processEvents();
    window_.reset();
    app::Globals() = app::Settings{};
    prompts_.asked.clear();
    Start();
    EXPECT_TRUE(prompts_.asked.empty()) << "asked again: " << prompts_.asked.front().toStdString();
    EXPECT_EQ(app::Globals().ComPort, modem_.string());
    EXPECT_EQ(app::Globals().PrintTo, "Paper");
    window_->LoadSentList();
    const app::HistoryList& sent = window_->ListOf(window_->SentView);
    ASSERT_EQ(sent.RowCount(), 1);
    EXPECT_EQ(sent.Text(0, 2), "Far End");
    EXPECT_TRUE(sent.Archived(0));
    const app::HistoryList& got = window_->ListOf(window_->RecvView);
    ASSERT_EQ(got.RowCount(), 1);
    EXPECT_EQ(got.Text(0, 4), QString::fromStdString(received.filename().string()));
    EXPECT_TRUE(fs::exists(received));
    EXPECT_EQ(window_->Queue().SendQueue->size(), 0);
    EXPECT_EQ(NotPrivate(Root()), "") << "open to others";
}

} // namespace
} // namespace ov::test
