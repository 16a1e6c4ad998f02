// The parts of the main window: where they are made and wired. A part is told what it needs when
// it is made (widgets, the prompts, the job control, the services) and says what happened through
// its signals; the window turns those into what the user sees, and hands requests from one part
// to another here.
#include "app/main_window/main_window.h"

#include "app/guarded.h"
#include "app/history/history_archives.h"
#include "app/main_window/fax_printer_setup.h"
#include "app/main_window/tray_icon.h"
#include "app/receiving/receive_fax_line.h"
#include "app/sending/cover_page_filling.h"
#include "app/sending/send_fax_line.h"
#include "app/settings/settings_part.h"
#include "platform/core/data_root.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/desktop/key_presses.h"
#include "platform/print/fax_driver_interface.h"

#include <QApplication>
#include <QCoreApplication>

namespace ov::app {

namespace {

// A fax line component (`what`: "send" or "receive"); null, logged, when it cannot be made.
template <class Component, class Made> std::unique_ptr<Made> MadeOrLogged(const char* what) {
    try {
        return std::make_unique<Component>();
    } catch (const std::exception& e) {
        platform::LogError(std::string("The ") + what + " fax component cannot be made: " + e.what());
        return nullptr;
    }
}

} // namespace

class TfmOV2Main::Lines : public JobLines {
public:
    explicit Lines(TfmOV2Main& window) : w_(window) {}
    bool CallMonitoring() const override { return w_.MonitoringCalls; }
    void ToggleCallMonitor() override { w_.FaxMonitor1Click(); }
    void SkipForwardingQuestion() override {
        if (w_.ConnectionManager) w_.ConnectionManager->SkipForwardingQuestion();
    }
    bool VirtualFaxMonitoring() const override { return w_.VFMonitoring(); }
    bool Connect() override { return !w_.ConnectionManager || w_.ConnectionManager->Connect(); }
    void EndListener() override {
        w_.TerminateListener();
        if (w_.ConnectionManager) w_.ConnectionManager->ListenerEnded();
    }
    void ReleaseDialUp() override {
        if (w_.ConnectionManager && w_.ConnectionManager->ConnectedByUs()) w_.ConnectionManager->Disconnect();
    }

private:
    TfmOV2Main& w_;
};

void TfmOV2Main::CreateParts() {
    CreateDeviceParts();
    services_.fax_printer = std::make_unique<TFaxPrinterSetup>(Params.CommandLineParam1.toStdString(), Ask());
    services_.diagnostics = std::make_unique<TDiagnosticsSnapshot>();
    CreateSettingsDialog();
    CreateImageTab();
    jobs_ = std::make_unique<TJobControl>(this);
    // The close asked for while a job waited follows once the last job has returned.
    connect(jobs_.get(), &TJobControl::LastJobEnded, this, [this] {
        QMetaObject::invokeMethod(
            this, [this] { close(); }, Qt::QueuedConnection);
    });
    CreateHistory();
    CreateQueueAndJob();
    address_book_ = std::make_unique<TAddressBook>(Ask(), this);
    CreateReceiver();
    services_.cover_pages = std::make_unique<TCoverPageFilling>(Ask(), *job_, *queue_, this);
    CreateMailAndVirtualFaxes();
}

void TfmOV2Main::CreateImageTab() {
    image_tab_ = std::make_unique<TImageTab>(TabSheet1, Panel1, Ask(), services_);
    TImageTab& tab = *image_tab_;
    ZoomCombo = tab.ZoomCombo;
    ThumbBox = tab.ThumbBox;
    tab.btnReset = btnReset;
    tab.FaxSelectedPages1 = FaxSelectedPages1;
    tab.CoverPageEditor1 = CoverPageEditor1;
    tab.Print1 = Print1;
    tab.UpDown1 = Edit1;
    tab.ShowImageTab = [this] {
        SelectTab(0);
        Panel1->show();
    };
    connect(&tab, &TImageTab::StatusText, this, &TfmOV2Main::SetStatusText);
    connect(OpenFax1, &QAction::triggered, &tab, [&tab] { tab.OpenFax1Click(); });
    tab.PrintToFaxPrinter = [this](const std::string& document, int first, int last,
                                   const std::string& name) {
        if (!queue_->FaxPrinter) throw std::runtime_error("There is no fax printer");
        return queue_->FaxPrinter->PrintPages(document, first, last, name);
    };
    services_.document = tab.NewDocumentService();
    qApp->installEventFilter(this);
    keys_ = new desktop::KeyPresses(this);
}

void TfmOV2Main::CreateHistory() {
    history_ = std::make_unique<THistoryLog>(SentView, RecvView, vfSentView, vfRecvView, this);
    connect(history_.get(), &THistoryLog::Appended, this,
            [this](HistoryKind kind) { HistoryAppended(kind); });
    services_.archives = std::make_unique<THistoryArchives>(Ask(), this);
    listings_ = std::make_unique<THistoryListings>(Ask(), this);
    listings_->PrinterName = [this] { return services_.printing->CurrentPrinterName().toStdString(); };
    // The virtual-fax list used last is the one that selected rows last.
    for (QTreeView* view : {vfSentView, vfRecvView})
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this, view] { last_vf_focus_ = view; });
}

