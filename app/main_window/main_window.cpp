/*
 * Builds the main window and carries it from start-up to shutdown. The constructor lays out tabs,
 * menus, tool bar, status panels and tray icon; FormCreate then brings in imaging, settings,
 * printer and work forms. If one of its steps fails, the closing steps still run and the failure
 * is reported last, except for ProgramEnd, which passes straight through. Minimising leads to the
 * tray where there is one. Closing goes from closeEvent to FormCloseQuery, which may still refuse,
 * and then to FormClose, and is put off while a job runs.
 */
#include "app/main_window/main_window.h"

#include "app/settings/company_dialog.h"

#include "app/guarded.h"
#include "app/main_window/about_box.h"
#include "app/main_window/data_root_upkeep.h"
#include "app/main_window/help_window.h"
#include "app/main_window/tray_icon.h"
#include "app_core/clock.h"
#include "app_core/settings.h"
#include "platform/core/data_root.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/desktop/theme_icons.h"
#include "platform/desktop/window_placement.h"
#include "platform/print/fax_driver_interface.h"
#include "platform/print/fax_printer_queue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kImagingMissing =
    "Orvane Fax could not set up its imaging (the document view, scanning and page editing).";
constexpr const char* kImagingTerminate = "Orvane Fax 2000 will now terminate.  Please make sure the program "
                                          "is completely installed and try again.";

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction: the widgets as designed. FormCreate does the creation steps.

