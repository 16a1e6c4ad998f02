// The print-job hand-over and the send queue: the fax printer's document start and end, the job
// message, the queue and its timer.
#include "app/sending/send_queue.h"

#include "app/guarded.h"
#include "app/program_folder.h"
#include "app/prompts.h"
#include "app/shown_times.h"
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "fax_documents/apf_check.h"
#include "platform/core/atom_table.h"
#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/imaging/tiff_document.h"
#include "platform/print/fax_driver_interface.h"
#include "platform/print/fax_printer_queue.h"

#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

constexpr char kEsc = '\x1b';

// A job of the print system handed over twice: its id and document name, and its document's pages
// and size where both lines have them (an older version wrote neither).
template <class Entry> bool SameJob(const Entry& a, const Entry& b) {
    const auto same = [](const std::string& x, const std::string& y) {
        return x.empty() || y.empty() || x == y;
    };
    return a.job == b.job && a.doc == b.doc && same(a.pages, b.pages) && same(a.bytes, b.bytes);
}

template <class F> bool Logged(const std::string& what, F&& step) {
    return Guarded(what, std::forward<F>(step), platform::LogLevel::Error);
}

// Jobs of the print system remembered after they were processed: far more than it hands over
// again after one crash.
constexpr std::size_t kRememberedJobs = 64;

// A document name as one field of a line: no ESC (the field separator) and no line end.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == kEsc || c == '\n' || c == '\r') c = ' ';
    return text;
}

// The atom text of a job: document name, ESC, APF file. The document name is one field (the file
// name starts after the first ESC) and is shortened so that the text fits an atom.
std::string JobText(const std::string& doc, const std::string& file) {
    std::string doc_name = OneLine(doc);
    const std::size_t room =
        platform::kAtomTextMax > file.size() ? platform::kAtomTextMax - file.size() - 1 : 0;
    if (doc_name.size() > room) doc_name.resize(room);
    return doc_name + kEsc + file;
}

} // namespace

void PostWindowMessage(QObject* window, int msg, QObject* wparam_window, std::intptr_t lparam) {
    if (window) QCoreApplication::postEvent(window, new WindowMessageEvent(msg, wparam_window, lparam));
}

