#pragma once
// The address book and the virtual-fax client list: two list windows of one build over "book.dat"
// and "client.dat", the record dialog in which both edit an entry, and the import of entries from
// comma-separated text files through a preview. The main window opens the lists through the part
// TAddressBook; whoever only reads the entries uses ReadAddressBook and ReadClientList
// (app_core/data_files.h).
#include "app_core/address_import.h"

#include <QDialog>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace ov::desktop {
class KeyPresses;
}

namespace ov::app {

class Prompts;

// --- Windows ---

// The record dialog: three labelled fields; "Save" is enabled while the first field holds text
// and so does one of the other two.
class TFmNewRec : public QDialog {
    Q_OBJECT
public:
    enum class Use { BookNew, BookChange, ClientNew, ClientChange };
    explicit TFmNewRec(Use use, QWidget* parent = nullptr);

    void Edit1Change(); // all three fields

    QLabel *Label1, *Label2, *Label3;
    QLineEdit *Edit1, *Edit2, *Edit3;
    QPushButton *btnSave, *btnCancel;
};

// "Address Book Import Preview": the entries of an import file, to be ticked.
class TFmImport : public QDialog {
    Q_OBJECT
public:
    explicit TFmImport(QWidget* parent = nullptr);

    // Fills the list, every row unchecked.
    void SetEntries(const std::vector<ImportEntry>& entries);
    // The checked rows, in list order.
    std::vector<ImportEntry> CheckedEntries() const;

    void FormShow();
    void BitBtn1Click(); // "Check All"
    void BitBtn2Click(); // "Uncheck All"
    void ListView1Click();

    QTreeWidget* ListView1;
    QPushButton *BitBtn1, *BitBtn2, *btnImport, *btnCancel;
    QStatusBar* StatusBar1;

private:
    std::vector<ImportEntry> entries_;
};

// The build both list windows share. A row shows a record's three fields (address book: name, fax
// number, e-mail address; clients: machine number, name, e-mail address). The rows are read when
// the window opens, and the file is rewritten from them, sorted by the first column without
// regard to case, when the window closes and after each edit.
class TFmRecordList : public QDialog {
    Q_OBJECT
public:
    enum class Kind { AddressBook, Clients };
    TFmRecordList(Kind kind, Prompts& prompts, QWidget* parent = nullptr);

    Kind ListKind() const { return kind_; }

    // Seams that tests replace: the record dialog and the preview run modally (QDialog::Accepted
    // on "Save" / "Import"), and the choice of an import file ("" when cancelled).
    std::function<int(TFmNewRec&)> ExecuteRecord;
    std::function<int(TFmImport&)> ExecuteImport;
    std::function<QString()> ChooseImportFile;

    // Handlers.
    void FormActivate();
    void FormShow();
    void FormKeyUp(int key);
    // Sorts the rows and rewrites the file; false keeps the window open (the file could not be
    // written and the user chose to stay).
    bool FormClose();
    void ListView1Change();
    void btnNewClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnImportClick();

    QToolBar* ToolBar1;
    QAction *btnNew, *btnEdit, *btnDelete, *btnImport;
    QTreeWidget* ListView1;
    QStatusBar* StatusBar1;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void done(int result) override;

private:
    QTreeWidgetItem* AddRow(const QString& a, const QString& b, const QString& c);
    void ShowCount();
    void SortRows();
    // Rewrites the file from the rows; throws DataFileError.
    void SaveRows();
    QString Title() const;
    // The texts of an entry that are too long for their fields, cut; `cut` is set when any was.
    void FitRow(QString& a, QString& b, QString& c, bool& cut) const;

    Kind kind_;
    Prompts& prompts_;
    desktop::KeyPresses* keys_;
    bool loaded_ = false;      // the rows were read from the file
    bool load_failed_ = false; // the file could not be read: it is not rewritten from an empty list
};

// "Address Book".
class TFmBook : public TFmRecordList {
    Q_OBJECT
public:
    explicit TFmBook(Prompts& prompts, QWidget* parent = nullptr)
        : TFmRecordList(Kind::AddressBook, prompts, parent) {}
};

// "Virtual Fax Clients".
class TFmClients : public TFmRecordList {
    Q_OBJECT
public:
    explicit TFmClients(Prompts& prompts, QWidget* parent = nullptr)
        : TFmRecordList(Kind::Clients, prompts, parent) {}
};

// The main window's part: its menu commands "Address Book..." and "Virtual Fax Clients..." make
// the window, show it modally and free it.
class TAddressBook : public QObject {
    Q_OBJECT
public:
    TAddressBook(Prompts& prompts, QWidget* window);

    void AddressBook1Click();
    void VirtualFaxClients1Click();

    // Runs a list window modally; tests put their own run in place.
    std::function<int(TFmRecordList&)> Execute;

private:
    Prompts& prompts_;
    QWidget* window_;
};

} // namespace ov::app
