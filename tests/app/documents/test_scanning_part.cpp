// Scanning and copying in the main window against SANE's own "test" scanner, configured through a
// private SANE_CONFIG_DIR whose scan area reaches beyond a Letter page; copies print to a private
// cupsd.
#include "app/documents/image_tab.h"
#include "app/documents/scanning.h"
#include "app_core/settings.h"
#include "platform/imaging/page_view.h"
#include "platform/imaging/tiff_document.h"
#include "platform/print/print_dialogs.h"
#include "tests/app/main_window_fixture.h"
#include "tests/app/modal_dialogs.h"
#include "tests/app/queue_window.h"
#include "tests/peers/cups/printed_pages.h"
#include "tests/peers/sane/sane_test_backend.h"
#include "tests/platform/imaging_fixtures.h"

#include <QComboBox>
#include <QDate>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <utility>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using Answer = app::Prompts::Answer;

class ScanningWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // Each test runs in its own process: SANE reads this configuration once, at its start.
        UseSaneTestBackend(home_.path() / "sane",
                           "number_of_devices 1\nresolution 50.0\ngeometry_max 400.0\ngeometry_quant 0.0\n",
                           scanner_);
    }
    // A window with its own scanning part and no questions before a scan.
    std::unique_ptr<TestMainWindow> Window(const std::string& settings) {
        WriteIni("UseSelelectedSize=1\nShowScannerSetupBeforeScan=0\nPauseAfterScan=0\n" + settings);
        auto w = Make({"-ns"});
        w->Services().scanning = w->NewScanningPart();
        Create(*w);
        return w;
    }
    static app::TScanning& Part(TestMainWindow& w) {
        return dynamic_cast<app::TScanning&>(*w.Services().scanning);
    }
    static std::vector<imaging::PageInfo> Pages(const std::string& file) {
        std::vector<imaging::PageInfo> pages;
        EXPECT_EQ(imaging::ReadPageInfos(file, pages), imaging::kImagingOk) << file;
        return pages;
    }
    bool scanner_ = true; // false: SANE finds no scanner
};

