// Drawing a filled cover page: the white page of the output size, text fields at their stored
// pixel height with positions and line pitch scaled, styles that do not carry over, pictures
// stretched into their rectangles; and printing the page to the in-process fax printer.
#include "app_core/settings.h"
#include "cover_pages/cover_filling.h"
#include "cover_pages/field_font.h"
#include "fax_documents/apf_file.h"
#include "fax_printer/fax_printer.h"
#include "tests/cover_pages/page_ink.h"
#include "tests/cover_pages/template_bytes.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using cover::CoverField;
using cover::CoverTemplate;
using cover::FieldKind;

const cover::PageGeometry kPage; // 600 x 776 panel for 8.5 x 11 inches
// Factor from panel pixels to output pixels, about 1.42: the 600 x 776 panel becomes an 854 x 1105
// page.
const double kScale = kPage.OutputScale();

// Bounds are in inches, but the font height is in pixels and is not scaled with the page. The
// fixed width and height serve short lines; a test that needs another box overwrites Bounds.
CoverField Text(double left, double top, std::string text, bool bold = false) {
    CoverField f;
    f.Bounds = {left, top, 2.8, 0.25};
    f.Text = std::move(text);
    f.Font.Bold = bold;
    f.Font.Height = -20;
    return f;
}

// Cuts off the rows above `from`, so row 0 of the result is row `from` of the page. Two pages can
// then be compared below a heading that only one of them has.
QImage Band(const QImage& page, int from) {
    return page.copy(0, from, page.width(), page.height() - from);
}

TEST(CoverRender, NoFieldsGiveAWhitePageOfTheOutputSize) {
    const QImage page = cover::RenderCoverImage(CoverTemplate{}, kPage);
    ASSERT_EQ(page.width(), 854);
    ASSERT_EQ(page.height(), 1105);
    // ASSERT ends the test at the first wrong pixel; EXPECT could report up to 943,670 failures,
    // one for each pixel of the page.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            ASSERT_EQ(page.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
}

// Draws a bold field followed by a plain one and compares the lower part with pages that hold the
// second field alone, plain and bold. A style left over from the heading would make the body match
// the bold page.
TEST(CoverRender, EachFieldSetsItsOwnStyle) {
    CoverTemplate bold_then_plain, plain_alone, bold_alone;
    bold_then_plain.Fields = {Text(0.5, 0.5, "Heading WWW", true), Text(0.5, 3, "Body WWW")};
    plain_alone.Fields = {Text(0.5, 3, "Body WWW")};
    bold_alone.Fields = {Text(0.5, 3, "Body WWW", true)};
    // Two inches down is output row 201: below the heading at 0.5 inch and above the body at 3
    // inches.
    const int band = cover::Round(2 * kPage.PixelsPerInchY() * kScale);
    const QImage mixed = Band(cover::RenderCoverImage(bold_then_plain, kPage), band);
    EXPECT_EQ(mixed, Band(cover::RenderCoverImage(plain_alone, kPage), band));
    // Without this check the equality above could hold merely because bold and plain look alike
    // with the font in use. The ink check after it rules out that both bands are blank.
    EXPECT_NE(mixed, Band(cover::RenderCoverImage(bold_alone, kPage), band));
    EXPECT_NE(InkRows(mixed, 0, mixed.height()).first, -1);
}

