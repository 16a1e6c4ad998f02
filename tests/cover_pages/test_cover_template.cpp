// Cover page template files: the bytes the writer produces and the reader takes, the designer's
// version check, and damaged files that must give a clear error without a crash or a read past
// their end.
#include "cover_pages/cover_template.h"
#include "cover_pages/page_geometry.h"
#include "tests/cover_pages/template_bytes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <sys/stat.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using cover::CoverField;
using cover::CoverTemplate;
using cover::DecodeCoverTemplate;
using cover::EncodeCoverTemplate;
using cover::FieldKind;
using cover::TemplateError;

// Takes left, top, width and height in inches and leaves the font at its defaults, which is what
// DefaultFont and TextField in the expected bytes stand for.
CoverField Text(double l, double t, double w, double h, std::string text) {
    CoverField f;
    f.Kind = FieldKind::Text;
    f.Bounds = {l, t, w, h};
    f.Text = std::move(text);
    return f;
}

// The smallest template is 1065 bytes: 1061 of header and a 4-byte field count of 0. It must equal
// a default-constructed CoverTemplate in both directions, so changing a default in the header
// changes what a new file looks like.
TEST(CoverTemplateFormat, NewTemplateIsHeaderAndZeroCount) {
    const std::string expected = TemplateBytes().Header().I32(0).str();
    ASSERT_EQ(expected.size(), 1065u);
    EXPECT_EQ(EncodeCoverTemplate(CoverTemplate{}), expected);
    const CoverTemplate read = DecodeCoverTemplate(expected, true);
    EXPECT_EQ(read, CoverTemplate{});
    EXPECT_EQ(read.Header.PanelWidth, 600);
    EXPECT_EQ(read.Header.PageHeight, 11.0);
}

// Checks the writer and the reader separately against bytes put together by TemplateBytes. A plain
// round trip would miss a mistake that both sides make in the same way.
TEST(CoverTemplateFormat, FieldRecordsBothWays) {
    TempDir dir;
    const std::string picture = NetpbmBmp(dir.path(), "red", 4, 3);
    ASSERT_FALSE(picture.empty());
    CoverTemplate cover;
    // The width is 200 panel pixels at 600 / 8.5 pixels per inch. It has no exact decimal form, so
    // the expected bytes repeat the same expression to get the same double.
    cover.Fields.push_back(Text(0, 0, 200 / (600 / 8.5), 0.25, "abc"));
    cover.Fields.push_back(Text(1, 2, 3, 4, ""));
    cover.Fields.push_back(Text(1.5, 2.5, 3, 0.5, "Line one\r\nLine two"));
    CoverField image;
    image.Kind = FieldKind::Image;
    image.Bounds = {0.5, 0.5, 1, 1};
    // push_back copies the field, so this entry stays without a bitmap when `image` gets one in
    // the next step. Both forms of the image record are covered, with the empty one directly
    // before the full one.
    cover.Fields.push_back(image);
    image.Bitmap = picture;
    cover.Fields.push_back(image);
    cover.Fields[0].Font.Bold = true;

    const std::string expected = TemplateBytes()
                                     .Header()
                                     .I32(5)
                                     .TextField(0, 0, 200 / (600 / 8.5), 0.25, "abc", true)
                                     .TextField(1, 2, 3, 4, "")
                                     .TextField(1.5, 2.5, 3, 0.5, "Line one\r\nLine two")
                                     .ImageField(0.5, 0.5, 1, 1, "")
                                     .ImageField(0.5, 0.5, 1, 1, picture)
                                     .str();
    const std::string written = EncodeCoverTemplate(cover);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(DecodeCoverTemplate(expected, true), cover);

    // The records' own sizes and bytes as the layout gives them.
    const std::size_t first = 1065;
    // A text record is one kind byte, 32 bytes for four doubles, 274 bytes of font, a 4-byte
    // length and the characters. "abc" adds 4 bytes with its terminator and makes 315. An empty
    // text makes 311: its length is stored as 1, yet no byte follows.
    const std::size_t abc = 1 + 32 + 274 + 4 + 4, empty_text = 1 + 32 + 274 + 4;
    // The literals hold zero bytes, so their size is passed along; without it std::string would
    // stop at the first zero.
    EXPECT_EQ(written.substr(first + abc - 8, 8), std::string("\x04\0\0\0abc\0", 8));
    EXPECT_EQ(written.substr(first + abc + empty_text - 4, 4), std::string("\x01\0\0\0", 4));
    // Eight characters, CR LF, eight more and the terminator make 19, so the record is 330 bytes
    // long.
    const std::size_t two_lines = 1 + 32 + 274 + 4 + 19;
    EXPECT_EQ(written.substr(first + abc + empty_text + two_lines - 19, 19),
              std::string("Line one\r\nLine two\0", 19));
    const std::size_t empty_image_at = first + abc + empty_text + two_lines;
    // An empty image ends after kind, bounds and a flag of 1, 34 bytes in all. The byte at offset
    // 34 is therefore the kind of the next record, which is also 1. A record with a picture has
    // flag 0, then a 4-byte size and the BMP bytes.
    EXPECT_EQ(written.substr(empty_image_at + 33, 2), std::string("\x01\x01", 2)); // flag, next Kind
    EXPECT_EQ(written.size(), empty_image_at + 34 + 1 + 32 + 1 + 4 + picture.size());
    // The field at the top-left corner, 200 pixels wide on the 600-pixel panel: 2.8333 inches.
    EXPECT_NEAR(DecodeCoverTemplate(written, false).Fields[0].Bounds.Width, 2.8333333, 1e-6);
    // The geometry class must give the same width as the stored field: 200 * 8.5 / 600. The
    // designer's pixels and the file's inches would drift apart otherwise.
    EXPECT_NEAR(cover::PageGeometry{}.PixelsToInchesX(200), 2.8333333, 1e-6);
}

