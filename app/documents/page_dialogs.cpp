/*
 * Builds a dialog for adding a file's pages and one for changing page order, plus the icon list
 * the second relies on. The first keeps its OK button and page box in step with the other inputs
 * through signals, and its answers stay in its public widgets. In the second, the captions are the
 * data: Fill numbers them, each drop swaps two entries in place, and NewOrder parses the numbers
 * back from top to bottom. Changing the caption format therefore means changing both Fill and
 * NewOrder.
 */
#include "app/documents/page_dialogs.h"

#include <QDragMoveEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace ov::app {

namespace {

// The dialogs' "OK" (default) and "Cancel" buttons at the right of their last row.
void AddOkCancel(QDialog& dialog, QVBoxLayout& layout, QPushButton*& ok, QPushButton*& cancel) {
    // Both pointers are set through the references, so this must run before the constructors
    // connect the buttons, which are left unconnected here.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    cancel = new QPushButton("Cancel", &dialog);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout.addLayout(buttons);
}

} // namespace

TFmAddImage::TFmAddImage(int page_count, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Add Image to Document");
    auto* layout = new QVBoxLayout(this);
    auto* file_row = new QHBoxLayout;
    auto* file_label = new QLabel("&Image File", this);
    Edit2 = new QLineEdit(this);
    file_label->setBuddy(Edit2);
    Button3 = new QPushButton("Select...", this);
    file_row->addWidget(file_label);
    file_row->addWidget(Edit2, 1);
    file_row->addWidget(Button3);
    layout->addLayout(file_row);

    auto* action = new QGroupBox("  Action  ", this);
    auto* action_layout = new QVBoxLayout(action);
    rbAppend = new QRadioButton("&Append After Last Page", action);
    rbInsert = new QRadioButton("&Insert Image After a Page", action);
    rbAppend->setChecked(true);
    // With a single page, inserting after it would give the same result as appending.
    rbInsert->setEnabled(page_count > 1);
    auto* insert_row = new QHBoxLayout;
    InsertLabel = new QLabel("Insert After Page: ", action);
    Edit1 = new QSpinBox(action);
    // The lower bound of 1 keeps the range valid for a page count of 0.
    Edit1->setRange(1, std::max(1, page_count));
    InsertLabel->setBuddy(Edit1);
    insert_row->addSpacing(20);
    insert_row->addWidget(InsertLabel);
    insert_row->addWidget(Edit1);
    insert_row->addStretch(1);
    action_layout->addWidget(rbAppend);
    action_layout->addWidget(rbInsert);
    action_layout->addLayout(insert_row);
    layout->addWidget(action);

    AddOkCancel(*this, *layout, OkButton, CancelButton);

    connect(rbAppend, &QRadioButton::clicked, this, [this] { rbAppendClick(); });
    connect(rbInsert, &QRadioButton::clicked, this, [this] { rbAppendClick(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    // textChanged also fires for setText, so a file chosen through Button3Click enables OK as
    // typing does.
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // No signal has fired yet, so both handlers are run once for the starting state: page box and
    // OK disabled.
    rbAppendClick();
    Edit2Change();
}

void TFmAddImage::rbAppendClick() {
    const bool insert = rbInsert->isChecked();
    Edit1->setEnabled(insert);
    InsertLabel->setEnabled(insert);
}

void TFmAddImage::Button3Click() {
    QString file = QFileDialog::getOpenFileName(this, "Select", {}, "Tiff Files (*.tif)");
    // A cancelled file dialog returns an empty string; the name already entered is then kept.
    if (!file.isEmpty()) Edit2->setText(file);
}

void TFmAddImage::Edit2Change() {
    OkButton->setEnabled(!Edit2->text().isEmpty());
}

// ---------------------------------------------------------------------------------------------

TRearrangeList::TRearrangeList(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setIconSize(QSize(50, 65));
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Must follow setMovement, because Static switches dragging and dropping off.
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::CopyAction);
}

bool TRearrangeList::ListView1DragOver(const QPoint& at) const {
    return itemAt(at) != nullptr;
}

void TRearrangeList::ListView1DragDrop(int target_row) {
    QListWidgetItem* target = item(target_row);
    QList<QListWidgetItem*> selected = selectedItems();
    // The dragged entry is taken to be the selected one, and single selection allows no more than
    // one. A row out of range gives a null target.
    if (!target || selected.isEmpty() || selected.first() == target) return;
    QListWidgetItem* source = selected.first();
    // A swap, not a shift: with pages 1 2 3 4, dropping Page 1 on row 2 gives 3 2 1 4. The items
    // keep their rows; only text and icon change places.
    const QString caption = target->text();
    const QIcon picture = target->icon();
    target->setText(source->text());
    target->setIcon(source->icon());
    source->setText(caption);
    source->setIcon(picture);
}

void TRearrangeList::dragEnterEvent(QDragEnterEvent* event) {
    // Drags from elsewhere are refused, since a drop would swap this list's own selection whatever
    // was dragged.
    if (event->source() == this)
        event->acceptProposedAction();
    else
        event->ignore();
}

void TRearrangeList::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() == this && ListView1DragOver(event->position().toPoint())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The base handler is not called, as it would insert the dragged data as new entries.
void TRearrangeList::dropEvent(QDropEvent* event) {
    QListWidgetItem* target = itemAt(event->position().toPoint());
    if (event->source() != this || !target) {
        event->ignore();
        return;
    }
    ListView1DragDrop(row(target));
    // Nothing is moved or copied: the two entries have swapped in place.
    event->setDropAction(Qt::CopyAction);
    // Reporting a move instead would make the view remove the dragged entry once the drag ends.
    event->accept();
}

TFmRearrange::TFmRearrange(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Change Page Order");
    setSizeGripEnabled(true);
    resize(420, 360);
    auto* layout = new QVBoxLayout(this);
    auto* hint = new QLabel(
        "Drag and Drop pages from one position to another to rearrange the pages to the desired order.",
        this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    ListView1 = new TRearrangeList(this);
    layout->addWidget(ListView1, 1);
    AddOkCancel(*this, *layout, OkButton, CancelButton);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TFmRearrange::Fill(const std::vector<QPixmap>& pictures) {
    ListView1->clear();
    // Constructing an item with the list as parent appends it and gives the list ownership.
    for (std::size_t i = 0; i < pictures.size(); ++i)
        new QListWidgetItem(QIcon(pictures[i]), "Page " + QString::number(i + 1), ListView1);
}

std::vector<int> TFmRearrange::NewOrder() const {
    std::vector<int> order;
    for (int i = 0; i < ListView1->count(); ++i) {
        bool ok = false;
        // Skips the five characters of "Page ", so "Page 12" yields 12.
        int page = ListView1->item(i)->text().mid(5).toInt(&ok);
        order.push_back(ok ? page : 0);
    }
    return order;
}

} // namespace ov::app