TfmOV2Main::TfmOV2Main(const QStringList& arguments, Prompts* prompts, QWidget* parent)
    : QMainWindow(parent), Params(ParseCommandLine(arguments)) {
    // Prompts passed in by the caller are borrowed and must outlive the window. With none given,
    // the window makes its own and keeps it in own_prompts_, so prompts_ is not null from here on.
    if (!prompts) {
        own_prompts_ = std::make_unique<DialogPrompts>(this);
        prompts = own_prompts_.get();
    }
    prompts_ = prompts;
    // Each window the program opens, this one too, lies inside the screen, frame included.
    desktop::KeepWindowsOnScreen();
    setObjectName("fmOV2Main");
    setWindowTitle("Orvane Fax 2000");
    // The order counts: the parts come after the widgets and menus, and FormCreate uses parts from
    // its first line, so it may only be called once construction is complete.
    BuildWidgets();
    BuildMenus();
    CreateParts();
    resize(860, 620);
    // With 1920x1040 free at the origin, the centre (959, 519) less the window's own (429, 309)
    // puts the corner at (530, 210). RestorePosition may move the window later.
    if (QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

// After a normal close ConnectionManager is already null, because FormClose resets it; the check
// below serves a window destroyed without that.
TfmOV2Main::~TfmOV2Main() {
    // The listener posts to this window: it ends before the window does.
    if (ConnectionManager) ConnectionManager->TerminateListener();
    // The hooks capture this window, so they are emptied here; settings code that ran later would
    // otherwise call into a destroyed object.
    SetSettingsHooks({});
}

void TfmOV2Main::BuildWidgets() {
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    setCentralWidget(PageControl1);

    // "Image ( F5 )": the document view (the image tab part lays it out) with the scan page-count
    // panel.
    TabSheet1 = new QWidget;
    Panel1 = new QWidget(TabSheet1);
    Panel1->setObjectName("Panel1");
    auto* scan_layout = new QHBoxLayout(Panel1);
    scan_layout->setContentsMargins(0, 0, 0, 0);
    cbScanUntilDone = new QCheckBox("&Use Continuous Scan Mode", Panel1);
    Label1 = new QLabel("&Number of Pages:", Panel1);
    Edit1 = new QSpinBox(Panel1);
    Edit1->setRange(1, 999);
    Label1->setBuddy(Edit1);
    // Continuous mode scans until the user says No; the page count is then
    // not asked.
    connect(cbScanUntilDone, &QCheckBox::clicked, this, [this](bool on) {
        // This changes the shared settings in memory; a later SaveSettings, such as the one in
        // FormCloseQuery, keeps the choice.
        Globals().ScanUntilDone = on;
        Edit1->setEnabled(!on);
        Label1->setEnabled(!on);
    });
    // Kept together at the right of the tool row, however wide the window.
    Edit1->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    scan_layout->addStretch(1);
    scan_layout->addWidget(cbScanUntilDone);
    scan_layout->addSpacing(12);
    scan_layout->addWidget(Label1);
    scan_layout->addWidget(Edit1);

    // Makes one of the four history lists. They share one setup and one set of handlers, which are
    // told apart by the view passed to them.
    auto make_list = [](QWidget* parent, const char* name) {
        auto* view = new QTreeView(parent);
        view->setObjectName(name);
        SetupHistoryView(view);
        return view;
    };
    TabSheet2 = new QWidget;
    (new QVBoxLayout(TabSheet2))->addWidget(SentView = make_list(TabSheet2, "SentView"));
    TabSheet3 = new QWidget;
    (new QVBoxLayout(TabSheet3))->addWidget(RecvView = make_list(TabSheet3, "RecvView"));
    TabSheet4 = new QWidget;
    QueueView = new QTreeWidget(TabSheet4);
    QueueView->setObjectName("QueueView");
    SetupQueueView(QueueView);
    (new QVBoxLayout(TabSheet4))->addWidget(QueueView);
    TabSheet5 = new QWidget;
    auto* vf_layout = new QVBoxLayout(TabSheet5);
    vf_layout->addWidget(new QLabel("Virtual Faxes Sent", TabSheet5));
    vf_layout->addWidget(vfSentView = make_list(TabSheet5, "vfSentView"));
    vf_layout->addWidget(new QLabel("Virtual Faxes Received", TabSheet5));
    vf_layout->addWidget(vfRecvView = make_list(TabSheet5, "vfRecvView"));
    // Given a value at once, so that it points to a list even before either virtual fax list has
    // had the focus.
    last_vf_focus_ = vfSentView;

    // The sheets were made without a parent; addTab makes them children of the tab widget, which
    // then deletes them. The order here fixes the tab indexes, so 0 is the image tab.
    PageControl1->addTab(TabSheet1, "Image ( F5 )");
    PageControl1->addTab(TabSheet2, "Faxes Sent ( F6 )");
    PageControl1->addTab(TabSheet3, "Faxes Received ( F7 )");
    PageControl1->addTab(TabSheet4, "Fax Queue ( F8 )");
    PageControl1->addTab(TabSheet5, "Virtual Fax ( F9 )");
    // Connected after the tabs are in. Adding the first tab already emits currentChanged, and
    // PageControl1Change would then run before CreateParts has been called.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });

    for (QTreeView* view : {SentView, RecvView, vfSentView, vfRecvView}) {
        connect(view->header(), &QHeaderView::sectionClicked, this,
                [this, view](int column) { SentViewColumnClick(view, column); });
        connect(view, &QTreeView::doubleClicked, this, [this, view] { SentViewDblClick(view); });
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            // The menu is prepared for the clicked list before it opens. The position arrives in
            // viewport coordinates, as usual for a scroll area, so the viewport and not the view
            // has to map it.
            SentFaxMenuPopup(view);
            SentFaxMenu->popup(view->viewport()->mapToGlobal(at));
        });
    }
    // Remembers which virtual fax list last had the focus, since opening a menu or clicking a
    // button can take it away. When the focus leaves the program, now is null, matches no list,
    // and the remembered one stays.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now == vfSentView || now == vfRecvView) last_vf_focus_ = static_cast<QTreeView*>(now);
        if (now == RecvView) RecvViewEnter();
    });

    StatusBar1 = statusBar();
    // One width for each panel; SetStatusText accepts the same six indexes.
    const int widths[6] = {160, 100, 110, 95, 50, 50};
    for (int i = 0; i < 6; ++i) {
        StatusPanels[i] = new desktop::ElidedLabel(StatusBar1);
        // At least the usual width, wider when a text needs it and the window has room; a text
        // wider than that is cut, and the window keeps its width.
        StatusPanels[i]->setMinimumWidth(widths[i]);
        StatusPanels[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i == 2) StatusPanels[i]->setAlignment(Qt::AlignCenter);
        // Only panel 0 has a stretch factor, so it takes up the spare width of the bar.
        StatusBar1->addWidget(StatusPanels[i], i == 0 ? 1 : 0);
    }
}

