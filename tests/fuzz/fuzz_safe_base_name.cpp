#include "platform/core/file_names.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view name(reinterpret_cast<const char*>(data), size);
    auto base = ov::platform::SafeBaseName(name);
    if (base && (base->empty() || base->find_first_of("/\\") != std::string::npos || *base == ".." || *base == "."))
        std::abort();
    if (base && !ov::platform::IsInside("/srv/folder", *ov::platform::PathInside("/srv/folder", name))) std::abort();
    return 0;
}
