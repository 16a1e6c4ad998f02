// Text in a system font: drawn without antialiasing, one bitmap row per raster row, doubled
// horizontally at normal resolution.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>

#include "fax_documents/fax_converter_component.h"
#include "tests/fax_documents/converter_test_util.h"

namespace ov::test {
namespace {

using namespace ov::docs;

QFont Mono(int pixelSize) {
    QFont f("DejaVu Sans Mono");
    f.setPixelSize(pixelSize);
    return f;
}

int LineHeight(const QFont& f) {
    QImage probe(1, 1, QImage::Format_RGB32);
    return QFontMetrics(f, &probe).height();
}

TEST(EnhancedText, PagesDecodeWithNetpbmAtTheFontsHeight) {
    if (!HaveProgram("g3topbm")) GTEST_SKIP() << "netpbm missing";
    for (bool fine : {false, true}) {
        TempDir dir;
        WriteFile(dir / "t.txt", "Wy Hello\r\n\r\nMMMM\tX\r\n");
        TFaxConverter c;
        c.SetInputDocumentType(TFaxInputDocumentType::idTextEx);
        c.SetEnhFont(Mono(16));
        c.SetResolution(fine ? TFaxResolution::frHigh : TFaxResolution::frNormal);
        c.SetDocumentFile((dir / "t.txt").string());
        c.ConvertToFile();
        const auto apf = ReadApfPages(dir / "t.APF");
        ASSERT_EQ(apf.size(), 1u);
        const Raster page = DecodeWithNetpbm(apf[0], dir);
        const int h = LineHeight(Mono(fine ? 32 : 16));
        ASSERT_EQ(page.height, 4u * h) << fine; // three lines and the empty one after the last break
        std::uint32_t black = 0;
        for (std::uint32_t y = 0; y < page.height; ++y)
            for (std::uint32_t x = 0; x < page.width; ++x) {
                if (!page.black(x, y)) continue;
                ++black;
                ASSERT_GE(x, 50u);
                // The empty lines stay white.
                ASSERT_TRUE(y < std::uint32_t(h) || (y >= 2u * h && y < 3u * h)) << y;
                // At normal resolution every pixel of the picture is doubled.
                if (!fine) {
                    ASSERT_TRUE(page.black(x ^ 1, y)) << x << "," << y;
                }
            }
        EXPECT_GT(black, 100u);
    }
}

TEST(EnhancedText, FontsTallerThanALineRecordAreRefused) {
    auto cvt = InitTextExConverter();
    EXPECT_EQ(SetEnhancedFont(*cvt, Mono(16), false), 0);
    EXPECT_EQ(TextData(*cvt).GlyphRows, std::uint32_t(LineHeight(Mono(16))));
    // Rows per text line are bounded to 255: a font between 256 and the buffer's limit must not
    // wrap around to a short line.
    int px = 200;
    while (LineHeight(Mono(px)) <= 255)
        px += 5;
    ASSERT_LT(LineHeight(Mono(px)) * 212, 65536) << "font too large for this check";
    EXPECT_EQ(SetEnhancedFont(*cvt, Mono(px), false), -8055);
    EXPECT_EQ(SetEnhancedFont(*cvt, Mono(400), false), -8055);

    TFaxConverter c;
    c.SetInputDocumentType(TFaxInputDocumentType::idTextEx);
    c.SetEnhFont(Mono(400));
    try {
        c.PrepareConverter();
        ADD_FAILURE() << "no exception";
    } catch (const EFaxError& e) {
        EXPECT_EQ(e.ErrorCode(), -8055);
        EXPECT_STREQ(e.what(), "Font selected for enhanced text converter too large");
    }
}

} // namespace
} // namespace ov::test