// The handlers are lambdas that run on a click, so they may use parts that do not exist yet while
// the menus are being built.
void TfmOV2Main::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    OpenFax1 = file->addAction("Open Document");
    QAction* settings = file->addAction("Settings...", this, [this] { btnOptionsClick(); });
    file->addAction("Company Information...", this, [this] { CompanyInformation1Click(this); });
    file->addAction("Address Book...", this, [this] { AddressBook1Click(); });
    file->addAction("Virtual Fax Clients...", this, [this] { VirtualFaxClients1Click(); });
    file->addSeparator();
    Quit1 = file->addAction("Quit", this, [this] { Quit1Click(); });

    QMenu* scan = menuBar()->addMenu("S&can"); // Alt+S is the toolbar button "&Scan"
    ScanDocuments1 = scan->addAction("Scan Documents", this, [this] { ScanDocuments1Click(); });
    SelectSource1 = scan->addAction("Select Scanner...", this, [this] { SelectSource1Click(); });
    ScannerSetup1 = scan->addAction("Scanner Setup...", this, [this] { ScannerSetup1Click(); });

    QMenu* fax = menuBar()->addMenu("F&ax");
    // The two monitoring commands say what they will do; they carry no check mark.
    FaxMonitor1 = fax->addAction(kMonitorCalls, this, [this] { FaxMonitor1Click(); });
    MonitorVirtualFaxActivity1 =
        fax->addAction("Monitor Virtual Faxes", this, [this] { MonitorVirtualFaxActivity1Click(); });
    fax->addAction("Retrieve Virtual Faxes", this, [this] { RetrieveVirtualFaxes1Click(); });
    fax->addAction("Scan && Send Fax", this, [this] { btnFaxClick(); });
    fax->addAction("Fax Cover Page Only", this, [this] { FaxCoverPageOnly1Click(); });
    CoverPageEditor1 = fax->addAction("Cover Page Designer...", this, [this] { CoverPageEditor1Click(); });

    QMenu* mail = menuBar()->addMenu("E&mail"); // Alt+E is the toolbar button "&Email"
    mail->addAction("Check Email", this, [this] { ReadEmail1Click(); });
    mail->addAction("Send Email", this, [this] { SendRegularEmail1Click(); });

    HelpMenu = menuBar()->addMenu("&Help");
    GeneralHelp1 = HelpMenu->addAction("General Help", this, [this] { GeneralHelp1Click(); });
    Scanning1 = HelpMenu->addAction("Scanning Problems", this, [this] { Scanning1Click(); });
    PrintingProblems1 = HelpMenu->addAction("Printing Problems", this, [this] { PrintingProblems1Click(); });
    FaxingProblems1 = HelpMenu->addAction("Faxing Problems", this, [this] { FaxingProblems1Click(); });
    HelpMenu->addSeparator();
    About1 = HelpMenu->addAction("About...", this, [this] { About1Click(); });

    QToolBar* bar = addToolBar("Tools");
    bar->setObjectName("ToolBar1");
    btnReset = bar->addAction("C&lear", this, [this] { btnResetClick(); });
    btnReset->setEnabled(false);
    btnScan = bar->addAction("&Scan", this, [this] { ScanDocuments1Click(); });
    btnCopy = bar->addAction("&Copy", this, [this] { btnCopyClick(); });
    btnFax = bar->addAction("&Fax", this, [this] { btnFaxClick(); });
    btnEmail = bar->addAction("&Email", this, [this] { ReadEmail1Click(); });
    FaxSelectedPages1 = bar->addAction("Fax Selected Pages", this, [this] { FaxSelectedPages1Click(); });
    FaxSelectedPages1->setEnabled(false);
    btnPrint = new QToolButton(bar);
    btnPrint->setText("&Print");
    btnPrint->setObjectName("btnPrint");
    // The button has two areas: its face runs btnPrintClick and its arrow opens PrintMenu.
    btnPrint->setPopupMode(QToolButton::MenuButtonPopup);
    PrintMenu = new QMenu(btnPrint);
    Print1 = PrintMenu->addAction("Print", this, [this] { Print1Click(); });
    Print1->setEnabled(false);
    PrinterSetup1 = PrintMenu->addAction("Printer Setup...", this, [this] { PrinterSetup1Click(); });
    PrintMenu->addSeparator();
    FaxListing1 = PrintMenu->addMenu("Fax Listing");
    FaxesSent1 = FaxListing1->addAction("Faxes Sent", this, [this] { Print2Click(HistoryKind::Sent); });
    FaxesReceived1 =
        FaxListing1->addAction("Faxes Received", this, [this] { Print2Click(HistoryKind::Received); });
    VirtualFaxesSent1 =
        FaxListing1->addAction("Virtual Faxes Sent", this, [this] { Print2Click(HistoryKind::VirtualSent); });
    VirtualFaxesReceived1 = FaxListing1->addAction("Virtual Faxes Received", this,
                                                   [this] { Print2Click(HistoryKind::VirtualReceived); });
    connect(PrintMenu, &QMenu::aboutToShow, this, [this] {
        // Checked as the menu opens, so the entry matches the document shown at that moment.
        Print1->setEnabled(DocumentShown());
        PrintMenuPopup();
    });
    // Again as the submenu opens: a fax may have been logged while the menu was open.
    connect(FaxListing1, &QMenu::aboutToShow, this, [this] { PrintMenuPopup(); });
    btnPrint->setMenu(PrintMenu);
    connect(btnPrint, &QToolButton::clicked, this, [this] { btnPrintClick(); });
    bar->addWidget(btnPrint);
    btnOptions = bar->addAction("Set&tings", this, [this] { btnOptionsClick(); });
    btnHelp = bar->addAction("&Help", this, [this] { GeneralHelp1Click(); });
    // Icons from the desktop's theme, the program's own where it has none; the captions stay.
    bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // A tool button put in with addWidget does not follow the tool bar's style, so it needs the
    // same setting itself. Its icon is set apart from the table below for a like reason: it is not
    // a QAction.
    btnPrint->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    const fs::path icons = platform::ResourceDir() / "icons";
    const struct {
        QAction* action;
        const char* theme;
        const char* own;
    } tool_icons[] = {
        {btnReset, "edit-clear", "clear"},
        {btnScan, "scanner", "scan"},
        {btnCopy, "edit-copy", "copy"},
        {btnFax, "document-send", "fax"},
        {btnEmail, "mail-receive", "email"},
        {FaxSelectedPages1, "edit-select-all", "fax-pages"},
        {btnOptions, "preferences-system", "settings"},
        {btnHelp, "help-contents", "help"},
    };
    for (const auto& t : tool_icons)
        t.action->setIcon(desktop::ThemeIcon(t.theme, icons / t.own));
    btnPrint->setIcon(desktop::ThemeIcon("document-print", icons / "print"));

    IconMenu = new QMenu(this);
    ShowWindow1 = IconMenu->addAction("Show Window", this, [this] { ShowWindow1Click(); });
    IconMenu->addAction(settings->text(), this, [this] { btnOptionsClick(); });
    // The same action as in the Fax menu, so a changed caption or state shows in both places.
    IconMenu->addAction(FaxMonitor1);
    // A second action with the same handler as the one in the Fax menu. The two do not follow each
    // other, so whoever enables or disables one must do the same to the other, as the settings
    // hook and FormCreate do.
    MonitorVirtualFaxes1 =
        IconMenu->addAction("Monitor Virtual Faxes", this, [this] { MonitorVirtualFaxActivity1Click(); });
    IconMenu->addAction("Check Email", this, [this] { ReadEmail1Click(); });
    IconMenu->addAction("Quit", this, [this] { Quit1Click(); });

    SentFaxMenu = new QMenu(this);
    MoveToArchive1 =
        SentFaxMenu->addAction("&Move Selected Files To Archive", this, [this] { MoveSent1Click(); });
    DeleteSelectedEntries1 =
        SentFaxMenu->addAction("Delete Selected Entries", this, [this] { DeleteSelectedEntries1Click(); });
    RecoverFromArchive1 = SentFaxMenu->addAction("Recover Selected Files from Archive", this,
                                                 [this] { RecoverSelectedFilesfromArchive1Click(); });
    PrintHistory1 = SentFaxMenu->addAction("Print...", this, [this] { Print2Click(); });

    QIcon icon = style()->standardIcon(QStyle::SP_DriveNetIcon);
    setWindowIcon(icon);
    CoolTrayIcon1 = new TCoolTrayIcon(icon, this);
    CoolTrayIcon1->SetHint("Orvane Fax 2000");
    CoolTrayIcon1->SetIconList(
        {style()->standardIcon(QStyle::SP_DriveNetIcon), style()->standardIcon(QStyle::SP_ComputerIcon)});
    CoolTrayIcon1->SetCycleIcons(true); // until start-up has finished
    connect(CoolTrayIcon1, &TCoolTrayIcon::DoubleClicked, this, [this] { CoolTrayIcon1DblClick(); });
}

