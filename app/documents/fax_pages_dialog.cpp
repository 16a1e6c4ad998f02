/*
 * Builds the dialog in which pages are picked from a list of icons. It gathers a selection and
 * nothing more: the caller fills ListView1 before running it and reads the selected rows after OK.
 * Every change of selection goes through ListView1Change, which keeps the OK button in step.
 */
#include "app/documents/fax_pages_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace ov::app {

TFmGetPagesToFax::TFmGetPagesToFax(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Fax Selected Pages");
    auto* layout = new QVBoxLayout(this);
    Label1 = new QLabel("Click the pages to fax (a click again leaves a page out), then click OK.", this);
    Label1->setWordWrap(true);
    layout->addWidget(Label1);
    ListView1 = new QListWidget(this);
    ListView1->setViewMode(QListView::IconMode);
    ListView1->setIconSize(QSize(50, 65));
    // In this mode a plain click switches one page on or off without a modifier key, as the label
    // promises.
    ListView1->setSelectionMode(QAbstractItemView::MultiSelection);
    ListView1->setResizeMode(QListView::Adjust);
    layout->addWidget(ListView1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    OkButton = new QPushButton("OK", this);
    OkButton->setDefault(true);
    CancelButton = new QPushButton("Cancel", this);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    layout->addLayout(buttons);
    connect(ListView1, &QListWidget::itemSelectionChanged, this, [this] { ListView1Change(); });
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The empty list has sent no selection signal yet, so OK is disabled by this first call.
    ListView1Change();
}

void TFmGetPagesToFax::ListView1Change() {
    OkButton->setEnabled(!ListView1->selectedItems().isEmpty());
}

} // namespace ov::app
