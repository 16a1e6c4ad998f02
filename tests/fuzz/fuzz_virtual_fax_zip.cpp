#include "app_core/virtual_fax_files.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// Any received archive gives either one file inside the received folder, no larger than the cap,
// or a reason and no file at all; nothing is written anywhere else.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static const fs::path base = fs::temp_directory_path() / ("ov-fuzz-vfzip-" + std::to_string(::getpid()));
    const fs::path in = base / "in.zip", out = base / "out" / "received";
    std::error_code ec;
    fs::remove_all(base, ec);
    fs::create_directories(out);
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    std::string why;
    constexpr std::uint64_t kCap = 1 << 20;
    const auto file = ov::app::UnzipVirtualFax(in, out, &why, kCap);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(base / "out")) {
        if (!e.is_regular_file()) continue;
        ++files;
        if (e.path().parent_path() != out || e.file_size() > kCap) std::abort();
    }
    if (file ? (files != 1 || !fs::exists(*file) || file->parent_path() != out) : (files != 0 || why.empty()))
        std::abort();
    fs::remove_all(base, ec);
    return 0;
}
