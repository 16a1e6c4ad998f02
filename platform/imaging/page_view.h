#pragma once
// The program's edit control: shows one page of a multi-page TIFF document with zoom, fitting,
// rotation and a selection rectangle, and saves the document (with rotated pages) as TIFF, or the
// shown page as a bitmap. Annotation and burn-in are added on top of this view by the document view.
#include "platform/imaging/tiff_document.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <map>

class QRubberBand;

namespace ov::imaging {

class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Fit { Width = 1, Height = 2, Full = 3 };
    enum class SaveAs { Tiff = 1, Bitmap = 3 };

    explicit PageView(QWidget* parent = nullptr);

    // The document file; ShowPage shows page Page() of it.
    void SetImage(const QString& file) { image_ = file; }
    const QString& Image() const { return image_; }
    void SetPage(int page) { page_ = page; }
    int Page() const { return page_; }
    // Loads page Page() of Image() and shows it; emits Load. 0 or a negative imaging code.
    int ShowPage();
    // SetImage + SetPage + ShowPage.
    int Display(const QString& file, int page = 1);
    int PageCount() const { return page_count_; }
    bool ImageDisplayed() const { return !shown_.isNull(); }

    // Zoom in percent of the page's pixels (vertical pixels scaled to the horizontal resolution).
    double Zoom() const { return zoom_; }
    void SetZoom(double percent);
    void FitPage(Fit fit);
    // Zooms so that the rectangle (page pixels) fills the view.
    void ZoomToRectangle(const QRect& page_rect);

    double ImageResolutionX() const { return shown_raster_.x_resolution; }
    double ImageResolutionY() const { return shown_raster_.y_resolution; }
    int ImageWidth() const { return int(shown_raster_.width); }
    int ImageHeight() const { return int(shown_raster_.height); }
    const QImage& ShownImage() const { return shown_; }
    const PageRaster& ShownRaster() const { return shown_raster_; }

    // Empties the view; the document is forgotten (unsaved rotations too).
    void ClearView();
    // Turns the shown page by 90 degrees; the change is kept until the next save or ClearView.
    void RotatePageLeft();
    void RotatePageRight();
    bool HasUnsavedPages() const { return !changed_pages_.empty(); }
    // Replaces the shown page with `raster` (kept until the next save, like a rotation).
    void ReplaceShownPage(const PageRaster& raster);

    // Writes the whole document (with its changed pages) as TIFF, or the shown page as a BMP file.
    int SaveImageAs(const QString& file, SaveAs as = SaveAs::Tiff);
    // Writes the document over its own file.
    int SaveImage();
    // A new one-page white document without a file (1728 x 2050 at 150 x 150 dpi by default).
    void NewBlankImage(int width = 1728, int height = 2050, int x_resolution = 150, int y_resolution = 150);

    // With the selection rectangle on, dragging the mouse draws one.
    void SetSelectionRectangle(bool on) { selection_enabled_ = on; }
    bool SelectionRectangle() const { return selection_enabled_; }
    QRect Selection() const { return selection_; }

    // Page pixels <-> widget (viewport) coordinates.
    QPointF ToPage(const QPoint& viewport_point) const;
    QRectF ToViewport(const QRectF& page_rect) const;

signals:
    void Load(double zoom);
    void SelectionRectDrawn(const QRect& page_rect);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& page_point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void SetShown(const PageRaster& raster);
    void Rotate(bool right);
    QSizeF DisplaySize() const;
    void UpdateScrollBars();
    std::vector<PageSource> DocumentPages() const;

    QString image_;
    int page_ = 1;
    int page_count_ = 0;
    double zoom_ = 100;
    PageRaster shown_raster_;
    QImage shown_;
    QPixmap scaled_; // the shown page at the current zoom
    std::map<int, PageRaster> changed_pages_;
    bool selection_enabled_ = false;
    QRubberBand* band_ = nullptr;
    QPoint drag_start_;
    QRect selection_;
};

} // namespace ov::imaging
