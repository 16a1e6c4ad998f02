#pragma once
// The four fax histories ("sent.dat", "recv.dat", "vsent.dat", "vrecv.dat") shown in list views:
// loading when dirty, rewriting, sorting, selection, and the documents the rows name. The rows
// themselves live in a HistoryModel behind each view.
#include "app/history/history_model.h"

#include <QTreeView>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ov::app {

// The column last clicked on any of the four lists (0 = the date caption).
extern int SortColumn;

// File names as the records hold them, looked up by view as well.
using NameSet = std::set<std::string, std::less<>>;

// The record file of a history ("sent.dat", ...), from the settings store.
std::string HistoryLogFile(HistoryKind kind);
// Makes the record file of a history when it is missing. Throws DataFileError.
void EnsureHistoryLog(HistoryKind kind);

class HistoryList {
public:
    // Puts a model of the kind's rows behind `view`.
    HistoryList(HistoryKind kind, QTreeView* view);

    HistoryKind Kind() const { return model_->Kind(); }
    QTreeView* View() const { return view_; }
    HistoryModel& Model() { return *model_; }
    const HistoryModel& Model() const { return *model_; }
    bool Dirty = true;

    // The record file, the documents' folder and the archive, from the settings store.
    std::string LogFile() const;
    std::string Folder() const;
    std::string ArchiveFile() const;
    // Columns of the document file name and of "Archived".
    int FileColumn() const { return model_->FileColumn(); }
    int ArchivedColumn() const { return model_->ArchivedColumn(); }

    // Refills the view from the file when Dirty: a missing file empties the view and Dirty stays set.
    // Throws DataFileError.
    void Load();
    // Rewrites the file from the rows in order. Throws DataFileError.
    void Save();
    // Sets SortColumn and sorts the rows ascending by that column.
    void Sort(int column);

    // --- Rows ---
    int RowCount() const { return model_->RowCount(); }
    QString Text(int row, int column) const { return model_->Text(row, column); }
    // The row's document file name, as shown.
    QString FileName(int row) const { return Text(row, FileColumn()); }
    bool Archived(int row) const { return model_->Archived(row); }
    void SetArchived(int row, bool archived) { model_->SetArchived(row, archived); }
    void RemoveRows(const std::vector<int>& rows) { model_->RemoveRows(rows); }

    // --- Selection (the view's) ---
    bool IsSelected(int row) const;
    // The selected rows, first to last; one flag per row.
    std::vector<int> SelectedRows() const;
    std::vector<bool> SelectionMask() const;
    bool HasSelection() const;
    void Select(int row, bool selected = true);
    void ClearSelection();
    // The row with the keyboard focus; -1 when none.
    int CurrentRow() const;
    void SetCurrentRow(int row);
    // Selects this row alone and gives it the focus.
    void SelectOnly(int row);

    // For every unselected row naming the file name part of `file`: "Archived" := "No". True when any did.
    bool MarkNotArchived(const std::string& file);
    // True when an unselected row names the file name part of `file`.
    bool IsInList(const std::string& file) const;
    // The unselected rows that name one of these files (names as the records hold them), first to
    // last: one pass over the rows for any number of names.
    std::vector<int> UnselectedRowsNaming(const NameSet& names) const;
    // The row's file name as the record holds it.
    std::string RecordFileName(int row) const { return std::string(model_->Cell(row, FileColumn())); }
    // The document of a row in the list's folder; nothing when the row's name is not a plain file
    // name (a record may come from another machine: it never leads outside the folder).
    std::optional<std::filesystem::path> DocumentPath(int row) const;

private:
    QTreeView* view_;
    HistoryModel* model_;
};

// Sets up a list view: report style, several rows selectable, read-only, whole-row selection,
// rows of one height (the view then never measures rows it does not paint).
void SetupHistoryView(QTreeView* view);

} // namespace ov::app
