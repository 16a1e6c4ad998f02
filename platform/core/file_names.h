#pragma once
// File names that come from outside the program (mail attachments, FTP listings, zip entries,
// log records, virtual-fax names) pass through SafeBaseName before they touch the disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform {

// The last component after any '/' or '\'. Refuses "", ".", ".." and names with control characters.
std::optional<std::string> SafeBaseName(std::string_view name);

// folder / SafeBaseName(name), or nothing when the name is refused.
std::optional<std::filesystem::path> PathInside(const std::filesystem::path& folder, std::string_view name);

// A path in `folder` for a new file named after `name` (through SafeBaseName; `fallback` when the
// name is refused) that exists neither as a file nor as anything else: the name itself, else
// "stem (2).ext", "stem (3).ext", ... A name longer than the file system takes is cut to fit,
// keeping its extension. Nothing when neither name is usable. Nothing is created: a writer opens
// the path with O_EXCL and asks again when it was taken meanwhile.
std::optional<std::filesystem::path> FreePathInside(const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view fallback);

// True when `path`, made absolute and normal, lies inside `folder` (not equal to it).
bool IsInside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Finds `name` in `folder` without regard to ASCII case; the exact name wins when it exists.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder,
                                                    std::string_view name);

// ASCII case-insensitive comparison, as the Windows file system compares names.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

} // namespace ov::platform
