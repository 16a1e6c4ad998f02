/*
 * Builds the six tab pages of the settings dialog, fills them from the global settings when the
 * dialog is first shown, and copies them back into a Settings object afterwards. The constructor
 * only makes and connects the controls; showEvent then runs FillControls, which reads the settings
 * and the system lists that the OptionsSources callables give. OK first checks the modem, the port
 * and the numbers; then OK, Cancel and the close box alike go through TryClose, where
 * FormCloseQuery can still keep the dialog open. Most edits wait for CopyToSettings, but
 * CheckBox1, the modem options and a missing line device change the global settings before that.
 */
#include "app/settings/settings_dialog.h"

#include "app/settings/modem_dialogs.h"
#include "app_core/shared_services.h"
#include "fax_printer/printer_install.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/print/printers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <optional>

namespace ov::app {

namespace {

// Settings strings are held as CP1252 bytes, so they pass through Q on the way into a control and
// through S on the way back. Names from the system lists are UTF-8 and use fromStdString instead;
// mixing the two garbles names with accents.
QString Q(const std::string& cp1252) {
    return platform::FromCp1252(cp1252);
}
std::string S(const QString& text) {
    return platform::ToCp1252(text);
}

// Checks a radio button, or clears it (a group may have none checked).
void SetRadio(QRadioButton* button, bool on) {
    // Qt ignores setChecked(false) on the checked button of an exclusive group, so exclusivity is
    // lifted for the moment of clearing. The toggled signal fires as usual, which means the
    // handlers connected to these buttons also run while FillControls works.
    if (on) {
        button->setChecked(true);
    } else if (button->isChecked()) {
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
    }
}

// The program's fax printer: its CUPS queue, a printer named or described as it, or a queue on the
// program's fax backend.
bool IsTheFaxPrinter(const print::CupsPrinter& printer) {
    return print::IsFaxPrinter(printer, faxprinter::kFaxPrinterName);
}

// A printer known by its name alone, or by what the list says of it.
print::CupsPrinter Listed(const std::vector<print::CupsPrinter>& printers, const std::string& name) {
    // The match is exact and the first of two equal names wins. An unlisted name comes back as a
    // printer with only its name filled in, so IsTheFaxPrinter can still judge it by that name.
    for (const print::CupsPrinter& p : printers)
        if (p.name == name) return p;
    print::CupsPrinter p;
    p.name = name;
    return p;
}

// Selects the entry whose text equals `text`; nothing selected when there is none.
void SelectText(QComboBox* combo, const QString& text) {
    // findText gives -1 when nothing matches, and setCurrentIndex(-1) clears the selection.
    // MatchFixedString alone would ignore case, so the case flag is needed to keep two names that
    // differ only in case apart.
    combo->setCurrentIndex(combo->findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

// The anchor is what makes the label emit linkActivated; its target is never opened. The caption
// goes into rich text unescaped, so it must not contain markup characters.
QLabel* Link(const QString& caption, QWidget* parent) {
    auto* label = new QLabel("<a href=\"#\">" + caption + "</a>", parent);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    return label;
}

// A spin box clamps whatever setValue gives it. With the range 1 to 10, a stored 0 is shown as 1
// and a stored 25 as 10, and OK then takes the shown number.
QSpinBox* UpDownEdit(int min, int max, QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(min, max);
    spin->setMinimumWidth(70);
    return spin;
}

// The number in an up-down field when it is one the field takes.
std::optional<int> NumberIn(const QSpinBox* field) {
    // Reads the text instead of value(), because value() can still hold the last good number while
    // the field is empty or half typed. For a field from 1 to 10, "7" gives 7, while an empty text
    // and "0" give nothing.
    bool ok = false;
    const int v = field->cleanText().trimmed().toInt(&ok);
    if (!ok || v < field->minimum() || v > field->maximum()) return std::nullopt;
    return v;
}

// Adding a widget to the layout makes the new row its parent, so a widget may come here with
// another parent or none. The row is a child of `parent`, which means that disabling a group box
// still reaches the fields inside its rows.
QWidget* Row(QWidget* parent, std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    // The stretch takes the spare width, so the widgets stay together at the left instead of
    // spreading over the row.
    if (stretch) layout->addStretch();
    return row;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The pages as designed

TfmOptions::TfmOptions(Prompts& prompts, OptionsSources sources, QWidget* parent)
    : QDialog(parent), prompts_(prompts), sources_(std::move(sources)) {
    setObjectName("fmOptions");
    setWindowTitle("Settings");
    // The tab widget must exist before the page builders run, since each of them ends by adding
    // its page to it. The order of these calls is the order of the tabs.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    BuildDevicesPage();
    BuildEmailPage();
    BuildInternetPage();
    BuildFaxOptionsPage();
    BuildVirtualFaxPage();
    BuildGeneralPage();

    Button1 = new QPushButton("OK", this);
    Button2 = new QPushButton("Cancel", this);
    // Enter presses OK unless the focused control uses the key itself.
    Button1->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1);
    layout->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TfmOptions::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TfmOptions::Button2Click);

    // FormCreate: the "Devices" page first.
    PageControl1->setCurrentIndex(0);
    // The size is fixed only once the pages and the layout are in place, because the hint is
    // computed from them. The drop-down lists are still empty here, so their minimum widths are
    // what reserves room for long names.
    setFixedSize(sizeHint());

    // The two file pickers are held as callables, so the handlers that use them do not depend on a
    // real file dialog. Both return an empty string when the user cancels, and the handlers then
    // leave the field alone.
    ChooseCoverPageFile = [this](const QString& folder) {
        return QFileDialog::getOpenFileName(this, "Select Cover Page File", folder, "Fax Cover Page (*.fcp)");
    };
    ChooseNetworkFolder = [this] {
        return QFileDialog::getExistingDirectory(this, "Select Network Directory");
    };
}

void TfmOptions::BuildDevicesPage() {
    // The page starts without a parent; addTab at the end hands it to the tab widget, which then
    // owns it and everything on it.
    auto* page = new QWidget;
    PrintCombo = new QComboBox(page);
    PrintCombo->setObjectName("PrintCombo");
    Faxtocombo = new QComboBox(page);
    Faxtocombo->setObjectName("Faxtocombo");
    for (QComboBox* c : {PrintCombo, Faxtocombo})
        c->setMinimumWidth(260);
    auto* printers = new QFormLayout;
    auto* print_label = new QLabel("Default &Printer:", page);
    print_label->setBuddy(PrintCombo);
    auto* fax_label = new QLabel("Fa&x Driver:", page);
    fax_label->setBuddy(Faxtocombo);
    printers->addRow(print_label, PrintCombo);
    printers->addRow(fax_label, Faxtocombo);

    // Radio buttons with the same parent exclude each other. Scanner, Communications and Dialing
    // each have their own group box, so a choice in one leaves the others as they are.
    auto* scanner = new QGroupBox("  Scanner  ", page);
    rbFlatbed = new QRadioButton("&Flatbed", scanner);
    rbADF = new QRadioButton("&Automatic Document Feeder", scanner);
    auto* scanner_layout = new QVBoxLayout(scanner);
    scanner_layout->addWidget(rbFlatbed);
    scanner_layout->addWidget(rbADF);
    cbShowScannerSetupBeforeScan = new QCheckBox("Show Scanner Setup &Before Scan", page);
    CheckBox1 = new QCheckBox("Pa&use After Scanning", page);
    auto* scan_options = new QVBoxLayout;
    scan_options->addWidget(cbShowScannerSetupBeforeScan);
    scan_options->addWidget(CheckBox1);
    scan_options->addStretch();
    auto* scanning = new QHBoxLayout;
    scanning->addWidget(scanner);
    scanning->addLayout(scan_options);

    auto* comms = new QGroupBox("  Communications  ", page);
    // The "Tapi" choice: a modem from the system's list (its serial port is opened), or a port.
    cbUseTapi = new QRadioButton("U&se a Modem the System Lists", comms);
    cbNoUseTapi = new QRadioButton("&Do not Use the System's Modem List", comms);
    TapiLabel = new QLabel("&Modems the System Lists (Select your modem)", comms);
    TapiCombo = new QComboBox(comms);
    TapiCombo->setObjectName("TapiCombo");
    TapiLabel->setBuddy(TapiCombo);
    PortLabel = new QLabel("&Com Port", comms);
    PortCombo = new QComboBox(comms);
    PortCombo->setObjectName("PortCombo");
    // Editable, so a port that the system does not list can be typed. Its text may therefore be
    // blank or have spaces around it, which Button1Click and CopyToSettings allow for by trimming.
    PortCombo->setEditable(true);
    PortCombo->setMinimumWidth(160);
    PortLabel->setBuddy(PortCombo);
    Label31 = Link("List Modems", comms);
    Label31->setObjectName("Label31");
    Label32 = Link("Set Modem Options", comms);
    Label32->setObjectName("Label32");
    SpecialNote = new QLabel("Special Note:  You should not need to set modem options unless you are having "
                             "problems sending or receiving faxes.",
                             comms);
    SpecialNote->setWordWrap(true);
    TapiNote = new QLabel("Choose your modem from the system's list and Orvane Fax opens its port.  If "
                          "your modem is not listed, or if you have problems sending or receiving faxes, "
                          "choose Do not Use the System's Modem List and select the modem's com port.",
                          comms);
    TapiNote->setWordWrap(true);
    auto* comms_layout = new QGridLayout(comms);
    comms_layout->addWidget(cbUseTapi, 0, 0);
    comms_layout->addWidget(cbNoUseTapi, 0, 1);
    comms_layout->addWidget(TapiLabel, 1, 0);
    comms_layout->addWidget(TapiCombo, 2, 0);
    comms_layout->addWidget(PortLabel, 1, 1);
    // The row itself is never disabled; cbUseTapiClick switches the three widgets in it one by
    // one.
    comms_layout->addWidget(Row(comms, {PortCombo, Label31, Label32}), 2, 1);
    comms_layout->addWidget(TapiNote, 3, 0);
    comms_layout->addWidget(SpecialNote, 3, 1);

    DialingGroup = new QGroupBox("  Dialing  ", page);
    rbTone = new QRadioButton("Tone", DialingGroup);
    rbPulse = new QRadioButton("Pulse", DialingGroup);
    auto* dialing_layout = new QVBoxLayout(DialingGroup);
    dialing_layout->addWidget(rbTone);
    dialing_layout->addWidget(rbPulse);
    BaudLabel = new QLabel("Maximum Baud Rate...", page);
    SendBaudLabel = new QLabel("Sending Faxes", page);
    RecvBaudLabel = new QLabel("Receiving Faxes", page);
    // These two combos take typed text as well, so nothing may assume that the text is an offered
    // speed; CheckNumbers and CopyToSettings both put it through BaudRateOf.
    SendBaudCombo = NewBaudCombo(page);
    RecvBaudCombo = NewBaudCombo(page);
    SendBaudLabel->setBuddy(SendBaudCombo);
    RecvBaudLabel->setBuddy(RecvBaudCombo);
    auto* speeds = new QGridLayout;
    speeds->addWidget(BaudLabel, 0, 0, 1, 2);
    speeds->addWidget(SendBaudLabel, 1, 0);
    speeds->addWidget(SendBaudCombo, 1, 1);
    speeds->addWidget(RecvBaudLabel, 2, 0);
    speeds->addWidget(RecvBaudCombo, 2, 1);
    auto* line = new QHBoxLayout;
    line->addWidget(DialingGroup);
    line->addLayout(speeds);
    line->addStretch();

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(printers);
    layout->addLayout(scanning);
    layout->addWidget(comms);
    layout->addLayout(line);
    layout->addStretch();
    PageControl1->addTab(page, "Devices");

    // One connection is enough for the pair: choosing the other button unchecks this one, which
    // also emits toggled. The signal comes for changes made by code too, so filling the dialog
    // runs the handler.
    connect(cbUseTapi, &QRadioButton::toggled, this, [this] { cbUseTapiClick(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Click(); });
    // The activated signal comes only when the user picks an entry. Filling these lists, or
    // FaxtocomboChange putting the old choice back, therefore raises no question or warning.
    connect(Faxtocombo, &QComboBox::activated, this, [this] { FaxtocomboChange(); });
    connect(PrintCombo, &QComboBox::activated, this, [this] { PrintComboChange(); });
    connect(Label31, &QLabel::linkActivated, this, [this] { Label31Click(); });
    connect(Label32, &QLabel::linkActivated, this, [this] { Label32Click(); });
}

void TfmOptions::BuildEmailPage() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    // Adds one captioned row. The buddy gives the caption's shortcut letter a field to jump to,
    // and `after` is an optional widget placed to the right of the field in the same row.
    auto add = [&](const char* caption, QWidget* field, QWidget* after = nullptr) {
        auto* label = new QLabel(caption, page);
        label->setBuddy(field);
        form->addRow(label, after ? Row(page, {field, after}) : field);
    };
    Edit1 = new QLineEdit(page);
    Edit2 = new QLineEdit(page);
    Edit3 = new QLineEdit(page);
    Edit4 = new QLineEdit(page);
    Edit5 = new QLineEdit(page);
    // The only number on this page; a timeout of 0 is accepted, the upper limit is 3200.
    Edit6 = UpDownEdit(0, 3200, page);
    Edit7 = new QLineEdit(page);
    Edit8 = new QLineEdit(page);
    Edit8->setEchoMode(QLineEdit::Password);
    for (QLineEdit* e : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit7, Edit8}) {
        e->setMinimumWidth(280);
        // The limit holds for text set by code as well as for typing: anything past 255 characters
        // is cut off.
        e->setMaxLength(255);
    }
    cbZipAttachments = new QCheckBox("Always Zip &Email Attachments", page);
    add("Outgoing Mail &Server:", Edit1);
    add("&User Name:", Edit2);
    add("&Your Name:", Edit3);
    add("Your &Email:", Edit4);
    add("&Reply To:", Edit5);
    add("Mail Server &Timeout:", Edit6, new QLabel("( in Seconds )", page));
    add("Incoming &Mail Server:", Edit7);
    add("Email &Password:", Edit8);
    form->addRow(QString(), new QLabel("( Leave blank for password prompt when checking mail )", page));
    form->addRow(QString(), cbZipAttachments);
    PageControl1->addTab(page, "Email");
    // Only these three fields are watched, since eventFilter has a proposal for each of them when
    // it is entered empty.
    for (QLineEdit* e : {Edit1, Edit4, Edit5})
        e->installEventFilter(this);
}

void TfmOptions::BuildInternetPage() {
    auto* page = new QWidget;
    // Nothing is connected to this check box, so the service can be chosen whether or not dial-up
    // networking is on, and CopyToSettings stores both independently.
    cbUseDialupNetworking = new QCheckBox("&Use Dial-up Networking", page);
    DialupServiceCombo = new QComboBox(page);
    DialupServiceCombo->setObjectName("DialupServiceCombo");
    DialupServiceCombo->setMinimumWidth(260);
    auto* service_label = new QLabel("&Service:", page);
    service_label->setBuddy(DialupServiceCombo);
    cbAlwaysDisconnect = new QCheckBox("&Always Disconnect After Checking Mail", page);
    cbDisconnectSend = new QCheckBox("Always &Disconnect After Sending Mail", page);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(cbUseDialupNetworking);
    layout->addWidget(Row(page, {service_label, DialupServiceCombo}));
    layout->addWidget(cbAlwaysDisconnect);
    layout->addWidget(cbDisconnectSend);
    layout->addStretch();
    PageControl1->addTab(page, "Internet");
}

void TfmOptions::BuildFaxOptionsPage() {
    auto* page = new QWidget;
    cbAutoPrintFax = new QCheckBox("&Auto-Print Incoming Faxes", page);

    auto* cover = new QGroupBox("  Fax Cover Page  ", page);
    rbUseNoCoverPage = new QRadioButton("D&o Not Use Cover Page", cover);
    rbPromptForCoverPage = new QRadioButton("&Choose Cover Page When Faxing", cover);
    rbAlwaysUseThisCoverPage = new QRadioButton("Always &Use this Cover Page", cover);
    Edit9 = new QLineEdit(cover);
    Edit9->setMinimumWidth(260);
    Edit9->setMaxLength(255);
    btnBrowse = new QPushButton("Browse...", cover);
    auto* cover_label = new QLabel("Cover &Page Document:", cover);
    cover_label->setBuddy(Edit9);
    auto* cover_layout = new QVBoxLayout(cover);
    // The casts give the list one element type; without them the loop would not compile, because
    // buttons and label have different pointer types.
    for (QWidget* w : {static_cast<QWidget*>(rbUseNoCoverPage), static_cast<QWidget*>(rbPromptForCoverPage),
                       static_cast<QWidget*>(rbAlwaysUseThisCoverPage), static_cast<QWidget*>(cover_label)})
        cover_layout->addWidget(w);
    cover_layout->addWidget(Row(cover, {Edit9, btnBrowse}));

    auto* size = new QGroupBox("  Default Document Size  ", page);
    rbCustomSize = new QRadioButton("Prompt &Before Scanning", size);
    rbSelectedSize = new QRadioButton("Use Se&lected Size as Default", size);
    PaperSizeLabel = new QLabel("De&fault Paper Size", size);
    PaperSizeCombo = new QComboBox(size);
    PaperSizeCombo->setObjectName("PaperSizeCombo");
    PaperSizeLabel->setBuddy(PaperSizeCombo);
    auto* size_layout = new QVBoxLayout(size);
    size_layout->addWidget(rbCustomSize);
    size_layout->addWidget(rbSelectedSize);
    size_layout->addWidget(PaperSizeLabel);
    size_layout->addWidget(PaperSizeCombo);

    cbBlindDial = new QCheckBox("Defeat &Stuttered Dial Tone", page);
    cbZip = new QCheckBox("&Zip Faxes When Sending by Email", page);

    auto* defaults = new QGroupBox("  Default Settings  ", page);
    // The numbering runs against the layout: Edit11 is the ring count in the first row and Edit10
    // the redial count in the second. Both take 1 to 10.
    Edit11 = UpDownEdit(1, 10, defaults);
    Edit10 = UpDownEdit(1, 10, defaults);
    auto* ring_label = new QLabel("Answer on &Ring: ", defaults);
    ring_label->setBuddy(Edit11);
    auto* redial_label = new QLabel("R&edial Attempts:", defaults);
    redial_label->setBuddy(Edit10);
    // The class buttons get a parent of their own, which makes them one exclusive group and lets
    // them be placed in the grid as a single cell.
    auto* classes = new QWidget(defaults);
    rbClass1 = new QRadioButton("Class &1 Fax", classes);
    rbClass2 = new QRadioButton("Class &2 Fax", classes);
    rbDetectClass = new QRadioButton("&Detect", classes);
    auto* class_layout = new QHBoxLayout(classes);
    class_layout->setContentsMargins(0, 0, 0, 0);
    class_layout->addWidget(new QLabel("Default Fax Class:", classes));
    class_layout->addWidget(rbClass1);
    class_layout->addWidget(rbClass2);
    class_layout->addWidget(rbDetectClass);
    auto* defaults_layout = new QGridLayout(defaults);
    defaults_layout->addWidget(ring_label, 0, 0);
    defaults_layout->addWidget(Edit11, 0, 1);
    defaults_layout->addWidget(new QLabel("when receiving faxes", defaults), 0, 2);
    defaults_layout->addWidget(redial_label, 1, 0);
    defaults_layout->addWidget(Edit10, 1, 1);
    defaults_layout->addWidget(new QLabel("when sending faxes", defaults), 1, 2);
    defaults_layout->addWidget(classes, 2, 0, 1, 3);

    auto* layout = new QGridLayout(page);
    layout->addWidget(cbAutoPrintFax, 0, 0);
    layout->addWidget(cover, 1, 0);
    layout->addWidget(size, 1, 1);
    layout->addWidget(cbBlindDial, 2, 0);
    layout->addWidget(cbZip, 3, 0);
    // Spans rows 2 to 4, beside the two check boxes at its left. Row 5 is empty and takes all
    // spare height, so the rows above keep their natural size.
    layout->addWidget(defaults, 2, 1, 3, 1);
    layout->setRowStretch(5, 1);
    PageControl1->addTab(page, "Fax Options");

    // A change of choice emits toggled twice, once for the button that goes off and once for the
    // one that goes on. The test on `on` runs the handler once, when the new choice stands.
    for (QRadioButton* b : {rbUseNoCoverPage, rbPromptForCoverPage, rbAlwaysUseThisCoverPage})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) rbAlwaysUseThisCoverPageClick();
        });
    // The same pattern for the paper size. A button that is merely cleared does not run the
    // handler, which is one reason why FillControls calls the handlers itself at the end.
    for (QRadioButton* b : {rbCustomSize, rbSelectedSize})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) rbSelectedSizeClick();
        });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { btnBrowseClick(); });
    // eventFilter keeps characters other than digits out of these two fields.
    for (QSpinBox* digits : {Edit10, Edit11})
        digits->installEventFilter(this);
}

