#pragma once
// Where the program's files live: the user's data root, the installed read-only files and the
// per-user runtime folder.
#include <filesystem>
#include <string>

namespace ov::platform {

// The program folder: $ORVANEFAX_HOME, else $XDG_DATA_HOME/orvanefax, else ~/.local/share/orvanefax.
// It holds the INI file, the data files and the working folders. Never the current folder.
std::filesystem::path DataRoot();

// Read-only files installed with the program (sounds, help, fax font, default INI files):
// $ORVANEFAX_RESOURCES, else share/orvanefax beside the executable's bin folder, else the share
// folder of the configured install prefix, else the source tree's resources/.
std::filesystem::path ResourceDir();

// Per-user runtime folder (mode 0700) for lock files and sockets: $XDG_RUNTIME_DIR/orvanefax,
// else /tmp/orvanefax-<uid>. Created on first use. Empty when it is not a folder of the user's own
// that nobody else may change (see ForeignFolderReason); `problem` then says why.
std::filesystem::path RuntimeDir(std::string* problem = nullptr);

// Why the program must not keep its files in `folder`: it is not a folder, it belongs to another
// user, others may write to it, or a folder on its way lets others change what it holds (one that
// is neither the user's nor root's, or one others may write to without its sticky bit, as /tmp
// has). A link counts as the folder it leads to, and must itself be the user's or root's. Folders
// still to be made are judged by those on their way. Empty when the folder is the user's own.
std::string ForeignFolderReason(const std::filesystem::path& folder);

} // namespace ov::platform
