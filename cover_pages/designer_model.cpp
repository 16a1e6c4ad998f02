/*
 * Keeps the state of a cover page designer: a stack of text and image fields as pixel rectangles
 * on a panel, and two rulers that follow the panel. Templates hold inches, so loading turns them
 * into pixels through the panel's geometry and saving turns them back; panel and page sizes
 * therefore have to be set before the fields are loaded. The mouse methods share the drag origin,
 * a point in panel coordinates: a press sets it, each move shifts it with the field, and new
 * fields are placed at it. Results reach the outside through callbacks for marks, selection and
 * rulers, and a change flag tells whether there is something to save.
 */
#include "cover_pages/designer_model.h"

#include "app_core/clock.h"
#include "cover_pages/field_font.h"
#include "cover_pages/page_drawing.h"
#include "fax_documents/image_readers.h"
#include "platform/core/text_codec.h"

#include <QBuffer>
#include <QDate>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>
#include <QTextLayout>
#include <QTime>
#include <algorithm>
#include <cmath>

namespace ov::cover {
namespace {

// Pixel sizes a field starts with in AddField, before PlaceNewField fits it to the panel and the
// grid. A text field takes its height from its font instead.
constexpr int kNewTextWidth = 200;
constexpr int kNewImageSide = 120;
// Largest panel side the designer makes, whatever a template's page proportions ask for.
constexpr int kMaxPanelSide = 32767;

// Index of the AM/PM designator in a time format ("AP", "ap", "A" or "a" outside quotes); -1 when
// the format counts 24 hours.
int DesignatorIndex(const QString& format) {
    // Quoted parts are literal text, in which an "a" is no designator. A doubled quote switches
    // the state twice and so leaves it as it was.
    bool quoted = false;
    for (int i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == '\'') quoted = !quoted;
        if (!quoted && (c == 'a' || c == 'A')) return i;
    }
    return -1;
}

// A null image stands both for an empty string and for bytes that DecodeBmp refuses with a
// negative result; callers tell by isNull().
QImage DecodePicture(const std::string& bitmap) {
    QImage picture;
    if (bitmap.empty()) return picture;
    if (docs::DecodeBmp(reinterpret_cast<const std::uint8_t*>(bitmap.data()), bitmap.size(), picture) < 0)
        return {};
    return picture;
}

// The picture on white paper, as a BMP file image.
std::string EncodeBitmap(const QImage& picture) {
    if (picture.isNull()) return {};
    // Format_RGB32 keeps no transparency, so the picture is blended onto white first; without the
    // fill its clear parts would show whatever the new image's memory held.
    QImage flat(picture.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The inner block ends the painter before the image is handed to the writer.
        QPainter p(&flat);
        p.drawImage(0, 0, picture);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "BMP");
    if (!writer.write(flat)) return {};
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// A font as the screen shows it, with its point size made a pixel height there, for drawing on
// pages of another resolution.
QFont ScreenPixelFont(QFont font) {
    // pointSizeF() is -1 for a font already set in pixels, which stays as it is. Otherwise 8
    // points at 96 dpi come to 8 * 96 / 72 = 10.67 pixels before rounding. The floor of 1 is there
    // because Qt takes no pixel size of 0.
    if (font.pointSizeF() > 0) font.setPixelSize(std::max(1, Round(font.pointSizeF() * ScreenDpi() / 72)));
    return font;
}

} // namespace

// The point lies two pixels left of and above the edge pixel it marks. For a field at x 10 with
// width 100 the left handle is at 8 and the right one at 107, its last column being 109. A kind
// without a handle gives the origin.
QPoint HandlePos(std::uint8_t kind, const QRect& r) {
    const int L = r.x(), T = r.y(), W = r.width(), H = r.height();
    switch (kind) {
    case kDragRight:
        return {L + W - 3, T + H / 2 - 2};
    case kDragLeft:
        return {L - 2, T + H / 2 - 2};
    case kDragBottom:
        return {L + W / 2 - 2, T + H - 3};
    case kDragTop:
        return {L + W / 2 - 2, T - 2};
    case kDragTopRight:
        return {L + W - 3, T - 2};
    case kDragBottomLeft:
        return {L - 2, T + H - 3};
    case kDragBottomRight:
        return {L + W - 3, T + H - 3};
    case kDragTopLeft:
        return {L - 2, T - 2};
    default:
        return {0, 0};
    }
}

// The lower bound wins when the bounds cross, a case std::clamp does not allow. It arises when a
// field is larger than the panel: 50 between 0 and -20 becomes -20, then 0, so the field starts at
// the edge.
int ClampUpperFirst(int v, int lower, int upper) {
    return std::max(std::min(v, upper), lower);
}

// Chooses the kind a corner drag goes on with once a side has shrunk to nothing, so that the next
// step can pull the field open again. A side of 1 counts as collapsed too, since that is the
// smallest size the grid gives. The arrays hold plain numbers of drag kinds and must change along
// with the kDrag constants.
std::uint8_t CornerKindAfterResize(std::uint8_t kind, int width, int height) {
    const bool wide = width > 1, tall = height > 1;
    if (wide && tall) return kind;
    // Columns: only the height collapsed, only the width, both.
    const int column = wide ? 0 : tall ? 1 : 2;
    switch (kind) {
    case kDragTopRight:
        return std::array<std::uint8_t, 3>{8, 9, 7}[column];
    case kDragBottomLeft:
        return std::array<std::uint8_t, 3>{9, 8, 6}[column];
    case kDragBottomRight:
        return std::array<std::uint8_t, 3>{6, 7, 9}[column];
    case kDragTopLeft:
        return std::array<std::uint8_t, 3>{7, 6, 8}[column];
    default:
        return kind;
    }
}

QString PreviewDateText(const QDate& date, const QLocale& locale) {
    return locale.toString(date, QLocale::ShortFormat);
}

QString PreviewTimeText(const QTime& time, const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // The designator is looked for in the format, not in the finished text, because only there can
    // it be told from literal words.
    int at = DesignatorIndex(format);
    if (at < 0) return locale.toString(time, format);
    // "h:mm AP" -> "h:mmAP": no blank before the designator, and all of it in small letters.
    int blank = at;
    while (blank > 0 && (format[blank - 1].isSpace() || format[blank - 1] == QChar(0x202F)))
        --blank;
    // In "h:mm AP" the designator is at 5 and the blank at 4, so one character goes, and seven
    // minutes past three in the afternoon reads "3:07pm". A designator at the start of the format
    // removes nothing.
    format.remove(blank, at - blank);
    return locale.toString(time, format).toLower();
}

QString ReplaceTag(const QString& line, const QString& tag, const QString& value) {
    // An empty tag would match at every position without moving on, and the loop would not end.
    if (tag.isEmpty()) return line;
    QString out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = line.indexOf(tag, from, Qt::CaseInsensitive);
        if (at < 0) break;
        out += line.mid(from, at - from);
        out += value;
        // The search goes on behind the tag in the source line, not in the output, so a value that
        // contains its own tag is not expanded again.
        from = at + tag.size();
    }
    out += line.mid(from);
    return out;
}

