/*
 * Lays widgets out from left to right and starts a further row when the next one would pass the
 * right edge. Arrange does the row breaking both for heightForWidth, which only measures, and for
 * setGeometry, which also places the items, so the height asked for and the rows shown follow one
 * rule. Items that report themselves empty take no space and no gap.
 */
#include "platform/desktop/flow_layout.h"

#include <QWidget>
#include <algorithm>

namespace ov::desktop {

FlowLayout::FlowLayout(QWidget* parent) : QLayout(parent) {}

FlowLayout::~FlowLayout() {
    // The layout owns its items. takeAt(0) gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const {
    return Arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    int width = 0, height = 0, shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    const QMargins m = contentsMargins();
    // Gaps lie only between shown items: three items have two gaps, and none has zero rather than
    // minus one.
    return {width + std::max(0, shown - 1) * std::max(0, spacing()) + m.left() + m.right(),
            height + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    Arrange(rect, true);
}

int FlowLayout::Arrange(const QRect& rect, bool place) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    const int gap = std::max(0, spacing());
    int x = area.x(), y = area.y(), row_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        // The first item of a row stays there even when wider than the area, so no row is left
        // empty. QRect::right() is x + width - 1, hence the + 1: in an area 100 wide from 0, an
        // item 40 wide still fits at x = 60.
        const QSize hint = item->sizeHint();
        // A widget that does not fit beside the others starts the next row.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += row_height + gap;
            row_height = 0;
        }
        if (place) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap;
        row_height = std::max(row_height, hint.height());
    }
    const QMargins m = contentsMargins();
    // Measured from the top of rect, so y already holds the top margin and only the bottom one is
    // added.
    return y + row_height - rect.y() + m.bottom();
}

} // namespace ov::desktop
