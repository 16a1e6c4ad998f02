/*
 * Shows the cover page designer on screen and turns mouse, keyboard and dialog input into calls on
 * its model. A mouse event on a handle or field goes in panel coordinates to
 * TFaxPanel::FieldMouse, which hands it to the model and then runs Sync. Sync rebuilds the widgets
 * from the model's fields, so a widget never decides its own position, selection or stacking.
 * Fields are matched to widgets by id, because an index can change when fields are added or
 * removed. Code that changes the page through TFaxDesigner must end in ModelChanged, which syncs
 * the panel first and then lays out and repaints the rulers.
 */
#include "cover_pages/fax_designer.h"

#include "cover_pages/field_font.h"
#include "platform/core/text_codec.h"
#include "platform/imaging/tiff_document.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFontDialog>
#include <QImageReader>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>

namespace ov::cover {
namespace {

// Buttons other than left and right, such as the extra side buttons, count as the middle one.
FaxPanelModel::Button ModelButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton:
        return FaxPanelModel::Button::Left;
    case Qt::RightButton:
        return FaxPanelModel::Button::Right;
    default:
        return FaxPanelModel::Button::Middle;
    }
}

// Opposite handles share a cursor, so the shape stays right when a resize turns the field inside
// out. Moving and no drag both show the plain arrow.
Qt::CursorShape CursorFor(std::uint8_t kind) {
    switch (kind) {
    case kDragRight:
    case kDragLeft:
        return Qt::SizeHorCursor;
    case kDragBottom:
    case kDragTop:
        return Qt::SizeVerCursor;
    case kDragTopRight:
    case kDragBottomLeft:
        return Qt::SizeBDiagCursor; // rising: north-east to south-west
    case kDragBottomRight:
    case kDragTopLeft:
        return Qt::SizeFDiagCursor; // falling: north-west to south-east
    default:
        return Qt::ArrowCursor;
    }
}

// Texts in the box have LF line breaks, in the template CR LF.
QString BoxText(const std::string& text) {
    // The pair CR LF must go first: replacing lone CRs first would turn one line break into two.
    return platform::FromCp1252(text).replace("\r\n", "\n").replace('\r', '\n');
}
// Breaks are brought to LF before they are widened, so text that already holds CR LF is not
// doubled: "a\r\nb" becomes "a\nb" and then "a\r\nb" again, not "a\r\r\nb".
std::string StoredText(QString text) {
    return platform::ToCp1252(text.replace("\r\n", "\n").replace('\n', "\r\n"));
}

// The patterns come from the image formats Qt can read at run time, so installed plug-ins extend
// the list. Two semicolons separate the filters in a Qt file dialog.
QString PictureFilter() {
    QStringList patterns;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        patterns << "*." + QString::fromLatin1(format).toLower();
    // Names that differ only in case have become equal by now and would be listed twice.
    patterns.removeDuplicates();
    return "All pictures (" + patterns.join(' ') + ");;Bitmaps (*.bmp)";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Ruler

TRuler::TRuler(const RulerModel& model, QWidget* parent) : QFrame(parent), model_(model) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    QFont small = font();
    // A size in pixels, not points, keeps the labels in step with the ruler's pixel positions on
    // every screen resolution.
    small.setPixelSize(10);
    setFont(small);
}

// Draws the model's ticks and labels first and the mark lines last, so that the marks of a field
// stay visible over the scale.
void TRuler::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    const int ascent = fontMetrics().ascent();
    for (const RulerItem& item : model_.Items()) {
        if (item.kind == RulerItem::Kind::Tick) {
            p.setPen(Qt::black);
            p.drawPoint(item.at);
        } else {
            p.setPen(Qt::blue);
            // The item's point is the top of the label, while drawText expects the baseline, hence
            // the shift down by the ascent.
            p.drawText(item.at + QPoint(0, ascent), item.text);
        }
    }
    p.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // A mark is one coordinate along the ruler, drawn across its whole thickness: a vertical line
    // on the horizontal ruler, a horizontal one on the other.
    for (int m : model_.MarkLines()) {
        if (model_.Horizontal())
            p.drawLine(m, 0, m, height());
        else
            p.drawLine(0, m, width(), m);
    }
}

