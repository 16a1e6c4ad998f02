// The print-job hand-over and the send queue: the fax printer's document start and end, the job
// message, the queue and its timer.
#include "app/send_queue.h"

#include "app/guarded.h"
#include "app/program_folder.h"
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/core/atom_table.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/print/fax_driver_interface.h"
#include "platform/print/fax_printer_queue.h"

#include <QApplication>
#include <QHeaderView>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// Separates the document name from the file name in a job's text: JobText writes it and
// QueueFaxJob splits at it.
constexpr char kEsc = '\x1b';

// Runs a step through Guarded with failures logged as errors. Steps throw to give up, and
// QueueFaxJob takes a false result to mean that its step failed.
template <class F> bool Logged(const std::string& what, F&& step) {
    return Guarded(what, std::forward<F>(step), platform::LogLevel::Error);
}

// The atom text of a job: document name, ESC, APF file. The document name loses its ESC
// characters (the file name starts after the first one) and is shortened so that the text fits
// an atom.
std::string JobText(std::string doc_name, const std::string& file) {
    for (char& c : doc_name)
        if (c == kEsc) c = ' ';
    // One character is set aside for the ESC: a 40-character file name leaves the limit less 41
    // for the document name. A file name that fills the limit leaves 0, so the document name is
    // dropped and the file name stays whole.
    const std::size_t room =
        platform::kAtomTextMax > file.size() ? platform::kAtomTextMax - file.size() - 1 : 0;
    if (doc_name.size() > room) doc_name.resize(room);
    return doc_name + kEsc + file;
}

} // namespace

// Returns at once; the event is handled later by the window's event loop, and Qt owns and deletes
// it from here on. With no window, no event is made.
void PostWindowMessage(QObject* window, int msg, QObject* wparam_window, std::intptr_t lparam) {
    if (window) QCoreApplication::postEvent(window, new WindowMessageEvent(msg, wparam_window, lparam));
}

void SetupQueueView(QTreeWidget* view) {
    view->setColumnCount(4);
    view->setHeaderLabels({"File Name", "Message Received", "Status", "Job"});
    view->setColumnWidth(0, 150);
    view->setColumnWidth(1, 150);
    view->setColumnWidth(2, 100);
    // The job id is kept in the row but not shown.
    view->setColumnHidden(kQueueJobIdColumn, true);
    view->setRootIsDecorated(false);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

// FileName and Status act as one-time arguments: the caller fills them, and they are cleared at
// the end even when there is no list. Every row whose caption equals the name is changed, not just
// the first.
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

// The queue holds raw pointers, so its records are deleted by hand. A second call does no harm,
// which matters because the destructor calls this as well. Afterwards row updates are skipped,
// while FindQueueItem and AddToQueue would start a new, empty queue.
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
    // The in-process printer and the driver interface feed the same two handlers. The sender's
    // FileName is passed by reference: the start handler writes into it the file the document is
    // to go to.
    FaxPrinter = std::make_unique<faxprinter::TFaxPrinter>();
    FaxPrinter->OnDocStart = [this](faxprinter::TFaxPrinter* sender) {
        Driver1DocStart(sender->DocName, sender->FileName);
    };
    FaxPrinter->OnDocEnd = [this](faxprinter::TFaxPrinter* sender) { Driver1DocEnd(sender->FileName); };
    // The driver may be null; the in-process printer then still works, and the lack is logged.
    Driver1 = std::move(driver);
    if (Driver1) {
        Driver1->OnDocStart = [this](print::TFaxDriverInterface* sender) {
            Driver1DocStart(sender->DocName, sender->FileName);
        };
        Driver1->OnDocEnd = [this](print::TFaxDriverInterface* sender) { Driver1DocEnd(sender->FileName); };
    } else {
        platform::LogError("Fax printer: print jobs of other programs cannot reach Orvane Fax 2000");
    }
}

// A running timer is left alone, because starting it again would restart its interval and jobs
// arriving in quick succession would keep putting off the next tick.
void TSendQueue::EnableQueueTimer(bool on) {
    if (!on)
        QueueTimer->stop();
    else if (!QueueTimer->isActive())
        QueueTimer->start();
}

// ---------------------------------------------------------------------------------------------
// Document start and end

