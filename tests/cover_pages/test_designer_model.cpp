// The designer's model, without widgets: grid and snapping, clamps, handles, drags that turn a
// field inside out, placement and centring, scaling with the panel, preview tags, rulers, and
// saving and loading through the template format.
#include "cover_pages/designer_model.h"
#include "cover_pages/field_font.h"
#include "tests/cover_pages/page_ink.h"
#include "tests/cover_pages/template_bytes.h"

#include <QDate>
#include <QPainter>
#include <QTime>
#include <cmath>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

using cover::FaxDesignerModel;
using cover::FaxPanelModel;
using Button = FaxPanelModel::Button;

// The designer's panel: 600 x 776 pixels for 8.5 x 11 inches.
struct Designer : FaxDesignerModel {
    FaxPanelModel& P() { return Panel; }
    // A field placed at `bounds` (the panel's own placement overridden), not selected.
    int Field(cover::FieldKind kind, QRect bounds) {
        // New fields are placed at the drag origin, which moves on by 5 pixels after an add.
        // Setting it back to (0, 0) lets the helper start from the same state however many fields
        // were added before.
        Panel.SetDragOrigin({0, 0});
        const int i = kind == cover::FieldKind::Text ? Panel.AddTextField() : Panel.AddImageField();
        Panel.SetFieldBounds(i, bounds);
        // Adding a field selects it. Taking the selection off again lets the drag and click tests
        // show that the mouse calls themselves select.
        Panel.SetSelected(i, false);
        return i;
    }
    // Press on the field's handle (or body) at `from`, move through `to`, release; the points are
    // panel coordinates, passed on as the field's own at each step, as a widget that holds the
    // mouse reports them.
    void Drag(int i, std::uint8_t kind, QPoint from, const std::vector<QPoint>& to) {
        // Bounds(i) is read anew on each call because the field moves under the mouse. In "move in
        // steps" the field is at (110, 100) after the first step, so (140, 120) becomes (30, 20).
        // That is (20, 10) from the press at (10, 10) and gives (130, 110). An origin taken once
        // would add the first step twice.
        auto local = [&](QPoint p) { return p - Bounds(i).topLeft(); };
        // MouseDown has no argument for the kind of drag, so the kind has to be on the field
        // before the press.
        Panel.SetDragKind(i, kind);
        Panel.MouseDown(i, local(from), Button::Left, false);
        for (QPoint p : to)
            Panel.MouseMove(i, local(p), true);
        // With no points to move through, the release comes where the press was, which makes a
        // plain click.
        Panel.MouseUp(i, local(to.empty() ? from : to.back()), Button::Left);
    }
    // at() throws on a bad index, so a wrong field number fails the test instead of reading past
    // the vector.
    QRect Bounds(int i) { return Panel.Fields().at(std::size_t(i)).Bounds; }
};

TEST(DesignerModel, NewDesignerDefaults) {
    Designer d;
    EXPECT_EQ(d.PageWidth(), 8.5);
    EXPECT_EQ(d.PageHeight(), 11.0);
    EXPECT_EQ(d.PanelWidth(), 600);
    // The height follows from the width and the page: 600 x 11 / 8.5 = 776.5, kept as 776. The A4
    // page below gives 600 x 11.69 / 8.27 = 848.1, so 848.
    EXPECT_EQ(d.PanelHeight(), 776);
    EXPECT_EQ(d.P().Geometry().OutputWidth(), 854);
    EXPECT_EQ(d.P().Geometry().OutputHeight(), 1105);
    EXPECT_FALSE(d.P().Modified());
    EXPECT_EQ(d.HorizontalRuler.Pixels(), 600);
    EXPECT_EQ(d.VerticalRuler.Pixels(), 776);
    EXPECT_EQ(d.VerticalRuler.Inches(), 11.0);
    // An A4 page keeps the panel's width; its height follows the page.
    d.SetPageWidth(8.27);
    d.SetPageHeight(11.69);
    EXPECT_EQ(d.PanelWidth(), 600);
    EXPECT_EQ(d.PanelHeight(), 848);
    EXPECT_TRUE(d.P().Modified());
}

