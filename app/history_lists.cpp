/*
 * Fills a tree view with the records of one fax history and turns the rows back into records when
 * the log is rewritten. HistoryList ties a kind to a view and picks the log, folder, archive and
 * column positions by that kind; between Load and Save the view's rows hold the data. Load has to
 * come before Save, because Save writes whatever rows the view has at that moment. Sorting runs
 * through HistoryItem, which parses dates and times from the cell texts at each comparison.
 * SortColumn is one variable shared by the lists.
 */
#include "app/history_lists.h"

#include "app_core/settings.h"
#include "platform/core/file_names.h"
#include "platform/core/text_codec.h"

#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QRegularExpression>

namespace ov::app {

int SortColumn = 0;

namespace {

QString Q(const std::string& cp1252) {
    return platform::FromCp1252(cp1252);
}
std::string S(const QString& text) {
    return platform::ToCp1252(text);
}
// The record functions later read the cell, so blanks trimmed here are not carried back into the
// record.
QString Trimmed(const std::string& cp1252) {
    return Q(cp1252).trimmed();
}

// The groups are month, day, year, while QDate takes year, month, day. The pattern checks the
// shape and isValid the calendar: "2/30/2024" matches but gives nothing, and its row then compares
// as text.
std::optional<QDate> ParseDate(const QString& text) {
    static const QRegularExpression re(R"(^\s*(\d{1,2})\D(\d{1,2})\D(\d{4})\s*$)");
    auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QDate d(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    if (!d.isValid()) return std::nullopt;
    return d;
}

// Seconds since midnight of "hh:mm:ss AM/PM" (or a 24-hour "hh:mm:ss").
std::optional<int> ParseTime(const QString& text) {
    static const QRegularExpression re(R"(^\s*(\d{1,2})\D(\d{1,2})(?:\D(\d{1,2}))?\s*([AaPp][Mm])?\s*$)");
    auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // A time without seconds leaves group 3 empty, which toInt turns into 0. "1:30 PM" becomes 13
    // * 3600 + 30 * 60 = 48600, and "12:05 AM" becomes 300.
    int h = m.captured(1).toInt(), min = m.captured(2).toInt(), s = m.captured(3).toInt();
    QString half = m.captured(4).toUpper();
    if (min > 59 || s > 59) return std::nullopt;
    if (!half.isEmpty()) {
        // With AM or PM the hour runs from 1 to 12, so "13:00 PM" is no time; without it 0 to 23
        // is accepted.
        if (h < 1 || h > 12) return std::nullopt;
        h %= 12; // 12 AM is midnight, 12 PM noon
        if (half == "PM") h += 12;
    } else if (h > 23) {
        return std::nullopt;
    }
    return h * 3600 + min * 60 + s;
}

int CompareText(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive);
}

// Needs just operator<, so it serves QDate and int alike.
template <class T> int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

// Both cells must parse, or the pair falls through to the text comparison. Parsing matters for the
// order: as text "1/5/2024" comes before "12/31/2023", because "/" sorts below "2", while as dates
// the 2023 row comes first.
int CompareHistoryItems(const QTreeWidgetItem* a, const QTreeWidgetItem* b, int column) {
    QString x = a->text(column), y = b->text(column);
    if (column == 0) {
        auto dx = ParseDate(x), dy = ParseDate(y);
        if (dx && dy) return Order(*dx, *dy);
    } else if (column == 1) {
        auto tx = ParseTime(x), ty = ParseTime(y);
        if (tx && ty) return Order(*tx, *ty);
    }
    return CompareText(x, y);
}

bool HistoryItem::operator<(const QTreeWidgetItem& other) const {
    // An item outside a tree has no header to ask and takes the shared SortColumn. A header
    // without a sort column reports -1, which is read as the date column.
    int column = treeWidget() ? treeWidget()->sortColumn() : SortColumn;
    return CompareHistoryItems(this, &other, column < 0 ? 0 : column) < 0;
}

void SetupHistoryView(QTreeWidget* view, HistoryKind kind) {
    QStringList columns;
    // The captions must keep the order in which AddRow fills the cells and the record functions
    // read them. FileColumn and ArchivedColumn depend on it too: "File" is column 4 for faxes and
    // 2 for virtual faxes.
    switch (kind) {
    case HistoryKind::Sent:
        columns = {"Date", "Time", "Sent To", "Phone", "File", "Result", "Archived"};
        break;
    case HistoryKind::Received:
        columns = {"Date", "Time", "Received From", "Phone", "File", "Result", "Archived"};
        break;
    case HistoryKind::VirtualSent:
        columns = {"Date", "Time", "File", "Sent To", "Result", "Archived"};
        break;
    case HistoryKind::VirtualReceived:
        columns = {"Date", "Time", "File", "Received From", "Result", "Archived"};
        break;
    }
    view->setColumnCount(int(columns.size()));
    view->setHeaderLabels(columns);
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // With automatic sorting off, rows stay in file order until Sort is called, and a row being
    // filled by setText does not move.
    view->setSortingEnabled(false);
    // The header reports clicks on its sections only when they are clickable, and with sorting off
    // that has to be switched on here.
    view->header()->setSectionsClickable(true);
}

HistoryList::HistoryList(HistoryKind kind, QTreeWidget* view) : kind_(kind), view_(view) {}

std::string HistoryList::LogFile() const {
    // The settings are read at each call, so a changed path takes effect at the next Load or Save.
    const Settings& s = Globals();
    switch (kind_) {
    case HistoryKind::Sent:
        return s.SentLogFile;
    case HistoryKind::Received:
        return s.ReceivedLogFile;
    case HistoryKind::VirtualSent:
        return s.VirtualFaxSentLogFile;
    case HistoryKind::VirtualReceived:
        return s.VirtualFaxReceivedLogFile;
    }
    return {};
}

std::string HistoryList::Folder() const {
    const Settings& s = Globals();
    switch (kind_) {
    case HistoryKind::Sent:
        return s.SentFaxesDir;
    case HistoryKind::Received:
        return s.ReceivedFaxesDir;
    case HistoryKind::VirtualSent:
        return s.VirtualFaxSentDir;
    case HistoryKind::VirtualReceived:
        return s.VirtualFaxReceivedDir;
    }
    return {};
}

std::string HistoryList::ArchiveFile() const {
    const Settings& s = Globals();
    switch (kind_) {
    case HistoryKind::Sent:
        return s.SentArchiveFile;
    case HistoryKind::Received:
        return s.ReceivedArchiveFile;
    case HistoryKind::VirtualSent:
        // Virtual faxes have no archive setting of their own here; the two archives are fixed
        // names under VirtualFaxesDir.
        return s.VirtualFaxesDir + "/SentFaxes.zip";
    case HistoryKind::VirtualReceived:
        return s.VirtualFaxesDir + "/RecvFaxes.zip";
    }
    return {};
}

int HistoryList::FileColumn() const {
    return (kind_ == HistoryKind::Sent || kind_ == HistoryKind::Received) ? 4 : 2;
}
int HistoryList::ArchivedColumn() const {
    return (kind_ == HistoryKind::Sent || kind_ == HistoryKind::Received) ? 6 : 5;
}

void HistoryList::AddRow(const FaxLogRecord& r) {
    auto* row = new HistoryItem(view_);
    // Constructing the item with the view appends it as the last row and makes the view its owner.
    row->setText(0, Q(r.date));
    row->setText(1, Q(r.time));
    row->setText(2, Trimmed(r.name));
    row->setText(3, Trimmed(r.number));
    row->setText(4, Trimmed(r.file));
    row->setText(5, Trimmed(r.status));
    row->setText(6, r.archived ? "Yes" : "No");
}

void HistoryList::AddRow(const VirtualFaxLogRecord& r) {
    auto* row = new HistoryItem(view_);
    row->setText(0, Q(r.date));
    row->setText(1, Q(r.time));
    row->setText(2, Trimmed(r.file));
    row->setText(3, Trimmed(r.name));
    row->setText(4, Trimmed(r.result));
    row->setText(5, r.archived ? "Yes" : "No");
}

// Reverses AddRow for a fax row, so the row must come from a sent or received list; in a
// virtual-fax row column 2 is the file, not the name. Any archived text other than exactly "Yes"
// reads as false.
FaxLogRecord HistoryList::FaxRecordOf(const QTreeWidgetItem* row) const {
    FaxLogRecord r;
    r.date = S(row->text(0));
    r.time = S(row->text(1));
    r.name = S(row->text(2));
    r.number = S(row->text(3));
    r.file = S(row->text(4));
    r.status = S(row->text(5));
    r.archived = row->text(6) == "Yes";
    return r;
}

VirtualFaxLogRecord HistoryList::VirtualRecordOf(const QTreeWidgetItem* row) const {
    VirtualFaxLogRecord r;
    r.date = S(row->text(0));
    r.time = S(row->text(1));
    r.file = S(row->text(2));
    r.name = S(row->text(3));
    r.result = S(row->text(4));
    r.archived = row->text(5) == "Yes";
    return r;
}

void HistoryList::Load() {
    if (!Dirty) return;
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as missing and
    // empties the view.
    if (!std::filesystem::exists(LogFile(), ec)) {
        view_->clear();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Override cursors are stacked, so the one set above needs exactly one restore. The destructor
    // does it also when reading throws.
    struct RestoreCursor {
        ~RestoreCursor() { QApplication::restoreOverrideCursor(); }
    } restore;
    view_->clear();
    // Keeps the view from repainting while rows are added; the guard below turns updates on again
    // on every way out.
    view_->setUpdatesEnabled(false);
    struct EnableUpdates {
        QTreeWidget* v;
        ~EnableUpdates() { v->setUpdatesEnabled(true); }
    } enable{view_};
    if (kind_ == HistoryKind::Sent || kind_ == HistoryKind::Received) {
        kind_ == HistoryKind::Sent ? EnsureSentLog() : EnsureReceivedLog();
        for (const FaxLogRecord& r : ReadRecordFile<FaxLogRecord>(LogFile()))
            AddRow(r);
    } else {
        kind_ == HistoryKind::VirtualSent ? EnsureVirtualSentLog() : EnsureVirtualReceivedLog();
        for (const VirtualFaxLogRecord& r : ReadRecordFile<VirtualFaxLogRecord>(LogFile()))
            AddRow(r);
    }
    // Reached only when reading and adding succeeded. After an exception Dirty is still set, and
    // the next Load tries again.
    Dirty = false;
    view_->viewport()->update();
}

// Records are written in the view's current order, so a save after Sort stores the sorted order in
// the file.
void HistoryList::Save() {
    if (kind_ == HistoryKind::Sent || kind_ == HistoryKind::Received) {
        std::vector<FaxLogRecord> records;
        for (int i = 0; i < view_->topLevelItemCount(); ++i)
            records.push_back(FaxRecordOf(view_->topLevelItem(i)));
        WriteRecordFile(LogFile(), records);
    } else {
        std::vector<VirtualFaxLogRecord> records;
        for (int i = 0; i < view_->topLevelItemCount(); ++i)
            records.push_back(VirtualRecordOf(view_->topLevelItem(i)));
        WriteRecordFile(LogFile(), records);
    }
}

void HistoryList::Sort(int column) {
    SortColumn = column;
    view_->sortItems(column, Qt::AscendingOrder);
}

namespace {
QString NamePart(const std::string& file) {
    std::string name = file;
    // Cuts at the last slash of either kind: "C:\fax\a.apf" gives "a.apf", and a text without a
    // slash is kept whole.
    std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    return QString::fromStdString(name);
}
} // namespace

bool HistoryList::MarkNotArchived(const std::string& file) {
    QString name = NamePart(file);
    bool found = false;
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = view_->topLevelItem(i);
        // Several rows may name the same document, so the loop goes on after a match. The change
        // is made in the view alone; the file keeps the old flag until Save.
        if (!row->isSelected() && row->text(FileColumn()) == name) {
            row->setText(ArchivedColumn(), "No");
            found = true;
        }
    }
    return found;
}

bool HistoryList::IsInList(const std::string& file) const {
    QString name = NamePart(file);
    for (int i = 0; i < view_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = view_->topLevelItem(i);
        if (!row->isSelected() && row->text(FileColumn()) == name) return true;
    }
    return false;
}

std::optional<std::filesystem::path> HistoryList::DocumentPath(const QTreeWidgetItem* row) const {
    std::string name = row->text(FileColumn()).toStdString();
    // Only a plain name: "a/b", "..\x" and the like are not files of this folder.
    auto base = platform::SafeBaseName(name);
    // A name that differs from its base name is refused, not shortened, so a row never opens a
    // different document than the one it shows. An unset folder gives nothing as well.
    if (!base || *base != name || Folder().empty()) return std::nullopt;
    return platform::PathInside(Folder(), name);
}

} // namespace ov::app
