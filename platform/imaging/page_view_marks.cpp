// The edit control's annotation marks: their groups, the tools that draw them with the mouse, the
// selection, their properties, burn-in, and drawing them over the shown page.
#include "platform/core/log.h"
#include "platform/imaging/page_view.h"

#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

namespace ov::imaging {
namespace fs = std::filesystem;

namespace {

// Tool numbers double as MarkType values, so a number from FreehandLine to RubberStamp is cast
// directly. Anything else, 0 and the selection tool included, gives None, which MarkMousePress
// takes to mean that nothing is to be drawn.
MarkType TypeOfTool(int tool) {
    return tool >= int(MarkType::FreehandLine) && tool <= int(MarkType::RubberStamp) ? MarkType(tool)
                                                                                     : MarkType::None;
}

// Corners in any order give a proper rectangle, which dragging and rotation rely on. No points
// give a null QRect.
QRect BoundsOf(const std::vector<QPoint>& points) {
    if (points.empty()) return {};
    int l = points[0].x(), r = l, t = points[0].y(), b = t;
    for (const QPoint& p : points) {
        l = std::min(l, p.x());
        r = std::max(r, p.x());
        t = std::min(t, p.y());
        b = std::max(b, p.y());
    }
    // QRect built from two points includes both corners: (5,9) and (2,4) give left 2, top 4, width
    // 4, height 6, and a single point gives a 1 x 1 rectangle.
    return QRect(QPoint(l, t), QPoint(r, b));
}

// The properties dialog of a mark: colour, line width, font and text as the mark has them.
bool MarkPropertiesDialog(QWidget* parent, Mark& mark) {
    QDialog dialog(parent);
    dialog.setWindowTitle("Annotation Properties");
    auto* form = new QFormLayout(&dialog);
    // The colour and the font are edited in local copies that the button handlers capture by
    // reference. The mark itself is written only after OK, so Cancel leaves it untouched.
    QColor color = mark.color;
    auto* color_button = new QPushButton("Color...", &dialog);
    QObject::connect(color_button, &QPushButton::clicked, &dialog, [&] {
        QColor chosen = QColorDialog::getColor(color, &dialog, "Color");
        // A cancelled colour picker returns an invalid colour, and the previous choice then stays.
        if (chosen.isValid()) color = chosen;
    });
    form->addRow("Color:", color_button);
    // Only marks drawn with a line have a width to set.
    QSpinBox* width = nullptr;
    if (mark.type != MarkType::FilledRectangle && mark.type != MarkType::Highlighter &&
        !IsTextMark(mark.type)) {
        width = new QSpinBox(&dialog);
        width->setRange(1, 100);
        width->setValue(mark.line_width);
        form->addRow("Line width:", width);
    }
    QFont font(mark.font_family, mark.font_size);
    font.setBold(mark.bold);
    QPlainTextEdit* text = nullptr;
    if (IsTextMark(mark.type)) {
        auto* font_button = new QPushButton("Font...", &dialog);
        QObject::connect(font_button, &QPushButton::clicked, &dialog, [&] {
            bool ok = false;
            QFont chosen = QFontDialog::getFont(&ok, font, &dialog, "Font");
            if (ok) font = chosen;
        });
        form->addRow("Font:", font_button);
        text = new QPlainTextEdit(mark.text, &dialog);
        form->addRow("Text:", text);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    mark.color = color;
    // The width and text pointers stay null when the mark's type has no such field, and those
    // properties of the mark are then kept.
    if (width) mark.line_width = width->value();
    if (text) {
        mark.text = text->toPlainText().left(int(kMaxMarkText));
        mark.font_family = font.family();
        // pointSize() is -1 for a font sized in pixels, so the size is held at 1 or more.
        mark.font_size = std::max(1, font.pointSize());
        mark.bold = font.bold();
    }
    return true;
}

} // namespace

// Fills the four question hooks with dialogs owned by this view. Each text hook returns true only
// with non-empty text, so an accepted but empty answer counts as a cancel.
void PageView::InstallDefaultAsks() {
    AskText = [this](QString& text) {
        bool ok = false;
        QString typed = QInputDialog::getMultiLineText(this, "Text", "Text:", text, &ok);
        if (ok) text = typed.left(int(kMaxMarkText));
        return ok && !text.isEmpty();
    };
    AskTextFile = [this](QString& text) {
        QString file =
            QFileDialog::getOpenFileName(this, "Text from File", {}, "Text Files (*.txt);;All Files (*)");
        if (file.isEmpty()) return false;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return false;
        // The limit counts bytes before decoding, so a large file is not read whole, and text with
        // multi-byte characters yields fewer characters than the limit.
        text = QString::fromUtf8(f.read(qint64(kMaxMarkText)));
        return !text.isEmpty();
    };
    AskStamp = [this](QString& text) {
        bool ok = false;
        QStringList stamps{"RECEIVED", "APPROVED", "FAXED", "CONFIDENTIAL", "DRAFT"};
        // The list is editable, so the current stamp may be a text of the user's own. indexOf then
        // gives -1, and the maximum with 0 preselects the first entry; "DRAFT" would preselect
        // index 4.
        QString chosen = QInputDialog::getItem(this, "Rubber Stamp", "Stamp:", stamps,
                                               std::max(0, int(stamps.indexOf(text))), true, &ok);
        if (ok) text = chosen.left(255);
        return ok && !text.isEmpty();
    };
    AskMarkProperties = [this](Mark& mark) { return MarkPropertiesDialog(this, mark); };
}

// ---------------------------------------------------------------------------------------------
// Marks of the document

void PageView::LoadMarks() {
    // Three cases follow: the same file with unsaved marks or an unchanged time keeps what is in
    // memory; the same file changed on disk is read again; another file starts afresh, dropping
    // changed pages too.
    const fs::path file = image_.toStdString();
    std::error_code ec;
    // The time is taken before the annotations are read, so a file rewritten in between shows a
    // different time at the next call and is loaded again.
    const auto stamp = fs::last_write_time(file, ec);
    const bool same_file = file == marks_file_;
    // Unsaved marks win over a newer file on disk, otherwise showing a page again would discard
    // the user's work.
    if (same_file && (marks_dirty_ || stamp == marks_stamp_)) return;
    // Another document: what was changed in memory belonged to the one before.
    if (!same_file) changed_pages_.clear();
    // Groups are rebuilt from the marks found in the file, so a group that has no marks yet would
    // vanish on a reload unless its name were carried over.
    std::vector<std::string> kept_groups = same_file ? groups_ : std::vector<std::string>{};
    marks_.clear();
    groups_.clear();
    selected_ = -1;
    std::vector<std::string> tags;
    // A document whose annotations cannot be read is still shown, just without marks.
    if (int rc = ReadAnnotationData(file, tags); rc < 0) tags.clear();
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // tags holds one entry per page, with tags[0] for page 1. An empty entry is a page without
        // annotations and gets no entry in marks_.
        if (tags[i].empty()) continue;
        std::vector<Mark> marks;
        // Damaged annotations cost only their own page its marks; the loop goes on with the next
        // page.
        if (int rc = DecodeMarks(tags[i], marks); rc < 0) {
            platform::LogWarning("The annotations of page " + std::to_string(i + 1) + " of " + file.string() +
                                 " are left out: " + ImagingErrorText(rc));
            continue;
        }
        for (const Mark& m : marks)
            if (std::find(groups_.begin(), groups_.end(), m.group) == groups_.end())
                groups_.push_back(m.group);
        marks_[int(i) + 1] = std::move(marks);
    }
    for (const std::string& g : kept_groups)
        if (std::find(groups_.begin(), groups_.end(), g) == groups_.end()) groups_.push_back(g);
    marks_file_ = file;
    marks_stamp_ = stamp;
    marks_dirty_ = false;
}

// Clearing marks_file_ makes the next LoadMarks treat a named file as a different document and
// read it even if it is the one just left. The chosen tool and stamp text stay as they are.
void PageView::ForgetMarks() {
    marks_.clear();
    groups_.clear();
    current_group_ = "main";
    marks_file_.clear();
    marks_stamp_ = {};
    marks_dirty_ = false;
    selected_ = -1;
    shown_page_ = 0;
    drawing_.reset();
    moving_ = false;
}

const std::vector<Mark>& PageView::Marks(int page) const {
    // A page without marks gets this shared empty list, so the returned reference stays valid.
    // Unlike ShownMarks, the lookup adds no entry to marks_.
    static const std::vector<Mark> none;
    auto it = marks_.find(page == 0 ? page_ : page);
    return it == marks_.end() ? none : it->second;
}

// A name that already exists is not added twice; the call then only makes it the current group.
void PageView::CreateAnnotationGroup(const std::string& name) {
    if (std::find(groups_.begin(), groups_.end(), name) == groups_.end()) groups_.push_back(name);
    current_group_ = name;
}

int PageView::SelectAnnotationGroup(const std::string& name) {
    if (std::find(groups_.begin(), groups_.end(), name) == groups_.end()) return kErrPageRange;
    current_group_ = name;
    return kImagingOk;
}

void PageView::DeleteAnnotationGroup(const std::string& name) {
    bool removed = false;
    for (auto& [page, marks] : marks_) {
        auto end = std::remove_if(marks.begin(), marks.end(), [&](const Mark& m) { return m.group == name; });
        // remove_if returns the old end when nothing matched, so this must be tested before erase.
        // Dropping a group without marks does not make the document dirty.
        removed = removed || end != marks.end();
        marks.erase(end, marks.end());
    }
    groups_.erase(std::remove(groups_.begin(), groups_.end(), name), groups_.end());
    // Erasing shifts the positions of later marks, so an index kept from before could point at
    // another mark.
    selected_ = -1;
    if (removed) {
        marks_dirty_ = true;
        emit MarksChanged();
    }
    viewport()->update();
}

void PageView::ChooseTool(int tool) {
    // Out-of-range numbers are pulled to the nearest tool: -3 becomes 0 and 42 becomes
    // RubberStamp. A mark half drawn with the previous tool is dropped.
    tool_ = std::clamp(tool, 0, int(MarkType::RubberStamp));
    drawing_.reset();
    moving_ = false;
}

void PageView::ChooseStamp() {
    QString text = stamp_text_;
    // An unset std::function throws when called, so each hook is tested first. A cancel keeps the
    // previous stamp text.
    if (AskStamp && AskStamp(text)) stamp_text_ = text;
}

// Every mark drawn with the mouse ends up here. The caller's group is overwritten with the current
// one, which is listed first if the document does not have it yet.
void PageView::AddMark(Mark mark) {
    if (!ImageDisplayed()) return;
    if (current_group_.empty()) current_group_ = "main";
    mark.group = current_group_;
    if (std::find(groups_.begin(), groups_.end(), mark.group) == groups_.end()) groups_.push_back(mark.group);
    std::vector<Mark>& marks = ShownMarks();
    // On a full page the mark is dropped without a signal, and the dirty flag stays as it was.
    if (marks.size() >= kMaxMarksPerPage) return;
    marks.push_back(std::move(mark));
    marks_dirty_ = true;
    viewport()->update();
    emit MarksChanged();
}

void PageView::SelectMark(int index) {
    // An index outside the shown page's marks clears the selection. MarkSelect is not emitted
    // here; the mouse code announces its own selections.
    selected_ = index >= 0 && index < int(Marks().size()) ? index : -1;
    viewport()->update();
}

void PageView::DeleteSelectedMarks() {
    std::vector<Mark>& marks = ShownMarks();
    // selected_ is a bare index that may come from another page or an older list, so it is checked
    // against the current marks before use.
    if (selected_ < 0 || selected_ >= int(marks.size())) return;
    marks.erase(marks.begin() + selected_);
    selected_ = -1;
    marks_dirty_ = true;
    viewport()->update();
    emit MarksChanged();
}

int PageView::ShowMarkProperties() {
    std::vector<Mark>& marks = ShownMarks();
    if (selected_ < 0 || selected_ >= int(marks.size())) return kErrPageRange;
    // The hook works on a copy, so a cancel cannot leave a half-edited mark. Cancelled or
    // unchanged properties still return kImagingOk but neither mark the document dirty nor emit a
    // signal.
    Mark edited = marks[std::size_t(selected_)];
    if (AskMarkProperties && AskMarkProperties(edited) && !(edited == marks[std::size_t(selected_)])) {
        marks[std::size_t(selected_)] = edited;
        marks_dirty_ = true;
        viewport()->update();
        emit MarksChanged();
    }
    return kImagingOk;
}

int PageView::EditMarkText(int left, int top) {
    std::vector<Mark>& marks = ShownMarks();
    // The search runs backwards, so where text marks overlap the one added last is edited, the
    // same order hit() uses for mouse clicks.
    for (int i = int(marks.size()) - 1; i >= 0; --i) {
        Mark& m = marks[std::size_t(i)];
        if (!IsTextMark(m.type) || !m.bounds.contains(left, top)) continue;
        QString text = m.text;
        if (AskText && AskText(text) && text != m.text) {
            m.text = text;
            marks_dirty_ = true;
            viewport()->update();
            emit MarksChanged();
        }
        // The position did hit a text mark, so this is a success even when the user cancelled or
        // left the text alone.
        return kImagingOk;
    }
    return kErrPageRange;
}

void PageView::BurnInMarks(const std::string& group) {
    bool burnt = false;
    for (auto& [page, marks] : marks_) {
        std::vector<Mark> of_group;
        for (const Mark& m : marks)
            if (m.group == group) of_group.push_back(m);
        if (of_group.empty()) continue;
        PageRaster raster;
        // A page already changed in memory is the base for the burn-in. Reading it from the file
        // instead would undo its rotation or an earlier burn-in.
        if (auto changed = changed_pages_.find(page); changed != changed_pages_.end()) {
            raster = changed->second;
        } else if (int rc = ReadPage(image_.toStdString(), page, raster); rc < 0) {
            platform::LogWarning("Burning in the marks of page " + std::to_string(page) +
                                 " failed: " + ImagingErrorText(rc));
            // The marks of a page that cannot be read stay in place, so nothing is lost, and the
            // other pages are still processed.
            continue;
        }
        // The qualifier is needed: inside this class the plain name finds the member function, not
        // the free one that paints into a raster.
        imaging::BurnInMarks(raster, of_group);
        // The burnt page goes into changed_pages_, as a rotated one does. Its marks are then
        // erased, or they would be drawn a second time over their own pixels.
        changed_pages_[page] = raster;
        marks.erase(
            std::remove_if(marks.begin(), marks.end(), [&](const Mark& m) { return m.group == group; }),
            marks.end());
        if (page == page_) SetShown(raster);
        burnt = true;
    }
    if (!burnt) return;
    selected_ = -1;
    marks_dirty_ = true;
    viewport()->update();
    emit MarksChanged();
}

void PageView::RotateShownMarks(bool right, std::uint32_t old_width, std::uint32_t old_height) {
    // Takes the page size from before the turn. On a page 100 wide and 50 high, the point (10,20)
    // goes to (29,10) when turned right and to (20,89) when turned left; the -1 is there because
    // pixels count from 0.
    auto turn = [&](QPoint p) {
        return right ? QPoint(int(old_height) - 1 - p.y(), p.x()) : QPoint(p.y(), int(old_width) - 1 - p.x());
    };
    auto it = marks_.find(page_);
    if (it == marks_.end() || it->second.empty()) return;
    for (Mark& m : it->second) {
        for (QPoint& p : m.points)
            p = turn(p);
        // Turned corners are no longer top left and bottom right, so BoundsOf sorts them again. On
        // that same page, (10,20)-(19,24) turned right becomes (25,10)-(29,19), so 10 x 5 turns
        // into 5 x 10.
        m.bounds = BoundsOf({turn(m.bounds.topLeft()), turn(m.bounds.bottomRight())});
    }
    marks_dirty_ = true;
}

// ---------------------------------------------------------------------------------------------
// The mouse

bool PageView::MarkMousePress(QMouseEvent* event) {
    // In the three mouse handlers the result tells the caller whether the event was used up; false
    // leaves it to the view's own handling, such as the selection rectangle.
    if (!ImageDisplayed()) return false;
    const QPoint at = ToPage(event->position().toPoint()).toPoint();
    auto hit = [&]() {
        const std::vector<Mark>& marks = Marks();
        for (int i = int(marks.size()) - 1; i >= 0; --i)
            if (marks[std::size_t(i)].Hits(at)) return i;
        return -1;
    };
    auto announce = [&](int index) {
        const Mark& m = Marks()[std::size_t(index)];
        // Line marks are reported by the extent of their points, other marks by their bounds.
        QRect b = m.points.empty() ? m.bounds : BoundsOf(m.points);
        emit MarkSelect(event->button(), event->modifiers(), b.left(), b.top(), b.width(), b.height(),
                        int(m.type), QString::fromStdString(m.group));
    };
    // The right button selects with any tool in use. A click beside all marks clears the selection
    // and is still used up.
    if (event->button() == Qt::RightButton) {
        int index = hit();
        SelectMark(index);
        if (index >= 0) announce(index);
        return true;
    }
    if (event->button() != Qt::LeftButton) return false;
    if (tool_ == int(MarkType::Selection)) {
        int index = hit();
        SelectMark(index);
        if (index < 0) return false; // the selection rectangle
        moving_ = true;
        // The press position is the base for the first drag step in MarkMouseMove.
        move_from_ = at;
        announce(index);
        return true;
    }
    MarkType type = TypeOfTool(tool_);
    if (type == MarkType::None) return false;
    // The new mark lives in drawing_, outside marks_, until the button is released, so an
    // abandoned one never reaches the document. A straight line starts with two equal points
    // because each move rewrites the last one.
    Mark m = NewMark(type);
    m.group = current_group_;
    if (type == MarkType::FreehandLine)
        m.points = {at};
    else if (type == MarkType::StraightLine)
        m.points = {at, at};
    m.bounds = QRect(at, at);
    drag_start_page_ = at;
    drawing_ = m;
    viewport()->update();
    return true;
}

bool PageView::MarkMouseMove(QMouseEvent* event) {
    const QPoint at = ToPage(event->position().toPoint()).toPoint();
    if (drawing_) {
        Mark& m = *drawing_;
        if (m.type == MarkType::FreehandLine) {
            // Repeated positions are skipped, and beyond the point limit the stroke stops growing.
            // back() is valid because the press stored the first point.
            if (m.points.size() < kMaxMarkPoints && m.points.back() != at) m.points.push_back(at);
        } else if (m.type == MarkType::StraightLine) {
            m.points.back() = at;
        } else {
            // The rectangle is rebuilt from the fixed starting corner, so dragging up or to the
            // left works too.
            m.bounds = BoundsOf({drag_start_page_, at});
        }
        viewport()->update();
        return true;
    }
    if (moving_ && selected_ >= 0) {
        QPoint offset = at - move_from_;
        // A click that does not move the mark must not make the document dirty.
        if (offset.isNull()) return true;
        ShownMarks()[std::size_t(selected_)].Translate(offset);
        // Each step moves the mark by the distance since the previous step. Going from 10 to 13 to
        // 17 adds 3, then 4; with the base left at 10 the second step would add 7.
        move_from_ = at;
        marks_dirty_ = true;
        viewport()->update();
        return true;
    }
    return false;
}

bool PageView::MarkMouseRelease(QMouseEvent* event) {
    if (event->button() == Qt::RightButton && ImageDisplayed()) return false;
    if (moving_) {
        moving_ = false;
        // Drag steps only set the dirty flag; listeners hear of the move once, on release.
        if (marks_dirty_) emit MarksChanged();
        return true;
    }
    if (!drawing_) return false;
    Mark m = std::move(*drawing_);
    // Emptied before the mark is finished, because a text mark may open a dialog with its own
    // event loop, and a later mouse move must not go on drawing.
    drawing_.reset();
    const QPoint at = ToPage(event->position().toPoint()).toPoint();
    switch (m.type) {
    case MarkType::FreehandLine:
    case MarkType::StraightLine:
        m.bounds = BoundsOf(m.points);
        // A single click with the freehand tool leaves a dot, while a straight line without length
        // is dropped.
        if (m.type == MarkType::FreehandLine || m.points.front() != m.points.back()) AddMark(std::move(m));
        break;
    case MarkType::Highlighter:
    case MarkType::HollowRectangle:
    case MarkType::FilledRectangle:
        // Clipped to the page first, so a box drawn outside it comes out empty. The size test then
        // drops it along with plain clicks.
        m.bounds = m.bounds.intersected(ShownImage().rect());
        if (m.bounds.width() > 1 && m.bounds.height() > 1) AddMark(std::move(m));
        break;
    default:
        FinishTextMark(std::move(m), at);
        break;
    }
    viewport()->update();
    return true;
}

void PageView::FinishTextMark(Mark m, const QPoint& at) {
    QString text;
    bool ok = false;
    if (m.type == MarkType::RubberStamp) {
        // The stamp text is asked for only the first time; later stamps reuse it until ChooseStamp
        // changes it.
        if (stamp_text_.isEmpty()) ChooseStamp();
        text = stamp_text_;
        ok = !text.isEmpty();
    } else if (m.type == MarkType::TextFromFile) {
        ok = AskTextFile && AskTextFile(text);
    } else {
        ok = AskText && AskText(text);
    }
    if (!ok || text.isEmpty()) return;
    m.text = text;
    const double xr = shown_raster_.x_resolution, yr = shown_raster_.y_resolution;
    // Font metrics are in horizontal pixels, so heights are scaled for pages with unequal
    // resolutions. At 200 x 100 dpi the factor is 0.5, and 40 pixels of text height take 20 rows.
    const double stretch = xr > 0 && yr > 0 ? yr / xr : 1.0;
    QFont font(m.font_family);
    // Points become page pixels at 72 points per inch: 12 points at 150 dpi give 25 pixels. Qt
    // needs a size above 0, hence the lower limit of 1.
    font.setPixelSize(std::max(1, int(std::lround(m.font_size * xr / 72.0))));
    font.setBold(m.bold);
    QFontMetrics metrics(font);
    if (m.type == MarkType::RubberStamp) {
        // A stamp is as large as its text, centred where it was clicked.
        QSize size(metrics.horizontalAdvance(text) + metrics.height(),
                   int(std::lround(metrics.height() * 1.6 * stretch)));
        m.bounds = QRect(at - QPoint(size.width() / 2, size.height() / 2), size);
    } else if (m.bounds.width() < 8 || m.bounds.height() < 8) {
        // A click without a drag: a box a third of the page wide, as tall as the text needs.
        int width = std::max(int(ShownImage().width() / 3), metrics.height() * 4);
        // The box is practically unlimited in height, so the text wraps on the width alone and the
        // result tells how tall it gets.
        QRect needed = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text);
        // One extra line of height is left as a margin. A box dragged at least 8 pixels each way
        // skips this and keeps the size the user drew.
        m.bounds = QRect(at, QSize(width, int(std::lround((needed.height() + metrics.height()) * stretch))));
    }
    AddMark(std::move(m));
}

