/*
 * Checks reading, writing, editing and rotating TIFF pages, mostly against the netpbm and libtiff
 * command-line tools, so that a mistake shared by the reader and the writer does not go unseen.
 * Pages in the editing tests are told apart by their widths alone, which makes an expected
 * document a plain list of numbers. Edits that succeed are checked through that list; refused ones
 * are checked byte for byte. Counting the files in the folder afterwards shows that a rewrite
 * cleans up its temporary file.
 */
#include "platform/imaging/page_image.h"
#include "platform/imaging/tiff_document.h"
#include "tests/platform/imaging_fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::imaging {
namespace {
namespace fs = std::filesystem;
using test::MakeMultiPageTiff;
using test::MakeTiff;
using test::TiffinfoWidths;

// Lets a width list be written inside EXPECT_EQ: the preprocessor would split a bare braced list
// at its commas.
std::vector<int> Widths(std::initializer_list<int> w) {
    return w;
}

// Counts the direct entries only, subfolders included but not their contents.
int FilesIn(const fs::path& folder) {
    int n = 0;
    for (auto& e : fs::directory_iterator(folder)) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(TiffDocument, ReadsNetpbmPagesBitForBitInEveryCompression) {
    test::TempDir dir;
    // 203 is no multiple of 8, so the last byte of a row holds only 3 pixels and the row padding
    // is tested too.
    test::Pbm pattern = test::PatternPbm(203, 97);
    for (std::string compression : {"", "-packbits", "-g3", "-g4", "-lzw"}) {
        fs::path file = dir / ("p" + compression + ".tif");
        MakeTiff(file, 203, 97, compression);
        PageRaster page;
        ASSERT_EQ(ReadPage(file, 1, page), kImagingOk) << compression;
        ASSERT_EQ(page.kind, PixelKind::Bilevel);
        ASSERT_EQ(page.width, 203u);
        ASSERT_EQ(page.height, 97u);
        // The same row length indexes the PBM data, which works because both pack rows to whole
        // bytes: 203 pixels take 26 bytes. Pixel x = 10 is in byte 1 at bit 7 - 2 = 5, with the
        // leftmost pixel in the highest bit and 1 meaning black.
        std::size_t row = page.BytesPerRow();
        for (int y = 0; y < 97; ++y)
            for (int x = 0; x < 203; ++x)
                ASSERT_EQ(page.IsBlack(x, y), bool((pattern.bits[y * row + x / 8] >> (7 - x % 8)) & 1))
                    << compression << " at " << x << "," << y;
    }
}

TEST(TiffDocument, WrittenPagesReadBackThroughNetpbmAndKeepTheirTags) {
    test::TempDir dir;
    test::Pbm pattern = test::PatternPbm(1728, 100);
    PageRaster page;
    page.Allocate(PixelKind::Bilevel, 1728, 100);
    // PBM bits can be taken over as they are: 1728 pixels fill exactly 216 bytes a row, in the
    // same bit order.
    page.pixels = pattern.bits;
    // The two resolutions differ so that swapped tags would show.
    page.x_resolution = 204;
    page.y_resolution = 98;
    PageRaster gray;
    gray.Allocate(PixelKind::Gray8, 30, 20);
    // Only the first pixel is set. The second is expected to read back as 0xFF below, so Allocate
    // has to leave a gray page white.
    gray.pixels[0] = 0x40;
    fs::path file = dir / "out.tif";
    ASSERT_EQ(WritePages(file, {PageSource::FromRaster(page), PageSource::FromRaster(gray)}), kImagingOk);

    test::Sh("tifftopnm '" + file.string() + "' > '" + (dir / "p1.pbm").string() + "' 2>/dev/null");
    test::Pbm back = test::ParsePbm(test::ReadFile(dir / "p1.pbm"));
    EXPECT_EQ(back.width, 1728);
    EXPECT_EQ(back.height, 100);
    // tifftopnm writes every page one after the other: the first page's raster comes first.
    ASSERT_GE(back.bits.size(), pattern.bits.size());
    EXPECT_TRUE(std::equal(pattern.bits.begin(), pattern.bits.end(), back.bits.begin()));

    std::vector<PageInfo> infos;
    ASSERT_EQ(ReadPageInfos(file, infos), kImagingOk);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].bits_per_sample, 1);
    EXPECT_DOUBLE_EQ(infos[0].x_resolution, 204);
    EXPECT_DOUBLE_EQ(infos[0].y_resolution, 98);
    EXPECT_EQ(infos[1].bits_per_sample, 8);
    PageRaster gray_back;
    ASSERT_EQ(ReadPage(file, 2, gray_back), kImagingOk);
    EXPECT_EQ(gray_back.kind, PixelKind::Gray8);
    EXPECT_EQ(gray_back.pixels[0], 0x40);
    EXPECT_EQ(gray_back.pixels[1], 0xFF);
}

