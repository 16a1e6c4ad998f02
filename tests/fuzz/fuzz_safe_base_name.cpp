#include "platform/core/file_names.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any name from outside: SafeBaseName gives a plain name or nothing, and a path made from it stays
// in its folder with a name the file system takes. PathInside may refuse a name that SafeBaseName
// takes (one that cannot be cut to fit, as "a" followed by 300 UTF-8 continuation bytes).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view name(reinterpret_cast<const char*>(data), size);
    auto base = ov::platform::SafeBaseName(name);
    if (base && (base->empty() || base->find_first_of("/\\") != std::string::npos || *base == ".." || *base == "."))
        std::abort();
    const auto path = ov::platform::PathInside("/srv/folder", name);
    if (!path) return 0;
    if (!base || !ov::platform::IsInside("/srv/folder", *path) ||
        path->filename().string().size() > ov::platform::kNameMax)
        std::abort();
    return 0;
}