TEST(CoverRender, HardLinesAreScaledXHeightsApartAndNotWrapped) {
    CoverTemplate cover;
    cover.Fields = {Text(1, 2, "X\r\nX")};
    const QImage page = cover::RenderCoverImage(cover, kPage);
    // Positions are rounded to whole panel pixels first and scaled afterwards, giving T = 141 and
    // L = 71. Scaling the inches directly could land one pixel off the renderer's result.
    const int T = kPage.InchesToPixelsY(2), L = kPage.InchesToPixelsX(1);
    const int h = QFontMetrics(cover::FontFromRecord(cover.Fields[0].Font, true)).height();
    // The second line starts one font height lower on the panel, and the sum is scaled as a whole.
    // With h = 24, top1 is 201 and top2 is Round(165 * kScale) = 235, a pitch of 34 pixels for a
    // 24-pixel font.
    const int top1 = cover::Round(T * kScale), top2 = cover::Round((h + T) * kScale);
    ASSERT_GT(top2 - top1, h); // the pitch is scaled, the font is not
    const auto first = InkRows(page, top1, top2);
    const auto second = InkRows(page, top2, top2 + h);
    ASSERT_NE(first.first, -1);
    ASSERT_NE(second.first, -1);
    // Both lines hold the same letter, so the blank above its ink is equal and the distance
    // between the first ink rows is the line pitch itself.
    EXPECT_EQ(second.first - first.first, top2 - top1);
    // Both X's start at the field's scaled left edge.
    int left = page.width();
    // The scan stops at the leftmost ink found so far, so `left` can only shrink. The tolerance of
    // 3 below allows for the blank a letter has at its own left side.
    for (int y = first.first; y <= first.second; ++y)
        for (int x = 0; x < left; ++x)
            if (Ink(page, x, y)) left = x;
    EXPECT_NEAR(left, cover::Round(L * kScale), 3);

    // A long single line runs past the field's right edge instead of wrapping.
    CoverTemplate wide;
    wide.Fields = {Text(1, 2, std::string(40, 'W'))};
    // One inch is far too narrow for forty W's, so a renderer that wrapped or clipped at the field
    // would be caught.
    wide.Fields[0].Bounds.Width = 1;
    const QImage long_line = cover::RenderCoverImage(wide, kPage);
    // The edge is at (71 + 71) * kScale, or 202 pixels. The search starts 10 pixels further right,
    // so a letter that barely touches the edge does not count as overflow.
    const int right_edge = cover::Round((L + kPage.InchesToPixelsX(1)) * kScale);
    bool beyond = false;
    for (int y = top1; y < top1 + h && !beyond; ++y)
        for (int x = right_edge + 10; x < long_line.width() && !beyond; ++x)
            beyond = Ink(long_line, x, y);
    EXPECT_TRUE(beyond);
    // Ink below the first line would mean that the text was wrapped; running past the edge alone
    // does not rule that out.
    EXPECT_EQ(InkRows(long_line, top1 + h, long_line.height()).first, -1);
}

// The 4 x 3 picture goes into a box of 2 x 1 inches, so it has to be stretched without keeping its
// proportions. The second image field has no bitmap and lies apart from the first, so a frame or
// placeholder drawn for it would count as stray pixels.
TEST(CoverRender, PicturesFillTheirRectanglesAndEmptyOnesDrawNothing) {
    TempDir dir;
    const std::string red = NetpbmBmp(dir.path(), "red", 4, 3);
    ASSERT_FALSE(red.empty());
    CoverTemplate cover;
    CoverField picture;
    picture.Kind = FieldKind::Image;
    picture.Bounds = {1, 1, 2, 1};
    picture.Bitmap = red;
    CoverField empty = picture;
    empty.Bitmap.clear();
    empty.Bounds = {4, 4, 2, 2};
    cover.Fields = {picture, empty};
    const QImage page = cover::RenderCoverImage(cover, kPage);
    const int L = kPage.InchesToPixelsX(1), T = kPage.InchesToPixelsY(1);
    const int W = kPage.InchesToPixelsX(2), H = kPage.InchesToPixelsY(1);
    // A QRect made from two points includes the second one, hence the -1. The numbers give columns
    // 101 to 301 and rows 101 to 201, which is 201 x 101 pixels.
    const QRect rect(QPoint(cover::Round(L * kScale), cover::Round(T * kScale)),
                     QPoint(cover::Round((L + W) * kScale) - 1, cover::Round((T + H) * kScale) - 1));
    int red_pixels = 0, elsewhere = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const bool is_red = page.pixel(x, y) == qRgb(255, 0, 0);
            if (rect.contains(x, y))
                red_pixels += is_red;
            else
                elsewhere += page.pixel(x, y) != qRgb(255, 255, 255);
        }
    // Only pure red is counted, and smoothing may mix the outermost pixels with white. At least
    // 18,270 of the 20,301 pixels must therefore be red, and at most 604 outside may differ from
    // white.
    EXPECT_GE(red_pixels, rect.width() * rect.height() * 9 / 10);
    EXPECT_LE(elsewhere, 2 * (rect.width() + rect.height())); // smoothing at the border only

    // A field far larger than the page is drawn only where it meets the page.
    cover.Fields = {picture};
    // The box starts 1000 inches above and left of the page and ends far beyond it. Red in the
    // first and the last pixel shows that the page is covered from corner to corner.
    cover.Fields[0].Bounds = {-1000, -1000, 5000, 5000};
    const QImage covered = cover::RenderCoverImage(cover, kPage);
    EXPECT_EQ(covered.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(covered.pixel(853, 1104), qRgb(255, 0, 0));
}