// Indexes run from 0 to 5; any other is ignored without a message.
void TfmOV2Main::SetStatusText(int panel, const QString& text) {
    if (panel >= 0 && panel < 6) StatusPanels[panel]->setText(text);
}

// ---------------------------------------------------------------------------------------------
// Creation

void TfmOV2Main::NewImagingControls() {
    // The scan control and the document belong to unique pointers. The page view is a plain
    // pointer to a child of TabSheet1, and FormCloseQuery deletes it by hand.
    ImgScan1 = std::make_unique<imaging::ScanControl>();
    ImgEdit1 = new imaging::PageView(TabSheet1);
    ImgEdit1->setObjectName("ImgEdit1");
    ImageTab().DocumentArea()->addWidget(ImgEdit1, 1);
    ImgAdmin1 = std::make_unique<imaging::TiffDocument>();
}

void TfmOV2Main::CreateImagingControls() {
    // Whatever is thrown in here becomes a message and then ProgramEnd, because the program does
    // not go on without imaging. FormCreate lets that exception through instead of keeping it for
    // its final report.
    try {
        NewImagingControls();
        ImageTab().SetImagingControls(ImgEdit1, ImgAdmin1.get());
    } catch (...) {
        Ask().Sound("alert.wav");
        Ask().Warn(QString(kImagingMissing) + "\n\nSee \"System Requirements\" in the help file.\n\n" +
                   kImagingTerminate);
        throw ProgramEnd(1);
    }
}