TEST(DesignerModel, SnapsToTheGrid) {
    Designer d;
    FaxPanelModel& p = d.P();
    EXPECT_EQ(p.SnapX(31), 31); // snapping off: values pass
    p.SetSnapToGrid(true);
    // Grid lines lie at 1, 21, 41 and so on. The last one inside 600 pixels is 581, as 601 is
    // outside, and the last one inside 776 is 761.
    EXPECT_EQ(p.GridMaxX(), 581);
    EXPECT_EQ(p.GridMaxY(), 761);
    struct Row {
        int (FaxPanelModel::*snap)(int, int) const;
        // Here a is where the field starts and b its size. A size becomes round(b / 20) x 20 + 1,
        // so 199 gives 10 x 20 + 1 = 201. A field starting at 500 would then end past the last
        // grid line, so its width is cut to 581 - 500 = 81. A negative size gives 0.
        int a, b, expected;
    } sizes[] = {
        {&FaxPanelModel::SnapWidth, 1, 199, 201}, {&FaxPanelModel::SnapWidth, 500, 199, 81},
        {&FaxPanelModel::SnapWidth, 1, -5, 0},    {&FaxPanelModel::SnapWidth, 1, 10, 1}, // round(0.5) = 0
        {&FaxPanelModel::SnapHeight, 0, 17, 21},  {&FaxPanelModel::SnapHeight, 750, 30, 11},
    };
    for (const Row& r : sizes)
        EXPECT_EQ((p.*r.snap)(r.a, r.b), r.expected) << r.a << ", " << r.b;
    struct Pos {
        // Positions snap to round((v - 1) / 20) x 20 + 1, with halves going to the even number: 31
        // gives round(1.5) = 2 and so 41, 51 gives round(2.5) = 2 and also 41, 71 gives round(3.5)
        // = 4 and so 81. Results stay between 1 and the last grid line, which is why 700 differs
        // between x and y.
        int v, x, y;
    } positions[] = {{0, 1, 1},    {-7, 1, 1},      {31, 41, 41},    {50, 41, 41},   {51, 41, 41},
                     {71, 81, 81}, {581, 581, 581}, {700, 581, 701}, {770, 581, 761}};
    for (const Pos& r : positions) {
        EXPECT_EQ(p.SnapX(r.v), r.x) << r.v;
        EXPECT_EQ(p.SnapY(r.v), r.y) << r.v;
    }
    // A grid spacing of 0 or below changes nothing; another one snaps the fields anew.
    const int f = d.Field(cover::FieldKind::Image, {1, 1, 121, 121});
    for (int bad : {0, -20}) {
        p.SetGridX(bad);
        p.SetGridY(bad);
        EXPECT_EQ(p.GridX(), 20);
        EXPECT_EQ(p.GridMaxX(), 581);
    }
    // Placing the field has already marked the page modified. The flag is cleared so that the
    // check below answers for the new grid spacing alone.
    p.ClearModified();
    p.SetGridX(50);
    EXPECT_EQ(p.GridMaxX(), 551);
    EXPECT_EQ(d.Bounds(f), QRect(1, 1, 101, 121)); // round(121 / 50) x 50 + 1
    EXPECT_TRUE(p.Modified());
    // Dots come row by row, left to right. The vertical spacing is still 20 here, so the rows are
    // at 1 and 21 while the columns are 50 apart.
    EXPECT_EQ(p.GridDots(QRect(0, 0, 120, 30)),
              (std::vector<QPoint>{{1, 1}, {51, 1}, {101, 1}, {1, 21}, {51, 21}, {101, 21}}));
}

TEST(DesignerModel, ClampsTakeTheUpperBoundFirst) {
    struct Row {
        // The last two rows have crossed bounds, for which std::clamp is undefined. With lower 10
        // and upper 0, the value 5 is first cut to 0 and then raised to 10, so the lower bound
        // wins.
        int v, lower, upper, expected;
    } rows[] = {{5, 0, 10, 5}, {-1, 0, 10, 0}, {11, 0, 10, 10}, {5, 10, 0, 10}, {-5, 10, 0, 10}};
    for (const Row& r : rows)
        EXPECT_EQ(cover::ClampUpperFirst(r.v, r.lower, r.upper), r.expected)
            << r.v << " " << r.lower << " " << r.upper;
}

TEST(DesignerModel, HandlesAndCornerFlips) {
    const QRect r(100, 100, 200, 30);
    struct Handle {
        std::uint8_t kind;
        // A handle's position is 2 pixels left of and above its point on the rectangle. The far
        // edges count as the last pixel inside: the right edge is 100 + 200 - 1 = 299, which gives
        // 297, and the bottom edge 129 gives 127. Kinds that are not handles give (0, 0).
        QPoint at;
    } handles[] = {{9, {98, 98}},   {5, {198, 98}},  {6, {297, 98}}, {2, {297, 113}},
                   {8, {297, 127}}, {4, {198, 127}}, {7, {98, 127}}, {3, {98, 113}},
                   {1, {0, 0}},     {0, {0, 0}},     {10, {0, 0}}};
    for (const Handle& h : handles)
        EXPECT_EQ(cover::HandlePos(h.kind, r), h.at) << int(h.kind);
    // The order runs clockwise from the top-left corner, with corners and edge middles taking
    // turns.
    EXPECT_EQ(cover::kHandleOrder, (std::array<std::uint8_t, 8>{9, 5, 6, 2, 8, 4, 7, 3}));

    // A corner dragged past the opposite edge becomes the corner on the other side of it.
    // Top-right (6) turns into bottom-right (8) when the height collapses, into top-left (9) when
    // the width does, and into bottom-left (7) when both do.
    struct Flip {
        std::uint8_t kind;
        std::array<std::uint8_t, 4> after; // wide and tall, height collapsed, width collapsed, both
    } flips[] = {{6, {6, 8, 9, 7}}, {7, {7, 9, 8, 6}}, {8, {8, 6, 7, 9}}, {9, {9, 7, 6, 8}}};
    // A size of 1 already counts as collapsed, as 0 does.
    const int sizes[4][2] = {{5, 5}, {5, 1}, {1, 5}, {0, 0}};
    for (const Flip& f : flips)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cover::CornerKindAfterResize(f.kind, sizes[c][0], sizes[c][1]), f.after[std::size_t(c)])
                << int(f.kind) << " column " << c;
}

