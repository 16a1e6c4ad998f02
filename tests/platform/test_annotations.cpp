// Annotation marks: their tag's bytes, their trip through a save, libtiff and a reload, page
// operations that carry them, burn-in as netpbm reads the result, and marks drawn with the mouse.
#include "platform/imaging/annotations.h"
#include "platform/imaging/page_view.h"
#include "tests/platform/imaging_fixtures.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace ov::imaging {
namespace {
namespace fs = std::filesystem;

// Derives nearly every field from the type number, so that a field lost or swapped on the way
// shows up in a comparison. Type 3, for example, gets the bounds (30, 15, 43, 23), the group
// "main", the line width 3 and the colour (60, 0, 195) with alpha 200.
std::vector<Mark> OneOfEach() {
    std::vector<Mark> marks;
    for (int t = int(MarkType::FreehandLine); t <= int(MarkType::RubberStamp); ++t) {
        Mark m = NewMark(MarkType(t));
        m.bounds = QRect(10 * t, 5 * t, 40 + t, 20 + t);
        // The negative coordinate checks that points keep their sign.
        if (t == int(MarkType::FreehandLine)) m.points = {{1, 2}, {30, 40}, {-5, 7}};
        if (t == int(MarkType::StraightLine)) m.points = {{0, 0}, {100, 50}};
        if (IsTextMark(MarkType(t))) m.text = QString::fromUtf8("Grüße, page %1").arg(t);
        m.group = t % 2 ? "main" : "second";
        m.line_width = t;
        m.color = QColor(t * 20, 0, 255 - t * 20, 200);
        marks.push_back(m);
    }
    return marks;
}

TEST(AnnotationTag, EveryMarkTypeSurvivesTheBytesAndDamagedBytesAreRefused) {
    const std::vector<Mark> marks = OneOfEach();
    const std::string bytes = EncodeMarks(marks);
    std::vector<Mark> back;
    ASSERT_EQ(DecodeMarks(bytes, back), kImagingOk);
    EXPECT_EQ(back, marks);

    // Every shorter prefix and every single damaged length is an error with no marks, never a crash
    // or a mark made of the wrong bytes.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        // The list starts with one mark in it, so the emptiness check proves that a failed decode
        // clears what the caller passed in.
        std::vector<Mark> out(1);
        EXPECT_LT(DecodeMarks(bytes.substr(0, n), out), 0) << n;
        EXPECT_TRUE(out.empty());
    }
    // The rows splice one wrong value into good bytes. Offsets 0 to 3 hold the magic, 4 and 5 the
    // version, 6 and 7 the mark count, and 8 the first mark's type. Strings with a zero byte are
    // built with an explicit length, because a plain literal would end at that byte.
    struct Row {
        const char* what;
        std::string data;
        int rc;
    } rows[] = {
        {"wrong magic", "XVAN" + bytes.substr(4), kErrCorrupt},
        {"unknown version", bytes.substr(0, 4) + std::string("\x09\0", 2) + bytes.substr(6), kErrUnsupported},
        {"too many marks", bytes.substr(0, 6) + std::string("\xff\xff", 2), kErrTooLarge},
        {"unknown mark type", bytes.substr(0, 8) + '\x0b' + bytes.substr(9), kErrCorrupt},
        {"trailing bytes", bytes + "x", kErrCorrupt},
        {"above the size limit", std::string(kMaxAnnotationBytes + 1, 'O'), kErrTooLarge},
    };
    for (const Row& r : rows) {
        std::vector<Mark> out(1);
        EXPECT_EQ(DecodeMarks(r.data, out), r.rc) << r.what;
        EXPECT_TRUE(out.empty()) << r.what;
    }
    // A point count that claims more points than the data holds.
    Mark line = NewMark(MarkType::FreehandLine);
    line.points = {{1, 1}};
    std::string one = EncodeMarks({line});
    // The encoding of a one-point line ends in a four-byte count and eight bytes of point. The
    // count is replaced by 5 and the point put back, so the data claims 40 bytes of points and
    // holds 8.
    std::string claimed =
        one.substr(0, one.size() - 12) + std::string("\x05\0\0\0", 4) + one.substr(one.size() - 8);
    std::vector<Mark> out;
    EXPECT_LT(DecodeMarks(claimed, out), 0);
}

