// Printing documents to a private cupsd: raw queues to /dev/null whose jobs CUPS keeps
// (PreserveJobFiles), checked with lpstat and by rendering the kept PDF documents with pdftoppm.
#include "platform/imaging/tiff_document.h"
#include "platform/print/print_jobs.h"
#include "platform/print/printers.h"
#include "tests/peers/cups/printed_pages.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ov::print {
namespace {
namespace fs = std::filesystem;
using imaging::PageScale;
using test::Bitmap;
using test::Box;
using test::CupsJob;

// An empty title leaves the naming to the printer: spooled jobs are then named after their spool
// file, direct ones after the document.
DocumentPrint Print(const std::string& printer, const fs::path& document, int first, int last, int copies,
                    bool collate, bool reverse, PageScale scale, const std::string& title = {}) {
    DocumentPrint p;
    p.printer = printer;
    p.document = document;
    p.first_page = first;
    p.last_page = last;
    p.copies = copies;
    p.collate = collate;
    p.reverse = reverse;
    p.scale = scale;
    p.title = title;
    return p;
}

// Each test gets its own cupsd, scratch folder and "paper" queue, so job counts start at zero and
// queue changes don't reach other tests. Tests print through a DocumentPrinter on `temp_`, then
// read back the jobs that CUPS kept.
class PrintingCups : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // working cupsd.
        ASSERT_TRUE(cups_.Error().empty()) << cups_.Error();
        AddQueue("paper");
    }
    void AddQueue(const std::string& name, const std::vector<std::string>& more = {}) {
        // The place of -E matters: after -p it enables the queue and lets it accept jobs, while
        // before it lpadmin would take it as a request for encryption. The extra options follow,
        // so they apply to the same queue.
        std::vector<std::string> args = {"lpadmin", "-p", name, "-E", "-v", "file:/dev/null"};
        args.insert(args.end(), more.begin(), more.end());
        const test::RunResult r = test::Run(args);
        ASSERT_EQ(r.exit_code, 0) << r.out;
    }
    // Every spool file is gone: the print's own folder under "Temp" is removed with them.
    void ExpectNoSpoolFiles() {
        std::error_code ec;
        // is_empty returns false with an error when the folder is missing, so the second test is
        // needed to accept a folder that was never created or is already gone.
        EXPECT_TRUE(fs::is_empty(temp_, ec) || !fs::exists(temp_)) << "left in " << temp_;
    }
    // Looks at page 1 of each job only, which suits spooled jobs of one page. The result keeps the
    // order of `jobs`, so it shows the order of printing.
    std::vector<int> Marks(const std::vector<CupsJob>& jobs) {
        std::vector<int> marks;
        for (const CupsJob& job : jobs)
            marks.push_back(test::PageMark(test::RenderPdfPage(job.document, 1, 36, 36, dir_ / "render")));
        return marks;
    }

    // `temp_` is built from `dir_`, so `dir_` must be declared first. Members are destroyed in
    // reverse, which also ends `cups_` before the folder is removed.
    test::TempDir dir_;
    test::PrivateCups cups_{{}};
    fs::path temp_ = dir_ / "Temp";
};

