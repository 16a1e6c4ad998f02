#pragma once
// Page thumbnails of the shown document: a column of small page pictures (50 x 65, one every 80
// pixels) in the thumbnail box beside the document, rendered in memory from the pages as they are
// shown (changes and marks included). Clicking one asks for its page; the shown page's thumbnail
// is framed in red.
#include <QObject>

class QListWidget;
class QListWidgetItem;

namespace ov::imaging {
class PageView;
}

namespace ov::app {

class TThumbManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kWidth = 50, kHeight = 65, kStep = 80;

    explicit TThumbManager(QListWidget* thumb_box);
    QListWidget* ThumbBox;

    // One thumbnail for each page of the view's document; false when a page could not be drawn
    // (the thumbnails drawn until then stay).
    bool BuildThumbnails(const imaging::PageView& view);
    // The thumbnail of a page, or null.
    QListWidgetItem* Thumb(int page) const;
    void HighlightThumb(int page);
    void HideHighlight();
    void ClearThumbnails();

signals:
    // A thumbnail was clicked: its page.
    void ThumbClick(int page);
};

} // namespace ov::app