std::string NewDocumentFileName(bool Copying, bool Scanning) {
    // Stays empty if any step below throws, which Driver1DocStart treats as a failure.
    std::string name;
    Logged("Naming a new document", [&] {
        // Copying takes precedence when both flags are set.
        const char* folder_name = Copying ? "Copies" : Scanning ? "Scanning" : "SentFaxes";
        const char* prefix = Copying ? "Copy" : Scanning ? "Scan" : "Fax";
        const fs::path folder = ProgramFolder() / folder_name;
        fs::create_directories(folder);
        int n = NextDocumentFileNumber();
        StoreDocumentFileNumber(n);
        const std::string day = DayKey(CurrentDateTime().date());
        // Tries numbers upwards until both names are free. With day key "070425" and number 12 a
        // fax is "Fax07042500012.tif"; if that file or its .apf twin exists, 00013 is tried next.
        for (;; ++n) {
            char number[16];
            std::snprintf(number, sizeof number, "%05d", n);
            fs::path candidate = folder / (std::string(prefix) + day + number + ".tif");
            // A print job's APF file lives beside its TIFF file under the same name: neither
            // may be taken over.
            std::error_code ec;
            if (fs::exists(candidate, ec) || fs::exists(fs::path(candidate).replace_extension(".apf"), ec))
                continue;
            name = candidate.string();
            break;
        }
    });
    return name;
}

void TSendQueue::Driver1DocStart(const std::string& doc_name, std::string& file_name) {
    // Without a name of its own the printer would write over the previous document's file.
    file_name.clear();
    Logged("Fax printer document start", [&] {
        // A cover page goes to one fixed file and gets no job record and no DocumentStarted
        // signal, so it never looks like a job of its own.
        if (cover_printing_) {
            file_name = (ProgramFolder() / "SendCover.apf").string();
            return;
        }
        PrintJob = std::make_unique<TPrintJob>();
        const std::string document = NewDocumentName();
        if (document.empty()) throw std::runtime_error("no free document name");
        // The printer writes the APF twin of the name just found; Driver1DocEnd turns the
        // extension back to find the TIFF name.
        file_name = fs::path(document).replace_extension(".apf").string();
        PrintJob->DocName = doc_name;
        PrintJob->FileName = file_name;
        emit DocumentStarted(file_name);
    });
}

