/*
 * Writes APF files with ApfWriter and reads them back through the header readers, comparing bytes,
 * offsets and error codes. In WriteApf each raster line passes through EncodeRasterLine into the
 * writer as one record, and a null line closes the page. Several tests then cut, damage or join
 * the resulting bytes and look up pages again; a page is found by adding up the lengths before it,
 * so one wrong length moves everything behind it. The last test drives BufferedOutputFile alone,
 * with writes of many sizes and seeks between them.
 */
#include "fax_documents/apf_file.h"

#include <gtest/gtest.h>

#include <random>

#include "fax_documents/fax_codec.h"
#include "platform/core/fax_errors.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/support/test_support.h"

namespace ov::test {
namespace {

using namespace ov::docs;
using Bytes = std::vector<std::uint8_t>;

// Converts to unsigned bytes, so that values from 0x80 up compare equal to the literals in the
// tests and can be put together into lengths without a sign.
Bytes FileBytes(const std::filesystem::path& p) {
    std::string s = ReadFile(p);
    return Bytes(s.begin(), s.end());
}

// Writes an APF file of the given pages (each a list of raster lines) with our writer.
int WriteApf(const std::string& name, const std::vector<Raster>& pages, bool highRes = false,
             const std::string& station = "ABC") {
    ApfWriter w;
    w.SetStationID(station);
    w.SetHighRes(highRes);
    if (int r = w.OpenOutputFile("", name)) return r;
    FaxEncoderData enc;
    for (const Raster& page : pages) {
        // The width is set anew for each page, because one document may mix 1728 and 2048 pixel
        // pages; the page's wide flag follows it.
        enc.ResWidth = page.width;
        w.SetWide(page.width == 2048);
        // A raster of height 0 skips this loop, so the page holds nothing but its end-of-page
        // record.
        for (std::uint32_t y = 0; y < page.height; ++y) {
            EncodeRasterLine(enc, page.row(y), page.pitch());
            // The writer gets the coded bytes without a length; it puts the two-byte record length
            // in front itself.
            if (int r = w.OutputApfLine(enc.DataLine, enc.ByteOfs, false)) return r;
        }
        if (int r = w.OutputApfLine(nullptr, 0, true)) return r;
    }
    return w.CloseApfFile();
}

TEST(ApfFile, ExactBytesOfAOnePageFile) {
    TempDir dir;
    std::string name = (dir / "one.apf").string();
    ASSERT_EQ(WriteApf(name, {Raster(1728, 2)}, true), 0);
    Bytes b = FileBytes(name);
    // One white line as a record: length 6, low byte first, then the six coded bytes.
    const Bytes line = {0x06, 0x00, 0x00, 0x80, 0xB2, 0x59, 0x01, 0x00};
    // The end-of-page record has the same form, with length 12 before the end-of-page sequence.
    const Bytes eop = {0x0C, 0x00, 0x00, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00};
    Bytes expected = {'A', 'P', 'F', '1', '0', 0x1A, 0, 0, 0, 0, 3, 'A', 'B', 'C'};
    // The station field is a length byte at offset 10 and 20 characters at 11 to 30, so padding up
    // to offset 31 fills it with spaces.
    expected.resize(31, ' ');
    expected.push_back(0);                          // reserved
    expected.insert(expected.end(), {1, 0});        // PageCount
    expected.insert(expected.end(), {64, 0, 0, 0}); // FirstPageOffset
    expected.resize(64, 0);
    // Page header: ImageLength 8 + 8 + 14 = 30, flags LineLengths | HighRes.
    expected.insert(expected.end(), {30, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    expected.insert(expected.end(), line.begin(), line.end());
    expected.insert(expected.end(), line.begin(), line.end());
    expected.insert(expected.end(), eop.begin(), eop.end());
    ASSERT_EQ(b.size(), expected.size());
    // The date is that of writing: compare it apart.
    std::copy(b.begin() + 6, b.begin() + 10, expected.begin() + 6);
    EXPECT_EQ(b, expected);
    TFaxFileHeader h;
    ASSERT_EQ(ReadFaxHeader(name, h), 0);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::tm written = UnpackDosDateTime(h.FileDateTime);
    EXPECT_EQ(written.tm_year, local.tm_year);
    EXPECT_EQ(written.tm_mday, local.tm_mday);
}

// The high word holds years since 1980, month and day; the low word holds hours, minutes and half
// seconds. 2026 becomes 46 and tm_mon 11, which counts from zero, becomes month 12.
TEST(ApfFile, DosDateTimePacking) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    std::uint32_t p = PackDosDateTime(t);
    EXPECT_EQ(p >> 16, std::uint32_t((46 << 9) | (12 << 5) | 17));
    EXPECT_EQ(p & 0xFFFF, std::uint32_t((23 << 11) | (59 << 5) | 29));
    std::tm back = UnpackDosDateTime(p);
    EXPECT_EQ(back.tm_year, t.tm_year);
    EXPECT_EQ(back.tm_mon, t.tm_mon);
    // Seconds are stored halved, so 59 becomes 29 and comes back as 58; odd seconds are lost.
    EXPECT_EQ(back.tm_sec, 58);
    // Ten years before the first year the format can hold. Without the clamp the year would be -10
    // and spill into wrong bits.
    t.tm_year = 1970 - 1900;
    EXPECT_EQ(PackDosDateTime(t) >> 25, 0u); // clamped to 1980
}

TEST(ApfFile, StationIdPadding) {
    struct Case {
        std::string id;
        std::uint8_t length;
        std::string chars;
    } cases[] = {
        {"ABC", 3, "ABC" + std::string(17, ' ')},
        {"", 0, std::string(20, ' ')},
        {"1234567890123456789012345", 20, "12345678901234567890"},
    };
    // An id longer than the field is cut: the 25 digits keep their first 20, and the length byte
    // says 20, not 25.
    for (const Case& c : cases) {
        TFaxFileHeader h;
        h.StationID.Set(c.id);
        std::uint8_t raw[64];
        PackFaxFileHeader(h, raw);
        EXPECT_EQ(raw[10], c.length);
        EXPECT_EQ(std::string(raw + 11, raw + 31), c.chars);
        // Reading back goes by the length byte, so the padding spaces do not become part of the
        // id.
        EXPECT_EQ(UnpackFaxFileHeader(raw).StationID.Text(), c.chars.substr(0, c.length));
    }
}

TEST(ApfFile, PageRecordsAndEmptyPages) {
    TempDir dir;
    std::string name = (dir / "pages.apf").string();
    Raster text = TextPage(1728, 50, 7);
    // An empty page between two others: its header must still be written at its own place.
    ASSERT_EQ(WriteApf(name, {text, Raster(1728, 0), Raster(2048, 3)}), 0);
    TFaxFileHeader h;
    ASSERT_EQ(ReadFaxHeader(name, h), 0);
    EXPECT_EQ(h.PageCount, 3);
    TFaxPageHeader p1, p2, p3;
    ASSERT_EQ(ReadPageHeader(name, 1, p1), 0);
    ASSERT_EQ(ReadPageHeader(name, 2, p2), 0);
    ASSERT_EQ(ReadPageHeader(name, 3, p3), 0);
    EXPECT_EQ(p1.ImageFlags, PageFlagLineLengths);
    EXPECT_EQ(p2.ImageLength, 14u); // only the end-of-page record
    // The wide flag belongs to the page and not to the file: page 1 of the same document does not
    // have it.
    EXPECT_EQ(p3.ImageFlags, PageFlagLineLengths | PageFlagWide);
    // Page 1 holds N + 1 records whose sizes add up to ImageLength.
    Bytes b = FileBytes(name);
    // Starts behind the file header and the first page header, then steps over each record by its
    // two length bytes plus the length they hold. Ending exactly on the page's end shows that the
    // lengths agree.
    std::size_t pos = 64 + 16, records = 0;
    while (pos < 64 + 16 + p1.ImageLength) {
        pos += 2 + (b[pos] | (b[pos + 1] << 8));
        ++records;
    }
    EXPECT_EQ(pos, 64 + 16 + p1.ImageLength);
    // 50 raster lines and the end-of-page record.
    EXPECT_EQ(records, 51u);
    EXPECT_EQ(b.size(), 64 + 3 * 16 + p1.ImageLength + p2.ImageLength + p3.ImageLength);
}

TEST(ApfFile, PageZeroAndPagesBeyondTheCount) {
    TempDir dir;
    std::string name = (dir / "empty.apf").string();
    ASSERT_EQ(WriteApf(name, {}), 0);
    TFaxPageHeader p;
    // A marker value, to show that asking for page 0 succeeds without filling in the header.
    p.ImageLength = 1234;
    // The document has no pages, so page 1 is refused by the page count and not by running out of
    // file.
    EXPECT_EQ(ReadPageHeader(name, 1, p), fax::ecFaxBadFormat);
    EXPECT_EQ(ReadPageHeader(name, 0, p), 0);
    EXPECT_EQ(p.ImageLength, 1234u); // untouched
    EXPECT_EQ(ReadPageHeader("", 1, p), fax::ecFileNotFound);
    EXPECT_EQ(ReadPageHeader((dir / "missing.apf").string(), 1, p), fax::ecFileNotFound);
    // A missing directory gives the same error as a missing file, so callers need not tell the two
    // apart.
    EXPECT_EQ(ReadPageHeader((dir / "nodir" / "x.apf").string(), 1, p), fax::ecFileNotFound);
    TFaxFileHeader h;
    EXPECT_EQ(ReadFaxHeader(dir.path().string(), h), fax::ecAccessDenied);
}

TEST(ApfFile, SignatureMutations) {
    TempDir dir;
    std::string good = (dir / "good.apf").string();
    ASSERT_EQ(WriteApf(good, {Raster(1728, 1)}), 0);
    EXPECT_TRUE(IsApfFile(good));
    Bytes base = FileBytes(good);
    struct Case {
        std::size_t offset;
        std::uint8_t value;
    } cases[] = {{0, 'a'}, {1, 'p'}, {2, 'X'}, {3, '2'}, {4, '1'}, {5, 0x00}, {5, 0x1B}, {5, 'Z'}};
    // Each case starts again from the good bytes, so exactly one signature byte is wrong at a
    // time. The match is exact: lower case letters and other version digits are refused too.
    for (const Case& c : cases) {
        Bytes b = base;
        b[c.offset] = c.value;
        std::string name = (dir / "bad.apf").string();
        WriteFile(name, std::string(b.begin(), b.end()));
        TFaxFileHeader h;
        TFaxPageHeader p;
        EXPECT_FALSE(IsApfFile(name)) << c.offset;
        EXPECT_EQ(ReadFaxHeader(name, h), fax::ecFaxBadFormat) << c.offset;
        EXPECT_EQ(ReadPageHeader(name, 1, p), fax::ecFaxBadFormat) << c.offset;
    }
    // Too short to hold a header.
    std::string shortName = (dir / "short.apf").string();
    // These six bytes are the whole signature. IsApfFile asks for no more than that, while
    // ReadFaxHeader needs all 64 header bytes and reports the end of the file.
    WriteFile(shortName, "APF10\x1a");
    TFaxFileHeader h;
    EXPECT_TRUE(IsApfFile(shortName));
    EXPECT_EQ(ReadFaxHeader(shortName, h), fax::ecReadBeyondEOF);
    WriteFile(shortName, "APF");
    EXPECT_FALSE(IsApfFile(shortName));
    EXPECT_FALSE(IsApfFile((dir / "missing").string()));
}

TEST(ApfFile, TruncatedChainIsAnIoError) {
    TempDir dir;
    std::string name = (dir / "two.apf").string();
    ASSERT_EQ(WriteApf(name, {TextPage(1728, 40, 1), TextPage(1728, 40, 2)}), 0);
    Bytes b = FileBytes(name);
    TFaxPageHeader p1;
    ASSERT_EQ(ReadPageHeader(name, 1, p1), 0);
    // Cut inside page 2's header, then inside page 1's data.
    for (std::size_t cut : {std::size_t(64 + 16 + p1.ImageLength + 5), std::size_t(64 + 10)}) {
        // The first cut leaves 5 of the 16 bytes of page 2's header. The second keeps 74 bytes, 10
        // of page 1's 16 header bytes, so the walk stops before it has a length to step over.
        WriteFile(name, std::string(b.begin(), b.begin() + long(cut)));
        TFaxPageHeader p;
        EXPECT_EQ(ReadPageHeader(name, 2, p), fax::ecReadBeyondEOF) << cut;
    }
    // A wrong length in page 1 sends the walk to the wrong place or past the end.
    Bytes bad = b;
    // Bytes 64 to 67 are page 1's ImageLength. With 0xFFFFFFFF the next header would be at 80 +
    // 4294967295; in 32 bits that wraps to 79, inside the file, and the read would wrongly
    // succeed.
    bad[64] = 0xFF;
    bad[65] = 0xFF;
    bad[66] = 0xFF;
    bad[67] = 0xFF;
    WriteFile(name, std::string(bad.begin(), bad.end()));
    TFaxPageHeader p;
    EXPECT_EQ(ReadPageHeader(name, 2, p), fax::ecReadBeyondEOF);
}

TEST(ApfFile, JoiningTwoFilesByAppendingPages) {
    TempDir dir;
    std::string a = (dir / "a.apf").string(), b = (dir / "b.apf").string();
    ASSERT_EQ(WriteApf(a, {TextPage(1728, 30, 1), TextPage(1728, 20, 2)}), 0);
    ASSERT_EQ(WriteApf(b, {Raster(2048, 5)}, true), 0);
    Bytes ab = FileBytes(a), bb = FileBytes(b);
    // Leaves out the second file's 64-byte header. Page headers hold lengths and no file offsets,
    // so the pages can be moved without being changed.
    ab.insert(ab.end(), bb.begin() + 64, bb.end());
    // Low byte of PageCount at offset 32: two pages and one more. Without it page 3 would lie
    // beyond the count.
    ab[32] = 3;
    std::string joined = (dir / "ab.apf").string();
    WriteFile(joined, std::string(ab.begin(), ab.end()));
    TFaxPageHeader pa[2], pj[3], pb;
    ASSERT_EQ(ReadPageHeader(a, 1, pa[0]), 0);
    ASSERT_EQ(ReadPageHeader(a, 2, pa[1]), 0);
    ASSERT_EQ(ReadPageHeader(b, 1, pb), 0);
    for (std::uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(ReadPageHeader(joined, i + 1, pj[i]), 0);
    EXPECT_EQ(pj[0].ImageLength, pa[0].ImageLength);
    EXPECT_EQ(pj[1].ImageLength, pa[1].ImageLength);
    EXPECT_EQ(pj[2].ImageLength, pb.ImageLength);
    // Resolution and width come from the page's own header, so the added page stays high
    // resolution behind two pages that are not.
    EXPECT_EQ(pj[2].ImageFlags, PageFlagLineLengths | PageFlagWide | PageFlagHighRes);
}

TEST(ApfFile, OutputNames) {
    EXPECT_EQ(ApfWriter::OutputFileName("/in/doc.txt", ""), "/in/doc.APF");
    EXPECT_EQ(ApfWriter::OutputFileName("/in/doc.txt", "/out/fax"), "/out/fax.APF");
    EXPECT_EQ(ApfWriter::OutputFileName("/in/doc.txt", "/out/fax.apf"), "/out/fax.apf");
    EXPECT_EQ(ApfWriter::OutputFileName("/in/doc.txt", "/out/fax.001"), "/out/fax.001");
}

TEST(ApfFile, AbortDeletesTheUnfinishedFile) {
    TempDir dir;
    ApfWriter w;
    // The input document does not exist here. Its name serves only to derive job.APF.
    ASSERT_EQ(w.OpenOutputFile((dir / "job.txt").string(), ""), 0);
    std::uint8_t line[6] = {0x00, 0x80, 0xB2, 0x59, 0x01, 0x00};
    ASSERT_EQ(w.OutputApfLine(line, 6, false), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "job.APF"));
    w.DeleteOnAbort();
    EXPECT_FALSE(std::filesystem::exists(dir / "job.APF"));
    // The same writer is opened again after the abort, and a missing output directory comes back
    // as file not found.
    EXPECT_EQ(w.OpenOutputFile("", (dir / "nodir" / "x").string()), fax::ecFileNotFound);
}

TEST(BufferedOutputFile, WritesOfEverySizeKeepTheBytesInOrder) {
    TempDir dir;
    std::mt19937 rng(9);
    Bytes expected;
    BufferedOutputFile f;
    ASSERT_EQ(f.Create((dir / "out.bin").string()), 0);
    // The sizes bring the running total to exactly 4096 with the fourth write and one past it with
    // the fifth, then go on with blocks of 4096 bytes and more and tiny writes between them.
    for (std::size_t size : {0, 1, 4094, 1, 1, 4096, 8192 + 17, 3, 12000, 4095}) {
        Bytes chunk(size);
        for (auto& c : chunk)
            c = std::uint8_t(rng());
        ASSERT_EQ(f.Write(chunk.data(), chunk.size()), 0);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        // The position counts bytes still waiting in the buffer as well as those already in the
        // file.
        EXPECT_EQ(f.Position(), expected.size());
        // The count stays strictly below the size: a buffer that has just been filled must be
        // written out at once and not at the next write.
        EXPECT_LT(f.BufferedCount(), BufferedOutputFile::kBufferSize);
    }
    // Seek back, overwrite, seek to the end again.
    ASSERT_EQ(f.Seek(10), 0);
    ASSERT_EQ(f.Write("xyz", 3), 0);
    ASSERT_EQ(f.Seek(expected.size()), 0);
    ASSERT_EQ(f.Write("!", 1), 0);
    std::copy_n("xyz", 3, expected.begin() + 10);
    expected.push_back('!');
    // The last byte may still be in the buffer, so the file is compared only after closing.
    ASSERT_EQ(f.Close(), 0);
    EXPECT_EQ(FileBytes(dir / "out.bin"), expected);
}

} // namespace
} // namespace ov::test