TEST_F(PrintingCups, SpooledCopiesArriveAsOneJobPerPageAndCopyInOrder) {
    const fs::path doc = dir_ / "doc.tif";
    test::MakeMarkedTiff(doc, {{850, 1100, 1, 100, 100}, {850, 1100, 2, 100, 100}});
    DocumentPrinter printer(temp_);
    std::vector<int> percents;
    std::vector<std::string> texts;
    printer.OnProgress = [&](int percent, const std::string& text) {
        percents.push_back(percent);
        texts.push_back(text);
        return true;
    };
    DocumentPrint print = Print("paper", doc, 1, 2, 3, true, true, PageScale::PaperWidth);
    PrintResult result = printer.PrintSpooled(print);
    ASSERT_EQ(result.code, 0) << result.error;
    EXPECT_EQ(result.jobs, 6);
    // The first call is the setup at 0; then each step reports its own number out of 6, rounded
    // down, so 1 * 100 / 6 gives 16 and the sixth gives 100.
    EXPECT_EQ(percents, (std::vector<int>{0, 16, 33, 50, 66, 83, 100}));
    EXPECT_EQ(texts[0], "Setting up...");
    EXPECT_EQ(texts[1], "Printing Copy 1 of Page 2");
    EXPECT_EQ(texts[6], "Printing Copy 3 of Page 1");
    ExpectNoSpoolFiles();

    std::vector<CupsJob> jobs = test::CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 6u);
    // Collated and back to front, each of the three copies runs page 2, then page 1.
    EXPECT_EQ(Marks(jobs), (std::vector<int>{2, 1, 2, 1, 2, 1}));
    // The number in the spool name is the page's, not the job's, so all three copies of page 2
    // carry sp002.tmp.
    for (std::size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(jobs[i].title, i % 2 ? "Orvane Fax Spooler sp001.tmp" : "Orvane Fax Spooler sp002.tmp");
    // The spool file is a one-page PDF on the printer's paper, the page stretched to its width;
    // the document inside it is named without the blank.
    const test::RunResult info = test::Run({"pdfinfo", jobs[0].document.string()});
    EXPECT_NE(info.out.find("Title:           Orvane Fax Spoolersp002.tmp"), std::string::npos) << info.out;
    EXPECT_EQ(test::PdfPageCount(jobs[0].document), 1);
    double width_pt = 0, height_pt = 0;
    test::PdfPageSize(jobs[0].document, width_pt, height_pt);
    const Bitmap printed = test::RenderPdfPage(jobs[0].document, 1, 100, 100, dir_ / "render");
    const Box box = test::BlackBox(printed);
    EXPECT_NEAR(box.left, 0, 1);
    // PDF sizes are in points of 1/72 inch and the rendering has 100 pixels per inch: paper 612
    // points wide would give 850 pixels. The height follows from the page's own 1100 : 850.
    EXPECT_NEAR(box.width, width_pt * 100 / 72, 2);
    EXPECT_NEAR(box.height, width_pt * 100 / 72 * 1100 / 850, 2);
    // The first job holds page 2 because the order is reversed, so that is the page to compare
    // with.
    EXPECT_LT(test::DifferenceInBox(printed, test::MarkedPage(850, 1100, 2)), 0.03);

    print.collate = false;
    result = printer.PrintSpooled(print);
    ASSERT_EQ(result.code, 0) << result.error;
    jobs = test::CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 12u);
    // The queue still holds the six jobs of the first print, which must go before the order of the
    // new ones can be checked.
    jobs.erase(jobs.begin(), jobs.begin() + 6);
    EXPECT_EQ(Marks(jobs), (std::vector<int>{2, 2, 2, 1, 1, 1}));
    ExpectNoSpoolFiles();
}

TEST_F(PrintingCups, PagesAreScaledToTheirKind) {
    const fs::path doc = dir_ / "fax.tif";
    // A received fax: a normal-resolution page narrower than the fax line, a full fine page as the
    // fax unpacker writes it (no resolution), and a page much taller than the paper.
    test::MakeMarkedTiff(doc, {{1600, 1000, 1, 204, 98}, {1728, 2100, 2, 0, 0}, {400, 3000, 3, 100, 100}});
    DocumentPrinter printer(temp_);
    ASSERT_EQ(printer.PrintSpooled(Print("paper", doc, 1, 2, 1, false, false, PageScale::Fax)).code, 0);
    ASSERT_EQ(printer.PrintSpooled(Print("paper", doc, 3, 3, 1, false, false, PageScale::PaperWidth)).code,
              0);
    const std::vector<CupsJob> jobs = test::CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 3u);
    double width_pt = 0, height_pt = 0;
    test::PdfPageSize(jobs[0].document, width_pt, height_pt);
    const double paper_px = width_pt * 204 / 72; // the paper's width at 204 dots per inch

    // Rendered at the fax's own 204 x 196: the normal page twice as tall, not enlarged.
    Bitmap page = test::RenderPdfPage(jobs[0].document, 1, 204, 196, dir_ / "render");
    Box box = test::BlackBox(page);
    EXPECT_NEAR(box.width, 1600, 2);
    // 1000 rows at 98 per inch make the same height as 2000 rows at 196, so the rendering must
    // show the page doubled.
    EXPECT_NEAR(box.height, 2000, 2);
    EXPECT_LT(test::DifferenceInBox(page, test::MarkedPage(1600, 1000, 1)), 0.03);

    page = test::RenderPdfPage(jobs[1].document, 1, 204, 196, dir_ / "render");
    box = test::BlackBox(page);
    // A page without a resolution is taken as 204 x 196. On paper 612 points wide there are 1734
    // pixels and nothing shrinks; at 595 points there are about 1686, so both sides shrink by
    // about 0.976.
    const double shrink = std::min(1.0, paper_px / 1728);
    EXPECT_NEAR(box.width, 1728 * shrink, 2);
    EXPECT_NEAR(box.height, 2100 * shrink, 3);
    EXPECT_EQ(test::PageMark(page), 2);

    // The tall page fits the paper's height, in proportion.
    page = test::RenderPdfPage(jobs[2].document, 1, 72, 72, dir_ / "render");
    box = test::BlackBox(page);
    // PaperWidth leaves one device pixel free at the top, which at 600 dpi is 0.12 points. At 72
    // dots per inch, pixels and points are the same.
    EXPECT_NEAR(box.height, height_pt - 1 * 72.0 / 600, 2);
    EXPECT_NEAR(box.width, height_pt * 400 / 3000, 2);
    EXPECT_EQ(test::PageMark(page), 3);
    ExpectNoSpoolFiles();
}

