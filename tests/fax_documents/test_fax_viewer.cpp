// The fax viewer window and control, headless: received faxes (pages coded by netpbm's pbmtog3 and
// stored by our receiver's file writer) shown on the screen exactly as ImageMagick draws the same
// PBM pages, page steps and keys, the one-bitmap rule, turning, scaling, marking and copying,
// dropped files, broken files, and the control's properties.
#include "fax_documents/viewer/fax_viewer.h"
#include "fax_documents/viewer/fax_viewer_control.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "fax_documents/apf_file.h"
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_receive.h"
#include "fax_transmission/fax_receive_file.h"
#include "platform/core/fax_errors.h"
#include "tests/fax_documents/apf_fixtures.h"
#include "tests/fax_documents/raster_fixtures.h"
#include "tests/platform/imaging_fixtures.h"
#include "tests/support/test_support.h"

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using namespace ov::docs;

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// A page as a fax machine sends it: text marks, and a mark at the right edge so that the decoded
// bitmap keeps the whole 1728-pixel line.
Raster SentPage(std::uint32_t height, unsigned seed) {
    Raster r = TextPage(1728, height, seed);
    r.fill(1712, 0, 16, 6);
    return r;
}

// The page coded by netpbm as a remote fax codes it: raw T.4, first bit in bit 0 of each byte.
std::string CodedByNetpbm(const fs::path& dir, const Raster& page) {
    WriteFile(dir / "send.pbm", ToPbm(page));
    Sh("pbmtog3 -reversebits " + Quote(dir / "send.pbm") + " > " + Quote(dir / "send.g3"));
    return ReadFile(dir / "send.g3");
}

class NamingWindow : public fax::FaxEventWindow {
public:
    void OnFaxName(fax::FaxEngineData* engine) override { fax::SetReceivedFileName(engine, name); }
    std::string name;
};

struct ReceivedPage {
    Raster raster;
    bool fine;
};

// A fax as our receiver stores it from a Class 1 modem: the file made and every page written
// through the received-file operations, byte by byte as they come off the line.
std::string WriteReceivedFax(const fs::path& dir, const std::string& name,
                             const std::vector<ReceivedPage>& pages) {
    NamingWindow window;
    window.name = (dir / name).string();
    fax::FaxReceiveData* rx = nullptr;
    EXPECT_EQ(fax::CreateReceiveData(rx, "+1 555 0199", nullptr, &window), 0);
    if (!rx) return {};
    rx->session->faxClass = fax::fcClass1;
    rx->session->remoteID = "+1 555 0123";
    EXPECT_TRUE(fax::CreateReceiveFile(rx));
    rx->session->currentPage = 0;
    for (const ReceivedPage& page : pages) {
        const std::string data = CodedByNetpbm(dir, page.raster);
        rx->modem->t30.fine = page.fine;
        ++rx->session->currentPage;
        EXPECT_EQ(fax::BeginReceivedPage(rx), 0);
        for (char c : data)
            if (!fax::PutPageByte(rx, static_cast<std::uint8_t>(c))) {
                ADD_FAILURE() << "page byte not stored";
                break;
            }
        EXPECT_EQ(fax::FinishReceivedPage(rx), 0);
    }
    fax::CloseReceiveFile(rx);
    const std::string file = rx->session->faxFile;
    fax::FreeReceiveData(rx);
    return file;
}

// A grey map written by a peer; every pixel darker than white is black.
Raster FromGreyMap(const std::string& pgm) {
    Raster r;
    EXPECT_TRUE(ParseGreyMap(pgm, r)) << "not a grey map of one byte a pixel";
    return r;
}

// ImageMagick's own drawing of a page: convert page.pbm <operations> out.pgm (a grey map: writing
// PBM makes ImageMagick quantize, which takes a second a page). "-scale" shrinks by averaging
// whole pixels, so a shown pixel is grey wherever it covers black.
Raster DrawnByImageMagick(const fs::path& dir, const Raster& page, const std::string& operations) {
    WriteFile(dir / "magick-in.pbm", ToPbm(page));
    Sh("convert " + Quote(dir / "magick-in.pbm") + " " + operations + " " + Quote(dir / "magick-out.pgm"));
    return FromGreyMap(ReadFile(dir / "magick-out.pgm"));
}

// netpbm's shrink of a page to width x height: pamscale mixes the pixels each shown pixel covers.
Raster ShrunkByNetpbm(const fs::path& dir, const Raster& page, std::uint32_t width, std::uint32_t height) {
    WriteFile(dir / "pamscale-in.pbm", ToPbm(page));
    Sh("pamscale -xsize " + std::to_string(width) + " -ysize " + std::to_string(height) + " " +
       Quote(dir / "pamscale-in.pbm") + " 2>/dev/null > " + Quote(dir / "pamscale-out.pgm"));
    return FromGreyMap(ReadFile(dir / "pamscale-out.pgm"));
}

QImage Shot(TViewer& viewer) {
    return viewer.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool Dark(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;
}

// Pixels of the window that differ from the expected page drawn at its top-left corner, white
// around it.
std::size_t PixelsThatDiffer(const QImage& shot, const Raster& expected) {
    std::size_t differ = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const bool black = std::uint32_t(x) < expected.width && std::uint32_t(y) < expected.height &&
                               expected.black(std::uint32_t(x), std::uint32_t(y));
            if (Dark(shot, x, y) != black) ++differ;
        }
    return differ;
}

// A page bitmap as a raster (1 = black).
Raster FromBitmap(const QImage& image) {
    Raster r(std::uint32_t(image.width()), std::uint32_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) r.set(std::uint32_t(x), std::uint32_t(y));
    return r;
}

// Waits for a condition, handling events meanwhile.
bool WaitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        WaitForEvents(10);
    }
    return true;
}

// Drops a file on a widget; true when the drop was taken.
bool DropFile(QWidget* target, const QString& file) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

