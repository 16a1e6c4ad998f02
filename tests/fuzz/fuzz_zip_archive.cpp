// The zip archive reader over damaged archives: the entries, the look-up by base name and the
// extraction, which writes its one destination file or nothing, and never anything else.
#include "platform/zip/zip_archive.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fs::path dir = fs::temp_directory_path() / ("ov-fuzz-zip-" + std::to_string(::getpid()));
    static const fs::path out = dir / "out";
    static const fs::path file = dir / "in.zip";
    std::error_code ec;
    fs::create_directories(out, ec);
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        ov::zip::ZipArchive zip(file, ov::zip::ZipArchive::Mode::Read);
        for (int i = 0; i < zip.Count() && i < 8; ++i) {
            const std::string name = zip.Name(i);
            const std::size_t cut = name.find_last_of("/\\");
            const std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
            if (!base.empty() && zip.Find(base) < 0) __builtin_trap();
            try {
                zip.Extract(i, out / "doc.tif", false);
            } catch (const ov::zip::ZipError&) {
            }
        }
    } catch (const ov::zip::ZipError&) {
    }
    // Only the input and the one destination, whatever the entries are called.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path() != file && entry.path() != out) __builtin_trap();
    for (const auto& entry : fs::directory_iterator(out, ec))
        if (entry.path().filename() != "doc.tif") __builtin_trap();
    fs::remove(out / "doc.tif", ec);
    fs::remove(file, ec);
    return 0;
}