void TfmOptions::BuildVirtualFaxPage() {
    auto* page = new QWidget;
    ebMachineid = new QLineEdit(page);
    ebMachineid->setMaxLength(5);
    ebMachineid->setMaximumWidth(80);
    auto* id_label = new QLabel("Virtual &Machine ID:", page);
    id_label->setBuddy(ebMachineid);

    // A plain widget holds the four transport buttons, so they exclude each other and share
    // nothing with other buttons on the page.
    auto* transports = new QWidget(page);
    rbUsePopVFM = new QRadioButton("Use &Pop ( Email ) for Virtual Faxes", transports);
    rbUseFTPVFM = new QRadioButton("Use &FTP for Virtual Faxes", transports);
    rbUseLanVFM = new QRadioButton("Use a &Local Area Network for Virtual Faxes", transports);
    rbNoVirtualFax = new QRadioButton("&Do Not Use Virtual Faxing", transports);
    auto* transport_layout = new QVBoxLayout(transports);
    transport_layout->setContentsMargins(0, 0, 0, 0);
    for (QRadioButton* b : {rbUsePopVFM, rbUseFTPVFM, rbUseLanVFM, rbNoVirtualFax})
        transport_layout->addWidget(b);

    // Builds a box of captioned edits and stores each new edit through the pointer to its member.
    // The members hold no valid edit until this has run, so anything that touches them, such as
    // the echo mode below, must come later.
    auto group = [&](const char* caption, std::initializer_list<std::pair<const char*, QLineEdit**>> fields) {
        auto* box = new QGroupBox(caption, page);
        auto* form = new QFormLayout(box);
        for (const auto& [label, edit] : fields) {
            *edit = new QLineEdit(box);
            (*edit)->setMaxLength(255);
            form->addRow(label, *edit);
        }
        return box;
    };
    PopGroup =
        group("  Pop Settings  ",
              {{"Pop Server:", &ebPopserver}, {"User Name:", &ebPopUser}, {"Password:", &ebPopPassword}});
    FtpGroup = group("  Ftp Settings  ", {{"Ftp Server:", &ebFtpServer},
                                          {"User Name:", &ebFtpUser},
                                          {"Password:", &ebFtpPassword},
                                          {"Directory:", &ebftpDirectory}});
    LanGroup = new QGroupBox("  LAN Settings  ", page);
    ebLanPath = new QLineEdit(LanGroup);
    ebLanPath->setMaxLength(255);
    btnBrowseForLanFolder = new QPushButton("Select...", LanGroup);
    auto* lan_layout = new QHBoxLayout(LanGroup);
    lan_layout->addWidget(new QLabel("Network Directory:", LanGroup));
    lan_layout->addWidget(ebLanPath, 1);
    lan_layout->addWidget(btnBrowseForLanFolder);
    // The password fields show dots, but their text is read and stored like that of any other
    // field.
    for (QLineEdit* e : {ebPopPassword, ebFtpPassword})
        e->setEchoMode(QLineEdit::Password);

    GroupBox8 = new QGroupBox("  Virtual Fax Monitoring  ", page);
    // The label made without a parent in the row below is adopted by the row, so it is disabled
    // and deleted along with GroupBox8.
    ebvfDelay = UpDownEdit(1, 1800, GroupBox8);
    auto* delay_label = new QLabel("Check for &Virtual Faxes every ", GroupBox8);
    delay_label->setBuddy(ebvfDelay);
    (new QHBoxLayout(GroupBox8))
        ->addWidget(Row(GroupBox8, {delay_label, ebvfDelay, new QLabel("Second(s)")}));
    cbvfAutoPrint = new QCheckBox("&Automatically Print Incoming Virtual Faxes", page);

    auto* layout = new QGridLayout(page);
    layout->addWidget(Row(page, {id_label, ebMachineid}), 0, 0);
    layout->addWidget(transports, 1, 0);
    layout->addWidget(GroupBox8, 2, 0);
    layout->addWidget(cbvfAutoPrint, 3, 0);
    layout->addWidget(PopGroup, 0, 1, 2, 1);
    layout->addWidget(FtpGroup, 2, 1, 2, 1);
    layout->addWidget(LanGroup, 4, 0, 1, 2);
    layout->setRowStretch(5, 1);
    PageControl1->addTab(page, "Virtual Fax");

    // All four buttons share one handler, which looks at the buttons to find out which transport
    // is on.
    for (QRadioButton* b : {rbUsePopVFM, rbUseFTPVFM, rbUseLanVFM, rbNoVirtualFax})
        connect(b, &QRadioButton::toggled, this, [this](bool on) {
            if (on) rbUsePopVFMClick();
        });
    connect(btnBrowseForLanFolder, &QPushButton::clicked, this, [this] { btnBrowseForLanFolderClick(); });
}

