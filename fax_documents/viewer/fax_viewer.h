#pragma once
// The fax viewer window: shows the pages of an APF file one at a time, scaled, turned, scrollable
// with the keyboard, the scroll bars and the mouse, with a block that the user marks by dragging
// and copies to the clipboard. Files dropped on it are opened.
//
// Each operation is a method returning 0 or a negative error code (or the value asked for); the
// window tells what happened through two signals: PageChanged after a page is shown, Error when a
// page cannot be shown. The fax viewer control (fax_viewer_control.h) wraps it with properties.
#include <QAbstractScrollArea>
#include <QColor>
#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>

#include "fax_documents/fax_view_pages.h"

namespace ov::docs {

// Auto-scale modes of SetAutoScale.
inline constexpr std::uint32_t kAutoScaleNone = 0;
inline constexpr std::uint32_t kAutoScaleDoubleHeight = 2;
inline constexpr std::uint32_t kAutoScaleHalfWidth = 4;

class TViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    // acceptDrop: files dropped on the window are opened.
    explicit TViewer(QWidget* parent = nullptr, bool acceptDrop = false);
    ~TViewer() override;

    // Opens an APF file and shows its first page at scale 1/1, not turned; an empty name closes
    // the file. -2 when the file does not exist, -8001 when it is not an APF file (the file shown
    // so far stays), or the first error of reading or decoding it (no file is shown then).
    int OpenFile(const QString& fileName);
    // The file shown (also the file last dropped); empty when none.
    QString GetDropFile() const { return QString::fromStdString(pages_.FileName()); }

    void SetFGColor(const QColor& color);
    void SetBGColor(const QColor& color);
    QColor FGColor() const { return fgColor_; }
    QColor BGColor() const { return bgColor_; }

    // Display scale; a pair whose multiplier equals its divisor becomes 1/1. The page is shown
    // again when it changed (unless between BeginUpdate and EndUpdate). -1002 for a zero factor
    // (nothing changes).
    int SetScale(std::uint32_t hMult, std::uint32_t hDiv, std::uint32_t vMult, std::uint32_t vDiv);
    const TViewScale& Scale() const { return scale_; }
    // Pixels of one scroll step; a zero value keeps that step.
    void SetScrollSteps(std::uint32_t horzStep, std::uint32_t vertStep);
    std::uint32_t HorzStep() const { return horzStep_; }
    std::uint32_t VertStep() const { return vertStep_; }

    // Marking, in scaled page coordinates (right and bottom inclusive). 0, -8050 without a page.
    int SelectAll();
    // The rectangle is clipped to the page.
    int SetMark(const QRect& rect);
    // Puts the marked block on the clipboard: 0, -8050 without a page, -8051 without a mark.
    int CopyMark();
    bool Marked() const { return marked_; }
    QRect MarkRect() const { return marked_ ? markRect_ : QRect(); }

    // Whitespace compression of the pages decoded from now on: 0 or -1002 when to > from.
    int SetWhitespace(std::uint32_t from, std::uint32_t to);
    // kAutoScaleDoubleHeight, kAutoScaleHalfWidth or kAutoScaleNone, for pages decoded from now on.
    void SetAutoScale(std::uint32_t mode);

    // A copy of a page's bitmap that the caller owns (black pixels are 0 bits, colour table black
    // and white), turned as shown; decoded for the caller when not held. A null image for a page
    // out of range or a failed decode (which also emits Error).
    QImage GetPageBitmap(std::uint32_t page);
    std::uint32_t GetPageCount() const { return pages_.PageCount(); }
    // The page shown (from 1); 0 when no file is open.
    std::uint32_t GetCurPage() const { return pages_.IsOpen() ? currentPage_ : 0; }
    // 0, -1002 for a page out of range; nothing happens while a page is being decoded.
    int GotoPage(std::uint32_t page);

    // Between the two, scale changes do not show the page again; EndUpdate shows it.
    void BeginUpdate() { suspended_ = true; }
    void EndUpdate();
    bool Suspended() const { return suspended_; }

    // Shows only this text.
    void SetDesignName(const QString& name);

    // Quarter turns clockwise (0..3) of every page. 0, -1002 out of range, -8 when a page cannot
    // be turned.
    int Rotate(int rotation);
    int Rotation() const { return pages_.Rotation(); }

    // (0, 0, width - 1, height - 1) of the shown page's bitmap; an empty rectangle when no file
    // is open.
    QRect GetImageRect() const;
    // Decodes every page at once (0 or the first decode error, after which no page is held), or
    // keeps only the shown page.
    int SetLoadWholeFax(bool on);
    bool LoadWholeFax() const { return loadWholeFax_; }
    // Shown while pages are decoded.
    void SetBusyCursor(const QCursor& cursor) { busyCursor_ = cursor; }
    // ImageFlags of the page decoded last.
    std::uint16_t GetPageFlags() const { return pages_.LastPageFlags(); }

    void SetAcceptDrop(bool on);
    bool AcceptDrop() const { return acceptDrop_; }

    // The state behind the picture: scaled page size, scroll position and ranges, held pages.
    int ImageWidth() const { return imageWidth_; }
    int ImageHeight() const { return imageHeight_; }
    int HPos() const;
    int VPos() const;
    int HMax() const;
    int VMax() const;
    std::uint32_t HeldPages() const { return pages_.HeldCount(); }

signals:
    // A page was shown (also again after a scale change or a turn).
    void PageChanged(int page);
    // A page could not be shown; the window shows its background.
    void Error(int code);
    // A file was dropped and opened with this result.
    void FileDropped(const QString& fileName, int result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool PageShown() const;
    void ShowCurrentPage();
    // No page shown: sizes, scroll position and mark cleared.
    void ClearShown();
    void CloseFile();
    void SetScrollBars();
    void ScrollBy(int dx, int dy);
    void ScrollTo(int h, int v);
    void EndDrag();
    void ExtendMark(QPoint scaledPoint);
    void AutoScrollStep();
    void RepaintMark(const QRect& scaledRect);
    QRect ClipToPage(const QRect& rect) const;
    int DecodeAllPages();

    FaxPageCache pages_;
    bool loadWholeFax_ = false;
    QCursor busyCursor_{Qt::ArrowCursor};
    bool acceptDrop_ = false;
    QColor fgColor_{Qt::black};
    QColor bgColor_{Qt::white};
    int imageWidth_ = 0;
    int imageHeight_ = 0;
    std::uint32_t vertStep_ = 8;
    std::uint32_t horzStep_ = 8;
    bool sizing_ = false;
    std::uint32_t currentPage_ = 0;
    TViewScale scale_;
    bool marked_ = false;
    bool dragging_ = false;
    int anchor_ =
        1; // corner of markRect_ that stays put: 1 top left, 2 top right, 3 bottom right, 4 bottom left
    QTimer autoScroll_;
    QPoint lastMouse_;
    QRect markRect_;
    QString designName_;
    bool suspended_ = false;
    bool showDesignName_ = false;
};

} // namespace ov::docs
