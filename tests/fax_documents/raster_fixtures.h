#pragma once
// Bilevel rasters for the fax document tests and benchmarks: 1 bit per pixel, leftmost pixel in
// the most significant bit, 1 = black (the layout of PBM's P4 and of our coder's raster lines).
#include <QImage>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fax_documents/fax_codec.h"

namespace ov::test {

struct Raster {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bits;

    Raster() = default;
    Raster(std::uint32_t w, std::uint32_t h) : width(w), height(h), bits(std::size_t((w + 7) / 8) * h) {}
    std::size_t pitch() const { return (width + 7) / 8; }
    std::uint8_t* row(std::uint32_t y) { return bits.data() + y * pitch(); }
    const std::uint8_t* row(std::uint32_t y) const { return bits.data() + y * pitch(); }
    void set(std::uint32_t x, std::uint32_t y) { row(y)[x / 8] |= std::uint8_t(0x80 >> (x % 8)); }
    bool black(std::uint32_t x, std::uint32_t y) const { return row(y)[x / 8] & (0x80 >> (x % 8)); }
    void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
        for (std::uint32_t y = y0; y < y0 + h && y < height; ++y)
            for (std::uint32_t x = x0; x < x0 + w && x < width; ++x)
                set(x, y);
    }
    bool operator==(const Raster&) const = default;
};

inline std::string ToPbm(const Raster& r) {
    std::string s = "P4\n" + std::to_string(r.width) + " " + std::to_string(r.height) + "\n";
    s.append(reinterpret_cast<const char*>(r.bits.data()), r.bits.size());
    return s;
}

// A raster as the fax viewer's page image: Format_Mono with black pixels as 0 bits.
inline QImage ViewerPage(const Raster& r) {
    QImage page(int(r.width), int(r.height), QImage::Format_Mono);
    if (page.isNull()) return page;
    page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (std::uint32_t y = 0; y < r.height; ++y) {
        std::uint8_t* dst = page.scanLine(int(y));
        for (std::size_t i = 0; i < r.pitch(); ++i)
            dst[i] = static_cast<std::uint8_t>(~r.row(y)[i]);
    }
    return page;
}

// A grey map (P5, one byte a pixel) as a raster: every pixel darker than white is black, as a page
// shrunk with its strokes kept shows a pixel that covers any black. False for anything else.
inline bool ParseGreyMap(const std::string& pgm, Raster& out) {
    std::istringstream header(pgm);
    std::string magic;
    std::uint32_t width = 0, height = 0, maxval = 0;
    header >> magic >> width >> height >> maxval;
    if (!header || magic != "P5" || maxval < 1 || maxval > 255) return false; // one byte a pixel
    const std::size_t start = std::size_t(header.tellg()) + 1; // one white space before the raster
    if (pgm.size() < start + std::size_t(width) * height) return false;
    Raster r(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (static_cast<std::uint8_t>(pgm[start + std::size_t(y) * width + x]) < maxval) r.set(x, y);
    out = std::move(r);
    return true;
}

// A page of text-like marks: rows of glyph boxes made of strokes, with margins and gaps.
inline Raster TextPage(std::uint32_t w = 1728, std::uint32_t h = 2200, unsigned seed = 1) {
    Raster r(w, h);
    std::mt19937 rng(seed);
    const std::uint32_t margin = h > 400 ? 150 : 2;
    for (std::uint32_t base = margin; base + 30 + margin < h; base += 44) {
        if (rng() % 9 == 0) continue; // paragraph gap
        std::uint32_t x = 120;
        std::uint32_t end = w - 120 - (rng() % 400);
        while (x + 20 < end) {
            std::uint32_t word = 3 + rng() % 8;
            for (std::uint32_t c = 0; c < word && x + 20 < end; ++c) {
                // A glyph: a few vertical and horizontal strokes in a 14 x 24 box.
                for (int s = 0; s < 3; ++s) {
                    if (rng() & 1)
                        r.fill(x + rng() % 12, base + rng() % 4, 2 + rng() % 2, 16 + rng() % 8);
                    else
                        r.fill(x + rng() % 4, base + rng() % 22, 8 + rng() % 6, 2 + rng() % 2);
                }
                x += 17;
            }
            x += 14;
        }
    }
    return r;
}

// A dense page: an ordered-dither of a smooth gradient with noise (many short runs).
inline Raster DitheredPage(std::uint32_t w = 1728, std::uint32_t h = 2200, unsigned seed = 2) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Raster r(w, h);
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            int level = int((x * 7 + y * 3) % 256) / 16 + int(rng() % 3) - 1;
            if (level > bayer[y % 4][x % 4]) r.set(x, y);
        }
    return r;
}

// Encodes every row with our coder and closes with the end-of-page sequence: a raw T.4 stream.
inline std::string EncodePage(const Raster& r, std::uint32_t resWidth = 0) {
    ov::docs::FaxEncoderData enc;
    enc.ResWidth = resWidth ? resWidth : r.width;
    std::string out;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        ov::docs::EncodeRasterLine(enc, r.row(y), r.pitch());
        out.append(reinterpret_cast<const char*>(enc.DataLine), enc.ByteOfs);
    }
    const auto& eop = ov::docs::EndOfPageSequence();
    out.append(reinterpret_cast<const char*>(eop.data()), eop.size());
    return out;
}

// Decodes a raw T.4 stream with our decoder: every line that holds runs becomes a row of the
// given width (bits beyond it cut off).
struct DecodedPage {
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint32_t> widths; // pixels per row
    std::uint32_t badCodes = 0;
    bool pageEnd = false;
};

inline DecodedPage DecodePage(const std::string& data) {
    static const ov::docs::TCodeTrees trees = [] {
        ov::docs::TCodeTrees t;
        ov::docs::BuildCodeTrees(t);
        return t;
    }();
    auto state = std::make_unique<ov::docs::FaxDecodeState>();
    ov::docs::StartPage(*state, trees);
    DecodedPage page;
    auto handler = [](void* ctx, const ov::docs::FaxDecodeState& s) -> int {
        auto* p = static_cast<DecodedPage*>(ctx);
        if (s.LineRuns == 0) return 0;
        p->rows.emplace_back(s.Line, s.Line + s.LineUsedBytes());
        p->widths.push_back(s.LineBitPos);
        return 0;
    };
    int r = ov::docs::DecodePageBits(*state, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                     handler, &page);
    page.pageEnd = r == ov::docs::kDecodePageEnd;
    page.badCodes = state->BadCodes;
    return page;
}

inline Raster ToRaster(const DecodedPage& page, std::uint32_t width) {
    Raster r(width, std::uint32_t(page.rows.size()));
    for (std::uint32_t y = 0; y < r.height; ++y) {
        const auto& row = page.rows[y];
        std::copy_n(row.begin(), std::min(row.size(), r.pitch()), r.row(y));
        if (width % 8 && r.pitch()) r.row(y)[r.pitch() - 1] &= std::uint8_t(0xFF << (8 - width % 8));
    }
    return r;
}

} // namespace ov::test
