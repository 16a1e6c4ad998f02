// CUPS filter "rastertoorvanefax": CUPS raster pages (1-bit, 204x98 or 204x196 dpi, from the
// fax printer's PPD) to one APF fax document on standard output.
//
//   rastertoorvanefax job user title copies options [file]
//
// Copies are not made: a fax is sent once.
#include "fax_printer/cups/raster_to_apf.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

void Message(const char* level, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", level, text.c_str());
    std::fflush(stderr);
}

bool CopyToStdout(const std::string& file) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
    // The APF header is finished last, so the document is built in a file first: in a folder of
    // our own, where nobody else can put anything in its place.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvanefax-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        Message("ERROR", std::string("Unable to create a temporary folder: ") + std::strerror(errno));
        return 1;
    }
    const std::string name = folder + "/document.apf";

    const ov::faxprinter::RasterToApfResult result = ov::faxprinter::RasterToApf(
        in, name, [](int page) { Message("INFO", "Coding page " + std::to_string(page)); });
    const bool copied = result.Pages > 0 && CopyToStdout(name);
    ::unlink(name.c_str());
    ::rmdir(folder.c_str());
    if (result.Pages < 0) Message("ERROR", result.Error);
    if (result.Pages == 0) Message("ERROR", "The print job has no pages.");
    if (result.Pages > 0 && !copied) Message("ERROR", "Unable to write the fax document.");
    return copied ? 0 : 1;
}
