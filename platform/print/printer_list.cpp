#include "platform/print/printer_list.h"

#include <cups/cups.h>

namespace ov::print {

std::optional<std::vector<std::string>> CupsPrinterNames() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A CUPS without printers answers "not found".
    if (count <= 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING &&
        cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return std::nullopt;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
        names.push_back(dests[i].instance ? std::string(dests[i].name) + "/" + dests[i].instance
                                          : std::string(dests[i].name));
    cupsFreeDests(count, dests);
    return names;
}

} // namespace ov::print
