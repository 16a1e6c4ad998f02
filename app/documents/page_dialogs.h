#pragma once
// The page dialogs of the Image tab: "Add Image to Document" (append or insert another TIFF file's
// pages) and "Change Page Order" (swap pages by drag and drop).
#include <QDialog>
#include <QListWidget>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace ov::app {

class TFmAddImage : public QDialog {
    Q_OBJECT
public:
    // `page_count`: pages of the shown document; inserting needs more than one.
    TFmAddImage(int page_count, QWidget* parent = nullptr);
    // Either radio button: the page to insert after is asked for only when inserting.
    void rbAppendClick();
    // "Select...": a TIFF file into Edit2.
    void Button3Click();
    // OK is enabled only while a file is named.
    void Edit2Change();

    QLineEdit* Edit2; // "&Image File"
    QPushButton* Button3;
    QRadioButton *rbAppend, *rbInsert;
    QLabel* InsertLabel;
    QSpinBox* Edit1; // "Insert After Page: ", with its up-down arrows
    QPushButton *OkButton, *CancelButton;
};

// The list of "Change Page Order": dropping an entry onto another swaps the two.
class TRearrangeList : public QListWidget {
    Q_OBJECT
public:
    explicit TRearrangeList(QWidget* parent = nullptr);
    // A drop is taken only over an entry.
    bool ListView1DragOver(const QPoint& at) const;
    // Swaps the captions and pictures of the entry at `target_row` and the selected entry.
    void ListView1DragDrop(int target_row);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TFmRearrange : public QDialog {
    Q_OBJECT
public:
    explicit TFmRearrange(QWidget* parent = nullptr);
    // Entry i shows "Page " + i and picture i - 1.
    void Fill(const std::vector<QPixmap>& pictures);
    // The page number each position now holds; 0 for an entry whose caption names none.
    std::vector<int> NewOrder() const;

    TRearrangeList* ListView1;
    QPushButton *OkButton, *CancelButton;
};

} // namespace ov::app
