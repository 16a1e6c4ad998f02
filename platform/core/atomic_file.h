#pragma once
// Files the program writes are private to the user (mode 0600, set on the descriptor, never through
// the process's umask). Replacing a whole file so that a failure never leaves half of it: the bytes
// go to a new file in the same folder, which is synced and then renamed over the old one.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

class QFile;

namespace ov::platform {

// `mode` 0: the old file's mode, or 0600 for a new file. Returns false (and leaves the
// old file as it was, with no temporary file behind) when the file cannot be written; errno tells why.
bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0);

// Opens `file` for appending (close-on-exec), made with mode 0600 when it is new. Null on failure,
// errno tells why.
std::FILE* AppendToPrivateFile(const std::filesystem::path& file);

// AppendToPrivateFile for a file that grows with every use (traces, logs): once it holds `limit`
// bytes or more it is first renamed to its name + ".1", replacing the copy kept there, and a new
// file is begun. The file passes the limit by one append at most.
std::FILE* AppendToRolledFile(const std::filesystem::path& file, std::uintmax_t limit);

// Makes a new file beside `file` under its TemporaryPattern name, mode 0600, for a file that is
// written whole and then renamed into place; `temp` gets its path. The descriptor (close-on-exec),
// or -1 with errno.
int OpenTemporaryBeside(const std::filesystem::path& file, std::string& temp);

// Flushes the bytes of `file`, written and closed, to the disk, so that a rename that follows never
// shows a file whose bytes a crash may still lose. False with errno when it cannot.
bool SyncFile(const std::filesystem::path& file);

// Renames `from` to `to` unless `to` exists (then false with errno EEXIST): a file that appears
// never replaces another. False with errno on any other failure.
bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// open(2) with close-on-exec: with O_CREAT, a file it makes gets mode 0600 whatever the umask,
// and a file that exists keeps its mode. The descriptor, or -1 with errno.
int OpenPrivateFile(const std::filesystem::path& file, int flags);

// Opens `file` on `name` for writing, emptied, through OpenPrivateFile: for writers that take a
// QIODevice (PDF, images). False when it cannot, errno tells why.
bool OpenPrivateFileForWriting(QFile& file, const std::filesystem::path& name);

// Copies the bytes of `from` into `to`, made through OpenPrivateFile. `replace` false: an existing
// `to` is left alone and the copy fails with file_exists. A copy that fails midway leaves no `to`.
bool CopyToPrivateFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                       std::error_code& ec);

// Puts a copy of `from` in a folder the user shares with others on purpose (the virtual-fax
// exchange folder), where anyone may have planted a file or a link: the bytes go to a new file
// made beside `to` with O_CREAT | O_EXCL under a fresh name (`temp_prefix` + six random letters
// and digits + `temp_suffix`), which is synced and then renamed to `to`, replacing whatever has
// that name (a link is replaced, never followed). The file
// takes, on its descriptor, the folder's group when the user may give it (a setgid folder gives it
// by itself), the folder's read and write bits for that group, and its read bit for others: 0660
// in a folder of mode 2770, 0664 in one of mode 0775, 0600 in a private one. A failure leaves no
// new file behind.
bool CopyIntoSharedFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string_view temp_prefix, std::string_view temp_suffix, std::error_code& ec);

// Creates `folder` with any missing parents, each new one with mode 0700 (whatever the umask);
// folders that exist stay as they are. False when it cannot, `ec` tells why.
bool CreatePrivateDirectories(const std::filesystem::path& folder, std::error_code& ec);

} // namespace ov::platform
