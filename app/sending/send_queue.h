#pragma once
// The send queue: one entry per print job handed over by the fax printer, the window messages
// that carry a job to the queue, the queue timer that hands the oldest job to job processing, and
// the status column of the queue list.
#include "app/program_folder.h"
#include "fax_printer/fax_printer.h"

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QTreeWidget;

namespace ov::print {
class TFaxDriverInterface;
}

namespace ov::app {

// Window messages of the hand-over. WM_QUEUEFAXJOB is posted by the send queue to itself at
// document end (wParam: the window to notify when sending starts; lParam: the job's atom).
// WM_FAXJOBSTARTED keeps its number for that notice, which nothing handles; nothing posts it.
inline constexpr int WM_QUEUEFAXJOB = 0x701;   // WM_USER + 0x301
inline constexpr int WM_FAXJOBSTARTED = 0x706; // WM_USER + 0x306

// The Qt event type that carries a posted window message.
inline constexpr QEvent::Type kWindowMessageEvent = static_cast<QEvent::Type>(QEvent::User + 0x301);

// A posted window message. A window handle in wParam is a guarded pointer: it reads null once
// the window is gone.
class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(int msg, QObject* wparam_window, std::intptr_t lparam)
        : QEvent(kWindowMessageEvent), Msg(msg), WParam(wparam_window), LParam(lparam) {}
    int Msg;
    QPointer<QObject> WParam;
    std::intptr_t LParam;
};

// Posts a window message to `window`; nothing when the window is gone (null).
void PostWindowMessage(QObject* window, int msg, QObject* wparam_window, std::intptr_t lparam);

// One send-queue entry; owned by the send queue's SendQueue list, deleted when removed.
struct AtomicRecord {
    std::uint32_t JobId = 0; // the job's atom as received with WM_QUEUEFAXJOB
    std::string FileName;    // full path of the queued APF file
};

// The print job between document start and the job message (one at a time).
struct TPrintJob {
    std::string DocName;  // the document name the printing program gave the job (single-byte text)
    std::string FileName; // the APF output file named at document start
    std::uint16_t JobAtom = 0;
};

// Columns of the queue list: "File Name", "Message Received", "Status", and the job id in a
// fourth column that is not shown.
inline constexpr int kQueueStatusColumn = 2;
inline constexpr int kQueueJobIdColumn = 3;
void SetupQueueView(QTreeWidget* view);

// Writes the status column of the queue rows: fill FileName (a file name without folder, as the
// file system spells it) and Status, then call SetRowStatus. Every row whose caption is FileName
// changes; both fields are emptied afterwards.
class TQueuePanelManager {
public:
    explicit TQueuePanelManager(QTreeWidget* list_view) : ListView(list_view) {}
    virtual ~TQueuePanelManager() = default;
    void SetRowStatus();

    QTreeWidget* ListView;
    std::string FileName;
    std::string Status;
};

// The job in hand as the queue asks it about a cover page printed outside a fax's sending.
class CoverOnlyJob {
public:
    virtual ~CoverOnlyJob() = default;
    // A cover-page-only job is being built: a cover page printed now is its page, converted for
    // viewing and not queued. Documents of other printers are queued all the same.
    virtual bool CaptureOnly() const = 0;
};

class TSendQueue : public QObject {
    Q_OBJECT
public:
    // `list_view`: the queue list; `owner_window`: the window job messages name as the one to
    // notify. The queue timer runs from the start (one second).
    TSendQueue(QTreeWidget* list_view, QObject* owner_window, QObject* parent = nullptr);
    ~TSendQueue() override;

    // --- What the window wires ---
    // Jobs are served only once the program is set up.
    std::function<bool()> IsReady = [] { return true; };
    // The job in hand (null: none), asked whether a cover page printed now is queued.
    void SetCoverOnlyJob(const CoverOnlyJob* job) { cover_only_job_ = job; }
    // The file name of a new document (".tif"); always a fax's, never a scan's or a copy's.
    std::function<std::string()> NewDocumentName = [] { return NewDocumentFileName(false, false); };
    // Makes the TIFF document of an APF file; true when it exists afterwards, else `why` (when
    // not null) says what went wrong.
    std::function<bool(const std::string& apf, const std::string& tif, std::string* why)> ConvertToTiff;
    // Sends the queued job of this APF file (job processing); an exception leaves the job queued.
    std::function<void(const std::string& file)> ProcessItem;