// ---------------------------------------------------------------------------------------------
// Handles and fields

TStretchHandle::TStretchHandle(TFaxPanel* panel, int field_id, std::uint8_t kind)
    : QWidget(panel), HandleKind(kind), panel_(panel), field_id_(field_id) {
    // Mouse tracking reports moves without a button held, which is how the handle announces its
    // drag kind before the press. It stays hidden until Sync finds its field selected.
    setFixedSize(kHandleSize, kHandleSize);
    setMouseTracking(true);
    hide();
}

void TStretchHandle::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Qt::black);
}

// Also serves double clicks and releases: the event's own type travels along, and FieldMouse tells
// them apart by it.
void TStretchHandle::mousePressEvent(QMouseEvent* e) {
    panel_->FieldMouse(field_id_, e->type(), mapTo(panel_, e->position().toPoint()), e->button(),
                       e->buttons());
}
void TStretchHandle::mouseDoubleClickEvent(QMouseEvent* e) {
    mousePressEvent(e);
}
void TStretchHandle::mouseMoveEvent(QMouseEvent* e) {
    // The kind is announced only while the left button is up. During a resize the model may have
    // switched to the opposite handle, and announcing this handle's kind again would undo that.
    if (!(e->buttons() & Qt::LeftButton)) panel_->SetDragKind(field_id_, HandleKind);
    panel_->FieldMouse(field_id_, e->type(), mapTo(panel_, e->position().toPoint()), e->button(),
                       e->buttons());
}
void TStretchHandle::mouseReleaseEvent(QMouseEvent* e) {
    mousePressEvent(e);
}

// The handles are children of the panel, not of the field, so they are placed in panel coordinates
// and are not clipped to the field's rectangle.
TBaseField::TBaseField(TFaxPanel* panel, int id) : QWidget(panel), Id(id), panel_(panel) {
    setMouseTracking(true);
    for (std::uint8_t kind : kHandleOrder)
        handles_.push_back(new TStretchHandle(panel, id, kind));
}

// As the panel is their Qt parent, the handles would outlive the field if they were not deleted
// here. Deleting a child widget also takes it off its parent's list, so the panel does not delete
// it again.
TBaseField::~TBaseField() {
    for (TStretchHandle* h : handles_)
        delete h;
}

// Places the field and its eight handles from the model's rectangle; the handles show only while
// the field is selected.
void TBaseField::Sync(const DesignerField& field) {
    setGeometry(field.Bounds);
    for (TStretchHandle* h : handles_) {
        h->move(HandlePos(h->HandleKind, field.Bounds));
        h->setVisible(field.Selected);
    }
}

void TBaseField::Forward(QEvent* event, QPoint panel_pos) {
    auto* e = static_cast<QMouseEvent*>(event);
    // The kind is set before the move is passed on, so the model handles the move already knowing
    // that a press here would drag the whole field.
    if (event->type() == QEvent::MouseMove) panel_->SetDragKind(Id, kDragMove);
    panel_->FieldMouse(Id, event->type(), panel_pos, e->button(), e->buttons());
}

// Catches mouse events of the inner box, which covers the field and would otherwise receive them
// in its place. Their positions are mapped from the watched widget to the panel.
bool TBaseField::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto* w = static_cast<QWidget*>(watched);
        Forward(event, w->mapTo(panel_, static_cast<QMouseEvent*>(event)->position().toPoint()));
        break;
    }
    default:
        break;
    }
    // False lets the inner box handle the event as well, so a text box being edited still places
    // its caret and selects text.
    return false;
}

void TBaseField::mousePressEvent(QMouseEvent* e) {
    Forward(e, mapTo(panel_, e->position().toPoint()));
}
void TBaseField::mouseDoubleClickEvent(QMouseEvent* e) {
    mousePressEvent(e);
}
void TBaseField::mouseMoveEvent(QMouseEvent* e) {
    mousePressEvent(e);
}
void TBaseField::mouseReleaseEvent(QMouseEvent* e) {
    mousePressEvent(e);
}