void TfmOptions::BuildGeneralPage() {
    auto* page = new QWidget;
    auto* box = new QGroupBox("  General Options  ", page);
    auto* box_layout = new QVBoxLayout(box);
    // Each row ties a caption to the member that receives the check box. A new option needs a row
    // here, a line in FillControls to show it and a line in CopyToSettings to take it.
    const std::pair<const char*, QCheckBox**> boxes[] = {
        {"&Minimize On Startup", &cbMinimizeOnStartup},
        {"&Begin Monitoring Calls on Startup", &cbMonitorOnStartup},
        {"&Clear Copies Directory on Exit", &cbClearCopies},
        {"Clear &Scanning Directory on Exit", &cbClearScanning},
        {"&Auto Start Orvane Fax when You Log In", &cbWindowsAutoStart},
        {"&Don't Ask About Forwarding Received Faxes", &cbNeverForward},
        {"Print Through the &Imaging View, One Job for Each Page", &cbUseImagingPrinter},
        {"Disable Sound &Effects", &cbDisableSound}};
    for (const auto& [caption, check] : boxes) {
        *check = new QCheckBox(caption, box);
        box_layout->addWidget(*check);
    }
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(box);
    layout->addStretch();
    PageControl1->addTab(page, "General");
}

// ---------------------------------------------------------------------------------------------
// Filling