TEST_F(ScanningWindow, PagesFromTheFlatbedOrTheFeederWithTheirPrompts) {
    struct Row {
        const char* name;
        std::string settings;
        int page_count;
        std::vector<Answer> answers;
        int pages;                      // in the document; 0: cancelled
        std::vector<std::string> asked; // prompts in order
    } rows[] = {
        {"three flatbed pages",
         "FlatBed=1\nScanUntilDone=0\n",
         3,
         {Answer::Ok, Answer::Ok},
         3,
         {"Page 1 Scanned.  Load Page 2 in Scanner", "Page 2 Scanned.  Load Page 3 in Scanner"}},
        {"one flatbed page", "FlatBed=1\nScanUntilDone=0\n", 1, {}, 1, {}},
        {"continuous until No",
         "FlatBed=1\nScanUntilDone=1\n",
         1,
         {Answer::Yes, Answer::Yes, Answer::No},
         3,
         {"Page 1 Scanned.  More Pages to Scan ?", "Page 2 Scanned.  More Pages to Scan ?",
          "Page 3 Scanned.  More Pages to Scan ?"}},
        {"cancelled at a prompt",
         "FlatBed=1\nScanUntilDone=0\n",
         3,
         {Answer::Ok, Answer::Cancel},
         0,
         {"Page 1 Scanned.  Load Page 2 in Scanner", "Page 2 Scanned.  Load Page 3 in Scanner"}},
        {"feeder, pages asked for", "FlatBed=0\nScanUntilDone=0\n", 4, {}, 4, {}},
        // The test scanner's feeder is empty after 10 pages.
        {"feeder until empty", "FlatBed=0\nScanUntilDone=1\n", 1, {}, 10, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        prompts_ = {};
        prompts_.answers.assign(row.answers.begin(), row.answers.end());
        auto w = Window(row.settings);
        w->Edit1->setValue(row.page_count);
        w->ScanDocuments1Click();
        app::TScanning& part = Part(*w);
        std::vector<std::string> asked;
        for (const QString& q : prompts_.asked)
            asked.push_back(q.toStdString());
        EXPECT_EQ(asked, row.asked);
        EXPECT_FALSE(part.Scanning);
        const fs::path file = part.CurrentDocument;
        // "Scan" + the day as mmddyy + five digits, in "Scanning".
        EXPECT_EQ(file.parent_path(), Root() / "Scanning");
        EXPECT_EQ(file.filename().string().substr(0, 10),
                  "Scan" + QDate::currentDate().toString("MMddyy").toStdString());
        if (row.pages == 0) {
            EXPECT_FALSE(fs::exists(file));
            EXPECT_FALSE(w->ImgEdit1->ImageDisplayed());
            EXPECT_EQ(w->StatusPanels[0]->text(), "Ready");
        } else {
            EXPECT_EQ(int(Pages(file).size()), row.pages);
            EXPECT_EQ(w->ImgEdit1->Image().toStdString(), file.string());
            EXPECT_EQ(w->StatusPanels[0]->text(),
                      QString::number(row.pages) + (row.pages == 1 ? " Page" : " Pages"));
            EXPECT_TRUE(w->StatusPanels[2]->text().endsWith(" bytes"));
        }
        EXPECT_TRUE(prompts_.errors.empty());
        w->close();
    }
}

// After a scan of two pages, the status bar, the zoom box and the commands follow what the user
// opens next (a one-page document, a file that cannot be shown) and the empty tab Clear leaves.
TEST_F(ScanningWindow, TheStatusAndCommandsFollowTheDocumentOpenedAndCleared) {
    auto w = Window("FlatBed=0\nScanUntilDone=0\n");
    w->resize(1000, 700);
    w->show();
    app::TImageTab& tab = w->ImageTab();
    const auto scan_two_pages = [&] {
        w->Edit1->setValue(2);
        w->ScanDocuments1Click();
        ASSERT_EQ(w->StatusPanels[0]->text(), "2 Pages");
        ASSERT_TRUE(w->FaxSelectedPages1->isEnabled());
        ASSERT_TRUE(w->ZoomCombo->isEnabled());
    };
    const auto open = [&](const fs::path& file) {
        tab.GetOpenFileName = [file] { return QString::fromStdString(file.string()); };
        w->OpenFax1->trigger();
    };
    const auto nothing_acts_on_a_document = [&](const char* when) {
        EXPECT_FALSE(w->ImgEdit1->ImageDisplayed()) << when;
        EXPECT_FALSE(w->FaxSelectedPages1->isEnabled()) << when;
        EXPECT_FALSE(w->ZoomCombo->isEnabled()) << when;
        EXPECT_EQ(w->ZoomCombo->currentText(), "100%") << when;
        EXPECT_FALSE(w->btnReset->isEnabled()) << when;
        EXPECT_FALSE(w->Print1->isEnabled()) << when;
        EXPECT_EQ(w->ThumbBox->count(), 0) << when;
        EXPECT_EQ(w->StatusPanels[0]->text(), "Ready") << when;
        EXPECT_EQ(w->StatusPanels[1]->text(), "") << when; // no name
        EXPECT_EQ(w->StatusPanels[2]->text(), "") << when; // nor size of a document
    };

    scan_two_pages();
    const fs::path one = home_.path() / "one page.tif";
    MakeTiff(one, 425, 550, "-packbits");
    open(one);
    ASSERT_EQ(w->ImgEdit1->Image().toStdString(), one.string());
    EXPECT_EQ(w->StatusPanels[0]->text(), "Ready");
    EXPECT_EQ(w->StatusPanels[1]->text(), "one page.tif");
    EXPECT_EQ(tab.StatusBar2Panels[2]->text(), "Viewing Page 1 of 1");
    EXPECT_FALSE(w->FaxSelectedPages1->isEnabled());
    EXPECT_TRUE(w->ZoomCombo->isEnabled());
    EXPECT_TRUE(w->btnReset->isEnabled());
    Screenshot(w.get(), "image_tab_one_page_after_a_scan");
    w->btnReset->trigger();
    nothing_acts_on_a_document("after Clear");
    Screenshot(w.get(), "image_tab_cleared");

    scan_two_pages();
    const fs::path broken = home_.path() / "broken.tif";
    WriteFile(broken, "not a TIFF file");
    open(broken);
    ASSERT_FALSE(prompts_.errors.empty());
    EXPECT_EQ(prompts_.errors.back(), "The document could not be displayed.  The file may be corrupt.");
    nothing_acts_on_a_document("after a file that could not be shown");
    w->close();
}

TEST_F(ScanningWindow, ALetterPageIsScannedWholeInBlackAndWhite) {
    auto w = Window("FlatBed=1\nDefaultSizeIndex=13\n");
    w->ScanDocuments1Click();
    const std::vector<imaging::PageInfo> pages = Pages(Part(*w).CurrentDocument);
    ASSERT_EQ(pages.size(), 1u);
    // 8.5 x 11 inches at 50 dots per inch: the frame was set in millimetres and not cut at the
    // scanner's default area.
    // (The test scanner truncates 215.9 mm at 50 dpi to 424 pixels.)
    EXPECT_NEAR(pages[0].width, 425, 1);
    EXPECT_NEAR(pages[0].height, 550, 1);
    EXPECT_EQ(pages[0].bits_per_sample, 1);
    // The test picture is solid black: a one-bit page of black pixels, as libtiff's tools read it.
    const RunResult info = test::Run({"tiffinfo", Part(*w).CurrentDocument});
    EXPECT_NE(info.out.find("min-is-white"), std::string::npos) << info.out;
    w->close();
}

TEST_F(ScanningWindow, TheResolutionWarningFrom201DotsPerInch) {
    auto w = Window("FlatBed=1\nDontShowResMsg=0\n");
    app::TScanning& part = Part(*w);
    part.ImgScan1->ChosenOptions()["resolution"] = "200";
    int warnings = 0;
    WhenShown<app::TFmResMsg>([&](app::TFmResMsg& d) {
        ++warnings;
        Screenshot(&d, "scan_resolution_warning");
        d.CheckBox1->setChecked(true);
        d.Button1->click();
    });
    w->ScanDocuments1Click();
    EXPECT_EQ(Pages(part.CurrentDocument)[0].x_resolution, 200);
    EXPECT_EQ(warnings, 0);
    part.ImgScan1->ChosenOptions()["resolution"] = "201";
    w->ScanDocuments1Click();
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(app::Globals().DontShowResMsg);
    EXPECT_NE(ReadFile(IniPath()).find("DontShowResMsg=1"), std::string::npos);
    w->close();
}

TEST_F(ScanningWindow, TheSetupAndPageSizeDialogsSteerTheScan) {
    auto w = Window("FlatBed=1\nScanUntilDone=0\n");
    // The continuous mode check box: the page count is then not asked.
    w->cbScanUntilDone->click();
    EXPECT_TRUE(app::Globals().ScanUntilDone);
    EXPECT_FALSE(w->Edit1->isEnabled());
    w->cbScanUntilDone->click();
    EXPECT_FALSE(app::Globals().ScanUntilDone);
    EXPECT_TRUE(w->Edit1->isEnabled());
    app::Globals().UseSelelectedSize = false;
    // "Scanner Setup...": the scanner's own options; 100 dots per inch chosen.
    WhenShown<app::TFmScannerSetup>([](app::TFmScannerSetup& d) {
        Screenshot(&d, "scanner_setup");
        auto* resolution = qobject_cast<QDoubleSpinBox*>(d.Editor("resolution"));
        ASSERT_NE(resolution, nullptr);
        EXPECT_EQ(resolution->value(), 50);
        resolution->setValue(100);
        EXPECT_NE(qobject_cast<QComboBox*>(d.Editor("source")), nullptr);
        d.accept();
    });
    w->ScannerSetup1Click();
    EXPECT_EQ(Part(*w).ImgScan1->ChosenOptions(),
              (std::map<std::string, std::string>{{"resolution", "100"}}));
    // The page size asked: A4 from the paper list.
    WhenShown<app::TfmGetSize>([](app::TfmGetSize& d) {
        EXPECT_EQ(d.Edit1->text(), "8.50");
        EXPECT_EQ(d.Edit2->text(), "11.00");
        d.ComboBox1->setCurrentIndex(1);
        emit d.ComboBox1->activated(1);
        EXPECT_EQ(d.Edit1->text(), "8.27");
        EXPECT_EQ(d.Edit2->text(), "11.69");
        Screenshot(&d, "scan_page_size");
        d.Button1->click();
    });
    w->ScanDocuments1Click();
    std::vector<imaging::PageInfo> pages = Pages(Part(*w).CurrentDocument);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].x_resolution, 100);
    EXPECT_NEAR(pages[0].width, 827, 1);
    EXPECT_NEAR(pages[0].height, 1169, 1);
    Screenshot(w.get(), "scanned_document");
    // Declining the page size scans nothing.
    const std::string before = Part(*w).CurrentDocument;
    WhenShown<app::TfmGetSize>([](app::TfmGetSize& d) { d.Button2->click(); });
    w->ScanDocuments1Click();
    EXPECT_EQ(Part(*w).CurrentDocument, before);
    w->close();
}