class FaxViewer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(HaveProgram("pbmtog3")) << "netpbm is installed by tools/setup.sh";
        ASSERT_TRUE(HaveProgram("convert")) << "ImageMagick is installed by tools/setup.sh";
    }
    // A received fax of a fine page of 300 lines and a normal page of 150 lines.
    std::string TwoPageFax() {
        pages = {{SentPage(300, 7), true}, {SentPage(150, 8), false}};
        return WriteReceivedFax(dir.path(), "RX0001.APF", pages);
    }
    // A converter-style file of `count` normal pages of 200 lines.
    std::string ThreePageFile(const std::string& name = "three.apf") {
        std::vector<PageSpec> specs;
        for (unsigned p = 0; p < 3; ++p)
            specs.push_back({PageFlagLineLengths, Records(SentPage(200, 20 + p))});
        const fs::path file = dir / name;
        WriteFile(file, ApfBytes(specs));
        return file.string();
    }

    TempDir dir;
    std::vector<ReceivedPage> pages;
};

// A received fax opens with its page count, and every page is on the screen as ImageMagick draws
// the same PBM: as received, turned, at half size.
TEST_F(FaxViewer, ReceivedFaxShowsEachPageAsImageMagickDrawsIt) {
    const QString file = QString::fromStdString(TwoPageFax());
    TViewer viewer;
    viewer.resize(1800, 1800);
    viewer.show();
    QSignalSpy changed(&viewer, &TViewer::PageChanged);
    ASSERT_EQ(viewer.OpenFile(file), 0);
    EXPECT_EQ(viewer.GetPageCount(), 2u);
    EXPECT_EQ(viewer.GetCurPage(), 1u);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].toInt(), 1);
    EXPECT_EQ(viewer.GetPageFlags(), PageFlagHighRes);

    struct Case {
        const char* name;
        std::uint32_t page;
        int rotation;
        TViewScale scale;
        // A normal page is shown at double height (the viewer's default auto-scaling).
        const char* magick;
    };
    const Case cases[] = {
        {"fine page as received", 1, 0, {}, ""},
        {"normal page at double height", 2, 0, {}, "-sample 100%x200%"},
        {"fine page turned a quarter", 1, 1, {}, "-rotate 90"},
        {"normal page turned three quarters", 2, 3, {}, "-sample 100%x200% -rotate 270"},
        {"fine page at half size", 1, 0, {1, 2, 1, 2}, "-scale 50%"},
        {"normal page turned and at half size",
         2,
         1,
         {1, 2, 1, 2},
         "-sample 100%x200% -rotate 90 -scale 50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(viewer.GotoPage(c.page), 0);
        ASSERT_EQ(viewer.Rotate(c.rotation), 0);
        ASSERT_EQ(viewer.SetScale(c.scale.HMult, c.scale.HDiv, c.scale.VMult, c.scale.VDiv), 0);
        const Raster expected = DrawnByImageMagick(dir.path(), pages[c.page - 1].raster, c.magick);
        EXPECT_EQ(viewer.ImageWidth(), int(expected.width));
        EXPECT_EQ(viewer.ImageHeight(), int(expected.height));
        const QImage shot = Shot(viewer);
        ASSERT_GE(shot.width(), int(expected.width));
        ASSERT_GE(shot.height(), int(expected.height));
        EXPECT_EQ(PixelsThatDiffer(shot, expected), 0u);
    }
}

// Page steps and the keys of the window, from one state to the next; only the shown page's bitmap
// is held at any time unless the whole fax is loaded.
TEST_F(FaxViewer, KeysStepPagesAndScrollHoldingOnePageAtATime) {
    TViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    ASSERT_EQ(viewer.OpenFile(QString::fromStdString(ThreePageFile())), 0);
    QSignalSpy changed(&viewer, &TViewer::PageChanged);
    const int hMax = viewer.HMax(), vMax = viewer.VMax();
    ASSERT_EQ(viewer.ImageWidth(), 1728);
    ASSERT_EQ(viewer.ImageHeight(), 400); // normal lines shown twice
    EXPECT_EQ(hMax, 1728 - viewer.viewport()->width());
    EXPECT_EQ(vMax, 400 - viewer.viewport()->height());

    constexpr int kMax = -1;
    struct Step {
        Qt::Key key;
        bool ctrl;
        std::uint32_t page;
        int hPos, vPos; // kMax: the scroll range's end
        int changes;    // PageChanged signals
    };
    const Step steps[] = {
        {Qt::Key_Down, false, 1, 0, 8, 0},       {Qt::Key_Down, true, 1, 0, 88, 0},
        {Qt::Key_Right, false, 1, 8, 88, 0},     {Qt::Key_Right, true, 1, 88, 88, 0},
        {Qt::Key_Up, false, 1, 88, 80, 0},       {Qt::Key_Left, false, 1, 80, 80, 0},
        {Qt::Key_End, false, 1, kMax, 80, 0},    {Qt::Key_Home, false, 1, 0, 80, 0},
        {Qt::Key_PageDown, true, 1, 0, kMax, 0}, {Qt::Key_PageUp, true, 1, 0, 0, 0},
        {Qt::Key_Up, true, 1, 0, 0, 0},          {Qt::Key_Down, false, 1, 0, 8, 0},
        {Qt::Key_PageDown, false, 2, 0, 0, 1},   {Qt::Key_PageDown, false, 3, 0, 0, 1},
        {Qt::Key_PageDown, false, 3, 0, 0, 0},   {Qt::Key_PageUp, false, 2, 0, 0, 1},
        {Qt::Key_End, true, 3, 0, 0, 1},         {Qt::Key_Down, false, 3, 0, 8, 0},
        {Qt::Key_End, true, 3, 0, 0, 0}, // already on the last page: back to the top-left corner
        {Qt::Key_Home, true, 1, 0, 0, 1},        {Qt::Key_Right, false, 1, 8, 0, 0},
        {Qt::Key_Home, true, 1, 0, 0, 0}, // already on page 1: back to the top-left corner
        {Qt::Key_PageUp, false, 1, 0, 0, 0},
    };
    for (const Step& s : steps) {
        const int before = int(changed.count());
        QTest::keyClick(&viewer, s.key, s.ctrl ? Qt::ControlModifier : Qt::NoModifier);
        const std::string row = std::string(s.ctrl ? "Ctrl+" : "") + QTest::toString(s.key) + " to page " +
                                std::to_string(s.page) + " at " + std::to_string(s.hPos) + "," +
                                std::to_string(s.vPos);
        SCOPED_TRACE(row);
        EXPECT_EQ(viewer.GetCurPage(), s.page);
        EXPECT_EQ(viewer.HPos(), s.hPos == kMax ? hMax : s.hPos);
        EXPECT_EQ(viewer.VPos(), s.vPos == kMax ? vMax : s.vPos);
        EXPECT_EQ(int(changed.count()) - before, s.changes);
        EXPECT_EQ(viewer.HeldPages(), 1u);
    }
    ASSERT_EQ(changed.count(), 5);
    EXPECT_EQ(changed.last()[0].toInt(), 1);

    EXPECT_EQ(viewer.GotoPage(0), fax::ecBadArgument);
    EXPECT_EQ(viewer.GotoPage(4), fax::ecBadArgument);
    ASSERT_EQ(viewer.SetLoadWholeFax(true), 0);
    EXPECT_EQ(viewer.HeldPages(), 3u);
    ASSERT_EQ(viewer.GotoPage(2), 0);
    EXPECT_EQ(viewer.HeldPages(), 3u);
    ASSERT_EQ(viewer.SetLoadWholeFax(false), 0);
    EXPECT_EQ(viewer.HeldPages(), 1u);
    EXPECT_FALSE(viewer.GetPageBitmap(2).isNull());
}

