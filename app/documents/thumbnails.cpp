/*
 * Fills a list widget with one small picture for each page and ties the widget's selection to the
 * shown page. Building stores each page number in its item under Qt::UserRole; a click reads it
 * back and emits ThumbClick, and highlighting searches for it. The list itself is the only state,
 * so highlighting works only on pages already built.
 */
#include "app/documents/thumbnails.h"

#include "platform/imaging/page_view.h"

#include <QListWidget>
#include <QPixmap>

namespace ov::app {

TThumbManager::TThumbManager(QListWidget* thumb_box) : ThumbBox(thumb_box) {
    ThumbBox->setViewMode(QListView::IconMode);
    ThumbBox->setFlow(QListView::TopToBottom);
    ThumbBox->setWrapping(false);
    ThumbBox->setMovement(QListView::Static);
    ThumbBox->setIconSize(QSize(kWidth, kHeight));
    ThumbBox->setGridSize(QSize(kWidth + 30, kStep));
    ThumbBox->setSelectionMode(QAbstractItemView::SingleSelection);
    ThumbBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ThumbBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The highlight: a red frame two pixels outside the shown page's picture.
    ThumbBox->setStyleSheet("QListWidget::item { border: 2px solid transparent; padding: 0px; }"
                            "QListWidget::item:selected { border: 2px solid red; background: transparent; }");
    // itemClicked comes from the mouse, so HighlightThumb selecting an item does not emit
    // ThumbClick in turn.
    connect(ThumbBox, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { emit ThumbClick(item->data(Qt::UserRole).toInt()); });
}

bool TThumbManager::BuildThumbnails(const imaging::PageView& view) {
    ClearThumbnails();
    for (int page = 1; page <= view.PageCount(); ++page) {
        QImage picture = view.RenderPage(page);
        if (picture.isNull()) return false;
        // Stretched to the thumbnail, as the page looks in print.
        QPixmap thumb = QPixmap::fromImage(
            picture.scaled(kWidth, kHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // The picture stays as it is when selected: the red frame marks the shown page.
        QIcon icon;
        icon.addPixmap(thumb, QIcon::Normal);
        icon.addPixmap(thumb, QIcon::Selected);
        auto* item = new QListWidgetItem(icon, QString(), ThumbBox);
        item->setData(Qt::UserRole, page);
        item->setToolTip("Page " + QString::number(page));
        // 58 x 73 leaves room for the 2-pixel border around the 50 x 65 picture, within the 80 x
        // 80 grid cell.
        item->setSizeHint(QSize(kWidth + 8, kHeight + 8));
    }
    return true;
}

QListWidgetItem* TThumbManager::Thumb(int page) const {
    for (int i = 0; i < ThumbBox->count(); ++i)
        if (ThumbBox->item(i)->data(Qt::UserRole).toInt() == page) return ThumbBox->item(i);
    return nullptr;
}

void TThumbManager::HighlightThumb(int page) {
    // Cleared before the search, so a page without a thumbnail, as after a build that stopped
    // early, leaves no other page framed.
    HideHighlight();
    QListWidgetItem* item = Thumb(page);
    if (!item) return;
    item->setSelected(true);
    ThumbBox->scrollToItem(item);
}

void TThumbManager::HideHighlight() {
    ThumbBox->clearSelection();
}

void TThumbManager::ClearThumbnails() {
    // This deletes the items, so pointers obtained from Thumb are invalid afterwards.
    ThumbBox->clear();
}

} // namespace ov::app