void SetupQueueView(QTreeWidget* view) {
    view->setColumnCount(4);
    view->setHeaderLabels({"File Name", "Message Received", "Status", "Job"});
    view->setColumnWidth(0, 150);
    view->setColumnWidth(1, 150);
    view->setColumnWidth(2, 100);
    view->setColumnHidden(kQueueJobIdColumn, true);
    view->setRootIsDecorated(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void TQueuePanelManager::SetRowStatus() {
    if (ListView) {
        const QString caption = QString::fromStdString(FileName);
        for (int i = 0; i < ListView->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = ListView->topLevelItem(i);
            if (row->text(0) == caption) row->setText(kQueueStatusColumn, platform::FromCp1252(Status));
        }
    }
    FileName.clear();
    Status.clear();
}

TSendQueue::TSendQueue(QTreeWidget* list_view, QObject* owner_window, QObject* parent)
    : QObject(parent), SendQueue(std::make_unique<QList<AtomicRecord*>>()),
      QueuePanelManager(std::make_unique<TQueuePanelManager>(list_view)), list_view_(list_view),
      owner_window_(owner_window) {
    QueueTimer = new QTimer(this);
    QueueTimer->setInterval(1000);
    connect(QueueTimer, &QTimer::timeout, this, [this] { QueueTimerTimer(); });
    QueueTimer->start();
}

TSendQueue::~TSendQueue() {
    Close();
}

void TSendQueue::Close() {
    if (SendQueue) {
        while (!SendQueue->isEmpty())
            delete SendQueue->takeLast();
        SendQueue.reset();
    }
    QueuePanelManager.reset();
}

// ---------------------------------------------------------------------------------------------
// Start-up: the fax printer's socket and the in-process fax printer.

void TSendQueue::StartFaxHandOver(std::unique_ptr<print::TFaxDriverInterface> driver) {
    FaxPrinter = std::make_unique<faxprinter::TFaxPrinter>();
    FaxPrinter->OnDocStart = [this](faxprinter::TFaxPrinter* sender) {
        Driver1DocStart(sender->DocName, sender->FileName);
    };
    FaxPrinter->OnDocEnd = [this](faxprinter::TFaxPrinter* sender) {
        Driver1DocEnd(sender->DocName, sender->FileName);
    };
    CoverPrinter = std::make_unique<faxprinter::TFaxPrinter>();
    CoverPrinter->OnDocStart = [this](faxprinter::TFaxPrinter* sender) { CoverDocStart(*sender); };
    CoverPrinter->OnDocEnd = [this](faxprinter::TFaxPrinter* sender) { CoverDocEnd(*sender); };
    Driver1 = std::move(driver);
    if (Driver1) {
        Driver1->OnDocStart = [this](print::TFaxDriverInterface* sender) {
            Driver1DocStart(sender->DocName, sender->FileName);
        };
        // The sender carries the name and file of the document this end belongs to. A refused
        // document is not answered: the printer then fails its job rather than report it done.
        Driver1->OnDocEnd = [this](print::TFaxDriverInterface* sender) {
            if (!Driver1DocEnd(sender->DocName, sender->FileName, sender->JobId))
                throw std::runtime_error("the document \"" + sender->DocName + "\" was refused");
        };
        Driver1->OnDocAnswered = [this](print::TFaxDriverInterface* sender) {
            Driver1DocAnswered(sender->FileName);
        };
    } else {
        platform::LogError("Fax printer: print jobs of other programs cannot reach Orvane Fax 2000");
    }
}

void TSendQueue::EnableQueueTimer(bool on) {
    if (!on)
        QueueTimer->stop();
    else if (!QueueTimer->isActive())
        QueueTimer->start();
}

// ---------------------------------------------------------------------------------------------
// Document start and end

void TSendQueue::Driver1DocStart(const std::string& doc_name, std::string& file_name) {
    // Without a name of its own the printer would write over the previous document's file.
    file_name.clear();
    Logged("Fax printer document start", [&] {
        PrintJob = std::make_unique<TPrintJob>();
        // A fax, also when it is printed while a scan or a copy runs: never in their folders,
        // which the close may empty. A document being printed has no file yet under its name
        // until it ends.
        std::string apf;
        for (int tries = 0; tries < 100 && (apf.empty() || started_.count(apf)); ++tries) {
            const std::string document = NewDocumentName();
            if (document.empty()) break;
            apf = fs::path(document).replace_extension(".apf").string();
        }
        if (apf.empty() || started_.count(apf)) throw std::runtime_error("no free document name");
        started_.insert(apf);
        file_name = apf;
        PrintJob->DocName = doc_name;
        PrintJob->FileName = file_name;
        emit DocumentStarted(file_name);
    });
}

bool TSendQueue::Driver1DocEnd(const std::string& doc_name, const std::string& file_name,
                               const std::string& job_id) {
    bool taken = true;
    started_.erase(file_name);
    // Only the page a cover-page-only job printed itself is captured; every other document is a job.
    const bool capture = captured_.erase(file_name) > 0;
    Logged("Fax printer document end", [&] {
        const std::string apf = file_name;
        const std::string tif = TiffTwin(apf);
        // The whole document is checked before anything is made of it: a damaged job is not sent
        // as garbage later.
        const docs::ApfDocumentCheck check = docs::CheckApfDocument(apf);
        if (!check.Whole()) {
            taken = false;
            RefuseDocument(doc_name, apf, check.Reason);
            return;
        }
        std::error_code size_ec;
        const std::uintmax_t bytes = fs::file_size(apf, size_ec);
        const JournalEntry entry{apf,
                                 job_id,
                                 OneLine(doc_name),
                                 std::to_string(check.Pages),
                                 size_ec ? std::string() : std::to_string(bytes),
                                 job_id.empty() ? std::string() : std::string("0")};
        // Its printer is told that it was taken once this returns; the queue file notes it then.
        if (!job_id.empty()) answering_[apf] = entry;
        if (!job_id.empty() && RepeatsUnansweredHandOver(entry)) {
            // Taken before, and the program ended before the printer heard so: the job is in the
            // queue (or was processed) already.
            platform::LogWarning("Fax printer: the print job " + job_id + " \"" + doc_name + "\" (" +
                                 entry.pages + " pages, " + entry.bytes +
                                 " bytes) came a second time; it was taken before, and " + apf +
                                 " is removed");
            std::error_code ec;
            fs::remove(apf, ec);
            fs::remove(tif, ec);
            if (PrintJob && PrintJob->FileName == apf) PrintJob.reset();
            emit DocumentDropped("The print job \"" + platform::FromCp1252(doc_name) + "\" (job " +
                                 QString::fromStdString(job_id) + ", " +
                                 Counted(check.Pages, "page", "pages") +
                                 ") came a second time: Orvane Fax 2000 had taken it already, "
                                 "before the printer heard so. It is queued (or was sent) once; the "
                                 "second copy was not queued.\n\nIf you meant to fax it twice, please "
                                 "print it again.");
            return;
        }
        // On disk before anything else: a program that ends before the job is queued finds it
        // at its next start.
        if (!capture) Journal(entry, true);
        emit DocumentEnded(apf);
        if (!ConvertToTiff || !ConvertToTiff(apf, tif, nullptr))
            platform::LogWarning("Fax printer: no TIFF document for " + apf +
                                 "; the fax is sent from the APF file");
        if (capture) {
            emit PageCaptured(apf);
            return;
        }
        const std::string text = JobText(doc_name, apf);
        const platform::Atom atom = platform::GlobalAddAtom(text);
        // The record of this document only: a later start has a record of its own.
        if (PrintJob && PrintJob->FileName == apf) PrintJob->JobAtom = atom;
        if (atom != 0) {
            PostWindowMessage(this, WM_QUEUEFAXJOB, owner_window_, atom);
        } else {
            // No atom for it (a file name too long for one): queue the file all the same.
            platform::LogWarning("Fax printer: no atom for the job " + apf);
            QMetaObject::invokeMethod(
                this, [this, text] { QueueFaxJob(0, text, owner_window_); }, Qt::QueuedConnection);
        }
    });
    return taken;
}

void TSendQueue::Driver1DocAnswered(const std::string& file_name) {
    const auto it = answering_.find(file_name);
    if (it == answering_.end()) return;
    const JournalEntry job = it->second;
    answering_.erase(it);
    // The hand-over is over: a later delivery of this job (a reprint) is a new job. An earlier
    // unanswered delivery of it, whose repeat this was, is over too.
    Logged("Noting the answer to a print job", [&] {
        std::vector<JournalEntry> entries = ReadJournal();
        bool changed = false;
        for (JournalEntry& e : entries) {
            if (e.Unanswered() && SameJob(e, job)) {
                e.answered = "1";
                changed = true;
            }
        }
        if (changed) WriteJournal(entries);
    });
}

void TSendQueue::CoverDocStart(faxprinter::TFaxPrinter& printer) {
    if (cover_printing_) {
        // The cover page of the fax being sent, known by the name it is given here.
        cover_file_ = (ProgramFolder() / "SendCover.apf").string();
        printer.FileName = cover_file_;
        return;
    }
    Driver1DocStart(printer.DocName, printer.FileName);
    if (CaptureOnly() && !printer.FileName.empty()) captured_.insert(printer.FileName);
}

void TSendQueue::CoverDocEnd(faxprinter::TFaxPrinter& printer) {
    if (cover_file_.empty() || printer.FileName != cover_file_) {
        Driver1DocEnd(printer.DocName, printer.FileName);
        return;
    }
    cover_file_.clear();
    const docs::ApfDocumentCheck check = docs::CheckApfDocument(printer.FileName);
    cover_apf_ = check.Whole() ? printer.FileName : std::string();
    if (!check.Whole())
        platform::LogError("Fax printer: the cover page " + printer.FileName + " is damaged (" +
                           check.Reason + "); the fax goes without it");
}

void TSendQueue::RefuseDocument(const std::string& doc_name, const std::string& apf,
                                const std::string& reason) {
    platform::LogError("Fax printer: the print job \"" + doc_name + "\" (" + apf +
                       ") is not a complete fax document and is not queued: " + reason);
    std::error_code ec;
    fs::remove(apf, ec);
    fs::remove(TiffTwin(apf), ec);
    if (PrintJob && PrintJob->FileName == apf) PrintJob.reset();
    const std::string job = doc_name.empty() ? fs::path(apf).filename().string() : doc_name;
    emit DocumentRefused("The print job \"" + platform::FromCp1252(job) +
                         "\" is not a complete fax document and was not queued: " +
                         platform::FromCp1252(reason) + "\n\nPlease print it again.");
}

// ---------------------------------------------------------------------------------------------
// The job message and the queue

bool TSendQueue::event(QEvent* e) {
    if (e->type() == kWindowMessageEvent) {
        WndProc(*static_cast<WindowMessageEvent*>(e));
        return true;
    }
    return QObject::event(e);
}

void TSendQueue::WndProc(WindowMessageEvent& message) {
    // Other messages (WM_FAXJOBSTARTED among them) get no handling here.
    if (message.Msg != WM_QUEUEFAXJOB) return;
    const auto atom = static_cast<platform::Atom>(message.LParam & 0xFFFF);
    QueueFaxJob(atom, platform::GlobalGetAtomName(atom, platform::kAtomTextMax + 1), message.WParam);
}

void TSendQueue::QueueFaxJob(std::uint16_t atom, const std::string& text, QObject* notify_window) {
    std::string file;
    const bool ok = Logged("Queuing a print job", [&] {
        JobAtom = atom;
        const std::size_t esc = text.find(kEsc);
        file = esc == std::string::npos ? text : text.substr(esc + 1);
        if (file.size() > platform::kAtomTextMax) file.resize(platform::kAtomTextMax);
        NotifyWindow = notify_window;
        if (file.empty())
            throw std::runtime_error("the job message names no file (atom " + std::to_string(atom) + ")");
        if (FindQueueItem(file) == -1) {
            AddToQueue(JobAtom, file);
            if (atom) platform::GlobalDeleteAtom(atom);
            // Only this job's record: a later job may have started meanwhile.
            if (PrintJob && PrintJob->JobAtom == atom) PrintJob.reset();
        }
        if (!busy_ && IsReady()) {
            EnableQueueTimer(true);
            emit StatusText(4, "Timer On");
        }
    });
    if (!ok && (file.empty() || FindQueueItem(file) == -1))
        platform::LogError("The print job \"" + file + "\" is NOT in the send queue; print it again");
}

int TSendQueue::FindQueueItem(const std::string& FileName) {
    if (!SendQueue) SendQueue = std::make_unique<QList<AtomicRecord*>>();
    for (int i = 0; i < SendQueue->size(); ++i)
        if (SendQueue->at(i)->FileName == FileName) return i;
    return -1;
}

void TSendQueue::AddToQueue(std::uint32_t JobId, const std::string& FileName) {
    if (!SendQueue) SendQueue = std::make_unique<QList<AtomicRecord*>>();
    // The entry first: a failure in the list row below must not cost the job.
    SendQueue->append(new AtomicRecord{JobId, FileName});
    Journal({FileName}, true);
    Logged("Adding a queue row", [&] {
        const QDateTime now = CurrentDateTime();
        auto* row = new QTreeWidgetItem(list_view_);
        row->setText(0, QString::fromStdString(fs::path(FileName).filename().string()));
        row->setText(1, ShownDateTime(now));
        row->setText(kQueueStatusColumn, "Queued");
        row->setText(kQueueJobIdColumn, QString::number(JobId));
    });
    emit StatusText(3, "Jobs in Queue: " + QString::number(SendQueue->size()));
    EnableQueueTimer(true);
    emit StatusText(4, "Timer On");
}

void TSendQueue::RemoveFromQueue(const std::string& name, bool keep_for_next_start) {
    // A copy: the caller may pass the entry's own name, which goes with the entry.
    const std::string FileName = name;
    const int index = FindQueueItem(FileName);
    if (index >= 0) delete SendQueue->takeAt(index);
    if (!keep_for_next_start) Journal({FileName}, false);
    emit StatusText(3, "Jobs in Queue: " + QString::number(SendQueue->size()));
}

bool TSendQueue::WholeTiff(const std::string& apf, std::string* why) {
    const docs::ApfDocumentCheck check = docs::CheckApfDocument(apf);
    if (!check.Whole()) {
        if (why) *why = check.Reason;
        return false;
    }
    const std::string tif = TiffTwin(apf);
    int pages = 0;
    if (imaging::TiffPageCount(tif, pages) == 0 && pages == check.Pages) return true;
    std::error_code ec;
    if (fs::exists(tif, ec))
        platform::LogWarning(tif + " holds " + std::to_string(pages) + " of the " +
                             std::to_string(check.Pages) + " pages of its fax; it is made again");
    if (!ConvertToTiff) {
        if (why) *why = "no TIFF document can be made";
        return false;
    }
    return ConvertToTiff(apf, tif, why);
}

std::uint32_t TSendQueue::GetQueueJobId(const std::string& FileName) {
    const int index = FindQueueItem(FileName);
    return index >= 0 ? SendQueue->at(index)->JobId : 0;
}

void TSendQueue::QueueTimerTimer() {
    emit StatusText(4, "Timer On");
    emit StatusText(5, busy_ ? "Busy" : "Not Busy");
    if (SendQueue && !SendQueue->isEmpty() && !busy_ && IsReady() && ProcessItem) {
        // A copy: processing removes the entry when it ends.
        const std::string file = SendQueue->first()->FileName;
        Logged("Processing the queued job " + file, [&] { ProcessItem(file); });
    }
}

void TSendQueue::ShowState() {
    emit StatusText(3, "Jobs in Queue: " + QString::number(SendQueue ? SendQueue->size() : 0));
    emit StatusText(4, QueueTimer->isActive() ? "Timer On" : "Timer Off");
    emit StatusText(5, busy_ ? "Busy" : "Not Busy");
}

void TSendQueue::SetBusy(bool on) {
    busy_ = on;
    emit StatusText(5, on ? "Busy" : "Not Busy");
}

void TSendQueue::SetJobRowStatus(const std::string& file_name, const std::string& status) {
    if (!QueuePanelManager) return;
    QueuePanelManager->FileName = fs::path(file_name).filename().string();
    QueuePanelManager->Status = status;
    QueuePanelManager->SetRowStatus();
}

// ---------------------------------------------------------------------------------------------
// The queue file

fs::path TSendQueue::JournalFile() const {
    const std::string& data = Globals().DataDir;
    return (data.empty() ? ProgramFolder() / "Data" : fs::path(data)) / "queue.lst";
}

std::vector<TSendQueue::JournalEntry> TSendQueue::ReadJournal() const {
    std::vector<JournalEntry> entries;
    std::ifstream in(JournalFile());
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        // file ESC job ESC document name ESC pages ESC bytes ESC answered; a line of an older
        // queue file ends after the bytes or the document name, or is the file alone.
        JournalEntry e;
        std::string* fields[] = {&e.file, &e.job, &e.doc, &e.pages, &e.bytes, &e.answered};
        std::size_t from = 0;
        for (std::string* field : fields) {
            const std::size_t esc = line.find(kEsc, from);
            *field = line.substr(from, esc == std::string::npos ? std::string::npos : esc - from);
            if (esc == std::string::npos) break;
            from = esc + 1;
        }
        if (!e.file.empty() || !e.job.empty()) entries.push_back(std::move(e));
    }
    return entries;
}

void TSendQueue::WriteJournal(const std::vector<JournalEntry>& entries) {
    std::string text;
    for (const JournalEntry& e : entries) {
        text += e.file;
        if (!e.job.empty()) text += kEsc + e.job + kEsc + e.doc + kEsc + e.pages + kEsc + e.bytes;
        if (!e.job.empty() && !e.answered.empty()) text += kEsc + e.answered;
        text += "\n";
    }
    std::error_code ec;
    const fs::path file = JournalFile();
    platform::CreatePrivateDirectories(file.parent_path(), ec);
    if (!platform::ReplaceFileContents(file, text))
        platform::LogError("Cannot write the queue file " + file.string() + ": " + std::strerror(errno));
}

void TSendQueue::Journal(const JournalEntry& entry, bool pending) {
    const std::string& file = entry.file;
    std::vector<JournalEntry> entries = ReadJournal();
    const auto at =
        std::find_if(entries.begin(), entries.end(), [&](const JournalEntry& e) { return e.file == file; });
    if (pending == (at != entries.end())) return;
    if (pending) {
        entries.push_back(entry);
    } else if (at->job.empty()) {
        entries.erase(at);
    } else {
        // Processed: its job is remembered, the last ones only.
        JournalEntry done = *at;
        done.file.clear();
        entries.erase(at);
        entries.push_back(done);
        std::size_t remembered = 0;
        for (auto e = entries.rbegin(); e != entries.rend(); ++e)
            if (e->file.empty() && ++remembered > kRememberedJobs) e->job.clear();
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const JournalEntry& e) { return e.file.empty() && e.job.empty(); }),
                      entries.end());
    }
    WriteJournal(entries);
}

