/*
 * Checks the fax line coder and decoder against fixed bit strings, slow reference versions and the
 * netpbm tools. A raster line is coded into the encoder's DataLine as a 16-bit EOL and alternating
 * white and black run codes, first bit in bit 0 of each byte; the decoder follows trees built from
 * the codes and hands over a line at each EOL. ReferenceEncode and WalkTrees do this work pixel by
 * pixel and bit by bit, and the fast code must match them. Trees are built before StartPage, and
 * three EOLs with no run between them end a page.
 */
#include "fax_documents/fax_codec.h"

#include <gtest/gtest.h>

#include <bitset>
#include <cstring>
#include <random>

#include "tests/fax_documents/raster_fixtures.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

namespace ov::test {
namespace {

using namespace ov::docs;

Raster FromPbm(const std::string& data) {
    Pbm p = ParsePbm(data);
    Raster r(std::uint32_t(p.width), std::uint32_t(p.height));
    // Throws because gtest's fatal assertions cannot be used in a function that returns a value.
    // Surplus bits are accepted and ignored.
    if (p.bits.size() < r.bits.size()) throw std::runtime_error("short PBM");
    std::copy_n(p.bits.begin(), r.bits.size(), r.bits.begin());
    return r;
}

// The bits of a stream in order (bit 0 of byte 0 first), as '0'/'1'.
std::string StreamBits(const std::uint8_t* data, std::size_t bits) {
    std::string s;
    // The bytes 00 80, for example, give fifteen zeros and a one, which is the EOL each line
    // starts with.
    for (std::size_t i = 0; i < bits; ++i)
        s += (data[i / 8] >> (i % 8)) & 1 ? '1' : '0';
    return s;
}

// Counts up to the next free bit, so it fits after AddCode and AddRunCode. A finished raster line
// has moved ByteOfs past its end and is read by whole bytes instead.
std::string CodedBits(const FaxEncoderData& enc) {
    return StreamBits(enc.DataLine, enc.ByteOfs * 8 + enc.BitOfs);
}

// The 12-bit EOL, eleven zeros and a one, with four zeros of fill in front, so that the first run
// code starts on a byte boundary.
const std::string kEol16 = "0000000000000001";

TEST(MhCodeTables, ReversedOnceAndMatchT4) {
    const TCodeTables& t4 = T4CodeTables();
    EXPECT_EQ(t4.WhiteTerm[0].Code, 0x35);
    EXPECT_EQ(t4.WhiteTerm[0].Length, 8);
    // Make-up entry i stands for a run of 64 * (i + 1) pixels: 27 * 64 = 1728.
    EXPECT_EQ(t4.WhiteMake[26].Code, 0b010011011); // 1728
    EXPECT_EQ(t4.BlackMake[26].Code, 0b0000001100101);
    // Entries 27 to 39, runs of 1792 to 2560, are the extended make-up codes, which both colours
    // share.
    for (int i = 27; i < 40; ++i) {
        EXPECT_EQ(t4.WhiteMake[i].Code, t4.BlackMake[i].Code) << i;
        EXPECT_EQ(t4.WhiteMake[i].Length, t4.BlackMake[i].Length) << i;
    }
    EXPECT_EQ(t4.WhiteMake[27].Code, 0b00000001000); // 1792
    EXPECT_EQ(t4.WhiteMake[27].Length, 11);
    const TCodeTables& rev = ReverseCodeTables();
    // The same table must come back each time. Reversing the codes in place on a second call would
    // turn them back to their normal order.
    EXPECT_EQ(&rev, &ReverseCodeTables());
    // 0x35 is 00110101 in eight bits and reads 10101100 backwards. The turn is made within the
    // code's own length, so the EOL becomes 0x8000 in 16 bits and 0x800 in 12.
    EXPECT_EQ(rev.WhiteTerm[0].Code, 0b10101100);
    EXPECT_EQ(rev.Eol16.Code, 0x8000);
    EXPECT_EQ(rev.Eol12.Code, 0x800);
}

TEST(MhEncoder, AllWhiteLineIsSixBytes) {
    FaxEncoderData enc;
    std::vector<std::uint8_t> line(216, 0);
    EncodeRasterLine(enc, line.data(), line.size());
    // 16 bits of EOL, 9 for white 1728 and 8 for white 0 make 33 bits: four full bytes, one begun
    // and one zero byte.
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
        // A new coder for each case, with ResWidth left at its default; the runs in each case add
        // up to 1728 pixels.
        FaxEncoderData enc;
        enc.LeftMargin = c.margin;
        enc.DoubleWidth = c.doubleWidth;
        std::vector<std::uint8_t> line(216, 0);
        // In the raster the leftmost pixel is the top bit of its byte, the opposite of the coded
        // stream, where the first bit is bit 0.
        for (auto [from, to] : c.black)
            for (std::uint32_t x = from; x < to; ++x)
                line[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        EncodeRasterLine(enc, line.data(), line.size());
        std::string bits = StreamBits(enc.DataLine, enc.ByteOfs * 8);
        // For the black line the codes take 8 + 13 + 10 = 31 bits, so 47 are used and 47 / 8 + 2 =
        // 7 bytes are expected.
        const std::size_t used = 16 + c.codes.size();
        EXPECT_EQ(enc.ByteOfs, used / 8 + 2) << c.name; // the partly filled byte, then one zero byte
        EXPECT_EQ(bits.substr(0, used), kEol16 + c.codes) << c.name;
        // Everything after the last code must be zero, because the decoder takes zeros as fill
        // before the next EOL, while a stray one would start a false code.
        EXPECT_EQ(bits.find('1', used), std::string::npos) << c.name;
    }
}

// The coder run by run as the line is defined: pixels are looked at one by one and every run is
// added with AddRunCode. The word-at-a-time coder must give the same bytes.
void ReferenceEncode(FaxEncoderData& enc, const std::uint8_t* raster, std::size_t rasterBytes) {
    // Clears the whole buffer and not just the coded part, because the comparison with the fast
    // coder covers all of DataLine.
    std::memset(enc.DataLine, 0, sizeof enc.DataLine);
    enc.ByteOfs = 0;
    enc.BitOfs = 0;
    AddCode(enc, ReverseCodeTables().Eol16.Code, ReverseCodeTables().Eol16.Length);
    const std::uint32_t width = enc.ResWidth, margin = enc.LeftMargin;
    bool white = true;
    // The test for white looks at the raster over the full width, before the margin is taken off.
    // A black pixel that the margin pushes off the page still sends the line down the other
    // branch.
    for (std::size_t i = 0; i < std::min<std::size_t>(rasterBytes, width / 8); ++i)
        white = white && raster[i] == 0;
    if (white) {
        AddRunCode(enc, width, true);
    } else {
        // Raster pixels that fit beside the margin. This may be none: width 1728 with margin 1727
        // and double width gives 1 / 2 = 0, and the line is then an EOL without any run code.
        const std::uint32_t pixels = enc.DoubleWidth ? (width - margin) / 2 : width - margin;
        auto black = [&](std::uint32_t x) {
            // Pixels beyond the end of a short raster count as white.
            return x / 8 < rasterBytes && (raster[x / 8] & (0x80 >> (x % 8)));
        };
        std::uint32_t x = 0, emitted = 0;
        bool colour = false;
        while (x < pixels) {
            const std::uint32_t start = x;
            while (x < pixels && black(x) == colour)
                ++x;
            std::uint32_t run = enc.DoubleWidth ? 2 * (x - start) : x - start;
            // The last run takes what is left of the line, rounded down to even. With width 2048
            // and margin 1727 there are 321 pixels left, of which 320 are coded.
            if (enc.DoubleWidth && x == pixels) run = (width - margin - emitted) & ~1u;
            // Counted before the margin is added, because the remainder above already has the
            // margin taken off.
            emitted += run;
            // The colour must be tested too: when the first pixel is black, an empty white run and
            // the black run both start at 0, and only the white one may carry the margin.
            if (start == 0 && !colour) run += margin;
            AddRunCode(enc, run, !colour);
            colour = !colour;
        }
    }
    // Steps over the byte in progress and one zero byte. BitOfs is left as it is, and the test
    // compares it as well.
    enc.ByteOfs += 2;
}

TEST(MhEncoder, SameCodesAsCodingPixelByPixel) {
    std::mt19937 rng(7);
    // Runs of every kind of length: mostly short, some past the make-up codes and the 2560 limit.
    auto randomLine = [&rng](std::vector<std::uint8_t>& line, std::uint32_t pixels) {
        std::fill(line.begin(), line.end(), 0);
        // Kind 0 gives runs up to 4 pixels, kind 1 up to 70, around the step from terminating to
        // make-up codes, and kinds 2 and 3 up to 3000. Kind 3 also turns about a third of its runs
        // into single pixels.
        const int kind = int(rng() % 4);
        bool black = rng() & 1;
        for (std::uint32_t x = 0; x < pixels;) {
            std::uint32_t run = kind == 0 ? 1 + rng() % 4 : kind == 1 ? 1 + rng() % 70 : 1 + rng() % 3000;
            if (kind == 3 && rng() % 3 == 0) run = 1;
            for (std::uint32_t i = x; i < std::min(x + run, pixels); ++i)
                if (black) line[i / 8] |= std::uint8_t(0x80 >> (i % 8));
            x += run;
            black = !black;
        }
    };
    // Reusing one coder lets the test see bytes or state that a longer line before has left
    // behind.
    auto ours = std::make_unique<FaxEncoderData>(); // one coder for all lines, as the converter has
    auto ref = std::make_unique<FaxEncoderData>();
    std::vector<std::uint8_t> line(4096 / 8);
    std::uint8_t buf[kEndOfPageLength];
    int lines = 0;
    for (std::uint32_t width : {1728u, 2048u, 4096u})
        for (std::uint32_t margin : {0u, 8u, 50u, 1727u})
            for (bool dbl : {false, true})
                for (int n = 0; n < 60; ++n) {
                    // Every fifth line has a raster that may be shorter than the page, so the
                    // coder must supply the missing white itself.
                    const std::size_t rasterBytes = n % 5 == 0   ? 1 + rng() % (width / 8)
                                                    : n % 7 == 0 ? width / 8 + 3
                                                                 : width / 8;
                    randomLine(line, std::min<std::uint32_t>(width, std::uint32_t(rasterBytes) * 8));
                    if (n == 1) std::fill(line.begin(), line.end(), 0xFF); // black to the end
                    if (n == 2) std::fill(line.begin(), line.end(), 0);
                    for (FaxEncoderData* e : {ours.get(), ref.get()}) {
                        e->ResWidth = width;
                        e->LeftMargin = margin;
                        e->DoubleWidth = dbl;
                    }
                    EncodeRasterLine(*ours, line.data(), rasterBytes);
                    ReferenceEncode(*ref, line.data(), rasterBytes);
                    const std::string what = std::to_string(width) + " margin " + std::to_string(margin) +
                                             (dbl ? " double" : "") + " line " + std::to_string(n);
                    ASSERT_EQ(ours->ByteOfs, ref->ByteOfs) << what;
                    ASSERT_EQ(ours->BitOfs, ref->BitOfs) << what;
                    // The comparison includes the bytes behind the coded line, so anything left
                    // there from an earlier line is an error.
                    ASSERT_EQ(0, std::memcmp(ours->DataLine, ref->DataLine, sizeof ref->DataLine)) << what;
                    // The same raster again, and again after a change of setting or an end of page.
                    const int again = n % 4;
                    // Picks a margin that surely differs from the one just used: 0 becomes 16, any
                    // other becomes 0. The raster stays the same, so a coder that took it for a
                    // repeated line would give the old codes.
                    if (again == 1) ours->LeftMargin = ref->LeftMargin = margin ? 0 : 16;
                    if (again == 2) ours->DoubleWidth = ref->DoubleWidth = !dbl;
                    if (again == 3) MakeEndOfPage(*ours, buf);
                    EncodeRasterLine(*ours, line.data(), rasterBytes);
                    ReferenceEncode(*ref, line.data(), rasterBytes);
                    ASSERT_EQ(ours->ByteOfs, ref->ByteOfs) << what << " again";
                    ASSERT_EQ(0, std::memcmp(ours->DataLine, ref->DataLine, sizeof ref->DataLine))
                        << what << " again";
                    ++lines;
                }
    // Makes sure that the nested loops really ran through all 1440 combinations.
    EXPECT_EQ(lines, 3 * 4 * 2 * 60);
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
        // Every run ends with a terminating code, even one of length 0, so 1792 is a make-up code
        // and then 0. 2623 is 2560 + 63; one pixel more needs 2560 + 64 + 0, two make-up codes in
        // a row.
        AddRunCode(enc, c.run, c.white);
        EXPECT_EQ(CodedBits(enc), c.codes) << c.run;
    }
}

TEST(MhEncoder, EndOfPageSequence) {
    FaxEncoderData enc;
    std::uint8_t buf[kEndOfPageLength];
    ASSERT_EQ(MakeEndOfPage(enc, buf), 12u);
    // The first two bytes are a 16-bit EOL. Each group 00 08 80 then holds two 12-bit EOLs, and a
    // zero byte closes the sequence: seven EOLs in 88 bits, then 8 bits of fill.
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
    // No line handler is given, since only the result and the count of bytes used matter here.
    EXPECT_EQ(DecodePageBits(*st, buf, 12, nullptr, nullptr, &used), kDecodePageEnd);
    EXPECT_EQ(used, 5u); // EOLs complete in bytes 1, 3 and 4
}

TEST(MhDecoder, TreesHaveAllCodes) {
    auto trees = std::make_unique<TCodeTrees>();
    EXPECT_EQ(BuildCodeTrees(*trees), 268);
    for (const TCodeTree* t : {&trees->White, &trees->Black}) {
        int runLeaves = 0, eol = 0;
        for (const auto& n : *t) {
            // Child0 of -1 marks a leaf that holds a run and -2 the leaf of the EOL. The 104 run
            // leaves are 64 terminating codes and 40 make-up codes.
            runLeaves += n.Child0 == -1;
            eol += n.Child0 == -2;
        }
        EXPECT_EQ(runLeaves, 104);
        EXPECT_EQ(eol, 1);
        // On a zero bit node 11 leads back to itself, so any number of fill zeros can stand before
        // the one that completes an EOL.
        EXPECT_EQ((*t)[11].Child0, 11);
    }
}

// Packs a string of '0'/'1' bits least significant bit first.
std::string PackBits(const std::string& bits) {
    // Rounds up to whole bytes. The unused bits of the last byte stay zero and read as fill.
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
    // In the page end case the three EOLs end at bit 65, and seven zeros fill up to bit 72. The
    // run behind them therefore starts in a new byte, where the decoder has already stopped, and
    // gives no second row. In the invalid code case the extra ones are skipped up to the next
    // zero, with which the white code begins, so decoding recovers at once.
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
    // 2560 pixels are 320 bytes, all white: the dropped run has painted nothing and the black 0
    // has no pixels.
    EXPECT_EQ(page.rows[0], std::vector<std::uint8_t>(320, 0));
}

// A table of rasters that our coder and netpbm's must agree on.
std::vector<std::pair<std::string, Raster>> PeerRasters() {
    std::vector<std::pair<std::string, Raster>> v;
    v.emplace_back("white", Raster(1728, 8));
    Raster black(1728, 4);
    // The arguments are left, top, width and height.
    black.fill(0, 0, 1728, 4);
    v.emplace_back("black", black);
    // Single pixels of both colours across the whole line; odd rows begin with white, so both
    // starting colours occur.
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
    // Runs that touch the first and the last pixel of the wider line, where a coder fixed to 1728
    // would go wrong.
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
        // The option is needed because our streams put the first bit in bit 0. The paths are
        // passed as $0 and $1 and not pasted into the command, so the shell does not interpret
        // characters in them.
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
        // Without -nofixedwidth pbmtog3 would bring every page to 1728 pixels, and the 2048 wide
        // rasters could not come back unchanged.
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

// Needs no outside program and so runs everywhere. An error that coder and decoder share would
// pass here, and the netpbm tests are there to find it.
TEST(MhPeers, OurOwnRoundTrip) {
    for (auto& [name, raster] : PeerRasters()) {
        DecodedPage page = DecodePage(EncodePage(raster));
        EXPECT_TRUE(page.pageEnd) << name;
        EXPECT_EQ(page.badCodes, 0u) << name;
        EXPECT_TRUE(ToRaster(page, raster.width) == raster) << name;
    }
}

// The decoder exactly as the page is defined: one bit at a time through the trees.
struct WalkedLine {
    // Holds the bytes beyond the width too, so pixels painted past the end of the line make two
    // results differ.
    std::vector<std::uint8_t> bits; // the whole line buffer
    std::uint32_t width, runs;
    bool operator==(const WalkedLine&) const = default;
};
struct WalkedPage {
    std::vector<WalkedLine> lines;
    std::uint32_t badCodes = 0;
    bool pageEnd = false;
    std::size_t used = 0;
    bool operator==(const WalkedPage&) const = default;
};

WalkedPage WalkTrees(const TCodeTrees& trees, const std::string& data) {
    WalkedPage page;
    std::vector<std::uint8_t> line(kDecodeLineBytes);
    std::uint32_t pos = 0, runs = 0, eols = 0;
    std::int32_t node = 0;
    bool black = false, skipOnes = false, beforeFirstEol = true;
    page.used = data.size();
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The end of the page is looked for only between bytes. The rest of the byte in which the
        // third EOL ends is still walked, and a run completed there would reset the count.
        if (eols >= 3) {
            page.pageEnd = true;
            page.used = i;
            break;
        }
        for (int b = 0; b < 8; ++b) {
            const TCodeTree& tree = black ? trees.Black : trees.White;
            if ((std::uint8_t(data[i]) >> b) & 1) {
                // After an invalid code, ones are passed over without moving in the tree until a
                // zero comes.
                if (skipOnes) continue;
                node = tree[node].Child1;
            } else {
                skipOnes = false;
                node = tree[node].Child0;
            }
            const TCodeTreeNode n = tree[node];
            // A positive Child0 is an inner node, so more bits are needed. Anything else is the
            // end of a code, and the walk starts again at the root.
            if (n.Child0 > 0) continue;
            node = 0;
            if (n.Child0 == -1) {
                const auto run = std::uint32_t(n.Child1);
                // Done before the run is judged, so even a run that is then ignored breaks a
                // series of EOLs.
                eols = 0;
                // An ignored run changes neither position nor colour. The limit is strict: a run
                // that would fill the line buffer exactly is dropped as well.
                if (beforeFirstEol || pos + run >= kDecodeLineBytes * 8) continue;
                for (std::uint32_t x = pos; black && x < pos + run; ++x)
                    line[x / 8] |= std::uint8_t(0x80 >> (x % 8));
                pos += run;
                ++runs;
                // A make-up code, 64 or more, is followed by more of the same colour; only a
                // terminating code changes it.
                if (run < 64) black = !black;
            } else if (n.Child0 == -2) {
                // Every EOL hands over a line, also the first one and those of the page end, which
                // then have width 0 and no runs.
                page.lines.push_back({line, pos, runs});
                std::fill(line.begin(), line.end(), 0);
                pos = runs = 0;
                black = false;
                ++eols;
                beforeFirstEol = false;
            } else {
                ++page.badCodes;
                skipOnes = true;
            }
        }
    }
    return page;
}

// Our decoder over the data in slices of the given size, continuing where each call stopped.
WalkedPage DecodeInSlices(const TCodeTrees& trees, const std::string& data, std::size_t slice) {
    WalkedPage page;
    auto state = std::make_unique<FaxDecodeState>();
    StartPage(*state, trees);
    // Without captures the lambda converts to a plain function pointer, so the page is reached
    // through the context argument. The line is copied because the decoder goes on working in the
    // same state.
    auto handler = [](void* ctx, const FaxDecodeState& s) -> int {
        static_cast<WalkedPage*>(ctx)->lines.push_back(
            {std::vector<std::uint8_t>(s.Line, s.Line + kDecodeLineBytes), s.LineBitPos, s.LineRuns});
        return 0;
    };
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t n = std::min(slice, data.size() - at);
        std::size_t used = 0;
        const int r = DecodePageBits(*state, bytes + at, n, handler, &page, &used);
        // Moves on by what the decoder reports as used, not by the slice size, so the next call
        // continues exactly where this one stopped.
        at += used;
        if (r == kDecodePageEnd) {
            page.pageEnd = true;
            break;
        }
    }
    // The bytes used are not tracked across slices; the caller puts in the expected value before
    // it compares.
    page.used = 0;
    page.badCodes = state->BadCodes;
    return page;
}

