#include "platform/core/data_root.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::platform {
namespace fs = std::filesystem;

namespace {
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
        fs::path beside = exe.parent_path().parent_path() / "share" / "orvanefax";
        if (fs::is_directory(beside, ec)) return beside;
    }
    if (fs::is_directory(OV_INSTALLED_RESOURCE_DIR, ec)) return OV_INSTALLED_RESOURCE_DIR;
    return OV_RESOURCE_DIR;
}

fs::path RuntimeDir() {
    fs::path dir;
    if (const char* v = NonEmptyEnv("XDG_RUNTIME_DIR"))
        dir = fs::path(v) / "orvanefax";
    else
        dir = fs::path("/tmp") / ("orvanefax-" + std::to_string(getuid()));
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    // Someone else's folder, or one others can enter, is not ours to use.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
    return dir;
}

} // namespace ov::platform
