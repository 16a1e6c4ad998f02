/*
 * Shows one page of a fax at a time in a scroll area, scaled and rotated, with a rectangle that
 * can be marked by mouse and copied to the clipboard. Opening, changing page, scaling and rotating
 * all lead to ShowCurrentPage, which decodes the page if the cache does not hold it, drops the
 * mark, works out the scaled size and scrolls to the top left. Painting, marking and
 * auto-scrolling share that size, the scroll bar values and markRect_, which is in scaled page
 * pixels, not window pixels. Failures come back as return codes or through the Error signal.
 */
#include "fax_documents/viewer/fax_viewer.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "fax_documents/apf_file.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {
namespace {

constexpr int kAutoScrollMs = 50;
constexpr int kFarOutside = 20; // pixels beyond the window that make auto-scrolling go twice as fast

// Shows the busy cursor while pages are decoded.
class BusyCursorScope {
public:
    // Override cursors form a stack, so each one set must be restored exactly once. set_ records
    // whether this object pushed one, which it does not do without a GUI application.
    explicit BusyCursorScope(const QCursor& cursor) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            QGuiApplication::setOverrideCursor(cursor);
            set_ = true;
        }
    }
    ~BusyCursorScope() {
        if (set_) QGuiApplication::restoreOverrideCursor();
    }
    BusyCursorScope(const BusyCursorScope&) = delete;
    BusyCursorScope& operator=(const BusyCursorScope&) = delete;

private:
    bool set_ = false;
};

// The first local file among dropped data, or "".
QString FirstDroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return {};
}

} // namespace

TViewer::TViewer(QWidget* parent, bool acceptDrop) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the viewport before painting, so paintEvent has to fill every pixel of the
    // area it is asked for.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    SetAcceptDrop(acceptDrop);
    autoScroll_.setInterval(kAutoScrollMs);
    connect(&autoScroll_, &QTimer::timeout, this, &TViewer::AutoScrollStep);
    // The ranges kept for a scrolled page that now fits are dropped once a drag of the bar ends at 0.
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()})
        connect(bar, &QScrollBar::sliderReleased, this, [this, bar] {
            if (bar->value() == 0) SetScrollBars();
        });
    SetScrollBars();
}

TViewer::~TViewer() = default;

int TViewer::HPos() const {
    return horizontalScrollBar()->value();
}
int TViewer::VPos() const {
    return verticalScrollBar()->value();
}
int TViewer::HMax() const {
    return horizontalScrollBar()->maximum();
}
int TViewer::VMax() const {
    return verticalScrollBar()->maximum();
}

// Guards everything that needs the bitmap or the mark. After ClearShown the sizes are 0, so this
// is false even while a file is open.
bool TViewer::PageShown() const {
    return pages_.IsOpen() && pages_.Page(currentPage_).Held() && imageWidth_ > 0 && imageHeight_ > 0;
}

// Opening.

int TViewer::OpenFile(const QString& fileName) {
    if (fileName.isEmpty()) {
        CloseFile();
        return 0;
    }
    const std::string name = fileName.toStdString();
    std::error_code ec;
    // Both tests run before CloseFile, so a missing file or one of another format leaves the
    // present fax on screen.
    if (!std::filesystem::exists(name, ec)) return fax::ecFileNotFound;
    if (!IsApfFile(name)) return fax::ecFaxBadFormat;

    CloseFile();
    // repaint and not update: decoding below blocks the event loop, and the old page would
    // otherwise stay visible until it is done.
    viewport()->repaint();
    pages_.SetRotation(0);
    scale_ = TViewScale{};
    int r = pages_.Open(name);
    if (r == 0) {
        if (loadWholeFax_) {
            r = DecodeAllPages();
        } else {
            BusyCursorScope busy(busyCursor_);
            r = pages_.Decode(1);
        }
    }
    // The previous fax is already gone here, so a failure leaves the viewer empty.
    if (r) {
        CloseFile();
        return r;
    }
    // Page 1 is held by now, so ShowCurrentPage only lays it out and does not decode it again.
    currentPage_ = 1;
    ShowCurrentPage();
    return 0;
}

void TViewer::CloseFile() {
    pages_.Close();
    currentPage_ = 0;
    ClearShown();
    viewport()->update();
}

