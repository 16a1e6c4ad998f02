#pragma once
// The main window: its creation, the end of start-up, activation, the tray, the close question and
// the close event that take the program down in a fixed order, About and help. It keeps the names
// the program's design gives it, but its state lives in the parts it owns: the history log, the
// send queue, the job in hand with its send manager, the connection manager (call monitoring), the
// receive workflow and the job control; the history tabs are its own (main_window_history.cpp).
//
// How to add a part (a feature such as printing, scanning, e-mail, virtual faxes, the address book,
// the settings dialog, archives, cover pages):
// - Write it as a QObject in its own files in its feature's folder of app/ (never include this
//   header, nor another feature's). It is given what it needs when it is made: widgets, Prompts&,
//   TJobControl&, TServices&, the small interfaces at app/'s top (FaxHistory, RecipientSource,
//   LineConnections, ServerExchange). It says what happened through signals (a record, a file
//   name, a code), and asks for what it cannot do itself through those interfaces or a
//   std::function the window sets; a std::function that would only read another part's field
//   means the field is in the wrong part.
// - When the window or another part already calls the feature, implement that feature's interface
//   in services.h (add an operation there if one is missing) and install the part in
//   TfmOV2Main::CreateParts (main_window_parts.cpp): `services_.printing = std::make_unique<...>`.
//   Others reach it only through Services().
// - Connect its signals to the window in CreateParts, next to the other parts; a menu command of
//   the window stays a one-line handler that calls the part.
// - Tests install fakes the same way (Services().x = ...) after making the window and before
//   FormCreate; objects that reach hardware come from the window's New* functions, which tests
//   override.
#include "app/address_book/address_book.h"
#include "app/documents/apf_to_tiff.h"
#include "app/documents/image_tab.h"
#include "app/history/history_listings.h"
#include "app/history/history_log.h"
#include "app/job_control.h"
#include "app/mail/email_part.h"
#include "app/main_window/command_line.h"
#include "app/main_window/managers.h"
#include "app/program_folder.h"
#include "app/prompts.h"
#include "app/receiving/connection_manager.h"
#include "app/receiving/receive_line.h"
#include "app/receiving/receive_workflow.h"
#include "app/sending/job_in_hand.h"
#include "app/sending/recipients.h"
#include "app/sending/send_manager.h"
#include "app/sending/send_queue.h"
#include "app/services.h"
#include "app/virtual_faxes/virtual_faxes.h"
#include "platform/desktop/elided_label.h"
#include "platform/imaging/page_view.h"
#include "platform/imaging/scanner.h"
#include "platform/imaging/tiff_document.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QList>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ov::print {
class TFaxDriverInterface;
}
namespace ov::desktop {
class KeyPresses;
}

namespace ov::app {

class TCoolTrayIcon;
class THelpWindow;
class TSplashForm;

// Raised when the program must end during start-up (the imaging controls cannot be made).
class ProgramEnd : public std::runtime_error {
public:
    explicit ProgramEnd(int code) : std::runtime_error("program end"), exit_code(code) {}
    int exit_code;
};

// The fax printer taken when none is set: the first printer of the list whose name holds the fax
// printer's or its driver's name, either as written or as its CUPS queue name (spaces as "_"),
// in any case; "VED Ize Zedazez" when none does. Returns the printer's name as listed, in the
// settings' code page.
std::string ChooseFaxPrinter(const QStringList& printers);

class TfmOV2Main : public QMainWindow {
    Q_OBJECT

public:
    // `prompts`: where questions and messages go (message boxes when null).
    explicit TfmOV2Main(const QStringList& arguments, Prompts* prompts = nullptr, QWidget* parent = nullptr);
    ~TfmOV2Main() override;

    // --- Life cycle, in the order the program runs them ---
    // Creation steps; throws ProgramEnd when the program must end.
    void FormCreate();
    void FinishStartup();
    void FormActivate();
    // The close question; false keeps the window open.
    bool FormCloseQuery();
    void FormClose();

    // --- Menu and tray handlers ---
    void ShowWindow1Click();
    void CoolTrayIcon1DblClick() { ShowWindow1Click(); }
    void Quit1Click();
    void About1Click();
    void GeneralHelp1Click();
    void Scanning1Click();
    void PrintingProblems1Click();
    void FaxingProblems1Click();
    void AddressBook1Click() { address_book_->AddressBook1Click(); }
    void VirtualFaxClients1Click() { address_book_->VirtualFaxClients1Click(); }

