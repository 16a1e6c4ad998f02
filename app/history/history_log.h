#pragma once
// The history log: the four fax histories (sent, received, virtual faxes sent and received) with
// their lists. Features log through its FaxHistory operations (LogSentFax and the others), which
// build the record with the functions below and hand it to Append; the log writes it to the
// history's file, marks the list for reloading and says so.
#include "app/fax_records.h"
#include "app/history/history_lists.h"
#include "app_core/data_files.h"

#include <QObject>
#include <array>
#include <initializer_list>
#include <memory>
#include <string>

class QTreeView;

namespace ov::app {

// The record of a fax sent from `file` (its TIFF twin is named; "???????" when there is none) to
// `number`, without the job's dial prefix in front (unless the number is nothing but the prefix).
FaxLogRecord SentFaxRecord(const std::string& file, const std::string& name, const std::string& number,
                           const std::string& result, const std::string& dial_prefix);
// The record of a fax received into `file` by this station (`station_id`) from `remote_id`.
FaxLogRecord ReceivedFaxRecord(const std::string& file, const std::string& station_id,
                               const std::string& remote_id, const std::string& result);
// The record of a virtual fax sent now; of one received at `date`, `time` (as the sender wrote them).
VirtualFaxLogRecord VirtualFaxSentRecord(const std::string& file, const std::string& name,
                                         const std::string& result);
VirtualFaxLogRecord VirtualFaxReceivedRecord(const std::string& file, const std::string& name,
                                             const std::string& result, const std::string& date,
                                             const std::string& time);

class THistoryLog : public QObject, public FaxHistory {
    Q_OBJECT
public:
    // The list views of the four histories, in the order of HistoryKind.
    THistoryLog(QTreeView* sent, QTreeView* received, QTreeView* vf_sent, QTreeView* vf_received,
                QObject* parent = nullptr);
    ~THistoryLog() override;

    HistoryList& List(HistoryKind kind) { return *lists_[static_cast<std::size_t>(kind)]; }
    const HistoryList& List(HistoryKind kind) const { return *lists_[static_cast<std::size_t>(kind)]; }
    // The history shown in `view`; the sent history for a view that is none of the four.
    HistoryList& ListOf(QTreeView* view);

    bool Dirty(HistoryKind kind) const { return List(kind).Dirty; }
    void SetAllDirty();
    // Reload the list when dirty / rewrite the file from the rows; a failure is logged.
    void Load(HistoryKind kind);
    void Save(HistoryKind kind);

    // Appends the record to the history's file (a fax record to Sent or Received, a virtual-fax
    // record to VirtualSent or VirtualReceived); the list is reloaded when next shown. False when
    // the file could not be written (logged).
    bool Append(HistoryKind kind, const FaxLogRecord& record);
    bool Append(HistoryKind kind, const VirtualFaxLogRecord& record);

    // The features' logging: the record built as above, appended.
    void LogSentFax(const std::string& file, const std::string& name, const std::string& number,
                    const std::string& result, const std::string& dial_prefix) override;
    void LogReceivedFax(const std::string& file, const std::string& station_id, const std::string& remote_id,
                        const std::string& result) override;
    void LogVirtualFaxSent(const std::string& file, const std::string& name,
                           const std::string& result) override;
    void LogVirtualFaxReceived(const std::string& file, const std::string& name, const std::string& result,
                               const std::string& date, const std::string& time) override;

    // Removes the selected rows of `list` and rewrites its file. A row's document is deleted unless
    // another row still names it (that row is then marked not archived).
    void DeleteSelected(HistoryList& list);

signals:
    // A record was appended to the history of this kind.
    void Appended(HistoryKind kind);

private:
    // Appends to the history of `kind` when it is one of `kinds`; `what` names the logging.
    template <class Record>
    bool AppendTo(HistoryKind kind, const Record& record, std::initializer_list<HistoryKind> kinds,
                  const char* what);

    std::array<std::unique_ptr<HistoryList>, 4> lists_;
};

} // namespace ov::app