// Each replacement works on the result of the one before, so the order matters: a sender text
// holding "$R" gets the recipient put in, while "$F" inside the subject stays as it is because
// senders are done by then.
QString ExpandPreviewTags(const QString& line, const PreviewTags& tags) {
    QString out = ReplaceTag(line, "$D", tags.Date);
    out = ReplaceTag(out, "$T", tags.Time);
    out = ReplaceTag(out, "$N", QString::number(tags.Pages));
    out = ReplaceTag(out, "$P", QString::number(tags.PageNumber));
    out = ReplaceTag(out, "$F", tags.Sender);
    out = ReplaceTag(out, "$R", tags.Recipient);
    out = ReplaceTag(out, "$S", tags.Subject);
    return ReplaceTag(out, "$I", tags.StationId);
}

// Breaks first at the hard line breaks, then at the width in pixels. A negative max_lines means no
// limit; otherwise layout stops as soon as that many lines exist, which keeps long texts cheap.
QStringList WrappedLines(const QString& text, const QFont& font, int width, int max_lines) {
    QStringList lines;
    auto full = [&] { return max_lines >= 0 && lines.size() >= max_lines; };
    const std::string cp = platform::ToCp1252(text);
    for (std::string_view hard : HardLines(cp)) {
        if (full()) break;
        const QString line = platform::FromCp1252(hard);
        if (line.isEmpty()) {
            // A blank line keeps its own entry, so that the lines after it stay at their height on
            // the page.
            lines << QString();
            continue;
        }
        QTextLayout layout(line, font);
        QTextOption option;
        // Breaks between words where it can, and inside a word that is wider than the box by
        // itself.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid() && !full(); l = layout.createLine()) {
            // The width has to be set before the line is read: it decides how many characters the
            // line takes and where the next createLine() starts.
            l.setLineWidth(std::max(width, 1));
            lines << line.mid(l.textStart(), l.textLength());
        }
        layout.endLayout();
    }
    return lines;
}

int LineHeight(const QFont& font) {
    return QFontMetrics(font).lineSpacing();
}

QFont DesignerField::ShownFont() const {
    return FontFromRecord(Font, false);
}

// ---------------------------------------------------------------------------------------------
// Page panel

FaxPanelModel::FaxPanelModel() = default;