// The steps run in order on one document, each starting from the result of the one before, so a
// step cannot be moved or removed without working out the later lists again. Insert and replace
// take the source, its first page, the page in the document and a count; append has no document
// page. Pages count from 1.
TEST(TiffDocument, AppendInsertReplaceDeleteAsTiffinfoSeesThem) {
    test::TempDir dir;
    fs::path doc = dir / "doc.tif", other = dir / "other.tif";
    MakeMultiPageTiff(doc, {100, 120, 140});
    MakeMultiPageTiff(other, {200, 220});
    ASSERT_EQ(TiffinfoWidths(doc), Widths({100, 120, 140}));
    TiffDocument admin(doc);
    EXPECT_EQ(admin.PageCount(), 3);

    struct Step {
        const char* what;
        std::function<int()> run;
        std::vector<int> widths;
    } steps[] = {
        {"append both", [&] { return admin.AppendPages(other, 1, 2); }, {100, 120, 140, 200, 220}},
        {"insert before 2",
         [&] { return admin.InsertPages(other, 2, 2, 1); },
         {100, 220, 120, 140, 200, 220}},
        {"insert at front",
         [&] { return admin.InsertPages(other, 1, 1, 1); },
         {200, 100, 220, 120, 140, 200, 220}},
        {"replace 3",
         [&] { return admin.ReplacePages(other, 1, 3, 1); },
         {200, 100, 200, 120, 140, 200, 220}},
        {"delete 2..4", [&] { return admin.DeletePages(2, 3); }, {200, 140, 200, 220}},
        {"delete last", [&] { return admin.DeletePages(4, 1); }, {200, 140, 200}},
        {"append own page", [&] { return admin.AppendPages(doc, 2, 1); }, {200, 140, 200, 140}},
    };
    for (auto& s : steps) {
        // Delete takes a first page and a count: "delete 2..4" turns 200, 100, 200, 120, 140, 200,
        // 220 into 200, 140, 200, 220. The last step uses the document as its own source, so its
        // pages must still be readable while the new version is written.
        ASSERT_EQ(s.run(), kImagingOk) << s.what;
        EXPECT_EQ(TiffinfoWidths(doc), s.widths) << s.what;
    }
    // The two files are doc.tif and other.tif.
    EXPECT_EQ(FilesIn(dir.path()), 2) << "no temporary file is left behind";

    // A missing target is created by appending.
    TiffDocument fresh(dir / "new.tif");
    ASSERT_EQ(fresh.AppendPages(other, 2, 1), kImagingOk);
    EXPECT_EQ(TiffinfoWidths(dir / "new.tif"), Widths({220}));
}

