/*
 * Provides two modem dialogs and the helpers around them. The first lists the modems its caller
 * passes in and keeps the port of the selected row. The second loads its fields from Globals();
 * its Ok button checks the speeds and saves only the default type's initialization strings. The
 * other values reach a Settings object when CopyToSettings is called, so accepting the dialog is
 * not enough to store them.
 */
#include "app/settings/modem_dialogs.h"

#include "app_core/shared_services.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/ini/ini_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ov::app {

// The position in this list is the value kept in mo_type, so reordering the entries would change
// the meaning of stored settings. Entry 0 is also treated specially by
// TFmModemOptions::Button1Click.
const QStringList& ModemTypeNames() {
    static const QStringList names = {"(Default - Leave Blank)",
                                      "Generic / Hayes Compatible",
                                      "3Com / US Robotics Modem or WinModem",
                                      "3Com / US Robotics Sportster 28.8 or 33.6 (Early Model)",
                                      "3Com / US Robotics Sportster 33.6 (Late Model)",
                                      "3Com / US Robotics Sportster X2 ",
                                      "Cirrus Logic",
                                      "AT & T Modem"};
    return names;
}

// This one list fills the speed boxes, decides what BaudRateOf accepts and is quoted in
// BadBaudRateMessage, so the three cannot disagree.
const QStringList& BaudRateItems() {
    static const QStringList items = {"2400", "4800", "7200", "9600", "12000", "14400"};
    return items;
}

std::optional<int> BaudRateOf(const QString& text) {
    const QString t = text.trimmed();
    // The text must match an entry exactly once trimmed: " 9600 " gives 9600, while "9601",
    // "09600" and an empty text give no value. After this test toInt cannot fail.
    if (!BaudRateItems().contains(t)) return std::nullopt;
    return t.toInt();
}

// ---------------------------------------------------------------------------------------------
// "Modems"

TFmListModems::TFmListModems(std::vector<comm::ModemDevice> modems, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Modems");
    Label1 =
        new QLabel("These are the modems the system lists.  If your modem is listed, select it and click "
                   "\"Use Selected Modem\".  If your modem is not listed, click cancel and select the "
                   "appropriate com port on the devices setup page.",
                   this);
    Label1->setWordWrap(true);
    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName("ListView1");
    ListView1->setHeaderLabels({"Model", "Driver Description", "Com Port"});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->header()->setStretchLastSection(true);
    ListView1->setMinimumSize(520, 160);
    btnUseSelected = new QPushButton("Use Selected Modem", this);
    btnCancel = new QPushButton("Cancel", this);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnUseSelected);
    buttons->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(ListView1, 1);
    layout->addLayout(buttons);

    // Model and driver texts pass through code page 1252 and back, so the list shows them as that
    // code page can hold them. The port goes into column 2, where ListView1Change reads it. Each
    // item belongs to the tree, which deletes it.
    for (const comm::ModemDevice& m : modems)
        new QTreeWidgetItem(ListView1, {platform::FromCp1252(platform::Utf8ToCp1252(m.Model)),
                                        platform::FromCp1252(platform::Utf8ToCp1252(m.DriverDesc)),
                                        QString::fromStdString(m.AttachedTo)});
    for (int c = 0; c < 3; ++c)
        ListView1->resizeColumnToContents(c);

    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TFmListModems::ListView1Change);
    connect(btnUseSelected, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Run once by hand, so that the button and port_ match the selection even before the user
    // changes it.
    ListView1Change();
}

