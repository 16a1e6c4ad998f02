#include "fax_printer/cups/raster_to_apf.h"

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_page_writer.h"

#include <cups/raster.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ov::faxprinter {
namespace {
using namespace ov::docs;

constexpr unsigned kMaxRasterWidth = 16384;
constexpr unsigned kMaxRasterHeight = 32768;

// Where a page's raster lies on its sheet, in pixels. CUPS rasters hold the imageable area only
// (the PPD's ImageableArea): the margins around it are put back as white, so that the page keeps
// its size and the text its place on the sheet.
struct Sheet {
    unsigned width = 0, height = 0; // the whole sheet
    unsigned left = 0, top = 0;     // the raster's first pixel on it
};

Sheet SheetOf(const cups_page_header2_t& h) {
    Sheet sheet{h.cupsWidth, h.cupsHeight, 0, 0};
    const unsigned xres = h.HWResolution[0], yres = h.HWResolution[1];
    const unsigned* size = h.PageSize;
    const unsigned* box = h.ImagingBoundingBox; // points: left, bottom, right, top
    // Values from the stream: used only when they describe a sheet the raster fits on.
    if (xres == 0 || yres == 0 || xres > 1200 || yres > 1200 || size[0] == 0 || size[1] == 0 ||
        size[0] > 14400 || size[1] > 14400 || box[2] <= box[0] || box[3] <= box[1] || box[2] > size[0] ||
        box[3] > size[1])
        return sheet;
    const auto pixels = [](unsigned points, unsigned dpi) { return (points * dpi + 36) / 72; };
    const unsigned width = pixels(size[0], xres), height = pixels(size[1], yres);
    const unsigned left = pixels(box[0], xres), top = pixels(size[1] - box[3], yres);
    if (left + h.cupsWidth > width + 1 || top + h.cupsHeight > height + 1 || height > kMaxRasterHeight)
        return sheet;
    return {std::max(width, left + h.cupsWidth), std::max(height, top + h.cupsHeight), left, top};
}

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
        const Sheet sheet = SheetOf(header);
        row.assign(header.cupsBytesPerLine, 0);
        // One row of the whole sheet, 1 = black; white margins around the raster.
        std::vector<unsigned char> line((sheet.width + 7) / 8, 0);
        const auto add_line = [&] {
            if (pages_out.AddRow(line.data(), sheet.width, false) == 0) return true;
            error = "Unable to write the fax document.";
            return false;
        };
        for (unsigned y = 0; y < sheet.top; ++y)
            if (!add_line()) return -1;
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                error = "The page's raster data ends early.";
                return -1;
            }
            std::fill(line.begin(), line.end(), 0);
            for (unsigned x = 0; x < header.cupsWidth; ++x) {
                const bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
                if (bit != w) {
                    const unsigned at = sheet.left + x;
                    line[at >> 3] |= static_cast<unsigned char>(0x80 >> (at & 7));
                }
            }
            if (!add_line()) return -1;
        }
        std::fill(line.begin(), line.end(), 0);
        for (unsigned y = sheet.top + header.cupsHeight; y < sheet.height; ++y)
            if (!add_line()) return -1;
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
