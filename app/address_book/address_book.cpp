/*
 * Shows the address book or the virtual fax clients as rows of a tree widget, and those rows are
 * the working copy of the data. FormActivate turns the records of the file into rows, the button
 * handlers change the rows, and SaveRows turns them back into records. The flag loaded_ guards
 * this path: without a successful read nothing is added, imported or written on closing. Closing
 * by any dialog route passes through done(), which sorts and saves before the window may go. The
 * record dialog and the import preview hold no file data of their own; their widgets are read
 * after they return Accepted.
 */
#include "app/address_book/address_book.h"

#include "app/prompts.h"
#include "app_core/address_import.h"
#include "app_core/data_files.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/desktop/key_presses.h"

#include <QAction>
#include <QCollator>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace ov::app {

namespace {

// Field capacities of the three columns, in characters.
constexpr std::array<std::size_t, 3> kBookFields = {40, 20, 60};  // name, fax, e-mail
// Both arrays are indexed by list column, and so are the fields of the record dialog. Index 1
// means the fax number in the address book but the name in the client list, so a change of column
// order has to be made here, in FormActivate and in SaveRows together.
constexpr std::array<std::size_t, 3> kClientFields = {5, 40, 60}; // machine, name, e-mail
constexpr long long kHighestMachineNumber = 99999;                // 5 characters

// Record texts are bytes in code page 1252, while the widgets hold Unicode. The way back is
// ToRecordText in SaveRows.
QString Q(const std::string& s) {
    return platform::FromCp1252(s);
}

QString EntriesText(qsizetype n) {
    return Counted(n, "Entry", "Entries");
}

} // namespace

// --- TFmNewRec ---

TFmNewRec::TFmNewRec(Use use, QWidget* parent) : QDialog(parent) {
    struct Layout {
        const char* caption;
        std::array<const char*, 3> labels;
        std::array<std::size_t, 3> lengths;
    };
    // The two sets differ in labels and limits as well as caption. The change uses take the same
    // set as the new ones and replace the caption alone, so an entry meets the same limits when it
    // is added and when it is edited.
    const Layout book_new{"New Address Record", {"&Name:", "&Phone:", "&Email:"}, kBookFields};
    const Layout client_new{"New Virtual Fax Client", {"&Machine No:", "&Name:", "&Email:"}, kClientFields};
    Layout l = book_new;
    switch (use) {
    case Use::BookNew:
        break;
    case Use::BookChange:
        l.caption = "Address Book Change";
        break;
    case Use::ClientNew:
        l = client_new;
        break;
    case Use::ClientChange:
        l = client_new;
        l.caption = "Change Virtual Fax Client";
        break;
    }
    setWindowTitle(l.caption);

    auto* form = new QFormLayout;
    // The addresses of the members let one loop create and wire all three fields; index i picks
    // the same field in edits, labels and l.lengths.
    QLabel** labels[3] = {&Label1, &Label2, &Label3};
    QLineEdit** edits[3] = {&Edit1, &Edit2, &Edit3};
    for (int i = 0; i < 3; ++i) {
        *edits[i] = new QLineEdit(this);
        (*edits[i])->setMaxLength(int(l.lengths[std::size_t(i)]));
        (*edits[i])->setMinimumWidth(260);
        *labels[i] = new QLabel(l.labels[std::size_t(i)], this);
        (*labels[i])->setBuddy(*edits[i]);
        // This overload of addRow takes a finished label and sets no buddy, which is why the buddy
        // is set by hand above. Without it the "&" shortcuts in the labels would not move the
        // focus.
        form->addRow(*labels[i], *edits[i]);
        // Edit1Change reads all three fields and btnSave, which do not all exist yet while this
        // loop runs. No text may therefore be set before btnSave has been created.
        connect(*edits[i], &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    }
    btnSave = new QPushButton("Save", this);
    btnSave->setDefault(true);
    // Matches three empty fields. When btnEditClick fills the fields of an existing record,
    // textChanged brings Edit1Change into play and the button follows the texts.
    btnSave->setEnabled(false);
    btnCancel = new QPushButton("Cancel", this);
    connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSave);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
}

