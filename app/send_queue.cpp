// The print-job hand-over and the send queue of the main window: the fax printer's document start
// and end, the job message, the queue and its timer, and faxing the shown document through the
// in-process fax printer.
#include "app/send_queue.h"

#include "app/main_window.h"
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

constexpr char kEsc = '\x1b';

// Runs a step; an exception leaves a log line naming the step and goes no further.
template <class F> bool Logged(const std::string& what, F&& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        platform::LogError(what + ": " + e.what());
    } catch (...) {
        platform::LogError(what + ": unknown exception");
    }
    return false;
}

// The atom text of a job: document name, ESC, APF file. The document name loses its ESC
// characters (the file name starts after the first one) and is shortened so that the text fits
// an atom.
std::string JobText(std::string doc_name, const std::string& file) {
    for (char& c : doc_name)
        if (c == kEsc) c = ' ';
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

// ---------------------------------------------------------------------------------------------
// Start-up: the fax printer's socket, the in-process fax printer and the queue timer.

void TfmOV2Main::StartFaxHandOver() {
    FaxPrinter = std::make_unique<faxprinter::TFaxPrinter>();
    FaxPrinter->OnDocStart = [this](faxprinter::TFaxPrinter* sender) {
        Driver1DocStart(sender->DocName, sender->FileName);
    };
    FaxPrinter->OnDocEnd = [this](faxprinter::TFaxPrinter* sender) { Driver1DocEnd(sender->FileName); };
    Logged("Fax printer", [&] { Driver1 = NewDriverInterface(); });
    if (Driver1) {
        Driver1->OnDocStart = [this](print::TFaxDriverInterface* sender) {
            Driver1DocStart(sender->DocName, sender->FileName);
        };
        Driver1->OnDocEnd = [this](print::TFaxDriverInterface* sender) { Driver1DocEnd(sender->FileName); };
        // Jobs printed while the program was not running wait, held, until it serves them.
        QMetaObject::invokeMethod(
            this, [this] { ReleaseHeldFaxJobs(); }, Qt::QueuedConnection);
    } else {
        platform::LogError("Fax printer: print jobs of other programs cannot reach Orvane Fax 2000");
    }
}

std::unique_ptr<print::TFaxDriverInterface> TfmOV2Main::NewDriverInterface() {
    return std::make_unique<print::TFaxDriverInterface>();
}

void TfmOV2Main::ReleaseHeldFaxJobs() {
    // CUPS may be slow to answer or far away: ask it off the user-interface thread.
    QThreadPool::globalInstance()->start([] {
        const int released = print::ReleaseHeldFaxJobs();
        if (released > 0)
            platform::LogInfo("Fax printer: released " + std::to_string(released) + " held print job(s)");
        else if (released < 0)
            platform::LogInfo("Fax printer: CUPS could not be asked for held print jobs");
    });
}

void TfmOV2Main::EnableQueueTimer(bool on) {
    if (!on)
        QueueTimer->stop();
    else if (!QueueTimer->isActive())
        QueueTimer->start();
}

// ---------------------------------------------------------------------------------------------
// Document start and end

std::string TfmOV2Main::NewDocumentFileName() {
    std::string name;
    Logged("Naming a new document", [&] {
        const char* folder_name = Copying ? "Copies" : Scanning ? "Scanning" : "SentFaxes";
        const char* prefix = Copying ? "Copy" : Scanning ? "Scan" : "Fax";
        const fs::path folder = ProgramFolder() / folder_name;
        fs::create_directories(folder);
        int n = NextDocumentFileNumber();
        StoreDocumentFileNumber(n);
        const std::string day = DayKey(CurrentDateTime().date());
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

void TfmOV2Main::Driver1DocStart(const std::string& doc_name, std::string& file_name) {
    // Without a name of its own the printer would write over the previous document's file.
    file_name.clear();
    Logged("Fax printer document start", [&] {
        if (CoverPrinting) {
            file_name = (ProgramFolder() / "SendCover.apf").string();
            return;
        }
        PrintJob = std::make_unique<TPrintJob>();
        const std::string document = NewDocumentFileName();
        if (document.empty()) throw std::runtime_error("no free document name");
        CurrentDocument = fs::path(document).replace_extension(".apf").string();
        file_name = CurrentDocument;
        PrintJob->DocName = doc_name;
        PrintJob->FileName = CurrentDocument;
    });
}

void TfmOV2Main::Driver1DocEnd(const std::string& file_name) {
    Logged("Fax printer document end", [&] {
        const std::string apf = file_name;
        const std::string tif = fs::path(apf).replace_extension(".tif").string();
        CoverApf = CoverPrinting ? apf : std::string();
        if (CoverPrinting) return;
        // Taken now: the conversion below handles waiting events, and another job may start.
        const std::string doc_name = PrintJob ? PrintJob->DocName : std::string();
        activateWindow();
        if (!ConvertApfToTiff(apf, tif))
            platform::LogWarning("Fax printer: no TIFF document for " + apf +
                                 "; the fax is sent from the APF file");
        if (CoverOnlyMode) return;
        const std::string text = JobText(doc_name, apf);
        const platform::Atom atom = platform::GlobalAddAtom(text);
        if (PrintJob) PrintJob->JobAtom = atom;
        if (atom != 0) {
            PostWindowMessage(this, WM_QUEUEFAXJOB, this, atom);
        } else {
            // No atom for it (a file name too long for one): queue the file all the same.
            platform::LogWarning("Fax printer: no atom for the job " + apf);
            QMetaObject::invokeMethod(
                this, [this, text] { QueueFaxJob(0, text, this); }, Qt::QueuedConnection);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// The job message and the queue

bool TfmOV2Main::event(QEvent* e) {
    if (e->type() == kWindowMessageEvent) {
        WndProc(*static_cast<WindowMessageEvent*>(e));
        return true;
    }
    return QMainWindow::event(e);
}

void TfmOV2Main::WndProc(WindowMessageEvent& message) {
    // Other messages (WM_FAXJOBSTARTED among them) get no handling here.
    if (message.Msg != WM_QUEUEFAXJOB) return;
    const auto atom = static_cast<platform::Atom>(message.LParam & 0xFFFF);
    QueueFaxJob(atom, platform::GlobalGetAtomName(atom, platform::kAtomTextMax + 1), message.WParam);
}

void TfmOV2Main::QueueFaxJob(std::uint16_t atom, const std::string& text, QObject* notify_window) {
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
        if (!Busy && Initialised) {
            EnableQueueTimer(true);
            SetStatusText(4, "Timer On");
        }
    });
    if (!ok && (file.empty() || FindQueueItem(file) == -1))
        platform::LogError("The print job \"" + file + "\" is NOT in the send queue; print it again");
}

int TfmOV2Main::FindQueueItem(const std::string& FileName) {
    if (!SendQueue) SendQueue = std::make_unique<QList<AtomicRecord*>>();
    for (int i = 0; i < SendQueue->size(); ++i)
        if (SendQueue->at(i)->FileName == FileName) return i;
    return -1;
}

void TfmOV2Main::AddToQueue(std::uint32_t JobId, const std::string& FileName) {
    if (!SendQueue) SendQueue = std::make_unique<QList<AtomicRecord*>>();
    // The entry first: a failure in the list row below must not cost the job.
    SendQueue->append(new AtomicRecord{JobId, FileName});
    Logged("Adding a queue row", [&] {
        const QDateTime now = CurrentDateTime();
        auto* row = new QTreeWidgetItem(QueueView);
        row->setText(0, QString::fromStdString(fs::path(FileName).filename().string()));
        row->setText(1, QString::fromStdString(LogDate(now) + " " + LogTimeLowerCase(now)));
        row->setText(kQueueStatusColumn, "Queued");
        row->setText(kQueueJobIdColumn, QString::number(JobId));
    });
    SetStatusText(3, "Jobs in Queue: " + QString::number(SendQueue->size()));
    EnableQueueTimer(true);
    SetStatusText(4, "Timer On");
}

void TfmOV2Main::RemoveFromQueue(const std::string& FileName) {
    const int index = FindQueueItem(FileName);
    if (index >= 0) delete SendQueue->takeAt(index);
    SetStatusText(3, "Jobs in Queue: " + QString::number(SendQueue->size()));
}

std::uint32_t TfmOV2Main::GetQueueJobId(const std::string& FileName) {
    const int index = FindQueueItem(FileName);
    return index >= 0 ? SendQueue->at(index)->JobId : 0;
}

void TfmOV2Main::QueueTimerTimer() {
    SetStatusText(4, "Timer On");
    SetStatusText(5, Busy ? "Busy" : "Not Busy");
    if (SendQueue && !SendQueue->isEmpty() && !Busy && Initialised) {
        // A copy: processing removes the entry when it ends.
        const std::string file = SendQueue->first()->FileName;
        Logged("Processing the queued job " + file, [&] { ProcessQueueItem(file); });
    }
}

// ---------------------------------------------------------------------------------------------
// Faxing the shown document

bool TfmOV2Main::PrintToFaxDriver(int first_page, int last_page) {
    const std::string fax_to = Globals().FaxTo;
    const QStringList printers = InstalledPrinterNames();
    // The printer list shows CUPS queue names; the fax printer's queue is named after it.
    const bool installed =
        !fax_to.empty() && (printers.contains(platform::FromCp1252(fax_to)) ||
                            printers.contains(QString::fromStdString(print::FaxPrinterQueueName(fax_to))));
    if (!installed) {
        QApplication::beep();
        Ask().Warn(
            "The Orvane Fax Print to Fax Driver is not installed. Refer to the help file documentation "
            "on installing the driver manually.");
        return false;
    }
    try {
        if (!ImgEdit1 || ImgEdit1->Image().isEmpty())
            throw std::runtime_error("There is no document to print");
        const int first = first_page == -1 ? 1 : first_page;
        const int last = last_page == -1 ? ImgEdit1->PageCount() : last_page;
        const std::string document = ImgEdit1->Image().toStdString();
        const std::string doc_name = platform::Utf8ToCp1252(fs::path(document).filename().string());
        if (int rc = FaxPrinter->PrintPages(document, first, last, doc_name); rc < 0)
            throw std::runtime_error(imaging::ImagingErrorText(rc));
        return true;
    } catch (const std::exception& e) {
        Ask().Warn(QString("Error: ") + QString::fromStdString(e.what()));
    } catch (...) {
        Ask().Warn("Error: unknown error");
    }
    return false;
}

} // namespace ov::app