// A face name beyond 255 characters is cut by the writer without an error, here from 300, and the
// result is still readable. The header values all differ from the defaults, so a reader that
// filled in defaults instead of the stored values would fail.
TEST(CoverTemplateFormat, LongFaceNameIsCutAndHeaderValuesKept) {
    CoverTemplate cover;
    cover.Header.PanelHeight = 848;
    cover.Header.PageWidth = 8.27;
    cover.Header.PageHeight = 11.69;
    cover.Header.Metric = 1;
    // Different bytes at positions 0 and 1023 reveal a reserved block that is cleared, shifted or
    // cut short on its way through the file.
    cover.Header.Reserved[0] = 0xAB;
    cover.Header.Reserved[1023] = 0xCD;
    cover.Fields.push_back(Text(0, 0, 1, 1, "x"));
    cover.Fields[0].Font.Name = std::string(300, 'F');
    const CoverTemplate read = DecodeCoverTemplate(EncodeCoverTemplate(cover), true);
    EXPECT_EQ(read.Header, cover.Header);
    EXPECT_EQ(read.Fields[0].Font.Name, std::string(255, 'F'));
}

// Each row overwrites part of a good file. Byte 0 is the length of the version text and bytes 1 to
// 4 hold the text itself; a change in either is refused when the version check is on. Without the
// check all the rows decode.
TEST(CoverTemplateFormat, DesignerChecksTheVersionOthersDoNot) {
    const std::string good = TemplateBytes().Header().I32(0).str();
    struct Row {
        const char* name;
        std::size_t at;
        std::string bytes;
        bool accepted;
    } rows[] = {
        {"length byte 3", 0, "\x03", false},
        {"1.01", 1, "1.01", false},
        {"2.00", 1, "2.00", false},
        {"bytes after the version text", 5, "garbage", true}, // bytes 5-11 are not compared
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string bytes = good;
        // As many bytes are replaced as are put in, so the file keeps its size and a refusal
        // cannot come from a shifted or short file.
        bytes.replace(r.at, r.bytes.size(), r.bytes);
        if (r.accepted) {
            EXPECT_NO_THROW(DecodeCoverTemplate(bytes, true));
        } else {
            try {
                DecodeCoverTemplate(bytes, true);
                // Reached only when decoding did not throw, so a missing exception is reported and
                // does not pass unnoticed. The later try blocks work in the same way.
                ADD_FAILURE() << "accepted";
            } catch (const TemplateError& e) {
                EXPECT_EQ(e.reason(), TemplateError::Reason::VersionMismatch);
                EXPECT_STREQ(e.what(), "Version mismatch! Unable to read Fax Cover Page!");
            }
        }
        // The version decides nothing about the layout here: the same altered bytes must be
        // readable for callers that do not ask for the check.
        EXPECT_NO_THROW(DecodeCoverTemplate(bytes, false));
    }
}

