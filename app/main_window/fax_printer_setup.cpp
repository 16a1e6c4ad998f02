/*
 * Connects the fax printer installer and the diagnostics writer to the service interfaces of the
 * main window. The installer reports through a callback that passes its messages to Prompts. A
 * standard exception from it is logged, explained unless the quiet switch is given, and turned
 * into false, so that start-up can go on.
 */
#include "app/main_window/fax_printer_setup.h"

#include "app_core/diagnostics.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"

namespace ov::app {

TFaxPrinterSetup::TFaxPrinterSetup(std::string first_parameter, Prompts& prompts,
                                   faxprinter::FaxPrinterPlaces places)
    : first_parameter_(std::move(first_parameter)), prompts_(prompts), places_(std::move(places)) {}

bool TFaxPrinterSetup::InstallFaxPrinter() {
    using Type = faxprinter::TFaxPrinterInstaller::MessageType;
    faxprinter::TFaxPrinterInstaller installer(places_);
    try {
        return installer.InstallFaxPrinterDriver(first_parameter_,
                                                 [this](Type type, const std::string& text) {
                                                     // The installer's texts are Windows-1252 bytes and
                                                     // have to be decoded before Qt can show them.
                                                     const QString message = platform::FromCp1252(text);
                                                     prompts_.Sound("alert.wav");
                                                     if (type == Type::Error)
                                                         prompts_.Error(message);
                                                     else
                                                         prompts_.Inform(message);
                                                 });
    } catch (const std::exception& e) {
        platform::LogError(std::string("The fax printer could not be installed: ") + e.what());
        // The log entry above is written in quiet mode too; only the sound and the message are
        // left out.
        if (faxprinter::IsQuietSwitch(first_parameter_)) return false;
        prompts_.Sound("alert.wav");
        prompts_.Inform(
            "The fax printer \"" + platform::FromCp1252(places_.description) +
            "\", through which other programs fax by printing, could not be set up: " +
            platform::FromCp1252(e.what()) +
            "\nOrvane Fax 2000 faxes its own documents without it.\n\nTo add it, run once:\n\n    " +
            faxprinter::kAddQueueCommand);
        return false;
    }
}

// The app:: qualifier selects the free function. Without it the name would find this method again
// and recurse without end.
void TDiagnosticsSnapshot::WriteDiagnostics() {
    app::WriteDiagnostics();
}

} // namespace ov::app