// What the user chose in "Scanner Setup..." is the scanner's set-up in the next run too: kept in the
// program INI file for that scanner, shown when the dialog opens again, and set before each scan.
TEST_F(ScanningWindow, TheScannerSetupIsKeptForTheNextRun) {
    auto w = Window("FlatBed=1\nScanUntilDone=0\n");
    WhenShown<app::TFmScannerSetup>([](app::TFmScannerSetup& d) {
        auto* resolution = qobject_cast<QDoubleSpinBox*>(d.Editor("resolution"));
        ASSERT_NE(resolution, nullptr);
        EXPECT_EQ(resolution->value(), 50);
        resolution->setValue(100);
        d.accept();
    });
    w->ScannerSetup1Click();
    w->close();
    w.reset();
    const std::string text = ReadFile(IniPath());
    EXPECT_NE(text.find("[Scanner Setup test:0]\nresolution=100\n"), std::string::npos) << text;
    EXPECT_EQ(fs::status(IniPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The next run, as the program starts: the dialog starts from 100 dots per inch (and is left
    // with Cancel), and a Letter page is scanned at 100 dots per inch.
    w = Make({"-ns"});
    w->Services().scanning = w->NewScanningPart();
    Create(*w);
    EXPECT_TRUE(Part(*w).ImgScan1->ChosenOptions().empty());
    double shown = 0;
    WhenShown<app::TFmScannerSetup>([&](app::TFmScannerSetup& d) {
        if (auto* resolution = qobject_cast<QDoubleSpinBox*>(d.Editor("resolution")))
            shown = resolution->value();
        d.reject();
    });
    w->ScannerSetup1Click();
    EXPECT_EQ(shown, 100);
    w->ScanDocuments1Click();
    std::vector<imaging::PageInfo> pages = Pages(Part(*w).CurrentDocument);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].x_resolution, 100);
    EXPECT_NEAR(pages[0].width, 850, 1);
    w->close();
    w.reset();

    // A kept value the scanner no longer takes: a number out of its range is clamped, a choice it
    // does not offer and an option it does not have are passed over. Another scanner's set-up is
    // not used.
    std::string edited = ReadFile(IniPath());
    const std::string kept = "[Scanner Setup test:0]\nresolution=100\n";
    ASSERT_NE(edited.find(kept), std::string::npos) << edited;
    edited.replace(edited.find(kept), kept.size(),
                   "[Scanner Setup test:0]\nresolution=0\ntest-picture=Solid grey\nsharpness=3\n"
                   "[Scanner Setup test:1]\nresolution=300\n");
    WriteFile(IniPath(), edited);
    w = Make({"-ns"});
    w->Services().scanning = w->NewScanningPart();
    Create(*w);
    w->ScanDocuments1Click();
    EXPECT_TRUE(prompts_.errors.empty()) << prompts_.errors[0].toStdString();
    pages = Pages(Part(*w).CurrentDocument);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].x_resolution, 1);
    EXPECT_EQ(pages[0].bits_per_sample, 1);
    w->close();
}

