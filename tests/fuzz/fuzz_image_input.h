#pragma once
// Runs one of the converter's picture readers over a file holding the fuzzer's bytes: every
// result must be 0 or an error code, and no read may stray.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "fax_documents/fax_converter.h"

namespace ov::test {

template <class Init> int FuzzImageInput(const uint8_t* data, size_t size, const char* ext, Init init) {
    static const std::string file = "/tmp/ov-fuzz-image-" + std::to_string(::getpid()) + "." + ext;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    auto cvt = init();
    ov::docs::ClearConverterFlags(*cvt, ov::docs::coYield | ov::docs::coYieldOften);
    std::uint64_t lines = 0;
    const int r = ov::docs::ConvertFile(
        *cvt, file, [&lines](ov::docs::FaxConverterData&, const std::uint8_t*, std::size_t len, bool, bool) {
            if (len > ov::docs::kDataLineSize) __builtin_trap();
            ++lines;
            return 0;
        });
    if (r > 0) __builtin_trap();
    std::remove(file.c_str());
    return 0;
}

} // namespace ov::test
