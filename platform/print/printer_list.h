#pragma once
// The printers CUPS offers this user.
#include <optional>
#include <string>
#include <vector>

namespace ov::print {

struct CupsPrinter {
    std::string name;        // queue, or "queue/instance"
    std::string description; // "printer-info"; the name when CUPS gives none
    std::string device_uri;  // "device-uri" (empty for instances and remote printers that hide it)
    bool is_default = false; // the user's or the system's default destination
};

// The printers in CUPS's order of its printer list, as UTF-8; nothing when CUPS cannot be asked.
std::optional<std::vector<CupsPrinter>> CupsPrinters();

// Only their names.
std::optional<std::vector<std::string>> CupsPrinterNames();

} // namespace ov::print
