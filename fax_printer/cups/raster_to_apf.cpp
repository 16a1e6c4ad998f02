#include "fax_printer/cups/raster_to_apf.h"

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_page_writer.h"

#include <cups/raster.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace ov::faxprinter {
namespace {
using namespace ov::docs;

constexpr unsigned kMaxRasterWidth = 16384;
constexpr unsigned kMaxRasterHeight = 32768;

// Codes every page of the raster stream into the APF file. Returns the page count or -1.
int ConvertPages(cups_raster_t* raster, ApfWriter& writer, std::string& error,
                 const std::function<void(int)>& on_page) {
    FaxPageWriter pages_out(writer);
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    int pages = 0;
    while (cupsRasterReadHeader2(raster, &header)) {
        // The colour space arrives as the stream's bytes: read as a number, any value is defined.
        std::uint32_t space = 0;
        static_assert(sizeof space == sizeof header.cupsColorSpace);
        std::memcpy(&space, &header.cupsColorSpace, sizeof space);
        const bool k = space == CUPS_CSPACE_K;
        const bool w = space == CUPS_CSPACE_W || space == CUPS_CSPACE_SW;
        if (header.cupsBitsPerPixel != 1 || (!k && !w)) {
            error = "The fax printer takes 1-bit black and white pages only.";
            return -1;
        }
        if (header.cupsWidth == 0 || header.cupsWidth > kMaxRasterWidth ||
            header.cupsHeight > kMaxRasterHeight || header.cupsBytesPerLine < (header.cupsWidth + 7) / 8 ||
            header.cupsBytesPerLine > kMaxRasterWidth) {
            error = "The page's raster size is out of range.";
            return -1;
        }
        if (on_page) on_page(pages + 1);
        pages_out.StartPage(header.HWResolution[1] > 150);
        row.assign(header.cupsBytesPerLine, 0);
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                error = "The page's raster data ends early.";
                return -1;
            }
            if (pages_out.AddRow(row.data(), header.cupsWidth, w) != 0) {
                error = "Unable to write the fax document.";
                return -1;
            }
        }
        if (pages_out.EndPage() != 0) {
            error = "Unable to write the fax document.";
            return -1;
        }
        ++pages;
    }
    return pages;
}

} // namespace

RasterToApfResult RasterToApf(int in, const std::string& apf_file, const std::function<void(int)>& on_page) {
    RasterToApfResult result;
    cups_raster_t* raster = cupsRasterOpen(in, CUPS_RASTER_READ);
    if (!raster) {
        result.Error = "The print data is not a CUPS raster.";
        return result;
    }
    ApfWriter writer;
    if (writer.OpenOutputFile("", apf_file) != 0) {
        result.Error = "Unable to create the fax document.";
    } else {
        result.Pages = ConvertPages(raster, writer, result.Error, on_page);
        if (result.Pages > 0 && writer.CloseApfFile() != 0) {
            result.Pages = -1;
            result.Error = "Unable to write the fax document.";
        }
        if (result.Pages <= 0) writer.DeleteOnAbort();
    }
    cupsRasterClose(raster);
    return result;
}

} // namespace ov::faxprinter
