/*
 * Makes a two-page test PDF and compares fax pages with Ghostscript's rendering of the same
 * document. RenderWithGhostscript turns the PDF into raw PBM files and DecodeApf does the same for
 * an APF file by way of g3topbm; both read them with ReadPbm, so the two sides arrive as Bitmaps
 * of one layout. ExpectSamePages pairs them by index and lets Difference measure each pair.
 * Failures are recorded as GoogleTest failures, and the intermediate files stay in the folders the
 * caller names.
 */
#include "tests/peers/cups/fax_pages.h"

#include "fax_documents/apf_file.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov::test {
namespace fs = std::filesystem;

Bitmap ReadPbm(const fs::path& file) {
    const Pbm p = ParsePbm(ReadFile(file));
    EXPECT_GT(p.width, 0) << file;
    Bitmap b{p.width, p.height, p.bits};
    // Brings the buffer to full rows, 216 bytes each for 1728 pixels, filling a short file with
    // white. Black() checks the coordinates but not the buffer's length.
    b.bits.resize(std::size_t(b.height) * ((b.width + 7) / 8));
    return b;
}

// Two A4 pages of solid black text, bars and lines.
void MakePdf(const fs::path& pdf) {
    const fs::path ps = pdf.parent_path() / "doc.ps";
    // The loop from 0 to 30 sets 31 lines of text 18 points apart, from y = 700 down to 160. The
    // text, bars and slanted line give both fine detail and large areas to compare.
    WriteFile(ps, "%!PS\n"
                  "/Helvetica-Bold findfont 48 scalefont setfont\n"
                  "72 740 moveto (Orvane Fax 2000) show\n"
                  "/Times-Roman findfont 14 scalefont setfont\n"
                  "0 1 30 { /i exch def 72 700 i 18 mul sub moveto (The quick brown fox jumps over the lazy "
                  "dog 0123456789) show } for\n"
                  "40 40 100 60 rectfill 455 40 100 60 rectfill\n"
                  "3 setlinewidth 30 30 moveto 565 812 lineto stroke\n"
                  "showpage\n"
                  "/Courier findfont 30 scalefont setfont 100 400 moveto (Page two) show\n"
                  "0 0 595 10 rectfill\n"
                  "showpage\n");
    // The PostScript sets no page size itself, so A4 has to come from this switch.
    const RunResult r = ov::test::Run({"ps2pdf", "-sPAPERSIZE=a4", ps.string(), pdf.string()});
    ASSERT_EQ(r.exit_code, 0) << r.out;
}

std::vector<Bitmap> RenderWithGhostscript(const fs::path& pdf, const std::string& dpi, const fs::path& dir) {
    fs::create_directories(dir);
    const RunResult r =
        ov::test::Run({"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r" + dpi,
                       "-sOutputFile=" + (dir / "p%d.pbm").string(), pdf.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<Bitmap> pages;
    // Ghostscript numbers the files from 1 and the first missing number ends the list. Pages left
    // from an earlier rendering would be counted too, so give each rendering its own folder.
    for (int i = 1; fs::exists(dir / ("p" + std::to_string(i) + ".pbm")); ++i)
        pages.push_back(ReadPbm(dir / ("p" + std::to_string(i) + ".pbm")));
    return pages;
}

// Takes each page's coded lines out of their records and lets g3topbm decode them.
std::vector<ApfPage> DecodeApf(const fs::path& apf, const fs::path& dir) {
    std::vector<ApfPage> pages;
    ov::docs::ApfReader reader;
    EXPECT_EQ(reader.Open(apf.string()), 0) << apf;
    for (std::uint32_t p = 1; p <= reader.Header().PageCount; ++p) {
        ov::docs::TFaxPageHeader header;
        EXPECT_EQ(reader.SeekPage(p, header), 0);
        std::string data(header.ImageLength, '\0');
        EXPECT_EQ(reader.ReadExact(data.data(), data.size()), 0);
        // The loop below relies on this flag: it says that the lines are stored with their
        // lengths.
        EXPECT_TRUE(header.ImageFlags & ov::docs::PageFlagLineLengths);
        std::string g3;
        for (std::size_t at = 0; at + 2 <= data.size();) {
            // A record is a two-byte length, low byte first, and then that many coded bytes: 05 01
            // means 5 + 256 = 261. The next record starts 2 + n further on.
            const std::size_t n = std::uint8_t(data[at]) | std::size_t(std::uint8_t(data[at + 1])) << 8;
            g3 += data.substr(at + 2, n);
            at += 2 + n;
        }
        const fs::path g3file = dir / ("page" + std::to_string(p) + ".g3");
        const fs::path pbm = dir / ("page" + std::to_string(p) + ".pbm");
        WriteFile(g3file, g3);
        // The shell is there for the redirection, as g3topbm writes to standard output.
        // -reversebits makes it read each byte from its lowest bit.
        const RunResult r = ov::test::Run(
            {"sh", "-c", "g3topbm -reversebits '" + g3file.string() + "' > '" + pbm.string() + "'"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        pages.push_back({header.ImageFlags, ReadPbm(pbm)});
    }
    return pages;
}

// The fax page holds the rendered page centred on its 1728 pixels. Returns the share of the
// rendering's black pixels that differ. Ghostscript's devices may place a page a pixel apart, so
// the best of small shifts counts.
double Difference(const Bitmap& fax, const Bitmap& rendered, int margin_x, int margin_y) {
    // Negative when the rendering is narrower than the fax: 1686 pixels against 1728 gives -21, so
    // fax column 21 falls on rendered column 0.
    const int centre = (rendered.width - fax.width) / 2;
    // Rendered pixels in the margin count as white, so black there on the fax page counts as a
    // difference.
    const auto inside = [&](int x, int y) {
        return x >= margin_x && x < rendered.width - margin_x && y >= margin_y &&
               y < rendered.height - margin_y;
    };
    // A rendering without black leaves this at 1.0, the greatest difference.
    double best = 1.0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            long differ = 0, black = 0;
            // Runs to the taller of the two, so rows that only one of them has are compared with
            // white; Black() gives false outside its bitmap.
            for (int y = 0; y < std::max(fax.height, rendered.height); ++y)
                for (int x = 0; x < fax.width; ++x) {
                    const int rx = x + centre + dx, ry = y + dy;
                    const bool r = inside(rx, ry) && rendered.Black(rx, ry);
                    black += r;
                    // Both missing and extra black count. 800 differing pixels against 40000 black
                    // ones give 0.02.
                    differ += r != fax.Black(x, y);
                }
            if (black) best = std::min(best, double(differ) / double(black));
        }
    return best;
}

void ExpectSamePages(const std::vector<ApfPage>& fax, const std::vector<Bitmap>& rendered, bool fine,
                     double margin_points) {
    // 18 points become 51 pixels across, and 49 rows down in fine or 24 in standard resolution.
    const int margin_x = int(margin_points * 204 / 72),
              margin_y = int(margin_points * (fine ? 196 : 98) / 72);
    // The loop indexes both lists, so unequal counts must stop here.
    ASSERT_EQ(fax.size(), rendered.size());
    for (std::size_t i = 0; i < fax.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(fax[i].flags & ov::docs::PageFlagHighRes, fine ? ov::docs::PageFlagHighRes : 0);
        EXPECT_EQ(fax[i].flags & ov::docs::PageFlagWide, 0);
        EXPECT_EQ(fax[i].image.width, 1728);
        EXPECT_NEAR(fax[i].image.height, rendered[i].height, 2);
        EXPECT_LT(Difference(fax[i].image, rendered[i], margin_x, margin_y), 0.03);
    }
}

} // namespace ov::test