void FaxPanelModel::SetBounds(int width, int height) {
    // The old size is read before the geometry changes, as the fields are scaled by new over old.
    // Going from 600 to 300 pixels, a field at 100 with width 200 lands at 50 with width 100,
    // before snapping.
    const int old_w = Width(), old_h = Height();
    geometry_.PanelWidth = width;
    geometry_.PanelHeight = height;
    // Last grid column inside the panel, set before the loop because the Snap methods use it.
    // Columns lie at 1, 1 + grid and so on: 600 pixels with a grid of 8 give 599 / 8 * 8 + 1 =
    // 593.
    grid_max_x_ = (Width() - 1) / grid_x_ * grid_x_ + 1;
    grid_max_y_ = (Height() - 1) / grid_y_ * grid_y_ + 1;
    const double sx = old_w == 0 ? 0 : double(width) / old_w;
    const double sy = old_h == 0 ? 0 : double(height) / old_h;
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
        const QRect& b = it->Bounds;
        // The left edge is snapped first, since the room left for the width depends on where it
        // ends up. The same holds for top and height.
        const int L = SnapX(Round(b.x() * sx));
        const int W = SnapWidth(L, Round(b.width() * sx));
        const int T = SnapY(Round(b.y() * sy));
        const int H = SnapHeight(T, Round(b.height() * sy));
        it->Bounds = QRect(L, T, W, H);
        if (it->Selected) Marks(it->Bounds);
    }
}

void FaxPanelModel::SetPageWidth(double inches) {
    if (inches == geometry_.PageWidth) return;
    geometry_.PageWidth = inches;
    // Setting the same size again scales by 1 on a panel that has one: the fields keep their
    // pixels, apart from snapping, and a selected field reports its marks anew.
    SetBounds(Width(), Height());
    modified_ = true;
}

void FaxPanelModel::SetPageHeight(double inches) {
    if (inches == geometry_.PageHeight) return;
    geometry_.PageHeight = inches;
    SetBounds(Width(), Height());
    modified_ = true;
}

// Switching on moves the fields to the grid at once and counts as a change; switching off leaves
// them where they are.
void FaxPanelModel::SetSnapToGrid(bool on) {
    if (on == snap_) return;
    snap_ = on;
    if (!on) return;
    SnapAllFields();
    modified_ = true;
}

void FaxPanelModel::SnapAllFields() {
    for (DesignerField& f : fields_) {
        const int L = SnapX(f.Bounds.x()), T = SnapY(f.Bounds.y());
        f.Bounds = QRect(L, T, SnapWidth(L, f.Bounds.width()), SnapHeight(T, f.Bounds.height()));
    }
}

void FaxPanelModel::SetGridX(int v) {
    // The grid step is a divisor in the Snap methods, so zero and negative steps are refused.
    if (v <= 0 || v == grid_x_) return;
    grid_x_ = v;
    grid_max_x_ = (Width() - 1) / grid_x_ * grid_x_ + 1;
    if (snap_) {
        // SetSnapToGrid ignores a value it already has, so going off and on again is what makes it
        // snap the fields to the new step.
        SetSnapToGrid(false);
        SetSnapToGrid(true);
    }
}

void FaxPanelModel::SetGridY(int v) {
    if (v <= 0 || v == grid_y_) return;
    grid_y_ = v;
    grid_max_y_ = (Height() - 1) / grid_y_ * grid_y_ + 1;
    if (snap_) {
        SetSnapToGrid(false);
        SetSnapToGrid(true);
    }
}

// With a grid of 8 the columns are 1, 9, 17 and so on: 14 gives 13 / 8 = 1.6, rounded to 2, so 17.
// Positions outside the grid go to its first or last column.
int FaxPanelModel::SnapX(int v) const {
    if (!snap_) return v;
    if (v < 1) return 1;
    if (v <= grid_max_x_) return Round(double(v - 1) / grid_x_) * grid_x_ + 1;
    return grid_max_x_;
}

int FaxPanelModel::SnapY(int v) const {
    if (!snap_) return v;
    if (v < 1) return 1;
    if (v <= grid_max_y_) return Round(double(v - 1) / grid_y_) * grid_y_ + 1;
    return grid_max_y_;
}

// The extra pixel makes the field's last column a grid column too: at left 9 a width of 21 becomes
// 3 * 8 + 1 = 25, ending on 33. A width reaching past the grid is cut to what lies between left
// and the last grid column.
int FaxPanelModel::SnapWidth(int left, int w) const {
    if (!snap_) return w;
    if (w < 0) return 0;
    if (w + left <= grid_max_x_) return Round(double(w) / grid_x_) * grid_x_ + 1;
    return grid_max_x_ - left;
}

int FaxPanelModel::SnapHeight(int top, int h) const {
    if (!snap_) return h;
    if (h < 0) return 0;
    if (h + top <= grid_max_y_) return Round(double(h) / grid_y_) * grid_y_ + 1;
    return grid_max_y_ - top;
}

