// The settings dialog and the two modem dialogs: what they show, what OK takes and saves, the
// checks before anything is taken, and a new user's first start through them.
#include "app/receiving/connection_manager.h"
#include "app/settings/modem_dialogs.h"
#include "app/settings/settings_dialog.h"
#include "app/settings/settings_part.h"
#include "app_core/shared_services.h"
#include "platform/core/text_codec.h"
#include "platform/ini/ini_file.h"
#include "tests/app/main_window_fixture.h"
#include "tests/app/modal_dialogs.h"
#include "tests/peers/dialup/fake_network_manager.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::test {
namespace {
namespace fs = std::filesystem;
using app::Settings;
using app::TfmOptions;

print::CupsPrinter Printer(const char* name, const char* description, const char* uri) {
    print::CupsPrinter p;
    p.name = name;
    p.description = description;
    p.device_uri = uri;
    return p;
}

// What a computer offers the dialog: a paper printer, the fax printer (a queue on our backend,
// described by its printer name), a second paper printer; three ports; two dial-up entries.
app::OptionsSources Computer() {
    // The sources are callables, so a test can swap one in sources_ before Open() or set it to
    // nullptr for a computer without that kind of device. Tests compare whole lists, so the names
    // and their order count.
    app::OptionsSources s;
    s.printers = [] {
        return std::vector<print::CupsPrinter>{
            Printer("Office_Laser", "Office Laser", "ipp://10.0.0.9/ipp/print"),
            Printer("VED_Ize_Zedazez", "VED Ize Zedazez", "orvanefax:/"),
            Printer("Front_Desk", "Front desk", "usb://HP/DeskJet")};
    };
    s.ports = [] { return std::vector<std::string>{"COM1", "/dev/ttyUSB0", "/dev/ttyACM0"}; };
    s.line_devices = [] { return std::vector<std::string>{"/dev/ttyACM0"}; };
    s.dialup_entries = [] { return std::vector<std::string>{"Provider A", "Provider B"}; };
    // Three modems for three outcomes when one is picked: the port is in the port list as written,
    // it is there in other case ("com1" against "COM1"), or it is missing ("/dev/ttyUSB7").
    // ListModemsTakesThePortOfTheChosenModem addresses them by row, so new ones belong at the end.
    s.modems = [] {
        return std::vector<comm::ModemDevice>{
            {"USR5637 56K Faxmodem", "U.S. Robotics (cdc_acm)", "/dev/ttyACM0"},
            {"", "serial8250", "com1"},
            {"Gone Modem", "pl2303", "/dev/ttyUSB7"}};
    };
    return s;
}

QStringList Items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// The line edit inside an up-down field, where its text is typed.
QLineEdit* TextOf(QSpinBox* spin) {
    // QSpinBox keeps its lineEdit() protected, so the editor is looked up as a child. It can hold
    // text that value() could not express, such as an empty field.
    return spin->findChild<QLineEdit*>();
}

// Picks an item as a user would. setCurrentIndex() does not emit activated(), which Qt sends for a
// user's choice, so the signal is emitted by hand. If the text is missing, the ASSERT leaves this
// helper alone and the calling test goes on with a failure recorded.
void Choose(QComboBox* combo, const QString& text) {
    const int i = combo->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    combo->setCurrentIndex(i);
    emit combo->activated(i);
}

// Common ground for the dialog tests: loaded settings in the globals, the made-up computer in
// sources_, and prompts that record messages. A test changes the globals and sources_ first and
// calls Open() afterwards, because the dialog is filled from both when it is shown.
class SettingsDialogTest : public AppCoreTest {
protected:
    void SetUp() override {
        AppCoreTest::SetUp();
        app::LoadSettings();
        sources_ = Computer();
    }
    std::unique_ptr<TfmOptions> Open() {
        auto d = std::make_unique<TfmOptions>(prompts_, sources_);
        d->show();
        return d;
    }
    ScriptedPrompts prompts_;
    app::OptionsSources sources_;
};

// The settings that have one control each: texts, check boxes and numbers.
using TextRow = std::pair<std::string Settings::*, QLineEdit * TfmOptions::*>;
using CheckRow = std::pair<bool Settings::*, QCheckBox * TfmOptions::*>;
using NumberRow = std::pair<int Settings::*, QSpinBox * TfmOptions::*>;
// Row numbers matter: rows 6, 10 and 13 are the passwords and row 7 is the cover page, and the
// save test names them by number. Inserting a row higher up shifts those numbers, so add new rows
// at the end or adjust the test.
const TextRow kTexts[] = {
    {&Settings::mailserver, &TfmOptions::Edit1},
    {&Settings::mailuser, &TfmOptions::Edit2},
    {&Settings::mailname, &TfmOptions::Edit3},
    {&Settings::mailaddress, &TfmOptions::Edit4},
    {&Settings::mailreplyto, &TfmOptions::Edit5},
    {&Settings::popserver, &TfmOptions::Edit7},
    {&Settings::poppassword, &TfmOptions::Edit8},
    {&Settings::faxcoverpage, &TfmOptions::Edit9},
    {&Settings::vf_PopServer, &TfmOptions::ebPopserver},
    {&Settings::vf_PopUser, &TfmOptions::ebPopUser},
    {&Settings::vf_PopPassword, &TfmOptions::ebPopPassword},
    {&Settings::vf_FtpServer, &TfmOptions::ebFtpServer},
    {&Settings::vf_FtpUser, &TfmOptions::ebFtpUser},
    {&Settings::vf_FtpPassword, &TfmOptions::ebFtpPassword},
    {&Settings::vf_FtpDirectory, &TfmOptions::ebftpDirectory},
    {&Settings::vf_LanPath, &TfmOptions::ebLanPath},
};
// A row here is tested in both directions: the first test sets even rows on and odd rows off and
// compares the boxes; the save test flips each box and expects the opposite of the old value after
// a reload.
const CheckRow kChecks[] = {
    {&Settings::ShowScannerSetupBeforeScan, &TfmOptions::cbShowScannerSetupBeforeScan},
    {&Settings::PauseAfterScan, &TfmOptions::CheckBox1},
    {&Settings::ZipAttachments, &TfmOptions::cbZipAttachments},
    {&Settings::usedialupnetworking, &TfmOptions::cbUseDialupNetworking},
    {&Settings::AlwaysDisconnect, &TfmOptions::cbAlwaysDisconnect},
    {&Settings::AlwaysDisconnectSend, &TfmOptions::cbDisconnectSend},
    {&Settings::AutoPrintIncomingFaxes, &TfmOptions::cbAutoPrintFax},
    {&Settings::BlindDial, &TfmOptions::cbBlindDial},
    {&Settings::ZipFaxes, &TfmOptions::cbZip},
    {&Settings::vf_AutoPrint, &TfmOptions::cbvfAutoPrint},
    {&Settings::MinimizeOnStartup, &TfmOptions::cbMinimizeOnStartup},
    {&Settings::MonitorOnStartup, &TfmOptions::cbMonitorOnStartup},
    {&Settings::ClearCopiesOnExit, &TfmOptions::cbClearCopies},
    {&Settings::ClearScanningOnExit, &TfmOptions::cbClearScanning},
    {&Settings::WindowsAutoStart, &TfmOptions::cbWindowsAutoStart},
    {&Settings::NeverForward, &TfmOptions::cbNeverForward},
    {&Settings::UseImagingPrinter, &TfmOptions::cbUseImagingPrinter},
    {&Settings::DisableSound, &TfmOptions::cbDisableSound},
};
// The order is shared with the two numbers[] arrays in the tests: mail timeout, answer ring,
// redial attempts, poll delay. A new row needs a value at the same place in both arrays, or the
// loops read past their end.
const NumberRow kNumbers[] = {{&Settings::mailtimeout, &TfmOptions::Edit6},
                              {&Settings::AnswerOnRing, &TfmOptions::Edit11},
                              {&Settings::RedialAttempts, &TfmOptions::Edit10},
                              {&Settings::vf_Delay, &TfmOptions::ebvfDelay}};

// Each text setting holds a text of its own, with a character beyond ASCII.
std::string TextFor(std::size_t row, const char* prefix) {
    // The row number makes the texts differ, so two swapped controls are noticed: row 6 with the
    // prefix "new " gives "new café 6". The byte \xe9 is é in Windows-1252.
    return std::string(prefix) + "caf\xe9 " + std::to_string(row);
}

// Opens two dialogs on the same globals object, first with a listed modem, FTP and a fixed cover
// page, then with those switched off. Values not changed in between, such as DefaultSizeIndex,
// carry over to the second.
TEST_F(SettingsDialogTest, ShowsEverySettingInItsControl) {
    Settings& s = app::Globals();
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        s.*(kTexts[i].first) = TextFor(i, "");
    for (std::size_t i = 0; i < std::size(kChecks); ++i)
        s.*(kChecks[i].first) = i % 2 == 0;
    const int numbers[] = {45, 4, 7, 90};
    for (std::size_t i = 0; i < std::size(kNumbers); ++i)
        s.*(kNumbers[i].first) = numbers[i];
    s.vf_MachineID = "042";
    s.PrintTo = "Front_Desk";
    s.FaxTo = "VED_Ize_Zedazez";
    s.ComPort = "/dev/ttyUSB0";
    s.dialupservice = "Provider B";
    s.UseTapi = true;
    s.TapiDevice = "/dev/ttyACM0";
    s.mo_tone = false;
    s.mo_send_baud = 14400;
    s.mo_recv_baud = 4800;
    s.FlatBed = false;
    s.UseSelelectedSize = true;
    s.DefaultSizeIndex = 1;
    s.PromptForCoverPage = false;
    s.AlwaysUseThisPage = true;
    s.FaxClass = 2;
    s.vf_UseFtp = true;

    auto d = Open();
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        EXPECT_EQ((d.get()->*(kTexts[i].second))->text(), platform::FromCp1252(TextFor(i, ""))) << i;
    for (std::size_t i = 0; i < std::size(kChecks); ++i)
        EXPECT_EQ((d.get()->*(kChecks[i].second))->isChecked(), i % 2 == 0) << i;
    for (std::size_t i = 0; i < std::size(kNumbers); ++i)
        EXPECT_EQ((d.get()->*(kNumbers[i].second))->value(), numbers[i]) << i;
    EXPECT_EQ(d->ebMachineid->text(), "042");
    EXPECT_EQ(d->PrintCombo->currentText(), "Front_Desk");
    EXPECT_EQ(d->Faxtocombo->currentText(), "VED_Ize_Zedazez");
    EXPECT_EQ(Items(d->PortCombo), (QStringList{"COM1", "/dev/ttyUSB0", "/dev/ttyACM0"}));
    EXPECT_EQ(d->PortCombo->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(d->DialupServiceCombo->currentText(), "Provider B");
    EXPECT_TRUE(d->cbUseTapi->isChecked());
    EXPECT_EQ(d->TapiCombo->currentText(), "/dev/ttyACM0");
    EXPECT_TRUE(d->rbPulse->isChecked());
    EXPECT_EQ(d->SendBaudCombo->currentText(), "14400");
    EXPECT_EQ(d->RecvBaudCombo->currentText(), "4800");
    EXPECT_TRUE(d->rbADF->isChecked());
    EXPECT_TRUE(d->rbSelectedSize->isChecked());
    EXPECT_EQ(d->PaperSizeCombo->currentIndex(), 1);
    EXPECT_EQ(d->PaperSizeCombo->currentText(), "A4 (210 x 297 mm)");
    EXPECT_TRUE(d->rbAlwaysUseThisCoverPage->isChecked());
    EXPECT_TRUE(d->rbClass2->isChecked());
    EXPECT_TRUE(d->rbUseFTPVFM->isChecked());
    EXPECT_EQ(d->PageControl1->currentIndex(), 0);
    EXPECT_EQ(d->windowTitle(), "Settings");
    const QStringList pages = {"Devices", "Email", "Internet", "Fax Options", "Virtual Fax", "General"};
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(d->PageControl1->tabText(i), pages[i]);
    // Passwords are never shown.
    for (QLineEdit* password : {d->Edit8, d->ebPopPassword, d->ebFtpPassword})
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);

    // The enable rules hold for what was filled.
    EXPECT_TRUE(d->TapiCombo->isEnabled() && d->DialingGroup->isEnabled() && d->SendBaudCombo->isEnabled());
    // The port list and the two links, Label31 for the modem list and Label32 for the modem
    // options, belong to the mode without a listed modem, so they are off while cbUseTapi is
    // checked.
    EXPECT_FALSE(d->PortCombo->isEnabled() || d->Label31->isEnabled() || d->Label32->isEnabled());
    EXPECT_TRUE(d->Edit9->isEnabled() && d->btnBrowse->isEnabled());
    EXPECT_TRUE(d->PaperSizeCombo->isEnabled());
    EXPECT_TRUE(d->FtpGroup->isEnabled() && d->GroupBox8->isEnabled());
    EXPECT_FALSE(d->PopGroup->isEnabled() || d->LanGroup->isEnabled());

    // Radio groups that no setting points into stay empty; the rules follow the buttons.
    s.FaxClass = 7;
    // FaxClass 7 fits none of the three class buttons. PromptForCoverPage is still false from
    // above, so clearing AlwaysUseThisPage leaves no cover page flag for a button to show.
    s.AlwaysUseThisPage = false;
    s.vf_UseFtp = false;
    s.UseSelelectedSize = false;
    s.UseTapi = false;
    s.dialupservice = "";
    auto other = Open();
    EXPECT_EQ(other->DialupServiceCombo->currentIndex(), -1); // nothing chosen for the user
    // TapiDevice still names "/dev/ttyACM0", yet nothing is selected, because UseTapi is off.
    EXPECT_EQ(other->TapiCombo->currentIndex(), -1);
    EXPECT_FALSE(other->rbClass1->isChecked() || other->rbClass2->isChecked() ||
                 other->rbDetectClass->isChecked());
    EXPECT_FALSE(other->rbUseNoCoverPage->isChecked() || other->rbPromptForCoverPage->isChecked() ||
                 other->rbAlwaysUseThisCoverPage->isChecked());
    EXPECT_FALSE(other->Edit9->isEnabled());
    // Unlike the cover page and fax class groups, this one has a fallback: with no transport flag
    // set, the button for no virtual faxes is checked, and so GroupBox8 is off.
    EXPECT_TRUE(other->rbNoVirtualFax->isChecked());
    EXPECT_FALSE(other->GroupBox8->isEnabled() || other->FtpGroup->isEnabled());
    EXPECT_TRUE(other->rbCustomSize->isChecked());
    EXPECT_FALSE(other->PaperSizeCombo->isEnabled());
    other->rbSelectedSize->setChecked(true); // offers the default size
    EXPECT_TRUE(other->PaperSizeCombo->isEnabled());
    EXPECT_EQ(other->PaperSizeCombo->currentIndex(), 1);
    EXPECT_TRUE(other->cbNoUseTapi->isChecked());
    EXPECT_TRUE(other->PortCombo->isEnabled() && other->Label31->isEnabled() &&
                other->SpecialNote->isEnabled());
    EXPECT_FALSE(other->TapiCombo->isEnabled() || other->DialingGroup->isEnabled() ||
                 other->RecvBaudCombo->isEnabled());
}

// Everything edited comes back after OK, is saved, and a later start reads it again; the
// passwords are in the private file only in scrambled form.
TEST_F(SettingsDialogTest, OkTakesEveryEditAndSavesItScrambledInAPrivateFile) {
    // Runs the whole path of a settings change: ShowSettings(), edits in the dialog, OK, the file,
    // and a reload into blank settings. FaxTo is left alone in the dialog and must come back
    // unchanged.
    Settings& s = app::Globals();
    s.FaxTo = "VED_Ize_Zedazez";
    s.PrintTo = "Office_Laser";
    s.ComPort = "COM1";
    s.mo_tone = true;
    app::TSettingsDialogPart part(prompts_, nullptr);
    part.Sources = sources_;
    int confirmed = 0;
    QObject::connect(&part, &app::TSettingsDialogPart::SettingsConfirmed, [&] { ++confirmed; });

    // In the order of kNumbers: the upper ends for timeout, ring and poll delay, the lower end for
    // redial attempts. A check that shut out its own limits would stop OK, and confirmed would
    // stay 0.
    const int numbers[] = {3200, 10, 1, 1800}; // each field's end of range
    std::vector<bool> checks_before;
    for (const CheckRow& row : kChecks)
        checks_before.push_back(s.*(row.first));
    // This has to be set up before ShowSettings(), which returns after the dialog has closed; the
    // lambda runs in between, once the dialog is on screen. It must end by closing the dialog, or
    // the test would hang.
    WhenShown<TfmOptions>([&](TfmOptions& d) {
        for (std::size_t i = 0; i < std::size(kTexts); ++i)
            (d.*(kTexts[i].second))->setText(platform::FromCp1252(TextFor(i, "new ")));
        for (const CheckRow& row : kChecks)
            (d.*(row.second))->setChecked(!(d.*(row.second))->isChecked());
        d.rbUseLanVFM->setChecked(true); // the poll field is enabled for a transport only
        for (std::size_t i = 0; i < std::size(kNumbers); ++i) {
            // Typing goes through the key handling of the field, which setValue() would bypass.
            // selectAll() makes the first key replace the old number instead of adding digits to
            // it.
            QLineEdit* text = TextOf(d.*(kNumbers[i].second));
            text->selectAll();
            QTest::keyClicks(text, QString::number(numbers[i]));
        }
        d.ebMachineid->setText("7");
        Choose(d.PrintCombo, "Front_Desk");
        d.PortCombo->setCurrentText("/dev/ttyACM0");
        Choose(d.DialupServiceCombo, "Provider A");
        d.cbUseTapi->setChecked(true);
        Choose(d.TapiCombo, "/dev/ttyACM0");
        // Dialling and speeds are taken from the dialog because cbUseTapi was checked above;
        // without it OK leaves these three settings as they were.
        d.rbPulse->setChecked(true);
        d.SendBaudCombo->setCurrentText("12000");
        d.RecvBaudCombo->setCurrentText("7200");
        d.rbADF->setChecked(true);
        d.rbSelectedSize->setChecked(true);
        // Index 12 is Legal in the paper size list. The length that goes with it is stored too, so
        // DefaultPageLength must read 14.0 after the reload.
        d.PaperSizeCombo->setCurrentIndex(12);
        d.rbUseNoCoverPage->setChecked(true);
        d.rbDetectClass->setChecked(true);
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    part.ShowSettings();
    EXPECT_EQ(confirmed, 1);
    // The streamed message is evaluated only when the check fails, so front() is not reached while
    // warned is empty.
    EXPECT_TRUE(prompts_.warned.empty()) << prompts_.warned.front().toStdString();

    struct stat st {};
    ASSERT_EQ(::stat(IniPath().c_str(), &st), 0);
    // The mask drops the file type bits of st_mode. What remains must be read and write for the
    // owner and nothing for group and others, since the file holds passwords.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string file = ReadFile(IniPath());
    // The search works because these texts are part of no other row's text. It would not for row
    // 1, say: "new café 1" also begins the text of row 10.
    for (std::size_t i : {6u, 10u, 13u}) // the three passwords
        EXPECT_EQ(file.find(TextFor(i, "new ")), std::string::npos) << file;

    // A later start reads the same.
    s = Settings{};
    // s refers to the globals themselves and has just been blanked, so what it holds after this
    // call did not survive in memory. The passwords must come back readable, which shows that the
    // scrambling can be undone.
    app::LoadSettings();
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        EXPECT_EQ(s.*(kTexts[i].first), TextFor(i, "new ")) << i;
    for (std::size_t i = 0; i < std::size(kChecks); ++i)
        EXPECT_EQ(s.*(kChecks[i].first), !checks_before[i]) << i;
    for (std::size_t i = 0; i < std::size(kNumbers); ++i)
        EXPECT_EQ(s.*(kNumbers[i].first), numbers[i]) << i;
    EXPECT_EQ(s.vf_MachineID, "7");
    EXPECT_EQ(s.PrintTo, "Front_Desk");
    EXPECT_EQ(s.FaxTo, "VED_Ize_Zedazez");
    EXPECT_EQ(s.ComPort, "/dev/ttyACM0");
    EXPECT_EQ(s.dialupservice, "Provider A");
    EXPECT_TRUE(s.UseTapi);
    EXPECT_EQ(s.TapiDevice, "/dev/ttyACM0");
    EXPECT_FALSE(s.mo_tone);
    EXPECT_EQ(s.mo_send_baud, 12000);
    EXPECT_EQ(s.mo_recv_baud, 7200);
    EXPECT_FALSE(s.FlatBed);
    EXPECT_TRUE(s.UseSelelectedSize);
    EXPECT_EQ(s.DefaultSizeIndex, 12);
    EXPECT_DOUBLE_EQ(s.DefaultPageLength, 14.0); // Legal
    EXPECT_TRUE(s.DoNotUseCoverPage);
    EXPECT_FALSE(s.PromptForCoverPage || s.AlwaysUseThisPage);
    EXPECT_EQ(s.DefaultCoverPage, TextFor(7, "new "));
    EXPECT_EQ(s.FaxClass, 0);
    // The transport is kept as separate flags, and OK must leave exactly one of the four set.
    EXPECT_TRUE(s.vf_UseLan);
    EXPECT_FALSE(s.vf_UsePop || s.vf_UseFtp || s.NoVirtualFaxTransport);
}

// The dialling and speed controls belong to a listed modem. With none in use they are disabled,
// and OK neither checks nor copies them, so a leftover text cannot block the user.
TEST_F(SettingsDialogTest, WithoutTapiTheDevicesPageSpeedsAndToneAreNotTaken) {
    Settings& s = app::Globals();
    s.ComPort = "COM1";
    s.mo_tone = true;
    s.mo_send_baud = 9600;
    auto d = Open();
    ASSERT_TRUE(d->cbNoUseTapi->isChecked());
    d->rbPulse->setChecked(true);
    d->SendBaudCombo->setCurrentText("nonsense"); // disabled and not looked at
    d->Button1Click();
    ASSERT_TRUE(d->Confirmed);
    // CopyToSettings() writes into the object it is given. Starting from a copy of the globals
    // makes a skipped setting show its stored value, here tone and 9600.
    Settings copy = s;
    d->CopyToSettings(copy);
    EXPECT_TRUE(copy.mo_tone);
    EXPECT_EQ(copy.mo_send_baud, 9600);
    EXPECT_FALSE(copy.UseTapi);
}

// Filling the dialog is enough to change the globals here: without a line device the stored choice
// cannot be met, so UseTapi and TapiDevice are cleared at once and the user falls back to the port
// list. Cancel does not bring them back.
TEST_F(SettingsDialogTest, NoLineDeviceSwitchesTapiOffEvenWhenCancelled) {
    sources_.line_devices = nullptr;
    Settings& s = app::Globals();
    s.UseTapi = true;
    s.TapiDevice = "/dev/ttyACM0";
    s.ComPort = "COM1";
    auto d = Open();
    EXPECT_FALSE(d->cbUseTapi->isEnabled());
    EXPECT_TRUE(d->cbNoUseTapi->isChecked());
    EXPECT_TRUE(d->PortCombo->isEnabled());
    EXPECT_FALSE(d->TapiCombo->isEnabled());
    EXPECT_FALSE(s.UseTapi);
    EXPECT_EQ(s.TapiDevice, "");
    d->Button2Click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d->Confirmed);
    EXPECT_FALSE(s.UseTapi);
}

TEST_F(SettingsDialogTest, TheLineMustBeChosen) {
    struct Case {
        const char* what;
        bool tapi;
        const char* port;
        const char* sound;
        const char* warning;
    } cases[] = {
        {"listed modem not chosen", true, "COM1", "alert.wav",
         "If using a modem the system lists, you must choose that modem"},
        {"port empty", false, "", "Alert.wav",
         "If not using the system's modem list, you must select a com port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts_ = ScriptedPrompts{};
        app::Globals().ComPort = c.port;
        auto d = Open();
        // OK is pressed from the last page, so the jump back to Devices, page 0, is seen to come
        // from the check.
        d->PageControl1->setCurrentIndex(5);
        d->cbUseTapi->setChecked(c.tapi);
        d->Button1Click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->Confirmed);
        ASSERT_EQ(prompts_.warned.size(), 1u);
        EXPECT_EQ(prompts_.warned[0], c.warning);
        EXPECT_EQ(prompts_.sounds, std::vector<std::string>{c.sound});
        EXPECT_EQ(d->PageControl1->currentIndex(), 0);
    }
}

// Nothing is taken until every number is one its field takes; the warning names the field and
// the field's page comes up.
TEST_F(SettingsDialogTest, BadNumbersAreNamedAndNothingIsTaken) {
    // spoil puts the bad input into an open dialog; page is the index of the tab that must come
    // up: 0 Devices, 1 Email, 3 Fax Options, 4 Virtual Fax.
    struct Case {
        const char* what;
        std::function<void(TfmOptions&)> spoil;
        QString warning;
        int page;
    } cases[] = {
        {"redial emptied", [](TfmOptions& d) { TextOf(d.Edit10)->setText(""); },
         "\"Redial Attempts\" must be a number from 1 to 10.", 3},
        {"timeout text", [](TfmOptions& d) { TextOf(d.Edit6)->setText("abc"); },
         "\"Mail Server Timeout\" must be a number from 0 to 3200.", 1},
        {"timeout too big", [](TfmOptions& d) { TextOf(d.Edit6)->setText("5000"); },
         "\"Mail Server Timeout\" must be a number from 0 to 3200.", 1},
        {"ring emptied", [](TfmOptions& d) { TextOf(d.Edit11)->setText(""); },
         "\"Answer on Ring\" must be a number from 1 to 10.", 3},
        {"poll zero", [](TfmOptions& d) { TextOf(d.ebvfDelay)->setText("0"); },
         "\"Check for Virtual Faxes every\" must be a number from 1 to 1800.", 4},
        {"TAPI send speed",
         [](TfmOptions& d) {
             // The speeds are looked at with a listed modem in use. A device must be chosen as
             // well, so that the speed is the one thing wrong.
             d.cbUseTapi->setChecked(true);
             Choose(d.TapiCombo, "/dev/ttyACM0");
             // These are two letters O, not zeros: the text looks like 9600 and is no number.
             d.SendBaudCombo->setCurrentText("96OO");
         },
         "\"Maximum Baud Rate for Sending Faxes\" must be one of 2400, 4800, 7200, 9600, 12000, 14400.", 0},
        {"TAPI speed out of the list",
         [](TfmOptions& d) {
             d.cbUseTapi->setChecked(true);
             Choose(d.TapiCombo, "/dev/ttyACM0");
             // 33600 is a proper number, which shows that a speed must be in the list and not just
             // parse.
             d.RecvBaudCombo->setCurrentText("33600");
         },
         "\"Maximum Baud Rate for Receiving Faxes\" must be one of 2400, 4800, 7200, 9600, 12000, 14400.", 0},
    };
    Settings& s = app::Globals();
    s.ComPort = "COM1";
    s.TapiDevice = "/dev/ttyACM0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts_ = ScriptedPrompts{};
        auto d = Open();
        // These two edits are valid and stand for the rest of the dialog. If settings were copied
        // field by field during the checks, one of them could already have reached the globals
        // when the bad number was found.
        d->Edit1->setText("smtp.changed.example");
        d->cbDisableSound->setChecked(true);
        c.spoil(*d);
        d->PageControl1->setCurrentIndex(5);
        d->Button1Click();
        EXPECT_TRUE(d->isVisible());
        EXPECT_FALSE(d->Confirmed);
        ASSERT_EQ(prompts_.warned.size(), 1u);
        EXPECT_EQ(prompts_.warned[0], c.warning);
        EXPECT_EQ(d->PageControl1->currentIndex(), c.page);
        EXPECT_EQ(s.mailserver, "");
        EXPECT_FALSE(s.DisableSound);
    }
}

TEST_F(SettingsDialogTest, DigitFieldsTakeDigitsAndBackspace) {
    // One-digit start values: after the refused keys the field must still show one character, and
    // a single backspace must empty it.
    app::Globals().RedialAttempts = 3;
    app::Globals().AnswerOnRing = 2;
    auto d = Open();
    for (QSpinBox* field : {d->Edit10, d->Edit11}) {
        SCOPED_TRACE(field == d->Edit10 ? "redial" : "ring");
        field->setFocus();
        // End puts the cursor behind the digit with nothing selected; otherwise the backspace
        // below could miss it.
        QTest::keyClick(field, Qt::Key_End);
        QTest::keyClicks(field, "x-+ ");
        EXPECT_EQ(field->text().size(), 1);
        QTest::keyClick(field, Qt::Key_Backspace);
        // Empty is allowed while typing though the range starts at 1; it is refused at OK, as
        // BadNumbersAreNamedAndNothingIsTaken shows.
        EXPECT_EQ(field->text(), "");
        // The a is dropped and the other two keys stay, giving "10", the top of the range. Two
        // backspaces then empty the field again, so the 5 stands alone.
        QTest::keyClicks(field, "1a0");
        EXPECT_EQ(field->text(), "10");
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, "5");
        EXPECT_EQ(field->value(), 5);
    }
}