// Turning from a quarter to three quarters turns the page by half; a bitmap handed out is the
// caller's own copy, also for a page the viewer does not hold.
TEST_F(FaxViewer, TurningAndPageBitmapsHandedOut) {
    TViewer viewer;
    ASSERT_EQ(viewer.OpenFile(QString::fromStdString(ThreePageFile())), 0);
    const Raster upright = FromBitmap(viewer.GetPageBitmap(1));
    ASSERT_EQ(upright.width, 1728u);
    ASSERT_EQ(upright.height, 400u);

    ASSERT_EQ(viewer.Rotate(1), 0);
    EXPECT_EQ(viewer.GetImageRect(), QRect(0, 0, 400, 1728));
    QSignalSpy changed(&viewer, &TViewer::PageChanged);
    ASSERT_EQ(viewer.Rotate(3), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(viewer.Rotate(3), 0);
    EXPECT_EQ(changed.count(), 1); // the same rotation again: nothing to do
    EXPECT_EQ(viewer.Rotate(4), fax::ecBadArgument);
    const Raster turned = FromBitmap(viewer.GetPageBitmap(1));
    ASSERT_EQ(turned.width, 400u);
    ASSERT_EQ(turned.height, 1728u);
    // Three quarters clockwise: page pixel (x, y) at (y, width - 1 - x).
    std::size_t differ = 0;
    for (std::uint32_t y = 0; y < upright.height; ++y)
        for (std::uint32_t x = 0; x < upright.width; ++x)
            differ += upright.black(x, y) != turned.black(y, upright.width - 1 - x);
    EXPECT_EQ(differ, 0u);

    // A page decoded later is turned too, and a page not held stays not held.
    ASSERT_EQ(viewer.HeldPages(), 1u);
    QImage page3 = viewer.GetPageBitmap(3);
    EXPECT_EQ(page3.size(), QSize(400, 1728));
    EXPECT_EQ(viewer.HeldPages(), 1u);
    // Writing into a copy leaves the viewer's page alone.
    QImage mine = viewer.GetPageBitmap(1);
    mine.fill(0);
    EXPECT_TRUE(FromBitmap(viewer.GetPageBitmap(1)) == turned);
    EXPECT_TRUE(viewer.GetPageBitmap(0).isNull());
    EXPECT_TRUE(viewer.GetPageBitmap(4).isNull());

    // Opening again shows the file upright.
    ASSERT_EQ(viewer.OpenFile(QString::fromStdString(ThreePageFile("again.apf"))), 0);
    EXPECT_EQ(viewer.Rotation(), 0);
    EXPECT_EQ(viewer.GetImageRect(), QRect(0, 0, 1728, 400));
}

// A quarter turn of a page whose width is not whole bytes: the rows beyond the old width are white.
TEST(FaxViewPages, QuarterTurnOfAnOddWidthKeepsTheExtraRowsWhite) {
    QImage page(10, 3, QImage::Format_Mono);
    page.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    page.fill(1);
    page.setPixel(0, 0, 0); // top left
    page.setPixel(9, 1, 0); // right edge, middle row
    QImage turned;
    ASSERT_EQ(TurnPageImage(page, 1, turned), 0);
    ASSERT_EQ(turned.size(), QSize(3, 16));
    int black = 0;
    for (int y = 0; y < turned.height(); ++y)
        for (int x = 0; x < turned.width(); ++x)
            black += turned.pixelIndex(x, y) == 0;
    EXPECT_EQ(black, 2);
    EXPECT_EQ(turned.pixelIndex(2, 0), 0); // (0, 0) -> (height - 1 - 0, 0)
    EXPECT_EQ(turned.pixelIndex(1, 9), 0); // (9, 1) -> (height - 1 - 1, 9)
}

// The whole page drawn at a scale, as a raster.
Raster DrawnAt(const QImage& page, const TViewScale& s) {
    const QRect all(0, 0, ScaledLength(std::uint32_t(page.width()), s.HMult, s.HDiv),
                    ScaledLength(std::uint32_t(page.height()), s.VMult, s.VDiv));
    return FromBitmap(RenderPageArea(page, s, all, QRect(), qRgb(0, 0, 0), qRgb(255, 255, 255)));
}

// Small pages of known strokes shrunk across, down and both ways: every black page pixel has a
// black shown pixel at its place (page pixel c shows at c x mult / div, or the next pixel where the
// division falls between two), every shown black pixel has black of the page under it, and a white
// page stays white. 67 x 53 is a multiple of no factor, so the edges hold pixels left over.
TEST(FaxViewPages, ShrinkingKeepsEveryStrokeAndAddsNone) {
    constexpr std::uint32_t kW = 67, kH = 53;
    struct Pattern {
        const char* name;
        std::function<bool(std::uint32_t, std::uint32_t)> black;
    };
    const Pattern patterns[] = {
        {"white page", [](std::uint32_t, std::uint32_t) { return false; }},
        {"a column every 3 pixels", [](std::uint32_t x, std::uint32_t) { return x % 3 == 1; }},
        {"a row every 4 pixels", [](std::uint32_t, std::uint32_t y) { return y % 4 == 2; }},
        {"a column every 11 and a row every 7",
         [](std::uint32_t x, std::uint32_t y) { return x % 11 == 5 || y % 7 == 3; }},
        {"checkerboard", [](std::uint32_t x, std::uint32_t y) { return (x + y) % 2 == 0; }},
        {"one pixel in the middle", [](std::uint32_t x, std::uint32_t y) { return x == 33 && y == 26; }},
        {"one pixel at the top left", [](std::uint32_t x, std::uint32_t y) { return x == 0 && y == 0; }},
        {"one pixel at the bottom right",
         [](std::uint32_t x, std::uint32_t y) { return x == kW - 1 && y == kH - 1; }},
    };
    struct Factor {
        std::uint32_t mult, div;
    };
    const Factor factors[] = {{1, 2}, {1, 4}, {9, 10}, {1, 10}};
    for (const Pattern& pattern : patterns) {
        Raster page(kW, kH);
        for (std::uint32_t y = 0; y < kH; ++y)
            for (std::uint32_t x = 0; x < kW; ++x)
                if (pattern.black(x, y)) page.set(x, y);
        const QImage image = ViewerPage(page);
        for (const Factor& f : factors)
            for (const char* way : {"across", "down", "both ways"}) {
                const bool across = way[0] != 'd', down = way[0] != 'a';
                const TViewScale s{across ? f.mult : 1, across ? f.div : 1, down ? f.mult : 1,
                                   down ? f.div : 1};
                SCOPED_TRACE(std::string(pattern.name) + " at " + std::to_string(f.mult) + "/" +
                             std::to_string(f.div) + " " + way);
                const Raster shown = DrawnAt(image, s);
                ASSERT_EQ(shown.width, kW * s.HMult / s.HDiv);
                ASSERT_EQ(shown.height, kH * s.VMult / s.VDiv);
                auto shownBlack = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                      std::uint32_t y1) {
                    for (std::uint32_t y = y0; y <= std::min(y1, shown.height - 1); ++y)
                        for (std::uint32_t x = x0; x <= std::min(x1, shown.width - 1); ++x)
                            if (shown.black(x, y)) return true;
                    return false;
                };
                auto pageBlack = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
                    for (std::uint32_t y = y0; y <= std::min(y1, kH - 1); ++y)
                        for (std::uint32_t x = x0; x <= std::min(x1, kW - 1); ++x)
                            if (page.black(x, y)) return true;
                    return false;
                };
                std::size_t lost = 0, added = 0;
                for (std::uint32_t y = 0; y < kH; ++y)
                    for (std::uint32_t x = 0; x < kW; ++x) {
                        if (!page.black(x, y)) continue;
                        const std::uint32_t sx = std::min(x * s.HMult / s.HDiv, shown.width - 1);
                        const std::uint32_t sy = std::min(y * s.VMult / s.VDiv, shown.height - 1);
                        lost += !shownBlack(sx, sx + 1, sy, sy + 1);
                    }
                for (std::uint32_t y = 0; y < shown.height; ++y)
                    for (std::uint32_t x = 0; x < shown.width; ++x) {
                        if (!shown.black(x, y)) continue;
                        // The page pixels under shown pixel (x, y), the last row and column reaching
                        // the page's edge.
                        const std::uint32_t x1 = x + 1 == shown.width ? kW : (x + 1) * s.HDiv / s.HMult + 1;
                        const std::uint32_t y1 = y + 1 == shown.height ? kH : (y + 1) * s.VDiv / s.VMult + 1;
                        added += !pageBlack(x * s.HDiv / s.HMult, x1, y * s.VDiv / s.VMult, y1);
                    }
                EXPECT_EQ(lost, 0u);
                EXPECT_EQ(added, 0u);
            }
    }
}