std::vector<QPoint> FaxPanelModel::GridDots(const QRect& area) const {
    std::vector<QPoint> dots;
    const QRect panel(0, 0, Width(), Height());
    const QRect r = area.intersected(panel);
    if (r.isEmpty()) return dots;
    // First column and row at or after the area's corner.
    const int i0 = std::max(0, (r.left() - 1 + grid_x_ - 1) / grid_x_);
    const int j0 = std::max(0, (r.top() - 1 + grid_y_ - 1) / grid_y_);
    // The divisions above round up: for an area starting at 10 and a grid of 8, (10 - 1 + 7) / 8 =
    // 2, so the first column is 17. QRect's right() and bottom() are the last pixels inside, hence
    // the <= in both loops.
    for (int y = 1 + j0 * grid_y_; y <= r.bottom(); y += grid_y_)
        for (int x = 1 + i0 * grid_x_; x <= r.right(); x += grid_x_)
            dots.emplace_back(x, y);
    return dots;
}

// An index shifts when a field below it is deleted, an Id does not; MouseMove uses this to find
// its field again.
int FaxPanelModel::IndexOf(int id) const {
    for (int i = 0; i < FieldCount(); ++i)
        if (fields_[std::size_t(i)].Id == id) return i;
    return -1;
}

// Searches from the top of the stack, so with several fields selected the topmost one is found.
int FaxPanelModel::SelectedField() const {
    for (int i = FieldCount() - 1; i >= 0; --i)
        if (fields_[std::size_t(i)].Selected) return i;
    return -1;
}

int FaxPanelModel::AddField(FieldKind kind) {
    DesignerField field;
    // Ids only count up, so the Id of a deleted field does not come to name a newer one.
    field.Id = next_id_++;
    field.Kind = kind;
    if (kind == FieldKind::Text)
        field.Bounds = QRect(0, 0, kNewTextWidth, LineHeight(field.ShownFont()) + 4);
    else
        field.Bounds = QRect(0, 0, kNewImageSide, kNewImageSide);
    fields_.push_back(std::move(field));
    const int index = FieldCount() - 1;
    PlaceNewField(index);
    return index;
}

int FaxPanelModel::AddTextField() {
    return AddField(FieldKind::Text);
}
int FaxPanelModel::AddImageField() {
    return AddField(FieldKind::Image);
}

void FaxPanelModel::PlaceNewField(int index) {
    ClearSelection();
    DesignerField& f = fields_[std::size_t(index)];
    // The field goes where the mouse was last pressed, moved back to fit: on a 600 pixel panel a
    // 200 pixel wide field asked for at 550 starts at 400.
    int x = ClampUpperFirst(drag_origin_.x(), 0, Width() - f.Bounds.width());
    int y = ClampUpperFirst(drag_origin_.y(), 0, Height() - f.Bounds.height());
    int w = f.Bounds.width(), h = f.Bounds.height();
    x = SnapX(x);
    y = SnapY(y);
    w = SnapWidth(x, w);
    h = SnapHeight(y, h);
    // An empty text field is one line high on the page.
    if (f.Kind == FieldKind::Text && f.Text.empty()) h = SnapHeight(y, LineHeight(f.ShownFont()) + 4);
    f.Bounds = QRect(x, y, w, h);
    f.Selected = true;
    if (OnSelect) OnSelect(true);
    modified_ = true;
    // The next field added without a click in between is offset, so it does not hide this one.
    drag_origin_ += QPoint(5, 5);
}

void FaxPanelModel::DeleteSelectedFields() {
    bool deleted = false;
    // Going from the end, an erase shifts only fields that have been looked at already.
    for (int i = FieldCount() - 1; i >= 0; --i) {
        if (!fields_[std::size_t(i)].Selected) continue;
        fields_.erase(fields_.begin() + i);
        deleted = true;
    }
    if (deleted) modified_ = true;
    HideMarks();
}

void FaxPanelModel::CenterSelectedField(bool horizontal) {
    const int i = SelectedField();
    if (i < 0) return;
    QRect& b = fields_[std::size_t(i)].Bounds;
    // On a 600 pixel panel a field of 200 belongs at 200; with a grid of 8 SnapX makes that 201.
    // Centring moves only the topmost selected field.
    if (horizontal)
        b.moveLeft(SnapX(Round((Width() - b.width()) / 2.0)));
    else
        b.moveTop(SnapY(Round((Height() - b.height()) / 2.0)));
    Marks(b);
    modified_ = true;
}

void FaxPanelModel::ClearSelection() {
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
        it->Selected = false;
}

void FaxPanelModel::ClearFields() {
    fields_.clear();
    modified_ = true;
}

// Takes the rectangle as it is, without snapping it or fitting it to the panel.
void FaxPanelModel::SetFieldBounds(int index, const QRect& bounds) {
    fields_[std::size_t(index)].Bounds = bounds;
}

void FaxPanelModel::SetSelected(int index, bool selected) {
    fields_[std::size_t(index)].Selected = selected;
}