TEST(MhDecoder, SameLinesAsWalkingTheTreesBitByBit) {
    auto trees = std::make_unique<TCodeTrees>();
    BuildCodeTrees(*trees);
    std::mt19937 rng(11);
    // Coded pages, then the same with damage: flipped bits, long fill, cut short, noise.
    std::vector<std::string> streams;
    auto rasters = PeerRasters();
    Raster words(1728, 6); // black runs that fill the decoder's 64-pixel words exactly
    words.fill(0, 0, 64, 1);
    words.fill(64, 1, 64, 1);
    words.fill(128, 2, 128, 1);
    words.fill(0, 3, 128, 1);
    words.fill(64, 4, 1664, 1);
    words.fill(1, 5, 63, 1);
    rasters.emplace_back("words", words);
    for (const auto& [name, raster] : rasters) {
        const std::string page = EncodePage(raster);
        streams.push_back(page);
        std::string flipped = page;
        for (int i = 0; i < 40; ++i) {
            const std::size_t at = rng() % flipped.size();
            flipped[at] = char(flipped[at] ^ (1 << (rng() % 8)));
        }
        streams.push_back(flipped);
        std::string filled;
        // Pieces of up to 40 bytes are taken at steps of 1 to 40, so they overlap and repeat. Up
        // to 11 zero bytes between them break codes apart and make long fill.
        for (std::size_t at = 0; at < page.size(); at += 1 + rng() % 40)
            filled += page.substr(at, 40) + std::string(rng() % 12, '\0');
        streams.push_back(filled);
        streams.push_back(page.substr(0, page.size() / 3));
        streams.push_back(page.substr(0, page.size() - 8)); // no end of page
    }
    for (int n = 0; n < 20; ++n) {
        std::string noise(200 + rng() % 800, '\0');
        // About a quarter of the bytes are forced to zero, since evenly random bytes would seldom
        // hold the eleven zeros an EOL needs.
        for (char& c : noise)
            c = char(rng() % 4 ? rng() : 0);
        streams.push_back(noise);
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const WalkedPage expected = WalkTrees(*trees, streams[i]);
        // The first size gives the whole stream in one call. Slices of one byte make every code
        // that crosses a byte boundary depend on what the state carries over.
        for (std::size_t slice :
             {std::size_t(1) << 30, std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(13)}) {
            WalkedPage got = DecodeInSlices(*trees, streams[i], slice);
            got.used = expected.used;
            // Compared apart from the full equality, because that one can only say true or false
            // while this shows how many lines each side found.
            EXPECT_EQ(got.lines.size(), expected.lines.size()) << "stream " << i << " slice " << slice;
            EXPECT_TRUE(got == expected) << "stream " << i << " slice " << slice;
        }
    }
}

} // namespace
} // namespace ov::test