// A page of text shrunk by whole factors shows black wherever netpbm's pamscale mixes any black
// into a pixel, also when a window paints it in parts.
TEST(FaxViewPages, ShrunkAsNetpbmShrinks) {
    ASSERT_TRUE(HaveProgram("pamscale")) << "netpbm is installed by tools/setup.sh";
    TempDir dir;
    const Raster text = TextPage(1720, 440, 3); // a multiple of 2, 4 and 10 both ways
    const QImage page = ViewerPage(text);
    const TViewScale scales[] = {{1, 2, 1, 1}, {1, 1, 1, 2}, {1, 4, 1, 4}, {1, 10, 1, 10}, {1, 2, 1, 10}};
    for (const TViewScale& s : scales) {
        SCOPED_TRACE(std::to_string(s.HMult) + "/" + std::to_string(s.HDiv) + " x " +
                     std::to_string(s.VMult) + "/" + std::to_string(s.VDiv));
        const Raster shown = DrawnAt(page, s);
        const Raster expected = ShrunkByNetpbm(dir.path(), text, shown.width, shown.height);
        ASSERT_EQ(shown.width, expected.width);
        ASSERT_EQ(shown.height, expected.height);
        std::size_t differ = 0;
        for (std::uint32_t y = 0; y < shown.height; ++y)
            for (std::uint32_t x = 0; x < shown.width; ++x)
                differ += shown.black(x, y) != expected.black(x, y);
        EXPECT_EQ(differ, 0u);
    }
    // Parts at odd places, as a window paints the parts it uncovers, are those parts of the whole.
    const TViewScale quarter{1, 4, 1, 4};
    const Raster whole = DrawnAt(page, quarter);
    const QRect parts[] = {QRect(0, 0, 151, 37), QRect(151, 0, 279, 37), QRect(3, 37, 200, 73),
                           QRect(203, 37, 227, 73)};
    std::size_t differ = 0;
    for (const QRect& part : parts) {
        const Raster drawn =
            FromBitmap(RenderPageArea(page, quarter, part, QRect(), qRgb(0, 0, 0), qRgb(255, 255, 255)));
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x)
                differ += drawn.black(std::uint32_t(x), std::uint32_t(y)) !=
                          whole.black(std::uint32_t(part.left() + x), std::uint32_t(part.top() + y));
    }
    EXPECT_EQ(differ, 0u);
}

