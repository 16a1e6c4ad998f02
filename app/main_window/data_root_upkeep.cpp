#include "app/main_window/data_root_upkeep.h"

#include "app/main_window/program.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"
#include "platform/core/named_mutex.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

// The folders the program keeps in its data root, the root first.
constexpr const char* kOwnFolders[] = {"",
                                       "Data",
                                       "SentFaxes",
                                       "ReceivedFaxes",
                                       "Archives",
                                       "VirtualFaxes",
                                       "VirtualFaxes/SentFaxes",
                                       "VirtualFaxes/RecvFaxes",
                                       "Copies",
                                       "Scanning",
                                       "Temp",
                                       "Attachments",
                                       "CoverPages"};

// Opened without following a link: only a folder of this user is changed.
void MakeFolderPrivate(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) {
        if (::fchmod(fd, st.st_mode & 0700) != 0)
            platform::LogWarning("Cannot make " + path.string() + " private: " + std::strerror(errno));
    }
    ::close(fd);
}

// Versions that left the program's folders open to everybody kept no lock file in the data root;
// every run since keeps one there. Missing, or made by this run: the data root is new to this
// version.
bool NewToThisVersion(const fs::path& root, fs::file_time_type run_started) {
    std::error_code ec;
    const fs::file_time_type made =
        fs::last_write_time(platform::NamedMutex::LockFile(kProgramMutexName, root), ec);
    return ec || made >= run_started;
}

const fs::file_time_type kRunStarted = fs::file_time_type::clock::now();

} // namespace

fs::file_time_type RunStarted() {
    return kRunStarted;
}

void TidyDataRoot(const fs::path& root, fs::file_time_type run_started) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return;
    const bool close_folders = NewToThisVersion(root, run_started);
    for (const char* name : kOwnFolders) {
        // The data root may be a link the user made; a link in it leads out of the program's folders.
        const fs::path folder = *name ? root / name : root;
        if (*name && !fs::is_directory(fs::symlink_status(folder, ec))) continue;
        if (close_folders && *name) MakeFolderPrivate(folder);
        const bool temp = std::strcmp(name, "Temp") == 0;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (!fs::is_regular_file(it->symlink_status(entry_ec)) || entry_ec) continue;
            const fs::path& path = it->path();
            if (!temp && !platform::IsTemporaryName(path.filename().string())) continue;
            // Left by an earlier run: written before this one began.
            const fs::file_time_type changed = it->last_write_time(entry_ec);
            if (entry_ec || changed >= run_started) continue;
            if (fs::remove(path, entry_ec))
                platform::LogInfo("Removed " + path.string() + ", left by an interrupted run");
        }
        if (ec) platform::LogWarning("Going through the folder " + folder.string() + ": " + ec.message());
        ec.clear();
    }
}

} // namespace ov::app
