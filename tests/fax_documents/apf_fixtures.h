#pragma once
// APF files made by hand for the document tests: pages given as their flags and data bytes,
// converter-style page data (line records) of a raster, and whole documents as the fax printer's
// filter writes them.
#include <cstdint>
#include <string>
#include <vector>

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"
#include "fax_documents/fax_page_writer.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ov::test {

// One page of an APF file: its flags and its data bytes.
struct PageSpec {
    std::uint16_t flags;
    std::string data;
};

// The file: a header whose PageCount is the number of pages (or pageCount when not negative),
// then the pages.
inline std::string ApfBytes(const std::vector<PageSpec>& pages, int pageCount = -1) {
    docs::TFaxFileHeader h;
    h.PageCount = static_cast<std::uint16_t>(pageCount < 0 ? pages.size() : std::size_t(pageCount));
    std::uint8_t raw[64];
    docs::PackFaxFileHeader(h, raw);
    std::string out(reinterpret_cast<char*>(raw), 64);
    for (const PageSpec& p : pages) {
        docs::TFaxPageHeader ph;
        ph.ImageLength = static_cast<std::uint32_t>(p.data.size());
        ph.ImageFlags = p.flags;
        std::uint8_t praw[16];
        docs::PackFaxPageHeader(ph, praw);
        out.append(reinterpret_cast<char*>(praw), 16);
        out += p.data;
    }
    return out;
}

// Line records of a raster, closed by the end-of-page record.
inline std::string Records(const Raster& r, std::uint32_t resWidth = 0, bool endOfPage = true) {
    docs::FaxEncoderData enc;
    enc.ResWidth = resWidth ? resWidth : r.width;
    std::string out;
    auto record = [&](const std::uint8_t* d, std::size_t n) {
        out += char(n & 0xFF);
        out += char(n >> 8);
        out.append(reinterpret_cast<const char*>(d), n);
    };
    for (std::uint32_t y = 0; y < r.height; ++y) {
        docs::EncodeRasterLine(enc, r.row(y), r.pitch());
        record(enc.DataLine, enc.ByteOfs);
    }
    if (endOfPage) record(docs::EndOfPageSequence().data(), docs::kEndOfPageLength);
    return out;
}

// A document as the fax printer's filter writes it (line record pages through the page writer),
// with a pattern that differs by seed so that documents can be told apart. Returns its bytes.
inline std::string WriteFilterDocument(const std::filesystem::path& file, int pages, int seed = 0) {
    docs::ApfWriter writer;
    EXPECT_EQ(writer.OpenOutputFile("", file.string()), 0);
    docs::FaxPageWriter out(writer);
    std::uint8_t row[docs::kFaxLinePixels / 8] = {};
    for (int p = 0; p < pages; ++p) {
        out.StartPage(p % 2 == 1);
        for (int y = 0; y < 40; ++y) {
            row[(y * 7 + p + seed * 13) % sizeof row] = std::uint8_t(0xF0 >> ((y + seed) % 4));
            EXPECT_EQ(out.AddRow(row, docs::kFaxLinePixels), 0);
        }
        EXPECT_EQ(out.EndPage(), 0);
    }
    EXPECT_EQ(writer.CloseApfFile(), 0);
    return ReadFile(file);
}

} // namespace ov::test
