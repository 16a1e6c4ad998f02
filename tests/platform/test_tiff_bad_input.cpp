/*
 * Feeds damaged and oversized TIFF data to the page counter, the page reader and the append
 * operation, and expects error codes instead of crashes. Starting from a valid file, the tests
 * cut, overwrite or patch its bytes and write the result to a temporary folder. A good document
 * next to the bad one shows that a failed append changes nothing.
 */
#include "platform/imaging/tiff_document.h"
#include "tests/platform/imaging_fixtures.h"

#include <gtest/gtest.h>

namespace ov::imaging {
namespace {
namespace fs = std::filesystem;
using test::MakeTiff;

TEST(TiffDocumentBadInput, DamagedFilesGiveErrorsNotCrashes) {
    test::TempDir dir;
    fs::path good = dir / "good.tif";
    MakeTiff(good, 64, 32, "-packbits");
    const std::string bytes = test::ReadFile(good);
    std::string huge = bytes;
    struct Row {
        const char* what;
        std::string data;
    } rows[] = {
        {"empty", ""},
        {"not a tiff", "P4\n1 1\n\x80"},
        {"header only", std::string("II*\0", 4)},
        {"directory offset past the end", std::string("II*\0\xff\xff\xff\x0f", 8)},
        {"truncated in the strip", bytes.substr(0, bytes.size() / 2)},
        {"big-endian header, little-endian body", "MM" + bytes.substr(2)},
        {"garbage after header", std::string("II*\0\x08\0\0\0", 8) + std::string(64, '\xff')},
    };
    // Both bad.tif and doc.tif are written anew for each row, so no row depends on what an earlier
    // one left.
    for (auto& r : rows) {
        fs::path file = dir / "bad.tif";
        test::WriteFile(file, r.data);
        int count = -1;
        int rc = TiffPageCount(file, count);
        PageRaster page;
        int read_rc = ReadPage(file, 1, page);
        // Either call may be the one that notices the damage: a file can have a readable
        // directory, and so a page count, while its pixel data is cut off.
        EXPECT_TRUE(rc < 0 || read_rc < 0) << r.what;
        // Adding a damaged file's pages to a good document leaves the document as it was.
        fs::path doc = dir / "doc.tif";
        fs::copy_file(good, doc, fs::copy_options::overwrite_existing);
        TiffDocument admin(doc);
        EXPECT_LT(admin.AppendPages(file, 1, 1), 0) << r.what;
        EXPECT_EQ(test::ReadFile(doc), bytes) << r.what;
    }
    int count = 0;
    EXPECT_EQ(TiffPageCount(dir / "missing.tif", count), kErrOpen);
}

TEST(TiffDocumentBadInput, OversizedPagesAreRefusedBeforeDecoding) {
    test::TempDir dir;
    // A page that claims 30001 x 30001 pixels: tiffcp keeps the header, our reader refuses it.
    PageRaster small;
    small.Allocate(PixelKind::Bilevel, 8, 8);
    fs::path file = dir / "big.tif";
    ASSERT_EQ(WritePages(file, {PageSource::FromRaster(small)}), kImagingOk);
    std::string bytes = test::ReadFile(file);
    // Patch ImageWidth and ImageLength (tags 256, 257, type LONG or SHORT) in the first directory.
    std::uint32_t ifd = std::uint8_t(bytes[4]) | std::uint8_t(bytes[5]) << 8 | std::uint8_t(bytes[6]) << 16 |
                        std::uint32_t(std::uint8_t(bytes[7])) << 24;
    // A directory starts with a two-byte entry count, followed by entries of 12 bytes. With ifd =
    // 8, entry 0 is at 10 and entry 1 at 22; the value sits 8 bytes into an entry.
    int entries = std::uint8_t(bytes[ifd]) | std::uint8_t(bytes[ifd + 1]) << 8;
    for (int i = 0; i < entries; ++i) {
        std::size_t e = ifd + 2 + i * 12;
        int tag = std::uint8_t(bytes[e]) | std::uint8_t(bytes[e + 1]) << 8;
        if (tag == 256 || tag == 257) {
            // 30001 is 0x7531, so the bytes become 0x31 and 0x75. Two bytes are enough for LONG as
            // well: the old value was 8, so its upper bytes are already zero.
            bytes[e + 8] = char(30001 & 0xFF);
            bytes[e + 9] = char(30001 >> 8);
        }
    }
    test::WriteFile(file, bytes);
    PageRaster page;
    EXPECT_EQ(ReadPage(file, 1, page), kErrTooLarge);
    // Still empty: the size was refused before any pixel buffer was allocated.
    EXPECT_TRUE(page.pixels.empty());
}

} // namespace
} // namespace ov::imaging
