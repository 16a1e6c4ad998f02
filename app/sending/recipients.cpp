/*
 * Builds the recipient dialog and keeps its list, entry fields, cover controls and OK button in
 * step with the checked route. A show runs FormActivate, which sets the controls from CoverOnly
 * and Mode and refills the list, so both must be set before the dialog is shown. A click on a
 * route then adjusts the entry fields, the list and the cover controls. The result is left in the
 * public members: selected rows, typed fields, checked route and ChosenCover. OK goes through
 * Button1Click, which checks the cover page and the dial strings before it accepts.
 */
#include "app/sending/recipients.h"

#include "app/sending/dial_string.h"
#include "app/prompts.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "cover_pages/cover_files.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

namespace ov::app {

namespace {

// Text from the records and settings is treated as Windows-1252 bytes and decoded here for
// display; Button1Click encodes typed text back with ToCp1252.
QString Q(const std::string& s) {
    return platform::FromCp1252(s);
}

} // namespace

// Only builds and connects: the list stays empty until the first show fills it. The widgets belong
// to the dialog through Qt parentage and are freed with it.
TFmSelect::TFmSelect(Prompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts) {
    setWindowTitle("Orvane Fax 2000 - Select Recipients");
    // Wide enough for a name, its address and the status line.
    setMinimumWidth(480);
    auto* layout = new QVBoxLayout(this);

    ListView1 = new QTreeWidget(this);
    ListView1->setHeaderLabels({"Name", "Address or Phone"});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->header()->resizeSection(0, 200);
    layout->addWidget(ListView1);

    HintLabel = new QLabel("Select recipients from the list above, or type the recipient's name and fax "
                           "phone number or e-mail address when the recipient is not in the address book.",
                           this);
    HintLabel->setWordWrap(true);
    layout->addWidget(HintLabel);

    auto* entries = new QGridLayout;
    NameLabel = new QLabel("Recipient &Name", this);
    Edit1 = new QLineEdit(this);
    NameLabel->setBuddy(Edit1);
    AddressLabel = new QLabel("&Fax Phone Number", this);
    Edit2 = new QLineEdit(this);
    AddressLabel->setBuddy(Edit2);
    cbAddToBook = new QCheckBox("&Add To Address Book", this);
    PrefixLabel = new QLabel("&Dial out Prefix (if any)", this);
    Edit3 = new QLineEdit(this);
    PrefixLabel->setBuddy(Edit3);
    cbAlwaysUsePrefix = new QCheckBox("Always &Use This Prefix", this);
    entries->addWidget(NameLabel, 0, 0);
    entries->addWidget(Edit1, 0, 1);
    entries->addWidget(AddressLabel, 1, 0);
    entries->addWidget(Edit2, 1, 1);
    entries->addWidget(cbAddToBook, 2, 1);
    entries->addWidget(PrefixLabel, 3, 0);
    entries->addWidget(Edit3, 3, 1);
    entries->addWidget(cbAlwaysUsePrefix, 4, 1);
    layout->addLayout(entries);

    RoutingGroup = new QGroupBox("  Routing  ", this);
    auto* routing = new QVBoxLayout(RoutingGroup);
    rbRegularFax = new QRadioButton("&Regular Fax", RoutingGroup);
    rbSendByAttachment = new QRadioButton("Send By &Email Attachment", RoutingGroup);
    rbSendVirtualFax = new QRadioButton("Send To &Virtual Fax Client", RoutingGroup);
    rbSaveOnly = new QRadioButton("&Capture and Save Only", RoutingGroup);
    for (QRadioButton* b : {rbRegularFax, rbSendByAttachment, rbSendVirtualFax, rbSaveOnly})
        routing->addWidget(b);
    rbRegularFax->setChecked(true);
    layout->addWidget(RoutingGroup);

    // The cover page's name on a line of its own, whole; its buttons below it.
    cplabel = new QLabel("Default Cover Page: (None)", this);
    layout->addWidget(cplabel);
    auto* cover = new QHBoxLayout;
    btnSelectCover = new QPushButton("Select Cover Page...", this);
    cbNoCover = new QCheckBox("Do Not Send Cover Page", this);
    cover->addWidget(btnSelectCover);
    cover->addWidget(cbNoCover);
    cover->addStretch(1);
    layout->addLayout(cover);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button1 = new QPushButton("OK", this);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);

    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] { ListView1Change(); });
    // Typing a name deselects the list: the typed recipient replaces the chosen ones.
    connect(Edit1, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Clearing the selection runs ListView1Change through itemSelectionChanged. An emptied
        // name field is ignored, so deleting a typed name leaves rows picked afterwards selected.
        if (!text.isEmpty()) ListView1->clearSelection();
    });
    // textChanged also reports text set by code, so OK and the prefix box follow that too, whereas
    // textEdited above reports the user's typing alone.
    for (QLineEdit* e : {Edit1, Edit2, Edit3})
        connect(e, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    // A radio button sends clicked for a user's click but not for setChecked, so code that checks
    // a route itself must also call the handler when it wants the handler's effects.
    connect(rbRegularFax, &QRadioButton::clicked, this, [this] { rbRegularFaxClick(); });
    connect(rbSendByAttachment, &QRadioButton::clicked, this, [this] { rbSendByAttachmentClick(); });
    connect(rbSendVirtualFax, &QRadioButton::clicked, this, [this] { rbSendVirtualFaxClick(); });
    connect(rbSaveOnly, &QRadioButton::clicked, this, [this] { rbSaveOnlyClick(); });
    connect(btnSelectCover, &QPushButton::clicked, this, [this] { btnSelectCoverClick(); });
    connect(cbNoCover, &QCheckBox::clicked, this, [this] { cbNoCoverClick(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { reject(); });

    Execute = [](TFmSelect& dialog) { return dialog.exec(); };
    FormCreate();
}

void TFmSelect::FormCreate() {
    ChosenCover.clear();
    Button1->setEnabled(false);
}

void TFmSelect::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
    FormActivate();
}

void TFmSelect::FormShow() {
    raise();
    activateWindow();
}

void TFmSelect::FormActivate() {
    raise();
    activateWindow();
    // With a cover page only, the cover is the whole document, so the box that would drop it is
    // cleared and locked.
    if (CoverOnly) {
        cbNoCover->setChecked(false);
        cbNoCover->setEnabled(false);
        rbRegularFax->setChecked(true);
    } else {
        cbNoCover->setEnabled(true);
    }
    if (Mode == ListMode::Email) {
        AddressLabel->setText("&Email Address");
        rbSendByAttachment->setChecked(true);
        // Called by hand because setChecked does not run it; it sets the entry fields and the
        // cover controls for mail.
        rbSendByAttachmentClick();
    } else {
        AddressLabel->setText("&Fax Phone Number");
        // The route is checked anew for each job: the entries follow it, not the route the
        // dialog was last left on (a virtual fax greys them).
        SetManualEntryEnabled(!rbSendVirtualFax->isChecked());
        cplabel->setEnabled(CoverOnly || rbRegularFax->isChecked());
    }
    FillFromAddressBook();
}

// Constructing the item with the tree as parent appends it and hands over ownership. Clearing the
// list deletes the rows, so item pointers must not be kept across a refill.
void TFmSelect::AddRow(const std::string& name, const std::string& address) {
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, Q(name));
    item->setText(1, Q(address));
}

