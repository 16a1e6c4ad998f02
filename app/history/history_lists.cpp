/*
 * Binds one fax history log to a tree view, and answers which rows are selected and which rows
 * name a given document. Load fills the model from the log while Dirty is set, Save writes it
 * back, and OfKind picks the log, folder and archive for each of the four histories. Selection
 * lives in the view's selection model, not in HistoryList, so each query reads it afresh. Lookups
 * by document name consider only unselected rows, so the selected ones can be handled apart from
 * those that still need the document.
 */
#include "app/history/history_lists.h"

#include "app/wait_cursor.h"
#include "app_core/settings.h"
#include "platform/core/file_names.h"
#include "platform/core/text_codec.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace ov::app {

// One value for the whole program: sorting any list overwrites it, so it holds the column sorted
// last, whichever list that was.
int SortColumn = 0;

void SetupHistoryView(QTreeView* view) {
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt's own sorting stays off while the header sections remain clickable, so a click only sends
    // a signal and the order changes through HistoryList::Sort.
    view->setSortingEnabled(false);
    view->header()->setSectionsClickable(true);
    view->header()->setStretchLastSection(true);
}

// The view is the model's parent and deletes it. The resize handler captures the view and the
// column but not `this`, so it stays valid even if this object goes first.
HistoryList::HistoryList(HistoryKind kind, QTreeView* view)
    : view_(view), model_(new HistoryModel(kind, view)) {
    view_->setModel(model_);
    // The File column widens to the longest name shown, so the program's own file names are read
    // whole; the user's narrower choice is kept until a longer name arrives.
    const int file_column = kind == HistoryKind::Sent || kind == HistoryKind::Received ? 4 : 2;
    auto fit = [view, file_column] {
        // The cast is needed because QTreeView makes sizeHintForColumn protected, while it is
        // public in the base class.
        const int wanted = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(file_column);
        if (wanted > view->columnWidth(file_column)) view->setColumnWidth(file_column, wanted);
    };
    QObject::connect(model_, &QAbstractItemModel::modelReset, view_, fit);
    QObject::connect(model_, &QAbstractItemModel::rowsInserted, view_, fit);
}

std::string HistoryLogFile(HistoryKind kind) {
    const Settings& s = GlobalsWithPaths();
    return OfKind(kind, s.SentLogFile, s.ReceivedLogFile, s.VirtualFaxSentLogFile,
                  s.VirtualFaxReceivedLogFile);
}

// OfKind picks a function and the final parentheses call it. Passing four calls instead of four
// functions would create all the logs at once.
void EnsureHistoryLog(HistoryKind kind) {
    using Ensure = void (*)();
    OfKind<Ensure>(kind, EnsureSentLog, EnsureReceivedLog, EnsureVirtualSentLog, EnsureVirtualReceivedLog)();
}

std::string HistoryList::LogFile() const {
    return HistoryLogFile(Kind());
}

std::string HistoryList::Folder() const {
    const Settings& s = Globals();
    return OfKind(Kind(), s.SentFaxesDir, s.ReceivedFaxesDir, s.VirtualFaxSentDir, s.VirtualFaxReceivedDir);
}

std::string HistoryList::ArchiveFile() const {
    const Settings& s = Globals();
    return OfKind<std::string>(Kind(), s.SentArchiveFile, s.ReceivedArchiveFile,
                               s.VirtualFaxesDir + "/SentFaxes.zip", s.VirtualFaxesDir + "/RecvFaxes.zip");
}

// Does nothing until Dirty is set again, so repeated calls are cheap. When the log does not exist
// the list is emptied but Dirty stays set, so the next call looks for the file again.
void HistoryList::Load() {
    if (!Dirty) return;
    std::error_code ec;
    if (!std::filesystem::exists(LogFile(), ec)) {
        model_->Clear();
        return;
    }
    WaitCursor hourglass;
    EnsureHistoryLog(Kind());
    model_->LoadFile(LogFile());
    // Cleared only after the load, so an exception while reading leaves the list due for another
    // try.
    Dirty = false;
    view_->viewport()->update();
}

void HistoryList::Save() {
    model_->SaveFile(LogFile());
}

