/*
 * Runs fax pages built in memory through the unpacker and checks the lines, TIFF files and bitmaps
 * that come out. A typical test draws a raster, codes it as line records or as a raw stream, wraps
 * it in an APF file in a temporary folder and unpacks it, through the engine functions or the
 * component. TIFF results are read back with libtiff and compared with the drawing. Damaged files
 * must give a set error code or, in some cases, may give a partial result. The byte packer and the
 * output naming are tested on their own.
 */
#include "fax_documents/fax_unpacker.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include "platform/core/fax_errors.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/support/test_support.h"

namespace ov::test {
namespace {

using namespace ov::docs;
using Bytes = std::vector<std::uint8_t>;

// A raw stream: the coded lines with or without the closing sequence.
std::string RawStream(const Raster& r, bool endOfPage) {
    std::string s = EncodePage(r);
    if (!endOfPage) s.resize(s.size() - kEndOfPageLength);
    return s;
}

Raster ReadTiff(const std::string& name) {
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(name.c_str(), "r");
    if (!t) throw std::runtime_error("libtiff cannot open " + name);
    std::uint32_t w = 0, h = 0;
    // The start values fail the check below, so a tag that libtiff doesn't deliver counts as a
    // wrong format. Zero would not do for photometric, since it is the value of min-is-white.
    std::uint16_t photometric = 99, bps = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    if (photometric != PHOTOMETRIC_MINISWHITE || bps != 1)
        throw std::runtime_error("not bilevel min-is-white");
    Raster r(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(t, r.row(y), y, 0) < 0) throw std::runtime_error("scanline");
    TIFFClose(t);
    return r;
}

// The raster cut (or widened with white) to a width.
Raster Crop(const Raster& r, std::uint32_t width) {
    // Rows are copied as whole bytes, as many as the narrower raster has. The tests pass widths
    // that are multiples of 8, so no part of a byte needs masking.
    Raster out(width, r.height);
    for (std::uint32_t y = 0; y < r.height; ++y)
        std::copy_n(r.row(y), std::min(r.pitch(), out.pitch()), out.row(y));
    return out;
}

struct Collected {
    std::vector<Bytes> lines;
    int starts = 0, ends = 0;
};

// The callback keeps a reference to the collector, so the collector must outlive the engine; the
// tests declare it first. EXPECT is used because an ASSERT can't return from a function with a
// result.
std::unique_ptr<UnpackerData> Engine(Collected& c) {
    std::unique_ptr<UnpackerData> u;
    EXPECT_EQ(InitUnpacker(u, nullptr,
                           [&c](UnpackerData&, std::uint32_t flags, const std::uint8_t* d, std::uint32_t n,
                                std::uint32_t) {
                               if (flags & kUnpackStarting) ++c.starts;
                               if (flags & kUnpackEnding) ++c.ends;
                               // Start and end notices carry a flag and aren't lines. The bytes
                               // are copied, so the collector doesn't depend on the engine's
                               // buffer.
                               if (flags == 0) c.lines.emplace_back(d, d + n);
                               return 0;
                           }),
              0);
    return u;
}

class Unpacker : public ::testing::Test {
protected:
    TempDir dir;
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (dir / name).string();
        WriteFile(path, bytes);
        return path;
    }
};

TEST_F(Unpacker, TiffOfAFinePageReadsBackThroughLibtiff) {
    Raster text = TextPage(1728, 300, 11);
    std::string apf = Write("fine.apf", ApfBytes({{PageFlagLineLengths | PageFlagHighRes, Records(text)}}));
    Collected c;
    auto u = Engine(c);
    std::string tif = (dir / "fine.tif").string();
    ASSERT_EQ(UnpackPageToTiff(*u, apf, tif, 1), 0);
    RunResult info = ov::test::Run({"tiffinfo", "-D", tif});
    EXPECT_EQ(info.exit_code, 0) << info.out;
    EXPECT_EQ(info.out.find("rror"), std::string::npos) << info.out;
    Raster back = ReadTiff(tif);
    // The image is as wide as the widest printed byte, rounded to an even byte count.
    EXPECT_EQ(back.width % 16, 0u);
    EXPECT_LE(back.width, 1728u);
    EXPECT_EQ(back.height, 300u);
    // The first comparison covers the part the image has; the second shows that everything cut off
    // on the right was white.
    EXPECT_TRUE(back == Crop(text, back.width));
    EXPECT_TRUE(Crop(back, 1728) == text);
    EXPECT_TRUE(c.lines.empty()); // the builder took the lines
}

TEST_F(Unpacker, NormalPagesAreDoubledOrHalvedFinePagesNot) {
    Raster r(1728, 3);
    r.fill(0, 0, 2, 1); // two black pixels -> one when halved
    r.fill(3, 1, 1, 1); // pixel 3 -> pixel 1
    r.fill(0, 2, 1728, 1);
    std::string normal = Write("n.apf", ApfBytes({{PageFlagLineLengths, Records(r)}}));
    std::string fine = Write("f.apf", ApfBytes({{PageFlagLineLengths | PageFlagHighRes, Records(r)}}));
    // Three lines of 216 bytes go in. On the normal page double height gives 6 lines and half
    // width gives 108 bytes; the fine page keeps 3 lines of 216 bytes under either flag.
    struct Case {
        std::string file;
        std::uint16_t flags;
        std::size_t lines;
        std::size_t bytes;
    } cases[] = {
        {normal, ufDoubleHeight, 6, 216},
        {fine, ufDoubleHeight, 3, 216},
        {normal, ufHalfWidth, 3, 108},
        {fine, ufHalfWidth, 3, 216},
        {normal, 0, 3, 216},
    };
    for (const Case& cs : cases) {
        Collected c;
        auto u = Engine(c);
        // A fresh engine has double height on. Without clearing it first, the last case would give
        // 6 lines instead of 3.
        ClearUnpackerFlags(*u, 0xFFFF);
        SetUnpackerFlags(*u, cs.flags);
        ASSERT_EQ(UnpackPage(*u, cs.file, 1), 0);
        EXPECT_EQ(c.starts, 1);
        EXPECT_EQ(c.ends, 1);
        ASSERT_EQ(c.lines.size(), cs.lines) << cs.flags;
        for (auto& l : c.lines)
            EXPECT_EQ(l.size(), cs.bytes);
        if (cs.flags == ufHalfWidth && cs.file == normal) {
            EXPECT_EQ(c.lines[0][0], 0x80);
            EXPECT_EQ(c.lines[1][0], 0x40);
            EXPECT_EQ(c.lines[2], Bytes(108, 0xFF));
        }
    }
    // Both at once is ignored; one clears the other.
    Collected c;
    auto u = Engine(c);
    // Being ignored, this call leaves the engine's initial double height in place.
    SetUnpackerFlags(*u, ufDoubleHeight | ufHalfWidth);
    EXPECT_TRUE(UnpackerFlagSet(*u, ufDoubleHeight));
    SetUnpackerFlags(*u, ufHalfWidth);
    EXPECT_FALSE(UnpackerFlagSet(*u, ufDoubleHeight));
    EXPECT_TRUE(UnpackerFlagSet(*u, ufHalfWidth));
}

TEST_F(Unpacker, WhitespaceCompression) {
    auto page = [](std::vector<int> layout) { // >0: that many blank lines, -1: a printed line
        std::uint32_t h = 0;
        for (int n : layout)
            h += n < 0 ? 1 : std::uint32_t(n);
        Raster r(1728, h);
        std::uint32_t y = 0;
        for (int n : layout) {
            if (n < 0)
                r.fill(100, y++, 10, 1);
            else
                y += std::uint32_t(n);
        }
        return r;
    };
    // A gap of 9 lies under the limit of 10 and passes unchanged; a gap of 15 exceeds it and
    // leaves 2 lines, also at the end of the page, where no printed line follows. Blank lines
    // arrive with length 0 while compression is on and as full lines of 216 bytes when it is off.
    struct Case {
        const char* name;
        std::vector<int> layout;
        std::uint32_t from, to;
        std::vector<std::size_t> expected; // line lengths delivered
    } cases[] = {
        {"15 between become 2", {-1, 15, -1}, 10, 2, {216, 0, 0, 216}},
        {"9 between stay 9", {-1, 9, -1}, 10, 2, {216, 0, 0, 0, 0, 0, 0, 0, 0, 0, 216}},
        {"15 at the end become 2", {-1, 15}, 10, 2, {216, 0, 0}},
        {"held lines dropped when From = To", {-1, 7}, 5, 5, {216}},
        {"off", {-1, 2}, 0, 0, {216, 216, 216}},
    };
    for (const Case& cs : cases) {
        // High resolution keeps double height from applying, so the delivered counts can be
        // compared with the layout directly.
        std::string apf =
            Write("ws.apf", ApfBytes({{PageFlagLineLengths | PageFlagHighRes, Records(page(cs.layout))}}));
        Collected c;
        auto u = Engine(c);
        ASSERT_EQ(SetWhitespace(*u, cs.from, cs.to), 0);
        ASSERT_EQ(UnpackPage(*u, apf, 1), 0);
        std::vector<std::size_t> got;
        for (auto& l : c.lines)
            got.push_back(l.size());
        EXPECT_EQ(got, cs.expected) << cs.name;
    }
    Collected c;
    auto u = Engine(c);
    // A target above the threshold is refused, and the refused call leaves the old setting of 0 in
    // place.
    EXPECT_EQ(SetWhitespace(*u, 2, 3), fax::ecBadArgument);
    EXPECT_EQ(u->WhiteFrom, 0u);
}

TEST_F(Unpacker, LineWidthsThatAreKept) {
    // What decides is the number of whole bytes in a line, not the exact pixel width: 1728, 1730
    // and 1735 all give 216 and 2048 gives 256, which are kept, while 1720 gives 215, 1736 gives
    // 217 and 2000 gives 250, which are not.
    struct Case {
        std::uint32_t width;
        bool kept;
    } cases[] = {{1728, true},  {1730, true}, {1735, true}, {1720, false},
                 {1736, false}, {2048, true}, {2000, false}};
    for (const Case& cs : cases) {
        Raster r(cs.width, 1);
        r.fill(5, 0, 3, 1);
        std::string apf = Write("w.apf", ApfBytes({{PageFlagLineLengths | PageFlagHighRes, Records(r)}}));
        Collected c;
        auto u = Engine(c);
        ASSERT_EQ(UnpackPage(*u, apf, 1), 0);
        EXPECT_EQ(c.lines.size(), cs.kept ? 1u : 0u) << cs.width;
        if (cs.kept) {
            ASSERT_FALSE(c.lines.empty()) << cs.width;
            EXPECT_EQ(c.lines[0].size(), cs.width / 8) << cs.width;
        }
    }
}

TEST_F(Unpacker, FileToTiffStacksAllPages) {
    Raster a = TextPage(1728, 120, 1), b = TextPage(1728, 80, 2), c3 = TextPage(1728, 50, 3);
    std::string apf = Write("three.apf", ApfBytes({{PageFlagLineLengths | PageFlagHighRes, Records(a)},
                                                   {PageFlagLineLengths | PageFlagHighRes, Records(b)},
                                                   {PageFlagLineLengths | PageFlagHighRes, Records(c3)}}));
    TFaxUnpacker unpacker;
    unpacker.SetInFileName(apf);
    EXPECT_EQ(unpacker.OutFileName, (dir / "three").string());
    EXPECT_EQ(unpacker.GetNumPages(), 3u);
    EXPECT_TRUE(unpacker.IsHighResolution());
    std::uint64_t lastDone = 0, total = 0;
    unpacker.OnStatus = [&](TFaxUnpacker&, const std::string&, std::uint32_t, std::uint64_t done,
                            std::uint64_t all) {
        EXPECT_LE(done, all);
        lastDone = done;
        total = all;
    };
    unpacker.UnpackFileToTiff();
    Raster back = ReadTiff((dir / "three.TIF").string());
    EXPECT_EQ(back.height, 250u);
    EXPECT_EQ(lastDone, total);
    Raster stacked(1728, 250);
    // All three pages share one width and so one row size, which lets their bits be joined end to
    // end: the second starts after 120 rows and the third after 200.
    std::copy(a.bits.begin(), a.bits.end(), stacked.bits.begin());
    std::copy(b.bits.begin(), b.bits.end(), stacked.bits.begin() + long(a.bits.size()));
    std::copy(c3.bits.begin(), c3.bits.end(), stacked.bits.begin() + long(a.bits.size() + b.bits.size()));
    EXPECT_TRUE(Crop(back, 1728) == stacked);
}

TEST_F(Unpacker, PagesWithoutKeptLinesStillGiveAReadableTiff) {
    // Page 1 has no lines at all. Page 2 has three, but 1000 pixels make 125 bytes, which isn't an
    // accepted line size, so all are dropped.
    std::string apf =
        Write("empty.apf", ApfBytes({{PageFlagLineLengths, Records(Raster(1728, 0))},
                                     {PageFlagLineLengths | PageFlagWide, Records(Raster(1000, 3))}}));
    for (std::uint32_t page : {1u, 2u}) {
        Collected c;
        auto u = Engine(c);
        std::string tif = (dir / "empty.tif").string();
        ASSERT_EQ(UnpackPageToTiff(*u, apf, tif, page), 0);
        RunResult info = ov::test::Run({"tiffinfo", "-D", tif});
        EXPECT_EQ(info.exit_code, 0) << info.out;
        Raster back = ReadTiff(tif);
        // A TIFF gets one white line in place of an empty image, 1728 or 2048 pixels wide
        // depending on the wide flag. The bitmap below comes back as 0 by 0 instead.
        EXPECT_EQ(back.height, 1u);
        EXPECT_EQ(back.width, page == 1 ? 1728u : 2048u);
        EXPECT_EQ(std::count(back.bits.begin(), back.bits.end(), 0), long(back.bits.size()));
        TUnpackedBitmap bm;
        ASSERT_EQ(UnpackPageToBitmap(*u, apf, page, true, bm), 0);
        EXPECT_EQ(bm.Width, 0u);
        EXPECT_EQ(bm.Height, 0u);
    }
}

TEST_F(Unpacker, BitmapIsInvertedAndScaled) {
    Raster r(1728, 4);
    r.fill(0, 0, 16, 4);
    std::string apf = Write("b.apf", ApfBytes({{PageFlagLineLengths | PageFlagHighRes, Records(r)}}));
    Collected c;
    auto u = Engine(c);
    TUnpackedBitmap bm;
    ASSERT_EQ(UnpackPageToBitmap(*u, apf, 1, true, bm), 0);
    EXPECT_EQ(bm.Width, 16u);
    EXPECT_EQ(bm.Height, 4u);
    EXPECT_EQ(bm.Bits, Bytes(8, 0x00)); // black is 0 when inverted
    // Half of 16 by 4 is 8 by 2, so each row has one black byte and one byte of padding.
    SetScaling(*u, 1, 2, 1, 2);
    ASSERT_EQ(UnpackPageToBitmap(*u, apf, 1, false, bm), 0);
    EXPECT_EQ(bm.Width, 16u); // 8 pixels, rows word-aligned
    EXPECT_EQ(bm.Height, 2u);
    EXPECT_EQ(bm.Bits, (Bytes{0xFF, 0x00, 0xFF, 0x00}));

    // Shrunk below the page's size, the last pixel also takes the page's leftover columns and rows:
    // one black pixel at (15, 3) of the 16 x 4 used page is the one pixel of a tenth by a third.
    Raster corner(1728, 4);
    corner.set(15, 3);
    apf = Write("corner.apf", ApfBytes({{PageFlagLineLengths | PageFlagHighRes, Records(corner)}}));
    SetScaling(*u, 1, 10, 1, 3);
    ASSERT_EQ(UnpackPageToBitmap(*u, apf, 1, false, bm), 0);
    EXPECT_EQ(bm.Width, 16u);
    EXPECT_EQ(bm.Height, 1u);
    EXPECT_EQ(bm.Bits, (Bytes{0x80, 0x00}));
}

TEST_F(Unpacker, RawPagesStopAtTheirEnd) {
    // The pages have different heights, so the line count tells whether decoding stopped in time:
    // running on from page 1 would give more than 5.
    Raster a(1728, 5), b(1728, 7);
    a.fill(10, 0, 5, 5);
    b.fill(20, 0, 5, 7);
    // Page 1 lacks its closing sequence: decoding must not run into page 2.
    std::string apf = Write(
        "raw.apf", ApfBytes({{PageFlagHighRes, RawStream(a, false)}, {PageFlagHighRes, RawStream(b, true)}}));
    for (std::uint32_t page : {1u, 2u}) {
        Collected c;
        auto u = Engine(c);
        ASSERT_EQ(UnpackPage(*u, apf, page), 0);
        EXPECT_EQ(c.lines.size(), page == 1 ? 5u : 7u);
    }
}

TEST_F(Unpacker, LinesPerPageAreCapped) {
    Raster tall(1728, kMaxPageLines + 100);
    // Each row gets a black pixel, so no row is blank; y % 1728 keeps it inside the width however
    // tall the page is.
    for (std::uint32_t y = 0; y < tall.height; ++y)
        tall.set(y % 1728, y);
    std::string apf = Write("tall.apf", ApfBytes({{PageFlagHighRes, RawStream(tall, true)}}));
    Collected c;
    auto u = Engine(c);
    ASSERT_EQ(UnpackPage(*u, apf, 1), 0);
    EXPECT_EQ(c.lines.size(), kMaxPageLines);
}

TEST_F(Unpacker, BadInputEndsInAnError) {
    Raster r = TextPage(1728, 40, 5);
    std::string good = ApfBytes({{PageFlagLineLengths, Records(r)}});
    // The two 0xFF bytes stand where the first record's length is read and give 65535, more than
    // the page holds.
    std::string noRecords = ApfBytes({{PageFlagLineLengths, std::string("\xff\xff", 2) + Records(r)}});
    std::string bigLength = good;
    // Offset 67 is the high byte of the four-byte length, so the page claims over two billion
    // bytes.
    bigLength[64 + 3] = '\x7f'; // ImageLength far beyond the file
    std::string bigRaw = ApfBytes({{PageFlagHighRes, RawStream(r, true)}});
    bigRaw[64 + 3] = '\x7f';
    std::string badSig = good;
    badSig[4] = '1';
    // The two requests for page 2 fail in different ways: good declares one page, so the count
    // refuses the request, while the file that declares 3 passes that check and fails when the
    // chain is read past the end of the file.
    struct Case {
        const char* name;
        std::string bytes;
        std::uint32_t page;
        int expected;
    } cases[] = {
        {"bad signature", badSig, 1, fax::ecFaxBadFormat},
        {"page beyond the count", good, 2, fax::ecFaxBadFormat},
        {"page 0", good, 0, fax::ecFaxBadFormat},
        {"count beyond the chain", ApfBytes({{PageFlagLineLengths, Records(r)}}, 3), 2, fax::ecReadBeyondEOF},
        {"truncated page data", good.substr(0, good.size() - 30), 1,
         0}, // page end met before the cut? see below
        {"record longer than the page", noRecords, 1, 0},
        {"line records past the end of the file", bigLength, 1, 0},
        {"raw data past the end of the file", bigRaw, 1, 0},
        {"raw page of no bytes", ApfBytes({{0, ""}}), 1, fax::ecFaxBadFormat},
        {"header only", good.substr(0, 70), 1, fax::ecReadBeyondEOF},
        {"empty file", "", 1, fax::ecReadBeyondEOF},
    };
    for (const Case& cs : cases) {
        std::string apf = Write("bad.apf", cs.bytes);
        std::string tif = (dir / "bad.tif").string();
        // The TIFF of the case before must go first, since the check at the end of the loop takes
        // the file's presence as proof of success.
        std::filesystem::remove(tif);
        Collected c;
        auto u = Engine(c);
        int r1 = UnpackPageToTiff(*u, apf, tif, cs.page);
        if (cs.expected)
            EXPECT_EQ(r1, cs.expected) << cs.name;
        else
            EXPECT_LE(r1, 0) << cs.name; // an error or what was decoded, never a crash
        EXPECT_EQ(std::filesystem::exists(tif), r1 == 0) << cs.name;
    }
    Collected none;
    EXPECT_EQ(UnpackPageToTiff(*Engine(none), "", "", 1), fax::ecFileNotFound);
}

TEST_F(Unpacker, ComponentProperties) {
    TFaxUnpacker unpacker;
    unpacker.SetHorizMult(0);
    EXPECT_EQ(unpacker.HorizMult(), 1u);
    unpacker.SetHorizMult(3);
    EXPECT_EQ(unpacker.HorizMult(), 3u);
    unpacker.SetInFileName((dir / "a.apf").string());
    unpacker.OutFileName = "custom";
    unpacker.SetInFileName((dir / "A.APF").string()); // same name but for case: kept
    EXPECT_EQ(unpacker.OutFileName, "custom");
    std::string apf = Write("a.apf", ApfBytes({{PageFlagLineLengths, Records(Raster(1728, 2))}}));
    unpacker.SetInFileName(apf);
    unpacker.WhitespaceCompression = true;
    // The properties take this range without complaint; it is refused only when unpacking starts.
    unpacker.WhitespaceFrom = 2;
    unpacker.WhitespaceTo = 3;
    try {
        unpacker.UnpackPage(1);
        FAIL() << "no exception";
    } catch (const fax::EFaxError& e) {
        EXPECT_EQ(e.ErrorCode(), fax::ecBadArgument);
    }
    // With compression off, the unusable range does no harm and the same page unpacks.
    unpacker.WhitespaceCompression = false;
    int lines = 0;
    unpacker.OnOutputLine = [&](TFaxUnpacker&, bool s, bool e, const std::uint8_t*, std::uint32_t,
                                std::uint32_t) { lines += !s && !e; };
    unpacker.UnpackPage(1);
    EXPECT_EQ(lines, 4); // normal resolution, doubled
    EXPECT_FALSE(unpacker.IsHighResolution());
    unpacker.SetInFileName((dir / "missing.apf").string());
    EXPECT_THROW(unpacker.GetNumPages(), fax::EFaxError);
}

TEST(PackBits, GroupsFollowTheRules) {
    // A literal group opens with its length less one, a run with 257 less its length: 3 literals
    // give 2, a run of 3 gives 0xFE. A group covers at most 128 bytes, so 130 sevens become a run
    // of 128, 0x81, and a run of 2, 0xFF.
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0, 0}, {0xFF, 0}},
        {{1, 2, 3}, {2, 1, 2, 3}},
        {{1, 2, 2, 2, 3}, {0, 1, 0xFE, 2, 0, 3}},
        {Bytes(130, 7), {0x81, 7, 0xFF, 7}},
    };
    for (const Case& c : cases) {
        Bytes out;
        PackBitsRow(c.in.data(), c.in.size(), out);
        EXPECT_EQ(out, c.out);
    }
    Bytes literal(300);
    for (std::size_t i = 0; i < literal.size(); ++i)
        literal[i] = std::uint8_t(i);
    Bytes out;
    PackBitsRow(literal.data(), literal.size(), out);
    EXPECT_EQ(out[0], 127);
    // 300 literals split into 128, 128 and 44. The second group's header follows 1 + 128 bytes, at
    // 129, and the three headers make up the extra 3 bytes.
    EXPECT_EQ(out[129], 127);
    EXPECT_EQ(out.size(), 300u + 3u);
}

// The output takes the input's folder and name if none is given; TIF is added only where the
// output name has no extension.
TEST(TiffOutputName, Forms) {
    EXPECT_EQ(TiffOutputName("/a/fax.apf", ""), "/a/fax.TIF");
    EXPECT_EQ(TiffOutputName("/a/fax.apf", "/b/out"), "/b/out.TIF");
    EXPECT_EQ(TiffOutputName("/a/fax.apf", "/b/out.tiff"), "/b/out.tiff");
}

} // namespace
} // namespace ov::test
