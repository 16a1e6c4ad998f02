#pragma once
// The printers CUPS offers this user.
#include <optional>
#include <string>
#include <vector>

namespace ov::print {

// The names of the printers (queues, and their instances as "queue/instance") in CUPS's order of
// its printer list, as UTF-8; nothing when CUPS cannot be asked.
std::optional<std::vector<std::string>> CupsPrinterNames();

} // namespace ov::print