TEST_F(SettingsDialogTest, TheFaxPrinterIsNoPaperPrinter) {
    // Five ways to recognise the fax printer: its queue name, its description, its name with
    // blanks, the scheme of the backend in the device uri, and the queue name followed by "/" and
    // an instance. Where a field is empty, the match has to come from the others.
    struct Case {
        const char* what;
        print::CupsPrinter fax;
    } cases[] = {
        {"queue named after it", Printer("VED_Ize_Zedazez", "", "")},
        {"described as it", Printer("faxq", "VED Ize Zedazez", "ipp://localhost/printers/faxq")},
        {"named as it", Printer("VED Ize Zedazez", "", "")},
        {"on our backend", Printer("Renamed_Fax", "Renamed", "orvanefax:/")},
        {"an instance of its queue", Printer("VED_Ize_Zedazez/fine", "", "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts_ = ScriptedPrompts{};
        sources_.printers = [&] {
            return std::vector<print::CupsPrinter>{Printer("Office_Laser", "Office Laser", ""), c.fax};
        };
        app::Globals().PrintTo = c.fax.name; // an earlier choice of it
        app::Globals().FaxTo = c.fax.name;
        auto d = Open();
        EXPECT_EQ(Items(d->PrintCombo), QStringList{"Office_Laser"});
        // PrintTo names the fax printer, which the paper list leaves out, so no entry is selected
        // rather than another printer being put in its place.
        EXPECT_EQ(d->PrintCombo->currentIndex(), -1);
        EXPECT_EQ(Items(d->Faxtocombo), (QStringList{"Office_Laser", QString::fromStdString(c.fax.name)}));
        EXPECT_EQ(d->Faxtocombo->currentText(), QString::fromStdString(c.fax.name));

        // Choosing a paper printer as the fax printer is questioned; No goes back to the fax printer.
        prompts_.answers = {app::Prompts::Answer::No, app::Prompts::Answer::Yes};
        // The answers are used up in order: this first choice meets No and is undone, the same
        // choice below meets Yes and stays. The question names the fax printer by its queue name,
        // which is why the expected text is built from c.fax.name.
        Choose(d->Faxtocombo, "Office_Laser");
        ASSERT_EQ(prompts_.asked.size(), 1u);
        EXPECT_EQ(prompts_.asked[0], "You should not normally need to change the Fax Device setting.\nThe "
                                     "Fax Device setting should be "
                                     "\n\"" +
                                         QString::fromStdString(c.fax.name) +
                                         "\".\n\nDo you want to change this setting anyway ?");
        EXPECT_EQ(d->Faxtocombo->currentText(), QString::fromStdString(c.fax.name));
        Choose(d->Faxtocombo, "Office_Laser");
        EXPECT_EQ(d->Faxtocombo->currentText(), "Office_Laser");
        Choose(d->Faxtocombo, QString::fromStdString(c.fax.name));
        EXPECT_EQ(prompts_.asked.size(), 2u); // choosing the fax printer asks nothing
    }
}

// Opening and confirming must not turn an unlisted printer, dial-up entry or port into an empty
// setting. Printers and dial-up entries have no source at all here; the port source stays but does
// not name "/dev/ttyS9".
TEST_F(SettingsDialogTest, ThePrintersChosenBeforeStayWhenTheSystemDoesNotListThem) {
    sources_.printers = nullptr;
    sources_.dialup_entries = nullptr;
    Settings& s = app::Globals();
    s.PrintTo = "Office_Laser";
    s.FaxTo = "VED_Ize_Zedazez";
    s.dialupservice = "Provider A";
    s.ComPort = "/dev/ttyS9";
    auto d = Open();
    d->Button1Click();
    ASSERT_TRUE(d->Confirmed);
    Settings copy = s;
    d->CopyToSettings(copy);
    EXPECT_EQ(copy.PrintTo, "Office_Laser");
    EXPECT_EQ(copy.FaxTo, "VED_Ize_Zedazez");
    EXPECT_EQ(copy.dialupservice, "Provider A");
    EXPECT_EQ(copy.ComPort, "/dev/ttyS9");
}

TEST_F(SettingsDialogTest, ThePaperPrinterCannotBeTheFaxPrinterBefore) {
    Settings& s = app::Globals();
    s.FaxTo = "Front_Desk"; // a paper printer was taken as the fax printer
    s.PrintTo = "Office_Laser";
    s.NormalPrinterName = "";
    s.ComPort = "COM1";
    auto d = Open();
    Choose(d->PrintCombo, "Front_Desk");
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_EQ(prompts_.warned[0],
              "The Default Printer and Fax Driver settings cannot be the same.\nPlease set the "
              "Default Printer to the PRINTER you will use for printing.");
    d->Button1Click();
    Settings copy = s;
    // The refused choice must not reach PrintTo. The copy is given "Office_Laser" in both PrintTo
    // and NormalPrinterName, so that name is the one result to expect.
    copy.NormalPrinterName = "Office_Laser";
    d->CopyToSettings(copy);
    EXPECT_EQ(copy.PrintTo, "Office_Laser");
}

// Only the first show fills the dialog; a modem dialog refreshes the port list and the modem's
// values but keeps whatever the user typed or chose elsewhere.
TEST_F(SettingsDialogTest, FillingNeverWipesEdits) {
    // Edits live in the controls until OK, so refilling a control from the settings would lose
    // them. The first half hides and shows the dialog; the second opens the modem options from it,
    // which bring back new values for some controls.
    Settings& s = app::Globals();
    s.ComPort = "COM1";
    s.mailserver = "smtp.stored.example";
    auto d = Open();
    d->Edit1->setText("smtp.typed.example");
    d->PortCombo->setCurrentText("/dev/ttyUSB0");
    d->cbMinimizeOnStartup->setChecked(true);
    TextOf(d->Edit10)->setText("9");

    d->hide(); // a message box or another window took the focus
    d->show();
    EXPECT_EQ(d->Edit1->text(), "smtp.typed.example");

    // A modem is plugged in meanwhile; the modem options change the speed and dialling.
    int listings = 0;
    // The first call lists two ports; later calls add "/dev/ttyACM1". Finding that port in the
    // combo box shows that the list was read again.
    sources_.ports = [&listings] {
        std::vector<std::string> ports{"COM1", "/dev/ttyUSB0"};
        if (++listings > 1) ports.push_back("/dev/ttyACM1");
        return ports;
    };
    d = Open();
    d->Edit1->setText("smtp.typed.example");
    d->PortCombo->setCurrentText("/dev/ttyUSB0");
    WhenShown<app::TFmModemOptions>([](app::TFmModemOptions& m) {
        m.SendBaudCombo->setCurrentText("14400");
        m.rbPulseDialing->setChecked(true);
        QTest::mouseClick(m.Button1, Qt::LeftButton);
    });
    emit d->Label32->linkActivated("#");
    EXPECT_EQ(Items(d->PortCombo), (QStringList{"COM1", "/dev/ttyUSB0", "/dev/ttyACM1"}));
    EXPECT_EQ(d->Edit1->text(), "smtp.typed.example");
    EXPECT_EQ(d->PortCombo->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(d->SendBaudCombo->currentText(), "14400");
    EXPECT_TRUE(d->rbPulse->isChecked());
    // The modem options save on their own OK, while the settings dialog is still open. They write
    // the stored settings, so the mail server typed but not confirmed stays out of both the
    // globals and the file.
    EXPECT_EQ(s.mo_send_baud, 14400);
    EXPECT_FALSE(s.mo_tone);
    EXPECT_EQ(s.mailserver, "smtp.stored.example");
    EXPECT_EQ(ini::IniFile(IniPath()).ReadString("settings", "mo_send_baud", ""), "14400");
    // The default "x" tells a missing key from a stored value.
    EXPECT_EQ(ini::IniFile(IniPath()).ReadString("settings", "mailserver", "x"), "smtp.stored.example");
}

TEST_F(SettingsDialogTest, ListModemsTakesThePortOfTheChosenModem) {
    struct Case {
        const char* what;
        int row;              // -1: cancelled
        const char* expected; // the port shown afterwards
    } cases[] = {
        {"USB modem", 0, "/dev/ttyACM0"},
        {"port named in other case", 1, "COM1"},
        {"port not in the list", 2, "/dev/ttyUSB0"},
        {"cancelled", -1, "/dev/ttyUSB0"},
    };
    // The port picked in a round goes no further than that round's dialog, since it is not
    // confirmed; the next one starts from this port again.
    app::Globals().ComPort = "/dev/ttyUSB0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto d = Open();
        bool disabled_before = false;
        QStringList first_row;
        WhenShown<app::TFmListModems>([&](app::TFmListModems& m) {
            disabled_before = !m.btnUseSelected->isEnabled();
            for (int col = 0; col < 3; ++col)
                first_row << m.ListView1->topLevelItem(0)->text(col);
            if (c.row < 0) {
                QTest::mouseClick(m.btnCancel, Qt::LeftButton);
                return;
            }
            m.ListView1->setCurrentItem(m.ListView1->topLevelItem(c.row));
            EXPECT_TRUE(m.btnUseSelected->isEnabled());
            QTest::mouseClick(m.btnUseSelected, Qt::LeftButton);
        });
        emit d->Label31->linkActivated("#");
        EXPECT_TRUE(disabled_before);
        EXPECT_EQ(first_row,
                  (QStringList{"USR5637 56K Faxmodem", "U.S. Robotics (cdc_acm)", "/dev/ttyACM0"}));
        // For row 1 the modem says "com1" and the box shows "COM1", the spelling in the port list.
        // The port of row 2 is not in that list, so the box keeps "/dev/ttyUSB0", the same as
        // after Cancel.
        EXPECT_EQ(d->PortCombo->currentText(), c.expected);
    }
    // No modem at all: an empty list, only Cancel helps.
    sources_.modems = nullptr;
    app::TFmListModems empty({});
    EXPECT_EQ(empty.ListView1->topLevelItemCount(), 0);
    EXPECT_FALSE(empty.btnUseSelected->isEnabled());
}

TEST_F(SettingsDialogTest, ModemResetStringsFollowTheCheckBox) {
    // before and after are the texts of beforereset and afterreset, which belong to send_reset and
    // recv_reset. In the last case the box starts checked and the click clears it; the empty send
    // string then gets the proposal "AT&F", while the stored "ATH" is kept.
    struct Case {
        const char* what;
        bool noreset;
        const char *send_reset, *recv_reset;
        bool click; // the user clicks the check box once
        const char *before, *after;
        bool enabled;
    } cases[] = {
        {"proposals", false, "", "", false, "AT&F", "ATZ", true},
        {"stored strings", false, "ATZ0", "AT&F1", false, "ATZ0", "AT&F1", true},
        {"no reset", true, "ATZ0", "AT&F1", false, "", "", false},
        {"checked by the user", false, "ATZ0", "", true, "", "", false},
        {"cleared by the user", true, "", "ATH", true, "AT&F", "ATH", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings& s = app::Globals();
        s.mo_noreset = c.noreset;
        s.mo_send_reset = c.send_reset;
        s.mo_recv_reset = c.recv_reset;
        app::TFmModemOptions m(prompts_);
        m.show();
        if (c.click) QTest::mouseClick(m.cbNoModemInit, Qt::LeftButton);
        EXPECT_EQ(m.beforereset->text(), c.before);
        EXPECT_EQ(m.afterreset->text(), c.after);
        EXPECT_EQ(m.beforereset->isEnabled(), c.enabled);
        EXPECT_EQ(m.afterreset->isEnabled(), c.enabled);
        QTest::mouseClick(m.Button1, Qt::LeftButton);
        ASSERT_EQ(m.result(), QDialog::Accepted);
        m.CopyToSettings(s);
        // What is shown is what is stored: a proposal the user did not touch becomes a setting,
        // and with the box checked the old strings are replaced by empty ones.
        EXPECT_EQ(s.mo_send_reset, c.before);
        EXPECT_EQ(s.mo_recv_reset, c.after);
        EXPECT_EQ(s.mo_noreset, !c.enabled);
    }
}

// Type 0's init strings go to "modems.ini" for the next start; another type's live in this run.
TEST_F(SettingsDialogTest, ModemTypeInitStrings) {
    const fs::path modems = Root() / "modems.ini";
    // Keys are modem type numbers, and the values themselves contain "=", so a line splits at its
    // first one: type 2 sends "ATS7=60".
    WriteFile(modems, "[sending]\n2=ATS7=60\n[receiving]\n2=ATS0=2\n");
    Settings& s = app::Globals();
    s.ComPort = "COM1";
    s.mo_send_init = "ATX1";
    s.mo_recv_init = "ATX2";
    auto d = Open();

    // Opens the modem options by the link, picks a type, notes the strings shown, then types
    // others and confirms. The order inside matters: *shown must be read after activated(), which
    // brings the type's strings, and before setText() overwrites them.
    auto set_type = [&](int type, const char* send, const char* recv, std::pair<QString, QString>* shown) {
        WhenShown<app::TFmModemOptions>([=](app::TFmModemOptions& m) {
            m.modemcombo->setCurrentIndex(type);
            emit m.modemcombo->activated(type);
            *shown = {m.sendinit->text(), m.recvinit->text()};
            m.sendinit->setText(send);
            m.recvinit->setText(recv);
            QTest::mouseClick(m.Button1, Qt::LeftButton);
        });
        emit d->Label32->linkActivated("#");
    };
    std::pair<QString, QString> shown;
    // Type 2 has strings in the file, and these are shown instead of "ATX1" and "ATX2". The typed
    // ones go to the globals while the file keeps its old text.
    set_type(2, "ATS7=90", "ATS0=3", &shown);
    EXPECT_EQ(shown, (std::pair<QString, QString>{"ATS7=60", "ATS0=2"}));
    EXPECT_EQ(s.mo_type, 2);
    EXPECT_EQ(s.mo_send_init, "ATS7=90");
    EXPECT_EQ(s.mo_recv_init, "ATS0=3");
    EXPECT_EQ(ReadFile(modems), "[sending]\n2=ATS7=60\n[receiving]\n2=ATS0=2\n");

    // With no entry for type 0 in the file, the fields keep the strings in use, those typed for
    // type 2 just before. OK then writes type 0's strings to the file and leaves the entry of type
    // 2 alone.
    set_type(0, "ATM0", "ATM1", &shown);
    EXPECT_EQ(shown, (std::pair<QString, QString>{"ATS7=90", "ATS0=3"})); // type 0 has none yet
    const ini::IniFile written(modems);
    EXPECT_EQ(written.ReadString("sending", "0", ""), "ATM0");
    EXPECT_EQ(written.ReadString("receiving", "0", ""), "ATM1");
    EXPECT_EQ(written.ReadString("sending", "2", ""), "ATS7=60");

    // The next start: type 0's strings come from "modems.ini".
    s = Settings{};
    app::LoadSettings();
    EXPECT_EQ(s.mo_type, 0);
    EXPECT_EQ(s.mo_send_init, "ATM0");
    EXPECT_EQ(s.mo_recv_init, "ATM1");
}

TEST_F(SettingsDialogTest, ModemOptionsRefuseABadSpeedBeforeWritingAnything) {
    const fs::path modems = Root() / "modems.ini";
    const std::string before = ReadFile(modems);
    app::TFmModemOptions m(prompts_);
    m.show();
    // Type 0 is the one whose strings OK writes to "modems.ini", so an early write would show up
    // in the file. That is why the speed has to be checked first.
    m.modemcombo->setCurrentIndex(0);
    m.sendinit->setText("ATM2");
    m.RecvBaudCombo->setCurrentText("fast");
    m.Button1Click();
    EXPECT_TRUE(m.isVisible());
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_EQ(
        prompts_.warned[0],
        "\"Maximum Baud Rate for Receiving Faxes\" must be one of 2400, 4800, 7200, 9600, 12000, 14400.");
    EXPECT_EQ(ReadFile(modems), before);
    EXPECT_EQ(app::Globals().mo_send_init, "");
    m.RecvBaudCombo->setCurrentText("4800");
    m.Button1Click();
    EXPECT_EQ(m.result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, AChosenVirtualFaxTransportMustBeComplete) {
    // Members are named by pointer, so one loop can work three transports. The order of fields
    // counts: the test leaves the last one empty as the missing item and fills it at the end.
    struct Case {
        QRadioButton* TfmOptions::*transport;
        std::vector<QLineEdit * TfmOptions::*> fields;
        QString warning;
    } cases[] = {
        {&TfmOptions::rbUsePopVFM,
         {&TfmOptions::ebPopserver, &TfmOptions::ebPopUser, &TfmOptions::ebPopPassword},
         "You must complete the Pop Server, Pop User, and Pop Password items when \nUsing Pop to monitor "
         "virtual "
         "faxes"},
        {&TfmOptions::rbUseFTPVFM,
         {&TfmOptions::ebFtpServer, &TfmOptions::ebFtpUser, &TfmOptions::ebFtpPassword},
         "You must complete the Ftp Server, Ftp User, and Ftp Password items when \nUsing Ftp to monitor "
         "virtual "
         "faxes"},
        {&TfmOptions::rbUseLanVFM,
         {&TfmOptions::ebLanPath},
         "You must complete the Network Directory item when \nUsing a Local Area Network to monitor virtual "
         "faxes"},
    };
    app::Globals().ComPort = "COM1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning.toStdString());
        prompts_ = ScriptedPrompts{};
        auto d = Open();
        (d.get()->*c.transport)->setChecked(true);
        // Writing i + 1 on the left avoids size() - 1. For LAN, with its one field, the loop does
        // not run and the directory stays empty.
        for (std::size_t i = 0; i + 1 < c.fields.size(); ++i)
            (d.get()->*c.fields[i])->setText("filled");
        d->Button1Click(); // OK, Cancel and the close box all stay
        d->Button2Click();
        d->close();
        EXPECT_TRUE(d->isVisible());
        // One warning from each of the three attempts to leave; Cancel is refused as well, so the
        // user must fill the fields or choose another transport.
        ASSERT_EQ(prompts_.warned.size(), 3u);
        EXPECT_EQ(prompts_.warned[0], c.warning);
        (d.get()->*c.fields.back())->setText("filled");
        d->Button1Click();
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->result(), QDialog::Accepted);
    }
    // Another transport lets Cancel close.
    auto d = Open();
    // The POP fields are left unfilled, but the button chosen last counts, so they no longer hold
    // the dialog open.
    d->rbUsePopVFM->setChecked(true);
    d->rbNoVirtualFax->setChecked(true);
    d->Button2Click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
}

// Entering an empty field fills it from others: address and reply address from user and incoming
// server, the outgoing server from the incoming one. The steps run in one dialog and build on one
// another, so their order counts.
TEST_F(SettingsDialogTest, EmptyAddressFieldsProposeWhatTheOthersSay) {
    auto d = Open();
    // Sends the focus event straight to the widget, so the result does not depend on whether the
    // window system gives the window the focus.
    auto enter = [](QWidget* w) {
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(w, &in);
    };
    d->Edit2->setText("anna");
    enter(d->Edit4);
    EXPECT_EQ(d->Edit4->text(), ""); // no incoming server yet
    d->Edit7->setText("pop.example.org");
    enter(d->Edit4);
    EXPECT_EQ(d->Edit4->text(), "anna@pop.example.org");
    enter(d->Edit1);
    EXPECT_EQ(d->Edit1->text(), "pop.example.org");
    enter(d->Edit5);
    EXPECT_EQ(d->Edit5->text(), "anna@pop.example.org");
    d->Edit1->setText("smtp.example.org");
    enter(d->Edit1);
    EXPECT_EQ(d->Edit1->text(), "smtp.example.org"); // a filled field keeps its text
    // The machine id takes five characters.
    d->ebMachineid->clear();
    QTest::keyClicks(d->ebMachineid, "1234567");
    EXPECT_EQ(d->ebMachineid->text(), "12345");
}

TEST_F(SettingsDialogTest, FilesThatCannotBeWrittenAreReported) {
    app::Globals().ComPort = "COM1";
    fs::remove(IniPath());
    // A directory in the place of the file makes writing fail even for root, which file
    // permissions would not do. The file has to be removed first, as create_directories() cannot
    // replace it.
    fs::create_directories(IniPath()); // no file can be written there
    app::TSettingsDialogPart part(prompts_, nullptr);
    part.Sources = sources_;
    WhenShown<TfmOptions>([](TfmOptions& d) {
        d.Edit1->setText("smtp.example.org");
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    part.ShowSettings();
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].startsWith("Unable to write to ")) << prompts_.errors[0].toStdString();
    EXPECT_EQ(app::Globals().mailserver, "smtp.example.org"); // in use all the same

    // "modems.ini" cannot be written: said, the init strings stay as they were, the dialog stays.
    fs::remove(Root() / "modems.ini");
    fs::create_directories(Root() / "modems.ini");
    app::Globals().mo_send_init = "ATX1";
    app::TFmModemOptions m(prompts_);
    m.show();
    // Type 0 again, because its strings are the ones that need the file. Here, unlike in the
    // settings dialog, a failed write keeps the setting from changing.
    m.modemcombo->setCurrentIndex(0);
    m.sendinit->setText("ATM0");
    m.Button1Click();
    ASSERT_EQ(prompts_.errors.size(), 2u);
    EXPECT_TRUE(prompts_.errors[1].contains("modems.ini")) << prompts_.errors[1].toStdString();
    EXPECT_EQ(app::Globals().mo_send_init, "ATX1");
    EXPECT_TRUE(m.isVisible());
}

// Every text of a window and its children that the user reads: captions, labels, titles, items,
// tips.
QStringList ShownTexts(QWidget& window) {
    QStringList texts{window.windowTitle()};
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // findChildren() goes down through the whole tree but leaves out the window itself, so that is
    // added by hand.
    widgets.prepend(&window);
    for (QWidget* w : widgets) {
        texts << w->toolTip() << w->whatsThis();
        // property() gives an invalid value for a name the widget does not have, and that turns
        // into an empty string. So no test of the widget's class is needed; the empty strings are
        // removed at the end.
        for (const char* property : {"text", "title", "placeholderText"})
            texts << w->property(property).toString();
        // Items, column headings and tab captions are held inside these widgets and are not among
        // the properties read above, so they are collected class by class.
        if (auto* combo = qobject_cast<QComboBox*>(w)) texts << Items(combo);
        if (auto* tree = qobject_cast<QTreeWidget*>(w))
            for (int c = 0; c < tree->columnCount(); ++c)
                texts << tree->headerItem()->text(c);
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
    }
    texts.removeAll(QString());
    return texts;
}

// The settings dialog and the modem dialogs say what the program does here: no Windows, no
// registry, no "Tapi"; the choice of a listed modem says so. Its setting keeps its stored name.
TEST_F(SettingsDialogTest, TheWindowsSpeakOfThisSystemAndTheSettingsKeepTheirNames) {
    // The word boundaries let a name such as "WindowsAutoStart" pass but catch "Windows" as a word
    // of its own; "registry" is caught inside longer words too.
    const QRegularExpression other(R"(\bwindows\b|registry|\btapi\b)",
                                   QRegularExpression::CaseInsensitiveOption);
    auto d = Open();
    app::TFmListModems list(sources_.modems());
    app::TFmModemOptions options(prompts_);
    for (QWidget* w : std::initializer_list<QWidget*>{d.get(), &list, &options}) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        const QStringList texts = ShownTexts(*w);
        // Guards the loop below, which would pass without checking anything if no texts had been
        // found.
        EXPECT_GT(texts.size(), 5);
        for (const QString& text : texts)
            EXPECT_FALSE(other.match(text).hasMatch()) << text.toStdString();
    }
    EXPECT_EQ(d->cbUseTapi->text(), "U&se a Modem the System Lists");
    EXPECT_EQ(d->cbNoUseTapi->text(), "&Do not Use the System's Modem List");
    // The messages of the checks at OK, too.
    d->cbUseTapi->setChecked(true);
    // Brings up both warnings of the line check in one dialog: first no listed modem chosen, then,
    // after switching over, an empty port.
    d->TapiCombo->setCurrentIndex(-1);
    d->Button1Click();
    d->cbNoUseTapi->setChecked(true);
    d->PortCombo->setCurrentText("");
    d->Button1Click();
    ASSERT_EQ(prompts_.warned.size(), 2u);
    for (const QString& text : prompts_.warned)
        EXPECT_FALSE(other.match(text).hasMatch()) << text.toStdString();

    // Stored under the names the settings file has always had.
    Settings& s = app::Globals();
    s.UseTapi = true;
    s.TapiDevice = "/dev/ttyACM0";
    s.WindowsAutoStart = false;
    app::SaveSettings();
    const std::string ini = ReadFile(IniPath());
    // The leading line break ties the match to the start of a line, so a longer key that ends in
    // the same words does not count.
    for (const char* line : {"\nUseTapi=1", "\nTapiDevice=/dev/ttyACM0", "\nWindowsAutoStart=0"})
        EXPECT_NE(ini.find(line), std::string::npos) << line;
}

// Pictures of every page and of both modem dialogs, for a person to look at.
TEST_F(SettingsDialogTest, Screenshots) {
    Settings& s = app::Globals();
    s.ComPort = "/dev/ttyACM0";
    s.PrintTo = "Office_Laser";
    s.FaxTo = "VED_Ize_Zedazez";
    s.mailserver = "smtp.example.org";
    s.poppassword = "secret";
    s.vf_UsePop = true;
    s.vf_PopPassword = "secret";
    const QString dir = OV_SCREENSHOT_DIR;
    QDir().mkpath(dir);
    auto d = Open();
    QApplication::processEvents();
    for (int i = 0; i < d->PageControl1->count(); ++i) {
        d->PageControl1->setCurrentIndex(i);
        // A page just brought up may still have layout and paint events waiting; they have to run
        // before grab().
        QApplication::processEvents();
        const QImage shot = d->grab().toImage();
        // "Fax Options" becomes fax_options, so the file is settings_fax_options.png.
        const QString name = d->PageControl1->tabText(i).toLower().replace(' ', '_');
        ASSERT_TRUE(shot.save(dir + "/settings_" + name + ".png", "PNG"));
    }
    app::TFmListModems list(sources_.modems());
    list.show();
    list.ListView1->setCurrentItem(list.ListView1->topLevelItem(0));
    QApplication::processEvents();
    ASSERT_TRUE(list.grab().toImage().save(dir + "/settings_modems.png", "PNG"));
    app::TFmModemOptions options(prompts_);
    options.show();
    QApplication::processEvents();
    ASSERT_TRUE(options.grab().toImage().save(dir + "/settings_modem_options.png", "PNG"));
}

// A new user: the program starts on an empty data root, asks to set the options, and the user
// picks a modem from the list and a printer; the program saves them and asks no more.
class NewUserWindow : public app::TfmOV2Main {
public:
    // The base constructor has to have made the settings dialog part first, as this one reaches
    // into it and replaces other services. Tests call FormCreate() afterwards, so the start runs
    // with the replacements in place.
    explicit NewUserWindow(app::Prompts* prompts) : TfmOV2Main({}, prompts) {
        Services().printing = std::make_unique<Printers>();
        Services().fax_printer = std::make_unique<FaxPrinterThere>();
        Services().diagnostics = std::make_unique<app::DiagnosticsService>();
        auto* part = dynamic_cast<app::TSettingsDialogPart*>(Services().settings_dialog.get());
        // A constructor cannot use ASSERT, which returns from a function, so a missing part is
        // thrown as an exception.
        if (!part) throw std::logic_error("the window has no settings dialog part");
        // This computer's printers and serial devices.
        app::OptionsSources computer = Computer();
        part->Sources.printers = [] {
            return std::vector<print::CupsPrinter>{
                Printer("Office_Laser", "Office Laser", "ipp://10.0.0.9/"),
                Printer("VED_Ize_Zedazez", "VED Ize Zedazez", "orvanefax:/")};
        };
        // dialup_entries is left as the window set it, unlike the other sources. The test with the
        // fake NetworkManager depends on that, since it expects the entries found on the bus.
        part->Sources.ports = computer.ports;
        part->Sources.modems = computer.modems;
        // Without line devices a listed modem cannot be used, so the new user ends up with
        // UseTapi=0 and a plain port.
        part->Sources.line_devices = nullptr;
    }
    // CUPS knows a paper printer and the fax printer, and no default printer.
    struct Printers : app::PrintingService {
        QStringList InstalledPrinterNames() const override { return {"Office_Laser", "VED_Ize_Zedazez"}; }
        QString CurrentPrinterName() const override { return {}; }
    };
    struct FaxPrinterThere : app::FaxPrinterService {
        bool InstallFaxPrinter() override { return true; }
        void ReleaseHeldFaxJobs() override {}
    };
};

TEST_F(MainWindowTest, ANewUserIsLedToTheSettingsAndPicksAModemAndAPrinter) {
    ASSERT_FALSE(fs::exists(IniPath()));
    prompts_.answers = {app::Prompts::Answer::Yes};
    QStringList paper_printers, fax_printers;
    // The handler for the settings dialog is in place before FormCreate(); the one for the modem
    // list is set up inside it, right before the link that opens that list. Results are kept
    // outside and checked once the windows have closed.
    WhenShown<TfmOptions>([&](TfmOptions& d) {
        paper_printers = Items(d.PrintCombo);
        fax_printers = Items(d.Faxtocombo);
        WhenShown<app::TFmListModems>([](app::TFmListModems& m) {
            m.ListView1->setCurrentItem(m.ListView1->topLevelItem(0));
            QTest::mouseClick(m.btnUseSelected, Qt::LeftButton);
        });
        emit d.Label31->linkActivated("#");
        Choose(d.PrintCombo, "Office_Laser");
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    auto w = std::make_unique<NewUserWindow>(&prompts_);
    w->FormCreate();
    QApplication::processEvents();

    ASSERT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(prompts_.asked[0], "Do you want to set options now ?");
    EXPECT_EQ(paper_printers, QStringList{"Office_Laser"});
    EXPECT_EQ(fax_printers, (QStringList{"Office_Laser", "VED_Ize_Zedazez"}));
    const ini::IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString("settings", "ComPort", ""), "/dev/ttyACM0");
    EXPECT_EQ(ini.ReadString("settings", "PrintTo", ""), "Office_Laser");
    // The user did not touch the fax printer; the program settled on "VED_Ize_Zedazez" by itself.
    EXPECT_EQ(ini.ReadString("settings", "FaxTo", ""), "VED_Ize_Zedazez");
    EXPECT_EQ(ini.ReadString("settings", "UseTapi", ""), "0");
    struct stat st {};
    ASSERT_EQ(::stat(IniPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    w.reset();

    // The next start finds everything set.
    app::Globals() = app::Settings{};
    // No dialog handler is waiting this time: a start that asked for the options again would show
    // in prompts_, which still counts the one question from the first start.
    auto again = std::make_unique<NewUserWindow>(&prompts_);
    again->FormCreate();
    QApplication::processEvents();
    EXPECT_EQ(prompts_.asked.size(), 1u);
    EXPECT_EQ(app::Globals().ComPort, "/dev/ttyACM0");
}

// The window as a user's computer has it, with its connection manager on `bus` (NetworkManager's).
class WindowOnBus : public NewUserWindow {
public:
    // The base constructor runs before bus_ exists, and a virtual call from it would not reach the
    // override below. The override therefore counts on being called after construction.
    WindowOnBus(app::Prompts* prompts, QDBusConnection bus) : NewUserWindow(prompts), bus_(std::move(bus)) {}

protected:
    std::unique_ptr<app::TConnectionManager> NewConnectionManager() override {
        return std::make_unique<app::TConnectionManager>(Ask(), Jobs(), bus_);
    }

private:
    QDBusConnection bus_;
};

// The commands that open the settings: "Settings..." in the File menu and in the tray menu, and
// the toolbar button "Set&tings".
std::vector<QAction*> SettingsCommands(QWidget& window) {
    // Found by their captions, ampersand included, wherever they hang in the window. A changed
    // caption makes the list shorter, and the test that expects three commands fails.
    std::vector<QAction*> commands;
    for (QAction* a : window.findChildren<QAction*>())
        if (a->text() == "Settings..." || a->text() == "Set&tings") commands.push_back(a);
    return commands;
}

// What the dialog offers as dial-up entries and which one it shows, when opened by `command`;
// then `act` (Cancel when none).
std::pair<QStringList, QString> DialUpEntriesShown(QAction* command,
                                                   std::function<void(TfmOptions&)> act = nullptr) {
    // trigger() returns after the dialog has closed, so the handler is set up first and may write
    // to this local. An act that is given has to close the dialog itself.
    std::pair<QStringList, QString> shown;
    WhenShown<TfmOptions>([&](TfmOptions& d) {
        shown = {Items(d.DialupServiceCombo), d.DialupServiceCombo->currentText()};
        if (act)
            act(d);
        else
            QTest::mouseClick(d.Button2, Qt::LeftButton);
    });
    command->trigger();
    return shown;
}

TEST_F(MainWindowTest, EverySettingsCommandOffersNetworkManagersDialUpEntries) {
    // The settings are in the file before the window is made, so this start asks nothing. The
    // stored dial-up entry "ISP" is one of those the fake service offers.
    WriteIni("PrintTo=Office_Laser\nFaxTo=VED_Ize_Zedazez\nComPort=/dev/ttyACM0\ndialupservice=ISP\n"
             "NeverForward=1\n");
    FakeNetworkManager nm;
    ASSERT_TRUE(nm.Start(R"({"connections": [{"id": "ISP", "type": "gsm"},
                                             {"id": "Office LAN", "type": "802-3-ethernet"},
                                             {"id": "DSL", "type": "pppoe"}]})"))
        << nm.Failure();
    auto w = std::make_unique<WindowOnBus>(&prompts_, nm.Bus());
    w->FormCreate();
    QApplication::processEvents();
    EXPECT_TRUE(prompts_.asked.empty()); // everything is set: no question at start

    const std::vector<QAction*> commands = SettingsCommands(*w);
    ASSERT_EQ(commands.size(), 3u);
    for (QAction* command : commands) {
        SCOPED_TRACE(command->text().toStdString());
        // Without act the dialog is cancelled, so the next command starts from the same settings.
        const auto [entries, chosen] = DialUpEntriesShown(command);
        EXPECT_EQ(entries, (QStringList{"ISP", "DSL"})); // modem and PPP connections only
        EXPECT_EQ(chosen, "ISP");
    }

    // OK with a virtual-fax transport turns its monitoring commands on, and the choice is saved.
    EXPECT_FALSE(w->MonitorVirtualFaxActivity1->isEnabled());
    const QString lan_path = QString::fromStdString((home_.path() / "lan").string());
    DialUpEntriesShown(commands.front(), [&](TfmOptions& d) {
        Choose(d.DialupServiceCombo, "DSL");
        d.rbUseLanVFM->setChecked(true);
        // Needed for OK to go through: LAN without a directory is refused.
        d.ebLanPath->setText(lan_path);
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    EXPECT_TRUE(w->MonitorVirtualFaxActivity1->isEnabled());
    EXPECT_TRUE(w->MonitorVirtualFaxes1->isEnabled());
    const ini::IniFile ini(IniPath());
    EXPECT_EQ(ini.ReadString("settings", "dialupservice", ""), "DSL");
    w.reset();

    // Without NetworkManager on the bus the list is empty, and the entry chosen before stays.
    FakeNetworkManager bus_only;
    ASSERT_TRUE(bus_only.StartBus()) << bus_only.Failure();
    auto plain = std::make_unique<WindowOnBus>(&prompts_, bus_only.Bus());
    plain->FormCreate();
    QApplication::processEvents();
    const auto [entries, chosen] = DialUpEntriesShown(SettingsCommands(*plain).front());
    // The single item is the stored entry, added so that it stays visible though the system does
    // not list it.
    EXPECT_EQ(entries, QStringList{"DSL"});
    EXPECT_EQ(chosen, "DSL");
}

} // namespace
} // namespace ov::test