// The "Classic" sample cover page at the cover page chooser's scale (20 %): each line of its text
// keeps as many black pixels as the unpacker's own scaled bitmap of the page holds there.
TEST(FaxViewPages, ClassicCoverAtTheChoosersScaleKeepsTheUnpackersInk) {
    const std::string file = std::string(OV_RESOURCE_DIR) + "/CoverPages/Classic.APF";
    FaxPageCache cache;
    ASSERT_EQ(cache.Open(file), 0);
    ASSERT_EQ(cache.Decode(1), 0);
    const TViewScale chooser{20, 100, 20, 100};
    const Raster shown = DrawnAt(cache.Page(1).Bitmap, chooser);

    std::unique_ptr<UnpackerData> u;
    ASSERT_EQ(InitUnpacker(u, nullptr, nullptr), 0);
    ClearUnpackerFlags(*u, ufYield);
    SetScaling(*u, 20, 100, 20, 100);
    TUnpackedBitmap scaled;
    ASSERT_EQ(UnpackPageToBitmap(*u, file, 1, true, scaled), 0);
    ASSERT_EQ(scaled.Height, shown.height);
    ASSERT_GE(scaled.Width, shown.width);
    auto unpackerInk = [&](std::uint32_t y) {
        std::size_t n = 0;
        for (std::uint32_t x = 0; x < scaled.Width; ++x)
            n += !(scaled.Bits[std::size_t(y) * scaled.Pitch + x / 8] & (0x80 >> (x % 8))); // black is 0
        return n;
    };
    auto shownInk = [&](std::uint32_t y) {
        std::size_t n = 0;
        for (std::uint32_t x = 0; x < shown.width; ++x)
            n += shown.black(x, y);
        return n;
    };
    // Lines of text: runs of rows holding ink in the unpacker's bitmap.
    int lines = 0;
    for (std::uint32_t y = 0; y < shown.height;) {
        if (unpackerInk(y) == 0) {
            ++y;
            continue;
        }
        const std::uint32_t top = y;
        std::size_t expected = 0, got = 0;
        for (; y < shown.height && unpackerInk(y) > 0; ++y) {
            expected += unpackerInk(y);
            got += shownInk(y);
        }
        ++lines;
        EXPECT_EQ(got, expected) << "line at row " << top;
    }
    EXPECT_GE(lines, 5);
}

// Scale factors: a pair with equal factors is 1/1, a zero factor is refused, and a 2048 x 3000 page
// at half size is 1024 x 1500 with the scroll ranges of that size.
TEST_F(FaxViewer, ScaleFactorsAndScrollRanges) {
    Raster big(2048, 3000);
    big.fill(2032, 0, 16, 3000);
    big.fill(0, 2990, 2048, 10);
    const fs::path file = dir / "wide.apf";
    WriteFile(file, ApfBytes({{PageFlagLineLengths | PageFlagHighRes | PageFlagWide, Records(big)}}));
    TViewer viewer;
    viewer.resize(500, 400);
    viewer.show();
    ASSERT_EQ(viewer.OpenFile(QString::fromStdString(file.string())), 0);
    QSignalSpy changed(&viewer, &TViewer::PageChanged);

    ASSERT_EQ(viewer.SetScale(2, 2, 1, 1), 0);
    EXPECT_EQ(viewer.Scale(), (TViewScale{1, 1, 1, 1}));
    EXPECT_EQ(changed.count(), 0); // nothing changed: not shown again
    EXPECT_EQ(viewer.SetScale(0, 1, 1, 1), fax::ecBadArgument);
    EXPECT_EQ(viewer.SetScale(1, 1, 1, 0), fax::ecBadArgument);
    EXPECT_EQ(viewer.Scale(), (TViewScale{1, 1, 1, 1}));

    ASSERT_EQ(viewer.SetScale(1, 2, 1, 2), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(viewer.ImageWidth(), 1024);
    EXPECT_EQ(viewer.ImageHeight(), 1500);
    EXPECT_EQ(viewer.HMax(), 1024 - viewer.viewport()->width());
    EXPECT_EQ(viewer.VMax(), 1500 - viewer.viewport()->height());
    // The bottom band of the page at the bottom right of the window.
    QTest::keyClick(&viewer, Qt::Key_PageDown, Qt::ControlModifier);
    QTest::keyClick(&viewer, Qt::Key_End);
    const QImage shot = Shot(viewer);
    EXPECT_TRUE(Dark(shot, shot.width() - 1, shot.height() - 1));
    EXPECT_TRUE(Dark(shot, 0, shot.height() - 1));
    EXPECT_FALSE(Dark(shot, 0, 0));

    // A window made larger than the scrolled page keeps its range until the page is back at 0.
    ASSERT_GT(viewer.HPos(), 0);
    const int scrolled = viewer.HPos();
    viewer.resize(1300, 1700);
    QApplication::processEvents();
    ASSERT_GE(viewer.viewport()->width(), 1024);
    EXPECT_EQ(viewer.HMax(), scrolled);
    QTest::keyClick(&viewer, Qt::Key_Home);
    EXPECT_EQ(viewer.HPos(), 0);
    EXPECT_EQ(viewer.HMax(), 0);

    // Huge factors keep the sizes within widget coordinates.
    ASSERT_EQ(viewer.SetScale(4000000000u, 1, 4000000000u, 1), 0);
    EXPECT_GT(viewer.ImageWidth(), 0);
    EXPECT_GT(viewer.ImageHeight(), 0);
    EXPECT_FALSE(Shot(viewer).isNull());
}

// Marking with the mouse and by the window's operations, and copying the marked block.
TEST_F(FaxViewer, MarkingAndCopying) {
    TViewer viewer;
    viewer.resize(1000, 500);
    viewer.show();
    EXPECT_EQ(viewer.SelectAll(), fax::ecNoImageLoaded);
    EXPECT_EQ(viewer.SetMark(QRect(0, 0, 5, 5)), fax::ecNoImageLoaded);
    EXPECT_EQ(viewer.CopyMark(), fax::ecNoImageLoaded);
    ASSERT_EQ(viewer.OpenFile(QString::fromStdString(TwoPageFax())), 0);
    QWidget* area = viewer.viewport();

    // A click without a drag leaves no mark.
    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    EXPECT_FALSE(viewer.Marked());
    EXPECT_EQ(viewer.CopyMark(), fax::ecNoImageBlockMarked);

    // Dragging up and to the left: the anchor stays put, the rectangle is inclusive.
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(area, QPoint(250, 190));
    QTest::mouseMove(area, QPoint(120, 100));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(120, 100));
    ASSERT_TRUE(viewer.Marked());
    EXPECT_EQ(viewer.MarkRect(), QRect(QPoint(120, 100), QPoint(200, 150)));

    // The mark is shown inverted, and the copy holds the page's own pixels of the block.
    ASSERT_EQ(viewer.CopyMark(), 0);
    const QImage copy = QGuiApplication::clipboard()->image();
    ASSERT_EQ(copy.size(), QSize(81, 51));
    const QImage shot = Shot(viewer);
    const Raster& page = pages[0].raster;
    std::size_t wrong = 0, inverted = 0, blacks = 0;
    for (int y = 0; y < copy.height(); ++y)
        for (int x = 0; x < copy.width(); ++x) {
            const bool black = page.black(std::uint32_t(120 + x), std::uint32_t(100 + y));
            blacks += black;
            wrong += (qGray(copy.pixel(x, y)) < 128) != black;
            inverted += Dark(shot, 120 + x, 100 + y) == black;
        }
    EXPECT_GT(blacks, 0u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(inverted, 0u);

    // At half size the copy is what the block shows.
    ASSERT_EQ(viewer.SetScale(1, 2, 1, 2), 0);
    EXPECT_FALSE(viewer.Marked()); // showing the page again ends the mark
    ASSERT_EQ(viewer.SetMark(QRect(QPoint(40, 30), QPoint(139, 79))), 0);
    const QImage shown = Shot(viewer);
    ASSERT_EQ(viewer.CopyMark(), 0);
    const QImage half = QGuiApplication::clipboard()->image();
    ASSERT_EQ(half.size(), QSize(100, 50));
    wrong = 0;
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
            wrong += (qGray(half.pixel(x, y)) < 128) == Dark(shown, 40 + x, 30 + y);
    EXPECT_EQ(wrong, 0u);

    // Rectangles are clipped to the scaled page (864 x 150); a drag beyond the page stops at its edge.
    struct Clip {
        QRect given, marked;
    };
    const Clip clips[] = {
        {QRect(QPoint(-5, -7), QPoint(10, 12)), QRect(QPoint(0, 0), QPoint(10, 12))},
        {QRect(QPoint(800, 100), QPoint(5000, 5000)), QRect(QPoint(800, 100), QPoint(863, 149))},
        {QRect(QPoint(30, 40), QPoint(10, 20)), QRect(QPoint(10, 20), QPoint(30, 40))},
        {QRect(QPoint(9000, 9000), QPoint(9999, 9999)), QRect(QPoint(863, 149), QPoint(863, 149))},
    };
    for (const Clip& c : clips) {
        ASSERT_EQ(viewer.SetMark(c.given), 0);
        EXPECT_EQ(viewer.MarkRect(), c.marked);
    }
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(850, 140));
    QTest::mouseMove(area, QPoint(10, 300));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(10, 300));
    EXPECT_EQ(viewer.MarkRect(), QRect(QPoint(10, 140), QPoint(850, 149)));
    ASSERT_EQ(viewer.SelectAll(), 0);
    EXPECT_EQ(viewer.MarkRect(), QRect(0, 0, 864, 150));
}

