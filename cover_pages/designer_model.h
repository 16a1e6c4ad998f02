#pragma once
// The cover page designer without its widgets: the fields on the page panel with their pixel
// rectangles, the grid and snapping, moving and resizing by the eight handles (a resize that turns
// a field inside out continues with the opposite handle), new-field placement, centring, scaling
// when the panel changes size, the rulers, and saving and loading through the template format.
// The widgets (fax_designer.h) only paint this state and pass mouse input to it.
#include "cover_pages/cover_template.h"
#include "cover_pages/page_geometry.h"
#include "cover_pages/ruler_model.h"

#include <QFont>
#include <QImage>
#include <QLocale>
#include <QPoint>
#include <QRect>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QPainter;
class QTime;
class QDate;

namespace ov::cover {

// Drag kinds: what a press on a field does.
enum DragKind : std::uint8_t {
    kDragNone = 0,
    kDragMove = 1,
    kDragRight = 2,
    kDragLeft = 3,
    kDragBottom = 4,
    kDragTop = 5,
    kDragTopRight = 6,
    kDragBottomLeft = 7,
    kDragBottomRight = 8,
    kDragTopLeft = 9,
};
// The handles of a field, clockwise from the top-left corner.
inline constexpr std::array<std::uint8_t, 8> kHandleOrder = {9, 5, 6, 2, 8, 4, 7, 3};
inline constexpr int kHandleSize = 5;

// Top-left corner of the 5 x 5 handle of `kind` on the rectangle (L, T, W, H); (0, 0) for a kind
// that is no handle.
QPoint HandlePos(std::uint8_t kind, const QRect& bounds);

// v limited to [lower, upper], the upper bound applied first: when the bounds cross, lower wins.
int ClampUpperFirst(int v, int lower, int upper);

// The handle a corner drag continues with once the field has been turned inside out.
std::uint8_t CornerKindAfterResize(std::uint8_t kind, int width, int height);

// Preview texts of the tags: the date in the locale's short format; the time as "1:05pm" (no
// seconds, no blank before the designator, lower case) where the locale counts 12 hours, the
// locale's short time where it counts 24.
QString PreviewDateText(const QDate& date, const QLocale& locale);
QString PreviewTimeText(const QTime& time, const QLocale& locale);
// Every occurrence of `tag` (compared without regard to case) replaced by `value`; the inserted
// value is not searched again.
QString ReplaceTag(const QString& line, const QString& tag, const QString& value);

struct PreviewTags {
    int Pages = 0;      // $N
    int PageNumber = 0; // $P
    QString Sender;     // $F
    QString Recipient;  // $R
    QString Subject;    // $S
    QString StationId;  // $I
    QString Date;       // $D
    QString Time;       // $T
};
// A line with its tags in the order D, T, N, P, F, R, S, I replaced; "$M" and "$A" stay.
QString ExpandPreviewTags(const QString& line, const PreviewTags& tags);

// The lines of a text as a word-wrapping box `width` pixels wide shows them (hard lines at CR LF,
// CR or LF; a word too long for a line is broken): the first `max_lines` of them, or all.
QStringList WrappedLines(const QString& text, const QFont& font, int width, int max_lines = -1);
// Text height plus external leading of a font.
int LineHeight(const QFont& font);

// Inner width of a text field's box: its flat border and margin take 2 pixels on each side.
inline constexpr int kTextBoxInset = 2;

struct DesignerField {
    int Id = 0; // stable while the field lives, for the widgets
    FieldKind Kind = FieldKind::Text;
    QRect Bounds; // panel pixels: left, top, width, height
    bool Selected = false;
    std::uint8_t Drag = kDragNone; // what a press would do now
    // Text fields: the stored font record (face, size and styles as shown; charset and colour kept)
    // and the text (Windows-1252, CR LF line breaks).
    FieldFontRecord Font;
    std::string Text;
    // Image fields: the picture as stored (BMP file image, empty: none) and decoded.
    std::string Bitmap;
    QImage Picture;

    QFont ShownFont() const;
};

// The page panel: fields in z-order (first = bottom), grid, selection and dragging.
class FaxPanelModel {
public:
    enum class Button { Left, Right, Middle };

    FaxPanelModel();

    // --- Events to the widgets ---
    std::function<void(bool)> OnSelect;              // a left click ended, a field was added
    std::function<void(int, int, int, int)> OnMarks; // ruler marks: left, top, width, height; -1s hide
    std::function<void()> ProcessMessages;           // during a drag step

    // --- Page, grid, snapping ---
    int Width() const { return geometry_.PanelWidth; }
    int Height() const { return geometry_.PanelHeight; }
    const PageGeometry& Geometry() const { return geometry_; }
    // A size change of the panel: fields are scaled by the new over the old size and snapped.
    void SetBounds(int width, int height);
    void SetPageWidth(double inches);
    void SetPageHeight(double inches);
    bool ShowGrid() const { return show_grid_; }
    bool SnapToGrid() const { return snap_; }
    int GridX() const { return grid_x_; }
    int GridY() const { return grid_y_; }
    int GridMaxX() const { return grid_max_x_; }
    int GridMaxY() const { return grid_max_y_; }
    void SetShowGrid(bool on) { show_grid_ = on; }
    // Switching snapping on snaps every field.
    void SetSnapToGrid(bool on);
    // Ignored unless above 0; snapping, when on, is applied again.
    void SetGridX(int v);
    void SetGridY(int v);
    int SnapX(int v) const;
    int SnapY(int v) const;
    int SnapWidth(int left, int w) const;
    int SnapHeight(int top, int h) const;
    // Grid dots: (1 + i x GridX, 1 + j x GridY) inside the panel.
    std::vector<QPoint> GridDots(const QRect& area) const;

