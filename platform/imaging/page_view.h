#pragma once
// The program's edit control: shows one page of a multi-page TIFF document with zoom, fitting,
// rotation, a selection rectangle and annotation marks drawn with the mouse, burns marks into the
// pages, and saves the document (with rotated pages and its marks) as TIFF, or the shown page as a
// bitmap. Marks and page changes stay in memory until the next save or ClearView.
#include "platform/imaging/annotations.h"
#include "platform/imaging/tiff_document.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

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

    // Writes the whole document (with its changed pages and marks) as TIFF, or the shown page with
    // its marks as a BMP file. Saved onto its own file (or when it has none) the document is then
    // that file's; saved under another name it is a copy, and the view keeps its file and changes.
    int SaveImageAs(const QString& file, SaveAs as = SaveAs::Tiff);
    // A page of the document as it is shown, changes and marks included; a null image when the
    // page cannot be read.
    QImage RenderPage(int page) const;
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

    // --- Annotation (page_view_marks.cpp) ---
    // Marks belong to named groups; the groups are the document's (all pages).
    int AnnotationGroupCount() const { return int(groups_.size()); }
    const std::vector<std::string>& AnnotationGroups() const { return groups_; }
    void CreateAnnotationGroup(const std::string& name);
    // The group new marks go into; kErrPageRange for a group the document does not have.
    int SelectAnnotationGroup(const std::string& name);
    // Removes the group and its marks from every page.
    void DeleteAnnotationGroup(const std::string& name);
    // The tool the mouse works with: 0 none, 1 selection, 2-10 a mark type (see MarkType).
    void ChooseTool(int tool);
    int Tool() const { return tool_; }
    // Asks for the rubber stamp's text (AskStamp); the stamp tool then places it.
    void ChooseStamp();
    const QString& StampText() const { return stamp_text_; }
    // The marks of a page (0: the shown page).
    const std::vector<Mark>& Marks(int page = 0) const;
    // Adds a mark to the shown page, in the current group.
    void AddMark(Mark mark);
    // Index of the selected mark on the shown page; -1 when none is.
    int SelectedMark() const { return selected_; }
    void SelectMark(int index);
    void DeleteSelectedMarks();
    // The properties of the selected mark (AskMarkProperties); kErrPageRange when none is selected.
    int ShowMarkProperties();
    // Edits the text of the text mark at a page position; kErrPageRange when there is none.
    int EditMarkText(int left, int top);
    // Draws the marks of the group into the pixels of every page they are on; the marks go.
    void BurnInMarks(const std::string& group);
    // Marks added, changed or removed since the document was loaded or saved.
    bool HasUnsavedMarks() const { return marks_dirty_; }
    // A document is shown with marks or pages changed since it was loaded or saved: work that only
    // the user may throw away.
    bool HasUnsavedChanges() const { return ImageDisplayed() && (HasUnsavedMarks() || HasUnsavedPages()); }

    // How the view asks the user (dialogs by default; tests put their own answers in place). Each
    // returns false when the user cancels.
    std::function<bool(QString& text)> AskText;     // text and note marks, and editing them
    std::function<bool(QString& text)> AskTextFile; // a text file's contents
    std::function<bool(QString& text)> AskStamp;    // the rubber stamp's text
    std::function<bool(Mark& mark)> AskMarkProperties;

signals:
    void Load(double zoom);
    void SelectionRectDrawn(const QRect& page_rect);
    void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& page_point);
    // A mark was selected with the selection tool or the right mouse button.
    void MarkSelect(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int left, int top, int width,
                    int height, int mark_type, const QString& group);
    // A mark was drawn, changed or removed.
    void MarksChanged();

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
    std::vector<PageSource> DocumentPages(std::vector<std::string>& annotations) const;
    QTransform PageTransform() const;
    // Marks: loading them with the document, the mouse, drawing them on the screen.
    void LoadMarks();
    void ForgetMarks();
    std::vector<Mark>& ShownMarks() { return marks_[page_]; }
    void RotateShownMarks(bool right, std::uint32_t old_width, std::uint32_t old_height);
    bool MarkMousePress(QMouseEvent* event);
    bool MarkMouseMove(QMouseEvent* event);
    bool MarkMouseRelease(QMouseEvent* event);
    void FinishTextMark(Mark mark, const QPoint& at);
    void PaintMarksOnScreen(QPainter& painter);
    void InstallDefaultAsks();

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

    // Marks of every page of the document, its groups, and the file they were read from.
    std::map<int, std::vector<Mark>> marks_;
    std::vector<std::string> groups_;
    std::string current_group_ = "main";
    std::filesystem::path marks_file_;
    std::filesystem::file_time_type marks_stamp_{};
    bool marks_dirty_ = false;
    int tool_ = 0;
    QString stamp_text_;
    int selected_ = -1;
    int shown_page_ = 0;
    std::optional<Mark> drawing_; // the mark being drawn
    bool moving_ = false;         // the selected mark is being dragged
    QPoint move_from_;            // page pixels
    QPoint drag_start_page_;      // where the mark being drawn began, page pixels
};

} // namespace ov::imaging