// Dragging beyond the window scrolls the page by steps (twice as fast far outside) and extends the
// mark to the window's edge, until the button is let go.
TEST_F(FaxViewer, DraggingBeyondTheWindowScrolls) {
    TViewer viewer;
    viewer.resize(300, 200);
    viewer.show();
    ASSERT_EQ(viewer.OpenFile(QString::fromStdString(TwoPageFax())), 0);
    QApplication::processEvents(); // the scroll bars take their place
    QWidget* area = viewer.viewport();
    const int h = area->height();
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseMove(area, QPoint(40, h + 5));
    EXPECT_EQ(viewer.VPos(), 8); // the first step at once
    EXPECT_EQ(viewer.MarkRect().bottom(), 8 + h);
    ASSERT_TRUE(WaitFor([&] { return viewer.VPos() >= 24; }));
    QTest::mouseMove(area, QPoint(40, h + 50));
    const int before = viewer.VPos();
    ASSERT_TRUE(WaitFor([&] { return viewer.VPos() >= before + 32; }));
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, QPoint(40, h + 50));
    const int stopped = viewer.VPos();
    EXPECT_EQ(viewer.MarkRect().top(), 20);
    EXPECT_EQ(viewer.MarkRect().bottom(), std::min(stopped + h, viewer.ImageHeight() - 1));
    // A timer started now fires after the steps' timer would have fired a few times.
    bool later = false;
    QTimer::singleShot(150, [&] { later = true; });
    ASSERT_TRUE(WaitFor([&] { return later; }));
    EXPECT_EQ(viewer.VPos(), stopped);
}