// Wires a printer object to the fixture: OnDocStart records the document name and chooses the
// output file, OnDocEnd records the finished file. An entry in ends_ thus stands for a completed
// document, one in starts_ only for a begun one.
class CoverPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        app::DerivePaths(app::Globals(), dir_.path().string());
        app::Globals().DisableSound = true;
        printer_.OnDocStart = [this](faxprinter::TFaxPrinter* p) {
            starts_.push_back(p->DocName);
            // The handler has to set FileName at the start of the document; the path lies in the
            // temporary folder so that the test can open the result later.
            p->FileName = (dir_ / "SendCover.apf").string();
        };
        printer_.OnDocEnd = [this](faxprinter::TFaxPrinter* p) { ends_.push_back(p->FileName); };
        hooks_.Status = [this](const std::string& s) { statuses_.push_back(s); };
    }
    TempDir dir_;
    faxprinter::TFaxPrinter printer_;
    cover::CoverPageHooks hooks_;
    std::vector<std::string> starts_, ends_, statuses_;
};

// Follows the successful path: the filled copy is read, drawn and printed as one page. Afterwards
// the copy and an ov2k2temp.tif beside it must both be gone, leaving the fax file alone.
TEST_F(CoverPrintTest, FilledCopyBecomesOneFaxPageAndIsRemoved) {
    const fs::path copy = dir_ / "ov2k2temp.fcp";
    CoverTemplate cover;
    cover.Fields = {Text(1, 1, "To: Smith")};
    cover::WriteCoverTemplateFile(copy, cover);

    cover::RenderCoverPage(copy.string(), kPage, printer_, hooks_);

    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0], (dir_ / "SendCover.apf").string());
    docs::TFaxFileHeader header;
    // ReadFaxHeader returns 0 on success. ASSERT is needed because the page count means nothing if
    // the header was not read.
    ASSERT_EQ(docs::ReadFaxHeader(ends_[0], header), 0);
    EXPECT_EQ(header.PageCount, 1);
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(dir_ / "ov2k2temp.tif"));
    EXPECT_EQ(statuses_,
              (std::vector<std::string>{"Converting Cover Page to Fax Format...", "Cover Page Converted"}));
}

TEST_F(CoverPrintTest, CopyThatCannotBeReadThrowsAfterCleaningUp) {
    const fs::path copy = dir_ / "ov2k2temp.fcp";
    // Two fields are announced and one is present, so the copy opens but cannot be decoded.
    WriteFile(copy, TemplateBytes().Header().I32(2).TextField(1, 1, 2, 1, "To: Smith").str());
    EXPECT_THROW(cover::RenderCoverPage(copy.string(), kPage, printer_, hooks_), cover::TemplateError);
    // The error must come before the printer begins a document, so no half-made fax is left to
    // clean up.
    EXPECT_TRUE(starts_.empty());
    EXPECT_FALSE(fs::exists(copy));
    // The closing status is sent even though the call throws, so a status display does not stay at
    // the converting text.
    EXPECT_EQ(statuses_.back(), "Cover Page Converted");
    EXPECT_THROW(cover::RenderCoverPage((dir_ / "missing.fcp").string(), kPage, printer_, hooks_),
                 cover::TemplateError);
}

TEST_F(CoverPrintTest, PrintingFailureLeavesNoDocument) {
    // A relative output path makes the printer fail. Unlike an unreadable copy, this failure does
    // not throw: the caller can see it from OnDocEnd not being called, and the filled copy is
    // removed all the same.
    printer_.OnDocStart = [](faxprinter::TFaxPrinter* p) { p->FileName = "relative/SendCover.apf"; };
    const fs::path copy = dir_ / "ov2k2temp.fcp";
    cover::WriteCoverTemplateFile(copy, CoverTemplate{});
    EXPECT_NO_THROW(cover::RenderCoverPage(copy.string(), kPage, printer_, hooks_));
    EXPECT_TRUE(ends_.empty());
    EXPECT_FALSE(fs::exists(copy));
}

} // namespace
} // namespace ov::test
