// A document printed to the fax printer is faxed by the program to a real fax terminal (spandsp
// behind a Class 1 modem on a pseudo-terminal), logged in "sent.dat", and shown in the queue and
// in the sent history, with the cover page chosen for it in front; and the ways a call goes wrong
// give their result words.
#include "app/documents/scanning.h"
#include "app/main_window/fax_printer_setup.h"
#include "app/sending/send_fax_line.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "cover_pages/cover_filling.h"
#include "platform/imaging/tiff_document.h"
#include "tests/app/main_window_fixture.h"
#include "tests/cover_pages/template_bytes.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/peers/sane/sane_test_backend.h"
#include "tests/platform/imaging_fixtures.h"

#include <QLabel>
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
    // `cups`: a CUPS with the fax printer's queue is there; without, no cupsd runs at all and the
    // program's own printing and fax printer set-up meet that.
    void Open(Class1Peer& peer, bool cups = true) {
        ASSERT_EQ(peer.Start(), 0);
        app::Settings& s = app::Globals();
        w_ = std::make_unique<PeerWindow>(QStringList{}, &prompts_);
        if (cups) {
            w_->printers = {"Office Laser", "VED_Ize_Zedazez"};
        } else {
            ::setenv("CUPS_SERVER", (home_ / "no-cups.sock").c_str(), 1);
            w_->Services().printing = w_->NewPrintingPart();
            w_->Services().fax_printer = std::make_unique<app::TFaxPrinterSetup>("", w_->Ask());
        }
        Create(*w_);
        w_->Queue().QueueTimer->stop(); // jobs are taken by hand below
        if (cups) s.FaxTo = "VED Ize Zedazez";
        s.ComPort = peer.device_path();
        s.FaxClass = 1;
        s.RedialAttempts = 1;
        s.mo_send_init = "ATZ";
        s.mo_send_baud = 9600;
        s.CompanyName = "Orvane Test";
        s.CompanyFaxNumber = "555 0100";
        w_->Job().SendManager->RetryPauseMs = 1000;
        // The recipient typed into the dialog.
        TypeRecipient(w_->Job().FmSelect, "Far End", "555-0199");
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
    // The call ends well with `pages` pages, which libtiff reads back from the peer's file.
    static void ExpectReceived(Class1Peer& peer, const fs::path& tiff, int pages) {
        ASSERT_TRUE(peer.WaitForCallEnd(std::chrono::seconds(120)));
        const Class1Peer::Result result = peer.result();
        EXPECT_EQ(result.completion_code, 0) << Class1Peer::CompletionText(result.completion_code);
        EXPECT_EQ(result.pages_rx, pages);
        int count = 0;
        ASSERT_EQ(imaging::TiffPageCount(tiff, count), 0);
        ASSERT_EQ(count, pages);
    }
    // The user's cover page folder, made when missing.
    static fs::path CoverFolder() {
        const fs::path folder = fs::path(app::Globals().ProgramDir) / "CoverPages";
        fs::create_directories(folder);
        return folder;
    }
    // A bold text field of a cover page, an inch from the left and six inches wide.
    static cover::CoverField BoldText(double top, double height_px, std::string text) {
        cover::CoverField f;
        f.Bounds = {1, top, 6, 1};
        f.Font.Name = "DejaVu Sans";
        f.Font.Height = int(-height_px);
        f.Font.Bold = true;
        f.Text = std::move(text);
        return f;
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
    const app::HistoryList& sent = w_->ListOf(w_->SentView);
    ASSERT_EQ(sent.RowCount(), 1);
    QStringList cells;
    for (int c = 0; c <= sent.ArchivedColumn(); ++c)
        cells << sent.Text(0, c);
    EXPECT_TRUE(cells.contains("Far End")) << cells.join('|').toStdString();
    EXPECT_TRUE(cells.contains("Ok")) << cells.join('|').toStdString();
}

// With no CUPS at all (no cupsd, so no fax printer queue for other programs), "Scan & Send Fax"
// still faxes the program's own scan: the start said once why other programs cannot fax.
TEST_F(SendToPeerTest, ScanAndSendFaxesThePagesOfTheTestScannerWithNoCupsAtAll) {
    // SANE's test scanner behind a private configuration, read when the first scan starts.
    UseSaneTestBackend(home_.path(), "number_of_devices 1\ngeometry_max 400.0\ngeometry_quant 0.0\n");
    Class1Peer::Options options;
    options.rx_tiff = home_ / "received.tif";
    Class1Peer peer(options);
    Open(peer, false);
    ASSERT_EQ(prompts_.informed.size(), 1u);
    EXPECT_TRUE(prompts_.informed[0].startsWith("CUPS, the printing system, is not running"))
        << prompts_.informed[0].toStdString();
    EXPECT_TRUE(app::Globals().FaxTo.empty());
    prompts_.informed.clear();
    prompts_.asked.clear(); // "Do you want to set options now ?", answered No
    w_->Services().scanning = w_->NewScanningPart();
    app::Settings& s = app::Globals();
    s.UseSelelectedSize = true; // a short page: the call runs in real time
    s.DefaultPageWidth = 8.5;
    s.DefaultPageLength = 3;
    s.ShowScannerSetupBeforeScan = false;
    s.FlatBed = true;
    s.ScanUntilDone = false;
    auto& scanner = dynamic_cast<app::TScanning&>(*w_->Services().scanning);
    scanner.ImgScan1->ChosenOptions() = {{"resolution", "100"}, {"test-picture", "Grid"}};
    w_->Edit1->setValue(2);
    prompts_.answers = {app::Prompts::Answer::Ok}; // "Load Page 2 in Scanner"

    // "Scan && Send Fax" with nothing shown: the scan, then the fax printer, then the queue.
    w_->btnFaxClick();
    QApplication::processEvents();
    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0], "Page 1 Scanned.  Load Page 2 in Scanner");
    EXPECT_TRUE(fs::path(scanner.CurrentDocument).filename().string().starts_with("Fax"));
    ASSERT_EQ(w_->Queue().SendQueue->size(), 1);
    const std::string apf = w_->Queue().SendQueue->first()->FileName;
    w_->ProcessQueueItem(apf);

    ASSERT_NO_FATAL_FAILURE(ExpectReceived(peer, options.rx_tiff, 2));
    // The grid of black and white squares arrives as such: about half of each inked line is black
    // (the page below the short scan is white).
    imaging::PageRaster received;
    ASSERT_EQ(imaging::ReadPage(options.rx_tiff, 1, received), 0);
    EXPECT_EQ(received.width, 1728u);
    std::size_t black = 0, inked_rows = 0;
    const std::size_t row_bytes = received.BytesPerRow();
    for (std::size_t y = 0; y < received.height; ++y) {
        std::size_t in_row = 0;
        for (std::size_t x = 0; x < row_bytes; ++x)
            in_row += std::size_t(__builtin_popcount(received.pixels[y * row_bytes + x]));
        black += in_row;
        inked_rows += in_row > 0;
    }
    ASSERT_GT(inked_rows, 0u);
    const double share = double(black) / (double(received.width) * double(inked_rows));
    EXPECT_GT(share, 0.3);
    EXPECT_LT(share, 0.6);
    ASSERT_EQ(SentLog().size(), 1u);
    EXPECT_EQ(SentLog()[0].status, "Ok");
    EXPECT_TRUE(prompts_.warned.empty()) << prompts_.warned.front().toStdString();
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
        EXPECT_EQ(w_->Job().SendManager->LastResult().ResultText, r.word);
        EXPECT_EQ(w_->Job().SendManager->LastResult().Attempts, r.attempts);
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
            w_->Job().FmFaxProgress->cancelbuttonClick();
        }
    });
    poll.start(50);
    w_->ProcessQueueItem(apf);
    EXPECT_EQ(w_->Job().SendManager->LastResult().ResultText, "User Cancel");
    EXPECT_EQ(w_->Job().SendManager->LastResult().Attempts, 1);
    EXPECT_EQ(peer.dialled().size(), 1u);
    EXPECT_EQ(w_->QueueView->topLevelItem(0)->text(2), "Cancelled");
}