// Runs for typing and for setText alike. "Ann" in the first field alone leaves the button off;
// "555" in the second or an address in the third turns it on, and clearing the first turns it off
// again.
void TFmNewRec::Edit1Change() {
    btnSave->setEnabled(!Edit1->text().isEmpty() && (!Edit2->text().isEmpty() || !Edit3->text().isEmpty()));
}

// --- TFmImport ---

TFmImport::TFmImport(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Address Book Import Preview");
    ListView1 = new QTreeWidget(this);
    // The order here is name, e-mail, fax, unlike the address book's name, fax, e-mail. It matters
    // for display only, because CheckedEntries returns the stored entries and not the row texts.
    ListView1->setHeaderLabels({"Name", "Email", "Fax Phone"});
    ListView1->setRootIsDecorated(false);
    ListView1->setAllColumnsShowFocus(true);
    const int widths[] = {145, 120, 120};
    for (int i = 0; i < 3; ++i)
        ListView1->header()->resizeSection(i, widths[i]);

    BitBtn1 = new QPushButton("Check All", this);
    BitBtn2 = new QPushButton("Uncheck All", this);
    btnImport = new QPushButton("Import", this);
    btnImport->setEnabled(false);
    btnCancel = new QPushButton("Cancel", this);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    buttons->addStretch();
    buttons->addWidget(btnImport);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListView1);
    layout->addLayout(buttons);
    layout->addWidget(StatusBar1);
    resize(440, 340);

    connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
    // A tick set by mouse or keyboard.
    connect(ListView1, &QTreeWidget::itemChanged, this, [this] { ListView1Click(); });
    connect(btnImport, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Row i belongs to entries_[i], and CheckedEntries relies on that. Sorting the preview or removing
// single rows would break the link unless entries_ changed in step.
void TFmImport::SetEntries(const std::vector<ImportEntry>& entries) {
    entries_ = entries;
    ListView1->clear();
    for (const ImportEntry& e : entries_) {
        // Flags and tick are set before the item joins the tree, so no itemChanged is emitted and
        // ListView1Click does not run for each row being filled in.
        auto* item = new QTreeWidgetItem({e.name, e.email, e.fax});
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        ListView1->addTopLevelItem(item);
    }
    FormShow();
}

// Uses the row number as index into entries_: with rows 0 and 2 of three ticked, the result is
// entries_[0] followed by entries_[2]. With nothing ticked it is empty.
std::vector<ImportEntry> TFmImport::CheckedEntries() const {
    std::vector<ImportEntry> out;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        if (ListView1->topLevelItem(i)->checkState(0) == Qt::Checked) out.push_back(entries_[std::size_t(i)]);
    return out;
}

void TFmImport::FormShow() {
    StatusBar1->showMessage(Counted(ListView1->topLevelItemCount(), "Item", "Items") + " in list");
}

// Each row whose tick changes emits itemChanged, so ListView1Click also runs from inside this
// loop.
void TFmImport::BitBtn1Click() {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        ListView1->topLevelItem(i)->setCheckState(0, Qt::Checked);
    btnImport->setEnabled(true);
}

// While the loop runs, ListView1Click may still find ticks further down and keep the button on;
// the line after the loop settles the final state.
void TFmImport::BitBtn2Click() {
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
        ListView1->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    btnImport->setEnabled(false);
}

// Looks through the ticks afresh instead of keeping a count, and stops at the first one found.
// Removing the last tick therefore turns Import off again.
void TFmImport::ListView1Click() {
    bool any = false;
    for (int i = 0; i < ListView1->topLevelItemCount() && !any; ++i)
        any = ListView1->topLevelItem(i)->checkState(0) == Qt::Checked;
    btnImport->setEnabled(any);
}

// --- TFmRecordList ---

TFmRecordList::TFmRecordList(Kind kind, Prompts& prompts, QWidget* parent)
    : QDialog(parent), kind_(kind), prompts_(prompts) {
    const bool book = kind_ == Kind::AddressBook;
    setWindowTitle(book ? "Address Book" : "Virtual Fax Clients");

    ToolBar1 = new QToolBar(this);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnNew = ToolBar1->addAction(style()->standardIcon(QStyle::SP_FileIcon), "&New", this,
                                 [this] { btnNewClick(); });
    btnEdit = ToolBar1->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), "&Edit", this,
                                  [this] { btnEditClick(); });
    btnDelete = ToolBar1->addAction(style()->standardIcon(QStyle::SP_TrashIcon), "&Delete", this,
                                    [this] { btnDeleteClick(); });
    btnImport = ToolBar1->addAction(style()->standardIcon(QStyle::SP_DialogOpenButton), "&Import", this,
                                    [this] { btnImportClick(); });
    // Nothing is selected in a new window. From here on ListView1Change governs these two buttons,
    // while FormActivate governs New and Import.
    btnEdit->setEnabled(false);
    btnDelete->setEnabled(false);

    ListView1 = new QTreeWidget(this);
    ListView1->setRootIsDecorated(false);
    ListView1->setAllColumnsShowFocus(true);
    // Several rows can be selected at once: Delete takes them all, Edit takes the topmost.
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    if (book) {
        ListView1->setHeaderLabels({"Name", "Fax Number", "Email Address"});
        ListView1->header()->resizeSection(0, 150);
        ListView1->header()->resizeSection(1, 100);
    } else {
        ListView1->setHeaderLabels({"Machine No.", "Name", "Email Address"});
        ListView1->header()->resizeSection(0, 80);
        ListView1->header()->resizeSection(1, 140);
    }
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ToolBar1);
    layout->addWidget(ListView1);
    layout->addWidget(StatusBar1);
    resize(420, 320);

    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { ListView1Change(); });
    keys_ = new desktop::KeyPresses(this);

    // The defaults run the real dialogs. The handlers go through these members and not through
    // exec() directly, so a replacement can fill in the dialog's widgets and return a result
    // without opening a window.
    ExecuteRecord = [](TFmNewRec& d) { return d.exec(); };
    ExecuteImport = [](TFmImport& d) { return d.exec(); };
    ChooseImportFile = [this] { return QFileDialog::getOpenFileName(this, "Open"); };
}

