/*
 * Turns finished faxes into history records and keeps the four record files and their lists in
 * step. A logging call builds its record and hands it to Append; AppendTo then writes it to the
 * history's file, sets that list's Dirty flag and emits Appended, while the rows themselves change
 * only at the next Load. File work runs inside Guarded, so a failure ends in the log and not in
 * the caller. Deleting goes the other way round: documents and rows go first, then the file is
 * rewritten from the rows that remain.
 */
#include "app/history/history_log.h"

#include "app/guarded.h"
#include "app/program_folder.h"
#include "app_core/clock.h"
#include "platform/core/text_codec.h"

#include <algorithm>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// The file name part of a path, as record text.
std::string NamePart(const std::string& file) {
    // Records hold code page 1252 text and no folder: "/faxes/a1.tif" is recorded as "a1.tif".
    return platform::Utf8ToCp1252(fs::path(file).filename().string());
}

// The fax history's file column: the document's TIFF twin by name, or "???????" when it is gone.
std::string TiffTwinName(const std::string& file) {
    const std::string tif = TiffTwin(file);
    std::error_code ec;
    // With the error code, fs::exists does not throw; a path that cannot be checked counts as
    // gone.
    if (file.empty() || !fs::exists(tif, ec)) return "???????";
    return NamePart(tif);
}

} // namespace

FaxLogRecord SentFaxRecord(const std::string& file, const std::string& name, const std::string& number,
                           const std::string& result, const std::string& dial_prefix) {
    FaxLogRecord r;
    r.name = name;
    r.number = number;
    // The size test keeps a number that is nothing but the prefix: with prefix "9", "95550100" is
    // recorded as "5550100", but "9" stays "9".
    if (!dial_prefix.empty() && number.size() > dial_prefix.size() && number.rfind(dial_prefix, 0) == 0)
        r.number = number.substr(dial_prefix.size());
    // Date and time come from one reading of the clock, so a record made at midnight cannot pair
    // the old date with the new time.
    QDateTime now = CurrentDateTime();
    r.date = LogDate(now);
    r.time = LogTime(now);
    r.file = TiffTwinName(file);
    r.status = result;
    return r;
}

FaxLogRecord ReceivedFaxRecord(const std::string& file, const std::string& station_id,
                               const std::string& remote_id, const std::string& result) {
    FaxLogRecord r;
    r.name = TrimSpaces(station_id);
    r.number = TrimSpaces(remote_id);
    QDateTime now = CurrentDateTime();
    r.date = LogDate(now);
    r.time = LogTime(now);
    r.file = TiffTwinName(file);
    r.status = result;
    return r;
}

// Unlike the fax records, this one names the document itself, not a TIFF twin, and does not check
// that it exists.
VirtualFaxLogRecord VirtualFaxSentRecord(const std::string& file, const std::string& name,
                                         const std::string& result) {
    VirtualFaxLogRecord r;
    r.name = name;
    QDateTime now = CurrentDateTime();
    r.date = LogDate(now);
    r.time = LogTimeLowerCase(now);
    r.file = NamePart(file);
    r.result = result;
    return r;
}

// Date and time go in as the texts given. One that HistoryDateKey or HistoryTimeKey cannot read is
// still listed, and sorts as text.
VirtualFaxLogRecord VirtualFaxReceivedRecord(const std::string& file, const std::string& name,
                                             const std::string& result, const std::string& date,
                                             const std::string& time) {
    VirtualFaxLogRecord r;
    r.name = name;
    r.date = date;
    r.time = time;
    r.file = NamePart(file);
    r.result = result;
    return r;
}

// The slots must follow the values of HistoryKind, because List uses the kind as the index into
// lists_.
THistoryLog::THistoryLog(QTreeView* sent, QTreeView* received, QTreeView* vf_sent, QTreeView* vf_received,
                         QObject* parent)
    : QObject(parent) {
    lists_[0] = std::make_unique<HistoryList>(HistoryKind::Sent, sent);
    lists_[1] = std::make_unique<HistoryList>(HistoryKind::Received, received);
    lists_[2] = std::make_unique<HistoryList>(HistoryKind::VirtualSent, vf_sent);
    lists_[3] = std::make_unique<HistoryList>(HistoryKind::VirtualReceived, vf_received);
}

THistoryLog::~THistoryLog() = default;