TEST_F(PrintingCups, DirectPrintingSendsOneJobPerCopyOfTheRange) {
    const fs::path doc = dir_ / "doc.tif";
    test::MakeMarkedTiff(doc, {{800, 1000, 1, 100, 100}, {800, 1000, 2, 100, 100}, {800, 1000, 3, 100, 100}});
    DocumentPrinter printer(temp_);
    int steps = 0;
    // The handler's return value decides whether printing goes on; this one counts the calls and
    // always returns true.
    printer.OnProgress = [&](int, const std::string&) { return ++steps > 0; };
    const PrintResult result =
        printer.PrintDirect(Print("paper", doc, 2, 3, 2, false, false, PageScale::ActualSize));
    ASSERT_EQ(result.code, 0) << result.error;
    EXPECT_EQ(steps, 5); // setting up, then each page of each copy
    const std::vector<CupsJob> jobs = test::CompletedJobs(cups_, "paper");
    // PrintDirect puts the whole range into one job per copy, where PrintSpooled would have sent
    // four jobs of one page each.
    ASSERT_EQ(jobs.size(), 2u);
    for (const CupsJob& job : jobs) {
        EXPECT_EQ(job.title, "doc.tif");
        ASSERT_EQ(test::PdfPageCount(job.document), 2);
        // At its own size: 8 inches at 100 dots per inch.
        const Bitmap second = test::RenderPdfPage(job.document, 2, 100, 100, dir_ / "render");
        EXPECT_NEAR(test::BlackBox(second).width, 800, 2);
        // The job numbers its pages from 1, so its second page is page 3 of the document.
        EXPECT_EQ(test::PageMark(second), 3);
    }
    ExpectNoSpoolFiles();
}

TEST_F(PrintingCups, AnImageFilePrintsAsItsOnlyPage) {
    const Bitmap bitmap = test::MarkedPage(600, 400, 4);
    const fs::path pbm = dir_ / "page.pbm", bmp = dir_ / "page.bmp";
    // P4 is the packed form of PBM: a text header, then one bit per pixel. A width of 600 fills
    // exactly 75 bytes, so rows need no padding bits.
    test::WriteFile(pbm, "P4\n600 400\n" + std::string(bitmap.bits.begin(), bitmap.bits.end()));
    test::Sh("ppmtobmp '" + pbm.string() + "' > '" + bmp.string() + "'");
    DocumentPrinter printer(temp_);
    ASSERT_EQ(
        printer.PrintSpooled(Print("paper", bmp, 1, 1, 1, false, false, PageScale::PaperWidth, "page.bmp"))
            .code,
        0);
    const std::vector<CupsJob> jobs = test::CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 1u);
    // A title given by the caller replaces the name made from the spool file.
    EXPECT_EQ(jobs[0].title, "page.bmp");
    EXPECT_EQ(test::PageMark(test::RenderPdfPage(jobs[0].document, 1, 72, 72, dir_ / "render")), 4);
    // The image's file stays; only spool files are removed.
    EXPECT_TRUE(fs::exists(bmp));
}

TEST_F(PrintingCups, CancellingStopsBeforeTheNextPage) {
    const fs::path doc = dir_ / "doc.tif";
    test::MakeMarkedTiff(doc, {{850, 1100, 1, 100, 100}, {850, 1100, 2, 100, 100}});
    DocumentPrinter printer(temp_);
    int calls = 0;
    // The handler agrees to the setup and to page 1, then refuses at the third call. As the call
    // comes before its page is sent, exactly one job has gone out by then.
    printer.OnProgress = [&](int, const std::string&) { return ++calls < 3; };
    const PrintResult result =
        printer.PrintSpooled(Print("paper", doc, 1, 2, 2, true, false, PageScale::PaperWidth));
    EXPECT_EQ(result.code, imaging::kErrCancelled);
    EXPECT_EQ(result.jobs, 1);
    EXPECT_EQ(test::CompletedJobs(cups_, "paper").size(), 1u);
    ExpectNoSpoolFiles();
}