TTextField::TTextField(TFaxPanel* panel, int id) : TBaseField(panel, id), TextBox(new QPlainTextEdit(this)) {
    // A flat one-pixel border and a one-pixel margin: the text starts kTextBoxInset in.
    TextBox->setFrameStyle(QFrame::Box | QFrame::Plain);
    TextBox->setLineWidth(1);
    TextBox->document()->setDocumentMargin(kTextBoxInset - 1);
    TextBox->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    TextBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    TextBox->viewport()->setMouseTracking(true);
    // A QPlainTextEdit receives its mouse events on the viewport, so the filter and the tracking
    // belong there and not on the box itself.
    TextBox->viewport()->installEventFilter(this);
    // Text and border in the text colour on white paper, whatever the roles around the page are.
    TextBox->setForegroundRole(QPalette::Text);
    TextBox->setBackgroundRole(QPalette::Base);
    QPalette p = TextBox->palette();
    p.setColor(QPalette::Base, Qt::white);
    TextBox->setPalette(p);
    // Only typing may reach the model. Sync also changes the text, and an inert box holds just its
    // visible lines; without the guard those would overwrite the full stored text.
    connect(TextBox, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncing_) panel_->TextEdited(Id, TextBox->toPlainText());
    });
    SetLive(false);
}

// Switches between a box that takes typing and an inert one that only displays. Sync reads this
// state to choose the text, so the panel calls SetLive before Sync.
void TTextField::SetLive(bool live) {
    TextBox->setReadOnly(!live);
    TextBox->setTextInteractionFlags(live ? Qt::TextEditorInteraction : Qt::NoTextInteraction);
    TextBox->setFocusPolicy(live ? Qt::StrongFocus : Qt::NoFocus);
    // Inert, it lets the clicks through to the field (and so to the panel).
    TextBox->setAttribute(Qt::WA_TransparentForMouseEvents, !live);
    // A box that turns inert must not keep the keyboard focus it had while live.
    if (!live && TextBox->hasFocus()) TextBox->clearFocus();
}

void TTextField::FocusTextBox() {
    if (!TextBox->isReadOnly()) TextBox->setFocus();
}

// Brings the box in line with the model, touching font, colour and text only where they differ,
// since each change can cause a new layout.
void TTextField::Sync(const DesignerField& field) {
    syncing_ = true;
    TBaseField::Sync(field);
    TextBox->setGeometry(rect());
    const QFont font = field.ShownFont();
    if (TextBox->font() != font) TextBox->setFont(font);
    QPalette p = TextBox->palette();
    const QColor colour = TemplateColour(field.Font.Color);
    if (p.color(QPalette::Text) != colour) {
        p.setColor(QPalette::Text, colour);
        TextBox->setPalette(p);
    }
    // A box that takes typing holds the whole text; an inert one only the lines it shows, so that
    // a long text is laid out only as far as it is seen. Either is made again only on a change.
    const bool live = !TextBox->isReadOnly();
    // Size counts as a change too: the width decides where an inert text wraps and the height how
    // many lines it needs.
    if (!shown_ || live != shown_live_ || field.Text != shown_text_ || font != shown_font_ ||
        size() != shown_size_) {
        QString text;
        if (live) {
            text = BoxText(field.Text);
        } else {
            // The extra line covers a partly visible one at the bottom: a height of 50 with lines
            // of 16 gives 3 + 1 = 4. The lower limit of 1 on the line height prevents a division
            // by zero.
            const int lines = std::max(0, height()) / std::max(LineHeight(font), 1) + 1;
            // Wrapping uses the width inside border and margin, so a field 200 wide wraps at 196,
            // and the wrapped lines are joined with hard breaks.
            text = WrappedLines(platform::FromCp1252(field.Text), font, width() - 2 * kTextBoxInset, lines)
                       .join('\n');
        }
        // setPlainText resets the caret and the undo history. After typing, the box normally holds
        // the stored text already, so it is left alone.
        if (TextBox->toPlainText() != text) TextBox->setPlainText(text);
        shown_ = true;
        shown_live_ = live;
        shown_text_ = field.Text;
        shown_font_ = font;
        shown_size_ = size();
    }
    syncing_ = false;
}

