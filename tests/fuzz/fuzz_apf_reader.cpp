// The APF readers and the unpacker over arbitrary file contents.
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_unpacker.h"

// Each input becomes the contents of one file in a temporary directory kept for the whole process,
// because the readers take a path. The file then goes through the header check, page headers, page
// bitmaps and a TIFF conversion. Errors from the readers are accepted results; a bitmap whose size
// disagrees with its own fields aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char pattern[] = "/tmp/ov-fuzz-apf-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    const std::string file = dir + "/in.apf";
    // O_TRUNC matters because the file is reused: a shorter input would otherwise keep the tail of
    // the previous one.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::close(fd);

    using namespace ov::docs;
    (void)IsApfFile(file);
    TFaxFileHeader fh;
    if (ReadFaxHeader(file, fh) != 0) return 0;
    std::unique_ptr<UnpackerData> u;
    if (InitUnpacker(u, nullptr, nullptr) != 0) std::abort();
    ClearUnpackerFlags(*u, ufYield);
    SetWhitespace(*u, 4, 2);
    const std::uint32_t pages = std::min<std::uint32_t>(fh.PageCount, 3);
    // The inclusive bound also tries page number PageCount: a count of 2 gives 0, 1 and 2.
    for (std::uint32_t p = 0; p <= pages; ++p) {
        TFaxPageHeader ph;
        (void)ReadPageHeader(file, p, ph);
        TUnpackedBitmap bm;
        if (UnpackPageToBitmap(*u, file, p, p & 1, bm) == 0) {
            if (bm.Bits.size() != static_cast<std::size_t>(bm.Pitch) * bm.Height) std::abort();
            if (bm.Width != bm.Pitch * 8) std::abort();
        }
    }
    SetUnpackerFlags(*u, ufHalfWidth);
    (void)UnpackFileToTiff(*u, file, dir + "/out.tif");
    return 0;
}
