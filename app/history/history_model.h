#pragma once
// The rows of one fax history behind its list view. A row is built once from its record: its
// texts (Windows-1252, trimmed as the list shows them) lie side by side in one pool, and its date
// and time are parsed once into numbers that sorting compares. The view asks only for the rows it
// paints, so a history of a million records loads and sorts in about a second.
#include "app_core/data_files.h"

#include <QAbstractTableModel>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app {

enum class HistoryKind { Sent, Received, VirtualSent, VirtualReceived };

// Of four things given in the order of HistoryKind, the one of `kind`.
template <class T>
const T& OfKind(HistoryKind kind, const T& sent, const T& received, const T& vf_sent, const T& vf_received) {
    switch (kind) {
    case HistoryKind::Sent:
        return sent;
    case HistoryKind::Received:
        return received;
    case HistoryKind::VirtualSent:
        return vf_sent;
    case HistoryKind::VirtualReceived:
        break;
    }
    return vf_received;
}

class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit HistoryModel(HistoryKind kind, QObject* parent = nullptr);

    HistoryKind Kind() const { return kind_; }
    bool IsFaxKind() const { return kind_ == HistoryKind::Sent || kind_ == HistoryKind::Received; }
    // Columns of the document's file name and of "Archived" (the last one).
    int FileColumn() const { return IsFaxKind() ? 4 : 2; }
    int ArchivedColumn() const { return IsFaxKind() ? 6 : 5; }

    // --- The view's side ---
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // --- Rows ---
    int RowCount() const { return int(rows_.size()); }
    // A cell as shown: the caption (date), the time as stored, the other texts trimmed of blanks,
    // and "Yes" or "No" in the last column.
    QString Text(int row, int column) const;
    // The same in the records' code page ("Yes"/"No" for the last column).
    std::string_view Cell(int row, int column) const;
    bool Archived(int row) const { return rows_[std::size_t(row)].archived; }
    void SetArchived(int row, bool archived);

    // Replaces every row with the records of `file` (in file order). Throws DataFileError; the
    // list is then empty.
    void LoadFile(const std::string& file);
    // Removes every row.
    void Clear();
    // Adds one row at the end (a fax record for the sent and received histories, a virtual-fax
    // record for the others).
    void AddRow(const FaxLogRecord& r);
    void AddRow(const VirtualFaxLogRecord& r);
    // A row as its record: each column to its field, "Archived" = "Yes" to the flag.
    FaxLogRecord FaxRecord(int row) const;
    VirtualFaxLogRecord VirtualRecord(int row) const;
    // Rewrites `file` from the rows in order. Throws DataFileError.
    void SaveFile(const std::string& file) const;
    // Removes these rows (any order, duplicates allowed).
    void RemoveRows(std::vector<int> rows);

    // Orders the rows by `column`, ascending, keeping the order of rows that compare equal;
    // selection and current row follow their rows.
    void Sort(int column);
    // The sort comparison: below 0 when row a sorts before row b. Dates ("mm/dd/yyyy") compare as
    // dates and times ("hh:mm:ss AM/PM", any case, or 24-hour) as times of day; texts that are no
    // date or time, and the other columns, compare as text without regard to case.
    int Compare(int a, int b, int column) const;

private:
    // One row: its texts in pool_ from `at`, one length per text column; date as yyyymmdd and
    // time as seconds since midnight, -1 when the text is no date or time.
    struct Row {
        std::size_t at = 0;
        std::uint8_t length[6] = {};
        bool archived = false;
        std::int32_t date = -1;
        std::int32_t time = -1;
    };
    int TextColumns() const { return IsFaxKind() ? 6 : 5; }
    // Starts a row whose texts follow in the pool.
    void AddTexts(std::initializer_list<std::pair<std::string_view, bool>> texts, bool archived);
    void FillRecord(int row, FaxLogRecord& r) const;
    void FillRecord(int row, VirtualFaxLogRecord& r) const;

    HistoryKind kind_;
    std::vector<Row> rows_;
    std::string pool_;
};

// The comparison of two rows of a list by `column` (see HistoryModel::Compare).
inline int CompareHistoryItems(const HistoryModel& list, int a, int b, int column) {
    return list.Compare(a, b, column);
}

// Date "m/d/yyyy" as yyyymmdd and time "h:m[:s] [AM|PM]" as seconds since midnight, any one
// separator that is not a digit, blanks around; -1 when the text is no valid date or time.
std::int32_t HistoryDateKey(std::string_view text);
std::int32_t HistoryTimeKey(std::string_view text);

} // namespace ov::app