// Gives the settings code callbacks into this window, so that it can read and change the window's
// state without holding a pointer to it.
void TfmOV2Main::InstallSettingsHooks() {
    SettingsHooks hooks;
    hooks.enable_virtual_fax_monitoring = [this](bool on) {
        MonitorVirtualFaxActivity1->setEnabled(on);
        MonitorVirtualFaxes1->setEnabled(on);
    };
    // Any text other than "maximized", an empty one included, clears the maximised flag. The
    // remaining state flags stay as they are.
    hooks.apply_window_state = [this](const std::string& state) {
        if (state == "maximized")
            setWindowState(windowState() | Qt::WindowMaximized);
        else
            setWindowState(windowState() & ~Qt::WindowMaximized);
    };
    hooks.window_placement = [this]() -> std::optional<WindowPlacement> {
        WindowPlacement p;
        // Minimised is tested first: Qt can report a window as minimised and maximised at once,
        // and such a window counts as minimised.
        p.state = isMinimized()   ? WindowPlacement::State::Minimized
                  : isMaximized() ? WindowPlacement::State::Maximized
                                  : WindowPlacement::State::Normal;
        // No width is recorded, which matches RestorePosition: it sets only the position and the
        // height. The screen size goes along so that a position from a different screen can be
        // told apart.
        QRect g = geometry();
        p.top = g.top();
        p.left = g.left();
        p.height = g.height();
        if (QScreen* screen = this->screen()) {
            p.screen_width = screen->geometry().width();
            p.screen_height = screen->geometry().height();
        }
        return p;
    };
    hooks.normal_printer_name = [this] { return services_.printing->GetNormalPrinterName(); };
    SetSettingsHooks(std::move(hooks));
}

// Picks the installed printer to use for faxing. Each installed name is compared, in lower case,
// with two printer names and their queue names, and containing one of them is enough, so a name
// with " (2)" added still matches. The first match in the order of the installed list wins and is
// returned in its own spelling. Without a match, or with an empty list, the result is the first
// built-in name, so a returned name does not prove that such a printer exists.
std::string ChooseFaxPrinter(const QStringList& printers) {
    const std::string kFaxPrinter = "VED Ize Zedazez";
    QStringList wanted;
    for (const std::string& name : {kFaxPrinter, std::string("VUR ARO Rud Eriveva")}) {
        wanted << QString::fromStdString(name).toLower();
        // CUPS lists the queue, named after the printer; the printer name is only its description.
        wanted << QString::fromStdString(print::FaxPrinterQueueName(name)).toLower();
    }
    for (const QString& printer : printers) {
        const QString lower = printer.toLower();
        for (const QString& name : wanted)
            if (lower.contains(name)) return platform::ToCp1252(printer);
    }
    return kFaxPrinter;
}