// Quarter-inch cells of an 8.5 x 11 inch page that hold ink, drawn `scale_x` x `scale_y` fax
// pixels per page pixel; rows above `from_inch` are left out (the fax header line lies there).
std::vector<bool> InkCells(const std::function<bool(int, int)>& black, int width, int height,
                           double px_per_inch_x, double px_per_inch_y, double from_inch) {
    constexpr int kCols = 34, kRows = 44;
    std::vector<bool> cells(kCols * kRows, false);
    for (int y = int(from_inch * px_per_inch_y); y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int cx = int(x / px_per_inch_x * 4), cy = int(y / px_per_inch_y * 4);
            if (cx < kCols && cy < kRows && black(x, y)) cells[std::size_t(cy * kCols + cx)] = true;
        }
    return cells;
}

TEST_F(SendToPeerTest, CoverPageChosenForTheFaxArrivesAsItsFirstPage) {
    Class1Peer::Options options;
    options.rx_tiff = home_ / "received.tif";
    Class1Peer peer(options);
    Open(peer);
    // The template the user chose: large text fields, a message and a picture.
    const fs::path folder = CoverFolder();
    cover::CoverTemplate memo;
    memo.Fields = {BoldText(1, 40, "To: $R"), BoldText(2, 28, "$M")};
    cover::CoverField box;
    box.Kind = cover::FieldKind::Image;
    box.Bounds = {1, 5, 3, 1};
    box.Bitmap = NetpbmBmp(home_.path(), "black", 8, 8);
    memo.Fields.push_back(box);
    cover::WriteCoverTemplateFile(folder / "Memo.fcp", memo);
    w_->Job().FmSelect->PickCover = [](app::CoverChoice& c) {
        c.Caption = "Memo";
        c.Message = "Please call me\r\nbefore noon";
        return true;
    };
    TypeRecipient(w_->Job().FmSelect, "Far End", "555-0199", true);
    const std::string apf = PrintJob();
    ASSERT_FALSE(apf.empty());

    w_->ProcessQueueItem(apf);

    ASSERT_NO_FATAL_FAILURE(ExpectReceived(peer, options.rx_tiff, 2));
    imaging::PageRaster received;
    ASSERT_EQ(imaging::ReadPage(options.rx_tiff, 1, received), 0);

    // The page as our renderer draws it for this recipient.
    cover::CoverValues values;
    values.RecipientName = "Far End";
    values.Message = "Please call me\r\nbefore noon";
    cover::FillCoverTemplate(memo, values);
    const QImage expected = cover::RenderCoverImage(memo, cover::PageGeometry{});
    // The fax printer lays the 8.5-inch page on its 1728-pixel line, shrunk a little to fit.
    const double shrink = std::min(1.0, 1728 / (8.5 * 204));
    const auto ours = InkCells([&](int x, int y) { return qGray(expected.pixel(x, y)) < 128; },
                               expected.width(), expected.height(), 854 / 8.5, 1105 / 11.0, 0.5);
    // The sender puts its header line above the page: line the pages up by the rows it added.
    int both = 0, either = 1, best_shift = 0;
    for (int shift = 0; shift <= 80; shift += 2) {
        const auto theirs = InkCells(
            [&](int x, int y) { return received.IsBlack(std::uint32_t(x), std::uint32_t(y + shift)); },
            int(received.width), int(received.height) - shift, 204 * shrink, received.y_resolution * shrink,
            0.5);
        int b = 0, e = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            b += ours[i] && theirs[i];
            e += ours[i] || theirs[i];
        }
        if (e > 0 && double(b) / e > double(both) / either) both = b, either = e, best_shift = shift;
    }
    ASSERT_GT(both, 20);
    EXPECT_GE(double(both) / either, 0.9) << both << " of " << either << " cells, rows moved " << best_shift;
    EXPECT_FALSE(fs::exists(folder / "ov2k2temp.fcp"));
}

