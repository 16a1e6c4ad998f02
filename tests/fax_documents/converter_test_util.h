#pragma once
// Helpers of the converter tests: APF pages decoded by netpbm, pictures decoded by their peers.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fax_documents/raster_fixtures.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

namespace ov::test {

struct ApfPage {
    std::uint16_t flags = 0;
    std::vector<std::string> records; // the line records' bytes, the end-of-page record last
    std::string Stream() const {
        std::string s;
        for (const auto& r : records)
            s += r;
        return s;
    }
};

// Reads the pages of an APF file by walking the chain itself (independent of the product's
// readers); throws on a malformed file.
inline std::vector<ApfPage> ReadApfPages(const std::filesystem::path& file) {
    const std::string d = ReadFile(file);
    auto u16 = [&](std::size_t o) {
        return std::uint32_t(std::uint8_t(d.at(o))) | std::uint8_t(d.at(o + 1)) << 8;
    };
    auto u32 = [&](std::size_t o) { return u16(o) | u16(o + 2) << 16; };
    if (d.size() < 64 || d.compare(0, 6, "APF10\x1a") != 0) throw std::runtime_error("not an APF file");
    std::vector<ApfPage> pages(u16(32));
    std::size_t pos = u32(34);
    for (auto& p : pages) {
        const std::uint32_t len = u32(pos);
        p.flags = static_cast<std::uint16_t>(u16(pos + 4));
        std::size_t at = pos + 16;
        const std::size_t end = at + len;
        if (end > d.size()) throw std::runtime_error("page runs past the end");
        while (at < end) {
            const std::uint32_t n = u16(at);
            p.records.push_back(d.substr(at + 2, n));
            at += 2 + n;
        }
        pos = end;
    }
    return pages;
}

// Runs a shell command line ($0, $1, ... are the arguments) and fails the test on an error.
inline std::string Shell(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"sh", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = Run(argv);
    if (r.exit_code != 0) throw std::runtime_error(script + ": " + r.out);
    return r.out;
}

// A raw PBM as a raster.
inline Raster RasterFromPbm(const std::string& data) {
    const Pbm p = ParsePbm(data);
    Raster r(std::uint32_t(p.width), std::uint32_t(p.height));
    if (p.bits.size() < r.bits.size()) throw std::runtime_error("short PBM");
    std::copy_n(p.bits.begin(), r.bits.size(), r.bits.begin());
    return r;
}

// Decodes one page's coded data with netpbm's g3topbm.
inline Raster DecodeWithNetpbm(const ApfPage& page, const TempDir& dir) {
    WriteFile(dir / "page.g3", page.Stream());
    Shell("g3topbm -reversebits \"$0\" > \"$1\"", {(dir / "page.g3").string(), (dir / "page.pbm").string()});
    return RasterFromPbm(ReadFile(dir / "page.pbm"));
}

// A PBM produced by a peer's command line that writes it to "$1" from "$0".
inline Raster PeerDecode(const std::string& script, const std::filesystem::path& in, const TempDir& dir) {
    Shell(script, {in.string(), (dir / "peer.pbm").string()});
    return RasterFromPbm(ReadFile(dir / "peer.pbm"));
}

// The picture as the coded line shows it: from pixel x0, every pixel `scale` times.
inline Raster Place(const Raster& pic, std::uint32_t lineWidth, std::uint32_t x0, std::uint32_t scale = 1) {
    Raster out(lineWidth, pic.height);
    for (std::uint32_t y = 0; y < pic.height; ++y)
        for (std::uint32_t x = 0; x < pic.width; ++x)
            if (pic.black(x, y))
                for (std::uint32_t s = 0; s < scale; ++s)
                    if (x0 + x * scale + s < lineWidth) out.set(x0 + x * scale + s, y);
    return out;
}

// First differing pixel, for messages.
inline std::string FirstDifference(const Raster& a, const Raster& b) {
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            if (a.black(x, y) != b.black(x, y)) return "pixel " + std::to_string(x) + "," + std::to_string(y);
    return "none";
}

// A picture with edges everywhere: diagonal stripes, a frame and a few solid blocks.
inline Raster PatternPicture(std::uint32_t w, std::uint32_t h) {
    Raster r(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            if ((x + 2 * y) % 23 < 7 || x == 0 || y == 0 || x == w - 1 || y == h - 1 ||
                ((x / 40 + y / 30) % 5 == 0))
                r.set(x, y);
    return r;
}

} // namespace ov::test

namespace ov::test {

// A little-endian TIFF made field by field, for files no tool writes.
struct TiffEntry {
    std::uint16_t tag, type;
    std::uint32_t count, value; // SHORT values go into the first two bytes of the value field
};
inline std::string TiffBytes(std::vector<TiffEntry> entries, const std::string& tail = {}) {
    std::string d = "II*";
    d.push_back('\0');
    auto put16 = [&d](std::uint32_t v) {
        d.push_back(char(v & 0xFF));
        d.push_back(char(v >> 8 & 0xFF));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put32(8);
    put16(static_cast<std::uint32_t>(entries.size()));
    for (const auto& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.type == 3 && e.count <= 2) {
            put16(e.value & 0xFFFF);
            put16(e.value >> 16);
        } else {
            put32(e.value);
        }
    }
    put32(0);
    return d + tail;
}
// Where TiffBytes puts `tail`.
inline std::uint32_t TiffTailOffset(std::size_t entries) {
    return static_cast<std::uint32_t>(8 + 2 + 12 * entries + 4);
}

} // namespace ov::test
