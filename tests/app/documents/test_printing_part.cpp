// The printing part against a private cupsd whose raw queues keep their jobs: the Print command
// with its options, received faxes, both ways of printing, the printer fallbacks and the
// program's own current printer.
#include "app/documents/printing.h"
#include "app_core/settings.h"
#include "platform/imaging/page_view.h"
#include "tests/app/app_test_env.h"
#include "tests/app/main_window_fixture.h"
#include "tests/app/modal_dialogs.h"
#include "tests/peers/cups/printed_pages.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::TPrinting;

class PrintingPart : public AppCoreTest {
protected:
    void SetUp() override {
        AppCoreTest::SetUp();
        ASSERT_TRUE(cups_.Error().empty()) << cups_.Error();
        for (const char* queue : {"paper", "laser"})
            ASSERT_EQ(test::Run({"lpadmin", "-p", queue, "-E", "-v", "file:/dev/null"}).exit_code, 0);
        ASSERT_EQ(test::Run({"lpadmin", "-p", "VED_Ize_Zedazez", "-E", "-v", "file:/dev/null", "-D",
                             "VED Ize Zedazez"})
                      .exit_code,
                  0);
        app::LoadSettings();
        app::Globals().FaxTo = "VED Ize Zedazez";
        app::Globals().PrintTo = "paper";
        services_.document = std::make_unique<ShownDocument>(*this);
        TPrinting::Wiring wiring;
        wiring.Beep = [this] { ++beeps_; };
        wiring.AskOptions = [this](print::PrintOptionsForm& form) {
            offered_ = form.Printers();
            return answer_ ? answer_(form) : false;
        };
        wiring.ChoosePrinter = [this](const std::vector<std::string>& printers, const std::string& current) {
            offered_ = printers;
            current_ = current;
            return choice_;
        };
        part_ = std::make_unique<TPrinting>(prompts_, services_, nullptr, std::move(wiring));
    }
    // Two marked pages: a document of the program's own.
    fs::path Document(int pages = 2) {
        const fs::path doc = Root() / "SentFaxes" / "doc.tif";
        std::vector<MarkedPageSpec> specs;
        for (int i = 1; i <= pages; ++i)
            specs.push_back({800, 1000, i, 100, 100});
        MakeMarkedTiff(doc, specs);
        return doc;
    }
    std::vector<int> Marks(const std::vector<CupsJob>& jobs, int page = 1) {
        std::vector<int> marks;
        for (const CupsJob& job : jobs)
            marks.push_back(PageMark(RenderPdfPage(job.document, page, 36, 36, home_.path() / "render")));
        return marks;
    }
    void ExpectNoSpoolFiles() {
        std::error_code ec;
        const fs::path temp = Root() / "Temp";
        EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp, ec)) << "left in " << temp;
    }

    // The Image tab as printing sees it: the view, and the program's page turns recorded.
    struct ShownDocument : app::DocumentService {
        explicit ShownDocument(PrintingPart& t) : t(t) {}
        PrintingPart& t;
        imaging::PageView* View() override { return &t.view_; }
        void SetPageChangeByProgram(bool on) override { t.page_changes_.push_back(on); }
    };

    PrivateCups cups_{{}};
    ScriptedPrompts prompts_;
    app::TServices services_;
    imaging::PageView view_;
    std::vector<bool> page_changes_;
    int beeps_ = 0;
    std::vector<std::string> offered_;
    std::string current_;
    std::function<bool(print::PrintOptionsForm&)> answer_;
    std::optional<std::string> choice_;
    std::unique_ptr<TPrinting> part_;
};