// All or nothing: if one page fails, the pages decoded before it are freed too, and the caller has
// to clear or redraw the view.
int TViewer::DecodeAllPages() {
    BusyCursorScope busy(busyCursor_);
    for (std::uint32_t p = 1; p <= pages_.PageCount(); ++p)
        if (int r = pages_.Decode(p)) {
            pages_.FreeAll();
            return r;
        }
    return 0;
}

// Showing a page.

void TViewer::ShowCurrentPage() {
    // A request that arrives while a page is being decoded is dropped, not queued.
    if (!pages_.IsOpen() || currentPage_ == 0 || currentPage_ > pages_.PageCount() ||
        FaxPageCache::Decoding())
        return;
    if (!pages_.Page(currentPage_).Held()) {
        // The other pages are freed before decoding, so that two pages are not held at once.
        if (!loadWholeFax_) pages_.FreeAllBut(currentPage_);
        int r = 0;
        {
            BusyCursorScope busy(busyCursor_);
            r = pages_.Decode(currentPage_);
        }
        // currentPage_ keeps its number after a failure, so a later call tries the same page
        // again. The busy cursor is already restored when Error goes out, which matters if a
        // receiver opens a message box.
        if (r) {
            pages_.FreeAll();
            ClearShown();
            viewport()->update();
            emit Error(r);
            return;
        }
    }
    const TViewerPage& page = pages_.Page(currentPage_);
    // A drag and a mark refer to scaled pixels of the previous view and mean nothing once page,
    // scale or rotation has changed.
    EndDrag();
    marked_ = false;
    // The bars go to 0 before SetScrollBars runs, because for a page that fits it would otherwise
    // keep a range up to the old position.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    imageWidth_ = ScaledLength(page.Width, scale_.HMult, scale_.HDiv);
    imageHeight_ = ScaledLength(page.Height, scale_.VMult, scale_.VDiv);
    SetScrollBars();
    viewport()->update();
    emit PageChanged(int(currentPage_));
}

// Sizes and positions are zeroed first, so that SetScrollBars ends up with empty ranges. The
// caller asks for the repaint.
void TViewer::ClearShown() {
    EndDrag();
    marked_ = false;
    imageWidth_ = 0;
    imageHeight_ = 0;
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    SetScrollBars();
}

// While a page is being decoded this returns 0 and changes nothing. A page that cannot be decoded
// is reported by the Error signal, not by the return value.
int TViewer::GotoPage(std::uint32_t page) {
    if (FaxPageCache::Decoding()) return 0;
    if (page == 0 || page > pages_.PageCount()) return fax::ecBadArgument;
    currentPage_ = page;
    ShowCurrentPage();
    return 0;
}

void TViewer::EndUpdate() {
    // While suspended_ is set, SetScale only stores the scale. The page is laid out here even if
    // nothing changed, which resets scrolling and the mark.
    suspended_ = false;
    ShowCurrentPage();
}

int TViewer::SetScale(std::uint32_t hMult, std::uint32_t hDiv, std::uint32_t vMult, std::uint32_t vDiv) {
    if (hMult == 0 || hDiv == 0 || vMult == 0 || vDiv == 0) return fax::ecBadArgument;
    TViewScale scale{hMult, hDiv, vMult, vDiv};
    // Equal pairs are reduced to 1:1, so going from 1:1 to 3:3 is no change and keeps scroll
    // position and mark. Other ratios are not reduced: 2:4 after 1:2 lays the page out again.
    if (scale.HMult == scale.HDiv) scale.HMult = scale.HDiv = 1;
    if (scale.VMult == scale.VDiv) scale.VMult = scale.VDiv = 1;
    const bool changed = !(scale == scale_);
    scale_ = scale;
    if (changed && currentPage_ != 0 && !suspended_) ShowCurrentPage();
    return 0;
}

