#include "fax_documents/fax_codec.h"

#include <gtest/gtest.h>

#include <bitset>

#include "tests/fax_documents/raster_fixtures.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

namespace ov::test {
namespace {

using namespace ov::docs;

Raster FromPbm(const std::string& data) {
    Pbm p = ParsePbm(data);
    Raster r(std::uint32_t(p.width), std::uint32_t(p.height));
    if (p.bits.size() < r.bits.size()) throw std::runtime_error("short PBM");
    std::copy_n(p.bits.begin(), r.bits.size(), r.bits.begin());
    return r;
}

// The bits of a stream in order (bit 0 of byte 0 first), as '0'/'1'.
std::string StreamBits(const std::uint8_t* data, std::size_t bits) {
    std::string s;
    for (std::size_t i = 0; i < bits; ++i)
        s += (data[i / 8] >> (i % 8)) & 1 ? '1' : '0';
    return s;
}

std::string CodedBits(const FaxEncoderData& enc) {
    return StreamBits(enc.DataLine, enc.ByteOfs * 8 + enc.BitOfs);
}

const std::string kEol16 = "0000000000000001";

TEST(MhCodeTables, ReversedOnceAndMatchT4) {
    const TCodeTables& t4 = T4CodeTables();
    EXPECT_EQ(t4.WhiteTerm[0].Code, 0x35);
    EXPECT_EQ(t4.WhiteTerm[0].Length, 8);
    EXPECT_EQ(t4.WhiteMake[26].Code, 0b010011011); // 1728
    EXPECT_EQ(t4.BlackMake[26].Code, 0b0000001100101);
    for (int i = 27; i < 40; ++i) {
        EXPECT_EQ(t4.WhiteMake[i].Code, t4.BlackMake[i].Code) << i;
        EXPECT_EQ(t4.WhiteMake[i].Length, t4.BlackMake[i].Length) << i;
    }
    EXPECT_EQ(t4.WhiteMake[27].Code, 0b00000001000); // 1792
    EXPECT_EQ(t4.WhiteMake[27].Length, 11);
    const TCodeTables& rev = ReverseCodeTables();
    EXPECT_EQ(&rev, &ReverseCodeTables());
    EXPECT_EQ(rev.WhiteTerm[0].Code, 0b10101100);
    EXPECT_EQ(rev.Eol16.Code, 0x8000);
    EXPECT_EQ(rev.Eol12.Code, 0x800);
}

TEST(MhEncoder, AllWhiteLineIsSixBytes) {
    FaxEncoderData enc;
    std::vector<std::uint8_t> line(216, 0);
    EncodeRasterLine(enc, line.data(), line.size());
    ASSERT_EQ(enc.ByteOfs, 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(enc.DataLine, enc.DataLine + 6),
              (std::vector<std::uint8_t>{0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}));
}

TEST(MhEncoder, LineCodes) {
    struct Case {
        const char* name;
        std::uint32_t margin;
        bool doubleWidth;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> black; // [from, to) raster pixels
        std::string codes;                                          // T.4 codes after the EOL
    } cases[] = {
        // white 0, black 1728 (make-up), black 0
        {"black line",
         0,
         false,
         {{0, 1728}},
         "00110101"
         "0000001100101"
         "0000110111"},
        // white 0, black 3, white 1725 = 1664 + 61
        {"first pixel black",
         0,
         false,
         {{0, 3}},
         "00110101"
         "10"
         "011000"
         "00110010"},
        // white 16 (margin only), black 1, white 1711 = 1664 + 47
        {"margin before black",
         16,
         false,
         {{0, 1}},
         "101010"
         "010"
         "011000"
         "00001010"},
        // white 63, black 64 + 0, white 1601 = 1600 + 1
        {"runs of 63 and 64",
         0,
         false,
         {{63, 127}},
         "00110100"
         "0000001111"
         "0000110111"
         "010011010"
         "000111"},
        // doubled: white 0, black 4, white 4, black 2, then the rest: (1728 - 10) even = 1664 + 54
        {"double width",
         0,
         true,
         {{0, 2}, {4, 5}},
         "00110101"
         "011"
         "1011"
         "11"
         "011000"
         "00100101"},
        // doubled with a margin of 8 (not doubled): white 8 + 2, black 2, white 1716 = 1664 + 52
        {"double width margin",
         8,
         true,
         {{1, 2}},
         "00111"
         "11"
         "011000"
         "01010101"},
    };
    for (const Case& c : cases) {
        FaxEncoderData enc;
        enc.LeftMargin = c.margin;
        enc.DoubleWidth = c.doubleWidth;
        std::vector<std::uint8_t> line(216, 0);
        for (auto [from, to] : c.black)
            for (std::uint32_t x = from; x < to; ++x)
                line[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        EncodeRasterLine(enc, line.data(), line.size());
        std::string bits = StreamBits(enc.DataLine, enc.ByteOfs * 8);
        const std::size_t used = 16 + c.codes.size();
        EXPECT_EQ(enc.ByteOfs, used / 8 + 2) << c.name; // the partly filled byte, then one zero byte
        EXPECT_EQ(bits.substr(0, used), kEol16 + c.codes) << c.name;
        EXPECT_EQ(bits.find('1', used), std::string::npos) << c.name;
    }
}

TEST(MhEncoder, LongRunsUseExtendedMakeUpCodes) {
    struct Case {
        std::uint32_t run;
        bool white;
        std::string codes;
    } cases[] = {
        {1728, true,
         "010011011"
         "00110101"},
        {1792, true,
         "00000001000"
         "00110101"},
        {1792, false,
         "00000001000"
         "0000110111"},
        {2560, true,
         "000000011111"
         "00110101"},
        {2623, false,
         "000000011111"
         "000001100111"},
        {2624, true,
         "000000011111"
         "11011"
         "00110101"}, // beyond the table: make-up codes repeat
    };
    for (const Case& c : cases) {
        FaxEncoderData enc;
        AddRunCode(enc, c.run, c.white);
        EXPECT_EQ(CodedBits(enc), c.codes) << c.run;
    }
}

TEST(MhEncoder, EndOfPageSequence) {
    FaxEncoderData enc;
    std::uint8_t buf[kEndOfPageLength];
    ASSERT_EQ(MakeEndOfPage(enc, buf), 12u);
    const std::vector<std::uint8_t> expected = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00,
                                                0x08, 0x80, 0x00, 0x08, 0x80, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 12), expected);
    EXPECT_EQ(std::vector<std::uint8_t>(EndOfPageSequence().begin(), EndOfPageSequence().end()), expected);
    DecodedPage page = DecodePage(std::string(buf, buf + 12));
    EXPECT_TRUE(page.rows.empty());
    // Page end is seen at the start of the byte after the third EOL.
    auto trees = std::make_unique<TCodeTrees>();
    BuildCodeTrees(*trees);
    auto st = std::make_unique<FaxDecodeState>();
    StartPage(*st, *trees);
    std::size_t used = 0;
    EXPECT_EQ(DecodePageBits(*st, buf, 12, nullptr, nullptr, &used), kDecodePageEnd);
    EXPECT_EQ(used, 5u); // EOLs complete in bytes 1, 3 and 4
}

TEST(MhDecoder, TreesHaveAllCodes) {
    auto trees = std::make_unique<TCodeTrees>();
    EXPECT_EQ(BuildCodeTrees(*trees), 268);
    for (const TCodeTree* t : {&trees->White, &trees->Black}) {
        int runLeaves = 0, eol = 0;
        for (const auto& n : *t) {
            runLeaves += n.Child0 == -1;
            eol += n.Child0 == -2;
        }
        EXPECT_EQ(runLeaves, 104);
        EXPECT_EQ(eol, 1);
        EXPECT_EQ((*t)[11].Child0, 11);
    }
}

// Packs a string of '0'/'1' bits least significant bit first.
std::string PackBits(const std::string& bits) {
    std::string out((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] = char(out[i / 8] | (1 << (i % 8)));
    return out;
}

TEST(MhDecoder, BitLevelCases) {
    const std::string eol = "000000000001";
    const std::string white1728 = "010011011"
                                  "00110101";
    struct Case {
        const char* name;
        std::string bits;
        std::size_t rows;
        std::uint32_t badCodes;
        bool pageEnd;
    } cases[] = {
        {"fill before an EOL is one EOL", std::string(40, '0') + "1" + white1728 + std::string(30, '0') + "1",
         1, 0, false},
        {"runs before the first EOL are ignored", white1728 + eol + white1728 + eol, 1, 0, false},
        {"invalid code counted, ones dropped",
         eol +
             "0000000011111"
             "1111" +
             white1728 + eol,
         1, 1, false},
        {"three EOLs end the page", eol + white1728 + eol + eol + eol + "0000000" + white1728 + eol, 1, 0,
         true},
        {"no page end without three EOLs", eol + white1728 + eol + white1728 + eol, 2, 0, false},
    };
    for (const Case& c : cases) {
        DecodedPage page = DecodePage(PackBits(c.bits));
        EXPECT_EQ(page.rows.size(), c.rows) << c.name;
        EXPECT_EQ(page.badCodes, c.badCodes) << c.name;
        EXPECT_EQ(page.pageEnd, c.pageEnd) << c.name;
        for (auto w : page.widths)
            EXPECT_EQ(w, 1728u) << c.name;
    }
}

TEST(MhDecoder, RunsBeyondTheLineBufferAreIgnored) {
    // White 2560 + 0, then black 1536 would carry the line to 4096 pixels: it is dropped and the
    // colour stays black, so the black 0 that follows is painted and the line ends at 2560.
    const std::string eol = "000000000001";
    std::string bits = eol +
                       "000000011111"
                       "00110101"
                       "0000001011010"
                       "0000110111" +
                       eol;
    DecodedPage page = DecodePage(PackBits(bits));
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.widths[0], 2560u);
    EXPECT_EQ(page.rows[0], std::vector<std::uint8_t>(320, 0));
}

// A table of rasters that our coder and netpbm's must agree on.
std::vector<std::pair<std::string, Raster>> PeerRasters() {
    std::vector<std::pair<std::string, Raster>> v;
    v.emplace_back("white", Raster(1728, 8));
    Raster black(1728, 4);
    black.fill(0, 0, 1728, 4);
    v.emplace_back("black", black);
    Raster alt(1728, 6);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = (y & 1); x < 1728; x += 2)
            alt.set(x, y);
    v.emplace_back("alternating", alt);
    Raster runs(1728, 5);
    runs.fill(63, 0, 64, 1);   // 63 white, 64 black
    runs.fill(0, 1, 63, 1);    // 63 black
    runs.fill(64, 2, 1664, 1); // 64 white, 1664 black
    runs.fill(1727, 3, 1, 1);  // last pixel black
    runs.fill(100, 4, 1, 1);
    v.emplace_back("runs", runs);
    Raster wide(2048, 5);
    wide.fill(0, 0, 2048, 1);
    wide.fill(2047, 1, 1, 1);
    wide.fill(0, 2, 1, 1);
    wide.fill(1000, 3, 1048, 1);
    v.emplace_back("2048 wide", wide);
    v.emplace_back("text fine", TextPage(1728, 400, 3));
    v.emplace_back("text normal", TextPage(1728, 200, 4));
    v.emplace_back("dithered", DitheredPage(1728, 64, 5));
    v.emplace_back("dithered wide", DitheredPage(2048, 32, 6));
    return v;
}