TImageField::TImageField(TFaxPanel* panel, int id) : TBaseField(panel, id), ImageBox(new QLabel(this)) {
    ImageBox->setScaledContents(true);
    ImageBox->setMouseTracking(true);
    // Once visible, the label covers the whole field, so its mouse events have to be picked up
    // through the filter.
    ImageBox->installEventFilter(this);
    ImageBox->hide();
}

void TImageField::Sync(const DesignerField& field) {
    TBaseField::Sync(field);
    ImageBox->setGeometry(rect());
    const bool has = !field.Picture.isNull();
    // The picture is taken again only when it changed: the key follows the image's data, which
    // copies of the field share.
    if (has && (!has_picture_ || picture_key_ != field.Picture.cacheKey())) {
        ImageBox->setPixmap(QPixmap::fromImage(field.Picture));
        picture_key_ = field.Picture.cacheKey();
    }
    has_picture_ = has;
    ImageBox->setVisible(has);
    update();
}

void TImageField::paintEvent(QPaintEvent*) {
    if (has_picture_) return;
    // Without a picture the field's dash-dot outline shows.
    QPainter p(this);
    p.setPen(QPen(Qt::black, 1, Qt::DashDotLine));
    // A one-pixel outline extends one pixel past the rectangle's width and height. Taking 1 off
    // keeps it inside: a field of 120 draws its last edge at pixel 119.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------------------------------------------
// Page panel

TFaxPanel::TFaxPanel(FaxPanelModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setMouseTracking(true);
    setAutoFillBackground(false);
    // The dialogs and the warning are held as replaceable functions, and each caller tests for an
    // empty one before using it. The font is overwritten only when the dialog is accepted.
    FontDialog = [this](QFont& font) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, this);
        if (ok) font = chosen;
        return ok;
    };
    PictureDialog = [this] { return QFileDialog::getOpenFileName(this, "Open", QString(), PictureFilter()); };
    Warn = [this](const QString& text) { QMessageBox::warning(this, "Orvane Fax 2000", text); };
    // User input is held back here so that no second mouse event enters the model while it is
    // still in the middle of a drag step.
    model_.ProcessMessages = [] { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); };
    Sync();
}

// Only the exposed area is filled, and only its grid dots are requested from the model.
void TFaxPanel::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), Qt::white);
    if (!model_.ShowGrid()) return;
    p.setPen(Qt::black);
    for (QPoint dot : model_.GridDots(event->rect()))
        p.drawPoint(dot);
}

// Makes the widgets match the model: drops those whose field is gone, creates missing ones, then
// updates and stacks all of them. It runs after nearly every model call and may be repeated
// freely, as unchanged parts are skipped.
void TFaxPanel::Sync() {
    if (size() != QSize(model_.Width(), model_.Height())) setFixedSize(model_.Width(), model_.Height());
    // Widgets of fields that are gone.
    for (auto it = widgets_.begin(); it != widgets_.end();) {
        if (model_.IndexOf(it->first) < 0)
            it = widgets_.erase(it);
        else
            ++it;
    }
    const int selected = model_.SelectedField();
    for (int i = 0; i < model_.FieldCount(); ++i) {
        const DesignerField& f = model_.Fields()[std::size_t(i)];
        // The lookup adds an empty entry for a new id, which the next lines fill with a widget of
        // the field's kind.
        auto& w = widgets_[f.Id];
        if (!w) {
            if (f.Kind == FieldKind::Text)
                w = std::make_unique<TTextField>(this, f.Id);
            else
                w = std::make_unique<TImageField>(this, f.Id);
            // A child created after its parent is already on screen stays hidden until it is shown
            // explicitly.
            w->show();
        }
        // Live first: a live box is given the whole text.
        if (auto* text = dynamic_cast<TTextField*>(w.get()))
            text->SetLive(model_.EditMode() && i == selected);
        w->Sync(f);
        w->raise(); // z-order: the list's order
    }
    // Raising the fields has put them above the handles, which are their siblings. Visible handles
    // go back on top so that they can be grasped even where another field overlaps.
    for (const auto& [id, w] : widgets_)
        for (TStretchHandle* h : w->Handles())
            if (h->isVisible()) h->raise();
    // In edit mode the selected text field's box takes the typing.
    const int live = model_.EditMode() && selected >= 0 ? model_.Fields()[std::size_t(selected)].Id : 0;
    // Focus moves only when the live field changes. Doing it on each Sync would pull the focus
    // back from other controls.
    if (live != live_field_) {
        live_field_ = live;
        if (auto* text = live ? dynamic_cast<TTextField*>(widgets_[live].get()) : nullptr)
            text->FocusTextBox();
    }
    if (model_.CursorKind() != shown_cursor_) {
        shown_cursor_ = model_.CursorKind();
        setCursor(CursorFor(shown_cursor_));
    }
    update();
}