    // --- Fax history lists (the history log part; main_window_history.cpp) ---
    THistoryLog& History() { return *history_; }
    void LoadSentList() { history_->Load(HistoryKind::Sent); }
    void LoadReceivedList() { history_->Load(HistoryKind::Received); }
    void LoadVirtualFaxSentList() { history_->Load(HistoryKind::VirtualSent); }
    void LoadVirtualFaxReceivedList() { history_->Load(HistoryKind::VirtualReceived); }
    void SaveSentList() { history_->Save(HistoryKind::Sent); }
    void SaveReceivedList() { history_->Save(HistoryKind::Received); }
    void SaveVirtualFaxSentList() { history_->Save(HistoryKind::VirtualSent); }
    void SaveVirtualFaxReceivedList() { history_->Save(HistoryKind::VirtualReceived); }
    void SentViewColumnClick(QTreeView* view, int column);
    void SentViewDblClick(QTreeView* view);
    void PageControl1Change();
    void SentFaxMenuPopup(QTreeView* view);
    void DeleteSelectedEntries1Click();
    HistoryList& ListOf(QTreeView* view) { return history_->ListOf(view); }
    // Archives (the archive service): "&Move Selected Files To Archive", "Recover Selected Files
    // from Archive".
    void MoveSent1Click();
    void RecoverSelectedFilesfromArchive1Click();
    // Listings: "Print..." (the listing of the list in use) and the "Fax Listing" items.
    void Print2Click(std::optional<HistoryKind> listing = std::nullopt);
    void PrintMenuPopup();
    THistoryListings& Listings() { return *listings_; }

    // A job that waits in a nested event loop (sending, re-arming the line) holds one of these while
    // it runs: a close asked for meanwhile cancels the job and waits until it has returned.
    class RunningJob : public TJobControl::RunningJob {
    public:
        explicit RunningJob(TfmOV2Main& window) : TJobControl::RunningJob(window.Jobs()) {}
    };
    bool CloseDeferred() const { return jobs_->CloseDeferred(); }
    // Start-up asked for the window to go to the tray (or the task bar) once it is shown.
    bool MinimiseRequested() const { return minimise_on_show_; }

    // --- The parts ---
    TSendQueue& Queue() { return *queue_; }
    TReceiveWorkflow& Receiver() { return *receiver_; }
    TJobControl& Jobs() { return *jobs_; }
    TServices& Services() { return services_; }
    TEmailPart& Email() { return *email_; }
    TAddressBook& AddressBook() { return *address_book_; }
    TImageTab& ImageTab() { return *image_tab_; }
    TJobInHand& Job() { return *job_; }
    // Links a send fax component: a new send manager drives it.
    void UseSendComponent(std::unique_ptr<FaxSendComponent> component) {
        job_->UseSendComponent(std::move(component));
    }

    // --- State shared with the rest of the program ---
    CommandLine Params;
    bool FaxDriverInstalled = false;
    std::unique_ptr<TConnectionManager> ConnectionManager;
    bool Initialised = false;
    bool FirstActivation = false;
    bool PositionRestored = false;
    bool SentListDirty() const { return history_->Dirty(HistoryKind::Sent); }
    bool ReceivedListDirty() const { return history_->Dirty(HistoryKind::Received); }
    bool VFSentListDirty() const { return history_->Dirty(HistoryKind::VirtualSent); }
    bool VFReceivedListDirty() const { return history_->Dirty(HistoryKind::VirtualReceived); }
    bool VFMonitoring() const { return ConnectionManager && ConnectionManager->VFMonitoring(); }
    // Calls are monitored, as far as the "Monitor Incoming Calls" command knows: set when it
    // switches monitoring on, cleared when it switches it off.
    bool MonitoringCalls = false;

    // --- Receiving (the receive workflow part) ---
    int LastApfPages = 0; // pages of the last APF file made into a TIFF document
    // True when the TIFF file exists afterwards; a failure leaves no TIFF file.
    bool ConvertApfToTiff(const std::string& apf, const std::string& tif, std::string* why = nullptr) {
        return app::ConvertApfToTiff(apf, tif, job_->CoverOnlyMode ? nullptr : this, &LastApfPages, why);
    }
    void RecvViewEnter();
    // --- Sending (the job in hand, and the shown document faxed by the Image tab) ---
    // "Fax Cover Page Only", "Fax Selected Pages", "Scan && Send Fax".
    void FaxCoverPageOnly1Click() { job_->FaxCoverPageOnly1Click(); }
    void FaxSelectedPages1Click() { image_tab_->FaxSelectedPages1Click(); }
    void btnFaxClick() { image_tab_->btnFaxClick(); }
    // "Cover Page Designer...".
    void CoverPageEditor1Click() { services_.cover_pages->ShowCoverPageEditor(); }
    // Faxes pages first..last (-1: the first, the last) of the shown document through the
    // in-process fax printer; false when they could not be printed (the user has been told).
    bool PrintToFaxDriver(int first_page, int last_page) {
        return image_tab_->PrintToFaxDriver(first_page, last_page);
    }