// The second stage of creation. In the try block the first step that throws skips the rest of the
// block; the closing steps after it have to cope with whatever is then missing.
void TfmOV2Main::FormCreate() {
    job_->CoverOnlyMode = false;
    TidyDataRoot(platform::DataRoot(), RunStarted());
    StartFaxHandOver();
    // The sibling call-monitor program of other systems does not exist here: nothing to close.
    InstallSettingsHooks();
    std::exception_ptr failure;
    try {
        // Done before the splash window is made: a failure here leaves through ProgramEnd and
        // skips the closing steps that would take the splash down.
        CreateImagingControls();
        UseSendComponent(NewSendFaxComponent());
        if (Params.SplashWanted) {
            splash_ = new TSplashForm;
            splash_->ShowNow();
            splash_shown_ = true;
        }
        FirstActivation = true;
        CreateWorkForms();
        // Keeps changeEvent from calling FormActivate while creation is still under way.
        Initialised = false;
        history_->SetAllDirty();
        SelectTab(0);
        // Called directly because the first tab has been current since BuildWidgets, and Qt sends
        // no currentChanged when the index stays the same.
        PageControl1Change();
        Panel1->show();
        receiver_->NextReceiveNumber();
        try {
            // Has its own try block, so a printer that cannot be installed costs only the fax
            // printer and not the steps that follow.
            FaxDriverInstalled = services_.fax_printer->InstallFaxPrinter();
        } catch (...) {
            FaxDriverInstalled = false;
        }
        if (!job_->Recipients) job_->Recipients = std::make_unique<QList<RecipientRecord*>>();
        // The settings have to be loaded before the defaults further down, which fill only empty
        // values and so leave the user's choices alone; SaveSettings then keeps the result.
        LoadSettings();
        Settings& s = Globals();
        // Print jobs the last run finished but never processed.
        if (const QString lost = queue_->RecoverJobs(); !lost.isEmpty()) {
            Ask().Sound("alert.wav");
            Ask().Warn(lost);
        }
        // Without an installed driver FaxTo stays empty, and FinishStartup then offers the options
        // dialog unless the program was started with a parameter.
        if (s.FaxTo.empty() && FaxDriverInstalled)
            s.FaxTo = ChooseFaxPrinter(services_.printing->InstalledPrinterNames());
        if (s.PrintTo.empty()) s.PrintTo = platform::ToCp1252(services_.printing->CurrentPrinterName());
        SaveSettings();
        HelpFile = QString::fromStdString((platform::ResourceDir() / "help" / "index.html").string());
        ZoomCombo->setCurrentIndex(0);
        SetStatusText(0, "Ready");
        // setChecked does not emit clicked, so the handler in BuildWidgets does not run, and the
        // page count has to be enabled or disabled here.
        cbScanUntilDone->setChecked(s.ScanUntilDone);
        for (QWidget* w : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Label1)})
            w->setEnabled(!s.ScanUntilDone);
        image_tab_->CreateThumbnails();
        CreateConnections();
    } catch (const ProgramEnd&) {
        // This handler must stand before the catch-all, which would store the exception as an
        // ordinary failure and let start-up continue.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }

    // Closing steps: they run also when a step above failed.
    Settings& s = Globals();
    // DataDir can still be empty when a step failed before LoadSettings. The settings are then
    // tried once more, and after that the "Data" folder beside the program is used.
    if (s.DataDir.empty()) Guarded("LoadSettings", [] { LoadSettings(); });
    if (s.DataDir.empty()) s.DataDir = (ProgramFolder() / "Data").string();
    if (Params.ParamCount >= 1) Params.StartMinimized = Params.StartedWithFile = true;
    // From here on changeEvent may call FormActivate. This comes before FinishStartup, which can
    // open dialogs and runs pending events.
    Initialised = true;
    // The queue's panels show its state from the start, not only from the timer's first tick.
    queue_->ShowState();
    // Closed before FinishStartup can ask its question. The splash has no parent, so it is deleted
    // by hand.
    if (splash_) {
        splash_->close();
        delete splash_;
        splash_ = nullptr;
    }
    // The queued call may arrive as early as the processEvents in FinishStartup. If the window is
    // still hidden then, MinimiseToTray only makes a note, and showEvent asks for it again.
    if (s.MinimizeOnStartup || Params.StartMinimized)
        QMetaObject::invokeMethod(
            this, [this] { MinimiseToTray(); }, Qt::QueuedConnection);
    FinishStartup();
    // Monitoring virtual faxes needs at least one of the three transports; the menu entry and its
    // twin in the tray menu go together.
    bool any_transport = s.vf_UsePop || s.vf_UseFtp || s.vf_UseLan;
    MonitorVirtualFaxActivity1->setEnabled(any_transport);
    MonitorVirtualFaxes1->setEnabled(any_transport);

    // Reported only now, when the closing steps have run. Rethrowing inside Guarded hands the
    // stored exception to the same handling as other failures.
    if (failure) Guarded("Main window creation", [&] { std::rethrow_exception(failure); });
}