void TfmOptions::showEvent(QShowEvent* event) {
    // Filling happens once, so hiding and showing the dialog again keeps what the user has
    // entered. A direct call of FillControls before the first show counts too, and then the dialog
    // is not centred here either.
    if (!filled_) {
        // The offset between the two centres is the new top left corner. On a free area of 1920 by
        // 1040 at the origin, a dialog of 800 by 600 goes to (959 - 399, 519 - 299), which is
        // (560, 220).
        if (QScreen* screen = QApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        FillControls();
    }
    QDialog::showEvent(event);
}

void TfmOptions::FillPorts(const QString& shown) {
    // Lists the ports afresh and then shows `shown`, adding it when the system does not list it.
    // With ttyS0 and ttyUSB0 listed and ttyUSB1 stored, the list ends up with three entries and
    // ttyUSB1 stays the current text.
    PortCombo->clear();
    // Every source may be unset; its list is then simply empty.
    if (sources_.ports)
        for (const std::string& port : sources_.ports())
            PortCombo->addItem(QString::fromStdString(port));
    if (!shown.isEmpty() && PortCombo->findText(shown, Qt::MatchFixedString | Qt::MatchCaseSensitive) < 0)
        PortCombo->addItem(shown);
    // Adding the first entry makes it current, so the text is set last. An empty `shown` thus
    // leaves the field empty instead of showing the first port.
    PortCombo->setCurrentText(shown);
}

void TfmOptions::FillSpeeds() {
    // Reads the global settings, not a copy, so a call after the modem options dialog shows what
    // that dialog has just stored.
    const Settings& s = Globals();
    // Both lines are needed. For pulse, unchecking Tone has no effect while it is the checked
    // button of its group; checking Pulse then clears it.
    rbTone->setChecked(s.mo_tone);
    rbPulse->setChecked(!s.mo_tone);
    SendBaudCombo->setCurrentText(QString::number(s.mo_send_baud));
    RecvBaudCombo->setCurrentText(QString::number(s.mo_recv_baud));
}

void TfmOptions::FillControls() {
    // Set first, so that showEvent does not fill the controls a second time over the user's edits.
    filled_ = true;
    // Asking the system for its printers and devices can take a while. Override cursors stack, so
    // a return added anywhere below would leave the wait cursor on for the whole application.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Settings& s = Globals();

    // Drop-down lists show nothing until a setting or the user chooses an entry.
    FillPaperSizeList(PaperSizeCombo);
    // Filling a list selects its first entry, which would look like a choice; -1 takes that back.
    PaperSizeCombo->setCurrentIndex(-1);
    FillPorts(Q(s.ComPort));

    // Printers: a stored printer that the system does not list now stays offered, so that OK does
    // not lose it while a printer or the print service is away.
    printers_ = sources_.printers ? sources_.printers() : std::vector<print::CupsPrinter>{};
    // Fills one printer list and selects the stored name; `paper_only` leaves out every printer
    // that counts as the fax printer.
    auto fill_printers = [this](QComboBox* combo, const std::string& stored, bool paper_only) {
        combo->clear();
        for (const print::CupsPrinter& p : printers_)
            if (!paper_only || !IsTheFaxPrinter(p)) combo->addItem(QString::fromStdString(p.name));
        const QString current = Q(stored);
        const bool listed = std::any_of(printers_.begin(), printers_.end(), [&](const print::CupsPrinter& p) {
            return QString::fromStdString(p.name) == current;
        });
        // An unlisted name is judged by the name alone, since nothing else is known of it. With
        // Laser listed and Office stored, the paper list offers both and shows Office. A stored
        // name that belongs to the fax printer is not added there, so nothing is selected.
        if (!current.isEmpty() && !listed &&
            (!paper_only || !IsTheFaxPrinter(Listed({}, current.toStdString()))))
            combo->addItem(current);
        SelectText(combo, current);
    };
    // The fax printer is no paper printer.
    fill_printers(PrintCombo, s.PrintTo, true);
    fill_printers(Faxtocombo, s.FaxTo, false);

    cbShowScannerSetupBeforeScan->setChecked(s.ShowScannerSetupBeforeScan);
    // When this changes the box, CheckBox1Click runs and writes the same value back to the
    // settings.
    CheckBox1->setChecked(s.PauseAfterScan);
    FillSpeeds();
    Edit1->setText(Q(s.mailserver));
    Edit2->setText(Q(s.mailuser));
    Edit3->setText(Q(s.mailname));
    Edit4->setText(Q(s.mailaddress));
    Edit5->setText(Q(s.mailreplyto));
    // The range of the field applies here, so a stored 5000 appears as 3200.
    Edit6->setValue(s.mailtimeout);
    Edit7->setText(Q(s.popserver));
    Edit8->setText(Q(s.poppassword));
    cbZipAttachments->setChecked(s.ZipAttachments);
    cbUseDialupNetworking->setChecked(s.usedialupnetworking);
    cbAlwaysDisconnect->setChecked(s.AlwaysDisconnect);
    cbDisconnectSend->setChecked(s.AlwaysDisconnectSend);
    cbAutoPrintFax->setChecked(s.AutoPrintIncomingFaxes);
    Edit9->setText(Q(s.faxcoverpage));
    cbBlindDial->setChecked(s.BlindDial);
    cbZip->setChecked(s.ZipFaxes);
    Edit11->setValue(s.AnswerOnRing);
    Edit10->setValue(s.RedialAttempts);
    ebvfDelay->setValue(s.vf_Delay);
    cbvfAutoPrint->setChecked(s.vf_AutoPrint);
    cbMinimizeOnStartup->setChecked(s.MinimizeOnStartup);
    cbMonitorOnStartup->setChecked(s.MonitorOnStartup);
    cbClearCopies->setChecked(s.ClearCopiesOnExit);
    cbClearScanning->setChecked(s.ClearScanningOnExit);
    cbWindowsAutoStart->setChecked(s.WindowsAutoStart);
    cbNeverForward->setChecked(s.NeverForward);
    cbUseImagingPrinter->setChecked(s.UseImagingPrinter);
    cbDisableSound->setChecked(s.DisableSound);

    // Checking the button runs rbSelectedSizeClick at once, which may already select the stored
    // size; the lines below then settle the selection for certain.
    SetRadio(rbSelectedSize, s.UseSelelectedSize);
    SetRadio(rbCustomSize, !s.UseSelelectedSize);
    // An index past the end of the list selects nothing. With five sizes, index 4 shows the last
    // one and index 5 leaves the list blank.
    if (s.UseSelelectedSize)
        PaperSizeCombo->setCurrentIndex(s.DefaultSizeIndex < PaperSizeCombo->count() ? s.DefaultSizeIndex
                                                                                     : -1);

    // Three separate flags drive one exclusive group. With none set no button is checked, and with
    // several set the last of these lines that checks a button wins.
    SetRadio(rbUseNoCoverPage, s.DoNotUseCoverPage);
    SetRadio(rbPromptForCoverPage, s.PromptForCoverPage);
    SetRadio(rbAlwaysUseThisCoverPage, s.AlwaysUseThisPage);
    // A class other than 0, 1 or 2 leaves all three buttons clear, and CopyToSettings then stores
    // 0, the same as for "Detect".
    SetRadio(rbDetectClass, s.FaxClass == 0);
    SetRadio(rbClass1, s.FaxClass == 1);
    SetRadio(rbClass2, s.FaxClass == 2);

    DialupServiceCombo->clear();
    if (sources_.dialup_entries)
        for (const std::string& entry : sources_.dialup_entries())
            DialupServiceCombo->addItem(QString::fromStdString(entry));
    // Undoes the selection of the first entry, so that an empty setting does not turn into the
    // first service when OK is pressed.
    DialupServiceCombo->setCurrentIndex(-1);
    if (!s.dialupservice.empty()) {
        // Kept offered when dial-up networking cannot list it now, so that OK does not lose it.
        if (DialupServiceCombo->findText(Q(s.dialupservice), Qt::MatchFixedString | Qt::MatchCaseSensitive) <
            0)
            DialupServiceCombo->addItem(Q(s.dialupservice));
        SelectText(DialupServiceCombo, Q(s.dialupservice));
    }

    SetRadio(rbFlatbed, s.FlatBed);
    SetRadio(rbADF, !s.FlatBed);

    ebftpDirectory->setText(Q(s.vf_FtpDirectory));
    ebMachineid->setText(Q(s.vf_MachineID));
    SetRadio(rbUsePopVFM, s.vf_UsePop);
    SetRadio(rbUseFTPVFM, s.vf_UseFtp);
    SetRadio(rbUseLanVFM, s.vf_UseLan);
    // There is no stored choice to read here: "no virtual fax" is shown exactly when none of the
    // three transports is set.
    SetRadio(rbNoVirtualFax, !s.vf_UsePop && !s.vf_UseFtp && !s.vf_UseLan);
    ebLanPath->setText(Q(s.vf_LanPath));
    ebPopserver->setText(Q(s.vf_PopServer));
    ebPopUser->setText(Q(s.vf_PopUser));
    ebPopPassword->setText(Q(s.vf_PopPassword));
    ebFtpServer->setText(Q(s.vf_FtpServer));
    ebFtpUser->setText(Q(s.vf_FtpUser));
    ebFtpPassword->setText(Q(s.vf_FtpPassword));

    TapiCombo->clear();
    if (sources_.line_devices)
        for (const std::string& device : sources_.line_devices())
            TapiCombo->addItem(QString::fromStdString(device));
    TapiCombo->setCurrentIndex(-1);
    // Without a listed device the choice cannot be made, so the button is disabled and the
    // settings are switched to the port below, before the two radio buttons are set from them.
    cbUseTapi->setEnabled(TapiCombo->count() > 0);
    if (TapiCombo->count() == 0) {
        // Without a line device there is only the serial port; this holds also when cancelled.
        s.UseTapi = false;
        s.TapiDevice.clear();
    }
    SetRadio(cbUseTapi, s.UseTapi);
    SetRadio(cbNoUseTapi, !s.UseTapi);
    // A stored device that is no longer listed selects nothing. Button1Click then asks for a modem
    // before it lets the dialog close with OK.
    if (s.UseTapi && !s.TapiDevice.empty()) SelectText(TapiCombo, Q(s.TapiDevice));

    // The enable rules hold for the filled values also where no button changed its state.
    cbUseTapiClick();
    rbAlwaysUseThisCoverPageClick();
    rbSelectedSizeClick();
    rbUsePopVFMClick();
    QApplication::restoreOverrideCursor();
}

void TfmOptions::RefillAfterModemDialog() {
    // The port text is passed on as it stands, so a port that was typed but not yet taken survives
    // the new listing.
    FillPorts(PortCombo->currentText());
    FillSpeeds();
}

// ---------------------------------------------------------------------------------------------
// Handlers

void TfmOptions::cbUseTapiClick() {
    // Reads the button instead of taking a parameter, so FillControls can call it as well. Exactly
    // one of the two sets of controls is enabled at a time; in port mode, tone and speeds are set
    // through "Set Modem Options" instead.
    const bool tapi = cbUseTapi->isChecked();
    for (QWidget* w :
         std::initializer_list<QWidget*>{TapiCombo, TapiLabel, DialingGroup, BaudLabel, SendBaudLabel,
                                         SendBaudCombo, RecvBaudLabel, RecvBaudCombo})
        w->setEnabled(tapi);
    for (QWidget* w : std::initializer_list<QWidget*>{PortCombo, PortLabel, Label31, Label32, SpecialNote})
        w->setEnabled(!tapi);
}

void TfmOptions::CheckBox1Click() {
    // Takes effect at once, also when the dialog is cancelled.
    Globals().PauseAfterScan = CheckBox1->isChecked();
}

// Disabling the field keeps its text, and CopyToSettings takes that text whichever cover page
// choice is checked.
void TfmOptions::rbAlwaysUseThisCoverPageClick() {
    const bool on = rbAlwaysUseThisCoverPage->isChecked();
    Edit9->setEnabled(on);
    btnBrowse->setEnabled(on);
}

void TfmOptions::btnBrowseClick() {
    // The folder name is appended without a separator, so ProgramDir has to end with one.
    const std::string folder = GlobalsWithPaths().ProgramDir + "CoverPages";
    std::error_code ec;
    // Made in advance so that the picker has a folder to open in. A failure is only logged: the
    // picker still opens and the user can go elsewhere.
    platform::CreatePrivateDirectories(folder, ec);
    if (ec) platform::LogWarning("Cannot create folder " + folder + ": " + ec.message());
    const QString file = ChooseCoverPageFile(QString::fromStdString(folder));
    if (!file.isEmpty()) Edit9->setText(file);
}

void TfmOptions::rbSelectedSizeClick() {
    const bool on = rbSelectedSize->isChecked();
    PaperSizeCombo->setEnabled(on);
    PaperSizeLabel->setEnabled(on);
    // Proposes the stored size only when the list shows none. A size the user has picked therefore
    // survives switching to "Prompt Before Scanning" and back, and an index outside the list is
    // ignored.
    const int index = Globals().DefaultSizeIndex;
    if (PaperSizeCombo->currentIndex() < 0 && index >= 0 && index < PaperSizeCombo->count())
        PaperSizeCombo->setCurrentIndex(index);
}

void TfmOptions::rbUsePopVFMClick() {
    PopGroup->setEnabled(rbUsePopVFM->isChecked());
    FtpGroup->setEnabled(rbUseFTPVFM->isChecked());
    LanGroup->setEnabled(rbUseLanVFM->isChecked());
    // Monitoring makes sense with any of the three transports, so its box is off only when all
    // three are. isEnabled() is also false while a parent is disabled, so this line relies on the
    // page itself being enabled.
    GroupBox8->setEnabled(PopGroup->isEnabled() || FtpGroup->isEnabled() || LanGroup->isEnabled());
}

void TfmOptions::btnBrowseForLanFolderClick() {
    const QString folder = ChooseNetworkFolder();
    if (!folder.isEmpty()) ebLanPath->setText(folder);
}

QString TfmOptions::ExpectedFaxPrinter() const {
    // The first fax printer on the list is the expected one. Without any, the program's own
    // printer name is returned, which need not be an entry of the combo, so callers must be ready
    // not to find it.
    for (const print::CupsPrinter& p : printers_)
        if (IsTheFaxPrinter(p)) return QString::fromStdString(p.name);
    return faxprinter::kFaxPrinterName;
}

void TfmOptions::FaxtocomboChange() {
    const std::string chosen = Faxtocombo->currentText().trimmed().toStdString();
    // Moving from one fax printer to another needs no question. The lookup in printers_ matters: a
    // queue can count as the fax printer by its description or backend although its name says
    // nothing of it.
    if (IsTheFaxPrinter(Listed(printers_, chosen))) return;
    const QString expected = ExpectedFaxPrinter();
    prompts_.Sound("alert.wav");
    const QString question = "You should not normally need to change the Fax Device setting.\nThe Fax Device "
                             "setting should be \n\"" +
                             expected + "\".\n\nDo you want to change this setting anyway ?";
    // "Yes" leaves the user's choice in place; any other answer goes on to restore the expected
    // printer.
    if (prompts_.Ask(question, Prompts::Buttons::YesNo) == Prompts::Answer::Yes) return;
    const int index = Faxtocombo->findText(expected, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    // When the expected printer is not in the list, there is nothing to go back to and the chosen
    // entry stays.
    if (index >= 0) Faxtocombo->setCurrentIndex(index);
}

void TfmOptions::PrintComboChange() {
    // CopyToSettings puts NormalPrinterName in place of a default printer that equals the stored
    // fax printer. The warning is therefore given only while that name is empty and could not
    // stand in.
    if (!Globals().NormalPrinterName.empty()) return;
    if (PrintCombo->currentText() != Faxtocombo->currentText()) return;
    prompts_.Sound("alert.wav");
    // Only a warning: the selection is not changed, and OK is not blocked by it.
    prompts_.Warn("The Default Printer and Fax Driver settings cannot be the same.\nPlease set the Default "
                  "Printer to the PRINTER you will use for printing.");
}

void TfmOptions::Label31Click() {
    TFmListModems dialog(sources_.modems ? sources_.modems() : std::vector<comm::ModemDevice>{}, this);
    const bool taken = dialog.exec() == QDialog::Accepted;
    // The ports are listed again before the chosen one is looked up, so a modem plugged in while
    // the dialog was open can be found.
    RefillAfterModemDialog();
    if (!taken) return;
    // Case is ignored here, unlike in the other lookups. A port that is not in the list leaves the
    // current text as it was.
    const int index = PortCombo->findText(dialog.SelectedPort(), Qt::MatchFixedString);
    if (index >= 0) PortCombo->setCurrentIndex(index);
}

void TfmOptions::Label32Click() {
    TFmModemOptions dialog(prompts_, this);
    if (dialog.exec() == QDialog::Accepted) {
        // Saved at once, whatever becomes of this dialog.
        dialog.CopyToSettings(Globals());
        SaveSettingsReporting(prompts_);
    }
    // Has to follow CopyToSettings, because the speeds and the dialling mode are read back from
    // the global settings. It also runs after Cancel, where it only renews the port list.
    RefillAfterModemDialog();
}

// ---------------------------------------------------------------------------------------------
// Closing

void TfmOptions::ShowField(QWidget* field) {
    // Finds the page by ancestry, which works however deep the field sits in rows and group boxes.
    // The page is switched first, since a field on a hidden page cannot take the focus right away.
    for (int i = 0; i < PageControl1->count(); ++i)
        if (PageControl1->widget(i)->isAncestorOf(field)) PageControl1->setCurrentIndex(i);
    field->setFocus();
}

void TfmOptions::Warn(const char* sound, const QString& text, QWidget* focus) {
    // The focus moves only after the prompt has returned; with a null `focus` the current page
    // stays.
    prompts_.Sound(sound);
    prompts_.Warn(text);
    if (focus) ShowField(focus);
}

QString TfmOptions::CheckNumbers(bool focus) {
    // Holds one checked field together with the message to give if it is bad.
    struct Check {
        QWidget* field;
        bool good;
        QString message;
    };
    // All checks are collected first and the first bad one is reported. With both "Redial
    // Attempts" and "Answer on Ring" blank, the message is about the redial attempts; the ring
    // count comes up at the next OK.
    std::vector<Check> checks; // in the order they are copied
    // The message takes its limits from the field itself, so a changed range needs no change here.
    auto number = [&](QSpinBox* field, const char* name) {
        checks.push_back(
            {field, NumberIn(field).has_value(), BadNumberMessage(name, field->minimum(), field->maximum())});
    };
    auto speed = [&](QComboBox* combo, const char* name) {
        checks.push_back({combo, BaudRateOf(combo->currentText()).has_value(), BadBaudRateMessage(name)});
    };
    number(Edit10, "Redial Attempts");
    number(Edit6, "Mail Server Timeout");
    // In port mode the speed combos are disabled and CopyToSettings does not read them. Checking
    // them anyway could block OK with an entry the user cannot edit.
    if (cbUseTapi->isChecked()) {
        speed(SendBaudCombo, kSendSpeedName);
        speed(RecvBaudCombo, kRecvSpeedName);
    }
    number(Edit11, "Answer on Ring");
    number(ebvfDelay, "Check for Virtual Faxes every");
    for (const Check& c : checks) {
        if (c.good) continue;
        // With `focus` false the check has no visible effect and only returns the message.
        if (focus) ShowField(c.field);
        return c.message;
    }
    // An empty string means that every number is good.
    return {};
}

void TfmOptions::Button1Click() {
    // The list cannot be typed into, so an empty text means that no device is selected.
    if (cbUseTapi->isChecked() && TapiCombo->currentText().isEmpty()) {
        Warn("alert.wav", "If using a modem the system lists, you must choose that modem", TapiCombo);
        return;
    }
    // The port can be typed, so a text of blanks counts as none; CopyToSettings trims it in the
    // same way.
    if (!cbUseTapi->isChecked() && PortCombo->currentText().trimmed().isEmpty()) {
        Warn("Alert.wav", "If not using the system's modem list, you must select a com port", PortCombo);
        Confirmed = false;
        return;
    }
    // The field is brought into view before the message appears, so the user sees the entry the
    // message is about.
    const QString bad = CheckNumbers(true);
    if (!bad.isEmpty()) {
        // Nothing is taken until every number is one its field takes.
        prompts_.Sound("alert.wav");
        prompts_.Warn(bad);
        Confirmed = false;
        return;
    }
    // Must be set before TryClose, which turns it into the dialog's result.
    Confirmed = true;
    TryClose();
}

void TfmOptions::Button2Click() {
    Confirmed = false;
    TryClose();
}

void TfmOptions::TryClose() {
    // An incomplete virtual fax transport keeps the dialog open whichever way it is being closed.
    // Otherwise the result is Accepted only when Confirmed is set, which tells the caller whether
    // to take the values.
    if (FormCloseQuery()) QDialog::done(Confirmed ? QDialog::Accepted : QDialog::Rejected);
}

void TfmOptions::closeEvent(QCloseEvent* event) {
    // The close box keeps the confirmed flag as it is.
    event->ignore();
    // The ignored event alone would leave the dialog open; done() in TryClose is what closes it,
    // and only if FormCloseQuery agrees.
    TryClose();
}

bool TfmOptions::FormCloseQuery() {
    // Tells whether at least one of the given fields has no text.
    auto empty = [](std::initializer_list<QLineEdit*> edits) {
        for (QLineEdit* e : edits)
            if (e->text().isEmpty()) return true;
        return false;
    };
    if (rbUsePopVFM->isChecked() && empty({ebPopserver, ebPopUser, ebPopPassword})) {
        Warn("alert.wav",
             "You must complete the Pop Server, Pop User, and Pop Password items when \nUsing Pop to monitor "
             "virtual faxes",
             nullptr);
        return false;
    }
    // Only the chosen transport is checked, so half-filled fields of the others do not matter. The
    // FTP directory is not in the list and may stay empty.
    if (rbUseFTPVFM->isChecked() && empty({ebFtpServer, ebFtpUser, ebFtpPassword})) {
        Warn("alert.wav",
             "You must complete the Ftp Server, Ftp User, and Ftp Password items when \nUsing Ftp to monitor "
             "virtual faxes",
             nullptr);
        return false;
    }
    if (rbUseLanVFM->isChecked() && ebLanPath->text().isEmpty()) {
        Warn("alert.wav",
             "You must complete the Network Directory item when \nUsing a Local Area Network to monitor "
             "virtual "
             "faxes",
             nullptr);
        return false;
    }
    return true;
}

bool TfmOptions::eventFilter(QObject* watched, QEvent* event) {
    // Proposals are made when the field is entered, so they use what the other fields hold at that
    // moment, and they never replace existing text.
    if (event->type() == QEvent::FocusIn) {
        // Proposals when an empty address field is entered.
        if (watched == Edit1 && Edit1->text().isEmpty()) {
            Edit1->setText(Edit7->text());
        } else if (watched == Edit4 && Edit4->text().isEmpty() && !Edit2->text().isEmpty() &&
                   !Edit7->text().isEmpty()) {
            Edit4->setText(Edit2->text() + "@" + Edit7->text());
        } else if (watched == Edit5 && Edit5->text().isEmpty()) {
            Edit5->setText(Edit4->text());
        }
    } else if (event->type() == QEvent::KeyPress && (watched == Edit10 || watched == Edit11)) {
        // Digits only; Backspace, Delete and the moving keys work as anywhere.
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Returning true swallows the key. "a", "-" and a space are printable but no digits, so
        // they never arrive. Arrow keys have no text and Backspace has a control character, so
        // both pass.
        if (!text.isEmpty() && text.at(0).isPrint() && !text.at(0).isDigit()) return true;
    }
    // All other events go on as usual, including the FocusIn that has just filled a field.
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// After OK

void TfmOptions::CopyToSettings(Settings& s) const {
    // Gives the number in the field, or the fallback when it holds none. After a successful OK the
    // numbers have been checked, so the fallback matters only for a call without that check.
    auto number = [](const QSpinBox* field, int fallback) { return NumberIn(field).value_or(fallback); };
    // Kept because the default printer is compared with the fax printer as it was stored, while
    // s.FaxTo gets its new value at the end.
    const std::string fax_to_before = s.FaxTo;

    // "Detect" and no choice at all both give 0.
    s.FaxClass = rbClass1->isChecked() ? 1 : rbClass2->isChecked() ? 2 : 0;
    s.PromptForCoverPage = rbPromptForCoverPage->isChecked();
    s.AlwaysUseThisPage = rbAlwaysUseThisCoverPage->isChecked();
    s.DoNotUseCoverPage = rbUseNoCoverPage->isChecked();
    s.AutoPrintIncomingFaxes = cbAutoPrintFax->isChecked();
    const std::string print_to = S(PrintCombo->currentText());
    // The fax printer must not become the paper printer. With "Fax" stored as the fax printer and
    // "Laser" as NormalPrinterName, choosing "Fax" stores "Laser", while choosing "Office" stores
    // "Office".
    s.PrintTo = print_to == fax_to_before ? s.NormalPrinterName : print_to;

    s.ComPort = S(PortCombo->currentText().trimmed());
    s.PauseAfterScan = CheckBox1->isChecked();
    s.FlatBed = rbFlatbed->isChecked();
    s.mailserver = S(Edit1->text());
    s.mailuser = S(Edit2->text());
    s.mailname = S(Edit3->text());
    s.mailaddress = S(Edit4->text());
    s.mailreplyto = S(Edit5->text());
    s.faxcoverpage = S(Edit9->text());
    s.BlindDial = cbBlindDial->isChecked();
    s.RedialAttempts = number(Edit10, s.RedialAttempts);
    s.mailtimeout = number(Edit6, s.mailtimeout);
    s.poppassword = S(Edit8->text());
    s.popserver = S(Edit7->text());
    s.DisableSound = cbDisableSound->isChecked();
    s.WindowsAutoStart = cbWindowsAutoStart->isChecked();

    // Without a line device these stay as the modem options set them.
    if (cbUseTapi->isChecked()) {
        s.mo_tone = rbTone->isChecked();
        // A text that is not an offered speed keeps the stored one.
        s.mo_send_baud = BaudRateOf(SendBaudCombo->currentText()).value_or(s.mo_send_baud);
        s.mo_recv_baud = BaudRateOf(RecvBaudCombo->currentText()).value_or(s.mo_recv_baud);
    }

    // Unlike the other numbers, this one falls back to a fixed 2 and not to the stored value.
    s.AnswerOnRing = number(Edit11, 2);

    s.usedialupnetworking = cbUseDialupNetworking->isChecked();
    // Stores an empty name when no service is selected. A service that cannot be listed now is not
    // lost, since FillControls has added it to the list.
    s.dialupservice = S(DialupServiceCombo->currentText());
    s.AlwaysDisconnect = cbAlwaysDisconnect->isChecked();
    s.ZipFaxes = cbZip->isChecked();
    s.AlwaysDisconnectSend = cbDisconnectSend->isChecked();
    s.ZipAttachments = cbZipAttachments->isChecked();
    s.ShowScannerSetupBeforeScan = cbShowScannerSetupBeforeScan->isChecked();
    s.UseSelelectedSize = rbSelectedSize->isChecked();
    // The old index stays when prompting is chosen or no size is selected, so rbSelectedSizeClick
    // can propose it again later.
    if (s.UseSelelectedSize && PaperSizeCombo->currentIndex() >= 0)
        s.DefaultSizeIndex = PaperSizeCombo->currentIndex();

    s.MinimizeOnStartup = cbMinimizeOnStartup->isChecked();
    s.MonitorOnStartup = cbMonitorOnStartup->isChecked();
    s.NeverForward = cbNeverForward->isChecked();
    s.ClearCopiesOnExit = cbClearCopies->isChecked();
    s.ClearScanningOnExit = cbClearScanning->isChecked();

    s.vf_UseLan = rbUseLanVFM->isChecked();
    s.vf_LanPath = S(ebLanPath->text());
    s.vf_UsePop = rbUsePopVFM->isChecked();
    s.vf_UseFtp = rbUseFTPVFM->isChecked();
    // Derived from the three flags just set, so it has to follow them. It is true for "Do Not Use
    // Virtual Faxing" and also when no button is checked.
    s.NoVirtualFaxTransport = !s.vf_UsePop && !s.vf_UseFtp && !s.vf_UseLan;
    s.vf_PopServer = S(ebPopserver->text());
    s.vf_PopUser = S(ebPopUser->text());
    s.vf_PopPassword = S(ebPopPassword->text());
    s.vf_FtpServer = S(ebFtpServer->text());
    s.vf_FtpUser = S(ebFtpUser->text());
    s.vf_FtpPassword = S(ebFtpPassword->text());
    s.vf_MachineID = S(ebMachineid->text());
    s.vf_FtpDirectory = S(ebftpDirectory->text());
    s.vf_Delay = number(ebvfDelay, s.vf_Delay);
    s.vf_AutoPrint = cbvfAutoPrint->isChecked();

    s.UseTapi = cbUseTapi->isChecked();
    // Taken in port mode too, so a modem that is still selected is remembered; without a selection
    // the name becomes empty.
    s.TapiDevice = S(TapiCombo->currentText());
    s.UseImagingPrinter = cbUseImagingPrinter->isChecked();
    // The one cover page field feeds two settings, this and faxcoverpage above, and both must be
    // written to stay equal.
    s.DefaultCoverPage = S(Edit9->text());
    s.FaxTo = S(Faxtocombo->currentText());
}

} // namespace ov::app
