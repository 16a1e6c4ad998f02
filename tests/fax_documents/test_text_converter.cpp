// Text to fax pages: line reading, tabs, page breaks and the bitmap fax font, checked through
// the converter's page loop and through netpbm's decode of the APF pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "fax_documents/fax_converter_component.h"
#include "fax_documents/text_converter.h"
#include "tests/fax_documents/converter_test_util.h"

namespace ov::test {
namespace {

using namespace ov::docs;
namespace fs = std::filesystem;

std::vector<std::string> ReadAllLines(const std::string& bytes) {
    TLineReader r(std::make_unique<std::istringstream>(bytes));
    std::vector<std::string> lines;
    while (!r.AtEof())
        lines.push_back(r.ReadLine());
    return lines;
}

TEST(LineReader, LineBreaksBlocksAndEndOfFile) {
    const std::string x4095(4095, 'x');
    const std::string x5000(5000, 'x');
    struct Case {
        std::string in;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a", ""}},
        {"a\r\nb\rc", {"a", "b", "c"}},
        {"a\nb\r\n", {"a\nb", ""}},               // a lone LF is an ordinary character
        {"a\r\n\x1a", {"a", ""}},                 // Ctrl-Z at the end is dropped
        {std::string("ab\0cd\r\nef", 9), {"ab"}}, // a 0 byte ends the text of its block
        {x4095 + "\r\ny", {x4095, "y"}},          // CR LF split between two blocks
        {x5000 + "\r", {x5000, ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAllLines(c.in), c.lines) << c.in.substr(0, 20);
}

TEST(LineReader, CountsBytesRead) {
    TLineReader r(std::make_unique<std::istringstream>(std::string(5000, 'y')));
    EXPECT_EQ(r.FileSize(), 5000u);
    EXPECT_EQ(r.ReadTotal(), 4096u);
    r.ReadLine();
    EXPECT_EQ(r.ReadTotal(), 5000u);
    EXPECT_TRUE(r.AtEof());
}

TEST(TextConverter, TabsExpandToTheNextStopAndAreCutAtTheLineBuffer) {
    EXPECT_EQ(ExpandTabs("ab\tc", 4, 255), "ab  c");
    EXPECT_EQ(ExpandTabs("abcd\te", 4, 255), "abcd    e");
    EXPECT_EQ(ExpandTabs("\tx", 8, 255), "        x");
    EXPECT_EQ(ExpandTabs(std::string(100, '\t'), 4, 255), std::string(255, ' '));
    EXPECT_EQ(ExpandTabs(std::string(300, 'z'), 4, 255).size(), 255u);
}

// Coded lines per page when text is converted with the standard font (16 rows per text line).
std::vector<std::size_t> RowsPerPage(const std::string& text, std::uint32_t linesPerPage, bool fine = false,
                                     std::uint32_t topMargin = 0) {
    TempDir dir;
    WriteFile(dir / "t.txt", text);
    auto cvt = InitTextConverter();
    SetLinesPerPage(*cvt, linesPerPage);
    SetResolutionMode(*cvt, fine);
    SetMargins(*cvt, 50, topMargin);
    EXPECT_EQ(LoadFaxFont(*cvt, "VEVOZ.ADA", 48, fine), 0);
    std::vector<std::size_t> pages{0};
    const int r = ConvertFile(*cvt, (dir / "t.txt").string(),
                              [&](FaxConverterData&, const std::uint8_t*, std::size_t, bool eop, bool more) {
                                  if (eop && more) pages.push_back(0);
                                  if (!eop) ++pages.back();
                                  return 0;
                              });
    EXPECT_EQ(r, 0);
    return pages;
}

std::string Lines(int n, bool finalBreak) {
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += "line " + std::to_string(i) + (i < n || finalBreak ? "\r\n" : "");
    return s;
}

TEST(TextConverter, PageBreaksByLineCountAndFormFeed) {
    using V = std::vector<std::size_t>;
    EXPECT_EQ(RowsPerPage("", 60), V({1})); // an empty file: one white line
    EXPECT_EQ(RowsPerPage(Lines(61, false), 60), V({960, 16}));
    EXPECT_EQ(RowsPerPage(Lines(61, true), 60), V({960, 32}));
    EXPECT_EQ(RowsPerPage(Lines(120, false), 60), V({960, 960}));
    EXPECT_EQ(RowsPerPage("ab\fcd\r\nef", 0), V({16, 32}));
    EXPECT_EQ(RowsPerPage("\f\r\nX", 0), V({16, 16}));     // the empty line after the form feed is dropped
    EXPECT_EQ(RowsPerPage("x\r\n\f\r\n", 0), V({32, 16})); // ... a final line break still gives a line
    EXPECT_EQ(RowsPerPage("x\r\n\f", 0), V({32}));
    EXPECT_EQ(RowsPerPage("a\r\nb", 0, true), V({64})); // fine resolution: 32 rows per text line
    EXPECT_EQ(RowsPerPage("a", 0, false, 3), V({19}));
    // After a dropped empty line the next page still holds a full count of lines.
    EXPECT_EQ(RowsPerPage("\f\r\n" + Lines(3, false), 2), V({16, 32, 16}));
}

TEST(TextConverter, FontFileIsShippedAndFoundWithoutRegardToCase) {
    const std::string path = FaxFontPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::file_size(path), 16384u);
}

TEST(TextConverter, GeneratorRebuildsTheShippedFont) {
    if (!fs::exists("/usr/share/fonts/X11/misc/9x15B.pcf.gz") || !HaveProgram("python3"))
        GTEST_SKIP() << "xfonts-base missing";
    TempDir dir;
    Shell("python3 \"$0\" \"$1\"",
          {std::string(OV_SOURCE_DIR) + "/tools/make_fax_font.py", (dir / "font").string()});
    EXPECT_TRUE(ReadFile(dir / "font") == ReadFile(FaxFontPath()));
}

TEST(TextConverter, MissingFontGivesItsError) {
    TempDir dir;
    const char* old = std::getenv("ORVANEFAX_RESOURCES");
    const std::string saved = old ? old : "";
    ::setenv("ORVANEFAX_RESOURCES", dir.path().c_str(), 1);
    auto cvt = InitTextConverter();
    EXPECT_EQ(LoadFaxFont(*cvt, "VEVOZ.ADA", 48, false), -8052);
    TFaxConverter c;
    c.SetInputDocumentType(TFaxInputDocumentType::idText);
    try {
        c.PrepareConverter();
        ADD_FAILURE() << "no exception";
    } catch (const EFaxError& e) {
        EXPECT_EQ(e.ErrorCode(), -8052);
        EXPECT_STREQ(e.what(), "VEVOZ.ADA not found, or resource bad");
    }
    if (old)
        ::setenv("ORVANEFAX_RESOURCES", saved.c_str(), 1);
    else
        ::unsetenv("ORVANEFAX_RESOURCES");
}

TEST(TextConverter, FineResolutionDoublesEveryGlyphRow) {
    auto normal = InitTextConverter();
    auto fine = InitTextConverter();
    ASSERT_EQ(LoadFaxFont(*normal, "", 16, false), 0);
    ASSERT_EQ(LoadFaxFont(*fine, "", 16, true), 0);
    EXPECT_EQ(TextData(*normal).GlyphRows, 8u);
    EXPECT_EQ(TextData(*fine).GlyphRows, 16u);
    for (std::uint32_t row = 1; row <= 8; ++row) {
        std::uint8_t a[64] = {}, b[64] = {}, c[64] = {};
        RasterizeTextLine(*normal, "Wg#\xe9", row, a, sizeof a);
        RasterizeTextLine(*fine, "Wg#\xe9", 2 * row - 1, b, sizeof b);
        RasterizeTextLine(*fine, "Wg#\xe9", 2 * row, c, sizeof c);
        EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << row;
        EXPECT_EQ(0, std::memcmp(a, c, sizeof a)) << row;
    }
    std::uint8_t small[2] = {};
    RasterizeTextLine(*normal, std::string(50, 'M'), 4, small, sizeof small); // never past the buffer
    RasterizeTextLine(*normal, "M", 9, small, sizeof small);                  // beyond the glyph: unchanged
}

// Every glyph row straight from the font file, pixel by pixel: glyphs follow each other without
// gaps from the buffer's first pixel, are ORed into what the buffer holds, and only whole glyphs
// that fit the buffer are drawn.
TEST(TextConverter, GlyphRowsArePackedFromTheFontFile) {
    const std::string font = ReadFile(FaxFontPath());
    ASSERT_EQ(font.size(), kFaxFontFileSize);
    std::string text;
    for (int c = 0; c < 256; ++c)
        text += char((c * 37 + 11) % 256);
    struct Case {
        std::uint32_t size;
        bool fine;
        std::size_t bufferSize;
    } cases[] = {{48, false, 1024}, {48, true, 1024}, {16, false, 1024},
                 {16, true, 1024},  {48, false, 37},  {16, false, 5}};
    for (const Case& k : cases) {
        auto cvt = InitTextConverter();
        ASSERT_EQ(LoadFaxFont(*cvt, "", k.size, k.fine), 0);
        const bool standard = k.size == 48;
        const std::uint32_t width = standard ? 20 : 12, rows = standard ? 16 : 8, rowBytes = standard ? 3 : 2;
        const std::size_t offset = standard ? 4096 : 0;
        const std::size_t fits = std::min<std::size_t>(text.size(), k.bufferSize * 8 / width);
        for (std::uint32_t row = 1; row <= rows * (k.fine ? 2 : 1); ++row) {
            std::vector<std::uint8_t> buffer(k.bufferSize + 4, 0);
            for (std::size_t i = 0; i < buffer.size(); i += 7)
                buffer[i] = 0x81; // ORed into, never cleared
            const std::vector<std::uint8_t> before = buffer;
            RasterizeTextLine(*cvt, text, row, buffer.data(), k.bufferSize);
            const std::uint32_t fontRow = k.fine ? (row - 1) / 2 : row - 1;
            for (std::size_t x = 0; x < buffer.size() * 8; ++x) {
                bool want = before[x / 8] & (0x80 >> (x % 8));
                if (x < fits * width) {
                    const auto c = static_cast<unsigned char>(text[x / width]);
                    const std::size_t at = offset + c * rows * rowBytes + fontRow * rowBytes;
                    const std::uint32_t gx = std::uint32_t(x % width);
                    want = want || (static_cast<unsigned char>(font[at + gx / 8]) & (0x80 >> (gx % 8)));
                }
                ASSERT_EQ(bool(buffer[x / 8] & (0x80 >> (x % 8))), want)
                    << "size " << k.size << (k.fine ? " fine" : "") << " buffer " << k.bufferSize << " row "
                    << row << " x " << x;
            }
        }
    }
}

// Text through the whole chain: APF pages decoded by netpbm hold the glyphs of the font at the
// left margin, 20 pixels apart, 16 rows per text line, cut at the page width.
TEST(TextConverter, ApfPagesDecodeWithNetpbm) {
    if (!HaveProgram("g3topbm")) GTEST_SKIP() << "netpbm missing";
    TempDir dir;
    const std::string line1 = "Hello\tWorld";
    const std::string line2(100, 'M');
    WriteFile(dir / "t.txt", line1 + "\r\n" + line2 + "\r\n\fThird page? no, second.");
    TFaxConverter c;
    c.SetInputDocumentType(TFaxInputDocumentType::idText);
    c.SetDocumentFile((dir / "t.txt").string());
    c.ConvertToFile();
    const auto apf = ReadApfPages(dir / "t.APF");
    ASSERT_EQ(apf.size(), 2u);
    const Raster p1 = DecodeWithNetpbm(apf[0], dir);
    ASSERT_EQ(p1.width, 1728u);
    ASSERT_EQ(p1.height, 48u); // two lines and the empty one before the form feed
    const Raster p2 = DecodeWithNetpbm(apf[1], dir);
    EXPECT_EQ(p2.height, 16u);

    // The expected rows: each character's glyph from the font at 50 + 20 i.
    auto cvt = InitTextConverter();
    ASSERT_EQ(LoadFaxFont(*cvt, "", 48, false), 0);
    const std::string expanded[2] = {"Hello   World", std::string(84, 'M')};
    for (int l = 0; l < 2; ++l)
        for (std::uint32_t row = 1; row <= 16; ++row) {
            std::uint8_t glyphs[512] = {};
            RasterizeTextLine(*cvt, expanded[l], row, glyphs, sizeof glyphs);
            const std::uint32_t y = l * 16 + row - 1;
            for (std::uint32_t x = 0; x < 1728; ++x) {
                const bool want = x >= 50 && (glyphs[(x - 50) / 8] & (0x80 >> ((x - 50) % 8)));
                ASSERT_EQ(p1.black(x, y), want) << "line " << l << " row " << row << " x " << x;
            }
        }
    for (std::uint32_t y = 32; y < 48; ++y)
        for (std::uint32_t x = 0; x < 1728; ++x)
            ASSERT_FALSE(p1.black(x, y));
}

TEST(TextConverter, SmallFontCutsLinesAt140Characters) {
    TempDir dir;
    WriteFile(dir / "t.txt", std::string(200, 'W'));
    auto cvt = InitTextConverter();
    ASSERT_EQ(LoadFaxFont(*cvt, "", 16, false), 0);
    ASSERT_EQ(ConvertFile(*cvt, (dir / "t.txt").string(),
                          [&](FaxConverterData&, const std::uint8_t*, std::size_t, bool, bool) { return 0; }),
              0);
    EXPECT_EQ(TextData(*cvt).TextLine.size(), 140u);
}

} // namespace
} // namespace ov::test
