#pragma once
// File names that come from outside the program (mail attachments, FTP listings, zip entries,
// log records, virtual-fax names) pass through SafeBaseName before they touch the disk; every path
// made from one is cut to fit the file system (SafeFileName, PathInside, FreePathInside).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::platform {

// The most bytes of one file name the file system takes.
inline constexpr std::size_t kNameMax = 255;

// The last component after any '/' or '\'. Refuses "", ".", ".." and names with control characters.
// Not cut: a name to ask a peer for stays as the peer spells it.
std::optional<std::string> SafeBaseName(std::string_view name);

// The name of a file to make from a name from outside: SafeBaseName, cut to at most `max_chars`
// characters and kNameMax bytes, keeping its extension and whole UTF-8 characters.
std::optional<std::string> SafeFileName(std::string_view name, std::size_t max_chars = kNameMax);

// folder / SafeFileName(name), or nothing when the name is refused.
std::optional<std::filesystem::path> PathInside(const std::filesystem::path& folder, std::string_view name);

// A path in `folder` for a new file named after `name` (through SafeBaseName; `fallback` when the
// name is refused) that exists neither as a file nor as anything else: the name itself, else
// "stem (2).ext", "stem (3).ext", ... Every candidate is cut as SafeFileName cuts, keeping its
// number and extension. Nothing when neither name is usable. Nothing is created: a writer opens
// the path with O_EXCL and asks again when it was taken meanwhile.
std::optional<std::filesystem::path> FreePathInside(const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view fallback,
                                                    std::size_t max_chars = kNameMax);

// The mark that ends the name of every temporary file the program makes, before mkstemp's six
// random letters and digits.
inline constexpr std::string_view kTemporaryMark = ".ovtmp-";

// The mkstemp pattern of a file that is written whole beside `file` and then renamed over it:
// "." + its name + kTemporaryMark + "XXXXXX", the name cut to fit the file system, keeping its
// extension.
std::string TemporaryPattern(const std::filesystem::path& file);

// True for a name that TemporaryPattern made: what an interrupted run may leave behind. Nothing
// else the program or a user names is taken for one.
bool IsTemporaryName(std::string_view name);

// True when `path`, made absolute and normal, lies inside `folder` (not equal to it).
bool IsInside(const std::filesystem::path& folder, const std::filesystem::path& path);

// Finds `name` in `folder` without regard to ASCII case; the exact name wins when it exists.
std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder,
                                                    std::string_view name);

// ASCII case-insensitive comparison, as the Windows file system compares names.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EndsWithNoCase(std::string_view text, std::string_view suffix);

} // namespace ov::platform