    // --- Imaging controls ---
    std::unique_ptr<imaging::ScanControl> ImgScan1;
    imaging::PageView* ImgEdit1 = nullptr;
    std::unique_ptr<imaging::TiffDocument> ImgAdmin1;

    // --- Widgets ---
    QTabWidget* PageControl1;
    QWidget *TabSheet1, *TabSheet2, *TabSheet3, *TabSheet4, *TabSheet5;
    QTreeView *SentView, *RecvView, *vfSentView, *vfRecvView;
    QTreeWidget* QueueView;
    QListWidget* ThumbBox;
    QWidget* Panel1; // the scan page-count panel
    QCheckBox* cbScanUntilDone;
    QSpinBox* Edit1; // page count, with its up-down arrows
    QLabel* Label1;
    QComboBox* ZoomCombo;
    QStatusBar* StatusBar1;
    desktop::ElidedLabel* StatusPanels[6];
    QMenu *IconMenu, *SentFaxMenu, *HelpMenu;
    // The call-monitor command, one action in the Fax menu and the tray, captioned as below while
    // calls are not monitored and "Stop Monitoring Calls" while they are. The virtual-fax commands
    // of the Fax menu and the tray read "Monitor Virtual Faxes" and "Stop Monitoring Virtual
    // Faxes" alike. None of them carries a check mark.
    static constexpr const char* kMonitorCalls = "Monitor Incoming Calls";
    QAction *FaxMonitor1, *MonitorVirtualFaxActivity1, *MonitorVirtualFaxes1, *ShowWindow1, *Quit1;
    QAction *MoveToArchive1, *DeleteSelectedEntries1, *RecoverFromArchive1, *PrintHistory1;
    QMenu* FaxListing1; // "Fax Listing"
    QAction *FaxesSent1, *FaxesReceived1, *VirtualFaxesSent1, *VirtualFaxesReceived1;
    QAction *GeneralHelp1, *Scanning1, *PrintingProblems1, *FaxingProblems1, *About1;
    QAction* btnReset;                                 // "C&lear"
    QAction *btnFax, *btnEmail, *btnOptions, *btnHelp; // "&Fax", "&Email", "Set&tings", "&Help"
    QAction* FaxSelectedPages1;
    QAction* CoverPageEditor1; // "Cover Page Designer..."
    QAction* OpenFax1;         // "Open Document"
    QToolButton* btnPrint;     // "&Print", with PrintMenu
    QMenu* PrintMenu;
    QAction *Print1, *PrinterSetup1;
    QAction *btnScan, *btnCopy, *ScanDocuments1, *SelectSource1, *ScannerSetup1;

    TCoolTrayIcon* CoolTrayIcon1;
    QString HelpFile;
    THelpWindow* help_window_ = nullptr;
    bool SplashShown() const { return splash_shown_; }
    void SetStatusText(int panel, const QString& text);
    // The window's keys, acted on when released (main_window_keys.cpp): F5 to F9 choose the tabs,
    // Ctrl with E, F, H, P, S or T clicks the toolbar button of that letter.
    void FormKeyUp(int key, Qt::KeyboardModifiers shift);

    // --- E-mail (the e-mail part) ---
    // "Check Email" and the toolbar button "&Email"; "Send Email".
    void ReadEmail1Click() { email_->ReadEmail1Click(); }
    void SendRegularEmail1Click() { email_->SendRegularEmail1Click(); }

    // --- Virtual faxes (the virtual-fax part) ---
    TVirtualFaxPart& VirtualFaxes() { return *vfax_; }
    // "Retrieve Virtual Faxes"; "Monitor Virtual Faxes" of the menu and the tray.
    void RetrieveVirtualFaxes1Click() { vfax_->RetrieveVirtualFaxes1Click(); }
    void MonitorVirtualFaxActivity1Click() { vfax_->MonitorVirtualFaxActivity1Click(); }