void TFmListModems::ListView1Change() {
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    // The port is kept at each selection change, so accept needs no further work. With no row
    // selected it is empty and the button is disabled.
    port_ = selected.isEmpty() ? QString() : selected.front()->text(2);
    btnUseSelected->setEnabled(!selected.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// "Modem Options"

QComboBox* NewBaudCombo(QWidget* parent) {
    auto* combo = new QComboBox(parent);
    // Being editable, the box can show a stored speed that is not in the list. The user can also
    // type anything, which is why Button1Click checks the text.
    combo->setEditable(true);
    combo->addItems(BaudRateItems());
    return combo;
}

void ReportWriteError(Prompts& prompts, const std::exception& error) {
    platform::LogError(error.what());
    prompts.Sound("error.wav");
    prompts.Error(QString::fromStdString(error.what()));
}

// A failed write is reported to the user, not to the caller, which gets no result. Exceptions
// other than IniWriteError pass through.
void SaveSettingsReporting(Prompts& prompts) {
    try {
        SaveSettings();
    } catch (const ini::IniWriteError& e) {
        ReportWriteError(prompts, e);
    }
}

TFmModemOptions::TFmModemOptions(Prompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts) {
    setWindowTitle("Modem Options");
    modemcombo = new QComboBox(this);
    modemcombo->addItems(ModemTypeNames());
    SendBaudCombo = NewBaudCombo(this);
    RecvBaudCombo = NewBaudCombo(this);
    sendinit = new QLineEdit(this);
    recvinit = new QLineEdit(this);
    auto* dialing = new QGroupBox("  Dialing  ", this);
    rbToneDialing = new QRadioButton("&Tone", dialing);
    rbPulseDialing = new QRadioButton("&Pulse", dialing);
    auto* dialing_layout = new QHBoxLayout(dialing);
    dialing_layout->addWidget(rbToneDialing);
    dialing_layout->addWidget(rbPulseDialing);
    auto* reset = new QGroupBox("  Modem Reset Strings  ", this);
    cbNoModemInit = new QCheckBox("M&y Modem Does not require any special reset command", reset);
    beforereset = new QLineEdit(reset);
    afterreset = new QLineEdit(reset);
    // The limit holds for typed text and also cuts longer text that setText puts in.
    for (QLineEdit* e : {sendinit, recvinit, beforereset, afterreset})
        e->setMaxLength(255);
    auto* reset_layout = new QFormLayout(reset);
    reset_layout->addRow(cbNoModemInit);
    reset_layout->addRow("Reset String &Before Faxing:", beforereset);
    reset_layout->addRow("Reset String &After Faxing:", afterreset);
    Button1 = new QPushButton("Ok", this);
    Button2 = new QPushButton("Cancel", this);
    Button1->setDefault(true);

    auto* form = new QFormLayout;
    // Adds a labelled field whose shortcut works through the buddy; with `after`, the unit text
    // stands to the right of the field in the same row.
    auto row = [&](const char* caption, QWidget* field, const char* after = nullptr) {
        auto* label = new QLabel(caption, this);
        label->setBuddy(field);
        if (!after) return form->addRow(label, field);
        auto* line = new QHBoxLayout;
        line->addWidget(field);
        line->addWidget(new QLabel(after, this));
        form->addRow(label, line);
    };
    row("&Modem Type:", modemcombo);
    row("Maximum B&aud Rate for Sending Faxes:", SendBaudCombo, "Bits Per Second");
    row("Maximum Ba&ud Rate for Receiving Faxes:", RecvBaudCombo, "Bits Per Second");
    form->addRow(new QLabel("Additional Initialization Strings Required For...", this));
    row("Sending Fa&xes:", sendinit);
    row("Receiving Fax&es:", recvinit);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(dialing);
    layout->addWidget(reset);
    layout->addLayout(buttons);

    // The values as they are now (FormCreate).
    const Settings& s = Globals();
    // A stored type outside the list selects nothing instead of a wrong entry. With 8 entries, 7
    // selects the last one and 8 gives -1, which CopyToSettings would turn into 0 if no type is
    // chosen.
    modemcombo->setCurrentIndex(s.mo_type >= 0 && s.mo_type < modemcombo->count() ? s.mo_type : -1);
    SendBaudCombo->setCurrentText(QString::number(s.mo_send_baud));
    RecvBaudCombo->setCurrentText(QString::number(s.mo_recv_baud));
    sendinit->setText(platform::FromCp1252(s.mo_send_init));
    recvinit->setText(platform::FromCp1252(s.mo_recv_init));
    beforereset->setText(platform::FromCp1252(s.mo_send_reset));
    afterreset->setText(platform::FromCp1252(s.mo_recv_reset));
    rbToneDialing->setChecked(s.mo_tone);
    rbPulseDialing->setChecked(!s.mo_tone);
    cbNoModemInit->setChecked(s.mo_noreset);
    // Called directly because setChecked does not emit clicked. It has the last word on the two
    // reset edits, replacing the texts set above and enabling or disabling them.
    cbNoModemInitClick();

    connect(cbNoModemInit, &QCheckBox::clicked, this, &TFmModemOptions::cbNoModemInitClick);
    // The activated signal comes only from the user's choice, even when the same type is picked
    // again, so the stored strings loaded above are not replaced by the type's own.
    connect(modemcombo, &QComboBox::activated, this, &TFmModemOptions::modemcomboChange);
    connect(Button1, &QPushButton::clicked, this, &TFmModemOptions::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

// Ticking the box empties and disables both reset edits. Unticking fills them from the settings,
// not from what was typed before: with an empty mo_send_reset the first edit shows "AT&F",
// otherwise the stored string.
void TFmModemOptions::cbNoModemInitClick() {
    const bool editable = !cbNoModemInit->isChecked();
    const Settings& s = Globals();
    const std::pair<QLineEdit*, std::pair<const std::string*, const char*>> edits[] = {
        {beforereset, {&s.mo_send_reset, "AT&F"}}, {afterreset, {&s.mo_recv_reset, "ATZ"}}};
    for (const auto& [edit, value] : edits) {
        edit->setEnabled(editable);
        if (!editable)
            edit->clear();
        else
            edit->setText(value.first->empty() ? QString(value.second) : platform::FromCp1252(*value.first));
    }
}

// Picking a type replaces both initialization strings, including any text the user typed there.
// Nothing is written to the settings yet.
void TFmModemOptions::modemcomboChange() {
    const int type = modemcombo->currentIndex();
    if (type < 0) return;
    sendinit->setText(platform::FromCp1252(GetModemInitString(type, "sending")));
    recvinit->setText(platform::FromCp1252(GetModemInitString(type, "receiving")));
}

void TFmModemOptions::Button1Click() {
    const std::pair<QComboBox*, const char*> speeds[] = {{SendBaudCombo, kSendSpeedName},
                                                         {RecvBaudCombo, kRecvSpeedName}};
    // Both speeds are checked before anything is saved. The first bad one gets the message and the
    // focus, and the dialog stays open.
    for (const auto& [combo, name] : speeds) {
        if (BaudRateOf(combo->currentText())) continue;
        prompts_.Sound("alert.wav");
        prompts_.Warn(BadBaudRateMessage(name));
        combo->setFocus();
        return;
    }
    if (modemcombo->currentIndex() == 0) {
        // The default type's strings are the ones "modems.ini" keeps for the next start.
        Settings& s = Globals();
        // SaveModemInitString is passed only the type and the direction, so each string is put
        // into the settings before its call. The old strings are kept to undo that: if either
        // write fails, both go back in memory and the dialog stays open.
        const std::string send_before = s.mo_send_init, recv_before = s.mo_recv_init;
        try {
            s.mo_send_init = platform::ToCp1252(sendinit->text());
            SaveModemInitString(0, "sending");
            s.mo_recv_init = platform::ToCp1252(recvinit->text());
            SaveModemInitString(0, "receiving");
        } catch (const ini::IniWriteError& e) {
            s.mo_send_init = send_before;
            s.mo_recv_init = recv_before;
            ReportWriteError(prompts_, e);
            return;
        }
    }
    accept();
}

void TFmModemOptions::CopyToSettings(Settings& s) const {
    // No selection is stored as type 0, the default.
    s.mo_type = modemcombo->currentIndex() < 0 ? 0 : modemcombo->currentIndex();
    // After a successful Ok both texts are valid speeds. Should this be called with any other
    // text, the speed already in `s` is kept.
    s.mo_send_baud = BaudRateOf(SendBaudCombo->currentText()).value_or(s.mo_send_baud);
    s.mo_recv_baud = BaudRateOf(RecvBaudCombo->currentText()).value_or(s.mo_recv_baud);
    s.mo_send_init = platform::ToCp1252(sendinit->text());
    s.mo_recv_init = platform::ToCp1252(recvinit->text());
    // A disabled edit stands for no reset string, so an empty one is stored; cbNoModemInitClick
    // later offers "AT&F" or "ATZ" in its place if the box is unticked.
    s.mo_send_reset = beforereset->isEnabled() ? platform::ToCp1252(beforereset->text()) : std::string();
    s.mo_recv_reset = afterreset->isEnabled() ? platform::ToCp1252(afterreset->text()) : std::string();
    s.mo_tone = rbToneDialing->isChecked();
    s.mo_noreset = cbNoModemInit->isChecked();
}

QString BadNumberMessage(const QString& field, int min, int max) {
    return QString("\"%1\" must be a number from %2 to %3.").arg(field).arg(min).arg(max);
}

QString BadBaudRateMessage(const QString& field) {
    // Both texts are filled in by a single arg call, so a percent sign in the field name is not
    // taken for a place marker.
    return QString("\"%1\" must be one of %2.").arg(field, BaudRateItems().join(", "));
}

} // namespace ov::app
