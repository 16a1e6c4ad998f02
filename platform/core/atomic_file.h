#pragma once
// Replacing a whole file so that a failure never leaves half of it: the bytes go to a new file in
// the same folder, which is synced and then renamed over the old one.
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace ov::platform {

// `mode` 0: the old file's mode, or 0666 less the umask for a new file. Returns false (and leaves the
// old file as it was, with no temporary file behind) when the file cannot be written; errno tells why.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0);

} // namespace ov::platform
