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

const fs::file_time_type kRunStarted = fs::file_time_type::clock::now();

} // namespace

fs::file_time_type RunStarted() {
    return kRunStarted;
}

bool IsStaleTemporaryName(const std::string& name) {
    const auto random_tail = [&](std::size_t at) {
        if (name.size() < at + 6) return false;
        for (std::size_t i = name.size() - 6; i < name.size(); ++i)
            if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
        return true;
    };
    // ".ov-unzip-" + XXXXXX
    if (name.size() == 16 && name.rfind(".ov-unzip-", 0) == 0) return random_tail(10);
    if (name.size() < 10 || name[name.size() - 7] != '.' || !random_tail(0)) return false;
    const std::string inner = name.substr(0, name.size() - 7);
    // One of the history archives' names + "." + XXXXXX, as the zip library writes an archive; a
    // user's own "x.zip.backup" is not ours.
    if (inner.front() != '.')
        return platform::EqualsNoCase(inner, "SentFaxes.zip") ||
               platform::EqualsNoCase(inner, "RecvFaxes.zip");
    // "." + name + "." + XXXXXX
    const std::string file = inner.substr(1);
    for (const char* kind : kRewrittenKinds)
        if (file.size() > std::strlen(kind) && platform::EndsWithNoCase(file, kind)) return true;
    return false;
}

void TidyDataRoot(const fs::path& root, fs::file_time_type run_started) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    MakePrivate(root);
    const fs::path temp = root / "Temp";
    // Left by an earlier run: written before this one began.
    const auto earlier = [&](const fs::directory_entry& entry) {
        std::error_code time_ec;
        const fs::file_time_type changed = entry.last_write_time(time_ec);
        return !time_ec && changed < run_started;
    };
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const fs::file_status status = it->symlink_status(entry_ec);
        if (entry_ec || fs::is_symlink(status)) continue;
        const fs::path& path = it->path();
        if (fs::is_regular_file(status) &&
            (IsStaleTemporaryName(path.filename().string()) || path.parent_path() == temp) && earlier(*it)) {
            if (fs::remove(path, entry_ec))
                platform::LogInfo("Removed " + path.string() + ", left by an interrupted run");
            continue;
        }
        if (OpenToOthers(status.permissions())) MakePrivate(path);
    }
    if (ec) platform::LogWarning("Going through the data folder " + root.string() + ": " + ec.message());
}

} // namespace ov::app