// Loads the settings once more before it fills the lists, so the lists do not depend on FormCreate
// having reached its own LoadSettings.
void TfmOV2Main::FinishStartup() {
    Guarded("LoadSettings", [] { LoadSettings(); });
    LoadSentList();
    LoadReceivedList();
    LoadVirtualFaxSentList();
    LoadVirtualFaxReceivedList();
    if (!PositionRestored) RestorePosition();
    const Settings& s = Globals();
    // A start with a parameter is not held up by this question.
    if (!Params.StartedWithFile && (s.PrintTo.empty() || s.FaxTo.empty())) {
        Ask().Sound("alert.wav");
        if (Ask().Ask("Do you want to set options now ?", Prompts::Buttons::YesNo) != Prompts::Answer::Yes)
            return;
        btnOptionsClick();
    }
    // A window that starts minimised may not be activated for a long time, so monitoring starts
    // here and not in FormActivate. Clearing FirstActivation keeps FormActivate from clicking a
    // second time.
    if (Globals().MinimizeOnStartup) {
        if (Globals().MonitorOnStartup) FaxMonitor1Click();
        FirstActivation = false;
    }
    QApplication::processEvents();
    CoolTrayIcon1->SetPopupMenu(IconMenu);
    CoolTrayIcon1->SetCycleIcons(false);
}

// Puts the window back only on a screen of the size it was saved with. Saved on 1920x1080 and
// started on 1280x1024, it stays where the constructor centred it. The width is left alone, and a
// maximised window is not touched.
void TfmOV2Main::RestorePosition() {
    // Set before the checks, so a start that fails them counts as done and FinishStartup does not
    // try again.
    PositionRestored = true;
    const Settings& s = Globals();
    QScreen* screen = this->screen();
    if (!screen || isMaximized()) return;
    QRect g = screen->geometry();
    if (g.height() != s.Screenheight || g.width() != s.Screenwidth) return;
    move(s.formleft, s.formtop);
    resize(width(), s.formheight);
}

void TfmOV2Main::FormActivate() {
    // Runs its body at the first activation only. The flag is cleared before the click, so an
    // activation caused by the click itself finds it already false.
    if (!Params.StartedWithFile && FirstActivation) {
        FirstActivation = false;
        if (Globals().MonitorOnStartup) FaxMonitor1Click();
    }
    CoolTrayIcon1->SetPopupMenu(IconMenu);
}

// The base class sees the event first. Hiding is queued so that it happens after the state change
// has been dealt with, not in the middle of it.
void TfmOV2Main::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && Initialised) FormActivate();
    // Minimised with a tray to go to: the window lives in the tray until restored.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && CoolTrayIcon1->Available())
        QMetaObject::invokeMethod(
            this, [this] { hide(); }, Qt::QueuedConnection);
}

void TfmOV2Main::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Completes a request that MinimiseToTray noted while the window was hidden. The flag is
    // cleared first, so later showings are normal, and the call is queued to run after this event.
    if (minimise_on_show_) {
        minimise_on_show_ = false;
        QMetaObject::invokeMethod(
            this, [this] { MinimiseToTray(); }, Qt::QueuedConnection);
    }
}

// Safe to call before the window is first shown: hiding a hidden window would do nothing and the
// later show would undo the wish, so it is noted for showEvent.
void TfmOV2Main::MinimiseToTray() {
    if (!isVisible()) {
        minimise_on_show_ = true; // once the program shows the window
        return;
    }
    // Without a tray a hidden window could not be brought back, so it is minimised in the ordinary
    // way.
    if (CoolTrayIcon1->Available())
        hide();
    else
        showMinimized();
}

// ---------------------------------------------------------------------------------------------
// Tray, menus, About and help

