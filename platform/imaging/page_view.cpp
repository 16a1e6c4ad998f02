/*
 * Shows one page of a TIFF document in a scrolling, zooming widget and keeps edits in memory until
 * they are saved. ShowPage takes the page from changed_pages_ or the file and hands it to
 * SetShown, which keeps the raster, its QImage and, through SetZoom, a scaled pixmap that
 * paintEvent draws. Rotation and new blank pages go through ReplaceShownPage into changed_pages_,
 * which SaveImageAs writes out together with the marks. Painting, mouse input and zooming to a
 * rectangle share the mapping in ToViewport. Mouse events are offered to the mark tools first and
 * otherwise draw a selection rectangle.
 */
#include "platform/imaging/page_view.h"

#include "platform/core/atomic_file.h"
#include "platform/imaging/page_image.h"

#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QScrollBar>
#include <algorithm>

namespace ov::imaging {

namespace {
// Zoom is in percent: at 100, one page pixel across takes one viewport pixel.
constexpr double kMinZoom = 2;
constexpr double kMaxZoom = 800;
} // namespace

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    // Without tracking, move events arrive only while a button is held, which is all that dragging
    // needs.
    viewport()->setMouseTracking(false);
    InstallDefaultAsks();
}

int PageView::Display(const QString& file, int page) {
    SetImage(file);
    SetPage(page);
    return ShowPage();
}

// The shown raster, shown_page_ and page_count_ change only once the page has been obtained, so a
// failed read leaves the previous picture in place.
int PageView::ShowPage() {
    std::filesystem::path file = image_.toStdString();
    int count = 0;
    int rc = image_.isEmpty() ? kErrOpen : TiffPageCount(file, count);
    if (rc < 0) return rc;
    if (page_ < 1 || page_ > count) return kErrPageRange;
    LoadMarks();
    PageRaster raster;
    // An unsaved version of the page takes precedence over the one in the file; otherwise a
    // rotation would vanish on paging away and back.
    auto changed = changed_pages_.find(page_);
    if (changed != changed_pages_.end()) {
        raster = changed->second;
    } else if (rc = ReadPage(file, page_, raster); rc < 0) {
        return rc;
    }
    // The selection refers to a mark on the page shown before, so it is dropped on a page change
    // but kept when the same page is shown again.
    if (page_ != shown_page_) selected_ = -1;
    shown_page_ = page_;
    page_count_ = count;
    SetShown(raster);
    emit Load(zoom_);
    return kImagingOk;
}

// Both copies must be set before SetZoom, because DisplaySize takes the pixel counts from shown_
// and the resolutions from shown_raster_.
void PageView::SetShown(const PageRaster& raster) {
    shown_raster_ = raster;
    shown_ = ToQImage(raster);
    SetZoom(zoom_);
}

void PageView::ClearView() {
    image_.clear();
    page_ = 1;
    page_count_ = 0;
    shown_raster_ = PageRaster{};
    shown_ = QImage();
    scaled_ = QPixmap();
    changed_pages_.clear();
    selection_ = QRect();
    ForgetMarks();
    // With no image the display size is empty, so this sets both scroll ranges to zero.
    UpdateScrollBars();
    viewport()->update();
}

QSizeF PageView::DisplaySize() const {
    if (shown_.isNull()) return {};
    // Height is stretched by the ratio of the resolutions so that non-square pixels look right. A
    // page of 1728 by 1078 at 204 by 98 dpi is 1728 by 2244 at 100 percent, and 864 by 1122 at 50.
    double aspect =
        shown_raster_.y_resolution > 0 ? shown_raster_.x_resolution / shown_raster_.y_resolution : 1;
    return {shown_.width() * zoom_ / 100.0, shown_.height() * aspect * zoom_ / 100.0};
}

void PageView::SetZoom(double percent) {
    zoom_ = std::clamp(percent, kMinZoom, kMaxZoom);
    scaled_ = QPixmap();
    if (!shown_.isNull()) {
        // At least one pixel each way, since scaling to an empty size would give a null image and
        // nothing to paint.
        QSize size = DisplaySize().toSize().expandedTo(QSize(1, 1));
        // Smooth scaling keeps thin fax lines visible when the page is shown smaller.
        scaled_ = QPixmap::fromImage(shown_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    UpdateScrollBars();
    viewport()->update();
}

void PageView::FitPage(Fit fit) {
    if (shown_.isNull()) return;
    // Dividing the zoom out gives the size at 100 percent. One pixel is left free on each side: a
    // page 1728 wide in a viewport of 866 gets 864 * 100 / 1728 = 50 percent.
    QSizeF at100 = DisplaySize() / (zoom_ / 100.0);
    QSize area = viewport()->size();
    double by_width = (area.width() - 2) * 100.0 / at100.width();
    double by_height = (area.height() - 2) * 100.0 / at100.height();
    if (fit == Fit::Width) SetZoom(by_width);
    if (fit == Fit::Height) SetZoom(by_height);
    if (fit == Fit::Full) SetZoom(std::min(by_width, by_height));
}

void PageView::ZoomToRectangle(const QRect& page_rect) {
    if (shown_.isNull() || page_rect.width() <= 0 || page_rect.height() <= 0) return;
    double aspect =
        shown_raster_.y_resolution > 0 ? shown_raster_.x_resolution / shown_raster_.y_resolution : 1;
    QSize area = viewport()->size();
    double by_width = area.width() * 100.0 / page_rect.width();
    double by_height = area.height() * 100.0 / (page_rect.height() * aspect);
    SetZoom(std::min(by_width, by_height));
    // ToViewport already subtracts the scroll position, so the result is added to the current
    // value: scrolled to 300 with the target at 120, the bar moves to 420. This must follow
    // SetZoom, which changes both scale and ranges.
    QRectF target = ToViewport(page_rect);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(target.left()));
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(target.top()));
}