// Broken files give their error and leave nothing open; a broken page of a good file shows its
// error for that page, and the other pages still show.
TEST_F(FaxViewer, BrokenFilesAndPagesShowTheirError) {
    const Raster good = SentPage(120, 3);
    const std::string goodPage = CodedByNetpbm(dir.path(), good);
    std::string badSignature = ApfBytes({{PageFlagHighRes, goodPage}});
    badSignature[4] = '1';
    std::string chainPastEnd = ApfBytes({{PageFlagHighRes, goodPage}});
    chainPastEnd.resize(64 + 10);
    struct Case {
        const char* name;
        std::string bytes; // empty: no file
        int error;
    };
    const Case cases[] = {
        {"missing file", "", fax::ecFileNotFound},
        {"not an APF file", "%PDF-1.4 hello", fax::ecFaxBadFormat},
        {"signature differs in one byte", badSignature, fax::ecFaxBadFormat},
        {"header cut short", ApfBytes({}).substr(0, 40), fax::ecReadBeyondEOF},
        {"no pages", ApfBytes({}), fax::ecFaxBadFormat},
        {"page header runs past the end", chainPastEnd, fax::ecReadBeyondEOF},
        {"raw page without data", ApfBytes({{PageFlagHighRes, ""}}), fax::ecFaxBadFormat},
    };
    TViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".apf");
        if (!c.bytes.empty()) WriteFile(file, c.bytes);
        EXPECT_EQ(viewer.OpenFile(QString::fromStdString(file.string())), c.error);
        EXPECT_EQ(viewer.GetCurPage(), 0u);
        EXPECT_EQ(viewer.HeldPages(), 0u);
    }

    // Pages that decode to garbage or to more lines than a page may have still show.
    Raster tall(1728, 9000);
    for (std::uint32_t y = 0; y < tall.height; y += 2)
        tall.fill(0, y, 4, 1);
    std::string garbage(5000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 2654435761u) >> 13);
    const fs::path file = dir / "RX0002.APF";
    WriteFile(file, ApfBytes({{PageFlagHighRes, goodPage},
                              {PageFlagHighRes, ""},
                              {PageFlagHighRes, garbage},
                              {PageFlagHighRes | PageFlagLineLengths, Records(tall)},
                              {0, goodPage}}));
    QSignalSpy errors(&viewer, &TViewer::Error);
    ASSERT_EQ(viewer.OpenFile(QString::fromStdString(file.string())), 0);
    EXPECT_EQ(viewer.GetPageCount(), 5u);
    EXPECT_EQ(viewer.GotoPage(2), 0);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toInt(), fax::ecFaxBadFormat);
    EXPECT_EQ(viewer.GetCurPage(), 2u);
    EXPECT_EQ(viewer.HeldPages(), 0u);
    EXPECT_EQ(PixelsThatDiffer(Shot(viewer), Raster()), 0u); // the background only
    EXPECT_EQ(viewer.SelectAll(), fax::ecNoImageLoaded);
    EXPECT_TRUE(viewer.GetPageBitmap(2).isNull());
    EXPECT_EQ(errors.count(), 2);

    QTest::keyClick(&viewer, Qt::Key_PageDown);
    EXPECT_EQ(viewer.GetCurPage(), 3u);
    QTest::keyClick(&viewer, Qt::Key_PageDown);
    EXPECT_EQ(viewer.GetCurPage(), 4u);
    EXPECT_EQ(viewer.ImageHeight(), int(kMaxPageLines));
    QTest::keyClick(&viewer, Qt::Key_PageDown);
    EXPECT_EQ(viewer.GetCurPage(), 5u);
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(PixelsThatDiffer(Shot(viewer), DrawnByImageMagick(dir.path(), good, "-sample 100%x200%")), 0u);

    // Loading the whole fax meets the broken page: its error, and no page is held.
    EXPECT_EQ(viewer.SetLoadWholeFax(true), fax::ecFaxBadFormat);
    EXPECT_EQ(viewer.HeldPages(), 0u);
}

// The control: scale setters and the one drawing between BeginUpdate and EndUpdate, the file name
// and its exceptions, whitespace, auto-scaling, dropped files.
TEST_F(FaxViewer, ControlPropertiesReachTheWindow) {
    const QString fax = QString::fromStdString(TwoPageFax());
    TFaxViewer control;
    EXPECT_EQ(control.size(), QSize(100, 50));
    EXPECT_EQ(control.ComponentVersion(), "v2.58");
    control.resize(900, 700);
    control.show();
    TViewer& viewer = *control.Viewer();
    QSignalSpy pageChanges(&control, &TCustomFaxViewer::PageChange);
    control.SetFileName(fax);
    EXPECT_EQ(control.FileName(), fax);
    EXPECT_EQ(pageChanges.count(), 1);

    // Black pixels in the foreground colour, white ones in the background colour.
    control.SetFGColor(Qt::blue);
    control.SetBGColor(Qt::yellow);
    const QImage coloured = Shot(viewer);
    const Raster& first = pages[0].raster;
    int blue = 0, yellow = 0, neither = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 800; ++x) {
            const QRgb want =
                first.black(std::uint32_t(x), std::uint32_t(y)) ? qRgb(0, 0, 255) : qRgb(255, 255, 0);
            (coloured.pixel(x, y) != want ? neither : want == qRgb(0, 0, 255) ? blue : yellow)++;
        }
    EXPECT_GT(blue, 0);
    EXPECT_GT(yellow, 0);
    EXPECT_EQ(neither, 0);
    control.SetFGColor(Qt::black);
    control.SetBGColor(Qt::white);

    // A factor set while scaling is off is kept for later.
    control.SetHorizMult(3);
    EXPECT_EQ(viewer.Scale(), (TViewScale{1, 1, 1, 1}));
    control.SetScaling(true);
    EXPECT_EQ(viewer.Scale(), (TViewScale{3, 1, 1, 1}));
    control.SetHorizDiv(0);
    EXPECT_EQ(control.HorizDiv(), 1u);
    control.SetScaling(false);
    EXPECT_EQ(viewer.Scale(), (TViewScale{1, 1, 1, 1}));
    control.SetScaling(true);

    // Four factors between BeginUpdate and EndUpdate: drawn once.
    pageChanges.clear();
    control.BeginUpdate();
    control.SetHorizMult(3);
    control.SetHorizDiv(4);
    control.SetVertMult(3);
    control.SetVertDiv(4);
    EXPECT_EQ(pageChanges.count(), 0);
    control.EndUpdate();
    EXPECT_EQ(pageChanges.count(), 1);
    EXPECT_EQ(viewer.Scale(), (TViewScale{3, 4, 3, 4}));
    EXPECT_EQ(viewer.ImageWidth(), 1728 * 3 / 4);
    pageChanges.clear();
    control.SetHorizMult(1);
    control.SetHorizDiv(2);
    control.SetVertMult(1);
    control.SetVertDiv(2);
    EXPECT_EQ(pageChanges.count(), 4);

    // A file that cannot be opened raises its exception and leaves the page shown; the same name
    // tried again is tried again.
    const fs::path notApf = dir / "letter.txt";
    WriteFile(notApf, "Dear Sir");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            control.SetFileName(QString::fromStdString(notApf.string()));
            ADD_FAILURE() << "no exception";
        } catch (const fax::EFaxBadFormat& e) {
            EXPECT_EQ(e.ErrorCode(), fax::ecFaxBadFormat);
            EXPECT_STREQ(e.what(), "File is not an APF file");
        }
        EXPECT_EQ(control.FileName(), fax);
        EXPECT_EQ(viewer.GetCurPage(), 1u);
        EXPECT_GT(viewer.ImageWidth(), 0);
    }
    try {
        control.SetFileName(QString::fromStdString((dir / "gone.apf").string()));
        ADD_FAILURE() << "no exception";
    } catch (const fax::ECommException& e) {
        EXPECT_EQ(e.ErrorCode(), fax::ecFileNotFound);
    }
    // Opening another file shows it at 1/1 and the control's factors are 1 again.
    const QString other = QString::fromStdString(ThreePageFile());
    control.SetFileName(other);
    EXPECT_EQ(viewer.GetPageCount(), 3u);
    EXPECT_EQ(viewer.Scale(), (TViewScale{1, 1, 1, 1}));
    EXPECT_EQ(control.HorizDiv(), 1u);
    EXPECT_EQ(control.VertDiv(), 1u);

    // Whitespace: To above From raises the bad-argument exception.
    control.SetWhitespaceFrom(10);
    control.SetWhitespaceTo(20);
    EXPECT_THROW(control.SetWhitespaceCompression(true), fax::ECommException);
    try {
        control.SetWhitespaceFrom(5);
        ADD_FAILURE() << "no exception";
    } catch (const fax::ECommException& e) {
        EXPECT_EQ(e.ErrorCode(), fax::ecBadArgument);
    }
    control.SetWhitespaceFrom(30);
    EXPECT_NO_THROW(control.SetWhitespaceCompression(false));

    // Auto-scaling applies to the pages decoded from then on (a normal page of 200 lines).
    struct AutoCase {
        TAutoScaleMode mode;
        QSize size;
    };
    for (const AutoCase& c :
         {AutoCase{TAutoScaleMode::asNone, {1728, 200}}, AutoCase{TAutoScaleMode::asHalfWidth, {864, 200}},
          AutoCase{TAutoScaleMode::asDoubleHeight, {1728, 400}}}) {
        control.SetAutoScaleMode(c.mode);
        viewer.GotoPage(viewer.GetCurPage() % 3 + 1);
        EXPECT_EQ(QSize(viewer.ImageWidth(), viewer.ImageHeight()), c.size) << int(c.mode);
    }

    // Dropped files: an APF file is shown and named; another file gives its error; with
    // AcceptDragged off nothing is taken.
    QSignalSpy drops(&control, &TCustomFaxViewer::DropFile);
    QSignalSpy errors(&control, &TCustomFaxViewer::ViewerError);
    ASSERT_TRUE(DropFile(viewer.viewport(), fax));
    EXPECT_EQ(control.FileName(), fax);
    EXPECT_EQ(viewer.GetPageCount(), 2u);
    ASSERT_EQ(drops.count(), 1);
    EXPECT_EQ(drops[0][0].toString(), fax);
    ASSERT_TRUE(DropFile(viewer.viewport(), QString::fromStdString(notApf.string())));
    EXPECT_EQ(drops.count(), 1);
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors[0][0].toInt(), fax::ecFaxBadFormat);
    EXPECT_EQ(control.FileName(), fax);
    EXPECT_EQ(viewer.GetPageCount(), 2u);
    control.SetAcceptDragged(false);
    EXPECT_FALSE(DropFile(viewer.viewport(), other));
    EXPECT_EQ(control.FileName(), fax);
}

