/*
 * Drives the page viewer and the page printer from end to end on small TIFF files made in a
 * temporary folder. The viewer test is one long sequence on a single widget: each step starts from
 * the page, zoom and unsaved changes the step before it left, so the steps cannot be reordered
 * freely. Results are checked from outside where that is possible, through a grab of the screen,
 * the widths in the saved TIFF and the page count of the PDF.
 */
#include "platform/imaging/page_printer.h"
#include "platform/imaging/page_view.h"
#include "tests/platform/imaging_fixtures.h"

#include <QPrinter>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ov::imaging {
namespace {
namespace fs = std::filesystem;

TEST(PageView, ShowsPagesZoomsFitsAndSavesRotatedPages) {
    test::TempDir dir;
    fs::path doc = dir / "doc.tif";
    test::MakeMultiPageTiff(doc, {400, 600});
    PageView view;
    view.resize(300, 400);
    view.show();
    QSignalSpy loads(&view, &PageView::Load);
    ASSERT_EQ(view.Display(QString::fromStdString(doc.string()), 2), kImagingOk);
    EXPECT_EQ(loads.count(), 1);
    EXPECT_TRUE(view.ImageDisplayed());
    EXPECT_EQ(view.PageCount(), 2);
    // Pages count from 1, so page 2 of the widths {400, 600} is the 600 wide one.
    EXPECT_EQ(view.ImageWidth(), 600);
    EXPECT_EQ(view.ImageHeight(), 300);

    view.FitPage(PageView::Fit::Width);
    // The fit leaves 2 pixels of the viewport's width free: a viewport 302 wide gives 300 * 100 /
    // 600 = 50 percent.
    EXPECT_NEAR(view.Zoom(), (view.viewport()->width() - 2) * 100.0 / 600, 0.01);
    view.FitPage(PageView::Fit::Full);
    EXPECT_LE(view.Zoom(), (view.viewport()->width() - 2) * 100.0 / 600 + 0.01);
    // Zoom is a percentage with an upper limit: 5000 is cut to 800, not refused.
    view.SetZoom(5000);
    EXPECT_DOUBLE_EQ(view.Zoom(), 800);

    // The top-left box of the pattern is black on the screen too.
    view.SetZoom(100);
    QImage shot = view.viewport()->grab().toImage();
    QRectF page = view.ToViewport(QRectF(0, 0, 600, 300));
    EXPECT_EQ(qGray(shot.pixel(int(page.left()) + 5, int(page.top()) + 5)), 0);

    view.RotatePageRight();
    // A quarter turn swaps the sides, 600 x 300 becoming 300 wide, and stays in memory until
    // SaveImage.
    EXPECT_EQ(view.ImageWidth(), 300);
    EXPECT_TRUE(view.HasUnsavedPages());
    ASSERT_EQ(view.SaveImage(), kImagingOk);
    EXPECT_FALSE(view.HasUnsavedPages());
    // Saving replaces page 2 alone; page 1 keeps its width of 400.
    EXPECT_EQ(test::TiffinfoWidths(doc), (std::vector<int>{400, 300}));

    fs::path bmp = dir / "page.bmp";
    {
        // The picture is the user's own, whatever the umask.
        const test::UmaskScope usual(022);
        ASSERT_EQ(view.SaveImageAs(QString::fromStdString(bmp.string()), PageView::SaveAs::Bitmap),
                  kImagingOk);
    }
    EXPECT_EQ(QImage(QString::fromStdString(bmp.string())).width(), 300);
    // A plain create under umask 022 would give 0644, so 0600 shows that the mode is set on
    // purpose.
    EXPECT_EQ(fs::status(bmp).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    view.ClearView();
    EXPECT_FALSE(view.ImageDisplayed());
    EXPECT_EQ(view.Display(QString::fromStdString((dir / "missing.tif").string())), kErrOpen);
    EXPECT_FALSE(view.ImageDisplayed());

    view.NewBlankImage();
    EXPECT_EQ(view.ImageWidth(), 1728);
    EXPECT_EQ(view.ImageHeight(), 2050);
    EXPECT_DOUBLE_EQ(view.ImageResolutionX(), 150);
    fs::path blank = dir / "blank.tif";
    ASSERT_EQ(view.SaveImageAs(QString::fromStdString(blank.string())), kImagingOk);
    EXPECT_EQ(test::TiffinfoWidths(blank), (std::vector<int>{1728}));
}

TEST(PagePrinter, PrintsTheChosenPagesIntoAPdf) {
    if (!test::HaveProgram("pdfinfo")) GTEST_SKIP() << "poppler-utils missing";
    test::TempDir dir;
    fs::path doc = dir / "doc.tif";
    test::MakeMultiPageTiff(doc, {400, 600, 800});
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    fs::path pdf = dir / "out.pdf";
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    ASSERT_EQ(PrintPages(QString::fromStdString(doc.string()), 2, 3, printer), kImagingOk);
    test::RunResult info = test::Run({"pdfinfo", pdf.string()});
    // Both ends of the range are printed: 2 to 3 is two pages.
    EXPECT_TRUE(std::regex_search(info.out, std::regex("Pages: +2\n"))) << info.out;

    fs::path none = dir / "none.pdf";
    printer.setOutputFileName(QString::fromStdString(none.string()));
    // A range that runs past the last of the three pages is refused whole, not shortened to page
    // 3.
    EXPECT_EQ(PrintPages(QString::fromStdString(doc.string()), 3, 4, printer), kErrPageRange);
    test::WriteFile(dir / "bad.tif", "II*\0garbage");
    EXPECT_LT(PrintPages(QString::fromStdString((dir / "bad.tif").string()), 1, 1, printer), 0);
    // The printer still points at none.pdf for the damaged TIFF as well, so this covers both
    // failures: neither may leave an output file.
    EXPECT_FALSE(fs::exists(none));
}

} // namespace
} // namespace ov::imaging
