#pragma once
// Where the program's files live: the user's data root, the installed read-only files and the
// per-user runtime folder.
#include <filesystem>

namespace ov::platform {

// The program folder: $ORVANEFAX_HOME, else $XDG_DATA_HOME/orvanefax, else ~/.local/share/orvanefax.
// It holds the INI file, the data files and the working folders. Never the current folder.
std::filesystem::path DataRoot();

// Read-only files installed with the program (sounds, help, fax font, default INI files):
// $ORVANEFAX_RESOURCES, else share/orvanefax beside the executable's bin folder, else the share
// folder of the configured install prefix, else the source tree's resources/.
std::filesystem::path ResourceDir();

// Per-user runtime folder (mode 0700) for lock files and sockets: $XDG_RUNTIME_DIR/orvanefax,
// else /tmp/orvanefax-<uid>. Created on first use.
std::filesystem::path RuntimeDir();

} // namespace ov::platform
