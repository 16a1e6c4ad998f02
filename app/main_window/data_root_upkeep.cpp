#include "app/main_window/data_root_upkeep.h"

#include "platform/core/file_names.h"
#include "platform/core/log.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// The kinds of files the program replaces through a temporary file beside them.
constexpr const char* kRewrittenKinds[] = {".dat", ".ini", ".tif", ".tiff", ".apf", ".fcp", ".zip", ".lst"};

bool OpenToOthers(fs::perms p) {
    return (p & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none;
}

// Opened without following a link: only a folder or regular file of this user is changed.
void MakePrivate(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) && st.st_uid == ::getuid() &&
        (st.st_mode & 077) != 0) {
        if (::fchmod(fd, st.st_mode & 0700) != 0)
            platform::LogWarning("Cannot make " + path.string() + " private: " + std::strerror(errno));
    }
    ::close(fd);
}

} // namespace

bool IsStaleTemporaryName(const std::string& name) {
    // "." + name + "." + XXXXXX
    if (name.size() < 10 || name.front() != '.' || name[name.size() - 7] != '.') return false;
    for (std::size_t i = name.size() - 6; i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    const std::string inner = name.substr(1, name.size() - 8);
    for (const char* kind : kRewrittenKinds)
        if (inner.size() > std::strlen(kind) && platform::EndsWithNoCase(inner, kind)) return true;
    return false;
}

void TidyDataRoot(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    MakePrivate(root);
    int removed = 0;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const fs::file_status status = it->symlink_status(entry_ec);
        if (entry_ec || fs::is_symlink(status)) continue;
        if (fs::is_regular_file(status) && IsStaleTemporaryName(it->path().filename().string())) {
            if (fs::remove(it->path(), entry_ec)) {
                ++removed;
                platform::LogInfo("Removed " + it->path().string() + ", left by an interrupted rewrite");
            }
            continue;
        }
        if (OpenToOthers(status.permissions())) MakePrivate(it->path());
    }
    if (ec) platform::LogWarning("Going through the data folder " + root.string() + ": " + ec.message());
}

} // namespace ov::app