TEST(MhPeers, OurPagesDecodeWithNetpbm) {
    if (!HaveProgram("g3topbm")) GTEST_SKIP() << "netpbm missing";
    TempDir dir;
    for (auto& [name, raster] : PeerRasters()) {
        WriteFile(dir / "page.g3", EncodePage(raster));
        RunResult r = ov::test::Run({"sh", "-c", "g3topbm -reversebits \"$0\" > \"$1\"",
                                     (dir / "page.g3").string(), (dir / "page.pbm").string()});
        ASSERT_EQ(r.exit_code, 0) << name << r.out;
        Raster back = FromPbm(ReadFile(dir / "page.pbm"));
        EXPECT_EQ(back.width, raster.width) << name;
        EXPECT_EQ(back.height, raster.height) << name;
        EXPECT_TRUE(back == raster) << name;
    }
}

TEST(MhPeers, NetpbmPagesDecodeWithOurs) {
    if (!HaveProgram("pbmtog3")) GTEST_SKIP() << "netpbm missing";
    TempDir dir;
    for (auto& [name, raster] : PeerRasters()) {
        WriteFile(dir / "page.pbm", ToPbm(raster));
        RunResult r = ov::test::Run({"sh", "-c", "pbmtog3 -reversebits -nofixedwidth \"$0\" > \"$1\"",
                                     (dir / "page.pbm").string(), (dir / "page.g3").string()});
        ASSERT_EQ(r.exit_code, 0) << name << r.out;
        DecodedPage page = DecodePage(ReadFile(dir / "page.g3"));
        EXPECT_TRUE(page.pageEnd) << name;
        EXPECT_EQ(page.badCodes, 0u) << name;
        ASSERT_EQ(page.rows.size(), raster.height) << name;
        for (auto w : page.widths)
            EXPECT_EQ(w, raster.width) << name;
        EXPECT_TRUE(ToRaster(page, raster.width) == raster) << name;
    }
}

TEST(MhPeers, OurOwnRoundTrip) {
    for (auto& [name, raster] : PeerRasters()) {
        DecodedPage page = DecodePage(EncodePage(raster));
        EXPECT_TRUE(page.pageEnd) << name;
        EXPECT_EQ(page.badCodes, 0u) << name;
        EXPECT_TRUE(ToRaster(page, raster.width) == raster) << name;
    }
}

} // namespace
} // namespace ov::test