void TfmOV2Main::CreateQueueAndJob() {
    queue_ = std::make_unique<TSendQueue>(QueueView, this, this);
    // A job waiting in a nested event loop (a receive being finished, a mail exchange, dialling)
    // is not interrupted by the next queued one.
    queue_->IsReady = [this] { return Initialised && !jobs_->Running(); };
    queue_->ConvertToTiff = [this](const std::string& apf, const std::string& tif, std::string* why) {
        return ConvertApfToTiff(apf, tif, why);
    };
    queue_->ProcessItem = [this](const std::string& file) { ProcessQueueItem(file); };
    connect(queue_.get(), &TSendQueue::StatusText, this, &TfmOV2Main::SetStatusText);
    connect(queue_.get(), &TSendQueue::DocumentStarted, this,
            [this](const std::string& apf) { image_tab_->CurrentDocument = apf; });
    connect(queue_.get(), &TSendQueue::DocumentEnded, this, [this] { activateWindow(); });
    // Shown once the fax printer has had its answer: the printer does not wait for the user.
    connect(
        queue_.get(), &TSendQueue::DocumentRefused, this,
        [this](const QString& message) {
            Ask().Sound("alert.wav");
            Ask().Warn(message);
        },
        Qt::QueuedConnection);
    // Shown without waiting for an answer: the document it drops may have come in the middle of
    // taking in another (the one it repeats, after a crash).
    connect(
        queue_.get(), &TSendQueue::DocumentDropped, this,
        [this](const QString& message) {
            Ask().Sound("alert.wav");
            Ask().Notify(message);
        },
        Qt::QueuedConnection);

    lines_ = std::make_unique<Lines>(*this);
    job_ = std::make_unique<TJobInHand>(Ask(), *jobs_, services_, *queue_, *lines_, *history_, this);
    // A cover page printed while a cover-page-only job is built is that job's page, not a job.
    queue_->SetCoverOnlyJob(job_.get());
    connect(job_.get(), &TJobInHand::StatusText, this, &TfmOV2Main::SetStatusText);
}

void TfmOV2Main::CreateReceiver() {
    receiver_ = std::make_unique<TReceiveWorkflow>(*history_, *jobs_, services_, this, this);
    receiver_->ConvertToTiff = [this](const std::string& apf, const std::string& tif) {
        return ConvertApfToTiff(apf, tif);
    };
    connect(receiver_.get(), &TReceiveWorkflow::StatusText, this, &TfmOV2Main::SetStatusText);
    connect(receiver_.get(), &TReceiveWorkflow::Forwarding, this,
            [this](const std::string& tif) { image_tab_->CurrentDocument = tif; });
    // A fax came in: the tray icon blinks until the received list is entered.
    connect(receiver_.get(), &TReceiveWorkflow::SessionEnded, this, [this] {
        if (!CoolTrayIcon1->CycleIcons()) CoolTrayIcon1->SetCycleIcons(true);
    });
}

void TfmOV2Main::CreateMailAndVirtualFaxes() {
    TEmailPart::Hooks mail;
    mail.EnableQueueTimer = [this](bool on) { EnableQueueTimer(on); };
    mail.SelectAddresses = [this] { return job_->SelectMailAddresses(); };
    email_ = std::make_unique<TEmailPart>(Ask(), *jobs_, services_, *history_, *job_, std::move(mail), this);
    services_.mail = std::make_unique<MailPartService>(*email_);
    connect(email_.get(), &TEmailPart::StatusText, this, &TfmOV2Main::SetStatusText);

    TVirtualFaxPart::Hooks vf;
    vf.SetJobRowStatus = [this](const std::string& file, const QString& status) {
        queue_->SetJobRowStatus(file, status.toStdString());
    };
    vf.EnableQueueTimer = [this](bool on) { EnableQueueTimer(on); };
    vf.ShowVirtualFaxTab = [this] { SelectTab(4); };
    vfax_ =
        std::make_unique<TVirtualFaxPart>(Ask(), *jobs_, *history_, *job_, services_, *email_, std::move(vf));
    services_.virtual_faxes = std::make_unique<VirtualFaxPartService>(*vfax_);
    connect(vfax_.get(), &TVirtualFaxPart::StatusText, this, &TfmOV2Main::SetStatusText);
}

void TfmOV2Main::CreateSettingsDialog() {
    auto settings = std::make_unique<TSettingsDialogPart>(Ask(), this);
    settings->Sources.dialup_entries = [this] {
        return ConnectionManager ? ConnectionManager->DialUpEntries() : std::vector<std::string>{};
    };
    connect(settings.get(), &TSettingsDialogPart::SettingsConfirmed, this, [this] {
        const Settings& s = Globals();
        const bool any_transport = s.vf_UsePop || s.vf_UseFtp || s.vf_UseLan;
        MonitorVirtualFaxActivity1->setEnabled(any_transport);
        MonitorVirtualFaxes1->setEnabled(any_transport);
    });
    services_.settings_dialog = std::move(settings);
}