// ---------------------------------------------------------------------------------------------
// On the screen

void PageView::PaintMarksOnScreen(QPainter& painter) {
    painter.save();
    // From here on everything is drawn in page pixels, so marks follow the zoom and scrolling
    // without changing their coordinates.
    painter.setTransform(PageTransform());
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double xr = shown_raster_.x_resolution, yr = shown_raster_.y_resolution;
    PaintMarks(painter, Marks(), xr, yr);
    QPen dashed(QColor(0, 90, 220), 0, Qt::DashLine);
    // A cosmetic pen ignores the transform, so the dashed frame is equally thin at every zoom.
    dashed.setCosmetic(true);
    if (drawing_) {
        // A text mark has no text until the button is released, so its outline stands in for it
        // while dragging.
        if (IsTextMark(drawing_->type)) {
            painter.setPen(dashed);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(drawing_->bounds);
        } else {
            PaintMarks(painter, {*drawing_}, xr, yr);
        }
    }
    if (selected_ >= 0 && selected_ < int(Marks().size())) {
        const Mark& m = Marks()[std::size_t(selected_)];
        QRect b = m.points.empty() ? m.bounds : BoundsOf(m.points);
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        // The frame keeps clear of the mark's own stroke: 2 page pixels away, or the line width if
        // that is larger.
        int pad = std::max(2, m.line_width);
        painter.drawRect(b.adjusted(-pad, -pad, pad, pad));
    }
    painter.restore();
}

} // namespace ov::imaging