HistoryList& THistoryLog::ListOf(QTreeView* view) {
    for (auto& list : lists_)
        if (list->View() == view) return *list;
    return List(HistoryKind::Sent);
}

// Reads nothing by itself; each list is refilled at its next Load.
void THistoryLog::SetAllDirty() {
    for (auto& list : lists_)
        list->Dirty = true;
}

void THistoryLog::Load(HistoryKind kind) {
    Guarded("Loading a fax history", [&] { List(kind).Load(); });
}

void THistoryLog::Save(HistoryKind kind) {
    Guarded("Writing a fax history", [&] { List(kind).Save(); });
}

// The kinds check keeps a record out of a file of the other layout, since the model reads a whole
// file as one record type. A kind that does not fit returns false without an entry in the log.
template <class Record>
bool THistoryLog::AppendTo(HistoryKind kind, const Record& record, std::initializer_list<HistoryKind> kinds,
                           const char* what) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) return false;
    if (!Guarded(what, [&] {
            EnsureHistoryLog(kind);
            AppendRecord(List(kind).LogFile(), record);
        }))
        return false;
    // Set before the signal, so that a slot that calls Load at once really rereads the file.
    List(kind).Dirty = true;
    emit Appended(kind);
    return true;
}

bool THistoryLog::Append(HistoryKind kind, const FaxLogRecord& record) {
    return AppendTo(kind, record, {HistoryKind::Sent, HistoryKind::Received}, "Logging a fax");
}

bool THistoryLog::Append(HistoryKind kind, const VirtualFaxLogRecord& record) {
    return AppendTo(kind, record, {HistoryKind::VirtualSent, HistoryKind::VirtualReceived},
                    "Logging a virtual fax");
}

// The result of Append is dropped in these four operations: a feature is not told that its fax
// went unlogged.
void THistoryLog::LogSentFax(const std::string& file, const std::string& name, const std::string& number,
                             const std::string& result, const std::string& dial_prefix) {
    Append(HistoryKind::Sent, SentFaxRecord(file, name, number, result, dial_prefix));
}

void THistoryLog::LogReceivedFax(const std::string& file, const std::string& station_id,
                                 const std::string& remote_id, const std::string& result) {
    Append(HistoryKind::Received, ReceivedFaxRecord(file, station_id, remote_id, result));
}

void THistoryLog::LogVirtualFaxSent(const std::string& file, const std::string& name,
                                    const std::string& result) {
    Append(HistoryKind::VirtualSent, VirtualFaxSentRecord(file, name, result));
}

void THistoryLog::LogVirtualFaxReceived(const std::string& file, const std::string& name,
                                        const std::string& result, const std::string& date,
                                        const std::string& time) {
    Append(HistoryKind::VirtualReceived, VirtualFaxReceivedRecord(file, name, result, date, time));
}

// Works by row number, so every name and path is read before RemoveRows shifts the rows. Example:
// rows 1 and 4 both name "a.tif" and only row 1 is selected; the file stays, row 4 reads "No" if
// the file is in the folder, and row 1 goes.
void THistoryLog::DeleteSelected(HistoryList& list) {
    Guarded("Deleting fax history entries", [&] {
        const std::vector<int> selected = list.SelectedRows();
        NameSet names;
        for (int row : selected)
            names.insert(list.RecordFileName(row));
        // A file that another, unselected row still names stays. That row reads "No" when the
        // file is in the folder; when it is not, its document is still in the archive (which keeps
        // the entries that unselected rows name) and the row stays archived.
        NameSet kept;
        for (int row : list.UnselectedRowsNaming(names)) {
            kept.insert(list.RecordFileName(row));
            std::error_code ec;
            const std::optional<fs::path> path = list.DocumentPath(row);
            if (path && fs::exists(*path, ec)) list.SetArchived(row, false);
        }
        for (auto row = selected.rbegin(); row != selected.rend(); ++row) {
            std::optional<fs::path> path = list.DocumentPath(*row);
            // Two selected rows may name the same document; the second removal then finds nothing,
            // which is no error. A document that cannot be removed does not stop the rest, and its
            // row goes all the same.
            if (path && !kept.count(list.RecordFileName(*row))) {
                std::error_code ec;
                fs::remove(*path, ec);
            }
        }
        list.RemoveRows(selected);
    });
    // Runs under its own guard, after the rows are gone, so the file receives only what is left.
    Save(list.Kind());
}

} // namespace ov::app