void HistoryList::Sort(int column) {
    SortColumn = column;
    model_->Sort(column);
}

// Testing column 0 is enough because rows are selected whole, by the view's behaviour and by the
// Rows flag in Select.
bool HistoryList::IsSelected(int row) const {
    return view_->selectionModel()->isSelected(model_->index(row, 0));
}

// Walks the selected ranges once instead of asking about each row, which pays off on long lists.
// Ranges are clipped to the present row count, so the mask index stays valid. Ranges 2-4 and 7-7
// in a list of 10 set entries 2, 3, 4 and 7.
std::vector<bool> HistoryList::SelectionMask() const {
    std::vector<bool> mask(std::size_t(RowCount()), false);
    for (const QItemSelectionRange& range : view_->selectionModel()->selection())
        for (int row = std::max(range.top(), 0); row <= range.bottom() && row < RowCount(); ++row)
            mask[std::size_t(row)] = true;
    return mask;
}

// Rows come out in ascending order without duplicates, whatever order the user clicked them in.
std::vector<int> HistoryList::SelectedRows() const {
    std::vector<int> rows;
    const std::vector<bool> mask = SelectionMask();
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i]) rows.push_back(int(i));
    return rows;
}

bool HistoryList::HasSelection() const {
    return view_->selectionModel()->hasSelection();
}

void HistoryList::Select(int row, bool selected) {
    view_->selectionModel()->select(model_->index(row, 0),
                                    (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                        QItemSelectionModel::Rows);
}

void HistoryList::ClearSelection() {
    view_->selectionModel()->clearSelection();
}

int HistoryList::CurrentRow() const {
    const QModelIndex current = view_->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Moves the current row without touching the selection; SelectOnly does both.
void HistoryList::SetCurrentRow(int row) {
    view_->selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

void HistoryList::SelectOnly(int row) {
    view_->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

namespace {

// The file name part of a path, as the records hold it; nothing when the name has characters
// that no record can hold.
std::optional<std::string> RecordName(const std::string& file) {
    std::string name = file;
    // Both separators count, so "C:\fax\a.tif" and "/fax/a.tif" both give "a.tif".
    std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    const QString text = QString::fromStdString(name);
    std::string bytes = platform::ToCp1252(text);
    // A letter outside the code page does not survive the way there and back. Without this test
    // the altered bytes could match the name in some other row.
    if (platform::FromCp1252(bytes) != text) return std::nullopt;
    return bytes;
}

} // namespace

// The mask is built once before the loop, so a long list costs one pass over the selection and one
// over the rows.
std::vector<int> HistoryList::UnselectedRowsNaming(const NameSet& names) const {
    std::vector<int> rows;
    if (names.empty()) return rows;
    const std::vector<bool> selected = SelectionMask();
    for (int row = 0; row < RowCount(); ++row)
        if (!selected[std::size_t(row)] && names.count(model_->Cell(row, FileColumn()))) rows.push_back(row);
    return rows;
}

// True means at least one unselected row named the file and was changed. A name that no record can
// hold gives false, the same as a name not found.
bool HistoryList::MarkNotArchived(const std::string& file) {
    const std::optional<std::string> name = RecordName(file);
    if (!name) return false;
    const std::vector<int> rows = UnselectedRowsNaming({*name});
    for (int row : rows)
        SetArchived(row, false);
    return !rows.empty();
}

// A file named only by selected rows counts as not in the list.
bool HistoryList::IsInList(const std::string& file) const {
    const std::optional<std::string> name = RecordName(file);
    return name && !UnselectedRowsNaming({*name}).empty();
}

std::optional<std::filesystem::path> HistoryList::DocumentPath(int row) const {
    std::string name = FileName(row).toStdString();
    // Only a plain name: "a/b", "..\x" and the like are not files of this folder.
    auto base = platform::SafeBaseName(name);
    // A name that SafeBaseName would alter is refused, not repaired, so a row never leads to a
    // file other than the one it names. Callers must expect an empty result here, and also when no
    // folder is set.
    if (!base || *base != name || Folder().empty()) return std::nullopt;
    return platform::PathInside(Folder(), name);
}

} // namespace ov::app
