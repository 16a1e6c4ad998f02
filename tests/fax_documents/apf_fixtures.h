#pragma once
// APF files made by hand for the document tests: pages given as their flags and data bytes, and
// converter-style page data (line records) of a raster.
#include <cstdint>
#include <string>
#include <vector>

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"
#include "tests/fax_documents/raster_fixtures.h"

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

} // namespace ov::test