int TViewer::Rotate(int rotation) {
    if (rotation < 0 || rotation > 3) return fax::ecBadArgument;
    if (!pages_.IsOpen() || pages_.PageCount() == 0 || rotation == pages_.Rotation()) return 0;
    // rotation is an absolute position, while pages turn by the difference: from 3 to 1 is (1 - 3
    // + 4) % 4 = 2 steps. Adding 4 keeps the remainder from being negative.
    const int turn = (rotation - pages_.Rotation() + 4) % 4;
    // Only the shown page is held unless the whole fax is loaded.
    for (std::uint32_t p = 1; p <= pages_.PageCount(); ++p)
        if (pages_.Turn(p, turn)) {
            // Some pages turned, others not: decode them again as they were.
            pages_.FreeAll();
            ShowCurrentPage();
            return fax::ecOutOfMemory;
        }
    // Stored only after the loop has succeeded; the error path above decodes again and needs the
    // old rotation.
    pages_.SetRotation(rotation);
    ShowCurrentPage();
    return 0;
}

// Switching off keeps just the shown page. If switching on fails, DecodeAllPages has freed the
// shown page as well, so the view is cleared.
int TViewer::SetLoadWholeFax(bool on) {
    loadWholeFax_ = on;
    if (!pages_.IsOpen()) return 0;
    if (!on) {
        pages_.FreeAllBut(currentPage_);
        return 0;
    }
    if (int r = DecodeAllPages()) {
        ClearShown();
        viewport()->update();
        return r;
    }
    return 0;
}

QImage TViewer::GetPageBitmap(std::uint32_t page) {
    if (page == 0 || page > pages_.PageCount()) return {};
    const TViewerPage& held = pages_.Page(page);
    // A deep copy, so the caller's image does not change when the viewer later turns or frees the
    // page. A page that is not held is decoded into a separate image. A null image means a bad
    // page number or a failed decode, and the latter also emits Error.
    if (held.Held()) return held.Bitmap.copy();
    QImage image;
    int r = 0;
    {
        BusyCursorScope busy(busyCursor_);
        r = pages_.DecodeCopy(page, image);
    }
    if (r) {
        emit Error(r);
        return {};
    }
    return image;
}

// In unscaled page pixels, unlike markRect_ and the scroll positions.
QRect TViewer::GetImageRect() const {
    if (!pages_.IsOpen()) return {};
    const TViewerPage& page = pages_.Page(currentPage_);
    return QRect(0, 0, int(page.Width), int(page.Height));
}

int TViewer::SetWhitespace(std::uint32_t from, std::uint32_t to) {
    // The docs:: qualifier is needed because the member's own name hides the free function.
    return docs::SetWhitespace(pages_.Unpacker(), from, to);
}

void TViewer::SetAutoScale(std::uint32_t mode) {
    const std::uint16_t bits = ufDoubleHeight | ufHalfWidth;
    // Both flags are cleared first, so mode replaces the earlier choice instead of adding to it.
    // Other bits in mode are ignored, and pages already held are not decoded again here.
    ClearUnpackerFlags(pages_.Unpacker(), bits);
    SetUnpackerFlags(pages_.Unpacker(), static_cast<std::uint16_t>(mode & bits));
}

void TViewer::SetFGColor(const QColor& color) {
    fgColor_ = color;
    viewport()->update();
}

void TViewer::SetBGColor(const QColor& color) {
    bgColor_ = color;
    viewport()->update();
}

void TViewer::SetScrollSteps(std::uint32_t horzStep, std::uint32_t vertStep) {
    // A step of 0 leaves the present one unchanged.
    if (horzStep) horzStep_ = horzStep;
    if (vertStep) vertStep_ = vertStep;
    SetScrollBars();
}

void TViewer::SetDesignName(const QString& name) {
    // From here on paintEvent draws this name in place of any page.
    showDesignName_ = true;
    designName_ = name;
    viewport()->update();
}

void TViewer::SetAcceptDrop(bool on) {
    acceptDrop_ = on;
    setAcceptDrops(on);
    // The viewport covers the area where files are dropped, so the widget's own setting is not
    // enough.
    viewport()->setAcceptDrops(on);
}

// Scrolling.

