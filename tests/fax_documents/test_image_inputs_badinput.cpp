// Malformed picture files: each ends in its error code, never in a crash or a huge allocation,
// and leaves no output file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fax_documents/image_readers.h"
#include "tests/fax_documents/converter_test_util.h"

namespace ov::test {
namespace {

using namespace ov::docs;
namespace fs = std::filesystem;

// A file whose content is refused is expected to give kBadFormat. kReadError is expected in just
// two table cases: a directory said to start at offset 100000, and PackBits data that stops inside
// a literal.
constexpr int kBadFormat = -8002;
constexpr int kReadError = -161;

// TIFF tag numbers. The standard wants a directory sorted by tag. OneStripTiff inserts its extra
// entries between Comp and Offs, so an extra tag from 260 to 272, such as Photo, keeps that order.
enum Tag : std::uint16_t {
    W = 256,
    L = 257,
    Bps = 258,
    Comp = 259,
    Photo = 262,
    Offs = 273,
    Rps = 278,
    Counts = 279
};
// TIFF field types: a kShort value takes two bytes and a kLong four. Values that together need
// more than four bytes don't fit in the directory entry, which then holds their file offset
// instead.
constexpr std::uint16_t kShort = 3, kLong = 4;

// One row of the table. The name also becomes the stem of the input and output files, so it must
// be unique and valid in a file name. The init function is called once per case, so no converter
// state passes from one file to the next.
struct BadCase {
    const char* name;
    std::function<std::unique_ptr<FaxConverterData>()> init;
    std::string bytes;
    int expected;
};

// Gives the four bytes of v, lowest first, whatever the byte order of the machine: 100000 is
// 0x000186A0 and becomes A0 86 01 00.
std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int b = 0; b < 4; ++b)
        s[b] = char(v >> (8 * b) & 0xFF);
    return s;
}

// A 16 x 4 uncompressed picture in one strip right after the directory.
std::string OneStripTiff(std::vector<TiffEntry> extra = {}, std::uint32_t offset = 0,
                         std::uint32_t count = 8) {
    // The order matters: tiff_eight_bits patches bytes 42 and 43, the value of the third entry,
    // Bps. An 8-byte header, a 2-byte entry count, two entries of 12 bytes and 8 bytes into the
    // third add up to 42.
    std::vector<TiffEntry> e = {
        {W, kShort, 1, 16}, {L, kShort, 1, 4}, {Bps, kShort, 1, 1}, {Comp, kShort, 1, 1}};
    e.insert(e.end(), extra.begin(), extra.end());
    // The two entries still to be added are counted here, because the place of the strip depends
    // on the final length of the directory.
    const std::size_t n = e.size() + 2;
    // An offset of 0 stands for the true place of the strip, so a case can't ask for a literal
    // offset of 0 through this helper.
    e.push_back({Offs, kLong, 1, offset ? offset : TiffTailOffset(n)});
    e.push_back({Counts, kLong, 1, count});
    // Eight bytes match the default count: 16 pixels take 2 bytes, times 4 rows. A case that
    // passes another offset or count changes the directory alone, never the data.
    return TiffBytes(e, std::string(8, '\x5A'));
}

// Builds a 128-byte PCX header. The vertical bounds stay 0, which means one row. Both horizontal
// bounds are inclusive, so 0 to 15 is 16 pixels in 2 bytes, and 0 to 1729 is 1730 pixels, which
// need 217 bytes.
std::string PcxHeader(std::uint8_t manufacturer, std::uint8_t bpp, std::uint16_t xmin, std::uint16_t xmax,
                      std::uint16_t bytesPerLine) {
    std::string h(128, '\0');
    h[0] = char(manufacturer);
    h[1] = 5;
    h[2] = 1;
    h[3] = char(bpp);
    h[4] = char(xmin & 0xFF), h[5] = char(xmin >> 8);
    h[8] = char(xmax & 0xFF), h[9] = char(xmax >> 8);
    h[65] = 1;
    h[66] = char(bytesPerLine & 0xFF), h[67] = char(bytesPerLine >> 8);
    return h;
}

