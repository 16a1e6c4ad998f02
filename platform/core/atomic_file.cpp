#include "platform/core/atomic_file.h"

#include "platform/core/file_names.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::platform {

namespace {

// A file just made on `fd` gets mode 0600: the umask may have narrowed the mode, it never widens
// it. When that fails the file goes. The descriptor, or -1 with errno.
int PrivateOrRemoved(int fd, const std::filesystem::path& file) {
    if (::fchmod(fd, 0600) == 0) return fd;
    const int saved = errno;
    ::close(fd);
    ::unlink(file.c_str());
    errno = saved;
    return -1;
}

} // namespace

bool ReplaceFileContents(const std::filesystem::path& file, std::string_view bytes, mode_t mode) {
    // A replaced file keeps its mode; a new one is private to the user. The mode is set on the
    // descriptor: the process's umask is never touched, so no other thread's files are affected.
    if (mode == 0) {
        struct stat st {};
        mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    }
    std::string temp = TemporaryPattern(file);
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= std::size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
    }
    return ok;
}

int OpenPrivateFile(const std::filesystem::path& file, int flags) {
    flags |= O_CLOEXEC;
    if ((flags & O_CREAT) == 0) return ::open(file.c_str(), flags);
    // Made here or opened as it is: only a file this call made gets its mode set. A file that
    // comes and goes between the two opens is tried again a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(file.c_str(), flags | O_EXCL, 0600);
        if (fd >= 0) return PrivateOrRemoved(fd, file);
        if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
        fd = ::open(file.c_str(), flags & ~O_CREAT);
        if (fd >= 0 || errno != ENOENT) return fd;
    }
    return -1;
}

bool OpenPrivateFileForWriting(QFile& file, const std::filesystem::path& name) {
    const int fd = OpenPrivateFile(name, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EIO;
        return false;
    }
    return true;
}

namespace {

// Gives the new file `fd` in `folder` the access that folder gives (see CopyIntoSharedFolder).
// 0 or an errno value.
int ShareLikeFolder(int fd, const std::filesystem::path& folder) {
    struct stat dir {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return errno;
    // Refused unless the user is in that group; the file then keeps the user's own group, which
    // gets nothing.
    static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), dir.st_gid));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    mode_t mode = 0600 | (dir.st_mode & S_IROTH);
    if (st.st_gid == dir.st_gid) mode |= dir.st_mode & (S_IRGRP | S_IWGRP);
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

// Opens `from`, a regular file, for reading. The descriptor, or -1 with errno.
int OpenRegularFile(const std::filesystem::path& from) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        errno = EINVAL;
        return -1;
    }
    return in;
}

// Copies what is left of `in` to `out`. 0 or an errno value.
int CopyDescriptor(int in, int out) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return w < 0 ? errno : EIO;
            done += w;
        }
    }
}

bool Failed(std::error_code& ec, int error) {
    ec = std::error_code(error, std::generic_category());
    return false;
}

} // namespace

bool CopyToPrivateFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace,
                       std::error_code& ec) {
    ec.clear();
    const int in = OpenRegularFile(from);
    if (in < 0) return Failed(ec, errno);
    const int out = OpenPrivateFile(to, O_WRONLY | O_CREAT | (replace ? O_TRUNC : O_EXCL));
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return Failed(ec, error);
    }
    int error = CopyDescriptor(in, out);
    ::close(in);
    if (::close(out) != 0 && !error) error = errno;
    if (error) {
        ::unlink(to.c_str());
        return Failed(ec, error);
    }
    return true;
}

namespace {

// A new file in `folder` named `prefix` + six random letters and digits + `suffix` (`prefix` cut
// to fit the file system), mode 0600. `made` gets the path; the descriptor, or -1 with errno.
int CreateExclusiveFile(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                        std::string& made) {
    constexpr std::string_view kRandom = "XXXXXX";
    if (suffix.size() + kRandom.size() >= kNameMax) {
        errno = ENAMETOOLONG;
        return -1;
    }
    prefix = prefix.substr(0, kNameMax - kRandom.size() - suffix.size());
    const std::filesystem::path where = folder.empty() ? std::filesystem::path(".") : folder;
    std::string pattern = (where / (std::string(prefix) + std::string(kRandom) + std::string(suffix))).string();
    // O_CREAT | O_EXCL under a fresh name: neither a file nor a link (dangling or not) that someone
    // else put there is ever opened.
    const int fd = ::mkostemps(pattern.data(), int(suffix.size()), O_CLOEXEC);
    if (fd < 0) return -1;
    made = pattern;
    return PrivateOrRemoved(fd, made);
}

} // namespace

bool CopyIntoSharedFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::string_view temp_prefix, std::string_view temp_suffix, std::error_code& ec) {
    ec.clear();
    const int in = OpenRegularFile(from);
    if (in < 0) return Failed(ec, errno);
    std::string temp;
    const int out = CreateExclusiveFile(to.parent_path(), temp_prefix, temp_suffix, temp);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return Failed(ec, error);
    }
    // Everything on the descriptor: the name may be another's by now.
    int error = ShareLikeFolder(out, to.parent_path());
    if (!error) error = CopyDescriptor(in, out);
    if (!error && ::fsync(out) != 0) error = errno;
    ::close(in);
    if (::close(out) != 0 && !error) error = errno;
    // rename(2) replaces the name `to` itself: a link there is not followed.
    if (!error && ::rename(temp.c_str(), to.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return Failed(ec, error);
    }
    return true;
}

std::FILE* AppendToPrivateFile(const std::filesystem::path& file) {
    const int fd = OpenPrivateFile(file, O_WRONLY | O_CREAT | O_APPEND);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

int OpenTemporaryBeside(const std::filesystem::path& file, std::string& temp) {
    temp = TemporaryPattern(file);
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    return fd < 0 ? -1 : PrivateOrRemoved(fd, temp);
}

bool SyncFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok) errno = saved;
    return ok;
}

bool RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a link never replaces a file either.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::FILE* AppendToRolledFile(const std::filesystem::path& file, std::uintmax_t limit) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && std::uintmax_t(st.st_size) >= limit) {
        const std::filesystem::path kept = file.string() + ".1";
        if (::rename(file.c_str(), kept.c_str()) != 0) return nullptr;
    }
    return AppendToPrivateFile(file);
}

bool CreatePrivateDirectories(const std::filesystem::path& folder, std::error_code& ec) {
    ec.clear();
    if (folder.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    std::filesystem::path made;
    for (const std::filesystem::path& part : folder.lexically_normal()) {
        if (part.empty()) continue;
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0) {
            // The umask may have narrowed the mode; it never widens it.
            ::chmod(made.c_str(), 0700);
        } else if (errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    if (!std::filesystem::is_directory(folder, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

} // namespace ov::platform