TEST_F(PrintingPart, ReceivedFaxesPrintAtFaxScaleEitherWay) {
    // A received fax as the program keeps it: a TIFF beside the APF name, pages narrower than the
    // fax line and without resolution (the unpacker's way), normal-resolution lines already doubled.
    const fs::path apf = Root() / "ReceivedFaxes" / "0101250001.apf";
    MakeMarkedTiff(fs::path(apf).replace_extension(".tif"), {{1600, 2000, 1, 0, 0}, {1500, 2100, 2, 0, 0}});

    app::Globals().UseImagingPrinter = false;
    part_->PrintReceivedFax(apf.string());
    std::vector<CupsJob> jobs = CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].title, "Orvane Fax Spooler sp001.tmp");
    EXPECT_EQ(jobs[1].title, "Orvane Fax Spooler sp002.tmp");
    // The fax is shown while it prints, as the program changes the page.
    EXPECT_EQ(view_.Image().toStdString(), fs::path(apf).replace_extension(".tif").string());
    EXPECT_EQ(page_changes_, (std::vector<bool>{true, false}));
    EXPECT_FALSE(part_->FmPrintStatus->isVisible());

    app::Globals().UseImagingPrinter = true;
    part_->PrintReceivedFax(apf.string());
    jobs = CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[2].title, "0101250001.tif");
    ASSERT_EQ(PdfPageCount(jobs[2].document), 2);

    // At 204 x 196 dots per inch each page comes out pixel for pixel: not enlarged to the paper.
    const std::vector<std::pair<fs::path, int>> printed = {
        {jobs[0].document, 1}, {jobs[1].document, 1}, {jobs[2].document, 1}, {jobs[2].document, 2}};
    const Bitmap sources[] = {MarkedPage(1600, 2000, 1), MarkedPage(1500, 2100, 2)};
    for (std::size_t i = 0; i < printed.size(); ++i) {
        SCOPED_TRACE(i);
        const Bitmap& source = sources[i % 2];
        const Bitmap page =
            RenderPdfPage(printed[i].first, printed[i].second, 204, 196, home_.path() / "render");
        const Box box = BlackBox(page);
        EXPECT_NEAR(box.left, 0, 1);
        EXPECT_NEAR(box.width, source.width, 2);
        EXPECT_NEAR(box.height, source.height, 2);
        EXPECT_LT(DifferenceInBox(page, source), 0.02);
    }
    EXPECT_EQ(beeps_, 0);
    EXPECT_TRUE(prompts_.errors.empty());
    ExpectNoSpoolFiles();

    // A fax whose TIFF document is missing prints nothing.
    part_->PrintReceivedFax((Root() / "ReceivedFaxes" / "missing.apf").string());
    EXPECT_EQ(CompletedJobs(cups_, "paper").size(), 3u);
}

TEST_F(PrintingPart, ThePrintCommandPrintsTheShownDocumentWithTheChosenOptions) {
    const fs::path doc = Document();
    ASSERT_EQ(view_.Display(QString::fromStdString(doc.string())), 0);
    answer_ = [](print::PrintOptionsForm& form) {
        form.ChoosePrinter(0); // "laser"
        form.SetCopiesText("3");
        form.SetCollate(true);
        form.SetReverse(true);
        return true;
    };
    // The fax printer is not offered.
    app::Globals().UseImagingPrinter = false;
    part_->PrintShownDocument();
    EXPECT_EQ(offered_, (std::vector<std::string>{"laser", "paper"}));
    EXPECT_EQ(part_->SelectedPrinterName, "laser");
    std::vector<CupsJob> jobs = CompletedJobs(cups_, "laser");
    ASSERT_EQ(jobs.size(), 6u);
    EXPECT_EQ(Marks(jobs), (std::vector<int>{2, 1, 2, 1, 2, 1}));
    EXPECT_EQ(jobs[0].title, "Orvane Fax Spooler sp002.tmp");

    // Through the edit control's way: still one job per page and copy, named after the document.
    // The dialog starts on PrintTo again.
    app::Globals().UseImagingPrinter = true;
    answer_ = [](print::PrintOptionsForm& form) {
        form.SetCopiesText("2");
        form.SetReverse(true);
        return true;
    };
    part_->PrintShownDocument();
    EXPECT_EQ(part_->SelectedPrinterName, "paper");
    jobs = CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(Marks(jobs), (std::vector<int>{2, 2, 1, 1}));
    EXPECT_EQ(jobs[0].title, "doc.tif");
    // At its own size (8 inches at 100 dots per inch).
    EXPECT_NEAR(BlackBox(RenderPdfPage(jobs[0].document, 1, 100, 100, home_.path() / "render")).width, 800,
                2);

    // Cancelled dialog, or an empty copies field: nothing.
    answer_ = [](print::PrintOptionsForm&) { return false; };
    part_->PrintShownDocument();
    answer_ = [](print::PrintOptionsForm& form) {
        form.SetCopiesText("");
        return true;
    };
    part_->PrintShownDocument();
    EXPECT_EQ(CompletedJobs(cups_, "laser").size(), 6u);
    EXPECT_EQ(CompletedJobs(cups_, "paper").size(), 4u);
    ExpectNoSpoolFiles();
    EXPECT_EQ(view_.Image().toStdString(), doc.string());
}