    // --- Start-up: the in-process fax printers and the fax printer's socket (null when it cannot
    // be served) ---
    void StartFaxHandOver(std::unique_ptr<print::TFaxDriverInterface> driver);

    // --- The queue ---
    int FindQueueItem(const std::string& FileName);
    void AddToQueue(std::uint32_t JobId, const std::string& FileName);
    // Takes the job out of the queue and the queue file. `keep_for_next_start`: its processing
    // could not finish it (its document could not be saved); it stays in the queue file and is
    // queued again at the next start.
    void RemoveFromQueue(const std::string& FileName, bool keep_for_next_start = false);
    // True when the TIFF document beside the APF file of a job holds all its pages, as it is or
    // made again now; else `why` (when not null) says what is wrong. A job's TIFF document is
    // never taken with pages missing.
    bool WholeTiff(const std::string& apf, std::string* why = nullptr);
    std::uint32_t GetQueueJobId(const std::string& FileName);
    void QueueTimerTimer();
    // Writes the queue's panels (jobs in queue, timer, busy) from the queue as it stands.
    void ShowState();
    // Switches the timer on or off (an interval under way when it is on already goes on).
    void EnableQueueTimer(bool on);
    // A queued job is being processed: the timer only refreshes the panels.
    bool Busy() const { return busy_; }
    void SetBusy(bool on);
    // Writes the status column of the rows of this file.
    void SetJobRowStatus(const std::string& file_name, const std::string& status);
    // Frees the entries, the list and the row writer (the program closes). Jobs not yet
    // processed stay in the queue file and come back at the next start.
    void Close();
    // Start-up: queues the jobs of the queue file (documents the fax printer finished that were
    // never processed, also when the program was killed before it queued them), each with its
    // whole TIFF document. A document that is gone or no longer whole is left out and named in
    // the returned message (empty when none). A printed document that a run ended with before
    // its queue-file line (whole, with no TIFF document, in no queue-file line and no sent-fax
    // record) is removed: its printer hands its job over again.
    QString RecoverJobs();

    // --- Print-job hand-over ---
    void Driver1DocStart(const std::string& doc_name, std::string& file_name);
    // Finishes the document `doc_name` that its own start named `file_name`, whatever other
    // documents started meanwhile. `job_id`: the print system's id of its job, when it has one.
    // False when the document is refused (not a whole fax document): it is removed, not queued,
    // and DocumentRefused says so. A repeat of a hand-over that was never answered (the program
    // ended after it took the job and before the printer heard so, and the print system hands
    // the job over again) is not queued a second time: its new copy is removed, DocumentDropped
    // says so, and true tells the printer that it was taken. A job handed over again after its
    // hand-over was answered (reprinted, or a new job under an id the print system counts anew)
    // is a new job.
    bool Driver1DocEnd(const std::string& doc_name, const std::string& file_name,
                       const std::string& job_id = {});
    // The printer of `file_name` has been told that its document was taken.
    void Driver1DocAnswered(const std::string& file_name);
    void WndProc(WindowMessageEvent& message);
    // Runs `print` with cover printing on: the page CoverPrinter prints meanwhile becomes
    // "SendCover.apf" in the program folder, not a job; documents of the other printers are
    // queued as always. Returns that file; empty when no whole page was printed.
    std::string CaptureCover(const std::function<void()>& print);
    bool CoverPrinting() const { return cover_printing_; }
    void SetCoverPrinting(bool on) { cover_printing_ = on; }
    // The cover page printed by the last CaptureCover (empty when there was none).
    const std::string& CoverApf() const { return cover_apf_; }