// Gives each test a fresh three-page file and a visible view. dir_ is declared first, so it is
// destroyed after the view that may still refer to the file in it.
class AnnotatedDocument : public ::testing::Test {
protected:
    void SetUp() override {
        doc_ = dir_ / "fax.tif";
        // The pages measure 400x200, 600x300 and 800x400; the different widths let a test
        // recognise a page by its size.
        test::MakeMultiPageTiff(doc_, {400, 600, 800});
        view_.resize(400, 500);
        view_.show();
    }
    QString Doc() const { return QString::fromStdString(doc_.string()); }
    test::TempDir dir_;
    fs::path doc_;
    PageView view_;
};

TEST_F(AnnotatedDocument, MarksAreSavedInTheirPagesTagAndComeBackAfterAReload) {
    ASSERT_EQ(view_.Display(Doc(), 2), kImagingOk);
    EXPECT_EQ(view_.AnnotationGroupCount(), 0);
    // The group has to exist before the marks are added, as AddMark files them under the current
    // one.
    view_.CreateAnnotationGroup("main");
    std::vector<Mark> marks = OneOfEach();
    for (const Mark& m : marks)
        view_.AddMark(m);
    EXPECT_TRUE(view_.HasUnsavedMarks());
    ASSERT_EQ(view_.SaveImage(), kImagingOk);
    EXPECT_FALSE(view_.HasUnsavedMarks());

    // libtiff sees the private tag on page 2 only, and the pages as they were.
    test::RunResult info = test::Run({"tiffinfo", doc_.string()});
    std::regex tag("Tag 65100");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(info.out.begin(), info.out.end(), tag), std::sregex_iterator()), 1)
        << info.out;
    EXPECT_EQ(test::TiffinfoWidths(doc_), (std::vector<int>{400, 600, 800}));
    std::vector<std::string> tags;
    ASSERT_EQ(ReadAnnotationData(doc_, tags), kImagingOk);
    ASSERT_EQ(tags.size(), 3u);
    // The vector has one entry per page, empty where a page has no tag; page 2 is index 1.
    EXPECT_TRUE(tags[0].empty() && tags[2].empty());

    // A second view has nothing in memory, so what it shows must have come from the file.
    PageView other;
    ASSERT_EQ(other.Display(Doc(), 2), kImagingOk);
    for (Mark& m : marks)
        m.group = "main"; // new marks go into the current group
    EXPECT_EQ(other.Marks(), marks);
    EXPECT_EQ(other.AnnotationGroupCount(), 1);
    EXPECT_TRUE(other.Marks(1).empty());

    // Page operations carry each page's marks with it: page 2 becomes page 1.
    TiffDocument admin(doc_);
    ASSERT_EQ(admin.DeletePages(1, 1), kImagingOk);
    PageView after;
    ASSERT_EQ(after.Display(Doc(), 1), kImagingOk);
    EXPECT_EQ(after.Marks(), marks);
    // The former page 3 is now page 2 and must not have picked up its neighbour's marks.
    EXPECT_TRUE(after.Marks(2).empty());

    // Deleting the group takes its marks from every page; the saved file then has no tag.
    after.DeleteAnnotationGroup("main");
    EXPECT_TRUE(after.Marks().empty());
    ASSERT_EQ(after.SaveImage(), kImagingOk);
    EXPECT_EQ(test::Run({"tiffinfo", doc_.string()}).out.find("Tag 65100"), std::string::npos);
}

TEST_F(AnnotatedDocument, DamagedMarksInAFileLeaveThePageReadable) {
    PageRaster page;
    ASSERT_EQ(ReadPage(doc_, 1, page), kImagingOk);
    std::string garbage = "OVAN\x01\0\x05\0garbage";
    std::vector<PageSource> pages{PageSource::FromFile(doc_, 1)};
    // The page source keeps a pointer, so the string has to live until WritePages has returned.
    pages[0].annotations = &garbage;
    ASSERT_EQ(WritePages(doc_, pages), kImagingOk);
    // Unreadable marks must not fail the display: the result is still kImagingOk, with no marks
    // and no groups.
    ASSERT_EQ(view_.Display(Doc(), 1), kImagingOk);
    EXPECT_TRUE(view_.ImageDisplayed());
    EXPECT_TRUE(view_.Marks().empty());
    EXPECT_EQ(view_.AnnotationGroupCount(), 0);
}

// The page's pixels as netpbm's tifftopnm reads the file: 1 = black.
test::Pbm NetpbmPage(const fs::path& file) {
    // Messages from the tool are dropped so that none can end up among the raster bytes. The exit
    // code is not looked at: a failed conversion yields an image of width 0, which the callers'
    // width checks catch before any pixel is read.
    test::RunResult r = test::Run({"sh", "-c", "tifftopnm '" + file.string() + "' 2>/dev/null"});
    return test::ParsePbm(r.out);
}