    // --- Fields ---
    const std::vector<DesignerField>& Fields() const { return fields_; }
    int FieldCount() const { return int(fields_.size()); }
    int IndexOf(int id) const;
    // Top-most selected field, or -1.
    int SelectedField() const;
    bool HasSelection() const { return SelectedField() >= 0; }
    // Create a field (text 200 pixels wide and one line high, image 120 x 120) at DragOrigin and
    // select it; DragOrigin then moves by (5, 5). Return its index.
    int AddTextField();
    int AddImageField();
    void DeleteSelectedFields();
    void CenterSelectedField(bool horizontal);
    void ClearSelection();
    void ClearFields();
    void SetFieldBounds(int index, const QRect& bounds);
    void SetSelected(int index, bool selected);
    // Text, font and picture of a field; each marks the page modified. A text is cut to what the
    // field and the template hold (kMaxFieldText, kMaxTemplateText).
    void SetText(int index, std::string text);
    // The font dialog's result: the font is taken and the field made as high as its lines.
    void ApplyFont(int index, const QFont& font);
    // A picture loaded into an image field (stored as a bitmap), made smaller when the template's
    // pictures would take more than kMaxTemplatePicturePixels; false (nothing changed) when the
    // other pictures leave no room for it.
    bool SetPicture(int index, const QImage& picture);

    // --- Mouse: `sender` is a field's index or -1 for the panel; points are in the sender's
    // coordinates ---
    void MouseDown(int sender, QPoint p, Button button, bool double_click);
    void MouseMove(int sender, QPoint p, bool left_held);
    void MouseUp(int sender, QPoint p, Button button);
    // The drag kind under the mouse, as a field's parts report it (body 1, handles 2-9).
    void SetDragKind(int index, std::uint8_t kind);
    QPoint DragOrigin() const { return drag_origin_; }
    void SetDragOrigin(QPoint p) { drag_origin_ = p; }
    bool Dragging() const { return dragging_; }
    // The drag kind whose cursor the panel shows.
    std::uint8_t CursorKind() const { return cursor_kind_; }

    // --- Modes and state ---
    bool EditMode() const { return edit_mode_; }
    void SetEditMode(bool on) { edit_mode_ = on; }
    bool Modified() const { return modified_; }
    void SetModified() { modified_ = true; }
    void ClearModified() { modified_ = false; }
    PreviewTags Tags;

    // --- Template ---
    // The fields as template records (inches); clears Modified.
    std::vector<CoverField> SaveFields();
    // Replaces the fields by the records, placed like new fields then given their own bounds (the
    // last one stays selected); clears Modified.
    void LoadFields(const std::vector<CoverField>& records);
    // Draws every field in z-order at output scale (854 pixels for the panel's width). A page for a
    // fax file takes `smooth_text` false: the fax's black-and-white dots keep only solid ink, and
    // smoothed edges of small letters would fade away.
    void DrawFields(QPainter& painter, bool smooth_text = true) const;

private:
    int AddField(FieldKind kind);
    void PlaceNewField(int index);
    void SnapAllFields();
    void Marks(const QRect& r);
    void HideMarks();
    void DragStep(DesignerField& field, QPoint p);

    PageGeometry geometry_{0, 0, 0, 0};
    bool show_grid_ = false;
    bool snap_ = false;
    int grid_x_ = 20, grid_y_ = 20;
    int grid_max_x_ = 1, grid_max_y_ = 1;
    bool edit_mode_ = false;
    bool modified_ = false;
    bool busy_ = false;
    bool dragging_ = false;
    std::uint8_t cursor_kind_ = 0;
    QPoint drag_origin_{0, 0};
    std::vector<DesignerField> fields_;
    int next_id_ = 1;
};

// The whole designer: the page panel, the two rulers and what the template header holds.
class FaxDesignerModel {
public:
    FaxDesignerModel(); // 600 x 776 pixels for 8.5 x 11 inches, not modified
    FaxDesignerModel(const FaxDesignerModel&) = delete;
    FaxDesignerModel& operator=(const FaxDesignerModel&) = delete;

    FaxPanelModel Panel;
    RulerModel HorizontalRuler;
    RulerModel VerticalRuler;
    std::function<void()> OnRulersChanged;

    int PanelWidth() const { return Panel.Width(); }
    int PanelHeight() const { return Panel.Height(); }
    double PageWidth() const { return Panel.Geometry().PageWidth; }
    double PageHeight() const { return Panel.Geometry().PageHeight; }
    std::uint8_t Metric() const { return metric_; }
    const std::array<std::uint8_t, kReservedSize>& Reserved() const { return reserved_; }

    void SetPanelWidth(int v);
    void SetPanelHeight(int v);
    // The panel keeps its width; its height follows the page's proportions.
    void SetPageWidth(double v);
    void SetPageHeight(double v);
    void SetMetric(std::uint8_t v);
    // Ruler marks for a field rectangle; -1 in all four hides them.
    void SetMarks(int left, int top, int width, int height);

    CoverTemplate SaveToTemplate();
    // Takes a template read with the version check (a file that fails it never reaches here, so
    // the designer keeps what it had).
    void LoadFromTemplate(const CoverTemplate& cover);
    // Throws TemplateError; a failed write leaves the page modified.
    void SaveToFile(const std::filesystem::path& file);
    void LoadFromFile(const std::filesystem::path& file); // throws TemplateError; unchanged then

private:
    void RulersChanged();

    std::uint8_t metric_ = 0;
    std::array<std::uint8_t, kReservedSize> reserved_{};
};

} // namespace ov::cover