// Builds a 14-byte file header, a 40-byte info header, a zeroed palette and zeroed pixel data.
// Nothing is checked or adjusted to fit: dataBytes is independent of the dimensions, so a header
// can promise far more pixels than the file holds.
std::string Bmp(std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression,
                std::size_t dataBytes, std::uint32_t colours = 0) {
    std::string info(40, '\0');
    auto put = [&info](std::size_t at, std::uint32_t v, int n) {
        for (int b = 0; b < n; ++b)
            info[at + b] = char(v >> (8 * b) & 0xFF);
    };
    put(0, 40, 4);
    // The cast keeps the bit pattern of a negative number. A height of -2 is stored as 0xFFFFFFFE,
    // the BMP way to mark a picture whose rows run from top to bottom.
    put(4, static_cast<std::uint32_t>(w), 4);
    put(8, static_cast<std::uint32_t>(h), 4);
    put(12, 1, 2);
    put(14, bpp, 2);
    put(16, compression, 4);
    put(32, colours, 4);
    // The palette follows the depth and not the colours argument: 8 bytes at 1 bit, 1024 at 8
    // bits, none above 8. With colours at 300 the header thus claims more entries than the 256
    // written.
    const std::size_t palette = bpp <= 8 ? 4u << bpp : 0;
    // The last number is the offset of the pixel data, 62 for a 1-bit picture. The info header
    // starts at byte 14, where bmp_header_size_bad overwrites its size field.
    std::string f = "BM" + Le32(0) + Le32(0) + Le32(static_cast<std::uint32_t>(14 + 40 + palette)) + info;
    return f + std::string(palette, '\0') + std::string(dataBytes, '\0');
}

// A run-length coded BMP, 2 rows of 7 pixels (8 in the stored row), 4 or 8 bits deep.
const std::string kEol("\0\0", 2), kEob("\0\1", 2);
// The width passed is that of the stored row, one more than the header gets. With 8, the picture
// is 7 pixels wide and a run of 8 still fits the padded row, so the cases need a run of 9 to go
// past it.
std::string Rle(std::uint16_t bpp, std::int32_t width, const std::string& data) {
    return Bmp(width - 1, 2, bpp, bpp == 8 ? 1 : 2, 0) + data;
}

// The offsets count from the start of the file and are written as given, so the caller must allow
// for the table: 4 bytes of magic, 4 per page and 4 for the end mark. Pages start at 12 with one
// offset and at 16 with two.
std::string Dcx(std::vector<std::uint32_t> offsets, const std::string& pages) {
    std::string d = Le32(987654321);
    for (auto o : offsets)
        d += Le32(o);
    // A zero offset ends the page list. With no pages it directly follows the magic number.
    d += Le32(0);
    return d + pages;
}