bool Black(const test::Pbm& p, int x, int y) {
    // Rows are padded to whole bytes and the leftmost pixel is the highest bit. On a page 240 wide
    // a row has 30 bytes, so pixel (10, 2) is in byte 2 * 30 + 1 = 61, shifted right by 5.
    // Coordinates are not checked against the image.
    return (p.bits[std::size_t(y) * ((p.width + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
}

TEST_F(AnnotatedDocument, BurnInChangesExactlyTheAnnotatedPixels) {
    fs::path one = dir_ / "one.tif";
    test::MakeTiff(one, 240, 120, "-g4");
    const test::Pbm before = NetpbmPage(one);
    ASSERT_EQ(before.width, 240);
    ASSERT_EQ(view_.Display(QString::fromStdString(one.string())), kImagingOk);
    view_.CreateAnnotationGroup("main");
    Mark filled = NewMark(MarkType::FilledRectangle);
    // This area is white in the pattern: the box ends before x = 60, and the diagonal runs at x =
    // 2y, which is 40 to 58 in these rows. Black pixels here can therefore only come from the
    // mark.
    filled.bounds = QRect(100, 20, 30, 10);
    Mark white = NewMark(MarkType::FilledRectangle); // a light colour whites out what it covers
    white.color = QColor(250, 250, 200);
    // The corner lies inside the pattern's black box, so white pixels here prove that the mark
    // erased something.
    white.bounds = QRect(0, 0, 20, 20);
    Mark other = NewMark(MarkType::FilledRectangle); // another group stays a mark
    view_.AddMark(filled);
    view_.AddMark(white);
    view_.CreateAnnotationGroup("other");
    // The diagonal crosses this square, from (200, 100) to (208, 104), and the rest of it is
    // white. Burning this mark in by mistake would change pixels and be counted below.
    other.bounds = QRect(200, 100, 10, 10);
    view_.AddMark(other);

    view_.BurnInMarks("main");
    // Burned marks leave the list, since they are now part of the picture; what remains is the
    // mark of the other group.
    EXPECT_EQ(view_.Marks().size(), 1u);
    ASSERT_EQ(view_.SaveImage(), kImagingOk);
    const test::Pbm after = NetpbmPage(one);
    ASSERT_EQ(after.width, 240);
    ASSERT_EQ(after.height, 120);
    // Differences are added up instead of checked one by one, so a shifted page gives one failure
    // and not thousands.
    int changed_outside = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 240; ++x) {
            if (filled.bounds.contains(x, y))
                EXPECT_TRUE(Black(after, x, y)) << x << "," << y;
            else if (white.bounds.contains(x, y))
                EXPECT_FALSE(Black(after, x, y)) << x << "," << y;
            else
                changed_outside += Black(after, x, y) != Black(before, x, y);
        }
    }
    EXPECT_EQ(changed_outside, 0);
    // The page stays a black-and-white page with its compression; the other group's mark is kept.
    std::vector<PageInfo> infos;
    ASSERT_EQ(ReadPageInfos(one, infos), kImagingOk);
    EXPECT_EQ(infos[0].bits_per_sample, 1);
    EXPECT_EQ(infos[0].compression, 4); // COMPRESSION_CCITTFAX4
    PageView reread;
    // Reading the file again shows that the remaining mark was saved and not just kept in the
    // first view.
    ASSERT_EQ(reread.Display(QString::fromStdString(one.string())), kImagingOk);
    ASSERT_EQ(reread.Marks().size(), 1u);
    EXPECT_EQ(reread.Marks()[0].group, "other");
}

TEST_F(AnnotatedDocument, HighlighterOnABlackAndWhitePageBurnsInAsDotsInsideItsRectangle) {
    PageRaster page;
    page.Allocate(PixelKind::Bilevel, 64, 32);
    Mark hl = NewMark(MarkType::Highlighter);
    hl.bounds = QRect(8, 4, 16, 8);
    // Works directly on a raster, with no file or view, so the dots can be counted before any
    // compression.
    BurnInMarks(page, {hl});
    int inside = 0, outside = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            (hl.bounds.contains(int(x), int(y)) ? inside : outside) += page.IsBlack(x, y);
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 0);
    EXPECT_LT(inside, 16 * 8);
}

TEST_F(AnnotatedDocument, ToolsDrawMarksWithTheMouseAndTheSelectionToolPicksAndMovesThem) {
    ASSERT_EQ(view_.Display(Doc(), 1), kImagingOk);
    view_.SetZoom(100);
    view_.CreateAnnotationGroup("main");
    QWidget* area = view_.viewport();
    // Points are given in page coordinates and mapped through the view, so the test does not
    // depend on where the page sits in the window. Rounding to whole pixels is why the positions
    // below are compared with a tolerance.
    auto at = [&](int x, int y) { return view_.ToViewport(QRectF(x, y, 0, 0)).topLeft().toPoint(); };
    // The stop halfway gives the tools a real movement to follow; a freehand line needs it to
    // collect its points.
    auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(area, Qt::LeftButton, {}, from);
        QTest::mouseMove(area, (from + to) / 2);
        QTest::mouseMove(area, to);
        QTest::mouseRelease(area, Qt::LeftButton, {}, to);
    };
    // Created after the group, so it counts only what the drawing below causes.
    QSignalSpy changes(&view_, &PageView::MarksChanged);

    view_.ChooseTool(int(MarkType::HollowRectangle));
    drag(at(20, 20), at(120, 80));
    ASSERT_EQ(view_.Marks().size(), 1u);
    EXPECT_EQ(view_.Marks()[0].type, MarkType::HollowRectangle);
    EXPECT_NEAR(view_.Marks()[0].bounds.left(), 20, 1);
    EXPECT_NEAR(view_.Marks()[0].bounds.right(), 120, 1);

    view_.ChooseTool(int(MarkType::FreehandLine));
    drag(at(150, 10), at(190, 60));
    ASSERT_EQ(view_.Marks().size(), 2u);
    EXPECT_GE(view_.Marks()[1].points.size(), 2u);

    // A text box: the typed text; a cancelled text adds nothing.
    view_.AskText = [](QString& text) {
        text = "Call back";
        return true;
    };
    view_.ChooseTool(int(MarkType::Text));
    drag(at(30, 120), at(200, 160));
    ASSERT_EQ(view_.Marks().size(), 3u);
    EXPECT_EQ(view_.Marks()[2].text, "Call back");
    view_.AskText = [](QString&) { return false; };
    drag(at(30, 170), at(200, 190));
    EXPECT_EQ(view_.Marks().size(), 3u);

    // The stamp asks for its text once and is centred where it is clicked.
    int asked = 0;
    view_.AskStamp = [&](QString& text) {
        ++asked;
        text = "RECEIVED";
        return true;
    };
    view_.ChooseTool(int(MarkType::RubberStamp));
    QTest::mouseClick(area, Qt::LeftButton, {}, at(300, 100));
    QTest::mouseClick(area, Qt::LeftButton, {}, at(300, 150));
    // The second click must reuse the text of the first, as the last mark's text confirms.
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(view_.Marks().size(), 5u);
    EXPECT_NEAR(view_.Marks()[3].bounds.center().x(), 300, 2);
    EXPECT_EQ(view_.Marks()[4].text, "RECEIVED");
    // One signal for each of the five marks: rectangle, freehand line, text box and two stamps.
    // The cancelled text must not signal.
    EXPECT_EQ(changes.count(), 5);

    // Selection: a click on the rectangle's edge selects it and tells where it is; dragging moves it.
    view_.ChooseTool(int(MarkType::Selection));
    QSignalSpy selected(&view_, &PageView::MarkSelect);
    // The press lands on the left edge, halfway down, as a hollow rectangle is picked by its
    // outline. The drag covers (20, 10), which takes the left side from 20 to 40 and the top from
    // 20 to 30.
    drag(at(20, 50), at(40, 60));
    ASSERT_EQ(selected.count(), 1);
    // The seventh argument of the signal is the type of the mark.
    EXPECT_EQ(selected[0][6].toInt(), int(MarkType::HollowRectangle));
    // The selection is an index into Marks(), so 0 is the first mark drawn.
    EXPECT_EQ(view_.SelectedMark(), 0);
    EXPECT_NEAR(view_.Marks()[0].bounds.left(), 40, 2);
    EXPECT_NEAR(view_.Marks()[0].bounds.top(), 30, 2);

    view_.DeleteSelectedMarks();
    EXPECT_EQ(view_.Marks().size(), 4u);
    // With the selection gone, the call must return an error at once; a modal dialog here would
    // block the test.
    EXPECT_EQ(view_.ShowMarkProperties(), kErrPageRange);
    EXPECT_EQ(view_.EditMarkText(5, 5), kErrPageRange);
    view_.AskText = [](QString& text) {
        text = "Edited";
        return true;
    };
    // The point is inside the text box, which spans 30 to 200 across and 120 to 160 down. Deleting
    // the rectangle moved that box from index 2 to 1.
    EXPECT_EQ(view_.EditMarkText(40, 130), kImagingOk);
    EXPECT_EQ(view_.Marks()[1].text, "Edited");

    // The marks turn with the page.
    const QRect text_box = view_.Marks()[1].bounds;
    view_.RotatePageRight();
    // Page 1 is 200 high, so a right turn takes pixel (x, y) to (199 - y, x). The old left side
    // becomes the top, and the old top becomes the right side: a box with its left at 30 and top
    // at 120 ends up with its top at 30 and right at 79.
    EXPECT_EQ(view_.Marks()[1].bounds.top(), text_box.left());
    EXPECT_EQ(view_.Marks()[1].bounds.right(), 200 - 1 - text_box.top());
}

} // namespace
} // namespace ov::imaging