void TSendQueue::Driver1DocEnd(const std::string& file_name) {
    Logged("Fax printer document end", [&] {
        // A copy, because the parameter refers to the printer's own FileName, which the next
        // document start clears, and that can happen while the conversion handles events.
        const std::string apf = file_name;
        const std::string tif = fs::path(apf).replace_extension(".tif").string();
        // Hands the cover's file to CaptureCover, which is waiting for it; an ordinary document
        // clears the value instead.
        cover_apf_ = cover_printing_ ? apf : std::string();
        if (cover_printing_) return;
        // Taken now: the conversion below handles waiting events, and another job may start.
        const std::string doc_name = PrintJob ? PrintJob->DocName : std::string();
        emit DocumentEnded(apf);
        if (!ConvertToTiff || !ConvertToTiff(apf, tif))
            platform::LogWarning("Fax printer: no TIFF document for " + apf +
                                 "; the fax is sent from the APF file");
        // In this mode the document is converted but not queued.
        if (CaptureOnly()) return;
        const std::string text = JobText(doc_name, apf);
        const platform::Atom atom = platform::GlobalAddAtom(text);
        // Remembered so that QueueFaxJob can tell this job's record from that of a later one.
        if (PrintJob) PrintJob->JobAtom = atom;
        if (atom != 0) {
            PostWindowMessage(this, WM_QUEUEFAXJOB, owner_window_, atom);
        } else {
            // No atom for it (a file name too long for one): queue the file all the same.
            platform::LogWarning("Fax printer: no atom for the job " + apf);
            // Deferred to the event loop like the posted message, with the text captured by value
            // because this function has returned by then. Atom 0 tells QueueFaxJob that there is
            // nothing to release.
            QMetaObject::invokeMethod(
                this, [this, text] { QueueFaxJob(0, text, owner_window_); }, Qt::QueuedConnection);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// The job message and the queue

bool TSendQueue::event(QEvent* e) {
    // Window messages end here, including those WndProc ignores; other events take Qt's usual
    // path.
    if (e->type() == kWindowMessageEvent) {
        WndProc(*static_cast<WindowMessageEvent*>(e));
        return true;
    }
    return QObject::event(e);
}

void TSendQueue::WndProc(WindowMessageEvent& message) {
    // Other messages (WM_FAXJOBSTARTED among them) get no handling here.
    if (message.Msg != WM_QUEUEFAXJOB) return;
    // The atom travels in the low 16 bits: 0x1C005 yields 0xC005.
    const auto atom = static_cast<platform::Atom>(message.LParam & 0xFFFF);
    QueueFaxJob(atom, platform::GlobalGetAtomName(atom, platform::kAtomTextMax + 1), message.WParam);
}

void TSendQueue::QueueFaxJob(std::uint16_t atom, const std::string& text, QObject* notify_window) {
    std::string file;
    const bool ok = Logged("Queuing a print job", [&] {
        JobAtom = atom;
        // Splitting at the first ESC is right because JobText removes ESC from document names.
        // "Letter", ESC, "a.apf" gives "a.apf"; text without an ESC is taken as the file name as a
        // whole.
        const std::size_t esc = text.find(kEsc);
        file = esc == std::string::npos ? text : text.substr(esc + 1);
        if (file.size() > platform::kAtomTextMax) file.resize(platform::kAtomTextMax);
        NotifyWindow = notify_window;
        if (file.empty())
            throw std::runtime_error("the job message names no file (atom " + std::to_string(atom) + ")");
        // A file already in the queue is not added twice. For a new one the atom is released only
        // after AddToQueue has stored its own copy of the name.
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
    // A step that failed after the entry was stored still leaves the job queued, so the loss is
    // reported only when the file is really not there.
    if (!ok && (file.empty() || FindQueueItem(file) == -1))
        platform::LogError("The print job \"" + file + "\" is NOT in the send queue; print it again");
}

// Compares the full path exactly, and returns -1 when the file is not queued. Creating the list on
// demand lets callers use it without a null test after a result of 0 or more.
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
    Logged("Adding a queue row", [&] {
        const QDateTime now = CurrentDateTime();
        auto* row = new QTreeWidgetItem(list_view_);
        // The caption is the bare file name, the same form SetJobRowStatus uses to find the row
        // again.
        row->setText(0, QString::fromStdString(fs::path(FileName).filename().string()));
        row->setText(1, QString::fromStdString(LogDate(now) + " " + LogTimeLowerCase(now)));
        row->setText(kQueueStatusColumn, "Queued");
        row->setText(kQueueJobIdColumn, QString::number(JobId));
    });
    emit StatusText(3, "Jobs in Queue: " + QString::number(SendQueue->size()));
    EnableQueueTimer(true);
    emit StatusText(4, "Timer On");
}

// Frees the record, so no reference to its name may be used afterwards. The row in the list view
// stays; an unknown name only repeats the count.
void TSendQueue::RemoveFromQueue(const std::string& FileName) {
    const int index = FindQueueItem(FileName);
    if (index >= 0) delete SendQueue->takeAt(index);
    emit StatusText(3, "Jobs in Queue: " + QString::number(SendQueue->size()));
}

// The result 0 means not queued, but a job queued without an atom has id 0 too.
std::uint32_t TSendQueue::GetQueueJobId(const std::string& FileName) {
    const int index = FindQueueItem(FileName);
    return index >= 0 ? SendQueue->at(index)->JobId : 0;
}

// Offers at most one job per tick, the oldest first, and none while busy or not ready. An entry
// that processing does not remove stays first and is offered again on a later tick.
void TSendQueue::QueueTimerTimer() {
    emit StatusText(4, "Timer On");
    emit StatusText(5, busy_ ? "Busy" : "Not Busy");
    if (SendQueue && !SendQueue->isEmpty() && !busy_ && IsReady() && ProcessItem) {
        // A copy: processing removes the entry when it ends.
        const std::string file = SendQueue->first()->FileName;
        Logged("Processing the queued job " + file, [&] { ProcessItem(file); });
    }
}

// While this is set, the timer starts no further job.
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

// The printing must finish its document before it returns, since Driver1DocEnd supplies the file
// name only while the flag is set. If no document ends, the result is empty. The flag is cleared
// on an exception too, or the next ordinary job would be taken for a cover page.
std::string TSendQueue::CaptureCover(const std::function<void()>& print) {
    cover_apf_.clear();
    cover_printing_ = true;
    try {
        print();
    } catch (...) {
        cover_printing_ = false;
        cover_apf_.clear();
        throw;
    }
    cover_printing_ = false;
    return cover_apf_;
}

} // namespace ov::app