void FaxPanelModel::SetText(int index, std::string text) {
    DesignerField& f = fields_[std::size_t(index)];
    // What the other fields leave of the template's characters.
    std::size_t others = 0;
    // Texts are held in Windows-1252, one byte to a character, so size() counts characters.
    for (const DesignerField& other : fields_)
        if (&other != &f) others += other.Text.size();
    // If the other fields hold 40000 characters, 65535 - 40000 = 25535 are left, less than a
    // single field's own limit. The inner min keeps the unsigned subtraction from wrapping round.
    text = FieldText(std::move(text),
                     std::min(kMaxFieldText, kMaxTemplateText - std::min(others, kMaxTemplateText)));
    // Compared after the cut, so entering the same overlong text again is no change.
    if (f.Text == text) return;
    f.Text = std::move(text);
    modified_ = true;
}

// Stores the font and makes the field as high as its text needs at the present width, though no
// lower than the panel's foot.
void FaxPanelModel::ApplyFont(int index, const QFont& font) {
    DesignerField& f = fields_[std::size_t(index)];
    StoreFont(font, f.Font);
    const QFont shown = f.ShownFont();
    // Lines below the panel's foot change nothing: the height stops there.
    const int room = std::max(0, Height() - f.Bounds.y()) / std::max(LineHeight(shown), 1) + 1;
    // For a field at 700 on a 776 pixel panel with 13 pixel lines, room is 76 / 13 + 1 = 6, the
    // last one for a line cut by the foot. An empty text still counts as one line.
    const int lines = std::max<int>(
        1, int(WrappedLines(platform::FromCp1252(f.Text), shown, f.Bounds.width() - 2 * kTextBoxInset, room)
                   .size()));
    int h = ClampUpperFirst(LineHeight(shown) * lines + 4, 0, Height() - f.Bounds.y());
    f.Bounds.setHeight(SnapHeight(f.Bounds.y(), h));
    if (f.Selected) Marks(f.Bounds);
    modified_ = true;
}