// Two faxes in a row: the first with a cover page, title and message chosen, the second with none
// chosen (and no default page). The second far end receives the document alone.
TEST_F(SendToPeerTest, NextFaxWithNoCoverPageChosenArrivesWithoutTheEarlierOne) {
    Class1Peer::Options options;
    options.rx_tiff = home_ / "first.tif";
    Class1Peer first(options);
    Open(first);
    cover::CoverTemplate urgent;
    urgent.Fields = {BoldText(1, 40, "URGENT FAX $S"), BoldText(2, 28, "$M")};
    cover::WriteCoverTemplateFile(CoverFolder() / "Urgent.fcp", urgent);
    w_->Job().FmSelect->PickCover = [](app::CoverChoice& c) {
        c.Caption = "Urgent";
        c.Subject = "Quarterly figures";
        c.Message = "Figures attached";
        return true;
    };
    TypeRecipient(w_->Job().FmSelect, "Far End", "555-0199", true);
    std::string apf = PrintJob();
    ASSERT_FALSE(apf.empty());
    w_->ProcessQueueItem(apf);
    ASSERT_NO_FATAL_FAILURE(ExpectReceived(first, options.rx_tiff, 2));

    options.rx_tiff = home_ / "second.tif";
    Class1Peer second(options);
    ASSERT_EQ(second.Start(), 0);
    app::Globals().ComPort = second.device_path();
    QString label;
    AnswerRecipients(w_->Job().FmSelect, [&label](app::TFmSelect& d) {
        label = d.cplabel->text();
        d.Edit1->setText("Other Client");
        d.Edit2->setText("555-0142");
    });
    apf = PrintJob();
    ASSERT_FALSE(apf.empty());
    w_->ProcessQueueItem(apf);
    EXPECT_EQ(label, "Default Cover Page: (None)");
    ASSERT_NO_FATAL_FAILURE(ExpectReceived(second, options.rx_tiff, 1));
    EXPECT_EQ(second.dialled(), std::vector<std::string>{"5550142"});
    const auto log = SentLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].name, "Other Client");
    EXPECT_EQ(log[1].status, "Ok");
}

} // namespace
} // namespace ov::test