std::vector<BadCase> Cases() {
    const auto tif = [] { return InitTiffConverter(); };
    const auto pcx = [] { return InitPcxConverter(); };
    const auto dcx = [] { return InitDcxConverter(); };
    const auto bmp = [] { return InitBmpConverter(); };
    // A sound page of 130 bytes, used where the fault must lie elsewhere; a second page after it
    // in a two-page DCX starts at 16 + 130. C4 00 is a run of four zero bytes, and the explicit
    // length keeps the final zero in the string.
    const std::string goodPcx = PcxHeader(10, 1, 0, 15, 2) + std::string("\xC4\x00", 2);
    // Each entry aims at one fault. Some values are packed: 0x00080008 is two SHORT strip offsets
    // of 8 held in the entry itself, too few for 4 rows at one row per strip. In
    // tiff_truncated_packbits the last byte, 07, announces eight literal bytes that never come.
    // Literals with zero bytes inside need an explicit length, since a plain conversion to string
    // stops at the first zero.
    std::vector<BadCase> c = {
        {"tiff_empty", tif, "", kBadFormat},
        {"tiff_bad_byte_order", tif, "XX*\0\x08\0\0\0", kBadFormat},
        {"tiff_directory_beyond_file", tif, TiffBytes({}).substr(0, 4) + Le32(100000), kReadError},
        {"tiff_eight_bits", tif, OneStripTiff({{Photo, kShort, 1, 1}}).replace(42, 2, "\x08\x00", 2),
         kBadFormat},
        {"tiff_group3", tif,
         TiffBytes({{W, kShort, 1, 16}, {L, kShort, 1, 4}, {Comp, kShort, 1, 3}, {Offs, kLong, 1, 8}}),
         kBadFormat},
        {"tiff_no_width", tif, TiffBytes({{L, kShort, 1, 4}, {Offs, kLong, 1, 8}}), kBadFormat},
        {"tiff_no_strip_offsets", tif, TiffBytes({{W, kShort, 1, 16}, {L, kShort, 1, 4}}), kBadFormat},
        {"tiff_zero_width", tif, TiffBytes({{W, kShort, 1, 0}, {L, kShort, 1, 4}, {Offs, kLong, 1, 8}}),
         kBadFormat},
        {"tiff_more_rows_than_bytes", tif,
         TiffBytes({{W, kLong, 1, 8}, {L, kLong, 1, 0x7FFFFFFF}, {Offs, kLong, 1, 8}}), kBadFormat},
        {"tiff_huge_uncompressed", tif,
         TiffBytes({{W, kLong, 1, 0xFFFFFFF0}, {L, kShort, 1, 10}, {Offs, kLong, 1, 8}}), kBadFormat},
        {"tiff_strip_offset_beyond_file", tif, OneStripTiff({}, 1u << 30), kBadFormat},
        {"tiff_strip_bytes_beyond_file", tif, OneStripTiff({}, 0, 1u << 30), kBadFormat},
        {"tiff_strip_count_huge", tif,
         TiffBytes(
             {{W, kShort, 1, 16}, {L, kShort, 1, 4}, {Rps, kShort, 1, 1}, {Offs, kLong, 0x40000000, 8}}),
         kBadFormat},
        {"tiff_strip_count_disagrees_with_rows", tif,
         TiffBytes(
             {{W, kShort, 1, 16}, {L, kShort, 1, 4}, {Rps, kShort, 1, 1}, {Offs, kShort, 2, 0x00080008}},
             std::string(16, '\0')),
         kBadFormat},
        {"tiff_rows_per_strip_zero", tif,
         TiffBytes({{W, kShort, 1, 16}, {L, kShort, 1, 4}, {Offs, kShort, 2, 0x00080008}},
                   std::string(16, '\0')),
         kBadFormat},
        {"tiff_truncated_packbits", tif,
         TiffBytes({{W, kShort, 1, 64},
                    {L, kShort, 1, 4},
                    {Comp, kShort, 1, 32773},
                    {Offs, kLong, 1, TiffTailOffset(4)}},
                   "\x81\xFF\x07"),
         kReadError},
        {"pcx_empty", pcx, "", kBadFormat},
        {"pcx_wrong_manufacturer", pcx, PcxHeader(11, 1, 0, 15, 2), kBadFormat},
        {"pcx_eight_bits", pcx, PcxHeader(10, 8, 0, 15, 16), kBadFormat},
        {"pcx_xmax_below_xmin", pcx, PcxHeader(10, 1, 100, 15, 2), kBadFormat},
        {"pcx_wider_than_line", pcx, PcxHeader(10, 1, 0, 1729, 217), kBadFormat},
        {"pcx_no_bytes_per_line", pcx, PcxHeader(10, 1, 0, 15, 0) + "\x01\x02", kBadFormat},
        {"pcx_short_header", pcx, PcxHeader(10, 1, 0, 15, 2).substr(0, 100), kBadFormat},
        {"dcx_no_magic", dcx, Le32(12345) + Le32(8) + goodPcx, kBadFormat},
        {"dcx_no_pages", dcx, Dcx({}, ""), kBadFormat},
        {"dcx_page_shorter_than_header", dcx, Dcx({12}, std::string(40, '\0')), kBadFormat},
        {"dcx_offset_beyond_file", dcx, Dcx({12, 99999}, goodPcx), kBadFormat},
        {"dcx_second_page_bad", dcx, Dcx({16, 16 + 130}, goodPcx + PcxHeader(10, 4, 0, 15, 2)), kBadFormat},
        {"bmp_empty", bmp, "", kBadFormat},
        {"bmp_not_bm", bmp, "XY" + Bmp(8, 8, 1, 0, 32).substr(2), kBadFormat},
        {"bmp_rle8_ends_of_line_past_the_image", bmp, Bmp(8, 8, 8, 1, 64), kBadFormat},
        {"bmp_rle8_run_past_the_row", bmp, Rle(8, 8, "\x09\x01" + kEob), kBadFormat},
        {"bmp_rle8_literal_past_the_row", bmp,
         Rle(8, 8, std::string("\x00\x09", 2) + std::string(10, '\1') + kEob), kBadFormat},
        {"bmp_rle4_run_past_the_row", bmp, Rle(4, 8, "\x09\x12" + kEob), kBadFormat},
        {"bmp_rle4_literal_past_the_row", bmp,
         Rle(4, 8, std::string("\x00\x09\x12\x34\x56\x78\x9a\x00", 8) + kEob), kBadFormat},
        {"bmp_rle8_run_past_the_image", bmp, Rle(8, 8, kEol + kEol + "\x01\x01" + kEob), kBadFormat},
        {"bmp_rle8_end_of_line_past_the_image", bmp, Rle(8, 8, kEol + kEol + kEol + kEob), kBadFormat},
        {"bmp_rle8_delta_past_the_image", bmp, Rle(8, 8, std::string("\x00\x02\x00\x03", 4) + kEob),
         kBadFormat},
        {"bmp_rle8_delta_past_the_row", bmp, Rle(8, 8, std::string("\x00\x02\x09\x00", 4) + kEob),
         kBadFormat},
        {"bmp_rle8_no_end_of_bitmap", bmp, Rle(8, 8, "\x08\x01" + kEol + "\x08\x01"), kBadFormat},
        {"bmp_rle8_literal_beyond_the_data", bmp, Rle(8, 8, std::string("\x00\x08\x01\x02", 4)), kBadFormat},
        {"bmp_rle8_delta_beyond_the_data", bmp, Rle(8, 8, std::string("\x00\x02\x01", 3)), kBadFormat},
        {"bmp_rle8_top_down", bmp, Bmp(8, -2, 8, 1, 0) + "\x08\x01" + kEob, kBadFormat},
        {"bmp_rle8_of_4_bit_pixels", bmp, Bmp(8, 2, 4, 1, 0) + "\x08\x01" + kEob, kBadFormat},
        {"bmp_rle4_of_8_bit_pixels", bmp, Bmp(8, 2, 8, 2, 0) + "\x08\x01" + kEob, kBadFormat},
        {"bmp_rle8_huge_picture", bmp, Bmp(65535, 65535, 8, 1, 0) + kEob, kBadFormat},
        {"bmp_data_beyond_file", bmp, Bmp(1000, 1000, 24, 0, 100), kBadFormat},
        {"bmp_huge_dimensions", bmp, Bmp(0x7FFFFFFF, 0x7FFFFFFF, 1, 0, 64), kBadFormat},
        {"bmp_zero_width", bmp, Bmp(0, 8, 1, 0, 64), kBadFormat},
        {"bmp_too_many_colours", bmp, Bmp(8, 8, 8, 0, 64, 300), kBadFormat},
        {"bmp_odd_depth", bmp, Bmp(8, 8, 7, 0, 64), kBadFormat},
        {"bmp_header_size_bad", bmp, Bmp(8, 8, 1, 0, 32).replace(14, 4, Le32(200)), kBadFormat},
    };
    return c;
}