// Lists only the entries that have an address of the kind Mode asks for: a record with a fax
// number and no e-mail address shows in Fax mode and is left out in Email mode. A failed read is
// logged and leaves the list empty, and the dialog stays usable for typed recipients.
void TFmSelect::FillFromAddressBook() {
    ListView1->clear();
    try {
        for (const AddressBookRecord& r : ReadAddressBook()) {
            if (Mode == ListMode::Fax && !r.fax.empty()) AddRow(r.name, r.fax);
            if (Mode == ListMode::Email && !r.email.empty()) AddRow(r.name, r.email);
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Reading the address book: ") + e.what());
    }
    // The rebuilt list has nothing selected, so OK is set again here.
    ListView1Change();
}

// Unlike the address book, the clients are listed without a filter and Mode is not consulted. A
// failed read is logged and leaves the list empty.
void TFmSelect::FillFromClients() {
    ListView1->clear();
    try {
        for (const ClientRecord& r : ReadClientList())
            AddRow(r.name, r.email);
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Reading the client list: ") + e.what());
    }
    ListView1Change();
}

// Switching on also runs the e-mail handler, so the list is filled at once. Switching off frees
// the routing group and shows the cover controls again, but leaves Mode and the checked route as
// they were.
void TFmSelect::SetAddressesOnly(bool on, const QString& purpose) {
    if (on) {
        Mode = ListMode::Email;
        rbSendByAttachment->setChecked(true);
        rbSendByAttachmentClick();
        StatusBar1->showMessage(purpose);
    } else {
        StatusBar1->clearMessage();
    }
    RoutingGroup->setEnabled(!on);
    for (QWidget* w : std::initializer_list<QWidget*>{cplabel, btnSelectCover, cbNoCover})
        w->setVisible(!on);
}

// The prefix field and its label are not in this set, so the prefix can still be edited when the
// other entries are greyed.
void TFmSelect::SetManualEntryEnabled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{Edit1, Edit2, NameLabel, AddressLabel, cbAddToBook})
        w->setEnabled(on);
}

void TFmSelect::CoverControlsForMail() {
    // A cover page only is itself the document, whatever the route: its choice stays open.
    if (CoverOnly) return;
    btnSelectCover->setEnabled(false);
    // Ticking the box from code does not run cbNoCoverClick, so ChosenCover keeps its value here.
    cbNoCover->setChecked(true);
    cbNoCover->setEnabled(false);
    cplabel->setEnabled(false);
}

void TFmSelect::CoverControlsForFax() {
    btnSelectCover->setEnabled(true);
    cbNoCover->setChecked(false);
    cbNoCover->setEnabled(true);
    cplabel->setEnabled(true);
}

