#pragma once
// "Settings": nearly every setting of the program on six pages ("Devices", "Email", "Internet",
// "Fax Options", "Virtual Fax", "General"), and the two modem dialogs behind the "Devices" page.
//
// The controls are filled when the dialog is first shown (FillControls) and, for the modem's
// controls only, after a modem dialog (RefillAfterModemDialog); nothing else refills them, so
// what the user typed stays. OK checks the line (a TAPI device or a port) and every number; a bad
// entry is named and the dialog stays open. Every close passes FormCloseQuery, which checks the
// fields of the chosen virtual-fax transport. After OK, CopyToSettings gives the new settings.
//
// Texts in the settings are single-byte (Windows-1252); printer names, ports and dial-up entries
// from the system are UTF-8.
#include "app/prompts.h"
#include "app_core/settings.h"
#include "platform/comm/modem_list.h"
#include "platform/print/printer_list.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace ov::app {

// What the dialog lists from the system. An unset function lists nothing.
struct OptionsSources {
    // Printers as CUPS lists them; their names are what "PrintTo" and "FaxTo" hold.
    std::function<std::vector<print::CupsPrinter>()> printers;
    // Serial ports as the "ComPort" setting names them ("COM1", "/dev/ttyUSB0").
    std::function<std::vector<std::string>()> ports;
    // Line devices ("TapiDevice" values).
    std::function<std::vector<std::string>()> line_devices;
    // Dial-up networking entries ("dialupservice" values).
    std::function<std::vector<std::string>()> dialup_entries;
    // The modems "List Modems" shows.
    std::function<std::vector<comm::ModemDevice>()> modems;
};

class TfmOptions : public QDialog {
    Q_OBJECT
public:
    TfmOptions(Prompts& prompts, OptionsSources sources, QWidget* parent = nullptr);

    // --- Filling ---
    // Every control from the settings (at the first show). With no line device, "UseTapi" is
    // switched off and "TapiDevice" emptied in the settings at once.
    void FillControls();
    // After a modem dialog: the port list again (the port shown stays), and the dialing and speed
    // controls from the settings the modem options may have changed. Nothing else is touched.
    void RefillAfterModemDialog();

    // --- Handlers ---
    void cbUseTapiClick();
    void CheckBox1Click();
    void rbAlwaysUseThisCoverPageClick();
    void btnBrowseClick();
    void rbSelectedSizeClick();
    void rbUsePopVFMClick();
    void btnBrowseForLanFolderClick();
    void FaxtocomboChange();
    void PrintComboChange();
    // "List Modems" and "Set Modem Options".
    void Label31Click();
    void Label32Click();
    // OK and Cancel.
    void Button1Click();
    void Button2Click();
    // Every close: false (after a warning) while the chosen virtual-fax transport lacks a field.
    bool FormCloseQuery();

    // --- After OK ---
    // Copies the controls into `s`, which holds the settings as they are now (the "FaxTo" of
    // before the dialog decides about "PrintTo"). Every number has been checked by OK.
    void CopyToSettings(Settings& s) const;
    // The first entry that is not a number its field takes: the warning that names it; "" when all
    // are good. `focus` moves to the field's page and puts the focus in it.
    QString CheckNumbers(bool focus);

    bool Confirmed = false;

    // --- Controls, page "Devices" ---
    QTabWidget* PageControl1;
    QComboBox *PrintCombo, *Faxtocombo;
    QRadioButton *rbFlatbed, *rbADF;
    QCheckBox *cbShowScannerSetupBeforeScan, *CheckBox1;
    QRadioButton *cbUseTapi, *cbNoUseTapi;
    QLabel* TapiLabel;
    QComboBox* TapiCombo;
    QLabel* PortLabel;
    QComboBox* PortCombo;
    QLabel *Label31, *Label32;
    QLabel *SpecialNote, *TapiNote;
    QGroupBox* DialingGroup;
    QRadioButton *rbTone, *rbPulse;
    QLabel *BaudLabel, *SendBaudLabel, *RecvBaudLabel;
    QComboBox *SendBaudCombo, *RecvBaudCombo;
    QPushButton *Button1, *Button2;
    // "Email"
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5;
    QSpinBox* Edit6; // with its up-down arrows
    QLineEdit *Edit7, *Edit8;
    QCheckBox* cbZipAttachments;
    // "Internet"
    QCheckBox* cbUseDialupNetworking;
    QComboBox* DialupServiceCombo;
    QCheckBox *cbAlwaysDisconnect, *cbDisconnectSend;
    // "Fax Options"
    QCheckBox* cbAutoPrintFax;
    QRadioButton *rbUseNoCoverPage, *rbPromptForCoverPage, *rbAlwaysUseThisCoverPage;
    QLineEdit* Edit9;
    QPushButton* btnBrowse;
    QRadioButton *rbCustomSize, *rbSelectedSize;
    QLabel* PaperSizeLabel;
    QComboBox* PaperSizeCombo;
    QCheckBox *cbBlindDial, *cbZip;
    QSpinBox *Edit11, *Edit10;
    QRadioButton *rbClass1, *rbClass2, *rbDetectClass;
    // "Virtual Fax"
    QLineEdit* ebMachineid;
    QRadioButton *rbUsePopVFM, *rbUseFTPVFM, *rbUseLanVFM, *rbNoVirtualFax;
    QGroupBox *PopGroup, *FtpGroup, *LanGroup, *GroupBox8;
    QLineEdit *ebPopserver, *ebPopUser, *ebPopPassword;
    QLineEdit *ebFtpServer, *ebFtpUser, *ebFtpPassword, *ebftpDirectory;
    QLineEdit* ebLanPath;
    QPushButton* btnBrowseForLanFolder;
    QSpinBox* ebvfDelay;
    QCheckBox* cbvfAutoPrint;
    // "General"
    QCheckBox *cbMinimizeOnStartup, *cbMonitorOnStartup, *cbClearCopies, *cbClearScanning;
    QCheckBox *cbWindowsAutoStart, *cbNeverForward, *cbUseImagingPrinter, *cbDisableSound;

    // Opens a file or folder chooser (the file dialogs in the program; tests put theirs in place).
    std::function<QString(const QString& folder)> ChooseCoverPageFile;
    std::function<QString()> ChooseNetworkFolder;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape is Cancel.
    void reject() override { Button2Click(); }

private:
    void BuildDevicesPage();
    void BuildEmailPage();
    void BuildInternetPage();
    void BuildFaxOptionsPage();
    void BuildVirtualFaxPage();
    void BuildGeneralPage();
    void FillPorts(const QString& shown);
    void FillSpeeds();
    // The fax printer as listed, else its name.
    QString ExpectedFaxPrinter() const;
    void Warn(const char* sound, const QString& text, QWidget* focus);
    // Brings the field's page up and puts the focus in it.
    void ShowField(QWidget* field);
    // Closes when FormCloseQuery allows it.
    void TryClose();

    Prompts& prompts_;
    OptionsSources sources_;
    std::vector<print::CupsPrinter> printers_;
    bool filled_ = false;
};

} // namespace ov::app