// Returns null for -1, so the result of a search for the selected field can be passed in directly.
TBaseField* TFaxPanel::FieldWidget(int index) {
    if (index < 0 || index >= model_.FieldCount()) return nullptr;
    auto it = widgets_.find(model_.Fields()[std::size_t(index)].Id);
    return it == widgets_.end() ? nullptr : it->second.get();
}

TBaseField* TFaxPanel::SelectedField() {
    return FieldWidget(model_.SelectedField());
}

// The grid is only painted, so a repaint is enough; the snapping and grid size setters can move
// fields and therefore need a Sync.
void TFaxPanel::SetShowGrid(bool on) {
    model_.SetShowGrid(on);
    update();
}
void TFaxPanel::SetSnapToGrid(bool on) {
    model_.SetSnapToGrid(on);
    Sync();
}
void TFaxPanel::SetGridX(int v) {
    model_.SetGridX(v);
    Sync();
}
void TFaxPanel::SetGridY(int v) {
    model_.SetGridY(v);
    Sync();
}
void TFaxPanel::SetEditMode(bool on) {
    model_.SetEditMode(on);
    Sync();
}

// The widget exists only after Sync, which is why it is looked up afterwards. It belongs to the
// panel and is destroyed by the first Sync after its field is gone.
TTextField* TFaxPanel::AddTextField() {
    const int i = model_.AddTextField();
    Sync();
    return static_cast<TTextField*>(FieldWidget(i));
}

TImageField* TFaxPanel::AddImageField() {
    const int i = model_.AddImageField();
    Sync();
    return static_cast<TImageField*>(FieldWidget(i));
}

void TFaxPanel::DeleteSelectedFields() {
    model_.DeleteSelectedFields();
    Sync();
}
void TFaxPanel::CenterSelectedField(bool horizontal) {
    model_.CenterSelectedField(horizontal);
    Sync();
}
void TFaxPanel::ClearSelection() {
    model_.ClearSelection();
    Sync();
}
void TFaxPanel::ClearFields() {
    model_.ClearFields();
    Sync();
}

// Does nothing unless a text field is selected. The dialog starts from the font as shown, and the
// model takes over the accepted one.
void TFaxPanel::ChooseFont() {
    const int i = model_.SelectedField();
    if (i < 0 || model_.Fields()[std::size_t(i)].Kind != FieldKind::Text) return;
    QFont font = model_.Fields()[std::size_t(i)].ShownFont();
    if (FontDialog && FontDialog(font))
        model_.ApplyFont(i, font);
    else
        model_.SetModified();
    Sync();
}

