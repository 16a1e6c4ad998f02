// Page data sent without the fill between its lines: libtiff must decode the result to the same
// page, lines must keep the receiver's minimum length, and bits that are no run codes must reach
// the line unchanged.
#include "fax_documents/fax_codec.h"
#include "fax_documents/fill_remover.h"
#include "raster_fixtures.h"
#include "tests/peers/support/fax_test_helpers.h"

#include <gtest/gtest.h>

#include <random>

namespace ov::docs {
namespace {

using test::Raster;

// The page as it is stored: one coded line per raster row, then the end-of-page sequence.
std::string StoredPage(const Raster& r) {
    FaxEncoderData enc;
    enc.ResWidth = r.width;
    std::string data;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        EncodeRasterLine(enc, r.row(y), r.pitch());
        data.append(reinterpret_cast<const char*>(enc.DataLine), enc.ByteOfs);
    }
    const auto& eop = EndOfPageSequence();
    data.append(eop.begin(), eop.end());
    return data;
}

std::string Compact(const std::string& data, std::uint32_t minimum, std::size_t block) {
    FillRemover remover;
    remover.Start(minimum);
    std::vector<std::uint8_t> out;
    for (std::size_t at = 0; at < data.size(); at += block) {
        const std::size_t n = std::min(block, data.size() - at);
        remover.Put(reinterpret_cast<const std::uint8_t*>(data.data() + at), n, out);
    }
    remover.Finish(out);
    return std::string(out.begin(), out.end());
}

std::string Bits(const std::string& data) {
    std::string s;
    for (unsigned char c : data)
        for (int b = 0; b < 8; ++b)
            s += ((c >> b) & 1) ? '1' : '0';
    return s;
}

// Bit positions where EOLs start (the first of their eleven zeros) and whether the line they
// close held any 1 bits.
struct Eol {
    std::size_t start;
    bool afterData;
};
std::vector<Eol> Eols(const std::string& bits) {
    std::vector<Eol> eols;
    std::size_t zeros = 0;
    bool data = false;
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '0') {
            ++zeros;
            continue;
        }
        if (zeros >= 11) {
            eols.push_back({i - 11, data});
            data = false;
        } else {
            data = true;
        }
        zeros = 0;
    }
    return eols;
}

size_t DiffFromRaster(const test::Bitmap& got, const Raster& want) {
    if (got.rows.size() != want.height || got.width != want.width) return SIZE_MAX;
    size_t diff = 0;
    for (std::uint32_t y = 0; y < want.height; ++y)
        for (std::uint32_t x = 0; x < want.width; ++x)
            diff += (got.rows[y][x] != 0) != want.black(x, y);
    return diff;
}

Raster WideRunsPage() {
    // Runs that need make-up codes, the extended make-up codes of wide lines, and lines that end
    // black or with one white pixel.
    Raster r(2048, 40);
    r.fill(0, 0, 2048, 1);
    r.fill(0, 1, 1900, 1);
    r.fill(5, 2, 2043, 1);
    for (std::uint32_t y = 3; y < 40; ++y) {
        r.fill(y * 7, y, 64 + y * 3, 1);
        r.fill(1000 + y, y, 2047 - 1000 - y, 1);
    }
    return r;
}

TEST(FillRemover, PagesDecodeTheSameThroughLibtiff) {
    struct Row {
        const char* name;
        Raster page;
        std::uint32_t minimum;
        std::size_t block;
    };
    const std::vector<Row> rows = {
        {"text, no minimum, whole blocks", test::TextPage(1728, 300, 3), 0, 4096},
        {"text, 24-byte lines, byte by byte", test::TextPage(1728, 300, 4), 24, 1},
        {"dithered, odd blocks", test::DitheredPage(1728, 60, 5), 0, 7},
        {"dithered, 72-byte lines", test::DitheredPage(1728, 60, 6), 72, 333},
        {"blank page, 9-byte lines", Raster(1728, 50), 9, 5},
        {"wide runs, 2048 pixels", WideRunsPage(), 0, 3},
    };
    test::TempDir dir;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string stored = StoredPage(r.page);
        const std::string sent = Compact(stored, r.minimum, r.block);
        const auto tiff = dir / "page.tif";
        ASSERT_TRUE(test::WriteMhTiff(tiff, {{sent, false, r.page.width}}));
        EXPECT_EQ(DiffFromRaster(test::ReadTiff(tiff), r.page), 0u);
        EXPECT_EQ(test::CountCodedLines(sent), r.page.height);
        if (r.minimum == 0) {
            // At least the fill bits of every stored line are gone: 4 before the EOL, the zero
            // byte after the line.
            EXPECT_LE(sent.size() * 8, stored.size() * 8 - r.page.height * 12);
        }
        // Every line that holds runs spans the minimum on the line, up to the next EOL.
        const auto eols = Eols(Bits(sent));
        ASSERT_GE(eols.size(), r.page.height);
        for (std::size_t i = 1; i < eols.size(); ++i)
            if (eols[i].afterData) {
                EXPECT_GE(eols[i].start - eols[i - 1].start, r.minimum * 8) << "line " << i;
            }
    }
}

TEST(FillRemover, BitsThatAreNoCodesPassUnchangedUpToTheNextEol) {
    Raster good(1728, 2);
    good.fill(100, 0, 300, 2);
    std::string stored = StoredPage(good);
    stored.resize(stored.size() - kEndOfPageLength);
    // A line no decoder can read: eight zeros then a 1 where a code should start, some bits and
    // the zero byte of fill, then the next EOL.
    const std::string bad("\x00\x80\x00\x81\xA5\x3C\x00", 7);
    const std::string after = StoredPage(good);
    const std::string sent = Compact(stored + bad + after, 0, 4096);
    const std::string sentBits = Bits(sent);
    // From the bad line's zeros to the 1 of the EOL after it (the next stored line's four fill
    // bits and its EOL), every bit is kept.
    const std::string kept = Bits(bad).substr(16) + std::string(15, '0') + "1";
    EXPECT_NE(sentBits.find(kept), std::string::npos);
    // The good lines around it are still read.
    EXPECT_EQ(test::CountCodedLines(sent), 5u);
}

TEST(FillRemover, RandomBytesComeOutWithEveryOneBit) {
    // Whatever the data, only zeros are taken out (or added for the minimum): the 1 bits all
    // reach the line in their order.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::string data(1 + rng() % 600, '\0');
        for (char& c : data)
            c = char(rng() % 4 == 0 ? 0 : rng());
        const std::uint32_t minimum = rng() % 3 == 0 ? rng() % 80 : 0;
        const std::string sent = Compact(data, minimum, 1 + rng() % 50);
        auto ones = [](const std::string& bits) { return std::count(bits.begin(), bits.end(), '1'); };
        ASSERT_EQ(ones(Bits(sent)), ones(Bits(data))) << "round " << round;
    }
}

} // namespace
} // namespace ov::docs