// The checks are EXPECT and print the case name, so one failing file doesn't hide the rest. The
// output check says most for dcx_second_page_bad, where a good page comes before the bad one. The
// input must still exist, so clearing up after an error may not touch it.
TEST(ImageInputsBadInput, EveryMalformedFileEndsInItsErrorAndLeavesNoOutput) {
    TempDir dir;
    for (const BadCase& k : Cases()) {
        const fs::path in = dir / (std::string(k.name) + ".img");
        const fs::path out = dir / (std::string(k.name) + ".apf");
        WriteFile(in, k.bytes);
        auto cvt = k.init();
        EXPECT_EQ(ConvertToApf(*cvt, in.string(), out.string()), k.expected) << k.name;
        EXPECT_FALSE(fs::exists(out)) << k.name;
        EXPECT_TRUE(fs::exists(in)) << k.name;
    }
}

// The error must be the same -2 for all four converters, and no output file may be left even
// though no input was ever opened.
TEST(ImageInputsBadInput, MissingFileGivesFileNotFound) {
    TempDir dir;
    for (auto init : {InitTiffConverter, InitPcxConverter, InitDcxConverter, InitBmpConverter}) {
        auto cvt = init();
        EXPECT_EQ(ConvertToApf(*cvt, (dir / "none.x").string(), (dir / "out.apf").string()), -2);
        EXPECT_FALSE(fs::exists(dir / "out.apf"));
    }
}