    // --- Commands that later features carry out (through Services()) ---
    void btnOptionsClick() { services_.settings_dialog->ShowSettings(); }
    // "&Print": the Print command when a document is shown, else "Printer Setup...".
    void btnPrintClick();
    void Print1Click() { services_.printing->PrintShownDocument(); }
    void PrinterSetup1Click() { services_.printing->PrinterSetup(); }
    // "&Scan" / "Scan Documents", "&Copy", "Select Scanner...", "Scanner Setup...".
    void ScanDocuments1Click() { services_.scanning->ScanDocuments(); }
    void btnCopyClick() { services_.scanning->CopyDocuments(); }
    void SelectSource1Click() { services_.scanning->SelectScanner(); }
    void ScannerSetup1Click() { services_.scanning->ScannerSetup(); }
    // The scanning part as the window wires it (tests put it back in place of their stand-in).
    std::unique_ptr<ScanningService> NewScanningPart();
    // A document is shown in the edit control (from a file) and can be printed.
    bool DocumentShown() const;
    // The printing part as the window wires it (tests put it back in place of their stand-in).
    std::unique_ptr<PrintingService> NewPrintingPart();
    // Installs the printing and scanning parts (main_window_devices.cpp).
    void CreateDeviceParts();
    // Switches the send queue's timer on or off.
    void EnableQueueTimer(bool on) { queue_->EnableQueueTimer(on); }

signals:
    // The window has closed down; the program ends.
    void Closed();

protected:
    // --- Objects that reach hardware, made through these so that tests put stand-ins in ---
    // Creates the three imaging controls; an exception here ends the program with the message.
    virtual void NewImagingControls();
    // The send fax component and its serial port as the send manager drives them.
    virtual std::unique_ptr<FaxSendComponent> NewSendFaxComponent();
    virtual std::unique_ptr<TConnectionManager> NewConnectionManager() {
        return std::make_unique<TConnectionManager>(Ask(), Jobs());
    }
    // The receive fax component on the modem's port; null when there is none.
    virtual std::unique_ptr<ReceiveLine> NewReceiveLine();
    // The fax printer's socket; throws when it cannot be served.
    virtual std::unique_ptr<print::TFaxDriverInterface> NewDriverInterface();

    // Switches call monitoring on or off (the "Monitor Incoming Calls" command).
    virtual void FaxMonitor1Click();
    // Ends the virtual-fax listener and waits until it has ended.
    virtual void TerminateListener() {
        if (ConnectionManager) ConnectionManager->TerminateListener();
    }
    // Clears the shown document.
    void btnResetClick();
    // Opens the help file at a context (0: its contents).
    void ShowHelp(int context);
    // Sends the queued job of this APF file (the job in hand).
    virtual void ProcessQueueItem(const std::string& FileName) { job_->ProcessQueueItem(FileName); }
    // The window procedure: the job message goes to the send queue.
    bool event(QEvent* e) override;

    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

    Prompts& Ask() { return *prompts_; }

private:
    // Makes the parts the window owns for its whole life and wires them (main_window_parts.cpp),
    // one group of parts at a time.
    void CreateParts();
    void CreateImageTab();
    void CreateHistory();
    void CreateQueueAndJob();
    void CreateReceiver();
    void CreateMailAndVirtualFaxes();
    // The settings dialog part (settings_part.cpp), with the printers and dial-up entries it lists.
    void CreateSettingsDialog();
    // The work windows the main window owns (recipient selection, fax progress), made at creation
    // and freed at close.
    void CreateWorkForms();
    void FreeWorkForms();
    void BuildWidgets();
    void BuildMenus();
    void CreateImagingControls();
    void RestorePosition();
    void MinimiseToTray();
    void HistoryAppended(HistoryKind kind);
    void SelectTab(int index);
    void InstallSettingsHooks();
    void StartFaxHandOver();
    // Makes the connection manager and the receive line, and wires them.
    void CreateConnections();
    void CallMonitorChanged(bool on);
    void VirtualFaxMonitorChanged(bool on);
    // The list the history commands act on: the active tab's, on the virtual-fax tab the one used
    // last; none on the other tabs.
    HistoryList* ActiveHistory();

    std::unique_ptr<Prompts> own_prompts_;
    Prompts* prompts_;
    TServices services_;
    std::unique_ptr<THistoryLog> history_;
    std::unique_ptr<THistoryListings> listings_;
    std::unique_ptr<TJobControl> jobs_;
    std::unique_ptr<TSendQueue> queue_;
    std::unique_ptr<TReceiveWorkflow> receiver_;
    std::unique_ptr<TEmailPart> email_;
    std::unique_ptr<TAddressBook> address_book_;
    std::unique_ptr<TImageTab> image_tab_;
    // What the job in hand asks of the lines.
    class Lines;
    std::unique_ptr<JobLines> lines_;
    std::unique_ptr<TJobInHand> job_;
    desktop::KeyPresses* keys_ = nullptr;
    std::unique_ptr<TVirtualFaxPart> vfax_;
    QTreeView* last_vf_focus_ = nullptr;
    TSplashForm* splash_ = nullptr;
    bool splash_shown_ = false;
    bool minimise_on_show_ = false;
    bool closed_ = false;
};

} // namespace ov::app