namespace ov::imaging {
namespace {

// The visible widgets of a dialog that lie over one another (neither inside the other), by name.
std::vector<std::string> OverlappingWidgets(QDialog& dialog) {
    // Keeps controls that take up space in the dialog. Hidden ones are left out, since a dialog
    // may hide what a kind of mark does not use, and so are separate windows such as popups.
    std::vector<QWidget*> shown;
    for (QWidget* w : dialog.findChildren<QWidget*>())
        if (w->isVisibleTo(&dialog) && !w->isWindow() && w->width() > 0 && w->height() > 0)
            shown.push_back(w);
    // A widget without a text property yields an empty string and is named by its class alone; a
    // button might read QPushButton "OK".
    auto name = [](QWidget* w) {
        QString text = w->property("text").toString();
        return std::string(w->metaObject()->className()) +
               (text.isEmpty() ? "" : " \"" + text.toStdString() + "\"");
    };
    std::vector<std::string> found;
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            QWidget *a = shown[i], *b = shown[j];
            // A container always covers its children, so such pairs say nothing about the layout.
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            // A widget's own position is relative to its parent, so both are mapped to the dialog
            // before they are compared. Rectangles that merely touch, such as x 0 to 9 and 10 to
            // 19, do not intersect.
            const QRect ra(a->mapTo(&dialog, QPoint(0, 0)), a->size());
            const QRect rb(b->mapTo(&dialog, QPoint(0, 0)), b->size());
            if (ra.intersects(rb)) found.push_back(name(a) + " over " + name(b));
        }
    return found;
}

// The properties dialog of every kind of mark: each control in a place of its own.
TEST_F(AnnotatedDocument, PropertiesOfEachKindOfMarkLayOutEveryControlApart) {
    ASSERT_EQ(view_.Display(Doc(), 1), kImagingOk);
    view_.CreateAnnotationGroup("main");
    for (Mark m : OneOfEach()) {
        m.group = "main";
        view_.AddMark(m);
    }
    const QString shots = QString(OV_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    for (int i = 0; i < int(view_.Marks().size()); ++i) {
        const MarkType type = view_.Marks()[std::size_t(i)].type;
        SCOPED_TRACE(int(type));
        view_.SelectMark(i);
        bool seen = false;
        // ShowMarkProperties blocks until its dialog closes, so the check is queued first and runs
        // inside the dialog's event loop. The references it captures stay valid because that call
        // returns within the same pass of the loop.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Without a dialog seen stays false, and the check after the call fails.
            if (!dialog) return;
            seen = true;
            // Sizes and positions are final only after the layout has run, so that has to happen
            // before they are read.
            dialog->adjustSize();
            QApplication::processEvents();
            const std::vector<std::string> overlaps = OverlappingWidgets(*dialog);
            EXPECT_TRUE(overlaps.empty()) << ::testing::PrintToString(overlaps);
            if (type == MarkType::Text) {
                EXPECT_TRUE(dialog->grab().save(shots + "/annotation_properties_text.png"));
            }
            // Ends the dialog's event loop; without it the test would wait for ever. Cancelling
            // still counts as success for the caller.
            dialog->reject();
        });
        EXPECT_EQ(view_.ShowMarkProperties(), kImagingOk);
        EXPECT_TRUE(seen);
    }
}

} // namespace
} // namespace ov::imaging