QString TFmRecordList::Title() const {
    return kind_ == Kind::AddressBook ? "address book" : "virtual fax client list";
}

// A window can be shown more than once. The two flags limit reading to the first time, so a later
// show neither discards unsaved rows nor repeats the message about an unreadable file.
void TFmRecordList::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!loaded_ && !load_failed_) FormActivate();
    FormShow();
}

// Starts from an empty list and cleared flags, so a direct call drops unsaved rows and reads the
// file again.
void TFmRecordList::FormActivate() {
    ListView1->clear();
    loaded_ = load_failed_ = false;
    try {
        if (kind_ == Kind::AddressBook) {
            for (const AddressBookRecord& r : ReadAddressBook())
                AddRow(Q(r.name), Q(r.fax), Q(r.email));
        } else {
            for (const ClientRecord& r : ReadClientList())
                AddRow(Q(r.machine), Q(r.name), Q(r.email));
        }
        // Set after the whole loop, so a read that fails halfway does not count as loaded and
        // FormClose will not write the part that was read.
        loaded_ = true;
    } catch (const DataFileError& e) {
        // Nothing may be added to a list that would then overwrite the file it could not read.
        ListView1->clear();
        load_failed_ = true;
        platform::LogError(e.what());
        prompts_.Sound("error.wav");
        prompts_.Error("The " + Title() + " cannot be read: " + QString::fromStdString(e.what()));
    }
    // After a failed read both stay off. Edit and Delete go off as well, through ListView1Change,
    // because the list is empty and has no selection.
    btnNew->setEnabled(loaded_);
    btnImport->setEnabled(loaded_);
    ShowCount();
    ListView1Change();
}