void PageView::Rotate(bool right) {
    if (shown_.isNull()) return;
    PageRaster turned = RotatePage(shown_raster_, right);
    // The marks need the page size from before the turn, so this comes before ReplaceShownPage
    // overwrites shown_raster_.
    RotateShownMarks(right, shown_raster_.width, shown_raster_.height);
    ReplaceShownPage(turned);
}

void PageView::RotatePageLeft() {
    Rotate(false);
}
void PageView::RotatePageRight() {
    Rotate(true);
}

void PageView::ReplaceShownPage(const PageRaster& raster) {
    changed_pages_[page_] = raster;
    // A new document has a count of 0; raising it makes DocumentPages include the page.
    if (page_count_ < page_) page_count_ = page_;
    SetShown(raster);
}

std::vector<PageSource> PageView::DocumentPages(std::vector<std::string>& annotations) const {
    std::vector<PageSource> pages;
    // Sized once up front because each PageSource keeps a pointer to its element. The caller must
    // keep the vector alive and unresized until the pages are written.
    annotations.assign(std::size_t(page_count_), std::string());
    for (int p = 1; p <= page_count_; ++p) {
        auto it = changed_pages_.find(p);
        if (it != changed_pages_.end())
            pages.push_back(PageSource::FromRaster(it->second));
        else
            pages.push_back(PageSource::FromFile(image_.toStdString(), p));
        // Each page is written with the marks it has now.
        auto marks = marks_.find(p);
        if (marks != marks_.end() && !marks->second.empty()) annotations[p - 1] = EncodeMarks(marks->second);
        pages.back().annotations = &annotations[p - 1];
    }
    return pages;
}

// A bitmap holds just the current page with its marks drawn in, and leaves the document's state
// alone. A TIFF gets all pages, with marks kept as data.
int PageView::SaveImageAs(const QString& file, SaveAs as) {
    if (shown_.isNull() || file.isEmpty()) return kErrPageRange;
    if (as == SaveAs::Bitmap) {
        QFile out;
        // The flush makes buffered data reach the file here, so a late write error is reported
        // too.
        const bool saved = platform::OpenPrivateFileForWriting(out, file.toStdString()) &&
                           RenderPage(page_).save(&out, "BMP") && out.flush();
        return saved ? kImagingOk : kErrWrite;
    }
    std::vector<std::string> annotations;
    int rc = WritePages(file.toStdString(), DocumentPages(annotations));
    if (rc < 0) return rc;
    // Saving under another name leaves the document on its old file with its changes still
    // pending. A document without a file adopts the new one.
    if (!image_.isEmpty() &&
        std::filesystem::path(file.toStdString()) != std::filesystem::path(image_.toStdString()))
        return kImagingOk; // a copy
    image_ = file;
    changed_pages_.clear();
    // The marks are now those of the saved file.
    marks_file_ = file.toStdString();
    std::error_code ec;
    // Read after writing, since the write itself changes the time. The error code form does not
    // throw if the time cannot be read.
    marks_stamp_ = std::filesystem::last_write_time(marks_file_, ec);
    marks_dirty_ = false;
    return kImagingOk;
}

QImage PageView::RenderPage(int page) const {
    PageRaster raster;
    // Memory comes before the file, so unsaved changes are rendered; a page that cannot be read
    // gives a null image.
    if (page == page_ && !shown_.isNull()) {
        raster = shown_raster_;
    } else if (auto changed = changed_pages_.find(page); changed != changed_pages_.end()) {
        raster = changed->second;
    } else if (image_.isEmpty() || ReadPage(image_.toStdString(), page, raster) < 0) {
        return {};
    }
    // A bilevel image has only two colours, so it is widened to let the marks keep theirs.
    QImage image = ToQImage(raster).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    PaintMarks(painter, Marks(page), raster.x_resolution, raster.y_resolution);
    return image;
}

int PageView::SaveImage() {
    // A new blank image has no file name yet and has to go through SaveImageAs first.
    if (image_.isEmpty()) return kErrOpen;
    return SaveImageAs(image_, SaveAs::Tiff);
}