bool FaxPanelModel::SetPicture(int index, const QImage& picture) {
    DesignerField& f = fields_[std::size_t(index)];
    // The pixels the other pictures leave: a larger picture is made smaller to fit, as the page
    // shows no more of it.
    std::uint64_t others = 0;
    for (const DesignerField& other : fields_)
        if (&other != &f && !other.Picture.isNull())
            others += std::uint64_t(other.Picture.width()) * other.Picture.height();
    // Unsigned arithmetic: without the min, pictures above the bound would wrap round to an
    // enormous room.
    const std::uint64_t room = kMaxTemplatePicturePixels - std::min(others, kMaxTemplatePicturePixels);
    QImage fitted = picture;
    const std::uint64_t pixels = std::uint64_t(picture.width()) * std::uint64_t(picture.height());
    if (pixels > room) {
        // Both sides shrink by the same factor, hence the square root: 4000 x 4000 pixels into a
        // free room of 4194304 give 0.512, about 2048 x 2048. Cutting the sides to whole pixels
        // keeps the product within the room.
        const double shrink = std::sqrt(double(room) / double(pixels));
        const int w = int(picture.width() * shrink), h = int(picture.height() * shrink);
        // Nothing has been stored yet, so on false the field keeps its old picture. With no room
        // left the factor is 0 and the call ends here.
        if (w < 1 || h < 1) return false;
        fitted = picture.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    f.Bitmap = EncodeBitmap(fitted);
    // The picture shown is decoded from the bytes that will be saved, so both are the same. A null
    // picture passes through as empty bytes and clears the field.
    f.Picture = DecodePicture(f.Bitmap);
    if (f.Picture.isNull()) f.Bitmap.clear();
    modified_ = true;
    return true;
}

void FaxPanelModel::Marks(const QRect& r) {
    if (OnMarks) OnMarks(r.x(), r.y(), r.width(), r.height());
}

// Four times -1 stands for no field; SetMarks turns it into ruler marks at -1 and -2, before the
// panel's first pixel.
void FaxPanelModel::HideMarks() {
    if (OnMarks) OnMarks(-1, -1, -1, -1);
}

// A point comes relative to the field under the mouse, or to the panel when sender is negative;
// the origin is kept in panel coordinates either way. Pressing selects nothing yet, which is left
// to MouseUp.
void FaxPanelModel::MouseDown(int sender, QPoint p, Button button, bool double_click) {
    if (sender >= 0) {
        drag_origin_ = p + fields_[std::size_t(sender)].Bounds.topLeft();
        if (button == Button::Left && !double_click) dragging_ = true;
    } else {
        drag_origin_ = p;
    }
}

void FaxPanelModel::MouseUp(int sender, QPoint p, Button button) {
    if (button == Button::Left) {
        // A left release leaves just the field under it selected, or none when it falls on the
        // bare panel.
        ClearSelection();
        if (sender < 0) {
            HideMarks();
            if (OnSelect) OnSelect(false);
        } else {
            dragging_ = false;
            DesignerField& f = fields_[std::size_t(sender)];
            f.Selected = true;
            Marks(f.Bounds);
            if (OnSelect) OnSelect(true);
        }
    } else if (button == Button::Right) {
        // The right button only sets the place where the next new field goes.
        drag_origin_ = sender >= 0 ? p + fields_[std::size_t(sender)].Bounds.topLeft() : p;
    }
}

void FaxPanelModel::SetDragKind(int index, std::uint8_t kind) {
    fields_[std::size_t(index)].Drag = kind;
}

void FaxPanelModel::MouseMove(int sender, QPoint p, bool left_held) {
    // ProcessMessages below may deliver another mouse move before this one is done; busy_ keeps
    // that one from starting a step of its own.
    if (sender >= 0 && dragging_ && left_held && !busy_) {
        busy_ = true;
        // Index and reference may both be stale after ProcessMessages, so the field is remembered
        // by its Id.
        const int id = fields_[std::size_t(sender)].Id;
        DesignerField& field = fields_[std::size_t(sender)];
        // In edit mode a plain move drag leaves a text field in place; its resize drags still
        // work.
        const bool moves_text = field.Drag == kDragMove && edit_mode_ && field.Kind == FieldKind::Text;
        if (!moves_text) DragStep(field, p);
        if (ProcessMessages) ProcessMessages();
        busy_ = false;
        // Waiting messages may have changed the field list.
        sender = IndexOf(id);
        if (!moves_text && sender >= 0) {
            if (fields_[std::size_t(sender)].Selected) Marks(fields_[std::size_t(sender)].Bounds);
            modified_ = true;
        }
    }
    const std::uint8_t kind = sender >= 0 ? fields_[std::size_t(sender)].Drag : std::uint8_t(kDragNone);
    if (kind != cursor_kind_) cursor_kind_ = kind;
}

// Applies one mouse step to the field. The point counts from the field's own corner, which moves
// along with it, so X is directly the new width for the right edge, while L + X is the mouse's
// place on the panel.
void FaxPanelModel::DragStep(DesignerField& field, QPoint p) {
    const int L = field.Bounds.x(), T = field.Bounds.y(), W = field.Bounds.width(), H = field.Bounds.height();
    const int PW = Width(), PH = Height();
    const int X = p.x(), Y = p.y();
    // The edges a resize moves.
    auto right = [&] { return SnapWidth(L, ClampUpperFirst(X, 0, PW - L)); };
    auto bottom = [&] { return SnapHeight(T, ClampUpperFirst(Y, 0, PH - T)); };
    // The opposite edge stays put, apart from snapping: L 100, W 50 and X 20 give a left of 120
    // and a width of 50 + 100 - 120 = 30, still ending at 150. The left edge cannot pass the right
    // one.
    auto left = [&](int& l, int& w) {
        l = SnapX(ClampUpperFirst(L + X, 0, L + W));
        w = SnapWidth(l, ClampUpperFirst(W + L - l, 0, PW - l));
    };
    auto top = [&](int& t, int& h) {
        t = SnapY(ClampUpperFirst(T + Y, 0, T + H));
        h = SnapHeight(t, ClampUpperFirst(H + T - t, 0, PH - t));
    };
    int l = L, t = T, w = W, h = H;
    switch (field.Drag) {
    case kDragMove: {
        // The mouse counts only as far as the panel's edge. With the field at 100, the origin at
        // 110 and the mouse at 130, the new left is 100 + 130 - 110 = 120.
        const int px = ClampUpperFirst(L + X, 0, PW), py = ClampUpperFirst(T + Y, 0, PH);
        l = ClampUpperFirst(L + px - drag_origin_.x(), 0, PW - W);
        t = ClampUpperFirst(T + py - drag_origin_.y(), 0, PH - H);
        if (snap_) {
            l = SnapX(l);
            t = SnapY(t);
            // Snapping may round up and push the far edge past the last grid column; one step back
            // corrects that.
            if (W + l - 1 > grid_max_x_) l -= grid_x_;
            if (H + t - 1 > grid_max_y_) t -= grid_y_;
        }
        field.Bounds = QRect(l, t, W, H);
        // The origin moves by what the field moved, not by what the mouse did. With a grid of 8
        // and a field at 9, a 3 pixel move changes nothing, but it is not lost: at 5 pixels in all
        // the field jumps to 17 and the origin by 8.
        drag_origin_ += QPoint(l - L, t - T);
        return;
    }
    case kDragRight:
        w = right();
        // A side dragged shut hands over to the opposite side, so the same drag can open the field
        // in the other direction.
        if (w < 2) field.Drag = kDragLeft;
        break;
    case kDragLeft:
        left(l, w);
        if (w < 2) field.Drag = kDragRight;
        break;
    case kDragBottom:
        h = bottom();
        if (h < 2) field.Drag = kDragTop;
        break;
    case kDragTop:
        top(t, h);
        if (h < 2) field.Drag = kDragBottom;
        break;
    case kDragTopRight:
        top(t, h);
        w = right();
        break;
    case kDragBottomLeft:
        left(l, w);
        h = bottom();
        break;
    case kDragBottomRight:
        w = right();
        h = bottom();
        break;
    case kDragTopLeft:
        left(l, w);
        top(t, h);
        break;
    default:
        return;
    }
    field.Bounds = QRect(l, t, w, h);
    // Corners are turned only here, once both the width and the height of this step are known.
    if (field.Drag >= kDragTopRight) field.Drag = CornerKindAfterResize(field.Drag, w, h);
}

// Turns the fields into records in inches, in the same bottom to top order. It also clears the
// change flag, so a caller that then fails to store them has to set it again.
std::vector<CoverField> FaxPanelModel::SaveFields() {
    std::vector<CoverField> records;
    for (const DesignerField& f : fields_) {
        CoverField r;
        r.Kind = f.Kind;
        r.Bounds = {geometry_.PixelsToInchesX(f.Bounds.x()), geometry_.PixelsToInchesY(f.Bounds.y()),
                    geometry_.PixelsToInchesX(f.Bounds.width()),
                    geometry_.PixelsToInchesY(f.Bounds.height())};
        if (f.Kind == FieldKind::Text) {
            r.Font = f.Font;
            r.Text = f.Text;
        } else {
            // Bytes that could not be decoded on loading are not written back; the field is saved
            // as an empty image.
            r.Bitmap = f.Picture.isNull() ? std::string() : f.Bitmap;
        }
        records.push_back(std::move(r));
    }
    modified_ = false;
    return records;
}

void FaxPanelModel::LoadFields(const std::vector<CoverField>& records) {
    ClearFields();
    for (const CoverField& r : records) {
        // AddField gives the Id and also places and selects the field; the placement is
        // overwritten below, and after the loop the last field is the selected one.
        const int i = AddField(r.Kind);
        DesignerField& f = fields_[std::size_t(i)];
        // The stored position is taken as it is, without snapping, so opening a template does not
        // shift its fields.
        f.Bounds =
            QRect(geometry_.InchesToPixelsX(r.Bounds.Left), geometry_.InchesToPixelsY(r.Bounds.Top),
                  geometry_.InchesToPixelsX(r.Bounds.Width), geometry_.InchesToPixelsY(r.Bounds.Height));
        f.Font = r.Font;
        f.Text = r.Text;
        f.Bitmap = r.Bitmap;
        f.Picture = DecodePicture(r.Bitmap);
    }
    // Has to come last, since ClearFields and each AddField set the flag.
    modified_ = false;
}

void FaxPanelModel::DrawFields(QPainter& painter, bool smooth_text) const {
    const double s = geometry_.OutputScale();
    const QRectF page(0, 0, geometry_.OutputWidth(), geometry_.OutputHeight());
    PreviewTags tags = Tags;
    // The clock is read once, so that all fields of one drawing show the same date and time.
    const QDateTime now = app::CurrentDateTime();
    tags.Date = PreviewDateText(now.date(), QLocale());
    tags.Time = PreviewTimeText(now.time(), QLocale());
    for (const DesignerField& f : fields_) {
        const QRect& b = f.Bounds;
        if (f.Kind == FieldKind::Image) {
            StretchDraw(painter, OutputRect(b.x(), b.y(), b.width(), b.height(), s), f.Picture, page);
            continue;
        }
        const QFont shown = f.ShownFont();
        const int lh = LineHeight(shown);
        QFont drawn = ScreenPixelFont(shown);
        if (!smooth_text) drawn.setStyleStrategy(QFont::NoAntialias);
        painter.setFont(drawn);
        painter.setPen(TemplateColour(f.Font.Color));
        // Each line is painted with its background, covering what fields lower in the stack drew
        // there.
        painter.setBackgroundMode(Qt::OpaqueMode);
        const QFontMetrics metrics(painter.font());
        const int x = Round(b.x() * s);
        // Only the lines that reach the page are laid out.
        const int room = s > 0 && lh > 0 ? int(std::max(0.0, page.height() / s - b.y()) / lh) + 2 : -1;
        // Lines are broken with the font and width of the panel, not of the output, so they break
        // alike at every scale. With 76 panel pixels left on the page and 13 pixel lines, room is
        // 5 + 2 = 7; -1 lifts the limit when there is no scale or line height to divide by.
        const QStringList lines =
            WrappedLines(platform::FromCp1252(f.Text), shown, b.width() - 2 * kTextBoxInset, room);
        for (int i = 0; i < lines.size(); ++i) {
            // Worked out from the line number each time, so rounding errors do not add up down the
            // page.
            const int y = Round((b.y() + double(i) * lh) * s);
            if (y > page.height()) break;
            // Tags are filled in after wrapping, so a long value lengthens its line instead of
            // moving the lines below.
            const QString line = ExpandPreviewTags(lines[i], tags);
            // drawText takes the baseline, so the ascent is added to the top of the line.
            if (!line.isEmpty()) painter.drawText(QPoint(x, y + metrics.ascent()), line);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Designer

FaxDesignerModel::FaxDesignerModel() {
    VerticalRuler.SetHorizontal(false);
    // The lambda holds this, so the model has to stay at one address while the panel can call it.
    Panel.OnMarks = [this](int l, int t, int w, int h) { SetMarks(l, t, w, h); };
    SetPanelWidth(600);
    SetPanelHeight(776);
    SetPageWidth(8.5);
    SetPageHeight(11.0);
    // The page setters above mark the panel as changed; a new designer starts without anything to
    // save.
    Panel.ClearModified();
}

void FaxDesignerModel::RulersChanged() {
    if (OnRulersChanged) OnRulersChanged();
}

void FaxDesignerModel::SetPanelWidth(int v) {
    v = std::clamp(v, 0, kMaxPanelSide);
    if (v == Panel.Width()) return;
    Panel.SetBounds(v, Panel.Height());
    HorizontalRuler.SetPixels(v);
    RulersChanged();
}

void FaxDesignerModel::SetPanelHeight(int v) {
    v = std::clamp(v, 0, kMaxPanelSide);
    if (v == Panel.Height()) return;
    Panel.SetBounds(Panel.Width(), v);
    VerticalRuler.SetPixels(v);
    RulersChanged();
}

void FaxDesignerModel::SetPageWidth(double v) {
    HorizontalRuler.SetInches(v);
    Panel.SetPageWidth(v);
    // The panel keeps its width and takes its height from the page: 600 pixels for 8.5 x 11 inches
    // give 776. A page width of 0 would divide by zero and leaves the height alone.
    if (PageWidth() != 0) SetPanelHeight(Round(PageHeight() * PanelWidth() / PageWidth()));
    RulersChanged();
}

void FaxDesignerModel::SetPageHeight(double v) {
    VerticalRuler.SetInches(v);
    Panel.SetPageHeight(v);
    if (PageWidth() != 0) SetPanelHeight(Round(PageHeight() * PanelWidth() / PageWidth()));
    RulersChanged();
}

// The value is kept as given for saving, while the rulers take any non-zero value as metric.
void FaxDesignerModel::SetMetric(std::uint8_t v) {
    if (v == metric_) return;
    metric_ = v;
    HorizontalRuler.SetRulerMetric(v != 0);
    VerticalRuler.SetRulerMetric(v != 0);
    RulersChanged();
}

void FaxDesignerModel::SetMarks(int left, int top, int width, int height) {
    const bool h = HorizontalRuler.SetRulerMarks(left, left + width);
    const bool v = VerticalRuler.SetRulerMarks(top, top + height);
    // Both rulers are set before the test; joined into one || expression, a change in the first
    // would skip the second.
    if (h || v) RulersChanged();
}

CoverTemplate FaxDesignerModel::SaveToTemplate() {
    CoverTemplate cover;
    cover.Header.PanelWidth = PanelWidth();
    cover.Header.PanelHeight = PanelHeight();
    cover.Header.PageWidth = PageWidth();
    cover.Header.PageHeight = PageHeight();
    cover.Header.Metric = metric_;
    cover.Header.Reserved = reserved_;
    cover.Fields = Panel.SaveFields();
    return cover;
}

// The order matters. The page setters work out the panel height again from the page proportions,
// so for a page with a width the stored PanelHeight does not last. The fields come last because
// their inches are converted with the final geometry.
void FaxDesignerModel::LoadFromTemplate(const CoverTemplate& cover) {
    const CoverPageHeader& h = cover.Header;
    SetPanelWidth(h.PanelWidth);
    SetPanelHeight(h.PanelHeight);
    SetPageWidth(h.PageWidth);
    SetPageHeight(h.PageHeight);
    SetMetric(h.Metric);
    reserved_ = h.Reserved;
    Panel.LoadFields(cover.Fields);
}

void FaxDesignerModel::SaveToFile(const std::filesystem::path& file) {
    // Building the template clears the change flag, which the catch block sets again if writing
    // fails.
    const CoverTemplate cover = SaveToTemplate();
    try {
        WriteCoverTemplateFile(file, cover);
    } catch (...) {
        // Not saved: the changes still wait to be saved.
        Panel.SetModified();
        throw;
    }
}

void FaxDesignerModel::LoadFromFile(const std::filesystem::path& file) {
    // The file is read and decoded completely, version check included, before anything here
    // changes, so a TemplateError leaves the open design as it was.
    LoadFromTemplate(ReadCoverTemplateFile(file, true));
}

} // namespace ov::cover