// Cancel ends the scan and leaves nothing, pressed as soon as the window shows (before the scanner
// has started) or while the scanner runs.
TEST_F(ScanningWindow, CancelWhileTheScannerRunsLeavesNoDocument) {
    for (const bool at_once : {true, false}) {
        SCOPED_TRACE(at_once ? "as the window shows" : "while the scanner runs");
        prompts_.errors.clear();
        auto w = Window("FlatBed=1\n");
        app::TScanning& part = Part(*w);
        // The started scanner waits until Cancel has been pressed, however late that comes.
        std::mutex mutex;
        std::condition_variable changed;
        bool started = false, pressed = false, started_when_pressed = false;
        part.ImgScan1->on_scan_started = [&] {
            std::unique_lock lock(mutex);
            started = true;
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return pressed; });
        };
        QTimer poll;
        QElapsedTimer since_pressed;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            {
                std::lock_guard lock(mutex);
                if (pressed || !part.FmScanStatus->isVisible() || !(at_once || started)) return;
            }
            if (!at_once) Screenshot(part.FmScanStatus, "scan_progress");
            since_pressed.start();
            part.FmScanStatus->CancelButton->click();
            {
                std::lock_guard lock(mutex);
                pressed = true;
                started_when_pressed = started;
            }
            changed.notify_all();
        });
        poll.start(at_once ? 0 : 50);
        w->ScanDocuments1Click();
        part.ImgScan1->on_scan_started = nullptr;
        ASSERT_TRUE(pressed);
        // The first row presses Cancel before the scanner starts, the second while it runs.
        EXPECT_EQ(started_when_pressed, !at_once);
        EXPECT_LT(since_pressed.elapsed(), 20000);
        EXPECT_FALSE(fs::exists(part.CurrentDocument));
        EXPECT_FALSE(w->ImgEdit1->ImageDisplayed());
        EXPECT_TRUE(prompts_.errors.empty()) << prompts_.errors[0].toStdString();
        w->close();
    }
}

