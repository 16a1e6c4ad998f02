// The fax printer filter's raster input: whatever the stream holds, the conversion ends; when it
// fails it leaves no file, and a document it writes is a whole fax document with one page for
// each raster page.
#include "fax_documents/apf_check.h"
#include "fax_printer/cups/raster_to_apf.h"

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

// libcups sizes its line buffer from a page header before the filter can look at the header. On a
// real system an absurd size just fails; under AddressSanitizer it would be reserved and cleared
// for every such input. Here such allocations fail at once, as they would for the filter.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        char pattern[] = "/tmp/ov-fuzz-raster-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    const int in = ::memfd_create("raster", MFD_CLOEXEC);
    if (in < 0) std::abort();
    if (size && ::write(in, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(in, 0, SEEK_SET);

    const std::string out = dir + "/out.apf";
    int pages_begun = 0;
    const ov::faxprinter::RasterToApfResult r = ov::faxprinter::RasterToApf(in, out, [&](int page) {
        if (page != ++pages_begun) std::abort();
    });
    ::close(in);
    if (r.Pages > 0) {
        const ov::docs::ApfDocumentCheck check = ov::docs::CheckApfDocument(out);
        if (!check.Whole() || check.Pages != r.Pages || r.Pages != pages_begun) std::abort();
        ::unlink(out.c_str());
    } else if (::access(out.c_str(), F_OK) == 0) {
        std::abort(); // a failed or empty conversion leaves nothing behind
    }
    return 0;
}