bool TSendQueue::RepeatsUnansweredHandOver(const JournalEntry& job) const {
    // A hand-over that was answered is over: the print system hands that job over again only when
    // it is printed again.
    const std::vector<JournalEntry> entries = ReadJournal();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const JournalEntry& e) { return e.Unanswered() && SameJob(e, job); });
}

QString TSendQueue::RecoverJobs() {
    QStringList lost;
    std::vector<JournalEntry> kept;
    const fs::path root = ProgramFolder();
    const std::vector<JournalEntry> entries = ReadJournal();
    for (const JournalEntry& entry : entries) {
        const std::string& file = entry.file;
        if (file.empty()) {
            kept.push_back(entry); // a job remembered as taken
            continue;
        }
        // The file is the program's own, but a name in it is used only for a document of ours.
        const fs::path apf(file);
        if (!apf.is_absolute() || !platform::IsInside(root, apf) ||
            !platform::EqualsNoCase(apf.extension().string(), ".apf")) {
            platform::LogWarning("Queue file: \"" + file + "\" is not a document of the program; left out");
            continue;
        }
        if (std::any_of(kept.begin(), kept.end(), [&](const JournalEntry& e) { return e.file == file; }))
            continue;
        std::error_code ec;
        if (!fs::exists(apf, ec)) {
            platform::LogWarning("Queue file: " + file + " is gone; the job is left out");
            continue;
        }
        const docs::ApfDocumentCheck check = docs::CheckApfDocument(file);
        if (!check.Whole()) {
            platform::LogError("Queue file: " + file + " is not a whole fax document (" + check.Reason +
                               "); the job is left out");
            lost << platform::FromCp1252(platform::Utf8ToCp1252(apf.filename().string())) + ": " +
                        platform::FromCp1252(check.Reason);
            continue;
        }
        kept.push_back(entry);
    }
    WriteJournal(kept);
    RemoveUnqueuedDocuments(entries);
    for (const JournalEntry& entry : kept) {
        if (entry.file.empty()) continue;
        // A TIFF document the last run did not finish is made again.
        if (!WholeTiff(entry.file))
            platform::LogWarning("Queue file: no TIFF document for " + entry.file +
                                 "; the fax is sent from the APF file");
        const std::string text = JobText(entry.doc, entry.file);
        QueueFaxJob(platform::GlobalAddAtom(text), text, owner_window_);
        platform::LogInfo("Queued again the print job of " + entry.file + ", left from the last run");
    }
    if (lost.isEmpty()) return {};
    return "These print jobs from the last run of Orvane Fax 2000 are damaged and were not queued; "
           "please print them again:\n\n" +
           lost.join("\n");
}

