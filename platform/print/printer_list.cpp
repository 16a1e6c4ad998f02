/*
 * Asks CUPS for its destinations, copies them into plain structs and frees the CUPS list; the
 * names-only call is built on the full one and passes its failure on.
 */
#include "platform/print/printer_list.h"

#include <cups/cups.h>

namespace ov::print {

std::optional<std::vector<CupsPrinter>> CupsPrinters() {
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A CUPS without printers answers "not found".
    if (count <= 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING &&
        cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
        return std::nullopt;
    // A count of 0 with an OK or "not found" status arrives here and gives an empty list, so
    // callers can tell no printers from no answer.
    std::vector<CupsPrinter> printers;
    for (int i = 0; i < count; ++i) {
        const cups_dest_t& d = dests[i];
        CupsPrinter p;
        p.name = d.instance ? std::string(d.name) + "/" + d.instance : std::string(d.name);
        const char* info = cupsGetOption("printer-info", d.num_options, d.options);
        // An empty "printer-info" is treated like a missing one.
        p.description = info && *info ? info : d.name;
        const char* uri = cupsGetOption("device-uri", d.num_options, d.options);
        p.device_uri = uri ? uri : "";
        p.is_default = d.is_default != 0;
        printers.push_back(std::move(p));
    }
    // The texts were copied into std::string above, so nothing returned points into this list.
    cupsFreeDests(count, dests);
    return printers;
}

std::optional<std::vector<std::string>> CupsPrinterNames() {
    auto printers = CupsPrinters();
    if (!printers) return std::nullopt;
    std::vector<std::string> names;
    for (const CupsPrinter& p : *printers)
        names.push_back(p.name);
    return names;
}

} // namespace ov::print