    std::unique_ptr<QList<AtomicRecord*>> SendQueue;
    std::unique_ptr<TQueuePanelManager> QueuePanelManager;
    // The fax printer's socket (null when it cannot be served) and the in-process fax printer of
    // the program's own documents: their documents are jobs.
    std::unique_ptr<print::TFaxDriverInterface> Driver1;
    std::unique_ptr<faxprinter::TFaxPrinter> FaxPrinter;
    // The in-process fax printer of the cover pages: its page is the cover page of the fax being
    // sent (CaptureCover) or the page of a cover-page-only job, known by its own document.
    std::unique_ptr<faxprinter::TFaxPrinter> CoverPrinter;
    std::unique_ptr<TPrintJob> PrintJob;
    std::uint16_t JobAtom = 0;      // the atom of the last job message
    QPointer<QObject> NotifyWindow; // the window named by the last job message
    QTimer* QueueTimer;

signals:
    void StatusText(int panel, const QString& text);
    // The fax printer started a document (not a cover page) into this APF file.
    void DocumentStarted(const std::string& apf);
    // The fax printer ended a document (not a cover page).
    void DocumentEnded(const std::string& apf);
    // A printed document was refused; `message` names the job and says what is wrong with it.
    void DocumentRefused(const QString& message);
    // A second delivery of a job taken before was not queued; `message` names the job.
    void DocumentDropped(const QString& message);
    // The page of a cover-page-only job has been printed, whole, into this APF file (its TIFF
    // document made for viewing); it is not queued.
    void PageCaptured(const std::string& apf);

protected:
    bool event(QEvent* e) override;

private:
    // A printed document that is not a whole fax document: removed, logged and reported.
    void RefuseDocument(const std::string& doc_name, const std::string& apf, const std::string& reason);
    // The queue file, one job a line: the APF file of every job handed over and not yet
    // processed, with the print system's job id, the document name it came with (empty for
    // the program's own documents), its document's page count and size in bytes, and whether
    // the printer was told that the job was taken ("1") or not yet ("0") (empty in lines of older
    // versions: answered); and, without a file, the last jobs of the print system that were
    // taken, so that a second delivery of an unanswered one is known.
    struct JournalEntry {
        std::string file, job{}, doc{}, pages{}, bytes{}, answered{}; // {}: a file alone makes an entry
        bool Unanswered() const { return answered == "0"; }
    };
    std::filesystem::path JournalFile() const;
    std::vector<JournalEntry> ReadJournal() const;
    void WriteJournal(const std::vector<JournalEntry>& entries);
    // Adds the entry's file to the queue file (`pending`) or takes it out, remembering its job.
    void Journal(const JournalEntry& entry, bool pending);
    // True when `job` is a second delivery of a hand-over that was taken and never answered: the
    // same print job id and document name, and its document's pages and size where both lines
    // have them.
    bool RepeatsUnansweredHandOver(const JournalEntry& job) const;
    // Removes the whole documents a run left in the sent folder between their last rename and
    // their queue-file line.
    void RemoveUnqueuedDocuments(const std::vector<JournalEntry>& queued);
    void QueueFaxJob(std::uint16_t atom, const std::string& text, QObject* notify_window);
    bool CaptureOnly() const { return cover_only_job_ && cover_only_job_->CaptureOnly(); }
    // CoverPrinter's document start and end.
    void CoverDocStart(faxprinter::TFaxPrinter& printer);
    void CoverDocEnd(faxprinter::TFaxPrinter& printer);

    QTreeWidget* list_view_;
    QObject* owner_window_;
    bool busy_ = false;
    bool cover_printing_ = false;
    std::string cover_apf_;
    // The file named for the cover page being printed (empty when none is).
    std::string cover_file_;
    const CoverOnlyJob* cover_only_job_ = nullptr;
    // APF files of documents started and not yet ended: no second document is given their name.
    std::set<std::string> started_;
    // Pages of cover-page-only jobs started and not yet ended.
    std::set<std::string> captured_;
    // Jobs of the print system taken (or dropped as repeats) whose printer has not yet been told.
    std::map<std::string, JournalEntry> answering_;
};

} // namespace ov::app