TEST_F(ScanningWindow, ADocumentThatCannotBeNamedIsNeverScanned) {
    WriteFile(Root() / "Scanning", "a file where the folder should be");
    auto w = Window("FlatBed=1\n");
    w->ScanDocuments1Click();
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].contains("cannot be named"));
    EXPECT_TRUE(Part(*w).CurrentDocument.empty());
    EXPECT_FALSE(w->ImgEdit1->ImageDisplayed());
    w->close();
}

// A document printed to the fax printer while a scan or a copy waits for its next page is a fax:
// it is named and queued as one, in "SentFaxes", not in the folder of the scans or the copies,
// which the close may empty.
TEST_F(ScanningWindow, ADocumentPrintedDuringAScanOrACopyIsAFax) {
    // The first page prompt is where the user prints from another program.
    struct PrintingPrompts : ScriptedPrompts {
        std::function<void()> at_prompt;
        Answer Ask(const QString& text, Buttons buttons) override {
            if (at_prompt) std::exchange(at_prompt, nullptr)();
            return ScriptedPrompts::Ask(text, buttons);
        }
    };
    const std::string day = QDate::currentDate().toString("MMddyy").toStdString();
    const struct {
        const char* name;
        void (app::TfmOV2Main::*command)();
        const char* folder;
        const char* prefix;
    } rows[] = {
        {"scan", &app::TfmOV2Main::ScanDocuments1Click, "Scanning", "Scan"},
        {"copy", &app::TfmOV2Main::btnCopyClick, "Copies", "Copy"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteIni("UseSelelectedSize=1\nShowScannerSetupBeforeScan=0\nPauseAfterScan=0\nFlatBed=1\n"
                 "ScanUntilDone=0\n");
        PrintingPrompts prompts;
        prompts.fallback = Answer::Ok;
        auto w = std::make_unique<QueueWindow>(QStringList{"-ns"}, &prompts);
        w->Services().scanning = w->NewScanningPart();
        Create(*w);
        w->Queue().QueueTimer->stop();
        w->Edit1->setValue(2);
        std::string printed;
        prompts.at_prompt = [&] {
            // (The job of an earlier row comes back from the queue file.)
            const qsizetype queued = w->Queue().SendQueue->size();
            ASSERT_EQ(w->Queue().FaxPrinter->PrintPages(Part(*w).CurrentDocument, 1, 1, "Letter"), 0);
            QApplication::processEvents();
            ASSERT_EQ(w->Queue().SendQueue->size(), queued + 1);
            printed = w->Queue().SendQueue->back()->FileName;
        };
        (w.get()->*row.command)();
        ASSERT_FALSE(printed.empty());
        EXPECT_EQ(fs::path(printed).parent_path(), Root() / "SentFaxes");
        EXPECT_EQ(fs::path(printed).filename().string().substr(0, 9), "Fax" + day);
        // The scan itself keeps its own kind of name.
        const fs::path scanned = Part(*w).CurrentDocument;
        EXPECT_EQ(scanned.parent_path(), Root() / row.folder);
        EXPECT_EQ(scanned.filename().string().substr(0, 4 + day.size()), row.prefix + day);
        EXPECT_EQ(int(Pages(scanned).size()), 2);
        w->close();
    }
}

class NoScanner : public ScanningWindow {
protected:
    void SetUp() override {
        scanner_ = false;
        ScanningWindow::SetUp();
    }
};

TEST_F(NoScanner, ScannerErrorIsShownAndNothingIsKept) {
    auto w = Window("FlatBed=1\n");
    w->ScanDocuments1Click();
    EXPECT_EQ(w->StatusPanels[0]->text(), "Scanner Error ");
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].startsWith(
        "An error has occurred while attempting to scan the document(s)\rThe error is: "));
    EXPECT_TRUE(prompts_.errors[0].endsWith(
        ".\rPlease make sure your scanner is properly connected to your computer."));
    EXPECT_EQ(prompts_.sounds, std::vector<std::string>{"alert.wav"});
    EXPECT_FALSE(fs::exists(Part(*w).CurrentDocument));
    w->close();
}

