#pragma once
// Fax pages against their rendering: test documents (PDF), Ghostscript's rendering of them, and
// the pages of an APF document decoded by netpbm's g3topbm, compared within a small tolerance.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ov::test {

struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bits; // rows of (width + 7) / 8 bytes, 1 = black
    bool Black(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        return (bits[std::size_t(y) * ((width + 7) / 8) + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
};

// A raw PBM (P4) file.
Bitmap ReadPbm(const std::filesystem::path& file);

// Two A4 pages of solid black text, bars and lines.
void MakePdf(const std::filesystem::path& pdf);

// Ghostscript's rendering of every page at `dpi` ("204x196").
std::vector<Bitmap> RenderWithGhostscript(const std::filesystem::path& pdf, const std::string& dpi,
                                          const std::filesystem::path& dir);

struct ApfPage {
    std::uint16_t flags = 0;
    Bitmap image;
};

// Takes each page's coded lines out of their records and lets g3topbm decode them.
std::vector<ApfPage> DecodeApf(const std::filesystem::path& apf, const std::filesystem::path& dir);

// The margin, in points, that the fax printer's PPD declares all round the sheet: pages printed
// through its CUPS queue are white there.
inline constexpr double kFaxPrinterMargin = 18;

// The fax page holds the rendered page centred on its 1728 pixels. Returns the share of the
// rendering's black pixels that differ, the best of small shifts. `margin`: pixels (x, y) at the
// rendering's edges where the fax page must be white instead.
double Difference(const Bitmap& fax, const Bitmap& rendered, int margin_x = 0, int margin_y = 0);

// Same page count, resolution flag, 1728-pixel lines, height and contents within 3%; with
// `margin_points`, the fax pages are white in that margin and the rest is compared.
void ExpectSamePages(const std::vector<ApfPage>& fax, const std::vector<Bitmap>& rendered, bool fine,
                     double margin_points = 0);

} // namespace ov::test