void TViewer::SetScrollBars() {
    // setRange can show or hide a bar, which resizes the viewport and leads back here through
    // resizeEvent. The flag stops that recursion.
    if (sizing_) return;
    sizing_ = true;
    const QSize client = viewport()->size();
    // A page that fits keeps its range up to where it is scrolled, until it is back at 0.
    const int hMax = client.width() >= imageWidth_ ? HPos() : imageWidth_ - client.width();
    // A page 1000 pixels high in a viewport of 600 can be scrolled by 400.
    const int vMax = client.height() >= imageHeight_ ? VPos() : imageHeight_ - client.height();
    // Steps are capped at 2^20 so that the page step of ten times that, and the multiples used by
    // keys and auto-scrolling, fit in an int.
    const int hStep = int(std::min<std::uint32_t>(horzStep_, 1u << 20));
    const int vStep = int(std::min<std::uint32_t>(vertStep_, 1u << 20));
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, hMax);
    h->setSingleStep(hStep);
    h->setPageStep(10 * hStep);
    v->setRange(0, vMax);
    v->setSingleStep(vStep);
    v->setPageStep(10 * vStep);
    sizing_ = false;
}

void TViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A resize caused by SetScrollBars itself has made its ranges out of date. The call is queued
    // so that it runs after the current one has finished.
    if (sizing_)
        QMetaObject::invokeMethod(this, &TViewer::SetScrollBars, Qt::QueuedConnection);
    else
        SetScrollBars();
}

void TViewer::scrollContentsBy(int dx, int dy) {
    // Moves the pixels already on screen, which leaves only the uncovered strip to be painted.
    viewport()->scroll(dx, dy);
    // Once a bar is back at 0, the range kept for a page that fits can go. While the slider is
    // held down this waits for the sliderReleased handler, so the range does not change under the
    // user's hand.
    const bool back = (dx != 0 && HPos() == 0 && !horizontalScrollBar()->isSliderDown()) ||
                      (dy != 0 && VPos() == 0 && !verticalScrollBar()->isSliderDown());
    if (back) SetScrollBars();
}

void TViewer::ScrollBy(int dx, int dy) {
    ScrollTo(HPos() + dx, VPos() + dy);
}

void TViewer::ScrollTo(int h, int v) {
    horizontalScrollBar()->setValue(std::clamp(h, 0, HMax()));
    verticalScrollBar()->setValue(std::clamp(v, 0, VMax()));
}

