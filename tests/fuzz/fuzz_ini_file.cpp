/*
 * Builds an ini file in memory from the fuzzer's bytes, walks its sections and keys, then does one
 * write and read on the same object, so the write meets whatever the parsed text left there.
 */
#include "platform/ini/ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Any text reads without a fault; every key found reads back; a write reads back unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ini = ov::ini::IniFile::FromText(text, {}, {.private_file = false, .write_through = false});
    for (const auto& section : ini.ReadSections()) {
        for (const auto& key : ini.ReadSection(section)) {
            if (!ini.ValueExists(section, key)) std::abort();
            (void)ini.ReadString(section, key, "");
            (void)ini.ReadInteger(section, key, 0);
        }
        (void)ini.ReadSectionValues(section);
    }
    // The value stops at the first CR or LF, because an ini value is one line.
    const std::string value(text.substr(0, text.find_first_of("\r\n")));
    ini.WriteString("settings", "fuzzkey", value);
    if (ini.ReadString("settings", "fuzzkey", "<none>") != value) std::abort();
    (void)ov::ini::ParseIniInteger(text);
    return 0;
}
