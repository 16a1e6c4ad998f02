// The TIFF reader over damaged files: page count, tags and every page's raster.
#include "platform/imaging/tiff_document.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The process id keeps fuzzers running side by side off each other's file.
    static const std::string file = "/tmp/ov-fuzz-tiff-" + std::to_string(::getpid()) + ".tif";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int count = 0;
    if (ov::imaging::TiffPageCount(file, count) == 0) {
        std::vector<ov::imaging::PageInfo> infos;
        ov::imaging::ReadPageInfos(file, infos);
        // Pages count from 1, and at most four are read, so a file with a huge page count cannot
        // stall a run. Only a page that reads with 0 must have a raster of exactly its stated
        // size.
        for (int p = 1; p <= count && p <= 4; ++p) {
            ov::imaging::PageRaster page;
            if (ov::imaging::ReadPage(file, p, page) == 0 &&
                page.pixels.size() != page.BytesPerRow() * page.height)
                __builtin_trap();
        }
    }
    std::remove(file.c_str());
    return 0;
}