void TFmRecordList::FormShow() {
    ListView1->setFocus();
}

// QDialog would reject on the press of Escape, so the press is swallowed here and other keys go on
// to the base class.
void TFmRecordList::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return; // closes when the key goes up
    QDialog::keyPressEvent(event);
}

void TFmRecordList::keyReleaseEvent(QKeyEvent* event) {
    // Not the Escape that closed the record dialog or the preview above this window.
    if (keys_->ReleasedHere(*event)) FormKeyUp(event->key());
    QDialog::keyReleaseEvent(event);
}

// close() leads through QDialog's close event and reject() to done(), so Escape takes the same
// saving path as the window's close button.
void TFmRecordList::FormKeyUp(int key) {
    if (key == Qt::Key_Escape) close();
}

// Returning without calling the base class leaves the dialog visible and its modal loop running.
void TFmRecordList::done(int result) {
    if (!FormClose()) return;
    QDialog::done(result);
}

bool TFmRecordList::FormClose() {
    if (!loaded_) return true;
    // SaveRows writes the rows in list order, so sorting has to come first. If saving then fails
    // and the user stays, the list is left sorted.
    SortRows();
    try {
        SaveRows();
        return true;
    } catch (const DataFileError& e) {
        platform::LogError(e.what());
        prompts_.Sound("alert.wav");
        // Yes gives up the unsaved rows and lets the window close. Any other answer returns false,
        // and the next attempt to close saves again.
        return prompts_.Ask("The " + Title() + " cannot be saved: " + QString::fromStdString(e.what()) +
                                "\n\nThe file keeps its earlier entries. Close the window anyway and lose "
                                "the changes?",
                            Prompts::Buttons::YesNo) == Prompts::Answer::Yes;
    }
}

// The tree takes ownership of the item. The row goes to the end, out of sort order, and the count
// is left to the callers, so an import refreshes it once and not for each row.
QTreeWidgetItem* TFmRecordList::AddRow(const QString& a, const QString& b, const QString& c) {
    auto* item = new QTreeWidgetItem({a, b, c});
    ListView1->addTopLevelItem(item);
    return item;
}

void TFmRecordList::ShowCount() {
    StatusBar1->showMessage(EntriesText(ListView1->topLevelItemCount()));
}

// Takes the items out, sorts the pointers and puts the same items back, so a row pointer held by a
// caller such as btnEditClick stays valid.
void TFmRecordList::SortRows() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Taking an item out of the tree loses its selection, so the selected ones are noted first and
    // selected again at the end.
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    QList<QTreeWidgetItem*> rows;
    while (ListView1->topLevelItemCount() > 0)
        rows << ListView1->takeTopLevelItem(0);
    // A stable sort keeps rows with equal keys in their earlier order: "ann", "Bob", "ANN" becomes
    // "ann", "ANN", "Bob". Machine numbers are compared as text too, so "10" comes before "9".
    std::stable_sort(rows.begin(), rows.end(), [&](const QTreeWidgetItem* x, const QTreeWidgetItem* y) {
        return collator.compare(x->text(0), y->text(0)) < 0;
    });
    ListView1->addTopLevelItems(rows);
    for (QTreeWidgetItem* row : selected)
        row->setSelected(true);
}