// Rows come from every strip, whatever the field type of the strip table: SHORT tables (as some
// writers use) and LONG ones.
TEST(ImageInputsBadInput, StripTablesAreReadByTheirFieldType) {
    TempDir dir;
    // 8 x 3 picture, one row per strip: rows 0xF0, 0x0F, 0xAA at offsets 200, 201, 202.
    for (std::uint16_t type : {kShort, kLong}) {
        const std::uint32_t size = type == kShort ? 2 : 4;
        // The directory below has six entries; this number must change with them, or both tables
        // and the rows would be sought in the wrong place.
        const std::uint32_t tableAt = TiffTailOffset(6);
        std::string tail;
        // Cutting the little-endian form keeps the low bytes: 200 becomes C8 00 for SHORT and C8
        // 00 00 00 for LONG.
        auto put = [&tail, size](std::uint32_t v) { tail += Le32(v).substr(0, size); };
        for (std::uint32_t o : {200u, 201u, 202u})
            put(o);
        for (int i = 0; i < 3; ++i)
            put(1);
        // The tail starts at file offset tableAt, so this length puts the first row exactly at
        // 200. The two tables, 12 or 24 bytes together, must end before that, or the resize would
        // cut them.
        tail.resize(200 - tableAt, '\0');
        tail += "\xF0\x0F\xAA";
        // Three values exceed the four bytes of an entry even as SHORT, so Offs and Counts point
        // to their tables. The second table starts 6 or 12 bytes after the first.
        const std::string file = TiffBytes({{W, kShort, 1, 8},
                                            {L, kShort, 1, 3},
                                            {Photo, kShort, 1, 0},
                                            {Offs, type, 3, tableAt},
                                            {Rps, kShort, 1, 1},
                                            {Counts, type, 3, tableAt + 3 * size}},
                                           tail);
        WriteFile(dir / "s.tif", file);
        auto cvt = InitTiffConverter();
        SetConverterFlags(*cvt, 0);
        // Centring, doubling or a margin would shift or widen the pixels. With them off, the
        // single byte of each row can be compared directly at the start of TmpBuffer.
        ClearConverterFlags(*cvt, coCenterImage | coDoubleWidth);
        SetMargins(*cvt, 0, 0);
        std::vector<std::uint8_t> firstBytes;
        const int r = ConvertFile(*cvt, (dir / "s.tif").string(),
                                  [&](FaxConverterData& c, const std::uint8_t*, std::size_t, bool eop, bool) {
                                      // The call with eop set marks the end of the page and brings
                                      // no row, so it is left out; otherwise a fourth byte would
                                      // be collected.
                                      if (!eop) firstBytes.push_back(c.TmpBuffer[0]);
                                      return 0;
                                  });
        EXPECT_EQ(r, 0) << type;
        EXPECT_EQ(firstBytes, (std::vector<std::uint8_t>{0xF0, 0x0F, 0xAA})) << type;
    }
}

// PackBits: -128 is no operation; a repeat of 1 - n bytes; literals of n + 1.
TEST(ImageInputsBadInput, PackBitsMinus128IsNoOperation) {
    TempDir dir;
    // FE is -2, a repeat of three, and 00 is one literal byte. The 80 stands once before a run and
    // once before a literal. If it were taken as a repeat, it would swallow the code after it and
    // the row would come out different.
    const std::string data = std::string("\x80\xFE\xAB\x80\x00\x11", 6); // 3 x AB, then 11
    WriteFile(dir / "p.tif", TiffBytes({{W, kShort, 1, 32},
                                        {L, kShort, 1, 1},
                                        {Comp, kShort, 1, 32773},
                                        {Offs, kLong, 1, TiffTailOffset(4)}},
                                       data));
    auto cvt = InitTiffConverter();
    ClearConverterFlags(*cvt, coCenterImage | coDoubleWidth);
    std::vector<std::uint8_t> row;
    ASSERT_EQ(ConvertFile(*cvt, (dir / "p.tif").string(),
                          [&](FaxConverterData& c, const std::uint8_t*, std::size_t, bool eop, bool) {
                              // Five bytes are copied although 32 pixels fill four. The fifth must
                              // be 0, which shows that nothing decoded spills past the end of the
                              // row.
                              if (!eop) row.assign(c.TmpBuffer, c.TmpBuffer + 5);
                              return 0;
                          }),
              0);
    EXPECT_EQ(row, (std::vector<std::uint8_t>{0xAB, 0xAB, 0xAB, 0x11, 0x00}));
}

} // namespace
} // namespace ov::test