TEST(DesignerModel, DragsMoveAndResizeFieldsTurningThemInsideOut) {
    using K = cover::DragKind;
    // The second rectangle lies on the grid already. Turning snapping on snaps existing fields, so
    // a start off the grid would change before the drag begins.
    const QRect field(100, 100, 200, 30), snapped(101, 101, 201, 41);
    const auto image = cover::FieldKind::Image, text = cover::FieldKind::Text;
    // clang-format off
    struct Row {
        const char* name;
        bool snap, edit_mode;
        cover::FieldKind kind;
        QRect start;
        std::uint8_t handle;
        QPoint from;            // panel coordinates
        // A step that crosses the opposite edge stops there with size 0 and flips the handle, and
        // the next step grows the field on the other side. Dragging the right edge from 300 to 80
        // leaves width 0 at x = 100 with the left handle, and going on to 60 then gives x = 60,
        // width 40. This is why one row repeats its point, and why rows with a single crossing
        // step end with a size of 0.
        std::vector<QPoint> to; // panel coordinates
        // Moves keep the whole field on the panel: 600 - 200 = 400 and 776 - 30 = 746 are the
        // furthest corner. With snapping, a field 201 wide stops at column 381, as column 401
        // would make it end at 602.
        QRect expected;
        // The kind stays on the field after the release, so a drag that crossed an edge leaves the
        // flipped handle here.
        std::uint8_t kind_after;
    } rows[] = {
        {"move", false, false, image, field, K::kDragMove, {110, 110}, {{160, 140}}, {150, 130, 200, 30}, 1},
        {"move in steps", false, false, image, field, K::kDragMove, {110, 110}, {{120, 110}, {140, 120}}, {130, 110, 200, 30}, 1},
        {"move stops at the left and top edges", false, false, image, field, K::kDragMove, {110, 110}, {{-400, -400}}, {0, 0, 200, 30}, 1},
        {"move stops at the right and bottom edges", false, false, image, field, K::kDragMove, {110, 110}, {{2000, 2000}}, {400, 746, 200, 30}, 1},
        {"move with snapping", true, false, image, snapped, K::kDragMove, {111, 111}, {{134, 128}}, {121, 121, 201, 41}, 1},
        {"move with snapping keeps the last grid column", true, false, image, {341, 101, 201, 41}, K::kDragMove, {351, 111}, {{391, 111}, {451, 111}}, {381, 101, 201, 41}, 1},
        {"edit mode keeps a text field in place", false, true, text, field, K::kDragMove, {110, 110}, {{160, 140}}, field, 1},
        {"edit mode still resizes a text field", false, true, text, field, K::kDragRight, {300, 115}, {{350, 115}}, {100, 100, 250, 30}, 2},
        {"right edge", false, false, image, field, K::kDragRight, {300, 115}, {{220, 115}}, {100, 100, 120, 30}, 2},
        {"right edge stops at the page", false, false, image, field, K::kDragRight, {300, 115}, {{1000, 115}}, {100, 100, 500, 30}, 2},
        {"right edge across the left edge", false, false, image, field, K::kDragRight, {300, 115}, {{80, 115}, {60, 115}}, {60, 100, 40, 30}, 3},
        {"left edge", false, false, image, field, K::kDragLeft, {100, 115}, {{70, 115}}, {70, 100, 230, 30}, 3},
        {"left edge across the right edge", false, false, image, field, K::kDragLeft, {100, 115}, {{350, 115}, {350, 115}}, {300, 100, 50, 30}, 2},
        {"bottom across the top", false, false, image, field, K::kDragBottom, {200, 130}, {{200, 90}, {200, 80}}, {100, 80, 200, 20}, 5},
        {"top across the bottom", false, false, image, field, K::kDragTop, {200, 100}, {{200, 140}, {200, 155}}, {100, 130, 200, 25}, 4},
        {"top-right corner", false, false, image, field, K::kDragTopRight, {300, 100}, {{320, 90}}, {100, 90, 220, 40}, 6},
        {"bottom-right through the top", false, false, image, field, K::kDragBottomRight, {300, 130}, {{310, 95}}, {100, 100, 210, 0}, 6},
        {"top-left through both edges", false, false, image, field, K::kDragTopLeft, {100, 100}, {{400, 150}}, {300, 130, 0, 0}, 8},
        {"bottom-left with snapping", true, false, image, snapped, K::kDragBottomLeft, {101, 142}, {{82, 157}}, {81, 101, 221, 61}, 7},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Designer d;
        const int f = d.Field(r.kind, r.start);
        d.P().SetSnapToGrid(r.snap);
        d.P().SetEditMode(r.edit_mode);
        // Snapping and edit mode are set after the field is placed, so this makes sure that
        // neither has changed the start.
        ASSERT_EQ(d.Bounds(f), r.start);
        d.P().ClearModified();
        d.Drag(f, r.handle, r.from, r.to);
        EXPECT_EQ(d.Bounds(f), r.expected);
        EXPECT_EQ(d.P().Fields()[std::size_t(f)].Drag, r.kind_after);
        EXPECT_TRUE(d.P().Fields()[std::size_t(f)].Selected);
        EXPECT_FALSE(d.P().Dragging());
        // Selecting a field does not count as a change. A drag that ends where it began, such as
        // the move refused in edit mode, leaves the page unmodified.
        EXPECT_EQ(d.P().Modified(), r.expected != r.start);
    }
}

