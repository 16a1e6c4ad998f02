// Printing without a printer: where pages land on the paper, the order of the prints, spool file
// names and the rules of the print options dialog.
#include "platform/print/print_jobs.h"
#include "platform/print/print_options.h"

#include <gtest/gtest.h>

namespace ov::print {
namespace {
using imaging::PageRaster;
using imaging::PageScale;

// Sets only dimensions and resolution, with no pixels allocated, so these pages serve placement
// arithmetic alone. At the default 200 dots per inch, one page pixel covers three device pixels at
// 600 dpi: 800 x 1100 becomes 2400 x 3300.
PageRaster Page(std::uint32_t width, std::uint32_t height, double x_res = 200, double y_res = 200) {
    PageRaster r;
    r.width = width;
    r.height = height;
    r.x_resolution = x_res;
    r.y_resolution = y_res;
    return r;
}

// A default QRectF in `expected` means that nothing can be placed, and the loop then checks for
// emptiness instead of comparing edges.
struct PlacementCase {
    const char* what;
    PageRaster page;
    QSizeF area; // device pixels at 600 dpi
    PageScale scale;
    QRectF expected;
};

TEST(PagePlacement, SizesPagesWithinThePrintableArea) {
    const QSizeF letter(4800, 6600); // 8 x 11 inches
    // PaperWidth starts one device pixel down, which leaves 6599 of the 6600 rows: a 1000 x 4000
    // page stretched to 4800 would be 19200 tall, so it becomes 6599 tall and 1649.75 wide. Fax
    // takes a 200 x 200 page as 204 x 196. A 1728-pixel line at 204 per inch needs 5082 device
    // pixels, so both sides shrink by 4800 / 5082.
    const std::vector<PlacementCase> cases = {
        {"actual size", Page(800, 1100), letter, PageScale::ActualSize, QRectF(0, 0, 2400, 3300)},
        {"actual size, too wide", Page(2000, 1000), letter, PageScale::ActualSize, QRectF(0, 0, 4800, 2400)},
        {"paper width", Page(1000, 500), letter, PageScale::PaperWidth, QRectF(0, 1, 4800, 2400)},
        {"paper width keeps tall pixels tall", Page(1000, 500, 200, 100), letter, PageScale::PaperWidth,
         QRectF(0, 1, 4800, 4800)},
        {"a tall page is shrunk to fit", Page(1000, 4000), letter, PageScale::PaperWidth,
         QRectF(0, 1, 6599 / 4.0, 6599)},
        {"fax page at 204 x 196", Page(1600, 1000), QSizeF(5400, 7200), PageScale::Fax,
         QRectF(0, 0, 1600 * 600 / 204.0, 1000 * 600 / 196.0)},
        {"normal resolution fax page doubles its height", Page(1600, 1000, 204, 98), letter, PageScale::Fax,
         QRectF(0, 0, 1600 * 600 / 204.0, 1000 * 600 / 98.0)},
        {"a narrow fax page is not enlarged", Page(1000, 1000, 204, 196), letter, PageScale::Fax,
         QRectF(0, 0, 1000 * 600 / 204.0, 1000 * 600 / 196.0)},
        {"a full fax line is shrunk to narrow paper", Page(1728, 1000, 204, 196), letter, PageScale::Fax,
         QRectF(0, 0, 4800, 1000 * 600 / 196.0 * 4800 / (1728 * 600 / 204.0))},
        {"width 0", Page(0, 1000), letter, PageScale::PaperWidth, QRectF()},
        {"height 0", Page(1000, 0), letter, PageScale::Fax, QRectF()},
        {"no printable width", Page(1000, 1000), QSizeF(0, 6600), PageScale::PaperWidth, QRectF()},
        {"no printable height", Page(1000, 1000), QSizeF(4800, 0), PageScale::ActualSize, QRectF()},
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(c.what);
        const QRectF r = imaging::PagePlacement(c.page, c.area, 600, c.scale);
        // Width or height 0 on either the page or the area must give an empty rectangle, not a
        // division by zero or a sliver; its position doesn't matter.
        if (c.expected.isNull()) {
            EXPECT_TRUE(r.isEmpty());
            continue;
        }
        EXPECT_NEAR(r.left(), c.expected.left(), 0.01);
        EXPECT_NEAR(r.top(), c.expected.top(), 0.01);
        EXPECT_NEAR(r.width(), c.expected.width(), 0.01);
        EXPECT_NEAR(r.height(), c.expected.height(), 0.01);
        EXPECT_LE(r.right(), c.area.width() + 0.01);
        // The one-pixel offset counts here: a shrunk PaperWidth page ends at 1 + 6599 = 6600,
        // exactly the bottom of the area.
        EXPECT_LE(r.bottom(), c.area.height() + 0.01);
    }
}

// Each expected step is {copy, page}. Collation makes the copy the outer loop, otherwise the page
// is; reverse order turns round the pages only, and copies still count upwards.
TEST(PrintOrder, CopiesCollationAndReverseOrder) {
    struct Case {
        const char* what;
        int first, last, copies;
        bool collate, reverse;
        std::vector<PrintStep> expected;
    };
    // Both ends of the range are included, so 4 to 4 is one step, while a first page above the
    // last gives no steps even with two copies.
    const std::vector<Case> cases = {
        {"collated, back to front", 1, 2, 3, true, true, {{1, 2}, {1, 1}, {2, 2}, {2, 1}, {3, 2}, {3, 1}}},
        {"not collated, back to front",
         1,
         2,
         3,
         false,
         true,
         {{1, 2}, {2, 2}, {3, 2}, {1, 1}, {2, 1}, {3, 1}}},
        {"collated, front to back", 2, 3, 2, true, false, {{1, 2}, {1, 3}, {2, 2}, {2, 3}}},
        {"copies 0 is one copy", 1, 2, 0, false, false, {{1, 1}, {1, 2}}},
        {"one page", 4, 4, 1, false, true, {{1, 4}}},
        {"empty range", 3, 2, 2, true, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PrintOrder(c.first, c.last, c.copies, c.collate, c.reverse), c.expected);
    }
}

TEST(PrintJobs, SpoolFileNames) {
    // The number is padded to at least three digits but never cut, so 1000 simply makes the name
    // longer.
    EXPECT_EQ(SpoolFileName(7), "sp007.tmp");
    EXPECT_EQ(SpoolFileName(42), "sp042.tmp");
    EXPECT_EQ(SpoolFileName(1000), "sp1000.tmp");
}

// With no preferred names given, the form falls back to index 0, which is why the results below
// name "laser" until another printer is chosen.
PrintOptionsForm Form(int pages) {
    return PrintOptionsForm(pages, {"laser", "inkjet"}, "", "", "");
}

// The three names are tried in the order PrintTo, normal, current, and one that is not in the list
// is passed over.
TEST(PrintOptionsForm, StartsWithAllPagesOneCopyAndThePreferredPrinter) {
    struct Case {
        const char* what;
        std::string print_to, normal, current;
        int expected;
    };
    // The first three rows expect index 1, so a form that merely fell back to the first printer
    // would fail them; the last row covers that fallback.
    for (const Case& c : std::vector<Case>{{"PrintTo", "inkjet", "laser", "laser", 1},
                                           {"normal printer", "gone", "inkjet", "laser", 1},
                                           {"current printer", "", "gone", "inkjet", 1},
                                           {"none listed", "a", "b", "c", 0}}) {
        SCOPED_TRACE(c.what);
        PrintOptionsForm form(3, {"laser", "inkjet"}, c.print_to, c.normal, c.current);
        EXPECT_EQ(form.PrinterIndex(), c.expected);
        EXPECT_TRUE(form.PrintAll());
        EXPECT_FALSE(form.PageFieldsEnabled());
        EXPECT_FALSE(form.CollateEnabled());
        EXPECT_TRUE(form.OrderEnabled());
        // The fields are printer, first page, last page, copies, collate and reverse. Printing
        // everything still yields an explicit range, here 1 to 3.
        EXPECT_EQ(form.Result(),
                  (PrintOptions{form.Printers()[std::size_t(c.expected)], 1, 3, 1, false, false}));
    }
    // With an empty list there is no index 0 to fall back to, so -1 has to be handled before
    // indexing Printers().
    EXPECT_EQ(PrintOptionsForm(3, {}, "x", "", "").PrinterIndex(), -1);
}

TEST(PrintOptionsForm, OnePageDocumentOffersNoRangeOrderOrCollation) {
    PrintOptionsForm form = Form(1);
    EXPECT_FALSE(form.PrintPagesEnabled());
    EXPECT_FALSE(form.OrderEnabled());
    // The choice is refused, not just greyed out: the form stays on printing all pages.
    form.SetPrintAll(false);
    EXPECT_TRUE(form.PrintAll());
    // Three copies are set first so that the single page is the only thing left to rule out
    // collation. The copies reach the result, but collate and reverse come out false.
    form.SetCopiesText("3");
    form.SetCollate(true);
    form.SetReverse(true);
    EXPECT_FALSE(form.CollateEnabled());
    EXPECT_EQ(form.Result(), (PrintOptions{"laser", 1, 1, 3, false, false}));
}

TEST(PrintOptionsForm, RangeFieldsPullEachOtherAndDecideCollation) {
    PrintOptionsForm form = Form(5);
    form.SetPrintAll(false);
    EXPECT_TRUE(form.PageFieldsEnabled());
    form.SetCopiesText("2");
    EXPECT_TRUE(form.CollateEnabled()); // more than one copy of a document of several pages
    form.SetLastPageText("4");
    // Collation can be ticked here because both conditions hold: two copies, and a range of 1 to
    // 4.
    form.SetCollate(true);
    EXPECT_TRUE(form.Collate());

    // A first page above the last pulls the last page up and unchecks collation.
    form.SetFirstPageText("5");
    EXPECT_EQ(form.LastPageText(), "5");
    EXPECT_FALSE(form.Collate());
    EXPECT_FALSE(form.CollateEnabled()); // one page in the range

    // A last page below the first pulls the first page down.
    form.SetLastPageText("2");
    EXPECT_EQ(form.FirstPageText(), "2");
    // Widening 2-2 to 2-3 makes collation available again. It is then ticked anew so that the drop
    // to one copy has something to clear.
    form.StepLastPage(+1);
    EXPECT_EQ(form.LastPageText(), "3");
    EXPECT_TRUE(form.CollateEnabled());
    form.SetCollate(true);

    // Fewer than two copies uncheck collation.
    form.SetCopiesText("1");
    EXPECT_FALSE(form.Collate());
    EXPECT_FALSE(form.CollateEnabled());

    // Spinners keep within the document and carry the other field along as typing does.
    form.StepLastPage(+10);
    EXPECT_EQ(form.LastPageText(), "5");
    // The first page goes from 2 to 12, held at 5, which equals the last page, so nothing is
    // pulled. Stepping the last page down to 4 then drags the first page to 4.
    form.StepFirstPage(+10);
    EXPECT_EQ(form.FirstPageText(), "5");
    form.StepLastPage(-1);
    EXPECT_EQ(form.FirstPageText(), "4");
    // 4 - 9 is held at 1, and the last page stays at 4 because the range is still in order.
    form.StepFirstPage(-9);
    EXPECT_EQ(form.FirstPageText(), "1");
    EXPECT_EQ(form.Result(), (PrintOptions{"laser", 1, 4, 1, false, false}));
}

TEST(PrintOptionsForm, EmptyFieldsPrintNothingAndCopiesZeroIsOne) {
    PrintOptionsForm form = Form(4);
    form.SetCopiesText("");
    // A blank copies field gives no result at all, unlike "0", which counts as one copy.
    EXPECT_EQ(form.Result(), std::nullopt);
    form.SetCopiesText("0");
    EXPECT_EQ(form.Result()->copies, 1);
    // Stepping down from 0 also ends at 1, the spinner's lower limit.
    form.StepCopies(-1);
    EXPECT_EQ(form.CopiesText(), "1");

    // Only digits are taken.
    form.SetCopiesText("1x2");
    EXPECT_EQ(form.CopiesText(), "12");

    // An empty page field counts only while "Print Page(s)" is chosen.
    form.SetPrintAll(false);
    form.SetFirstPageText("");
    EXPECT_EQ(form.Result(), std::nullopt);
    form.SetPrintAll(true);
    EXPECT_EQ(form.Result(), (PrintOptions{"laser", 1, 4, 12, false, false}));
}

TEST(PrintOptionsForm, ChoosingAPrinterTellsTheProgramAtOnce) {
    PrintOptionsForm form = Form(2);
    std::vector<std::string> chosen;
    form.OnPrinterChosen = [&](const std::string& name) { chosen.push_back(name); };
    form.ChoosePrinter(1);
    // Index 7 is outside the list of two, so it neither calls the handler nor replaces the printer
    // already chosen.
    form.ChoosePrinter(7);
    EXPECT_EQ(chosen, std::vector<std::string>{"inkjet"});
    form.SetReverse(true);
    EXPECT_EQ(form.Result(), (PrintOptions{"inkjet", 1, 2, 1, false, true}));
}

} // namespace
} // namespace ov::print
