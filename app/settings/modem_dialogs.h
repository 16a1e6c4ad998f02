#pragma once
// The two modem dialogs of the settings dialog's "Devices" page, for a modem on a serial port:
// "Modems" lists the modems this computer has and takes the port of one of them; "Modem Options"
// edits the modem type, the maximum speeds, the extra init strings, the reset strings and tone or
// pulse dialling.
#include "app/prompts.h"
#include "app_core/settings.h"
#include "platform/comm/modem_list.h"

#include <QDialog>
#include <QString>
#include <exception>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace ov::app {

// "Modems": the modems in a read-only list (model, driver description, port); "Use Selected Modem"
// is enabled only while a row is selected.
class TFmListModems : public QDialog {
    Q_OBJECT
public:
    explicit TFmListModems(std::vector<comm::ModemDevice> modems, QWidget* parent = nullptr);

    // Selecting a row keeps its port; no row: the button is disabled and the port is empty.
    void ListView1Change();
    // The port of the selected row, as the "ComPort" setting names it.
    const QString& SelectedPort() const { return port_; }

    QTreeWidget* ListView1;
    QLabel* Label1;
    QPushButton* btnUseSelected;
    QPushButton* btnCancel;

private:
    QString port_;
};

// "Modem Options". The controls show the settings when it is made; "Ok" checks both speeds, then
// writes the init strings of type 0 into "modems.ini" and closes; CopyToSettings then takes the
// rest.
class TFmModemOptions : public QDialog {
    Q_OBJECT
public:
    explicit TFmModemOptions(Prompts& prompts, QWidget* parent = nullptr);

    // The reset edits are enabled only while the check box is clear; an enabled edit shows its
    // setting or the proposal ("AT&F" before, "ATZ" after faxing), a disabled one is emptied.
    void cbNoModemInitClick();
    // Shows the chosen type's init strings from "modems.ini" (the current ones when it has none).
    void modemcomboChange();
    // "Ok": closes with OK once both speeds are numbers a fax modem runs at and, for type 0, its
    // init strings are in "modems.ini"; otherwise says which entry is wrong and stays open.
    void Button1Click();
    // What the settings dialog's link takes after OK: type, speeds, init and reset strings (a
    // disabled reset edit gives ""), tone and the reset check box.
    void CopyToSettings(Settings& s) const;

    QComboBox* modemcombo;
    QComboBox *SendBaudCombo, *RecvBaudCombo;
    QLineEdit *sendinit, *recvinit;
    QRadioButton *rbToneDialing, *rbPulseDialing;
    QCheckBox* cbNoModemInit;
    QLineEdit *beforereset, *afterreset;
    QPushButton *Button1, *Button2;

private:
    Prompts& prompts_;
};

// The modem types of "&Modem Type:"; the index is "mo_type" and the key of "modems.ini".
const QStringList& ModemTypeNames();
// The speeds the baud combos offer.
const QStringList& BaudRateItems();
// A baud combo's text as a speed; nothing unless it is one of BaudRateItems().
std::optional<int> BaudRateOf(const QString& text);
// A baud combo offering BaudRateItems(); the user may also type.
QComboBox* NewBaudCombo(QWidget* parent);
// The names the warnings give the two speeds.
inline constexpr const char* kSendSpeedName = "Maximum Baud Rate for Sending Faxes";
inline constexpr const char* kRecvSpeedName = "Maximum Baud Rate for Receiving Faxes";

// The warnings that name an entry that is not a number the field takes.
QString BadNumberMessage(const QString& field, int min, int max);
QString BadBaudRateMessage(const QString& field);

// Logs a file that could not be written and says so to the user.
void ReportWriteError(Prompts& prompts, const std::exception& error);
// SaveSettings; a program INI file that cannot be written is reported, and the values stay in use.
void SaveSettingsReporting(Prompts& prompts);

} // namespace ov::app