// A received two-page fax in the viewer control, as a user sees it, saved for anyone to look at.
TEST_F(FaxViewer, ScreenshotOfAReceivedTwoPageFax) {
    // Pages of a letter, set by netpbm.
    std::vector<ReceivedPage> text;
    for (int p = 1; p <= 2; ++p) {
        const fs::path txt = dir / ("letter" + std::to_string(p) + ".txt");
        const fs::path pbm = dir / ("letter" + std::to_string(p) + ".pbm");
        WriteFile(txt,
                  "ORVANE FAX 2000                         page " + std::to_string(p) +
                      " of 2\n\nTo:   Accounts, Example Trading Ltd\nFrom: Reception\nFax:  +1 555 0123\n\n"
                      "This fax came in through the Class 1 modem and\nwas stored as it arrived. The viewer "
                      "shows it\n"
                      "one page at a time: Page Down for the next page,\nthe arrow keys to scroll, a drag to "
                      "mark.\n");
        Sh("pbmtext -builtin fixed < " + Quote(txt) +
           " | pamenlarge 3 | pnmpad -white -left 90 -top 90 -bottom 500 | pnmpad -white -width 1728 -halign "
           "0 > " +
           Quote(pbm));
        const Pbm image = ParsePbm(ReadFile(pbm));
        Raster r(std::uint32_t(image.width), std::uint32_t(image.height));
        std::copy_n(image.bits.begin(), std::min(image.bits.size(), r.bits.size()), r.bits.begin());
        r.fill(90, 60, 1548, 4);
        r.fill(90, r.height - 300, 1548, 4);
        text.push_back({r, p == 1});
    }
    const QString fax = QString::fromStdString(WriteReceivedFax(dir.path(), "RX0003.APF", text));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* control = new TFaxViewer(&window);
    layout->addWidget(control);
    window.resize(900, 520);
    window.show();
    control->SetFileName(fax);
    control->SetScaling(true);
    control->SetHorizDiv(2);
    control->SetVertDiv(2);
    const QString folder = OV_SCREENSHOT_DIR;
    QDir().mkpath(folder);
    for (std::uint32_t page = 1; page <= 2; ++page) {
        ASSERT_EQ(control->Viewer()->GotoPage(page), 0);
        QApplication::processEvents();
        const QImage shot = window.grab().toImage();
        const QString name = folder + QString("/fax_viewer_page%1.png").arg(page);
        ASSERT_TRUE(shot.save(name, "PNG")) << name.toStdString();
        // The text is on the screen, the rest of the window is white.
        const QImage page_shot = Shot(*control->Viewer());
        const Raster expected = DrawnByImageMagick(dir.path(), text[page - 1].raster,
                                                   page == 1 ? "-scale 50%" : "-sample 100%x200% -scale 50%");
        EXPECT_EQ(PixelsThatDiffer(page_shot, expected), 0u) << page;
    }
    // The first page at the zooms of a preview and of an overview.
    ASSERT_EQ(control->Viewer()->GotoPage(1), 0);
    for (std::uint32_t zoom : {90u, 25u}) {
        control->BeginUpdate();
        control->SetHorizMult(zoom);
        control->SetVertMult(zoom);
        control->SetHorizDiv(100);
        control->SetVertDiv(100);
        control->EndUpdate();
        QApplication::processEvents();
        const QString name = folder + QString("/fax_viewer_zoom%1.png").arg(zoom);
        ASSERT_TRUE(window.grab().toImage().save(name, "PNG")) << name.toStdString();
    }
}

} // namespace
} // namespace ov::test