TEST_F(ScanningWindow, CopyScansThenPrintsEveryPage) {
    PrivateCups cups({});
    ASSERT_TRUE(cups.Error().empty()) << cups.Error();
    ASSERT_EQ(test::Run({"lpadmin", "-p", "paper", "-E", "-v", "file:/dev/null"}).exit_code, 0);
    prompts_.answers = {Answer::Ok, Answer::Ok}; // "Load Page 2", then "Ready to Print"
    auto w = Window("FlatBed=1\nScanUntilDone=0\nPrintTo=paper\nUseImagingPrinter=0\n");
    w->Services().printing = w->NewPrintingPart();
    app::Globals().PauseAfterScan = true;
    w->Edit1->setValue(2);
    bool range_fixed = false;
    WhenShown<print::TFmGetNumCopies>([&](print::TFmGetNumCopies& d) {
        range_fixed = !d.GroupBox1->isEnabled();
        Screenshot(&d, "copy_options");
        d.UpDown1->Up->click(); // 2 copies
        d.Button1->click();
    });
    w->btnCopyClick();
    EXPECT_TRUE(range_fixed);
    EXPECT_FALSE(Part(*w).Copying);
    const fs::path file = Part(*w).CurrentDocument;
    EXPECT_EQ(file.parent_path(), Root() / "Copies");
    EXPECT_EQ(file.filename().string().substr(0, 4), "Copy");
    ASSERT_EQ(prompts_.asked.size(), 2u);
    EXPECT_EQ(prompts_.asked[1], "Ready to Print, Click Ok to Continue");
    // Two pages, two copies: one job per page and copy, each page the scanned Letter page.
    const std::vector<CupsJob> jobs = CompletedJobs(cups, "paper");
    ASSERT_EQ(jobs.size(), 4u);
    const Bitmap printed = RenderPdfPage(jobs[0].document, 1, 50, 50, home_.path() / "render");
    const Box box = BlackBox(printed);
    EXPECT_NEAR(box.width, 425, 12);
    EXPECT_TRUE(prompts_.errors.empty());
    w->close();
}

} // namespace
} // namespace ov::test
