#pragma once
// The four fax histories ("sent.dat", "recv.dat", "vsent.dat", "vrecv.dat") shown in list views:
// rows <-> records, loading when dirty, rewriting, sorting, and the documents the rows name.
#include "app_core/data_files.h"

#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <filesystem>
#include <optional>
#include <string>

namespace ov::app {

enum class HistoryKind { Sent, Received, VirtualSent, VirtualReceived };

// The column last clicked on any of the four lists (0 = the date caption).
extern int SortColumn;

// The sort comparison of two rows by `column`: below 0 when a sorts before b.
// Dates ("mm/dd/yyyy") compare as dates and times ("hh:mm:ss AM/PM", any case) as times of day;
// texts that are not a date or a time, and the other columns, compare as text without regard to case.
int CompareHistoryItems(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column);

// A row of a history list; sorts with CompareHistoryItems.
class HistoryItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class HistoryList {
public:
    HistoryList(HistoryKind kind, QTreeWidget* view);

    HistoryKind Kind() const { return kind_; }
    QTreeWidget* View() const { return view_; }
    bool Dirty = true;

    // The record file, the documents' folder and the archive, from the settings store.
    std::string LogFile() const;
    std::string Folder() const;
    std::string ArchiveFile() const;
    // Columns of the document file name and of "Archived".
    int FileColumn() const;
    int ArchivedColumn() const;

    // Refills the view from the file when Dirty: a missing file empties the view and Dirty stays set.
    // Throws DataFileError.
    void Load();
    // Rewrites the file from the rows in order. Throws DataFileError.
    void Save();
    // Sets SortColumn and sorts the rows ascending by that column.
    void Sort(int column);

    // Row <-> record.
    void AddRow(const FaxLogRecord& r);
    void AddRow(const VirtualFaxLogRecord& r);
    FaxLogRecord FaxRecordOf(const QTreeWidgetItem* row) const;
    VirtualFaxLogRecord VirtualRecordOf(const QTreeWidgetItem* row) const;

    // For every unselected row naming the file name part of `file`: "Archived" := "No". True when any did.
    bool MarkNotArchived(const std::string& file);
    // True when an unselected row names the file name part of `file`.
    bool IsInList(const std::string& file) const;
    // The document of a row in the list's folder; nothing when the row's name is not a plain file
    // name (a record may come from another machine: it never leads outside the folder).
    std::optional<std::filesystem::path> DocumentPath(const QTreeWidgetItem* row) const;

private:
    HistoryKind kind_;
    QTreeWidget* view_;
};

// Sets up a list view: report style, several rows selectable, read-only, whole-row selection, and
// the kind's columns.
void SetupHistoryView(QTreeWidget* view, HistoryKind kind);

} // namespace ov::app
