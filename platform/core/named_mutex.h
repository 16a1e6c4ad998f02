#pragma once
// A system-wide named mutex for one user: an exclusive lock on a file named after the mutex in the
// user's runtime folder. The kernel releases it when the process ends, however it ends.
#include <filesystem>
#include <memory>
#include <string>

namespace ov::platform {

class NamedMutex {
public:
    // Creates and owns the mutex; nothing when another process owns it, or when the lock file
    // cannot be made (logged; `unavailable` then tells so). The lock file lives in `folder`, the
    // user's runtime folder when it is empty.
    static std::unique_ptr<NamedMutex> TryAcquire(const std::string& name, bool* unavailable = nullptr,
                                                  const std::filesystem::path& folder = {});
    // The lock file of the mutex `name` in `folder`.
    static std::filesystem::path LockFile(const std::string& name, const std::filesystem::path& folder);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

private:
    explicit NamedMutex(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace ov::platform