void TViewer::keyPressEvent(QKeyEvent* event) {
    // Keys are ignored during a mouse drag, since changing the page would pull the mark from under
    // it.
    if (dragging_) return;
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const int lines = ctrl ? 10 : 1;
    const int hStep = int(std::min<std::uint32_t>(horzStep_, 1u << 20));
    const int vStep = int(std::min<std::uint32_t>(vertStep_, 1u << 20));
    const std::uint32_t count = pages_.PageCount();
    switch (event->key()) {
    case Qt::Key_Up:
        ScrollBy(0, -lines * vStep);
        break;
    case Qt::Key_Down:
        ScrollBy(0, lines * vStep);
        break;
    case Qt::Key_Left:
        ScrollBy(-lines * hStep, 0);
        break;
    case Qt::Key_Right:
        ScrollBy(lines * hStep, 0);
        break;
    case Qt::Key_Home:
        if (!ctrl)
            ScrollTo(0, VPos());
        else if (currentPage_ == 1)
            ScrollTo(0, 0);
        else if (count > 0)
            GotoPage(1);
        break;
    case Qt::Key_End:
        // Ctrl+End goes to the last page. If that page is already shown it only scrolls to the top
        // left corner, which is also where GotoPage would land.
        if (!ctrl)
            ScrollTo(HMax(), VPos());
        else if (currentPage_ == count || count == 1)
            ScrollTo(0, 0);
        else if (count > 0)
            GotoPage(count);
        break;
    case Qt::Key_PageUp:
        // The page keys are the reverse of the others: plain they change the page, with Ctrl they
        // scroll to the top or bottom of the present one.
        if (ctrl)
            ScrollTo(HPos(), 0);
        else if (currentPage_ > 1)
            GotoPage(currentPage_ - 1);
        break;
    case Qt::Key_PageDown:
        if (ctrl)
            ScrollTo(HPos(), VMax());
        else if (currentPage_ >= 1 && currentPage_ < count)
            GotoPage(currentPage_ + 1);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

// Marking.

QRect TViewer::ClipToPage(const QRect& rect) const {
    // Corners given in any order: left <= right and top <= bottom afterwards.
    const int maxX = std::max(0, imageWidth_ - 1), maxY = std::max(0, imageHeight_ - 1);
    const int left = std::min(rect.left(), rect.right()), right = std::max(rect.left(), rect.right());
    const int top = std::min(rect.top(), rect.bottom()), bottom = std::max(rect.top(), rect.bottom());
    // Clamping never gives an empty rectangle: on a page 800 pixels wide, columns 900 to 950
    // become the single column 799.
    return QRect(QPoint(std::clamp(left, 0, maxX), std::clamp(top, 0, maxY)),
                 QPoint(std::clamp(right, 0, maxX), std::clamp(bottom, 0, maxY)));
}

void TViewer::RepaintMark(const QRect& scaledRect) {
    // Page pixels become viewport pixels by subtracting the scroll position.
    viewport()->update(scaledRect.translated(-HPos(), -VPos()));
}

void TViewer::EndDrag() {
    dragging_ = false;
    autoScroll_.stop();
}

int TViewer::SelectAll() {
    if (!PageShown()) return fax::ecNoImageLoaded;
    EndDrag();
    markRect_ = QRect(0, 0, imageWidth_, imageHeight_);
    marked_ = true;
    viewport()->update();
    return 0;
}

int TViewer::SetMark(const QRect& rect) {
    if (!PageShown()) return fax::ecNoImageLoaded;
    // The old and new areas are repainted together so that the old highlight disappears. A null
    // rectangle adds nothing to the union.
    const QRect old = marked_ ? markRect_ : QRect();
    markRect_ = ClipToPage(rect);
    marked_ = true;
    RepaintMark(old.united(markRect_));
    return 0;
}

int TViewer::CopyMark() {
    if (!PageShown()) return fax::ecNoImageLoaded;
    if (!marked_) return fax::ecNoImageBlockMarked;
    // Always black on white, whatever colors the viewer uses. An empty mark is passed so that the
    // highlight does not get into the copy.
    const QImage block = RenderPageArea(pages_.Page(currentPage_).Bitmap, scale_, markRect_, QRect(),
                                        qRgb(0, 0, 0), qRgb(255, 255, 255));
    if (block.isNull()) return fax::ecOutOfMemory;
    QGuiApplication::clipboard()->setImage(block);
    return 0;
}

void TViewer::ExtendMark(QPoint p) {
    const QRect old = markRect_;
    // anchor_ tells which corner of markRect_ stays fixed while dragging: 1 top left, 2 top right,
    // 3 bottom right, 4 bottom left. The point itself is not stored but read back from the
    // rectangle.
    const QPoint anchor = anchor_ == 1   ? old.topLeft()
                          : anchor_ == 2 ? old.topRight()
                          : anchor_ == 3 ? old.bottomRight()
                                         : old.bottomLeft();
    const bool left = anchor.x() <= p.x();
    const bool top = anchor.y() <= p.y();
    // When the mouse crosses the fixed point, that point becomes a different corner and must be
    // renumbered for the next call. With the anchor at (100,100) and the mouse at (60,150), the
    // anchor is now the top right corner, 2.
    anchor_ = top ? (left ? 1 : 2) : (left ? 4 : 3);
    markRect_ = ClipToPage(QRect(QPoint(std::min(anchor.x(), p.x()), std::min(anchor.y(), p.y())),
                                 QPoint(std::max(anchor.x(), p.x()), std::max(anchor.y(), p.y()))));
    RepaintMark(old.united(markRect_));
}

void TViewer::AutoScrollStep() {
    const QSize client = viewport()->size();
    int x = lastMouse_.x(), y = lastMouse_.y();
    const int hStep = int(std::min<std::uint32_t>(horzStep_, 1u << 20));
    const int vStep = int(std::min<std::uint32_t>(vertStep_, 1u << 20));
    int dx = 0, dy = 0;
    if (x < 0) {
        // Up to 20 pixels outside the window one step is taken, beyond that two: x = -5 scrolls
        // one step left, x = -30 two. x is then moved to the edge, so that the mark ends where the
        // visible page does.
        dx = -(x < -kFarOutside ? 2 : 1) * hStep;
        x = 0;
    } else if (x >= client.width()) {
        dx = (x - client.width() > kFarOutside ? 2 : 1) * hStep;
        x = client.width();
    }
    if (y < 0) {
        dy = -(y < -kFarOutside ? 2 : 1) * vStep;
        y = 0;
    } else if (y >= client.height()) {
        dy = (y - client.height() > kFarOutside ? 2 : 1) * vStep;
        y = client.height();
    }
    // Scrolling comes first because the mark is extended with the new scroll position; the other
    // way round it would lag one step behind the view.
    ScrollBy(dx, dy);
    ExtendMark(QPoint(x + HPos(), y + VPos()));
}

void TViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    if (dragging_ || !PageShown()) return;
    // The old mark is queued for repainting before its rectangle is overwritten.
    if (marked_) RepaintMark(markRect_);
    const QPoint p = event->position().toPoint();
    lastMouse_ = p;
    // The mark starts as a single pixel, so any corner could be the anchor; ExtendMark picks the
    // right one at the first move.
    anchor_ = 1;
    const QPoint at = p + QPoint(HPos(), VPos());
    markRect_ = ClipToPage(QRect(at, at));
    marked_ = true;
    dragging_ = true;
    RepaintMark(markRect_);
}

void TViewer::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    const QPoint p = event->position().toPoint();
    lastMouse_ = p;
    if (!viewport()->rect().contains(p)) {
        // The first step is made at once, later ones by the timer. Further moves outside just
        // update lastMouse_, so the scrolling speed does not depend on how often mouse events
        // arrive.
        if (!autoScroll_.isActive()) {
            AutoScrollStep();
            autoScroll_.start();
        }
        return;
    }
    autoScroll_.stop();
    ExtendMark(p + QPoint(HPos(), VPos()));
}

void TViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    EndDrag();
    // A click without a drag leaves a single pixel, which counts as removing the mark.
    if (markRect_.width() == 1 && markRect_.height() == 1) {
        marked_ = false;
        RepaintMark(markRect_);
    }
}

// Painting.

void TViewer::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    if (showDesignName_) {
        painter.fillRect(viewport()->rect(), bgColor_);
        painter.setPen(fgColor_);
        painter.drawText(QPoint(3, 3 + painter.fontMetrics().ascent()), designName_);
        return;
    }
    if (!PageShown()) {
        painter.fillRect(area, bgColor_);
        return;
    }
    // The page in viewport coordinates: scrolled by 200 pixels, its left edge lies at -200.
    const QRect page(-HPos(), -VPos(), imageWidth_, imageHeight_);
    const QRect visible = area & page;
    QImage part;
    if (!visible.isEmpty())
        part = RenderPageArea(pages_.Page(currentPage_).Bitmap, scale_, visible.translated(HPos(), VPos()),
                              marked_ ? markRect_ : QRect(), fgColor_.rgb(), bgColor_.rgb());
    // Only what the page picture will not cover is filled, which avoids flicker. If nothing was
    // rendered, the whole area gets the background color, because Qt has not erased it.
    const QRegion background = part.isNull() ? QRegion(area) : QRegion(area).subtracted(visible);
    for (const QRect& r : background)
        painter.fillRect(r, bgColor_);
    if (!part.isNull()) painter.drawImage(visible.topLeft(), part);
}

// Dropped files.

void TViewer::dragEnterEvent(QDragEnterEvent* event) {
    // QDragEnterEvent derives from QDragMoveEvent, so one test decides both.
    dragMoveEvent(event);
}

void TViewer::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptDrop_ && !FirstDroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void TViewer::dropEvent(QDropEvent* event) {
    const QString file = acceptDrop_ ? FirstDroppedFile(event->mimeData()) : QString();
    if (file.isEmpty()) {
        event->ignore();
        return;
    }
    // The drop counts as accepted even if the file then cannot be opened.
    event->acceptProposedAction();
    const int r = OpenFile(file);
    // Error codes are negative. FileDropped follows on success and failure alike and carries the
    // code, so a receiver of both signals hears of a failure twice.
    if (r < 0) emit Error(r);
    emit FileDropped(file, r);
}

} // namespace ov::docs