void TFmSelect::rbRegularFaxClick() {
    SetManualEntryEnabled(true);
    // Mode must change before the list is filled, because FillFromAddressBook picks the address
    // column by it.
    Mode = ListMode::Fax;
    AddressLabel->setText("&Fax Phone Number");
    FillFromAddressBook();
    CoverControlsForFax();
}

void TFmSelect::rbSendByAttachmentClick() {
    SetManualEntryEnabled(true);
    Mode = ListMode::Email;
    AddressLabel->setText("&Email Address");
    FillFromAddressBook();
    CoverControlsForMail();
}

// Recipients come from the client list alone, so manual entry is closed. Mode keeps the value of
// the route used before.
void TFmSelect::rbSendVirtualFaxClick() {
    SetManualEntryEnabled(false);
    FillFromClients();
    CoverControlsForMail();
}

// Saving needs no recipient, so OK opens at once. The list and the entry fields stay as the
// previous route left them.
void TFmSelect::rbSaveOnlyClick() {
    Button1->setEnabled(rbSaveOnly->isChecked());
    CoverControlsForMail();
}

void TFmSelect::ListView1Change() {
    Button1->setEnabled(!ListView1->selectedItems().isEmpty() || rbSaveOnly->isChecked());
}

void TFmSelect::Edit1Change() {
    // A typed recipient counts only with both parts: a name with an empty address does not enable
    // OK by itself, while a selected row or the save-only route does.
    bool typed = !Edit1->text().isEmpty() && !Edit2->text().isEmpty();
    Button1->setEnabled(typed || !ListView1->selectedItems().isEmpty() || rbSaveOnly->isChecked());
    // An empty prefix also unticks the box, so it cannot stay marked for use on later jobs.
    if (Edit3->text().isEmpty()) {
        cbAlwaysUsePrefix->setChecked(false);
        cbAlwaysUsePrefix->setEnabled(false);
    } else {
        cbAlwaysUsePrefix->setEnabled(true);
    }
}

void TFmSelect::btnSelectCoverClick() {
    // Without a chooser, or when it is cancelled, the earlier choice and its label stay untouched.
    if (!PickCover) return;
    CoverChoice choice;
    if (!PickCover(choice)) return;
    // The entry's template in "CoverPages", its name found there whatever its case.
    std::filesystem::path file = std::filesystem::path(Globals().ProgramDir) / "CoverPages" / choice.Caption;
    // Any extension is replaced, so the captions "Memo" and "Memo.fcp" both lead to "Memo.fcp". If
    // the search below finds no match, the name built here is kept.
    file.replace_extension(".fcp");
    if (auto found = cover::FindFileIgnoringCase(file)) file = *found;
    ChosenCover = file.string();
    cplabel->setText("Selected Cover Page: " + Q(file.filename().string()));
    // Sent after ChosenCover is set, so a directly connected receiver can already read the
    // template's path; the choice itself carries the action, message and subject.
    emit CoverChosen(choice);
}

// Ticking the box forgets the chosen template, and unticking it does not bring the template back.
void TFmSelect::cbNoCoverClick() {
    btnSelectCover->setEnabled(!cbNoCover->isChecked());
    if (cbNoCover->isChecked()) ChosenCover.clear();
}

void TFmSelect::Button1Click() {
    const Settings& s = Globals();
    // A default cover page from the settings is enough; the warning comes only when neither it nor
    // a chosen one exists. Returning without accept keeps the dialog open.
    if (s.DefaultCoverPage.empty() && ChosenCover.empty() && CoverOnly) {
        prompts_.Sound("alert.wav");
        prompts_.Warn("When faxing a cover page only, you should choose the cover page to \nbe faxed.");
        return;
    }
    // Typed fax numbers and the prefix go to the modem: refuse what cannot be dialled here, while
    // the user can still mend it.
    if (rbRegularFax->isChecked()) {
        // Only the problem text matters here; the cleaned string is dropped. Other routes dial no
        // typed number, so they skip the check.
        std::string dialled;
        std::string problem = CleanDialString(platform::ToCp1252(Edit3->text()), dialled, "dial prefix");
        // The typed number is checked only when it will be the recipient: with rows selected they
        // take its place, and without a name the entry is incomplete. A problem with the prefix is
        // reported first.
        if (problem.empty() && ListView1->selectedItems().isEmpty() && !Edit1->text().isEmpty() &&
            !Edit2->text().isEmpty())
            problem = CleanDialString(platform::ToCp1252(Edit2->text()), dialled);
        if (!problem.empty()) {
            prompts_.Sound("alert.wav");
            prompts_.Warn(Q(problem));
            return;
        }
    }
    // The default fills in only when nothing was picked, so an explicit choice wins over the
    // settings.
    if (ChosenCover.empty() && !s.DefaultCoverPage.empty()) ChosenCover = s.DefaultCoverPage;
    accept();
}

} // namespace ov::app