void TSendQueue::RemoveUnqueuedDocuments(const std::vector<JournalEntry>& queued) {
    // A printed document takes its name whole and gets its queue-file line at once after; its
    // TIFF document comes only after that line. A run that ended between the two left a whole
    // document that no line names and that has no TIFF document: its job comes again from the
    // printer (or was the program's own print, never queued). Only documents named as the
    // program names them ("Fax" + day + number) in the sent folder are looked at.
    static const QRegularExpression kDocumentName("^Fax\\d{11,}\\.apf$");
    const fs::path folder = ProgramFolder() / "SentFaxes";
    std::vector<fs::path> left;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec) ||
            !kDocumentName.match(QString::fromStdString(path.filename().string())).hasMatch())
            continue;
        const std::string file = path.string();
        if (started_.count(file) || fs::exists(TiffTwin(file), entry_ec) ||
            std::any_of(queued.begin(), queued.end(), [&](const JournalEntry& e) { return e.file == file; }))
            continue;
        if (docs::CheckApfDocument(file).Whole()) left.push_back(path);
    }
    if (left.empty()) return;
    // A sent fax's record names its TIFF document: a document that a record names is kept.
    std::vector<std::string> logged;
    const std::string& log = Globals().SentLogFile;
    const bool read = Logged("Reading the sent fax log", [&] {
        if (!log.empty() && fs::exists(log))
            ForEachRecord<FaxLogRecord>(log, [&](const FaxLogRecord& r) { logged.push_back(r.file); });
    });
    if (!read) return;
    for (const fs::path& apf : left) {
        const std::string tif = platform::Utf8ToCp1252(fs::path(TiffTwin(apf.string())).filename().string());
        if (std::any_of(logged.begin(), logged.end(),
                        [&](const std::string& name) { return platform::EqualsNoCase(name, tif); }))
            continue;
        if (fs::remove(apf, ec))
            platform::LogInfo(
                "Removed " + apf.string() +
                ", a printed document an interrupted run never queued; its printer hands it over again");
    }
}

std::string TSendQueue::CaptureCover(const std::function<void()>& print) {
    cover_apf_.clear();
    cover_printing_ = true;
    try {
        print();
    } catch (...) {
        cover_printing_ = false;
        cover_file_.clear();
        cover_apf_.clear();
        throw;
    }
    cover_printing_ = false;
    cover_file_.clear();
    return cover_apf_;
}

} // namespace ov::app
