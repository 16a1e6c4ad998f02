/*
 * Maps a mutex name to a lock file and holds an flock on it for as long as the NamedMutex object
 * keeps its descriptor open.
 */
#include "platform/core/named_mutex.h"

#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ov::platform {

std::filesystem::path NamedMutex::LockFile(const std::string& name, const std::filesystem::path& folder) {
    std::string file_name;
    for (char c : name)
        file_name += (c == '/' || c == '\\') ? '_' : c;
    return folder / (file_name + ".lock");
}

std::unique_ptr<NamedMutex> NamedMutex::TryAcquire(const std::string& name, bool* unavailable,
                                                   const std::filesystem::path& folder) {
    if (unavailable) *unavailable = false;
    std::filesystem::path dir = folder.empty() ? RuntimeDir() : folder;
    if (dir.empty() || name.empty()) {
        LogError("No folder for the lock \"" + name + "\"");
        if (unavailable) *unavailable = true;
        return nullptr;
    }
    const std::filesystem::path file = LockFile(name, dir);
    int fd = OpenPrivateFile(file, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (fd < 0) {
        LogError("Cannot open the lock file " + file.string());
        if (unavailable) *unavailable = true;
        return nullptr;
    }
    // LOCK_NB makes a held lock fail at once instead of waiting; unavailable stays false here,
    // which sets this apart from the failures above.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd));
}

NamedMutex::~NamedMutex() {
    ::close(fd_);
}

} // namespace ov::platform
