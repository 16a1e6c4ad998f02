/*
 * Holds one fax history as a read-only Qt table. The texts of all rows lie end to end in pool_,
 * and a Row keeps where its texts begin, their lengths, the archived flag, and date and time as
 * sortable numbers. LoadFile turns records into rows through AddRow and AddTexts; Cell finds the
 * texts again for display, comparison and FillRecord, from which SaveFile writes the records back.
 * Loading, removing and sorting announce themselves through Qt's model signals, in the order Qt
 * demands, so that attached views and selections stay right.
 */
#include "app/history/history_model.h"

#include "app/shown_times.h"
#include "platform/core/text_codec.h"

#include <QDate>
#include <QTime>
#include <algorithm>
#include <array>
#include <numeric>
#include <sys/stat.h>

namespace ov::app {

namespace {

// Blanks that trimming removes: the white space of the code page (tab to carriage return, space,
// no-break space).
bool IsBlank(unsigned char c) {
    // Takes an unsigned char because the no-break space, 0xA0, would be negative in a signed char
    // and never match.
    return c == ' ' || (c >= 9 && c <= 13) || c == 0xA0;
}

// Only narrows the view and copies nothing; a text of blanks alone becomes empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `min` to `max` digits at `at`; -1 when there are fewer than `min`.
int Digits(std::string_view s, std::size_t& at, int min, int max) {
    int value = 0, n = 0;
    while (n < max && at < s.size() && IsDigit(s[at])) {
        value = value * 10 + (s[at++] - '0');
        ++n;
    }
    return n < min ? -1 : value;
}

// One separator: any character that is not a digit.
bool Separator(std::string_view s, std::size_t& at) {
    if (at >= s.size() || IsDigit(s[at])) return false;
    ++at;
    return true;
}

// Each character of the code page as the case-insensitive comparison of texts sees it: its
// simple case folding in UTF-16, so that bytes compare as the texts they stand for would.
const std::array<char16_t, 256>& FoldTable() {
    // Built once, at the first comparison; sorting then folds by table lookup without making
    // strings.
    static const std::array<char16_t, 256> table = [] {
        std::array<char16_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const char c = char(b);
            t[std::size_t(b)] = platform::FromCp1252(std::string_view(&c, 1)).at(0).toCaseFolded().unicode();
        }
        return t;
    }();
    return table;
}

// Only the sign of the result counts. When one text begins with the other, the shorter comes
// first: "fax" before "fax2".
int CompareText(std::string_view a, std::string_view b) {
    const auto& fold = FoldTable();
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // The casts matter: as signed chars, bytes from 0x80 up would index before the table.
        const int d =
            int(fold[static_cast<unsigned char>(a[i])]) - int(fold[static_cast<unsigned char>(b[i])]);
        if (d != 0) return d;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int Order(std::int32_t a, std::int32_t b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The caption order is the column order, and AddRow and FillRecord must keep to it: the file is
// column 4 in the fax histories but column 2 in the virtual ones. "Archived" comes last, behind
// the stored texts.
const QStringList& Captions(HistoryKind kind) {
    static const QStringList sent{"Date", "Time", "Sent To", "Phone", "File", "Result", "Archived"};
    static const QStringList received{"Date", "Time", "Received From", "Phone", "File", "Result", "Archived"};
    static const QStringList vf_sent{"Date", "Time", "File", "Sent To", "Result", "Archived"};
    static const QStringList vf_received{"Date", "Time", "File", "Received From", "Result", "Archived"};
    return OfKind(kind, sent, received, vf_sent, vf_received);
}

} // namespace

// The key of a month/day/year text, -1 when it is not a date. "9/30/2023" gives 20230930 and
// "10/1/2023" gives 20231001, so the keys sort by time where the texts would put October first.
std::int32_t HistoryDateKey(std::string_view text) {
    text = Trim(text);
    std::size_t at = 0;
    const int month = Digits(text, at, 1, 2);
    if (month < 0 || !Separator(text, at)) return -1;
    const int day = Digits(text, at, 1, 2);
    if (day < 0 || !Separator(text, at)) return -1;
    const int year = Digits(text, at, 4, 4);
    // Four digits and nothing behind them: "3/7/24" and "3/7/2024 x" both fail.
    if (year < 0 || at != text.size()) return -1;
    if (!QDate::isValid(year, month, day)) return -1;
    return year * 10000 + month * 100 + day;
}

// Seconds since midnight, from 0 to 86399, or -1 when the text is not a time. Takes 24-hour and
// AM/PM texts: "14:05:09" gives 50400 + 300 + 9 = 50709, and "2:05 PM" gives 50700.
std::int32_t HistoryTimeKey(std::string_view text) {
    text = Trim(text);
    std::size_t at = 0;
    int hour = Digits(text, at, 1, 2);
    if (hour < 0 || !Separator(text, at)) return -1;
    const int minute = Digits(text, at, 1, 2);
    if (minute < 0) return -1;
    int second = 0;
    // Seconds: a separator followed by a digit.
    if (at + 1 < text.size() && !IsDigit(text[at]) && IsDigit(text[at + 1])) {
        ++at;
        second = Digits(text, at, 1, 2);
    }
    // In "2:05 PM" the blank is followed by a letter, so it was not taken for the separator before
    // seconds, and " PM" is left over here.
    std::string_view rest = Trim(text.substr(at));
    char half = 0;
    if (rest.size() == 2 && (rest[1] == 'M' || rest[1] == 'm')) {
        // Clearing bit 0x20 makes a small letter a capital, so "pm" and "PM" read alike.
        half = char(rest[0] & ~0x20);
        if (half != 'A' && half != 'P') return -1;
    } else if (!rest.empty()) {
        return -1;
    }
    if (minute > 59 || second > 59) return -1;
    if (half) {
        if (hour < 1 || hour > 12) return -1;
        hour %= 12; // 12 AM is midnight, 12 PM noon
        if (half == 'P') hour += 12;
    } else if (hour > 23) {
        return -1;
    }
    return hour * 3600 + minute * 60 + second;
}

HistoryModel::HistoryModel(HistoryKind kind, QObject* parent) : QAbstractTableModel(parent), kind_(kind) {}

// A table has no rows below its cells, so a valid parent gets 0; columnCount does the same.
int HistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : RowCount();
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(Captions(kind_).size());
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
    // Other roles get an empty QVariant, which leaves fonts, colours and alignment to the view.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= RowCount()) return {};
    // Times in one format, the locale's, whichever log wrote them; a text that is no time as it is.
    if (index.column() == 1)
        if (const std::int32_t time = rows_[std::size_t(index.row())].time; time >= 0)
            return ShownTime(QTime(0, 0).addSecs(time));
    return Text(index.row(), index.column());
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const QStringList& captions = Captions(kind_);
    return section >= 0 && section < captions.size() ? QVariant(captions[section]) : QVariant();
}

Qt::ItemFlags HistoryModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// Adds up the lengths of the texts in front: with the row at 100 and lengths 10 and 8, column 2
// begins at 118. The view points into pool_, so it must not be kept across a load or Clear.
std::string_view HistoryModel::Cell(int row, int column) const {
    const Row& r = rows_[std::size_t(row)];
    if (column >= TextColumns()) return r.archived ? "Yes" : "No";
    std::size_t at = r.at;
    for (int c = 0; c < column; ++c)
        at += r.length[c];
    return std::string_view(pool_).substr(at, r.length[column]);
}

QString HistoryModel::Text(int row, int column) const {
    return platform::FromCp1252(Cell(row, column));
}

void HistoryModel::SetArchived(int row, bool archived) {
    Row& r = rows_[std::size_t(row)];
    // No signal when nothing changes, which spares the view a repaint.
    if (r.archived == archived) return;
    r.archived = archived;
    const QModelIndex cell = index(row, ArchivedColumn());
    emit dataChanged(cell, cell, {Qt::DisplayRole});
}

// Appends one row; the texts must come in column order, as Cell relies on it. Emits nothing, so
// the caller must be inside a model reset, as LoadFile is.
void HistoryModel::AddTexts(std::initializer_list<std::pair<std::string_view, bool>> texts, bool archived) {
    Row r;
    r.at = pool_.size();
    r.archived = archived;
    int c = 0;
    for (auto [text, trim] : texts) {
        if (trim) text = Trim(text);
        // A length is stored in one byte, so a longer text is cut to 255 characters; without the
        // cut, 300 would be stored as 44 and shift every later column of the row.
        text = text.substr(0, 255);
        r.length[c++] = std::uint8_t(text.size());
        pool_.append(text);
    }
    rows_.push_back(r);
}

// Date and time are stored untrimmed, so saving writes them back as read; the key functions trim
// for themselves.
void HistoryModel::AddRow(const FaxLogRecord& r) {
    AddTexts({{r.date, false},
              {r.time, false},
              {r.name, true},
              {r.number, true},
              {r.file, true},
              {r.status, true}},
             r.archived);
    // Worked out once per row, so that sorting need not parse the texts at each comparison.
    rows_.back().date = HistoryDateKey(r.date);
    rows_.back().time = HistoryTimeKey(r.time);
}

void HistoryModel::AddRow(const VirtualFaxLogRecord& r) {
    AddTexts({{r.date, false}, {r.time, false}, {r.file, true}, {r.name, true}, {r.result, true}},
             r.archived);
    rows_.back().date = HistoryDateKey(r.date);
    rows_.back().time = HistoryTimeKey(r.time);
}

void HistoryModel::Clear() {
    beginResetModel();
    rows_ = {};
    pool_ = {};
    endResetModel();
}

void HistoryModel::LoadFile(const std::string& file) {
    beginResetModel();
    rows_ = {};
    pool_ = {};
    try {
        struct stat st {};
        const std::size_t size = IsFaxKind() ? FaxLogRecord::kSize : VirtualFaxLogRecord::kSize;
        // The sizes only reserve memory: the row count follows from the file size, the half for
        // texts is an estimate that pool_ may outgrow. If stat fails, reading goes ahead without
        // them.
        if (::stat(file.c_str(), &st) == 0) {
            rows_.reserve(std::size_t(st.st_size) / size);
            pool_.reserve(std::size_t(st.st_size) / 2);
        }
        if (IsFaxKind())
            ForEachRecord<FaxLogRecord>(file, [this](const FaxLogRecord& r) { AddRow(r); });
        else
            ForEachRecord<VirtualFaxLogRecord>(file, [this](const VirtualFaxLogRecord& r) { AddRow(r); });
    } catch (...) {
        // Drops the rows read so far, so a failed load leaves an empty table and not part of a
        // history. The reset must be closed before rethrowing, or the views would stay in the
        // middle of it.
        rows_ = {};
        pool_ = {};
        endResetModel();
        throw;
    }
    endResetModel();
}

// The reverse of AddRow: each field takes the column that AddRow gave it.
void HistoryModel::FillRecord(int row, FaxLogRecord& r) const {
    r.date = Cell(row, 0);
    r.time = Cell(row, 1);
    r.name = Cell(row, 2);
    r.number = Cell(row, 3);
    r.file = Cell(row, 4);
    r.status = Cell(row, 5);
    r.archived = Archived(row);
}

void HistoryModel::FillRecord(int row, VirtualFaxLogRecord& r) const {
    r.date = Cell(row, 0);
    r.time = Cell(row, 1);
    r.file = Cell(row, 2);
    r.name = Cell(row, 3);
    r.result = Cell(row, 4);
    r.archived = Archived(row);
}

FaxLogRecord HistoryModel::FaxRecord(int row) const {
    FaxLogRecord r;
    FillRecord(row, r);
    return r;
}

VirtualFaxLogRecord HistoryModel::VirtualRecord(int row) const {
    VirtualFaxLogRecord r;
    FillRecord(row, r);
    return r;
}

// Writes the rows in their present order, so a sort made before is kept in the file. Texts that
// AddTexts trimmed or cut are written in that form.
void HistoryModel::SaveFile(const std::string& file) const {
    if (IsFaxKind())
        WriteRecordFile<FaxLogRecord>(file, rows_.size(),
                                      [this](std::size_t i, FaxLogRecord& r) { FillRecord(int(i), r); });
    else
        WriteRecordFile<VirtualFaxLogRecord>(
            file, rows_.size(), [this](std::size_t i, VirtualFaxLogRecord& r) { FillRecord(int(i), r); });
}

// Takes rows in any order, with duplicates: {7, 2, 3, 3} becomes 7, 3, 2 and is removed as 7 to 7,
// then 2 to 3. One signal pair covers a run, not a row. The texts of removed rows stay in pool_
// until the next load or Clear.
void HistoryModel::RemoveRows(std::vector<int> rows) {
    std::sort(rows.begin(), rows.end(), std::greater<>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // From the last run of neighbouring rows to the first, so that the indexes ahead stay valid.
    std::size_t i = 0;
    while (i < rows.size()) {
        const int last = rows[i];
        int first = last;
        while (i + 1 < rows.size() && rows[i + 1] == first - 1)
            first = rows[++i];
        ++i;
        // A run that reaches outside the table is skipped whole; Qt must not be told of rows that
        // do not exist.
        if (first < 0 || last >= RowCount()) continue;
        beginRemoveRows({}, first, last);
        rows_.erase(rows_.begin() + first, rows_.begin() + last + 1);
        endRemoveRows();
    }
}

// The number keys decide only when both rows have one; otherwise the cells compare as shown by
// Cell, ignoring case.
int HistoryModel::Compare(int a, int b, int column) const {
    const Row& x = rows_[std::size_t(a)];
    const Row& y = rows_[std::size_t(b)];
    if (column == 0 && x.date >= 0 && y.date >= 0) return Order(x.date, y.date);
    if (column == 1 && x.time >= 0 && y.time >= 0) return Order(x.time, y.time);
    return CompareText(Cell(a, column), Cell(b, column));
}

void HistoryModel::Sort(int column) {
    if (column < 0 || column >= columnCount()) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    // Stable, so rows equal in this column keep their order: sorting by time and then by date
    // leaves each day in order of time.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Compare(a, b, column) < 0; });
    std::vector<Row> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> moved_to(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(rows_[std::size_t(order[i])]);
        // The inverse of `order`: if order is {2, 0, 1}, old row 2 is now row 0, so moved_to is
        // {1, 2, 0}. Only the Row entries move; their offsets into pool_ stay valid.
        moved_to[std::size_t(order[i])] = int(i);
    }
    rows_.swap(sorted);
    // Read only after layoutAboutToBeChanged, since views and selection models may create
    // persistent indexes in answer to that signal. Mapping them keeps selection and focus on the
    // same faxes, not on the same positions.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& old : from)
        to.append(index(moved_to[std::size_t(old.row())], old.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace ov::app