// Collects every row before the single save call, which receives the complete list and not the
// changes.
void TFmRecordList::SaveRows() {
    const bool book = kind_ == Kind::AddressBook;
    const auto& size = book ? kBookFields : kClientFields;
    std::vector<AddressBookRecord> book_rows;
    std::vector<ClientRecord> client_rows;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = ListView1->topLevelItem(i);
        // The braces below fill the records by position, so a, b and c must follow both the column
        // order and the member order of the record types.
        std::string a = ToRecordText(row->text(0), size[0]), b = ToRecordText(row->text(1), size[1]),
                    c = ToRecordText(row->text(2), size[2]);
        if (book)
            book_rows.push_back({std::move(a), std::move(b), std::move(c)});
        else
            client_rows.push_back({std::move(a), std::move(b), std::move(c)});
    }
    if (book)
        SaveAddressBook(book_rows);
    else
        SaveClientList(client_rows);
}

// Typed texts are limited by setMaxLength in the record dialog, imported ones are not, so
// btnImportClick sends them through here. The same cut goes to all three calls, and the caller
// clears it before each entry.
void TFmRecordList::FitRow(QString& a, QString& b, QString& c, bool& cut) const {
    const auto& size = kind_ == Kind::AddressBook ? kBookFields : kClientFields;
    a = LeadingCharacters(a, size[0], &cut);
    b = LeadingCharacters(b, size[1], &cut);
    c = LeadingCharacters(c, size[2], &cut);
}

void TFmRecordList::ListView1Change() {
    const bool selected = !ListView1->selectedItems().isEmpty();
    btnEdit->setEnabled(selected);
    btnDelete->setEnabled(selected);
}

// The new row lives in the list alone until the next edit or the closing of the window saves it.
void TFmRecordList::btnNewClick() {
    if (!loaded_) return;
    TFmNewRec d(kind_ == Kind::AddressBook ? TFmNewRec::Use::BookNew : TFmNewRec::Use::ClientNew, this);
    if (ExecuteRecord(d) != QDialog::Accepted) return;
    AddRow(d.Edit1->text(), d.Edit2->text(), d.Edit3->text());
    ShowCount();
}

void TFmRecordList::btnEditClick() {
    QTreeWidgetItem* row = nullptr;
    // Finds the topmost selected row by walking the list, because selectedItems() promises no list
    // order. Other selected rows stay as they are.
    for (int i = 0; i < ListView1->topLevelItemCount() && !row; ++i)
        if (ListView1->topLevelItem(i)->isSelected()) row = ListView1->topLevelItem(i);
    if (!row) return;
    TFmNewRec d(kind_ == Kind::AddressBook ? TFmNewRec::Use::BookChange : TFmNewRec::Use::ClientChange, this);
    d.Edit1->setText(row->text(0));
    d.Edit2->setText(row->text(1));
    d.Edit3->setText(row->text(2));
    if (ExecuteRecord(d) != QDialog::Accepted) return;
    row->setText(0, d.Edit1->text());
    row->setText(1, d.Edit2->text());
    row->setText(2, d.Edit3->text());
    // SaveRows writes the whole list, so rows added, imported or deleted since the last save reach
    // the file together with this edit.
    SortRows();
    try {
        SaveRows();
    } catch (const DataFileError& e) {
        // The rows keep the change; closing the window tries again.
        platform::LogError(e.what());
        prompts_.Sound("error.wav");
        prompts_.Error("The " + Title() + " cannot be saved: " + QString::fromStdString(e.what()));
    }
    ListView1Change();
}

void TFmRecordList::btnDeleteClick() {
    if (ListView1->selectedItems().isEmpty()) return;
    prompts_.Sound("alert.wav");
    const QString question = kind_ == Kind::AddressBook ? "Delete all selected items from the Address Book ?"
                                                        : "Delete all selected items ?";
    if (prompts_.Ask(question, Prompts::Buttons::YesNo) != Prompts::Answer::Yes) return;
    // Goes from the end because taking a row moves the later ones up. With rows 1 and 2 selected,
    // row 2 goes first and row 1 keeps its number. A taken item no longer belongs to the tree,
    // hence the delete.
    for (int i = ListView1->topLevelItemCount() - 1; i >= 0; --i)
        if (ListView1->topLevelItem(i)->isSelected()) delete ListView1->takeTopLevelItem(i);
    ShowCount();
    ListView1Change();
}

