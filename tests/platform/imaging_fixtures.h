#pragma once
// TIFF fixtures made by netpbm and libtiff's tools, and readers of what those tools say about a file.
#include "tests/support/test_support.h"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace ov::test {

// A raw PBM (P4) image: 1 = black, rows padded to whole bytes.
struct Pbm {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;
};

inline Pbm ParsePbm(const std::string& data) {
    Pbm p;
    std::size_t pos = 0;
    auto token = [&]() {
        while (pos < data.size() && (isspace(static_cast<unsigned char>(data[pos])) || data[pos] == '#')) {
            if (data[pos] == '#')
                while (pos < data.size() && data[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        std::size_t start = pos;
        while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos])))
            ++pos;
        return data.substr(start, pos - start);
    };
    if (token() != "P4") return p;
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    ++pos; // the single white space before the raster
    p.bits.assign(data.begin() + long(pos), data.end());
    return p;
}

// Runs a shell command line (peer tools with redirections); fails the test when it fails.
inline void Sh(const std::string& line) {
    RunResult r = Run({"sh", "-c", line});
    ASSERT_EQ(r.exit_code, 0) << line << "\n" << r.out;
}

// A bilevel test pattern: a black box in the top-left quarter and a diagonal line.
inline Pbm PatternPbm(int width, int height) {
    Pbm p{width, height, {}};
    int row = (width + 7) / 8;
    p.bits.assign(std::size_t(row) * height, 0);
    auto set = [&](int x, int y) { p.bits[std::size_t(y) * row + x / 8] |= std::uint8_t(0x80 >> (x % 8)); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            if ((x < width / 4 && y < height / 4) || x == y * width / height) set(x, y);
    }
    return p;
}

inline std::string PbmBytes(const Pbm& p) {
    return "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n" +
           std::string(p.bits.begin(), p.bits.end());
}

// A one-page bilevel TIFF of the pattern made by netpbm; `compression` is a pnmtotiff switch
// ("-packbits", "-g4", "-g3", "" for none).
inline void MakeTiff(const std::filesystem::path& file, int width, int height,
                     const std::string& compression = "") {
    std::filesystem::path pbm = file.string() + ".pbm";
    WriteFile(pbm, PbmBytes(PatternPbm(width, height)));
    Sh("pnmtotiff " + compression + " '" + pbm.string() + "' > '" + file.string() + "'");
    std::filesystem::remove(pbm);
}

// The bytes of a one-page TIFF made by MakeTiff.
inline std::string TiffBytes(int width, int height, const std::string& compression = "") {
    TempDir dir;
    MakeTiff(dir / "page.tif", width, height, compression);
    return ReadFile(dir / "page.tif");
}

// A multi-page TIFF joined by libtiff's tiffcp, one page of each width (height = width / 2).
inline void MakeMultiPageTiff(const std::filesystem::path& file, const std::vector<int>& widths) {
    std::string line = "tiffcp";
    std::vector<std::filesystem::path> parts;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        parts.push_back(file.string() + ".part" + std::to_string(i) + ".tif");
        MakeTiff(parts.back(), widths[i], widths[i] / 2, "-packbits");
        line += " '" + parts.back().string() + "'";
    }
    Sh(line + " '" + file.string() + "'");
    for (auto& p : parts)
        std::filesystem::remove(p);
}

// The "Image Width" of each page as tiffinfo reports them, in file order.
inline std::vector<int> TiffinfoWidths(const std::filesystem::path& file) {
    RunResult r = Run({"tiffinfo", file.string()});
    std::vector<int> widths;
    std::regex re("Image Width: (\\d+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), re); it != std::sregex_iterator(); ++it)
        widths.push_back(std::stoi((*it)[1]));
    return widths;
}

} // namespace ov::test
