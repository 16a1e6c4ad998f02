#pragma once
// A row of widgets that goes on in a further row where the space is too narrow for one: a window
// need not widen to show all of its tools.
#include <QLayout>
#include <QList>

namespace ov::desktop {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // As narrow as its widest widget.
    QSize minimumSize() const override;
    // Every widget in one row.
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the shown widgets out in rows within `rect` (placing them when `place`); the height used.
    int Arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
};

} // namespace ov::desktop