void TFaxPanel::ChoosePicture() {
    const int i = model_.SelectedField();
    if (i < 0 || model_.Fields()[std::size_t(i)].Kind != FieldKind::Image || !PictureDialog) return;
    // The dialog runs its own event loop, during which the field list may change. The id is kept
    // and turned into an index again afterwards; a field that has vanished ends the call.
    const int id = model_.Fields()[std::size_t(i)].Id;
    const QString file = PictureDialog();
    const int index = model_.IndexOf(id);
    if (file.isEmpty() || index < 0) return;
    QImageReader reader(file);
    // Applies the orientation stored in the picture. The size limits treat width and height alike,
    // so a quarter turn does not affect them.
    reader.setAutoTransform(true);
    // The size is asked for before decoding, so an oversized picture is refused without allocating
    // its pixels. The product is taken in 64 bits: 50000 x 50000 is 2,500,000,000, too much for a
    // 32-bit int.
    const QSize size = reader.size();
    const bool too_large =
        size.isValid() &&
        (std::uint64_t(size.width()) * std::uint64_t(size.height()) > imaging::kMaxPagePixels ||
         size.width() > int(imaging::kMaxPageSide) || size.height() > int(imaging::kMaxPageSide));
    // A refused picture and an unreadable one both end up as a null image and share the message
    // below.
    const QImage picture = too_large ? QImage() : reader.read();
    if (picture.isNull()) {
        if (Warn)
            Warn("The picture " + file + " cannot be loaded" + (too_large ? ": it is too large." : "."));
        return;
    }
    // The template's other pictures may leave no room for it.
    if (!model_.SetPicture(index, picture)) {
        if (Warn) Warn("The picture " + file + " cannot be loaded: it is too large.");
        return;
    }
    Sync();
}

// Does not Sync by itself; the mouse handlers follow it with FieldMouse, which does.
void TFaxPanel::SetDragKind(int field_id, std::uint8_t kind) {
    const int i = model_.IndexOf(field_id);
    if (i >= 0) model_.SetDragKind(i, kind);
}

// No Sync is needed, as the box already shows what was typed. An id without a field is ignored.
void TFaxPanel::TextEdited(int field_id, const QString& text) {
    const int i = model_.IndexOf(field_id);
    if (i >= 0) model_.SetText(i, StoredText(text));
}

// Common entry for the mouse events of fields and handles; pos is in panel coordinates.
void TFaxPanel::FieldMouse(int field_id, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                           Qt::MouseButtons buttons) {
    const int i = model_.IndexOf(field_id);
    if (i < 0) return;
    // The model wants field coordinates. They are worked out from the field's present position, as
    // it moves during a drag: (130, 85) on the panel over a field at (100, 60) gives (30, 25).
    const QPoint p = pos - model_.Fields()[std::size_t(i)].Bounds.topLeft();
    switch (type) {
    case QEvent::MouseButtonPress:
        model_.MouseDown(i, p, ModelButton(button), false);
        break;
    case QEvent::MouseButtonDblClick:
        model_.MouseDown(i, p, ModelButton(button), true);
        break;
    case QEvent::MouseMove:
        // A move event names no button of its own, so the held state comes from the set of pressed
        // buttons.
        model_.MouseMove(i, p, buttons & Qt::LeftButton);
        break;
    case QEvent::MouseButtonRelease:
        model_.MouseUp(i, p, ModelButton(button));
        break;
    default:
        return;
    }
    Sync();
}

// Events on the bare page use sender -1, and panel coordinates are already what the model expects
// for it.
void TFaxPanel::mousePressEvent(QMouseEvent* e) {
    model_.MouseDown(-1, e->position().toPoint(), ModelButton(e->button()), false);
    Sync();
}
void TFaxPanel::mouseDoubleClickEvent(QMouseEvent* e) {
    model_.MouseDown(-1, e->position().toPoint(), ModelButton(e->button()), true);
    Sync();
}
void TFaxPanel::mouseMoveEvent(QMouseEvent* e) {
    model_.MouseMove(-1, e->position().toPoint(), e->buttons() & Qt::LeftButton);
    Sync();
}
void TFaxPanel::mouseReleaseEvent(QMouseEvent* e) {
    model_.MouseUp(-1, e->position().toPoint(), ModelButton(e->button()));
    Sync();
}

// ---------------------------------------------------------------------------------------------
// Scroll box and designer

TFaxScrollBox::TFaxScrollBox(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The page keeps the fixed size Sync gives it and scrolls, rather than being stretched to fill
    // the box.
    setWidgetResizable(false);
    // A hidden bar can still change its value, for instance when the box grows and the range
    // shrinks to nothing; such changes are not reported.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (horizontalScrollBar()->isVisible()) emit OnHScroll();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (verticalScrollBar()->isVisible()) emit OnVScroll();
    });
}