TEST_F(PrintingPart, APrinterThatIsGoneOrStopped) {
    const fs::path doc = Document();
    // The edit control's way warns of a printer that is not listed and prints nothing.
    app::Globals().PrintTo = "gone";
    EXPECT_FALSE(part_->PrintToDefaultPrinter(doc.string(), -1, -1, 1));
    EXPECT_EQ(beeps_, 1);
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_EQ(prompts_.warned[0], "Use Options to select the default printer");

    // The spooled way falls back on the system's default printer.
    ASSERT_EQ(test::Run({"lpadmin", "-d", "laser"}).exit_code, 0);
    EXPECT_TRUE(part_->PrintDocument("", doc.string(), 2, 2, 1, false, false));
    EXPECT_EQ(CompletedJobs(cups_, "laser").size(), 1u);

    // A stopped queue: the spooled way beeps and nothing is left behind; the edit control's way
    // reports the printer's refusal.
    app::Globals().PrintTo = "paper";
    ASSERT_EQ(test::Run({"cupsdisable", "paper"}).exit_code, 0);
    ASSERT_EQ(test::Run({"cupsreject", "paper"}).exit_code, 0);
    EXPECT_FALSE(part_->PrintDocument("", doc.string(), -1, -1, 2, false, false));
    EXPECT_EQ(beeps_, 2);
    EXPECT_TRUE(prompts_.errors.empty());
    EXPECT_FALSE(part_->PrintToDefaultPrinter(doc.string(), -1, -1, 1));
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].contains("not accepting jobs")) << prompts_.errors[0].toStdString();
    EXPECT_FALSE(part_->ImagingPrintBusy);
    ExpectNoSpoolFiles();
    const fs::path spool = Root() / "sp001.tmp";
    WriteFile(spool, "%PDF-1.4\n");
    EXPECT_FALSE(part_->RawPrintFile("paper", spool.string()));
    EXPECT_EQ(beeps_, 3);
    EXPECT_FALSE(fs::exists(spool));
}

TEST_F(PrintingPart, CancellingTheProgressWindowStopsThePrint) {
    const fs::path doc = Document(3);
    // Cancel is clicked as soon as the window shows.
    QTimer::singleShot(0, part_->FmPrintStatus, [this] { part_->FmPrintStatus->CancelButton->click(); });
    EXPECT_FALSE(part_->PrintDocument("", doc.string(), -1, -1, 2, false, false));
    EXPECT_FALSE(part_->FmPrintStatus->isVisible());
    EXPECT_EQ(beeps_, 0);
    EXPECT_TRUE(CompletedJobs(cups_, "paper").empty());
    ExpectNoSpoolFiles();
    // A print through the edit control while one runs does nothing.
    part_->ImagingPrintBusy = true;
    EXPECT_FALSE(part_->PrintToDefaultPrinter(doc.string(), -1, -1, 1));
    EXPECT_TRUE(prompts_.warned.empty());
}

TEST_F(PrintingPart, TheNormalPrinterIsTheCurrentOneButNeverTheFaxPrinter) {
    EXPECT_EQ(part_->InstalledPrinterNames(), (QStringList{"laser", "paper", "VED_Ize_Zedazez"}));
    EXPECT_EQ(part_->GetNormalPrinterName(), ""); // no default printer and none chosen
    ASSERT_EQ(test::Run({"lpadmin", "-d", "VED_Ize_Zedazez"}).exit_code, 0);
    part_->Printers().Refresh();
    EXPECT_EQ(part_->CurrentPrinterName(), "VED_Ize_Zedazez");
    EXPECT_EQ(part_->GetNormalPrinterName(), "paper");

    // "Printer Setup..." offers the paper printers and saves the choice.
    choice_ = "laser";
    part_->PrinterSetup();
    EXPECT_EQ(offered_, (std::vector<std::string>{"laser", "paper"}));
    EXPECT_EQ(current_, "paper");
    EXPECT_EQ(app::Globals().PrintTo, "laser");
    EXPECT_NE(ReadFile(IniPath()).find("PrintTo=laser"), std::string::npos);
    choice_.reset();
    part_->PrinterSetup();
    EXPECT_EQ(app::Globals().PrintTo, "laser");

    // The program's current printer comes back at the close; CUPS's default never moves.
    ASSERT_TRUE(part_->Printers().Select("laser"));
    EXPECT_EQ(part_->GetNormalPrinterName(), "laser");
    app::Globals().NormalPrinterName = "paper";
    part_->RestoreNormalPrinter();
    EXPECT_EQ(part_->CurrentPrinterName(), "paper");
    app::Globals().NormalPrinterName = "VED Ize Zedazez";
    part_->RestoreNormalPrinter();
    EXPECT_EQ(part_->CurrentPrinterName(), "paper");
    EXPECT_NE(test::Run({"lpstat", "-d"}).out.find("VED_Ize_Zedazez"), std::string::npos);
}

