// Pictures made by netpbm, libtiff's tools and ImageMagick, converted to APF and decoded again by
// netpbm; the expected page is the peer's own decode of the picture at its place on the line.
#include <gtest/gtest.h>

#include <QImage>

#include "fax_documents/fax_converter_component.h"
#include "fax_documents/image_readers.h"
#include "tests/fax_documents/converter_test_util.h"

namespace ov::test {
namespace {

using namespace ov::docs;
using T = TFaxInputDocumentType;

// Stops at the first program that cannot be found. The tests that call this then skip instead of
// failing, so a machine without the peers reports no converter errors.
bool HavePeers() {
    for (const char* p : {"g3topbm", "pnmtotiff", "tiffcp", "tifftopnm", "ppmtopcx", "convert", "bmptopnm"})
        if (!HaveProgram(p)) return false;
    return true;
}

// One row of the table: how a peer makes the input file and reads it back, the converter's
// settings, and where the picture must land on the coded line. The last three fields hold results
// worked out by hand, so a change to a row's width, margin or options means working them out
// again.
struct ImageCase {
    const char* name;
    std::uint32_t w, h;
    const char* make;   // $0 source PBM, $1 the input file to write
    const char* decode; // $0 input file, $1 PBM to write: the peer's reading of the picture
    T type;
    TFaxCvtOptions options;
    // Left margin in page pixels. It is added once and is not doubled with the picture, which is
    // why the doubled rows read 50 + 4 * 8 * 2 and not (50 + 4 * 8) * 2.
    std::uint32_t margin;
    bool fine, wide;
    // The margin plus the centring offset, which is rounded down to whole bytes. For 1001 pixels
    // that is 727 / 16 = 45 bytes, so 50 + 360 = 410.
    std::uint32_t x0;    // first coded pixel of the picture
    std::uint32_t scale; // 2 when coded at double width
    // When set, the expected page keeps rows 0, 2, 4 and so on of the peer's picture.
    bool halfHeight;
};

const char* kTiffDecode = "tifftopnm \"$0\" > \"$1\"";
// netpbm reads runs that cross rows, as its writer makes them; ImageMagick does not.
const char* kPcxDecode = "pcxtoppm \"$0\" 2>/dev/null | ppmtopgm | pgmtopbm -threshold > \"$1\"";
// Allowing double width does not force it. With these same options an 800 pixel picture is doubled
// at normal resolution but not at fine, and a 900 pixel one is not doubled because 1800 pixels
// would not fit the line.
constexpr TFaxCvtOptions kDefault = coDoubleWidth | coCenterImage | coYield;

// Centring: (1728 - 1001) div 16 = 45 bytes; at double width (1728 - 1600) div 32 = 4 bytes.
const ImageCase kCases[] = {
    {"tiff_plain_minisblack", 1001, 257, "pnmtotiff \"$0\" > \"$1\"", kTiffDecode, T::idTiff, kDefault, 50,
     false, false, 50 + 45 * 8, 1, false},
    {"tiff_packbits_three_strips", 1001, 257,
     "pnmtotiff -miniswhite \"$0\" > \"$1\".t && tiffcp -c packbits -r 100 \"$1\".t \"$1\"", kTiffDecode,
     T::idTiff, kDefault, 50, false, false, 50 + 45 * 8, 1, false},
    {"tiff_none_three_strips_minisblack", 1001, 257,
     "pnmtotiff \"$0\" > \"$1\".t && tiffcp -c none -r 100 \"$1\".t \"$1\"", kTiffDecode, T::idTiff, kDefault,
     50, false, false, 50 + 45 * 8, 1, false},
    {"tiff_double_width", 800, 120, "pnmtotiff \"$0\" > \"$1\".t && tiffcp -c packbits \"$1\".t \"$1\"",
     kTiffDecode, T::idTiff, kDefault, 50, false, false, 50 + 4 * 8 * 2, 2, false},
    {"tiff_900_not_doubled", 900, 40, "pnmtotiff \"$0\" > \"$1\"", kTiffDecode, T::idTiff, kDefault, 50,
     false, false, 50 + (1728 - 900) / 16 * 8, 1, false},
    {"tiff_half_height", 1001, 101, "pnmtotiff \"$0\" > \"$1\"", kTiffDecode, T::idTiff,
     coHalfHeight | coCenterImage, 50, false, false, 50 + 45 * 8, 1, true},
    {"tiff_fine_not_doubled", 800, 60, "pnmtotiff \"$0\" > \"$1\"", kTiffDecode, T::idTiff, kDefault, 50,
     true, false, 50 + (1728 - 800) / 16 * 8, 1, false},
    {"tiff_wide_no_margin_not_centred", 1900, 50, "pnmtotiff -miniswhite \"$0\" > \"$1\"", kTiffDecode,
     T::idTiff, 0, 0, false, true, 0, 1, false},
    {"tiff_full_width_not_centred", 1728, 30, "pnmtotiff \"$0\" > \"$1\"", kTiffDecode, T::idTiff, kDefault,
     0, false, false, 0, 1, false},
    {"pcx_netpbm", 1001, 257, "ppmtopcx \"$0\" > \"$1\"", kPcxDecode, T::idPcx, kDefault, 50, false, false,
     50 + 45 * 8, 1, false},
    {"pcx_double_width", 803, 64, "ppmtopcx \"$0\" > \"$1\"", kPcxDecode, T::idPcx, kDefault, 50, false,
     false, 50 + (1728 - 1606) / 32 * 8 * 2, 2, false},
    {"bmp_1bit_imagemagick_v3", 1001, 77, "convert \"$0\" -monochrome bmp3:\"$1\"",
     "bmptopnm \"$0\" > \"$1\"", T::idBmp, kDefault, 50, false, false, 50 + 45 * 8, 1, false},
    {"bmp_1bit_imagemagick_v4", 803, 50, "convert \"$0\" -monochrome bmp:\"$1\"", "bmptopnm \"$0\" > \"$1\"",
     T::idBmp, kDefault, 50, false, false, 50 + (1728 - 1606) / 32 * 8 * 2, 2, false},
    {"bmp_1bit_netpbm", 1001, 33, "ppmtobmp \"$0\" > \"$1\" 2>/dev/null", "bmptopnm \"$0\" > \"$1\"",
     T::idBmp, kDefault, 50, false, false, 50 + 45 * 8, 1, false},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImageCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageInputs : public ::testing::TestWithParam<ImageCase> {};

// Runs the conversion and reads the result back from the file the converter names, one raster per
// page. Document type, options and file names must be set before the call, and the output file
// stays in place so that callers can read its page headers afterwards.
std::vector<Raster> ConvertAndDecode(TCustomFaxConverter& c, const TempDir& dir) {
    c.ConvertToFile();
    std::vector<Raster> pages;
    for (const ApfPage& p : ReadApfPages(c.OutFileName()))
        pages.push_back(DecodeWithNetpbm(p, dir));
    return pages;
}

// The same input file goes two ways: through the peer's decoder to give the expected picture, and
// through the converter and netpbm's fax decoder to give the page. Comparing with the peer's
// reading of the file, not with the source PBM, keeps changes made by the tool that wrote the file
// out of the result.
TEST_P(ImageInputs, DecodesAsThePeerReadsIt) {
    if (!HavePeers()) GTEST_SKIP() << "netpbm, libtiff tools or ImageMagick missing";
    const ImageCase& k = GetParam();
    TempDir dir;
    WriteFile(dir / "src.pbm", ToPbm(PatternPicture(k.w, k.h)));
    const auto input = dir / "input.img";
    Shell(k.make, {(dir / "src.pbm").string(), input.string()});
    const Raster picture = PeerDecode(k.decode, input, dir);
    // Stops here if the peer read a picture of another width, since x0 and scale were worked out
    // for k.w.
    ASSERT_EQ(picture.width, k.w);

    TFaxConverter c;
    c.SetInputDocumentType(k.type);
    c.SetOptions(k.options);
    c.SetLeftMargin(k.margin);
    c.SetResolution(k.fine ? TFaxResolution::frHigh : TFaxResolution::frNormal);
    c.SetWidth(k.wide ? TFaxWidth::fwWide : TFaxWidth::fwNormal);
    c.SetDocumentFile(input.string());
    // Setting the document file also sets the output name: same directory and stem, with the
    // extension replaced by an upper-case APF.
    ASSERT_EQ(c.OutFileName(), (dir / "input.APF").string());
    const auto pages = ConvertAndDecode(c, dir);
    ASSERT_EQ(pages.size(), 1u);
    const auto apf = ReadApfPages(c.OutFileName());
    // Bit 4 is expected on every page of the table, 1 is added for fine and 2 for wide: 4 for a
    // normal page, 5 for the fine row, 6 for the wide one.
    EXPECT_EQ(apf[0].flags, 4 | (k.fine ? 1 : 0) | (k.wide ? 2 : 0));

    Raster expected = Place(picture, k.wide ? 2048 : 1728, k.x0, k.scale);
    if (k.halfHeight) {
        // Rounding up keeps the last row of an odd height. 101 rows give 51, and the last one
        // copied is row 2 * 50 = 100, still inside the picture.
        Raster half(expected.width, (expected.height + 1) / 2);
        for (std::uint32_t y = 0; y < half.height; ++y)
            std::copy_n(expected.row(2 * y), expected.pitch(), half.row(y));
        expected = half;
    }
    EXPECT_TRUE(pages[0] == expected) << FirstDifference(pages[0], expected);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Peers, ImageInputs, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two images differ in height, 50 and 80 rows, so the height of the single page shows which
// image was converted.
TEST(ImageInputsMultiPage, TiffConvertsItsFirstImageOnly) {
    if (!HavePeers()) GTEST_SKIP();
    TempDir dir;
    WriteFile(dir / "a.pbm", ToPbm(PatternPicture(640, 50)));
    WriteFile(dir / "b.pbm", ToPbm(PatternPicture(900, 80)));
    Shell("pnmtotiff \"$0\" > \"$0\".tif && pnmtotiff \"$1\" > \"$1\".tif && tiffcp \"$0\".tif \"$1\".tif "
          "\"$2\"",
          {(dir / "a.pbm").string(), (dir / "b.pbm").string(), (dir / "multi.tif").string()});
    TFaxConverter c;
    c.SetInputDocumentType(T::idTiff);
    c.SetDocumentFile((dir / "multi.tif").string());
    const auto pages = ConvertAndDecode(c, dir);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].height, 50u);
}

// DCX: a container of netpbm's PCX pages, in which ImageMagick finds the three pages.
TEST(ImageInputsMultiPage, DcxGivesOnePagePerOffset) {
    if (!HavePeers()) GTEST_SKIP();
    TempDir dir;
    const std::uint32_t widths[3] = {1001, 640, 803};
    const std::uint32_t heights[3] = {40, 70, 25};
    std::string pcx[3];
    for (int i = 0; i < 3; ++i) {
        WriteFile(dir / "p.pbm", ToPbm(PatternPicture(widths[i], heights[i])));
        pcx[i] = Shell("ppmtopcx \"$0\" 2>/dev/null", {(dir / "p.pbm").string()});
    }
    // Five 32-bit words: the leading number, three page offsets, and a last word left zero to end
    // the list.
    std::string dcx(4 * 5, '\0');
    // Writes low byte first whatever the host's byte order. It overwrites bytes that already
    // exist, so the header has to be at its full size before the first call.
    auto put32 = [&dcx](std::size_t at, std::uint32_t v) {
        for (int b = 0; b < 4; ++b)
            dcx[at + b] = char(v >> (8 * b) & 0xFF);
    };
    put32(0, 987654321);
    // Offsets count from the start of the container. The first page follows the 20 header bytes,
    // and each later one starts where the page before it ends, so the pages must be appended in
    // this same order.
    std::uint32_t ofs = static_cast<std::uint32_t>(dcx.size());
    for (int i = 0; i < 3; ++i) {
        put32(4 + 4 * i, ofs);
        ofs += static_cast<std::uint32_t>(pcx[i].size());
    }
    dcx += pcx[0] + pcx[1] + pcx[2];
    WriteFile(dir / "three.dcx", dcx);
    EXPECT_EQ(Shell("identify \"$0\" | wc -l", {(dir / "three.dcx").string()}), "3\n"); // ImageMagick agrees

    TFaxConverter c;
    c.SetInputDocumentType(T::idDcx);
    c.SetDocumentFile((dir / "three.dcx").string());
    const auto pages = ConvertAndDecode(c, dir);
    ASSERT_EQ(pages.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        WriteFile(dir / "page.pcx", pcx[i]);
        const Raster picture = PeerDecode(kPcxDecode, dir / "page.pcx", dir);
        // 1678 is the 1728 pixel line less the margin of 50. Doubled, 640 and 803 pixels become
        // 1280 and 1606 and fit; 1001 becomes 2002 and stays single.
        const bool dbl = 2 * widths[i] <= 1678;
        // Half the free space in whole bytes of the undoubled picture. A byte covers 16 page
        // pixels when doubled and 8 when not, hence 32 and 16. For 640 pixels: 448 / 32 = 14
        // bytes, so the picture starts at 50 + 14 * 16 = 274.
        const std::uint32_t ofsBytes = dbl ? (1728 - 2 * widths[i]) / 32 : (1728 - widths[i]) / 16;
        const Raster expected = Place(picture, 1728, 50 + ofsBytes * 8 * (dbl ? 2 : 1), dbl ? 2 : 1);
        EXPECT_TRUE(pages[i] == expected) << "page " << i << ": " << FirstDifference(pages[i], expected);
    }
}

// A run-length coded BMP (4 or 8 bits) with a grey and colour palette and the given pixel data.
std::string RleBmp(std::uint32_t width, std::uint32_t height, std::uint16_t bpp, const std::string& data) {
    // Gives the n low bytes of v, lowest first, as BMP headers store their numbers.
    auto le = [](std::uint32_t v, int n) {
        std::string s;
        for (int b = 0; b < n; ++b)
            s += char(v >> (8 * b) & 0xFF);
        return s;
    };
    const std::uint32_t colours = 1u << bpp;
    std::string palette;
    for (std::uint32_t i = 0; i < colours; ++i) // blue, green, red, 0: from white down to dark
        palette += le(
            (255 - i * 250 / colours) | (255 - i * 170 / colours) << 8 | (255 - i * 200 / colours) << 16, 4);
    // File header, info header and four bytes per palette entry: 118 for 4 bits, 1078 for 8 bits.
    const std::uint32_t offBits = 14 + 40 + colours * 4;
    return "BM" + le(offBits + std::uint32_t(data.size()), 4) + le(0, 4) + le(offBits, 4) + le(40, 4) +
           le(width, 4) + le(height, 4) + le(1, 2) + le(bpp, 2) + le(bpp == 8 ? 1 : 2, 4) +
           le(std::uint32_t(data.size()), 4) + le(2835, 4) + le(2835, 4) + le(colours, 4) + le(0, 4) +
           palette + data;
}

// Bottom row first: runs of alternating indices (odd and even counts), pixels as they are with
// the padding after an odd byte count, a delta and a line ended early; the pixels skipped keep
// colour 0. (ImageMagick takes a bitmap that ends before its top row as cut short.)
std::string RleData(bool fourBits) {
    // The lengths are spelled out because the data holds zero bytes, at which a string built from
    // a plain literal would end. Five stretches of data fill the six rows, since the delta in the
    // third moves up one row.
    const std::string eol("\0\0", 2), eob("\0\1", 2);
    // The first row: 7 + 4 + 5 + 12 pixels (+ 13 with 8 bits), the rest of the 37 skipped; the
    // third: 3, then 6 to the right on the row above, 3 + 3.
    if (fourBits)
        return std::string("\x07\x1e\x04\x3c\x00\x05\x9a\xbc\xd0\x00\x0c\xf1", 12) + eol +
               std::string("\x25\x82", 2) + eol +
               std::string("\x03\x5f\x00\x02\x06\x01\x00\x03\xa5\xb0\x03\x77", 12) + eol +
               std::string("\x00\x04\x12\x34\x11\x9e", 6) + eol + std::string("\x25\xdd", 2) + eob;
    // Here a pixel takes a whole byte, while the 4-bit form packs two. The five pixels stored as
    // they are thus take five bytes here and three there; both counts are odd, so both need the
    // padding byte.
    return std::string("\x07\x10\x00\x05\x40\x50\x60\x70\x80\x00\x0c\xf1\x0d\x33", 14) + eol +
           std::string("\x25\x82", 2) + eol +
           std::string("\x03\x5f\x00\x02\x06\x01\x00\x03\xa5\xb0\xc5\x00\x03\x77", 14) + eol +
           std::string("\x00\x04\x12\x34\x56\x78\x11\xee", 8) + eol + std::string("\x25\xdd", 2) + eob;
}

// A row with crafted data is written to disk as it stands and its make command is not run; an
// empty crafted string means the command makes the file.
struct ColourBmpCase {
    const char* name;
    const char* make;   // $0 the BMP to write (crafted pictures are written by the test)
    const char* decode; // $0 the BMP, $1 the PPM to write: the peer's reading of the picture
    std::uint32_t w, h;
    std::string crafted;
};

// Colour pictures are dithered: red + green + blue below the threshold of the pixel's place in
// a 32 x 32 table is black. The colours are the peer's reading of the picture: netpbm's, or
// ImageMagick's for the run-length coded ones (which netpbm does not read).
TEST(ImageInputsColour, BmpIsDitheredFromThePeersColours) {
    if (!HavePeers()) GTEST_SKIP();
    const char* kMagickDecode = "convert \"$0\" -depth 8 ppm:\"$1\"";
    const ColourBmpCase cases[] = {
        {"truecolour", "convert -size 300x64 gradient:black-'rgb(120,110,100)' -type truecolor bmp3:\"$0\"",
         "bmptopnm \"$0\" > \"$1\"", 300, 64, ""},
        {"rle8_imagemagick",
         "convert -size 301x64 gradient:black-'rgb(120,110,100)' -colors 200 -type Palette -compress RLE "
         "bmp3:\"$0\"",
         kMagickDecode, 301, 64, ""},
        {"rle8_imagemagick_long_runs",
         "convert -size 700x40 gradient:'rgb(30,40,50)'-'rgb(120,110,100)' +dither -colors 5 -type Palette "
         "-compress RLE bmp3:\"$0\"",
         kMagickDecode, 700, 40, ""},
        {"rle8_crafted", "", kMagickDecode, 37, 6, RleBmp(37, 6, 8, RleData(false))},
        {"rle4_crafted", "", kMagickDecode, 37, 6, RleBmp(37, 6, 4, RleData(true))},
    };
    for (const ColourBmpCase& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        const auto bmp = dir / "in.bmp";
        if (k.crafted.empty())
            Shell(k.make, {bmp.string()});
        else
            WriteFile(bmp, k.crafted);
        // The case name decides which compression is expected, so a new run-length coded case must
        // have a name starting with rle, and no other case may.
        const bool rle = std::string(k.name).starts_with("rle");
        // Makes sure the file really has the compression the case is about. Otherwise a tool that
        // wrote plain pixels would let the case pass without run-length data being read.
        EXPECT_EQ(Shell("identify -format '%C' \"$0\"", {bmp.string()}), rle ? "RLE" : "None") << k.name;
        Shell(k.decode, {bmp.string(), (dir / "peer.ppm").string()});
        QImage ppm(QString::fromStdString((dir / "peer.ppm").string()));
        ASSERT_FALSE(ppm.isNull()) << k.name;
        ASSERT_EQ(ppm.width(), int(k.w)) << k.name;
        ASSERT_EQ(ppm.height(), int(k.h)) << k.name;
        Raster picture(k.w, k.h);
        for (int y = 0; y < int(k.h); ++y)
            for (int x = 0; x < int(k.w); ++x) {
                const QRgb p = ppm.pixel(x, y);
                // The comparison is strict and uses the picture's own coordinates, not its place
                // on the page. At (0, 0) the threshold is 0, so even pure black stays white there.
                if (qRed(p) + qGreen(p) + qBlue(p) < DitherThreshold(x, y)) picture.set(x, y);
            }
        TFaxConverter c;
        c.SetInputDocumentType(T::idBmp);
        // Without double width each case is placed at scale 1. The 300 pixel picture starts at 50
        // + 1428 / 16 * 8 = 762.
        c.SetOptions(coCenterImage);
        c.SetDocumentFile(bmp.string());
        const auto pages = ConvertAndDecode(c, dir);
        ASSERT_EQ(pages.size(), 1u) << k.name;
        const Raster expected = Place(picture, 1728, 50 + (1728 - k.w) / 16 * 8);
        EXPECT_TRUE(pages[0] == expected) << k.name << ": " << FirstDifference(pages[0], expected);
    }
}

TEST(ImageInputsColour, DitherTable) {
    EXPECT_EQ(DitherThreshold(0, 0), 0);
    // This and the next value differ, which pins the order of the two arguments.
    EXPECT_EQ(DitherThreshold(0, 1), 240);
    EXPECT_EQ(DitherThreshold(1, 0), 160);
    EXPECT_EQ(DitherThreshold(1, 1), 80);
    int maxT = 0;
    for (std::uint32_t x = 0; x < 32; ++x)
        for (std::uint32_t y = 0; y < 32; ++y) {
            maxT = std::max(maxT, DitherThreshold(x, y));
            // The table repeats every 32 pixels both ways; y is moved by two periods.
            EXPECT_EQ(DitherThreshold(x, y), DitherThreshold(x + 32, y + 64));
        }
    EXPECT_EQ(maxT, 310);
}

// The three channels add up to 300, so a pixel is black only where the threshold is higher. The
// test also shows that no threshold lies between 300 and 310, as such a place would come out black
// too.
TEST(ImageInputsBitmap, GreyHundredIsBlackOnlyWhereTheThresholdIs310) {
    TempDir dir;
    QImage grey(64, 64, QImage::Format_RGB32);
    grey.fill(qRgb(100, 100, 100));
    TFaxConverter c;
    // With no options and no margin, bitmap and page coordinates are the same, so the thresholds
    // can be looked up by page pixel.
    c.SetOptions(0);
    c.SetLeftMargin(0);
    c.SetOutFileName((dir / "grey.apf").string());
    c.ConvertBitmapToFile(grey);
    EXPECT_EQ(c.InputDocumentType(), T::idNone);
    const auto apf = ReadApfPages(dir / "grey.apf");
    ASSERT_EQ(apf.size(), 1u);
    EXPECT_EQ(apf[0].records.size(), 65u); // 64 lines and the end of the page
    // The checks above need no outside program and have run by now, so the test ends as passed
    // instead of skipped.
    if (!HaveProgram("g3topbm")) return;
    const Raster page = DecodeWithNetpbm(apf[0], dir);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            EXPECT_EQ(page.black(x, y), DitherThreshold(x, y) == 310) << x << "," << y;
}

// Draws the same picture twice with opposite bits. A converter that ignored the colour table would
// turn one of the two into its negative.
TEST(ImageInputsBitmap, MonochromeBitmapsOfBothPalettes) {
    if (!HaveProgram("g3topbm")) GTEST_SKIP();
    TempDir dir;
    const Raster pic = PatternPicture(333, 10);
    QImage mono(333, 10, QImage::Format_Mono);
    for (bool zeroIsBlack : {true, false}) {
        mono.setColorTable(zeroIsBlack ? QList<QRgb>{qRgb(0, 0, 0), qRgb(255, 255, 255)}
                                       : QList<QRgb>{qRgb(255, 255, 255), qRgb(0, 0, 0)});
        // The stored index is 0 for black when entry 0 is black, and 1 for black when it is white.
        for (std::uint32_t y = 0; y < 10; ++y)
            for (std::uint32_t x = 0; x < 333; ++x)
                mono.setPixel(int(x), int(y), pic.black(x, y) != zeroIsBlack);
        TFaxConverter c;
        c.SetOutFileName((dir / "mono").string()); // the extension is added
        c.ConvertBitmapToFile(mono);
        const auto apf = ReadApfPages(dir / "mono.APF");
        ASSERT_EQ(apf.size(), 1u);
        // Doubled, the picture is 666 pixels wide: 1062 / 32 = 33 bytes, so it starts at 50 + 33 *
        // 16 = 578.
        const Raster expected = Place(pic, 1728, 50 + (1728 - 333 * 2) / 32 * 8 * 2, 2);
        const Raster page = DecodeWithNetpbm(apf[0], dir);
        EXPECT_TRUE(page == expected) << zeroIsBlack << " " << FirstDifference(page, expected);
    }
}

TEST(ImageInputsBitmap, OpenBitmapTakesOnlyOneBitHandles) {
    auto cvt = InitBitmapConverter();
    QImage colour(10, 10, QImage::Format_RGB32);
    QImage mono(10, 10, QImage::Format_Mono);
    EXPECT_EQ(OpenBitmap(*cvt, &colour), -1002);
    EXPECT_EQ(OpenBitmap(*cvt, nullptr), -1002); // no InBitmap either
    EXPECT_EQ(OpenBitmap(*cvt, &mono), 0);
    // A null handle falls back to InBitmap, and there a 32-bit picture is accepted: the one-bit
    // rule holds for the handle passed in, not for this field.
    cvt->InBitmap = colour;
    EXPECT_EQ(OpenBitmap(*cvt, nullptr), 0);
}

} // namespace
} // namespace ov::test
