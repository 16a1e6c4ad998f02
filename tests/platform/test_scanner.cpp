// Scanning against SANE's own "test" backend, configured through a private SANE_CONFIG_DIR.
#include "platform/imaging/scanner.h"
#include "tests/peers/sane/sane_test_backend.h"
#include "tests/platform/imaging_fixtures.h"

#include <gtest/gtest.h>
#include <map>

namespace ov::imaging {
namespace {
namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so the configuration folder is kept in a
// static pointer and shared by the whole suite. It has to outlive the last test, because the
// backend's configuration lives in it.
class SaneTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        config_ = new test::TempDir;
        // Two devices; the second one has a document feeder of a few pages.
        test::UseSaneTestBackend(config_->path(), "number_of_devices 2\n");
    }
    static void TearDownTestSuite() {
        // Deleting the TempDir also removes the folder from disk, so this belongs after the last
        // scan.
        delete config_;
        config_ = nullptr;
    }
    static test::TempDir* config_;
};
test::TempDir* SaneTest::config_ = nullptr;

TEST_F(SaneTest, ListsTheTestScanners) {
    std::vector<ScannerDevice> devices;
    ASSERT_EQ(ListScanners(devices), kImagingOk);
    ASSERT_GE(devices.size(), 1u);
    // rfind with start 0 can only match at the very beginning, so a result of 0 means that the
    // name starts with "test:". The ASSERT before it keeps devices[0] from being read on an empty
    // list.
    EXPECT_EQ(devices[0].name.rfind("test:", 0), 0u) << devices[0].name;
}

// One ScanControl serves all the scans, so the callback counters add up over the rows. The row
// order matters: the first row creates the file and the later ones append to it, mixing 1-bit,
// 8-bit and three-sample pages in one document.
TEST_F(SaneTest, ScansNewFileThenAppendsPagesInEveryMode) {
    test::TempDir dir;
    fs::path file = dir / "scan.tif";
    ScanControl scan;
    scan.SetScanner("test:0");
    scan.SetImage(file.string());
    scan.Settings().resolution = 75;
    scan.Settings().tl_x = 0;
    scan.Settings().tl_y = 0;
    scan.Settings().br_x = 50.8; // two inches
    scan.Settings().br_y = 25.4;
    int started = 0, done = 0;
    std::vector<int> pages;
    scan.on_scan_started = [&] { ++started; };
    scan.on_page_done = [&](int p) { pages.push_back(p); };
    scan.on_scan_done = [&] { ++done; };

    struct Row {
        const char* mode;
        int depth;
        ScanControl::PageOption option;
        int bits;
        int samples;
    } rows[] = {
        {"Gray", 1, ScanControl::PageOption::NewFile, 1, 1},
        {"Gray", 8, ScanControl::PageOption::AppendPage, 8, 1},
        {"Color", 8, ScanControl::PageOption::AppendPage, 8, 3},
    };
    int expected_pages = 0;
    // Each pass adds exactly one page, so infos.back() is the page just scanned and the earlier
    // ones stay in front of it.
    for (const Row& r : rows) {
        scan.Settings().mode = r.mode;
        scan.Settings().depth = r.depth;
        scan.SetPageOption(r.option);
        ASSERT_EQ(scan.StartScan(), kImagingOk) << r.mode;
        EXPECT_EQ(scan.PagesScanned(), 1);
        ++expected_pages;
        std::vector<PageInfo> infos;
        ASSERT_EQ(ReadPageInfos(file, infos), kImagingOk);
        ASSERT_EQ(int(infos.size()), expected_pages);
        EXPECT_EQ(infos.back().bits_per_sample, r.bits) << r.mode;
        EXPECT_EQ(infos.back().samples_per_pixel, r.samples) << r.mode;
        EXPECT_EQ(infos.back().width, 150u) << r.mode; // 2 inches at 75 dpi
        EXPECT_DOUBLE_EQ(infos.back().x_resolution, 75);
    }
    EXPECT_EQ(started, 3);
    EXPECT_EQ(done, 3);
    // PagesScanned() is 1 after each scan, while on_page_done reports 1, 2, 3: the callback's
    // number goes on across appended scans and the counter starts again with each.
    EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(test::TiffinfoWidths(file), (std::vector<int>{150, 150, 150}));

    // A new file replaces what was there.
    scan.SetPageOption(ScanControl::PageOption::NewFile);
    ASSERT_EQ(scan.StartScan(), kImagingOk);
    EXPECT_EQ(test::TiffinfoWidths(file).size(), 1u);
}