// Damaged files: each ends in TemplateError(Damaged), whatever reader reads it.
TEST(CoverTemplateBadInput, DamagedFilesGiveAReadError) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TempDir dir;
    const std::string bmp = NetpbmBmp(dir.path(), "blue", 8, 8);
    ASSERT_FALSE(bmp.empty());
    // A BMP whose header claims a 60000 x 60000 picture with 64 bytes of pixels.
    std::string huge_bmp = bmp;
    // Offsets 18 and 22 of a BMP hold width and height, lowest byte first, so 60 EA 00 00 is
    // 0xEA60 = 60000. The claim of 3.6 billion pixels does not fit a signed 32-bit number, so a
    // size computed in int would overflow.
    for (std::size_t at : {18, 22})
        huge_bmp.replace(at, 4, std::string("\x60\xEA\0\0", 4));

    // This is 1061 bytes, the header without a count. Cutting it to 1060 loses its last byte,
    // while using it whole fails one step later, at the missing field count.
    const std::string header = TemplateBytes().Header().str();
    // Each row breaks one thing and keeps what comes before it valid, so the reader gets as far as
    // the step in question. The font row, for example, keeps 1065 bytes of header and count, 33 of
    // kind and bounds and 200 of the 274 font bytes. The size 13 is one less than the 14-byte file
    // header of a BMP.
    struct Row {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty file", ""},
        {"header cut short", header.substr(0, 1060)},
        {"no field count", header},
        {"field count cut short", header + std::string("\1\0", 2)},
        {"negative field count", TemplateBytes().Header().I32(-1).str()},
        {"field count far beyond the file",
         TemplateBytes().Header().I32(1 << 30).TextField(0, 0, 1, 1, "a").str()},
        {"two fields counted, one there", TemplateBytes().Header().I32(2).TextField(0, 0, 1, 1, "a").str()},
        {"field kind 2", TemplateBytes().Header().I32(1).U8(2).Bounds(0, 0, 1, 1).U8(1).str()},
        {"bounds cut short", TemplateBytes().Header().I32(1).U8(0).F64(0).F64(0).str()},
        {"NaN bounds", TemplateBytes().Header().I32(1).ImageField(nan, 0, 1, 1, "").str()},
        {"infinite bounds", TemplateBytes().Header().I32(1).ImageField(0, 0, inf, 1, "").str()},
        {"font record cut short", TemplateBytes()
                                      .Header()
                                      .I32(1)
                                      .U8(0)
                                      .Bounds(0, 0, 1, 1)
                                      .DefaultFont()
                                      .str()
                                      .substr(0, 1065 + 33 + 200)},
        {"text length past the end",
         TemplateBytes().Header().I32(1).U8(0).Bounds(0, 0, 1, 1).DefaultFont().I32(1000).Raw("short").str()},
        {"text length 2^31-1", TemplateBytes()
                                   .Header()
                                   .I32(1)
                                   .U8(0)
                                   .Bounds(0, 0, 1, 1)
                                   .DefaultFont()
                                   .I32(0x7FFFFFFF)
                                   .Raw("x")
                                   .str()},
        {"image flag missing", TemplateBytes().Header().I32(1).U8(1).Bounds(0, 0, 1, 1).str()},
        {"bitmap size negative",
         TemplateBytes().Header().I32(1).U8(1).Bounds(0, 0, 1, 1).U8(0).I32(-5).str()},
        {"bitmap size below a file header",
         TemplateBytes().Header().I32(1).U8(1).Bounds(0, 0, 1, 1).U8(0).I32(13).Raw(bmp.substr(0, 13)).str()},
        {"bitmap past the end", TemplateBytes()
                                    .Header()
                                    .I32(1)
                                    .U8(1)
                                    .Bounds(0, 0, 1, 1)
                                    .U8(0)
                                    .I32(int(bmp.size()) + 1)
                                    .Raw(bmp)
                                    .str()},
        {"bitmap that is no BMP", TemplateBytes()
                                      .Header()
                                      .I32(1)
                                      .U8(1)
                                      .Bounds(0, 0, 1, 1)
                                      .U8(0)
                                      .I32(20)
                                      .Raw(std::string(20, 'P'))
                                      .str()},
        {"BMP claiming more pixels than it holds",
         TemplateBytes().Header().I32(1).ImageField(0, 0, 1, 1, huge_bmp).str()},
        {"negative panel width", TemplateBytes().Header(-1).I32(0).str()},
        {"NaN page width", TemplateBytes().Header(600, 776, nan).I32(0).str()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Damage is independent of the version check. An empty file read with the check on must
        // also count as damaged, although it has no version text to compare.
        for (bool check : {true, false}) {
            try {
                DecodeCoverTemplate(r.bytes, check);
                ADD_FAILURE() << "accepted";
            } catch (const TemplateError& e) {
                EXPECT_EQ(e.reason(), TemplateError::Reason::Damaged) << e.what();
            }
        }
    }
}

