// A document printed to the fax printer is faxed by the program to a real fax terminal (spandsp
// behind a Class 1 modem on a pseudo-terminal), logged in "sent.dat", and shown in the queue and
// in the sent history; and the ways a call goes wrong give their result words.
#include "app/send_fax_line.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "tests/app/main_window_fixture.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/platform/imaging_fixtures.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;

class PeerWindow : public TestMainWindow {
public:
    using TestMainWindow::TestMainWindow;
    using TfmOV2Main::ProcessQueueItem;

protected:
    std::unique_ptr<app::FaxSendComponent> NewSendFaxComponent() override {
        return std::make_unique<app::TSendFaxLine>();
    }
};

class SendToPeerTest : public MainWindowTest {
protected:
    void Open(Class1Peer& peer) {
        ASSERT_EQ(peer.Start(), 0);
        app::Settings& s = app::Globals();
        w_ = std::make_unique<PeerWindow>(QStringList{}, &prompts_);
        w_->printers = {"Office Laser", "VED_Ize_Zedazez"};
        Create(*w_);
        w_->Queue().QueueTimer->stop(); // jobs are taken by hand below
        s.FaxTo = "VED Ize Zedazez";
        s.ComPort = peer.device_path();
        s.FaxClass = 1;
        s.RedialAttempts = 1;
        s.mo_send_init = "ATZ";
        s.mo_send_baud = 9600;
        s.CompanyName = "Orvane Test";
        s.CompanyFaxNumber = "555 0100";
        w_->SendManager->RetryPauseMs = 1000;
        // The recipient typed into the dialog.
        w_->FmSelect->Execute = [](app::TFmSelect& d) {
            d.show();
            d.Edit1->setText("Far End");
            d.Edit2->setText("555-0199");
            d.Button1Click();
            return d.result();
        };
    }
    // Prints a one-page document to the fax printer; returns the queued APF file.
    std::string PrintJob() {
        const fs::path doc = home_ / "letter.tif";
        MakeTiff(doc, 1728, 600, "-g3");
        EXPECT_EQ(w_->ImgEdit1->Display(QString::fromStdString(doc.string())), 0);
        EXPECT_TRUE(w_->PrintToFaxDriver(-1, -1));
        QApplication::processEvents();
        if (w_->Queue().SendQueue->isEmpty()) return {};
        return w_->Queue().SendQueue->first()->FileName;
    }
    std::vector<app::FaxLogRecord> SentLog() {
        if (!fs::exists(app::Globals().SentLogFile)) return {};
        return app::ReadRecordFile<app::FaxLogRecord>(app::Globals().SentLogFile);
    }
    void TearDown() override {
        w_.reset();
        MainWindowTest::TearDown();
    }
    std::unique_ptr<PeerWindow> w_;
};

TEST_F(SendToPeerTest, PrintedDocumentIsFaxedLoggedAndShown) {
    Class1Peer::Options options;
    options.rx_tiff = home_ / "received.tif";
    Class1Peer peer(options);
    Open(peer);
    const std::string apf = PrintJob();
    ASSERT_FALSE(apf.empty());
    ASSERT_EQ(w_->QueueView->topLevelItemCount(), 1);
    EXPECT_EQ(w_->QueueView->topLevelItem(0)->text(2), "Queued");

    w_->ProcessQueueItem(apf);

    ASSERT_TRUE(peer.WaitForCallEnd(std::chrono::seconds(60)));
    Class1Peer::Result result = peer.result();
    EXPECT_EQ(result.completion_code, 0) << Class1Peer::CompletionText(result.completion_code);
    EXPECT_EQ(result.pages_rx, 1);
    ASSERT_EQ(peer.dialled().size(), 1u);
    EXPECT_EQ(peer.dialled()[0], "5550199");
    // The received page, read back by libtiff's own tool.
    RunResult info = ov::test::Run({"tiffinfo", options.rx_tiff.string()});
    EXPECT_EQ(info.exit_code, 0);

    auto log = SentLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, "Far End");
    EXPECT_EQ(log[0].number, "555-0199");
    EXPECT_EQ(log[0].status, "Ok");
    EXPECT_EQ(w_->QueueView->topLevelItem(0)->text(2), "Sent");
    EXPECT_TRUE(w_->Queue().SendQueue->isEmpty());
    EXPECT_FALSE(fs::exists(apf));
    EXPECT_TRUE(fs::exists(fs::path(apf).replace_extension(".tif")));
    // The sent history shows the fax.
    w_->LoadSentList();
    ASSERT_EQ(w_->SentView->topLevelItemCount(), 1);
    QStringList cells;
    for (int c = 0; c < w_->SentView->columnCount(); ++c)
        cells << w_->SentView->topLevelItem(0)->text(c);
    EXPECT_TRUE(cells.contains("Far End")) << cells.join('|').toStdString();
    EXPECT_TRUE(cells.contains("Ok")) << cells.join('|').toStdString();
}

TEST_F(SendToPeerTest, FailedCallsGiveTheirWordsAndTries) {
    struct Row {
        Class1Peer::CallFailure failure;
        const char* word;
        int attempts;
    } rows[] = {
        {Class1Peer::CallFailure::Busy, "Busy", 2},
        {Class1Peer::CallFailure::NoDialtone, "No Dial Tone", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.word);
        Class1Peer::Options options;
        options.failure = r.failure;
        options.answer_after = std::chrono::milliseconds(200);
        Class1Peer peer(options);
        Open(peer);
        const std::string apf = PrintJob();
        ASSERT_FALSE(apf.empty());
        w_->ProcessQueueItem(apf);
        EXPECT_EQ(w_->SendManager->ResultText, r.word);
        EXPECT_EQ(w_->SendManager->Attempts, r.attempts);
        EXPECT_EQ(static_cast<int>(peer.dialled().size()), r.attempts);
        auto log = SentLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].status, r.word);
        EXPECT_EQ(w_->QueueView->topLevelItem(0)->text(2), "Not Sent");
        w_.reset();
        fs::remove(app::Globals().SentLogFile);
    }
}

TEST_F(SendToPeerTest, CancelWhileDiallingIsNotRetried) {
    Class1Peer::Options options;
    options.answer_after = std::chrono::seconds(30);
    Class1Peer peer(options);
    Open(peer);
    const std::string apf = PrintJob();
    ASSERT_FALSE(apf.empty());
    // Cancel once the number has been dialled.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!peer.dialled().empty()) {
            poll.stop();
            w_->FmFaxProgress->cancelbuttonClick();
        }
    });
    poll.start(50);
    w_->ProcessQueueItem(apf);
    EXPECT_EQ(w_->SendManager->ResultText, "User Cancel");
    EXPECT_EQ(w_->SendManager->Attempts, 1);
    EXPECT_EQ(peer.dialled().size(), 1u);
    EXPECT_EQ(w_->QueueView->topLevelItem(0)->text(2), "Cancelled");
}

} // namespace
} // namespace ov::test