// The feeder's page count is not written into the test. It asks for more than one page and for as
// many pages in the file as the scan reports.
TEST_F(SaneTest, MultiPageScanStopsAtTheEmptyFeeder) {
    test::TempDir dir;
    fs::path file = dir / "adf.tif";
    ScanControl scan;
    scan.SetScanner("test:1");
    scan.SetImage(file.string());
    scan.SetMultiPage(true);
    scan.Settings().source = "Automatic Document Feeder";
    scan.Settings().depth = 1;
    scan.Settings().resolution = 50;
    // Running out of paper after some pages is the normal end of a multi-page scan, so the result
    // is kImagingOk and not an error.
    ASSERT_EQ(scan.StartScan(), kImagingOk);
    EXPECT_GT(scan.PagesScanned(), 1);
    EXPECT_EQ(int(test::TiffinfoWidths(file).size()), scan.PagesScanned());
}

TEST_F(SaneTest, TheScanAreaIsSetInMillimetresWithinTheScannersRange) {
    test::TempDir dir;
    ScanControl scan;
    scan.SetScanner("test:0");
    scan.SetImage((dir / "frame.tif").string());
    scan.Settings().resolution = 50;
    scan.Settings().tl_x = scan.Settings().tl_y = 0;
    // 8.5 * 25.4 is 215.9 mm, which the scan has to bring down to 200 before it starts.
    scan.Settings().br_x = 8.5 * 25.4; // Letter: wider than this scanner's 200 mm
    scan.Settings().br_y = 150;
    scan.Settings().feeder = 0;
    ASSERT_EQ(scan.StartScan(), kImagingOk);
    std::vector<ScanOption> options;
    ASSERT_EQ(scan.ListOptions(options), kImagingOk);
    std::map<std::string, ScanOption> by_name;
    for (const ScanOption& o : options)
        by_name[o.name] = o;
    // Looked up with count() first, because operator[] would add an empty entry for a missing
    // option and the later checks would then fail for an unclear reason.
    ASSERT_TRUE(by_name.count("br-x"));
    EXPECT_TRUE(by_name["br-x"].has_range);
    EXPECT_DOUBLE_EQ(by_name["br-x"].max, 200);
    EXPECT_EQ(by_name["br-x"].value, "200"); // clamped, not refused
    EXPECT_EQ(by_name["br-y"].value, "150");
    EXPECT_EQ(by_name["source"].value, "Flatbed");
    EXPECT_EQ(by_name["source"].choices.size(), 2u);
    // Options are set from their text; a number out of range is clamped, an unknown name refused.
    EXPECT_EQ(scan.SetOption("resolution", "5000"), kImagingOk);
    // A choice option is set by the text of the choice, and reads back as the same text below.
    EXPECT_EQ(scan.SetOption("mode", "Color"), kImagingOk);
    EXPECT_EQ(scan.SetOption("no-such-option", "1"), kErrUnsupported);
    // Text that is no number gets the same code as an unknown option name.
    EXPECT_EQ(scan.SetOption("resolution", "lots"), kErrUnsupported);
    ASSERT_EQ(scan.ListOptions(options), kImagingOk);
    for (const ScanOption& o : options)
        by_name[o.name] = o;
    // 5000 was accepted and clamped to 1200. The refused "lots" came after it, so this also shows
    // that a refused value leaves the earlier one standing.
    EXPECT_EQ(by_name["resolution"].value, "1200");
    EXPECT_EQ(by_name["mode"].value, "Color");
    // The flag asks for a feeder (true) or the flatbed (false). The choice goes by the source's
    // text and not by its place in the list, and an empty string means that no source fits.
    EXPECT_EQ(PickSource({"Flatbed", "Automatic Document Feeder"}, true), "Automatic Document Feeder");
    EXPECT_EQ(PickSource({"ADF Duplex", "Flatbed"}, false), "Flatbed");
    EXPECT_EQ(PickSource({"Flatbed"}, true), "");
}

TEST_F(SaneTest, UnknownScannerIsADeviceError) {
    test::TempDir dir;
    ScanControl scan;
    scan.SetScanner("nosuch:device");
    scan.SetImage((dir / "x.tif").string());
    EXPECT_EQ(scan.StartScan(), kErrDevice);
    // The failed scan must not leave an empty or partial image behind.
    EXPECT_FALSE(fs::exists(dir / "x.tif"));
}

} // namespace
} // namespace ov::imaging
