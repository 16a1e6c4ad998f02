// CUPS filter "rastertoorvanefax": CUPS raster pages (1-bit, 204x98 or 204x196 dpi, from the
// fax printer's PPD) to one APF fax document on standard output.
//
//   rastertoorvanefax job user title copies options [file]
//
// Each raster line is centred on the 1728-pixel fax line (a wider page loses equal strips at
// both edges) and coded with the fax encoder; pages at more than 150 lines per inch are fine
// resolution pages. Copies are not made: a fax is sent once.
#include "fax_documents/apf_file.h"
#include "fax_documents/fax_page_writer.h"

#include <cups/raster.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {
using namespace ov::docs;

constexpr unsigned kMaxRasterWidth = 16384;
constexpr unsigned kMaxRasterHeight = 32768;

void Message(const char* level, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", level, text.c_str());
    std::fflush(stderr);
}

bool CopyToStdout(const std::string& file) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(1, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ::close(in);
                return false;
            }
            done += w;
        }
    }
    ::close(in);
    return ok;
}

// Codes every page of the raster stream into the APF file. Returns the page count or -1.
int ConvertPages(cups_raster_t* raster, ApfWriter& writer) {
    FaxPageWriter pages_out(writer);
    cups_page_header2_t header;
    std::vector<unsigned char> row;
    int pages = 0;
    while (cupsRasterReadHeader2(raster, &header)) {
        const bool k = header.cupsColorSpace == CUPS_CSPACE_K;
        const bool w = header.cupsColorSpace == CUPS_CSPACE_W || header.cupsColorSpace == CUPS_CSPACE_SW;
        if (header.cupsBitsPerPixel != 1 || (!k && !w)) {
            Message("ERROR", "The fax printer takes 1-bit black and white pages only.");
            return -1;
        }
        if (header.cupsWidth == 0 || header.cupsWidth > kMaxRasterWidth ||
            header.cupsHeight > kMaxRasterHeight || header.cupsBytesPerLine < (header.cupsWidth + 7) / 8 ||
            header.cupsBytesPerLine > kMaxRasterWidth) {
            Message("ERROR", "The page's raster size is out of range.");
            return -1;
        }
        pages_out.StartPage(header.HWResolution[1] > 150);
        row.assign(header.cupsBytesPerLine, 0);
        Message("INFO", "Coding page " + std::to_string(pages + 1));
        for (unsigned y = 0; y < header.cupsHeight; ++y) {
            if (cupsRasterReadPixels(raster, row.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                Message("ERROR", "The page's raster data ends early.");
                return -1;
            }
            if (pages_out.AddRow(row.data(), header.cupsWidth, w) != 0) return -1;
        }
        if (pages_out.EndPage() != 0) return -1;
        ++pages;
    }
    return pages;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return 1;
    }
    int in = 0;
    if (argc == 7) {
        in = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            Message("ERROR", std::string("Unable to open the raster file: ") + std::strerror(errno));
            return 1;
        }
    }
    // The APF header is finished last, so the document is built in a temporary file first.
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvanefax-XXXXXX.apf";
    const int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) {
        Message("ERROR", std::string("Unable to create a temporary file: ") + std::strerror(errno));
        return 1;
    }
    ::close(fd);

    ApfWriter writer;
    cups_raster_t* raster = cupsRasterOpen(in, CUPS_RASTER_READ);
    int pages = -1;
    if (raster && writer.OpenOutputFile("", name) == 0) {
        pages = ConvertPages(raster, writer);
        if (pages > 0 && writer.CloseApfFile() != 0) pages = -1;
    }
    if (raster) cupsRasterClose(raster);
    if (pages <= 0) writer.DeleteOnAbort();
    const bool copied = pages > 0 && CopyToStdout(name);
    ::unlink(name.c_str());
    if (pages == 0) Message("ERROR", "The print job has no pages.");
    if (pages > 0 && !copied) Message("ERROR", "Unable to write the fax document.");
    return copied ? 0 : 1;
}