TEST_F(PrintingCups, UnreadablePagesAreSkipped) {
    const fs::path doc = dir_ / "doc.tif";
    test::MakeMarkedTiff(doc, {{850, 1100, 1, 100, 100}, {850, 1100, 2, 100, 100}});
    DocumentPrinter printer(temp_);
    // Pages 2 to 4 of a document of two: 3 and 4 are skipped, once each, whatever the copies.
    PrintResult result =
        printer.PrintSpooled(Print("paper", doc, 2, 4, 2, false, false, PageScale::PaperWidth));
    EXPECT_EQ(result.code, 0);
    // Only page 2 can be read, and its two copies make two jobs. A missing page adds one to
    // `skipped` however many copies were asked for.
    EXPECT_EQ(result.jobs, 2);
    EXPECT_EQ(result.skipped, 2);
    test::WriteFile(dir_ / "bad.tif", "II*\0broken");
    result =
        printer.PrintSpooled(Print("paper", dir_ / "bad.tif", 1, 1, 1, false, false, PageScale::PaperWidth));
    EXPECT_EQ(result.jobs, 0);
    EXPECT_EQ(result.skipped, 1);
    result =
        printer.PrintDirect(Print("paper", dir_ / "bad.tif", 1, 1, 1, false, false, PageScale::ActualSize));
    // Unlike PrintSpooled, which counts the unreadable page as skipped, PrintDirect reports a
    // negative code for the same file.
    EXPECT_LT(result.code, 0);
    // The total is still the two jobs of the first print, so neither attempt with the bad file
    // reached the queue.
    EXPECT_EQ(test::CompletedJobs(cups_, "paper").size(), 2u);
    ExpectNoSpoolFiles();
}

