#pragma once
// The fax printer's installation at start-up and the diagnostics snapshot at exit, as the main
// window's services.
#include "app/prompts.h"
#include "app/services.h"
#include "fax_printer/printer_install.h"

#include <string>

namespace ov::app {

// Makes sure at start-up that the fax printer queue is there (adding it through CUPS when this
// user may); its messages go to the window's prompts. The held jobs are the default's.
class TFaxPrinterSetup : public FaxPrinterService {
public:
    // `first_parameter`: the program's first command-line parameter ("-q" keeps it quiet).
    TFaxPrinterSetup(std::string first_parameter, Prompts& prompts,
                     faxprinter::FaxPrinterPlaces places = faxprinter::DefaultFaxPrinterPlaces());
    // True when the queue counts as installed. When it is not, the user has been told why and how
    // to add it (nothing is said with the quiet switch); an error that ends the installation is
    // logged too.
    bool InstallFaxPrinter() override;

private:
    std::string first_parameter_;
    Prompts& prompts_;
    faxprinter::FaxPrinterPlaces places_;
};

// Writes the diagnostics snapshot into the program INI file.
class TDiagnosticsSnapshot : public DiagnosticsService {
public:
    void WriteDiagnostics() override;
};

} // namespace ov::app