void TFmRecordList::btnImportClick() {
    if (!loaded_) return;
    const bool book = kind_ == Kind::AddressBook;
    // Both lists stay empty for the address book, whose entries carry no machine number. For the
    // clients, machines holds the numbers in use, and the first call asks for 0 new ones merely to
    // have them checked.
    QStringList machines, numbers;
    for (int i = 0; i < ListView1->topLevelItemCount() && !book; ++i)
        machines << ListView1->topLevelItem(i)->text(0);
    // A machine number that cannot be counted on is found before the user ticks anything.
    if (QString problem = book ? QString() : NextMachineNumbers(machines, 0, numbers); !problem.isEmpty()) {
        prompts_.Sound("alert.wav");
        prompts_.Warn(problem);
        return;
    }

    const QString file_name = ChooseImportFile();
    if (file_name.isEmpty()) return;
    QFile file(file_name);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) bytes = file.readAll();
    // Covers a failed open and a failed read with one test. An empty file is no error and leads to
    // an empty preview.
    if (file.error() != QFileDevice::NoError) {
        prompts_.Sound("error.wav");
        prompts_.Error(file.errorString());
        return;
    }

    TFmImport preview(this);
    // The view points into bytes, which has to stay alive and unchanged until parsing is done.
    preview.SetEntries(ParseImportFile(std::string_view(bytes.constData(), std::size_t(bytes.size()))));
    if (ExecuteImport(preview) != QDialog::Accepted) return;
    const std::vector<ImportEntry> chosen = preview.CheckedEntries();
    // Now the count is known, one new number is requested for each chosen entry. This happens
    // before the first AddRow, so a problem leaves the list unchanged.
    if (!book) {
        if (QString problem = NextMachineNumbers(machines, int(chosen.size()), numbers); !problem.isEmpty()) {
            prompts_.Sound("alert.wav");
            prompts_.Warn(problem);
            return;
        }
    }

    QStringList shortened;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const ImportEntry& e = chosen[i];
        // Puts the entry into the column order of the list. The second chosen client gets
        // numbers[1], then its name and e-mail address; its fax number has no column there and is
        // dropped.
        QString a = book ? e.name : numbers[qsizetype(i)], b = book ? e.fax : e.name, c = e.email;
        bool cut = false;
        FitRow(a, b, c, cut);
        // Names the entry in the warning by its shortened text: the name in the address book,
        // machine number and name for a client.
        if (cut) shortened << a + (book ? QString() : " " + b);
        AddRow(a, b, c);
    }
    ShowCount();
    if (!shortened.isEmpty()) {
        const QString limits = book ? "names to 40, fax numbers to 20 and e-mail addresses to 60 characters"
                                    : "names to 40 and e-mail addresses to 60 characters";
        QString text =
            QString("%1 of the imported entries had texts longer than their fields and were shortened "
                    "(%2):\n")
                .arg(shortened.size())
                .arg(limits);
        // Ten entries at most are listed by name. With 13 shortened, ten lines are followed by
        // "... and 3 more".
        text += shortened.mid(0, 10).join("\n");
        if (shortened.size() > 10) text += QString("\n... and %1 more").arg(shortened.size() - 10);
        prompts_.Sound("alert.wav");
        prompts_.Warn(text);
    }
}

// --- TAddressBook ---

TAddressBook::TAddressBook(Prompts& prompts, QWidget* window) : prompts_(prompts), window_(window) {
    Execute = [](TFmRecordList& form) { return form.exec(); };
}

// The window lives on the stack for the length of the call, so each opening reads the file anew
// and nothing is kept between two openings. Execute must not return before the window is finished
// with.
void TAddressBook::AddressBook1Click() {
    TFmBook form(prompts_, window_);
    Execute(form);
}

void TAddressBook::VirtualFaxClients1Click() {
    TFmClients form(prompts_, window_);
    Execute(form);
}

} // namespace ov::app