TEST_F(PrintingCups, AStoppedQueueRefusesTheJobAndTheSpoolFileGoes) {
    const fs::path doc = dir_ / "doc.tif";
    test::MakeMarkedTiff(doc, {{850, 1100, 1, 100, 100}, {850, 1100, 2, 100, 100}});
    ASSERT_EQ(test::Run({"cupsdisable", "paper"}).exit_code, 0);
    // Refusing jobs is the part that makes sending fail; a queue that is only disabled would still
    // take jobs and hold them.
    ASSERT_EQ(test::Run({"cupsreject", "paper"}).exit_code, 0);
    DocumentPrinter printer(temp_);
    const PrintResult result =
        printer.PrintSpooled(Print("paper", doc, 1, 2, 3, false, false, PageScale::PaperWidth));
    EXPECT_EQ(result.code, imaging::kErrDevice);
    // Six prints were asked for, but none was accepted, and the result carries the device error
    // instead of counting skipped pages.
    EXPECT_EQ(result.jobs, 0);
    EXPECT_NE(result.error.find("paper"), std::string::npos) << result.error;
    ExpectNoSpoolFiles();

    // A file handed over by itself goes too, sent or not.
    const fs::path file = dir_ / "sp001.tmp";
    test::WriteFile(file, "%PDF-1.4\n");
    std::string error;
    // RawPrintFile returns 0 for failure and a positive number for a job that was sent. It removes
    // the file either way, so a caller can't try again with the same path.
    EXPECT_EQ(RawPrintFile("paper", file, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(file));
    // "-W all" lists finished jobs as well as waiting ones, so empty output means the queue never
    // took any.
    EXPECT_TRUE(test::Run({"lpstat", "-W", "all", "-o", "paper"}).out.empty());
}

TEST_F(PrintingCups, RawPrintFileNamesTheJobAfterTheFile) {
    const fs::path file = dir_ / "sp007.tmp";
    test::WriteFile(file, "%PDF-1.4\n%%EOF\n");
    EXPECT_GT(RawPrintFile("paper", file), 0);
    EXPECT_FALSE(fs::exists(file));
    const std::vector<CupsJob> jobs = test::CompletedJobs(cups_, "paper");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "Orvane Fax Spooler sp007.tmp");
    // The kept document equals the file byte for byte: a raw queue passes the data on without
    // converting it.
    EXPECT_EQ(test::ReadFile(jobs[0].document), "%PDF-1.4\n%%EOF\n");

    // No such printer and no default printer: nothing to send to, and the file goes.
    test::WriteFile(file, "x");
    std::string error;
    EXPECT_EQ(RawPrintFile("no-such-printer", file, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrintingCups, TheFaxPrinterIsNotOfferedAndTheSystemDefaultNeverChanges) {
    AddQueue("laser");
    AddQueue("VED_Ize_Zedazez", {"-D", "VED Ize Zedazez"});
    // This queue has another name but the same description, so leaving it out of the list shows
    // that the description is what gets matched. Queue names can't contain spaces, which is why
    // the two differ.
    AddQueue("other_fax", {"-D", "VED Ize Zedazez"});
    PrinterSelection printers("VED Ize Zedazez");
    EXPECT_EQ(printers.Printers(), (std::vector<std::string>{"laser", "paper"}));
    // No default has been set on this server yet, so there is no current printer.
    // GetNormalPrinterName then returns an empty name instead of using the "laser" it was given.
    EXPECT_EQ(printers.Current(), "");
    EXPECT_EQ(GetNormalPrinterName(printers, "laser"), "");

    ASSERT_EQ(test::Run({"lpadmin", "-d", "VED_Ize_Zedazez"}).exit_code, 0);
    // The selection keeps what it read earlier, so the new default shows only after a refresh.
    ASSERT_TRUE(printers.Refresh());
    EXPECT_EQ(printers.Current(), "VED_Ize_Zedazez");
    EXPECT_TRUE(printers.CurrentIsFaxPrinter());
    // While the fax printer is the system default the normal printer is PrintTo.
    EXPECT_EQ(GetNormalPrinterName(printers, "laser"), "laser");
    EXPECT_EQ(printers.FirstListedOrDefault({"gone", "paper"}), "paper");
    // When none of the names is listed, the default is returned even though it is the fax printer
    // that the list leaves out.
    EXPECT_EQ(printers.FirstListedOrDefault({"gone"}), "VED_Ize_Zedazez");

    // Select takes only listed printers: it refuses the fax printer, although that is a real
    // queue, just as it refuses an unknown name.
    EXPECT_FALSE(printers.Select("VED_Ize_Zedazez"));
    EXPECT_FALSE(printers.Select("no-such-printer"));
    EXPECT_TRUE(printers.Select("paper"));
    EXPECT_EQ(printers.Current(), "paper");
    EXPECT_EQ(GetNormalPrinterName(printers, "laser"), "paper");
    // Choosing is the program's own: CUPS keeps its default.
    EXPECT_NE(test::Run({"lpstat", "-d"}).out.find("VED_Ize_Zedazez"), std::string::npos);
    // A new selection starts from the system default again, so choosing "paper" affected only the
    // object it was made on.
    EXPECT_EQ(PrinterSelection("VED Ize Zedazez").Current(), "VED_Ize_Zedazez");
}

TEST_F(PrintingCups, ThePaperIsThePrintersDefaultMedia) {
    // A PostScript queue whose driver says US Letter with its unprintable margins.
    AddQueue("postscript", {"-m", "drv:///sample.drv/generic.ppd", "-o", "PageSize=Letter"});
    const QPageLayout paper = PrinterPaper("postscript");
    // US Letter is 8.5 x 11 inches, which at 72 points per inch is 612 x 792.
    EXPECT_NEAR(paper.fullRect(QPageLayout::Point).width(), 612, 0.5);
    EXPECT_NEAR(paper.fullRect(QPageLayout::Point).height(), 792, 0.5);
    EXPECT_GT(paper.margins(QPageLayout::Millimeter).left(), 1);
    EXPECT_EQ(paper.orientation(), QPageLayout::Portrait);

    const fs::path doc = dir_ / "doc.tif";
    test::MakeMarkedTiff(doc, {{850, 1100, 1, 100, 100}});
    DocumentPrinter printer(temp_);
    ASSERT_EQ(
        printer.PrintSpooled(Print("postscript", doc, 1, 1, 1, false, false, PageScale::PaperWidth)).code, 0);
    const std::vector<CupsJob> jobs = test::CompletedJobs(cups_, "postscript");
    ASSERT_EQ(jobs.size(), 1u);
    double width_pt = 0, height_pt = 0;
    test::PdfPageSize(jobs[0].document, width_pt, height_pt);
    EXPECT_NEAR(width_pt, 612, 0.5);
    // Drawn inside the margins, as wide as the printable area.
    const Box box = test::BlackBox(test::RenderPdfPage(jobs[0].document, 1, 72, 72, dir_ / "render"));
    const double margin = paper.margins(QPageLayout::Point).left();
    EXPECT_NEAR(box.left, margin, 1.5);
    // The left margin is taken off twice, as the driver's side margins are expected to match; a
    // margin of 18 points would leave 576.
    EXPECT_NEAR(box.width, 612 - 2 * margin, 2);
}

} // namespace
} // namespace ov::print
