#pragma once
// The fax printer filter's conversion: CUPS raster pages (1-bit, 204x98 or 204x196 dpi, from the
// fax printer's PPD) to one APF fax document. A page's raster (its imageable area) is put back on
// its whole sheet with white margins; each line of the sheet is centred on the 1728-pixel fax line
// (a wider sheet loses equal strips at both edges) and coded with the fax encoder; pages at more
// than 150 lines per inch are fine resolution pages.
#include <functional>
#include <string>

namespace ov::faxprinter {

struct RasterToApfResult {
    int Pages = -1;    // pages written; -1 when the conversion failed (no file is left then)
    std::string Error; // what went wrong, for the job's messages
};

// Reads the raster stream from `in` and writes the document to `apf_file`. A stream without
// pages writes no file either (Pages 0). `on_page` hears the number of each page as it begins.
RasterToApfResult RasterToApf(int in, const std::string& apf_file,
                              const std::function<void(int)>& on_page = {});

} // namespace ov::faxprinter
