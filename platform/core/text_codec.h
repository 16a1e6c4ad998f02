#pragma once
// Text inside the program is single-byte Windows-1252; Qt and file names use Unicode.
// These two functions are the only crossing between them.
#include <QString>
#include <string>
#include <string_view>

namespace ov::platform {

QString FromCp1252(std::string_view text);
// Characters with no Windows-1252 form become '?'.
std::string ToCp1252(const QString& text);

// File names on Linux are UTF-8 bytes.
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text);
// UTF-8 text that Windows-1252 holds as it is: every other character becomes `replacement`.
std::string Utf8InCp1252(std::string_view text, char replacement);

} // namespace ov::platform