TEST_F(PrintingPart, CopiesAndPictureFilesPrintThroughTheSameWays) {
    // Copying hands over its pages and options; its printer steers later prints.
    const fs::path doc = Document();
    app::Globals().UseImagingPrinter = false;
    print::PrintOptions options;
    options.printer = "laser";
    options.last_page = 2;
    options.copies = 2;
    options.collate = true;
    part_->PrintPages(doc.string(), options);
    EXPECT_EQ(part_->SelectedPrinterName, "laser");
    EXPECT_EQ(Marks(CompletedJobs(cups_, "laser")), (std::vector<int>{1, 2, 1, 2}));

    const Bitmap bitmap = MarkedPage(600, 400, 3);
    const fs::path pbm = home_.path() / "page.pbm", bmp = home_.path() / "page.bmp";
    WriteFile(pbm, "P4\n600 400\n" + std::string(bitmap.bits.begin(), bitmap.bits.end()));
    ASSERT_EQ(test::Run({"sh", "-c", "ppmtobmp '" + pbm.string() + "' > '" + bmp.string() + "'"}).exit_code,
              0);
    EXPECT_TRUE(part_->PrintBitmapFile("paper", bmp.string()));
    // Not to a printer that is not listed, the fax printer among them.
    EXPECT_FALSE(part_->PrintBitmapFile("VED Ize Zedazez", bmp.string()));
    EXPECT_FALSE(part_->PrintBitmapFile("gone", bmp.string()));
    const std::vector<CupsJob> jobs = CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "page.bmp");
    EXPECT_EQ(Marks(jobs), std::vector<int>{3});
    EXPECT_TRUE(CompletedJobs(cups_, "VED_Ize_Zedazez").empty());
    EXPECT_TRUE(fs::exists(bmp));
    ExpectNoSpoolFiles();
}

// The window's "&Print" button as a user reaches it: without a document it opens "Printer Setup...",
// with one the options dialog, whose choices reach the printer.
class PrintingWindow : public MainWindowTest {};

TEST_F(PrintingWindow, ThePrintButtonChoosesThePrinterOrPrintsTheShownDocument) {
    PrivateCups cups({});
    ASSERT_TRUE(cups.Error().empty()) << cups.Error();
    for (const char* queue : {"paper", "laser"})
        ASSERT_EQ(test::Run({"lpadmin", "-p", queue, "-E", "-v", "file:/dev/null"}).exit_code, 0);
    WriteIni("PrintTo=paper\nUseImagingPrinter=0\nFaxTo=Orvane Fax\n");
    auto w = Make({"-ns"});
    w->Services().printing = w->NewPrintingPart();
    Create(*w);
    w->show();

    // No document: the button is "Printer Setup...", and the choice is saved.
    WhenShown<QInputDialog>([](QInputDialog& d) {
        Screenshot(&d, "printer_setup");
        d.setTextValue("laser");
        d.accept();
    });
    w->btnPrint->click();
    EXPECT_EQ(app::Globals().PrintTo, "laser");
    EXPECT_NE(ReadFile(IniPath()).find("PrintTo=laser"), std::string::npos);

    // A document shown: the options dialog; 2 copies, collated, back to front.
    const fs::path doc = Root() / "SentFaxes" / "doc.tif";
    MakeMarkedTiff(doc, {{800, 1000, 1, 100, 100}, {800, 1000, 2, 100, 100}});
    ASSERT_EQ(w->ImgEdit1->Display(QString::fromStdString(doc.string())), 0);
    Screenshot(w.get(), "main_window_document");
    auto* part = dynamic_cast<app::TPrinting*>(w->Services().printing.get());
    ASSERT_NE(part, nullptr);
    bool progress_seen = false;
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (!progress_seen && part->FmPrintStatus && part->FmPrintStatus->isVisible()) {
            progress_seen = true;
            Screenshot(part->FmPrintStatus, "print_progress");
        }
    });
    progress.start(0);
    WhenShown<print::TFmGetNumCopies>([](print::TFmGetNumCopies& d) {
        EXPECT_EQ(d.ComboBox1->currentText(), "laser");
        d.UpDown1->Up->click();
        d.cbCollate->click();
        d.Ordercombo->setCurrentIndex(1);
        emit d.Ordercombo->activated(1);
        Screenshot(&d, "print_options");
        d.Button1->click();
    });
    w->btnPrint->click();
    progress.stop();
    EXPECT_TRUE(progress_seen);
    const std::vector<CupsJob> jobs = CompletedJobs(cups, "laser");
    ASSERT_EQ(jobs.size(), 4u);
    std::vector<int> marks;
    for (const CupsJob& job : jobs)
        marks.push_back(PageMark(RenderPdfPage(job.document, 1, 36, 36, home_.path() / "render")));
    EXPECT_EQ(marks, (std::vector<int>{2, 1, 2, 1}));
    EXPECT_TRUE(CompletedJobs(cups, "paper").empty());
    EXPECT_TRUE(prompts_.errors.empty());
    w->close();
}

} // namespace
} // namespace ov::test
