#pragma once
// The paper printers the program offers, and its own "current printer". Choosing a printer only
// changes this program's state: the system's default printer stays as the user set it.
#include "platform/print/printer_list.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace ov::print {

// True for the fax printer named `fax_printer`: its CUPS queue (FaxPrinterQueueName), a printer
// named or described as it, or any queue on the program's fax backend ("orvanefax:").
bool IsFaxPrinter(const CupsPrinter& printer, const std::string& fax_printer);

class PrinterSelection {
public:
    // The fax printer's name (the "FaxTo" setting): it is left out of the list.
    explicit PrinterSelection(std::string fax_printer = {}) : fax_printer_(std::move(fax_printer)) {}
    void SetFaxPrinterName(std::string fax_printer);

    // Reads the list from CUPS again; false when CUPS cannot be asked (the list is then empty).
    // The first question of a selection reads it when it was never read.
    bool Refresh();
    // The paper printers in CUPS's order: every printer but the fax printer.
    const std::vector<std::string>& Printers() const;
    bool IsListed(const std::string& name) const;

    // Makes a listed printer current; any other name changes nothing (false).
    bool Select(const std::string& name);
    // The current printer: the one chosen last, or the system default while none is chosen (empty
    // when there is none). It may be the fax printer when that is the system default.
    std::string Current() const;
    bool CurrentIsFaxPrinter() const;
    // The system's default printer (empty: none).
    std::string SystemDefault() const;
    // The first of `names` that is listed, else the system default.
    std::string FirstListedOrDefault(std::initializer_list<std::string> names) const;

private:
    // Reads the list unless it was read; false when CUPS could not be asked.
    bool Load() const;
    std::string fax_printer_;
    std::string chosen_;
    mutable bool loaded_ = false;
    mutable std::vector<CupsPrinter> all_;
    mutable std::vector<std::string> names_;
};

// The printer to return to (the "NormalPrinterName" setting): the current printer, or `print_to`
// when the current printer is the fax printer.
std::string GetNormalPrinterName(const PrinterSelection& printers, const std::string& print_to);

} // namespace ov::print