void PageView::NewBlankImage(int width, int height, int x_resolution, int y_resolution) {
    ClearView();
    PageRaster blank;
    blank.Allocate(PixelKind::Bilevel, std::uint32_t(std::max(1, width)), std::uint32_t(std::max(1, height)));
    blank.x_resolution = x_resolution;
    blank.y_resolution = y_resolution;
    page_ = 1;
    // The blank page exists only as changed page 1 until it is saved.
    ReplaceShownPage(blank);
    emit Load(zoom_);
}

QRectF PageView::ToViewport(const QRectF& r) const {
    if (shown_.isNull()) return {};
    QSizeF size = DisplaySize();
    double sx = size.width() / shown_.width(), sy = size.height() / shown_.height();
    // Scrolling moves the page left and up. A page smaller than the viewport is centred instead:
    // 600 pixels in 800 start at 100.
    QPointF origin(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    if (size.width() < viewport()->width()) origin.setX((viewport()->width() - size.width()) / 2);
    if (size.height() < viewport()->height()) origin.setY((viewport()->height() - size.height()) / 2);
    return {origin.x() + r.left() * sx, origin.y() + r.top() * sy, r.width() * sx, r.height() * sy};
}

// The inverse of ToViewport. Points beside the page are not clamped and can come out negative or
// beyond its size.
QPointF PageView::ToPage(const QPoint& p) const {
    if (shown_.isNull()) return {};
    QRectF whole = ToViewport(QRectF(0, 0, shown_.width(), shown_.height()));
    return {(p.x() - whole.left()) * shown_.width() / whole.width(),
            (p.y() - whole.top()) * shown_.height() / whole.height()};
}

void PageView::UpdateScrollBars() {
    QSize size = DisplaySize().toSize();
    QSize area = viewport()->size();
    // The range is what does not fit: a page 1000 wide in a viewport of 800 scrolls from 0 to 200.
    horizontalScrollBar()->setRange(0, std::max(0, size.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, size.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

QTransform PageView::PageTransform() const {
    if (shown_.isNull()) return {};
    QRectF whole = ToViewport(QRectF(0, 0, shown_.width(), shown_.height()));
    QTransform t;
    // Qt applies the later call to a point first, so page points are scaled and then moved;
    // swapping the calls would scale the offset as well.
    t.translate(whole.left(), whole.top());
    t.scale(whole.width() / shown_.width(), whole.height() / shown_.height());
    return t;
}

void PageView::paintEvent(QPaintEvent*) {
    if (scaled_.isNull()) return;
    QPainter painter(viewport());
    QRectF target = ToViewport(QRectF(0, 0, shown_.width(), shown_.height()));
    // The pixmap already has its display size, so only its corner is needed. Marks are painted
    // afterwards to lie on top.
    painter.drawPixmap(target.topLeft(), scaled_);
    PaintMarksOnScreen(painter);
}

void PageView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void PageView::scrollContentsBy(int, int) {
    // The repaint picks up the new scroll values through ToViewport.
    viewport()->update();
}

void PageView::mousePressEvent(QMouseEvent* event) {
    if (MarkMousePress(event)) return;
    if (selection_enabled_ && event->button() == Qt::LeftButton && ImageDisplayed()) {
        drag_start_ = event->position().toPoint();
        // Created on the first drag and reused; as a child of the viewport, it is deleted with it.
        if (!band_) band_ = new QRubberBand(QRubberBand::Rectangle, viewport());
        band_->setGeometry(QRect(drag_start_, QSize()));
        band_->show();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void PageView::mouseMoveEvent(QMouseEvent* event) {
    if (MarkMouseMove(event)) return;
    if (band_ && band_->isVisible())
        band_->setGeometry(QRect(drag_start_, event->position().toPoint()).normalized());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void PageView::mouseReleaseEvent(QMouseEvent* event) {
    QPointF page_point = ToPage(event->position().toPoint());
    if (MarkMouseRelease(event)) {
        emit MouseUp(event->button(), event->modifiers(), page_point.toPoint());
        return;
    }
    if (band_ && band_->isVisible()) {
        band_->hide();
        QRect drawn = QRect(drag_start_, event->position().toPoint()).normalized();
        // A plain click spans one pixel by one, so it does not count as a selection.
        if (drawn.width() > 2 && drawn.height() > 2) {
            QPointF a = ToPage(drawn.topLeft()), b = ToPage(drawn.bottomRight());
            // Rounded outwards to whole page pixels and cut to the page, so a drag entirely beside
            // it reports an empty rectangle.
            selection_ = QRectF(a, b).toAlignedRect().intersected(shown_.rect());
            emit SelectionRectDrawn(selection_);
        }
    }
    emit MouseUp(event->button(), event->modifiers(), page_point.toPoint());
    QAbstractScrollArea::mouseReleaseEvent(event);
}

} // namespace ov::imaging