TFaxDesigner::TFaxDesigner(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    HorizontalRuler = new TRuler(model_.HorizontalRuler, this);
    VerticalRuler = new TRuler(model_.VerticalRuler, this);
    ScrollBox = new TFaxScrollBox(this);
    Panel = new TFaxPanel(model_.Panel, ScrollBox);
    ScrollBox->setWidget(Panel);
    ScrollBox->setBackgroundRole(QPalette::Dark);
    connect(ScrollBox, &TFaxScrollBox::OnHScroll, this, [this] { RefreshOffsets(); });
    connect(ScrollBox, &TFaxScrollBox::OnVScroll, this, [this] { RefreshOffsets(); });
    // Connected only once the rulers, the scroll box and the panel exist, because ModelChanged
    // uses all of them.
    model_.OnRulersChanged = [this] { ModelChanged(); };
    ModelChanged();
}

void TFaxDesigner::ModelChanged() {
    Panel->Sync();
    Layout();
    HorizontalRuler->update();
    VerticalRuler->update();
}

// Puts the rulers along the top and left edges and the scroll box in the remaining space. The
// lower limits of 0 keep sizes from going negative in a very small window.
void TFaxDesigner::Layout() {
    const QRect client = contentsRect();
    const int RW = kRulerThickness, RH = kRulerThickness;
    ScrollBox->setGeometry(client.x() + RW, client.y() + RH, std::max(0, client.width() - RW),
                           std::max(0, client.height() - RH));
    VerticalRuler->setGeometry(client.x(), client.y() + RH, RW,
                               std::max(0, std::min(client.height() - RH, model_.PanelHeight())));
    // The ruler ends with the page or with the window, whichever comes first: a page 600 wide gets
    // a ruler of 480 where only 480 fit, and of 600 where 900 would.
    HorizontalRuler->setGeometry(client.x() + RW, client.y(),
                                 std::max(0, std::min(client.width() - RW, model_.PanelWidth())), RH);
}

// Passes the scroll position to the rulers so that their scale lines up with the visible part of
// the page.
void TFaxDesigner::RefreshOffsets() {
    // The scroll box's top-left corner in page panel coordinates.
    const QPoint corner = Panel->mapFrom(ScrollBox->viewport(), QPoint(0, 0));
    // With the page scrolled 150 pixels to the right, the corner lies at x = 150. A page starting
    // right of the corner would give a negative value, which counts as 0. SetOffset's result
    // decides whether to repaint.
    if (model_.HorizontalRuler.SetOffset(std::max(0, corner.x()))) HorizontalRuler->update();
    if (model_.VerticalRuler.SetOffset(std::max(0, corner.y()))) VerticalRuler->update();
}

void TFaxDesigner::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Layout();
    // Must follow Layout, which can change the scroll range. A bar that becomes hidden sends no
    // signal, so the offsets are fetched here.
    RefreshOffsets();
}

void TFaxDesigner::SetPanelWidth(int v) {
    model_.SetPanelWidth(v);
    ModelChanged();
}
void TFaxDesigner::SetPanelHeight(int v) {
    model_.SetPanelHeight(v);
    ModelChanged();
}
void TFaxDesigner::SetPageWidth(double v) {
    model_.SetPageWidth(v);
    ModelChanged();
}
void TFaxDesigner::SetPageHeight(double v) {
    model_.SetPageHeight(v);
    ModelChanged();
}
void TFaxDesigner::SetMetric(std::uint8_t v) {
    model_.SetMetric(v);
    ModelChanged();
}
void TFaxDesigner::SetMarks(int left, int top, int width, int height) {
    model_.SetMarks(left, top, width, height);
    ModelChanged();
}

// A TemplateError passes through to the caller, which has to report it.
void TFaxDesigner::SaveToFile(const std::filesystem::path& file) {
    model_.SaveToFile(file);
}

// If loading throws, the lines below are skipped and the widgets go on showing the unchanged page.
void TFaxDesigner::LoadFromFile(const std::filesystem::path& file) {
    model_.LoadFromFile(file);
    ModelChanged();
    // The loaded page may have another size and so another scroll position, so the offsets are
    // read after the new layout.
    RefreshOffsets();
}

} // namespace ov::cover
