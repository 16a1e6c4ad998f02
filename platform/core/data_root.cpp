/*
 * Picks the program's folders by trying environment variables first and fixed or derived places
 * after them, and judges whether a folder is under the user's own control. The data and resource
 * lookups only choose a path, while the runtime folder is also created, passed through the
 * ownership check and narrowed to mode 0700 before its path is returned.
 */
#include "platform/core/data_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::platform {
namespace fs = std::filesystem;

namespace {
// A variable set to an empty text counts as unset, so the next choice in line is tried.
const char* NonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

fs::path HomeDir() {
    if (const char* h = NonEmptyEnv("HOME")) return h;
    if (passwd* pw = getpwuid(getuid())) return pw->pw_dir;
    return "/tmp";
}
} // namespace

fs::path DataRoot() {
    if (const char* v = NonEmptyEnv("ORVANEFAX_HOME")) return fs::absolute(v);
    if (const char* v = NonEmptyEnv("XDG_DATA_HOME")) return fs::path(v) / "orvanefax";
    return HomeDir() / ".local" / "share" / "orvanefax";
}

fs::path ResourceDir() {
    if (const char* v = NonEmptyEnv("ORVANEFAX_RESOURCES")) return v;
    std::error_code ec;
    // Installed as <prefix>/bin/ov2k2 beside <prefix>/share/orvanefax, wherever the prefix is.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two steps up from the executable: /usr/bin/ov2k2 gives /usr, then /usr/share/orvanefax.
        fs::path beside = exe.parent_path().parent_path() / "share" / "orvanefax";
        if (fs::is_directory(beside, ec)) return beside;
    }
    if (fs::is_directory(OV_INSTALLED_RESOURCE_DIR, ec)) return OV_INSTALLED_RESOURCE_DIR;
    return OV_RESOURCE_DIR;
}

namespace {

std::string UserName(uid_t uid) {
    if (const passwd* pw = ::getpwuid(uid)) return pw->pw_name;
    return "user id " + std::to_string(uid);
}

} // namespace

// Two passes: the first looks at the links along the path as written, which resolving would hide,
// and the second at the real folders behind them. Each stops at the first part it cannot stat.
std::string ForeignFolderReason(const fs::path& folder) {
    const uid_t me = ::getuid();
    std::error_code ec;
    const fs::path path = fs::absolute(folder, ec).lexically_normal();
    if (ec) return ec.message();
    struct stat st {};
    fs::path at;
    for (const fs::path& part : path) {
        at /= part;
        if (::lstat(at.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode) && st.st_uid != me && st.st_uid != 0)
            return at.string() + " is a link of another user (" + UserName(st.st_uid) + ")";
    }
    const fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return ec.message();
    at.clear();
    for (const fs::path& part : real) {
        at /= part;
        if (::stat(at.c_str(), &st) != 0) break;
        if (!S_ISDIR(st.st_mode)) return at.string() + " is not a folder";
        // Root may own the folders on the way but not the last one. For /tmp/orvanefax-1000, /tmp
        // passes as root's.
        const bool last = at == real;
        if (st.st_uid != me && (last || st.st_uid != 0))
            return at.string() + " belongs to another user (" + UserName(st.st_uid) + ")";
        // The sticky bit excuses only a folder on the way: /tmp with mode 1777 passes, but the
        // same mode on the last folder is refused.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (last || (st.st_mode & S_ISVTX) == 0))
            return "others may change " + at.string();
    }
    return {};
}

fs::path RuntimeDir(std::string* problem) {
    fs::path dir;
    if (const char* v = NonEmptyEnv("XDG_RUNTIME_DIR"))
        dir = fs::path(v) / "orvanefax";
    else
        dir = fs::path("/tmp") / ("orvanefax-" + std::to_string(getuid()));
    ::mkdir(dir.c_str(), 0700);
    // Made by someone else first, or open to others: the socket and locks must not live there.
    struct stat st {};
    std::string why;
    if (::lstat(dir.c_str(), &st) != 0)
        why = dir.string() + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = dir.string() + " is not a folder";
    else
        why = ForeignFolderReason(dir);
    if (!why.empty()) {
        if (problem) *problem = why;
        return {};
    }
    // Write bits for others were refused above, so this takes away what may remain, such as
    // turning 0755 into 0700.
    if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
    return dir;
}

} // namespace ov::platform