// What a template holds as a whole is bounded: a file beyond a bound is damaged at once, one at
// the bounds reads; the writer never writes what the reader refuses.
TEST(CoverTemplateBadInput, TemplatesHoldNoMoreThanAPageShows) {
    TempDir dir;
    // Pictures made by netpbm: one dot, and 2048 x 2048 (a whole budget of pixels) in one bit each.
    const std::string dot = NetpbmBmp(dir.path(), "black", 1, 1);
    ASSERT_FALSE(dot.empty());
    // A shell is needed for the pipe and the redirection. The file name is put in single quotes so
    // that blanks in the temporary path do not split it.
    ASSERT_EQ(ov::test::Run(
                  {"sh", "-c", "pbmmake -white 2048 2048 | ppmtobmp > '" + (dir / "page.bmp").string() + "'"})
                  .exit_code,
              0);
    const std::string page = ReadFile(dir / "page.bmp");
    // Ties the picture to the limit: 2048 * 2048 is 4,194,304. If the constant changes, this stops
    // the test before the rows compare against a picture that no longer sits on the bound.
    ASSERT_EQ(std::uint64_t(2048) * 2048, cover::kMaxTemplatePicturePixels);
    // A dot followed by bytes that no pixel needs, `size` bytes in all.
    auto padded = [&](std::size_t size) { return dot + std::string(size - dot.size(), '\0'); };
    // Image fields without a bitmap take 34 bytes and no text or picture budget, so the field
    // count is the only bound these files can reach.
    auto empty_images = [](int n) {
        TemplateBytes t;
        t.Header().I32(n);
        for (int i = 0; i < n; ++i)
            t.ImageField(0, 0, 1, 1, "");
        return t.str();
    };
    const std::string field_text(cover::kMaxFieldText, 'x');
    // Two fields at their bound and a third holding `last`.
    auto texts = [&](const std::string& last) {
        TemplateBytes t;
        t.Header().I32(3).TextField(0, 0, 1, 1, field_text).TextField(0, 1, 1, 1, field_text);
        return t.TextField(0, 2, 1, 1, last).str();
    };
    // The constant is kept as an unsigned size here and converted to int where a count is written
    // to the file.
    const std::size_t fields = cover::kMaxTemplateFields;
    struct Row {
        const char* name;
        std::string bytes;
        bool reads;
    } rows[] = {
        {"fields at the bound", empty_images(int(fields)), true},
        {"a field past it", empty_images(int(fields) + 1), false},
        {"texts at the bound", texts("x"), true},
        {"a character past it", texts("xy"), false},
        {"picture pixels at the bound", TemplateBytes().Header().I32(1).ImageField(0, 0, 1, 1, page).str(),
         true},
        {"a pixel past it",
         TemplateBytes().Header().I32(2).ImageField(0, 0, 1, 1, page).ImageField(0, 0, 1, 1, dot).str(),
         false},
        {"picture bytes at the bound",
         TemplateBytes()
             .Header()
             .I32(1)
             .ImageField(0, 0, 1, 1, padded(cover::kMaxTemplatePictureBytes))
             .str(),
         true},
        {"a byte past it",
         TemplateBytes()
             .Header()
             .I32(1)
             .ImageField(0, 0, 1, 1, padded(cover::kMaxTemplatePictureBytes + 1))
             .str(),
         false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // One file name serves all the rows; each pass overwrites it, and reading goes through
        // ReadCoverTemplateFile so that its limit on the file size takes part as well.
        const fs::path file = dir / "bound.fcp";
        WriteFile(file, r.bytes);
        for (bool check : {true, false}) {
            try {
                const CoverTemplate read = cover::ReadCoverTemplateFile(file, check);
                // Reached only when the read succeeded, so for a row past a bound this reports the
                // missing error. The catch branch does the reverse for rows that should be
                // readable.
                EXPECT_TRUE(r.reads) << "accepted";
                // What reads is written back as it was.
                EXPECT_EQ(EncodeCoverTemplate(read), r.bytes);
            } catch (const TemplateError& e) {
                EXPECT_FALSE(r.reads) << e.what();
                EXPECT_EQ(e.reason(), TemplateError::Reason::Damaged) << e.what();
            }
        }
    }
    // The largest file a template can be is refused before it is read.
    EXPECT_GE(cover::kMaxTemplateFileSize,
              rows[0].bytes.size() + 2 * cover::kMaxFieldText + cover::kMaxTemplatePictureBytes);
    // The limit on the file size must be wide enough for a template that uses up its other bounds,
    // which the comparison above makes sure of. One byte beyond it has to be refused.
    const fs::path huge = dir / "huge.fcp";
    WriteFile(huge, TemplateBytes().Header().I32(0).str());
    // Growing the file fills it with zeros, so the test gets its size without building that much
    // data in memory.
    fs::resize_file(huge, cover::kMaxTemplateFileSize + 1);
    EXPECT_THROW(cover::ReadCoverTemplateFile(huge, false), TemplateError);

    // The writer: texts past the template's bound are cut, the later fields giving way; more
    // fields or picture bytes than a template holds are not written at all.
    CoverTemplate cover;
    // Three full texts exceed the total of two full fields and one character, so the writer keeps
    // the first two whole and leaves a single "x" of the third.
    for (int i = 0; i < 3; ++i)
        cover.Fields.push_back(Text(0, i, 1, 1, field_text));
    // Decoding the result shows that the writer's cut ends exactly where the reader's bound lies;
    // a cut one character later would throw here.
    const CoverTemplate written = DecodeCoverTemplate(EncodeCoverTemplate(cover), true);
    ASSERT_EQ(written.Fields.size(), 3u);
    EXPECT_EQ(written.Fields[0].Text, field_text);
    EXPECT_EQ(written.Fields[1].Text, field_text);
    EXPECT_EQ(written.Fields[2].Text, "x");
    // assign replaces the three long texts, so only the number of fields is over its bound and not
    // the amount of text.
    cover.Fields.assign(fields + 1, Text(0, 0, 1, 1, ""));
    EXPECT_THROW(cover::WriteCoverTemplateFile(dir / "many.fcp", cover), TemplateError);
    CoverField image;
    image.Kind = FieldKind::Image;
    // Each picture is just over half of the allowed bytes: one alone would fit, two together do
    // not. Unlike text, a picture cannot be shortened and still be read, so the writer throws.
    image.Bitmap = padded(cover::kMaxTemplatePictureBytes / 2 + 1);
    cover.Fields.assign(2, image);
    EXPECT_THROW(cover::WriteCoverTemplateFile(dir / "heavy.fcp", cover), TemplateError);
    // The refusal must come without leaving a file behind, not even an empty or partly written
    // one.
    EXPECT_FALSE(fs::exists(dir / "many.fcp"));
    EXPECT_FALSE(fs::exists(dir / "heavy.fcp"));
}

// Writes and reads through the file functions, not the in-memory ones, and checks what only they
// can add: the file mode, and an error for a file that cannot be opened.
TEST(CoverTemplateFiles, WrittenPrivateAndReadBack) {
    TempDir dir;
    const auto file = dir / "letter.fcp";
    CoverTemplate cover;
    cover.Fields.push_back(Text(1, 1, 2, 0.5, "To: $R"));
    cover::WriteCoverTemplateFile(file, cover);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // 0600 gives access to the owner alone; the mask drops the file type bits that stat puts in
    // the same field.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(cover::ReadCoverTemplateFile(file, true), cover);
    try {
        cover::ReadCoverTemplateFile(dir / "missing.fcp", false);
        ADD_FAILURE() << "a missing file was read";
    } catch (const TemplateError& e) {
        // A missing file is reported as Io and not as Damaged, so a caller can tell a wrong path
        // from a broken template.
        EXPECT_EQ(e.reason(), TemplateError::Reason::Io);
    }
    // A folder where the file should be: nothing written, a clear error.
    EXPECT_THROW(cover::WriteCoverTemplateFile(dir / "none" / "x.fcp", cover), TemplateError);
}

// Fixes the numbers that the renderer and the designer both build on: the output size of the
// default page, the conversion between inches and pixels, and the rounding used for each position.
TEST(CoverPageGeometry, DefaultPageAndRounding) {
    const cover::PageGeometry g;
    EXPECT_EQ(g.OutputWidth(), 854);
    EXPECT_EQ(g.OutputHeight(), 1105);
    EXPECT_NEAR(g.PixelsPerInchX(), 70.588235, 1e-6);
    // 2.8333 inches at 70.588 pixels per inch must come back as 200, so a width survives being
    // stored in inches and turned into pixels again.
    EXPECT_EQ(g.InchesToPixelsX(2.8333333333333335), 200);
    // A page without size would lead to divisions by zero. The functions answer 0 instead, and no
    // infinity or NaN reaches the drawing code.
    cover::PageGeometry none{0, 0, 0, 0};
    EXPECT_EQ(none.OutputScale(), 0);
    EXPECT_EQ(none.PixelsToInchesX(100), 0);
    EXPECT_EQ(none.InchesToPixelsY(3), 0);
    // Halves go to the even neighbour; huge values saturate instead of overflowing.
    EXPECT_EQ(cover::Round(1.5), 2);
    // Together with 1.5 this tells rounding to even from rounding up: both 1.5 and 2.5 give 2,
    // where rounding halves up would turn 2.5 into 3.
    EXPECT_EQ(cover::Round(2.5), 2);
    EXPECT_EQ(cover::Round(-2.5), -2);
    EXPECT_EQ(cover::Round(2.45), 2);
    // Converting a double that does not fit into int is undefined in C++, so large values stop at
    // 2^30 and NaN becomes 0 before the conversion.
    EXPECT_EQ(cover::Round(1e300), 1 << 30);
    EXPECT_EQ(cover::Round(std::nan("")), 0);
}

} // namespace
} // namespace ov::test
