/*
 * Keeps the program's own printer choice on top of a cached CUPS list. The const questions call
 * Load, which fills the mutable cache once: all_ holds the full list, names_ the part without the
 * fax printer. Select accepts names from names_, while the default and the fax check search all_,
 * because the default may be the fax printer.
 */
#include "platform/print/printers.h"

#include "platform/print/fax_printer_queue.h"

#include <algorithm>
#include <optional>

namespace ov::print {

bool IsFaxPrinter(const CupsPrinter& printer, const std::string& fax_printer) {
    // rfind at position 0 is a "starts with" test. It comes first so that the backend is
    // recognized even with no fax printer name set.
    if (printer.device_uri.rfind("orvanefax:", 0) == 0) return true;
    if (fax_printer.empty()) return false;
    // Cuts off an instance: "fax/draft" gives "fax". Without a slash find returns npos and substr
    // keeps the whole name.
    const std::string queue = printer.name.substr(0, printer.name.find('/'));
    return printer.name == fax_printer || queue == FaxPrinterQueueName(fax_printer) ||
           printer.description == fax_printer;
}

void PrinterSelection::SetFaxPrinterName(std::string fax_printer) {
    fax_printer_ = std::move(fax_printer);
    // names_ was filtered by the old name, so the next question must read again.
    loaded_ = false;
}

bool PrinterSelection::Refresh() {
    loaded_ = false;
    return Load();
}

bool PrinterSelection::Load() const {
    if (loaded_) return true;
    // Set before the query, so a failed one also counts as read: later calls find empty lists and
    // do not ask CUPS again until Refresh or a new fax name.
    loaded_ = true;
    std::optional<std::vector<CupsPrinter>> printers = CupsPrinters();
    all_ = printers.value_or(std::vector<CupsPrinter>{});
    names_.clear();
    for (const CupsPrinter& p : all_)
        if (!IsFaxPrinter(p, fax_printer_)) names_.push_back(p.name);
    return printers.has_value();
}

const std::vector<std::string>& PrinterSelection::Printers() const {
    Load();
    return names_;
}

bool PrinterSelection::IsListed(const std::string& name) const {
    const auto& names = Printers();
    return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

bool PrinterSelection::Select(const std::string& name) {
    if (!IsListed(name)) return false;
    chosen_ = name;
    return true;
}

std::string PrinterSelection::Current() const {
    return chosen_.empty() ? SystemDefault() : chosen_;
}

bool PrinterSelection::CurrentIsFaxPrinter() const {
    const std::string current = Current();
    if (current.empty()) return false;
    // Current does not load when a printer was chosen, and a new fax name may have marked the list
    // unread since.
    Load();
    for (const CupsPrinter& p : all_)
        if (p.name == current) return IsFaxPrinter(p, fax_printer_);
    return false;
}

std::string PrinterSelection::SystemDefault() const {
    Load();
    for (const CupsPrinter& p : all_)
        if (p.is_default) return p.name;
    return {};
}

std::string PrinterSelection::FirstListedOrDefault(std::initializer_list<std::string> names) const {
    for (const std::string& name : names)
        if (IsListed(name)) return name;
    // Unlike the names tried above, the default is not filtered and may be the fax printer.
    return SystemDefault();
}

std::string GetNormalPrinterName(const PrinterSelection& printers, const std::string& print_to) {
    return printers.CurrentIsFaxPrinter() ? print_to : printers.Current();
}

} // namespace ov::print