TEST(TiffDocument, RefusedChangesLeaveTheFileAsItWas) {
    test::TempDir dir;
    fs::path doc = dir / "doc.tif", other = dir / "other.tif";
    MakeMultiPageTiff(doc, {100, 120});
    MakeMultiPageTiff(other, {200});
    // A source whose second page is damaged: the rewrite fails half way.
    fs::path damaged = dir / "damaged.tif";
    MakeMultiPageTiff(damaged, {300, 320});
    {
        std::string bytes = test::ReadFile(damaged);
        // Cut into the second page's strip data.
        test::WriteFile(damaged, bytes.substr(0, bytes.size() - bytes.size() / 3));
    }
    // Kept as raw bytes, so that even a rewrite with the same pages would be noticed.
    const std::string before = test::ReadFile(doc);
    TiffDocument admin(doc);
    struct Row {
        const char* what;
        std::function<int()> run;
        int code;
    } rows[] = {
        {"page past the end", [&] { return admin.DeletePages(3, 1); }, kErrPageRange},
        {"every page", [&] { return admin.DeletePages(1, 2); }, kErrPageRange},
        {"count past the end", [&] { return admin.DeletePages(2, 2); }, kErrPageRange},
        {"source page missing", [&] { return admin.AppendPages(other, 2, 1); }, kErrPageRange},
        {"insert past end", [&] { return admin.InsertPages(other, 1, 4, 1); }, kErrPageRange},
        {"replace past end", [&] { return admin.ReplacePages(other, 1, 3, 1); }, kErrPageRange},
        {"missing source", [&] { return admin.AppendPages(dir / "none.tif", 1, 1); }, kErrOpen},
    };
    // The document has two pages and stays that way, so the rows are independent of each other.
    // Deleting both of its pages counts as a range error too.
    for (auto& r : rows) {
        EXPECT_EQ(r.run(), r.code) << r.what;
        EXPECT_EQ(test::ReadFile(doc), before) << r.what;
    }
    // Page 1 of the source is intact and page 2 is not, so the failure can come after part of the
    // output is written. The exact code is left open; only a negative result is required.
    EXPECT_LT(admin.AppendPages(damaged, 1, 2), 0);
    EXPECT_EQ(test::ReadFile(doc), before);

    // The folder stays writable, so a new file could still be renamed over the document. The
    // refusal has to come from the document's own mode.
    ASSERT_EQ(::chmod(doc.c_str(), 0444), 0);
    EXPECT_EQ(admin.DeletePages(1, 1), kErrReadOnly);
    EXPECT_EQ(admin.AppendPages(other, 1, 1), kErrReadOnly);
    EXPECT_EQ(test::ReadFile(doc), before);
    // Three files are expected: doc.tif, other.tif and damaged.tif.
    EXPECT_EQ(FilesIn(dir.path()), 3) << "no temporary file is left behind";

    // The folder is gone: the temporary file cannot be made.
    TiffDocument nowhere(dir / "no-such-folder" / "x.tif");
    EXPECT_EQ(nowhere.AppendPages(other, 1, 1), kErrWrite);
}

TEST(TiffDocument, RotationTurnsThePageAndSwapsResolutions) {
    PageRaster page;
    page.Allocate(PixelKind::Bilevel, 10, 4);
    page.x_resolution = 204;
    page.y_resolution = 98;
    page.pixels[0] = 0x80; // top-left black
    // Clockwise, pixel (x, y) of a page of height h moves to (h - 1 - y, x): with h = 4, (0, 0)
    // goes to (3, 0). The other way it moves to (y, w - 1 - x): with w = 10, to (0, 9).
    PageRaster right = RotatePage(page, true);
    EXPECT_EQ(right.width, 4u);
    EXPECT_EQ(right.height, 10u);
    EXPECT_TRUE(right.IsBlack(3, 0)); // top-left goes to top-right
    EXPECT_DOUBLE_EQ(right.x_resolution, 98);
    PageRaster left = RotatePage(page, false);
    EXPECT_TRUE(left.IsBlack(0, 9)); // top-left goes to bottom-left
    PageRaster back = RotatePage(right, false);
    // Compares whole buffers, so the 6 unused bits at the end of each 10-pixel row must come back
    // unchanged as well.
    EXPECT_EQ(back.pixels, page.pixels);
}

} // namespace
} // namespace ov::imaging
