/*
 * Feeds the settings dialog with system lists and, once it is confirmed, moves its values through
 * a working copy into the global settings before saving and signalling.
 */
#include "app/settings/settings_part.h"

#include "app/settings/modem_dialogs.h"
#include "app_core/shared_services.h"
#include "platform/comm/com_port.h"
#include "platform/comm/modem_list.h"

namespace ov::app {

TSettingsDialogPart::TSettingsDialogPart(Prompts& prompts, QWidget* window)
    : prompts_(prompts), window_(window) {
    // A failed printer query gives an empty list, so the dialog still opens.
    Sources.printers = [] { return print::CupsPrinters().value_or(std::vector<print::CupsPrinter>{}); };
    Sources.ports = [] { return comm::AvailableSerialPorts(); };
    Sources.line_devices = [] { return comm::LineDevices(); };
    Sources.modems = [] { return comm::InstalledModems(); };
}

void TSettingsDialogPart::ShowSettings() {
    TfmOptions dialog(prompts_, Sources, window_);
    dialog.exec();
    if (!dialog.Confirmed) return;
    // Taken all at once: the dialog's OK has checked every entry.
    Settings s = Globals();
    // `s` must start from the current settings, because its old "FaxTo" decides about "PrintTo".
    dialog.CopyToSettings(s);
    Globals() = std::move(s);
    if (Globals().UseSelelectedSize) LoadDefaultPaperSize();
    SaveSettingsReporting(prompts_);
    emit SettingsConfirmed();
}

} // namespace ov::app