void TfmOV2Main::ShowWindow1Click() {
    // Only the minimised flag is removed, so a window that was maximised before comes back
    // maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// Goes through close(), so quitting meets the same questions and checks as closing the window by
// its frame.
void TfmOV2Main::Quit1Click() {
    close();
}

void TfmOV2Main::About1Click() {
    TFmAbout about(this);
    about.exec();
}

void TfmOV2Main::ShowHelp(int context) {
    // Made at the first request and used again after that; as a child of this window it is deleted
    // with it.
    if (!help_window_) help_window_ = new THelpWindow(this);
    help_window_->ShowPage(QFileInfo(HelpFile).path(), HelpPageForContext(context));
}

void TfmOV2Main::GeneralHelp1Click() {
    ShowHelp(0);
}
void TfmOV2Main::Scanning1Click() {
    ShowHelp(660);
}
void TfmOV2Main::PrintingProblems1Click() {
    ShowHelp(240);
}
void TfmOV2Main::FaxingProblems1Click() {
    ShowHelp(670);
}

void TfmOV2Main::btnResetClick() {
    image_tab_->btnResetClick();
}

// ---------------------------------------------------------------------------------------------
// Closing

void TfmOV2Main::closeEvent(QCloseEvent* event) {
    // The closing steps have run and freed parts of the window, so a further close event must not
    // repeat them.
    if (closed_) {
        event->accept();
        return;
    }
    if (jobs_->Running()) {
        // A send or a re-arm waits in a nested loop below us: freeing the managers now would pull
        // them from under it. Cancel it, and close once it has returned.
        jobs_->DeferClose();
        SetStatusText(0, "Shutting down...");
        event->ignore();
        return;
    }
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    // Reached only after FormCloseQuery has agreed. By then the imaging controls are gone, so
    // there is no way back to a working window.
    FormClose();
    closed_ = true;
    event->accept();
    // Sent last, so receivers find the closing steps done and closed_ set.
    emit Closed();
}

// More than a question: once the user can no longer cancel, it also stops monitoring, saves the
// settings and frees the imaging controls. Both ways of refusing, Cancel and a failed save, return
// before any of that, so a window that stays open is still whole.
bool TfmOV2Main::FormCloseQuery() {
    bool cancelled = false;
    Guarded("Close question", [&] {
        if (ImgEdit1 && ImgEdit1->ImageDisplayed() && image_tab_->ChangedSinceSaved()) {
            Prompts::Answer a =
                Ask().Ask("Do you want to save the current document ?", Prompts::Buttons::YesNoCancel);
            if (a == Prompts::Answer::Cancel) {
                cancelled = true;
                return;
            }
            if (a == Prompts::Answer::Yes) {
                services_.document->BurnInIfAnnotated();
                // A negative result means failure, and the document then still counts as modified.
                if (int rc = ImgEdit1->SaveImage(); rc < 0) {
                    // The notes could not be written: the window stays open with them, as Clear does.
                    const std::string reason = imaging::ImagingErrorText(rc);
                    platform::LogWarning("Saving the document failed: " + reason);
                    Ask().Sound("alert.wav");
                    Ask().Warn("Operation failed with message " + QString::fromStdString(reason));
                    cancelled = true;
                    return;
                }
                image_tab_->Modified = false;
            }
        }
        if (VFMonitoring()) {
            SetStatusText(0, "Shutting down...");
            // Lets the status text appear before the listener is stopped, which may take a while.
            QApplication::processEvents();
            TerminateListener();
            VirtualFaxMonitorChanged(false);
        }
        if (ConnectionManager && ConnectionManager->ConnectedByUs()) {
            Ask().Sound("alert.wav");
            if (Ask().Ask("Do you want to disconnect ?", Prompts::Buttons::YesNo) == Prompts::Answer::Yes)
                ConnectionManager->Disconnect();
        }
        // Saved past the last point of refusal and while the window is alive, because the
        // window_placement hook reads its geometry.
        SaveSettings();
        // The same click that starts monitoring ends it, so it is made only while monitoring is
        // on.
        if (MonitoringCalls) FaxMonitor1Click();
        QApplication::processEvents();
        jobs_->SetCancelAll(true);
        ImgScan1.reset();
        // Deleted ahead of its parent sheet and set to null, so the check at the top of this
        // method does not touch a freed view.
        delete ImgEdit1;
        ImgEdit1 = nullptr;
        ImgAdmin1.reset();
    });
    return !cancelled;
}

// The final teardown, with nothing left to ask. Temp is emptied without a condition, Copies and
// Scanning only when the settings say so.
void TfmOV2Main::FormClose() {
    Guarded("Close", [&] {
        queue_->Close();
        ClearDataFolder("Temp");
        if (Globals().ClearCopiesOnExit) ClearDataFolder("Copies");
        if (Globals().ClearScanningOnExit) ClearDataFolder("Scanning");
        FreeWorkForms();
        services_.printing->RestoreNormalPrinter();
        // The three parts let go of the connection manager before it is destroyed, so that none is
        // left with a pointer to a freed object.
        receiver_->SetConnections(nullptr);
        email_->SetConnections(nullptr);
        vfax_->SetConnections(nullptr);
        ConnectionManager.reset();
        job_->Close();
        image_tab_->ThumbManager.reset();
        services_.diagnostics->WriteDiagnostics();
    });
}

} // namespace ov::app