void TfmOV2Main::CreateConnections() {
    ConnectionManager = NewConnectionManager();
    TConnectionManager& c = *ConnectionManager;
    c.ProgressLine = [this](const QString& line) { email_->ProgressLine(line); };
    c.MakeListener = [this] { return vfax_->NewListener(); };
    c.ChooseForwardRecipients = [this] { return job_->SelectForwardRecipients(); };
    connect(&c, &TConnectionManager::StatusText, this, &TfmOV2Main::SetStatusText);
    connect(&c, &TConnectionManager::CallMonitorChanged, this, &TfmOV2Main::CallMonitorChanged);
    connect(&c, &TConnectionManager::VirtualFaxMonitorChanged, this, &TfmOV2Main::VirtualFaxMonitorChanged);

    receiver_->SetLine(NewReceiveLine());
    receiver_->SetConnections(&c);
    email_->SetConnections(&c);
    vfax_->SetConnections(&c);
    c.SetReceiveLine(receiver_->ReceiveFax1.get());
}

std::unique_ptr<FaxSendComponent> TfmOV2Main::NewSendFaxComponent() {
    return MadeOrLogged<TSendFaxLine, FaxSendComponent>("send");
}

void TfmOV2Main::CreateWorkForms() {
    job_->CreateForms(this);
}

void TfmOV2Main::FreeWorkForms() {
    job_->FreeForms();
    email_->FreeForms();
}

std::unique_ptr<ReceiveLine> TfmOV2Main::NewReceiveLine() {
    return MadeOrLogged<TReceiveFaxLine, ReceiveLine>("receive");
}

void TfmOV2Main::CallMonitorChanged(bool on) {
    MonitoringCalls = on;
    if (on) {
        receiver_->ClearCaller();
        FaxMonitor1->setText("Stop Monitoring Calls");
        // The view is emptied and its tools put away, unless it holds notes not yet saved (as after a
        // received fax, when monitoring comes back while the user annotates a document).
        if (!ImgEdit1 || !ImgEdit1->HasUnsavedChanges()) image_tab_->EmptyView();
        EnableQueueTimer(false);
        CoolTrayIcon1->SetHint("Orvane Fax 2000 (Monitoring Calls)");
    } else {
        FaxMonitor1->setText(kMonitorCalls);
        CoolTrayIcon1->SetHint("Orvane Fax 2000");
        EnableQueueTimer(true);
        SetStatusText(4, "Timer On");
    }
}

void TfmOV2Main::VirtualFaxMonitorChanged(bool on) {
    const char* caption = on ? "Stop Monitoring Virtual Faxes" : "Monitor Virtual Faxes";
    MonitorVirtualFaxActivity1->setText(caption);
    MonitorVirtualFaxes1->setText(caption);
}

void TfmOV2Main::FaxMonitor1Click() {
    const bool switching_off = MonitoringCalls;
    MonitoringCalls = !switching_off;
    if (ConnectionManager) {
        ConnectionManager->CallMonitorClicked(switching_off, MonitoringCalls);
        // Whether calls are monitored, also after a set-up that failed.
        MonitoringCalls = ConnectionManager->CallMonitorOn();
    }
}

void TfmOV2Main::RecvViewEnter() {
    if (CoolTrayIcon1->CycleIcons()) CoolTrayIcon1->SetCycleIcons(false);
}

void TfmOV2Main::StartFaxHandOver() {
    std::unique_ptr<print::TFaxDriverInterface> driver;
    std::string why = "it cannot be served";
    try {
        driver = NewDriverInterface();
    } catch (const std::exception& e) {
        why = e.what();
        platform::LogError(std::string("Fax printer: ") + e.what());
        // A runtime folder that is not the user's own is the likely cause, and one the user can mend.
        std::string foreign;
        if (platform::RuntimeDir(&foreign).empty() && !foreign.empty())
            why = "its folder for the fax printer cannot be used: " + foreign;
    }
    queue_->StartFaxHandOver(std::move(driver));
    if (!queue_->Driver1) {
        // Not only in the log: the user would wonder where their printed documents went.
        Ask().Sound("alert.wav");
        Ask().Warn("Orvane Fax 2000 cannot offer its fax printer to other programs (" +
                   platform::FromCp1252(why) +
                   ").\n\nDocuments printed to the fax printer wait in the print queue until Orvane Fax "
                   "2000 is started again.");
    }
    // Jobs printed while the program was not running wait, held, until it serves them.
    if (queue_->Driver1)
        QMetaObject::invokeMethod(
            this, [this] { services_.fax_printer->ReleaseHeldFaxJobs(); }, Qt::QueuedConnection);
}

std::unique_ptr<print::TFaxDriverInterface> TfmOV2Main::NewDriverInterface() {
    return std::make_unique<print::TFaxDriverInterface>();
}

bool TfmOV2Main::event(QEvent* e) {
    if (e->type() == kWindowMessageEvent) {
        queue_->WndProc(*static_cast<WindowMessageEvent*>(e));
        return true;
    }
    return QMainWindow::event(e);
}

} // namespace ov::app