TEST(DesignerModel, AMoveRefusedInEditModeLeavesLaterDragsWorking) {
    Designer d;
    const int f = d.Field(cover::FieldKind::Text, {100, 100, 200, 30});
    d.P().SetEditMode(true);
    d.Drag(f, cover::kDragMove, {110, 110}, {{160, 140}});
    EXPECT_EQ(d.Bounds(f), QRect(100, 100, 200, 30));
    // The earlier move had a press, a move and a release of its own. If the refusal left the drag
    // half open or kept its start point, this resize would not come out at 200 - 40 = 160.
    d.Drag(f, cover::kDragRight, {300, 115}, {{260, 115}});
    EXPECT_EQ(d.Bounds(f), QRect(100, 100, 160, 30));
}

TEST(DesignerModel, ClicksSelectAndSetMarks) {
    Designer d;
    std::vector<bool> selects;
    d.P().OnSelect = [&](bool on) { selects.push_back(on); };
    const int a = d.Field(cover::FieldKind::Image, {100, 100, 200, 30});
    const int b = d.Field(cover::FieldKind::Image, {50, 300, 100, 100});
    // Adding the two fields may already have called OnSelect, so the list is emptied to hold just
    // the calls made by the clicks.
    selects.clear();
    d.P().MouseDown(a, {5, 5}, Button::Left, false);
    d.P().MouseUp(a, {5, 5}, Button::Left);
    EXPECT_EQ(d.P().SelectedField(), a);
    // The marks are the two edges of the selected field: 100 and 100 + 200 on the horizontal
    // ruler, and 100 + 30 for the lower edge on the vertical one.
    EXPECT_EQ(d.HorizontalRuler.Mark1(), 100);
    EXPECT_EQ(d.HorizontalRuler.Mark2(), 300);
    EXPECT_EQ(d.VerticalRuler.Mark2(), 130);
    // A release alone is enough to select; no press comes before it.
    d.P().MouseUp(b, {0, 0}, Button::Left);
    EXPECT_EQ(d.P().SelectedField(), b); // one selected at a time
    EXPECT_FALSE(d.P().Fields()[std::size_t(a)].Selected);
    // Field number -1 stands for the bare page. A click there drops the selection, takes the ruler
    // marks away by setting them to -1, and makes the clicked point the place for the next field.
    d.P().MouseDown(-1, {400, 500}, Button::Left, false);
    d.P().MouseUp(-1, {400, 500}, Button::Left);
    EXPECT_FALSE(d.P().HasSelection());
    EXPECT_EQ(d.HorizontalRuler.Mark1(), -1);
    EXPECT_EQ(d.VerticalRuler.Mark2(), -1);
    // Three reports: a selected, b selected, nothing selected. When b takes over from a there is
    // no false in between, so a listener does not see a moment without a selection.
    EXPECT_EQ(selects, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(d.P().DragOrigin(), QPoint(400, 500));
    // A right click on a field sets where the next field goes, in panel coordinates.
    d.P().MouseUp(b, {7, 9}, Button::Right);
    EXPECT_EQ(d.P().DragOrigin(), QPoint(57, 309));
    // A double click does not start a drag; the cursor follows the kind under the mouse.
    d.P().MouseDown(a, {5, 5}, Button::Left, true);
    EXPECT_FALSE(d.P().Dragging());
    d.P().SetDragKind(a, cover::kDragBottomRight);
    // No button is held during these moves, so they change the cursor and leave the field where it
    // is.
    d.P().MouseMove(a, {199, 29}, false);
    EXPECT_EQ(d.P().CursorKind(), cover::kDragBottomRight);
    d.P().MouseMove(-1, {0, 0}, false);
    EXPECT_EQ(d.P().CursorKind(), cover::kDragNone);
}

TEST(DesignerModel, NewFieldsStepDownAndCentreing) {
    Designer d;
    FaxPanelModel& p = d.P();
    p.SetDragOrigin({10, 20});
    const int a = p.AddImageField(), b = p.AddImageField(), c = p.AddTextField();
    EXPECT_EQ(d.Bounds(a), QRect(10, 20, 120, 120));
    EXPECT_EQ(d.Bounds(b).topLeft(), QPoint(15, 25));
    EXPECT_EQ(d.Bounds(c).topLeft(), QPoint(20, 30));
    // Each of the three adds moved the origin 5 pixels right and down, whatever the kind of field:
    // (10, 20) became (25, 35).
    EXPECT_EQ(p.DragOrigin(), QPoint(25, 35));
    // The height of a text field depends on the font found on the machine, so it is worked out
    // from the line height here and not written as a number.
    const int line = cover::LineHeight(p.Fields()[std::size_t(c)].ShownFont());
    EXPECT_EQ(d.Bounds(c).size(), QSize(200, line + 4));
    EXPECT_EQ(p.SelectedField(), c);
    EXPECT_FALSE(p.Fields()[std::size_t(a)].Selected);
    // Near the page's corner a new field still fits on it; with snapping its height is snapped.
    p.SetDragOrigin({590, 770});
    // The corner is pulled back until the field fits: 600 - 120 = 480 and 776 - 120 = 656.
    EXPECT_EQ(d.Bounds(p.AddImageField()), QRect(480, 656, 120, 120));
    p.SetSnapToGrid(true);
    p.SetDragOrigin({0, 0});
    EXPECT_EQ(d.Bounds(p.AddTextField()), QRect(1, 1, 201, cover::Round((line + 4) / 20.0) * 20 + 1));

    p.ClearModified();
    p.CenterSelectedField(true);
    EXPECT_EQ(d.Bounds(p.SelectedField()).x(), 201); // round(398 / 2) = 199, snapped
    p.SetSnapToGrid(false);
    p.CenterSelectedField(false);
    EXPECT_EQ(d.Bounds(p.SelectedField()).y(),
              cover::Round((776 - d.Bounds(p.SelectedField()).height()) / 2.0));
    EXPECT_TRUE(p.Modified());
    p.DeleteSelectedFields();
    // Five fields were added in this test and one was selected, so four remain. The ruler marks go
    // with the deleted field.
    EXPECT_EQ(p.FieldCount(), 4);
    EXPECT_EQ(d.HorizontalRuler.Mark1(), -1);
    p.ClearSelection();
    p.CenterSelectedField(true); // nothing selected: nothing happens
}

TEST(DesignerModel, FieldsScaleWithThePanel) {
    Designer d;
    // Odd numbers make halving end in .5, which shows that halves round to the even number: 50.5
    // gives 50 but 25.5 gives 26.
    const int f = d.Field(cover::FieldKind::Image, {101, 51, 201, 77});
    d.SetPanelWidth(300);
    // A new panel width scales x and width and leaves y and height alone; the height does the
    // reverse below.
    EXPECT_EQ(d.Bounds(f), QRect(50, 51, 100, 77)); // round(50.5) = 50, round(100.5) = 100
    d.SetPanelHeight(388);
    EXPECT_EQ(d.Bounds(f), QRect(50, 26, 100, 38)); // round(25.5) = 26, round(38.5) = 38
    d.P().SetSnapToGrid(true);
    EXPECT_EQ(d.Bounds(f), QRect(41, 21, 101, 41));
    // Scaling starts from the present bounds and not from the ones first set, so rounding and
    // snapping add up. The field began at x = 101 and is at 81 when the panel has its first width
    // again.
    d.SetPanelWidth(600);
    EXPECT_EQ(d.Bounds(f), QRect(81, 21, 201, 41)); // scaled to (82, 202), then snapped
    // A panel of width 0 scales every field to nothing, and nothing comes back from 0.
    d.P().SetSnapToGrid(false);
    d.SetPanelWidth(0);
    d.SetPanelWidth(600);
    EXPECT_EQ(d.Bounds(f).width(), 0);
}

TEST(DesignerModel, PreviewTagsEveryOccurrenceCaseBlind) {
    cover::PreviewTags tags;
    tags.Date = "1/2/03";
    tags.Time = "1:05pm";
    tags.Subject = "Quote";
    struct Row {
        const char* line;
        const char* shown;
    } rows[] = {
        {"$N of $N", "0 of 0"},
        {"To: $R", "To: "},
        {"Date: $D", "Date: 1/2/03"},
        {"date: $d", "date: 1/2/03"},
        {"$t $T", "1:05pm 1:05pm"},
        {"$M and $A stay", "$M and $A stay"},
        {"$s/$S/$P/$I/$F", "Quote/Quote/0//"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(cover::ExpandPreviewTags(r.line, tags), QString(r.shown)) << r.line;
    // The value put in is the tag itself, so a search that started again at the same place would
    // never end. Going on behind the inserted value still finds the second tag.
    EXPECT_EQ(cover::ReplaceTag("$r$R", "$R", "$R"), "$R$R"); // an inserted value is not searched again

    // The locales are named here so that the results don't depend on the settings of the machine
    // that runs the test.
    const QLocale us(QLocale::English, QLocale::UnitedStates), de(QLocale::German, QLocale::Germany);
    EXPECT_EQ(cover::PreviewTimeText(QTime(13, 5, 9), us), "1:05pm");
    // Midnight is hour 12 on the 12-hour clock. Seconds are dropped in each of these results.
    EXPECT_EQ(cover::PreviewTimeText(QTime(0, 7, 0), us), "12:07am");
    EXPECT_EQ(cover::PreviewTimeText(QTime(13, 5, 9), de), "13:05");
    EXPECT_EQ(cover::PreviewDateText(QDate(2003, 1, 2), us), "1/2/03");
}

TEST(DesignerModel, TextLinesDrawnAtScaledLinePitch) {
    Designer d;
    const int f = d.Field(cover::FieldKind::Text, {100, 100, 200, 60});
    d.P().SetText(f, "X\r\nX");
    // The image has the output size that the panel's geometry reports, so the fields are drawn at
    // their scaled places and not cut off.
    QImage page(854, 1105, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        // The painter lives in a block of its own because it has to finish with the image before
        // the pixels are read.
        QPainter painter(&page);
        d.P().DrawFields(painter);
    }
    const double s = d.P().Geometry().OutputScale();
    const int lh = cover::LineHeight(d.P().Fields()[std::size_t(f)].ShownFont());
    // The second line's place is rounded from its own scaled position. Rounding the pitch once and
    // adding it up could put later lines some pixels off.
    const int y0 = cover::Round(100 * s), y1 = cover::Round((100 + lh) * s);
    EXPECT_EQ(y0, 142);
    // Both lines hold the same letter, so their first inked rows lie equally far below the top of
    // their lines, and the difference between them is the pitch. A first value of -1 is checked
    // separately, since two lines without ink would also have a fixed difference.
    const auto first = InkRows(page, y0, y1), second = InkRows(page, y1, y1 + lh);
    ASSERT_NE(first.first, -1);
    ASSERT_NE(second.first, -1);
    EXPECT_EQ(second.first - first.first, y1 - y0);
    // A word too wide for the field wraps onto lines of its own.
    d.P().SetText(f, "WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW");
    const auto lines = cover::WrappedLines("WWWWWWWWWW WWWWWWWWWW WWWWWWWWWW",
                                           d.P().Fields()[std::size_t(f)].ShownFont(), 196);
    // How many words fit on a line depends on the font, so just the least number of lines is
    // checked. The next check joins the lines to show that wrapping lost and repeated no letter.
    EXPECT_GE(lines.size(), 2);
    EXPECT_EQ(lines.join("").remove(' '), QString(30, 'W'));
}

TEST(DesignerRuler, StepsAndMarks) {
    // The conversion is 1 / 0.03937, which is slightly more than the exact 25.4.
    EXPECT_NEAR(cover::InchesToMillimetres(1), 25.4000508, 1e-7);
    cover::RulerModel inches; // 600 pixels for 8.5 inches
    auto items = inches.Items();
    // Steps are a tenth of an inch, 7.0588 pixels, and begin at step 1, so items[i] is step i + 1.
    // 8.5 inches give 85 steps: whole inches are numbers, half inches are plus signs and the rest
    // ticks.
    ASSERT_EQ(items.size(), 85u);
    EXPECT_NEAR(inches.PixelsPerInch(), 70.588, 1e-3);
    using Kind = cover::RulerItem::Kind;
    EXPECT_EQ(items[0].kind, Kind::Tick);
    EXPECT_EQ(items[0].at, QPoint(7, 8));
    EXPECT_EQ(items[4].kind, Kind::Plus);
    EXPECT_EQ(items[4].position, 35);
    // Text starts a little before its position so that it sits centred on it: 35 - 3 = 32 for a
    // plus or a single digit, and 7 pixels before for the two digits of "10".
    EXPECT_EQ(items[4].at, QPoint(32, 1));
    EXPECT_EQ(items[9].kind, Kind::Number);
    EXPECT_EQ(items[9].text, "1");
    EXPECT_EQ(items[9].position, 71);
    EXPECT_EQ(items[9].at, QPoint(68, 1));
    EXPECT_EQ(items[84].text, "+"); // 8.5 inches
    inches.SetInches(11);
    inches.SetPixels(900);
    EXPECT_EQ(inches.Items()[99].text, "10");
    EXPECT_EQ(inches.Items()[99].at, QPoint(inches.Items()[99].position - 7, 1));

    cover::RulerModel cm;
    cm.SetRulerMetric(true);
    items = cm.Items();
    // Metric steps are 2.5 mm, four to a centimetre. 8.5 inches are 215.9 mm, which holds 86 whole
    // steps, so items[3] is 1 cm, items[1] the half before it and items[39] 10 cm.
    ASSERT_EQ(items.size(), 86u);
    EXPECT_NEAR(cm.PixelsPerCm(), 27.79, 0.01);
    EXPECT_EQ(items[3].text, "1");
    EXPECT_EQ(items[3].at, QPoint(items[3].position - 2, 1));
    EXPECT_EQ(items[1].text, "+");
    EXPECT_EQ(items[39].text, "10");
    EXPECT_EQ(items[39].at, QPoint(items[39].position - 5, 1));

    cover::RulerModel offset;
    offset.SetOffset(100);
    items = offset.Items();
    // Steps that the offset pushes to 0 or below are left out. Step 14 would be at 99 - 100 = -1,
    // so the list begins with step 15.
    EXPECT_EQ(items.front().step, 15); // round(15 x 7.0588) - 100 = 6
    EXPECT_EQ(items.front().position, 6);
    for (const auto& item : items)
        EXPECT_GT(item.position, 0);

    cover::RulerModel vertical;
    vertical.SetHorizontal(false);
    // Turning the ruler upright also changes its length and inches to those of a vertical ruler,
    // so sizes of one's own have to be set after this call.
    EXPECT_EQ(vertical.Pixels(), 900);
    EXPECT_EQ(vertical.Inches(), 11.0);
    items = vertical.Items();
    EXPECT_EQ(items[9].at, QPoint(4, items[9].position - 6));
    EXPECT_EQ(items[0].at, QPoint(7, items[0].position));
    EXPECT_EQ(items[4].at, QPoint(4, items[4].position - 7));

    cover::RulerModel marks;
    EXPECT_TRUE(marks.MarkLines().empty());
    EXPECT_FALSE(marks.SetRulerMarks(-5, -1)); // below -1 is -1: nothing changes
    // The result tells whether the marks changed, so a caller can repaint just when it is needed.
    // A mark at 0 is drawn; -1 means no mark.
    EXPECT_TRUE(marks.SetRulerMarks(0, 120));
    EXPECT_EQ(marks.MarkLines(), (std::vector<int>{0, 120}));
    marks.SetOffset(50);
    // The offset is taken off when the lines are asked for: 120 - 50 = 70 stays, while 0 - 50
    // falls outside and is left out.
    EXPECT_EQ(marks.MarkLines(), (std::vector<int>{70}));
    EXPECT_FALSE(marks.SetPixels(0));
    // Pixels per inch are the pixels divided by the inches, so a length of 0 inches would leave
    // the ruler without a scale.
    EXPECT_FALSE(marks.SetInches(0));
}

TEST(DesignerTemplate, SavedTemplateReadsBackFieldForField) {
    TempDir dir;
    const std::string bmp = NetpbmBmp(dir.path(), "rgb:ff/80/00", 6, 4);
    ASSERT_FALSE(bmp.empty());
    Designer d;
    d.P().SetDragOrigin({30, 40});
    const int text = d.P().AddTextField();
    d.P().SetText(text, "To: $R\r\nFrom: $F");
    QFont font("DejaVu Serif");
    font.setPointSize(14);
    font.setBold(true);
    font.setItalic(true);
    d.P().ApplyFont(text, font);
    const int image = d.P().AddImageField();
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(QByteArray::fromStdString(bmp), "BMP"));
    d.P().SetPicture(image, picture);
    d.P().AddImageField(); // empty
    d.SetMetric(1);
    ASSERT_TRUE(d.P().Modified());
    const auto file = dir / "letter.fcp";
    d.SaveToFile(file);
    // A save that succeeds clears the modified flag.
    EXPECT_FALSE(d.P().Modified());

    Designer read;
    read.LoadFromFile(file);
    ASSERT_EQ(read.P().FieldCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& a = d.P().Fields()[std::size_t(i)];
        const auto& b = read.P().Fields()[std::size_t(i)];
        EXPECT_EQ(b.Kind, a.Kind);
        EXPECT_EQ(b.Bounds, a.Bounds);
        EXPECT_EQ(b.Font, a.Font);
        EXPECT_EQ(b.Text, a.Text);
        EXPECT_EQ(b.Bitmap, a.Bitmap);
        // Comparing two QImages also compares their formats. Converting both sides makes the check
        // answer for size and pixels, whatever format each picture was kept in.
        EXPECT_EQ(b.Picture.convertToFormat(QImage::Format_RGB32),
                  a.Picture.convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_EQ(read.P().Fields()[0].Font.Name, "DejaVu Serif");
    EXPECT_EQ(read.P().Fields()[0].Font.Size, 14);
    EXPECT_TRUE(read.P().Fields()[0].Font.Bold);
    EXPECT_EQ(read.P().Fields()[1].Picture.pixel(0, 0), qRgb(255, 128, 0));
    EXPECT_EQ(read.Metric(), 1);
    // The metric setting reaches the rulers when it comes from a file too.
    EXPECT_TRUE(read.HorizontalRuler.Metric());
    EXPECT_FALSE(read.P().Modified());
    EXPECT_EQ(read.P().SelectedField(), 2); // placed like new fields: the last stays selected
    // Loading starts placing from (0, 0) and adds three fields, so the origin ends at 3 x 5 = 15,
    // whatever places the file gives the fields.
    EXPECT_EQ(read.P().DragOrigin(), QPoint(15, 15));
    // Saving what was read gives the same file.
    const auto again = dir / "again.fcp";
    read.SaveToFile(again);
    EXPECT_EQ(ReadFile(again), ReadFile(file));
}

TEST(DesignerTemplate, RefusedFilesLeaveTheDesignerAsItWas) {
    TempDir dir;
    Designer d;
    d.P().AddTextField();
    d.SetPageWidth(8.27);
    const std::string version = TemplateBytes().Header().I32(0).str();
    // Four characters are replaced by four on a copy, so the length of the file stays right and
    // the version text is the one thing that differs.
    WriteFile(dir / "v2.fcp", std::string(version).replace(1, 4, "2.00"));
    WriteFile(dir / "short.fcp", TemplateBytes().Header(600, 776, 5, 5).I32(1).str());
    // The last name is never written, so this round covers a file that can't be opened.
    for (const char* name : {"v2.fcp", "short.fcp", "missing.fcp"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(d.LoadFromFile(dir / name), cover::TemplateError);
        EXPECT_EQ(d.P().FieldCount(), 1);
        // The comparison can be exact, because a refused load must not touch the number at all.
        EXPECT_EQ(d.PageWidth(), 8.27);
        EXPECT_TRUE(d.P().Modified());
    }
    // A save that fails leaves the page modified.
    d.P().ClearModified();
    d.P().SetModified();
    EXPECT_THROW(d.SaveToFile(dir / "no-such-folder" / "x.fcp"), cover::TemplateError);
    EXPECT_TRUE(d.P().Modified());
}

// What is typed, pasted or loaded past what a template holds is not kept, so that every template
// the designer saves reads back: texts are cut to what the other fields leave, a picture is made
// smaller to fit the pixels left, and a page of too many fields is not saved.
TEST(DesignerTemplate, WhatGoesPastATemplatesBoundsIsNotKept) {
    TempDir dir;
    Designer d;
    const int a = d.Field(cover::FieldKind::Text, {10, 10, 200, 20});
    const int b = d.Field(cover::FieldKind::Text, {10, 40, 200, 20});
    const int c = d.Field(cover::FieldKind::Text, {10, 70, 200, 20});
    d.P().SetText(a, std::string(cover::kMaxFieldText + 10, 'a'));
    // The two line ends take the last four places, so this text is exactly as long as a field may
    // hold and is kept whole.
    d.P().SetText(b, std::string(cover::kMaxFieldText - 4, 'b') + "\r\n\r\n");
    d.P().SetText(c, "ccc");
    EXPECT_EQ(d.P().Fields()[std::size_t(a)].Text.size(), cover::kMaxFieldText);
    EXPECT_EQ(d.P().Fields()[std::size_t(b)].Text.size(), cover::kMaxFieldText);
    // Each field has its own limit and all texts share another. With a and b full, one character
    // is left for c.
    EXPECT_EQ(d.P().Fields()[std::size_t(c)].Text, "c");
    // Never between a CR and its LF: one place left, and the CR LF does not fit.
    d.P().SetText(c, "\r\n");
    EXPECT_EQ(d.P().Fields()[std::size_t(c)].Text, "");
    d.P().SetText(a, "short");
    // Shortening a gives its room back at once, and the old text of c doesn't count against its
    // new one.
    d.P().SetText(c, "ccc");
    EXPECT_EQ(d.P().Fields()[std::size_t(c)].Text, "ccc");

    // A picture of a whole budget fits; another one is made smaller to fit what is left, with
    // its proportions; with nothing left it is refused and the field stays as it was.
    const int big = d.Field(cover::FieldKind::Image, {300, 10, 100, 100});
    const int small = d.Field(cover::FieldKind::Image, {300, 200, 100, 100});
    QImage whole(2048, 1024, QImage::Format_RGB32);
    whole.fill(Qt::red);
    ASSERT_TRUE(d.P().SetPicture(big, whole));
    EXPECT_EQ(d.P().Fields()[std::size_t(big)].Picture.size(), QSize(2048, 1024));
    QImage photo(4000, 3000, QImage::Format_RGB32);
    photo.fill(Qt::blue);
    ASSERT_TRUE(d.P().SetPicture(small, photo));
    const QSize fitted = d.P().Fields()[std::size_t(small)].Picture.size();
    EXPECT_LE(std::uint64_t(fitted.width()) * fitted.height() + 2048 * 1024,
              cover::kMaxTemplatePicturePixels);
    // The lower bound makes sure that the picture isn't shrunk more than needed. 2048 x 1024 =
    // 2097152 pixels are left, and 2040 x 1020 = 2080800 is about 99% of that. A 4:3 picture can
    // come as near as 1672 x 1254 = 2096688.
    EXPECT_GE(std::uint64_t(fitted.width()) * fitted.height(), 2040u * 1020);
    EXPECT_NEAR(double(fitted.width()) / fitted.height(), 4.0 / 3, 0.01);
    EXPECT_EQ(d.P().Fields()[std::size_t(small)].Picture.pixel(0, 0), qRgb(0, 0, 255));
    // The picture being replaced doesn't count against the new one, so the field may use the
    // pixels it already holds.
    ASSERT_TRUE(d.P().SetPicture(small, whole)); // the pixels left, exactly
    const int third = d.Field(cover::FieldKind::Image, {300, 400, 100, 100});
    // Adding the third field marked the page modified. The flag is cleared to show that a refused
    // picture does not set it.
    d.P().ClearModified();
    EXPECT_FALSE(d.P().SetPicture(third, photo));
    EXPECT_TRUE(d.P().Fields()[std::size_t(third)].Bitmap.empty());
    EXPECT_FALSE(d.P().Modified());
    // Such a page is saved and read back whole.
    d.SaveToFile(dir / "full.fcp");
    Designer read;
    read.LoadFromFile(dir / "full.fcp");
    ASSERT_EQ(read.P().FieldCount(), d.P().FieldCount());
    for (int i = 0; i < d.P().FieldCount(); ++i) {
        EXPECT_EQ(read.P().Fields()[std::size_t(i)].Text, d.P().Fields()[std::size_t(i)].Text);
        EXPECT_EQ(read.P().Fields()[std::size_t(i)].Bitmap, d.P().Fields()[std::size_t(i)].Bitmap);
    }

    // One field more than a template holds: the save is refused, nothing is written and the page
    // stays modified.
    while (d.P().FieldCount() <= int(cover::kMaxTemplateFields))
        d.P().AddImageField();
    // The flag is clear before the save, so the last check holds only if the refused save sets it.
    d.P().ClearModified();
    EXPECT_THROW(d.SaveToFile(dir / "many.fcp"), cover::TemplateError);
    // The refusal has to come before the file is created, or a broken template would be left in
    // the folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "many.fcp"));
    EXPECT_TRUE(d.P().Modified());
}

} // namespace
} // namespace ov::test
