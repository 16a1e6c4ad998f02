/*
 * Carries one-record messages, and optionally an open descriptor, between two processes over a
 * Unix socket. The listening side claims the path once and the connecting side checks who serves
 * it; after that both use the same send and receive functions, which go through the encoder and
 * decoder. System call failures come back as negative errno values, so callers test the sign
 * instead of reading errno. Nothing is shared between calls, and a descriptor returned on success
 * belongs to the caller.
 */
#include "platform/print/fax_driver_protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ov::print {

// Zero-filling first means the bytes past the text go out as zeros. A 300-byte text gives n = 255,
// which still fits the length byte and fills offsets 2 to 256 exactly.
std::string EncodeFaxDriverMessage(const TFaxDriverMessage& message) {
    std::string bytes(kFaxDriverMessageSize, '\0');
    const std::size_t n = std::min(message.Text.size(), kFaxDriverTextMax);
    bytes[0] = static_cast<char>(message.Event);
    bytes[1] = static_cast<char>(n);
    std::memcpy(bytes.data() + 2, message.Text.data(), n);
    return bytes;
}

bool DecodeFaxDriverMessage(const void* data, std::size_t size, TFaxDriverMessage& message) {
    if (size == 0) return false;
    const auto* p = static_cast<const unsigned char*>(data);
    size = std::min(size, kFaxDriverMessageSize);
    message.Event = p[0];
    message.Text.clear();
    if (size > 2) {
        // The length byte is only an upper bound: if 10 bytes arrive and it says 200, n is
        // min(200, 8) = 8, so nothing is read past the received data.
        const std::size_t n = std::min<std::size_t>(p[1], size - 2);
        message.Text.assign(reinterpret_cast<const char*>(p) + 2, n);
    }
    return true;
}

int WaitReadable(int fd, int stop_fd, int timeout_ms) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t count = stop_fd >= 0 ? 2 : 1;
    for (;;) {
        const int r = ::poll(fds, count, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        // The stop descriptor is checked first, so a stop wins even when data is waiting too.
        if (count == 2 && fds[1].revents) return -1;
        // A hang-up or error on fd also ends up here; the read that follows reports which it was.
        return 1;
    }
}

int SendFaxDriverMessage(int socket, const TFaxDriverMessage& message, int pass_fd) {
    std::string bytes = EncodeFaxDriverMessage(message);
    iovec iov{bytes.data(), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    // Without a descriptor the control fields stay null and a plain record is sent. The kernel
    // gives the receiver its own duplicate, so the caller still owns pass_fd and must close it.
    if (pass_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    }
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE result; otherwise SIGPIPE could end the
        // process.
        const ssize_t n = ::sendmsg(socket, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -errno;
        return n == static_cast<ssize_t>(bytes.size()) ? 0 : -EIO;
    }
}

int ReceiveFaxDriverMessage(int socket, TFaxDriverMessage& message, int timeout_ms, int stop_fd,
                            int* received_fd) {
    if (received_fd) *received_fd = -1;
    const int w = WaitReadable(socket, stop_fd, timeout_ms);
    if (w == 0) return -ETIMEDOUT;
    if (w < 0) return -ECANCELED;
    char bytes[kFaxDriverMessageSize];
    iovec iov{bytes, sizeof bytes};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for four descriptors although one at most is kept, so that extra ones can be seen and
    // closed below.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the call from blocking beyond the timeout if the data is gone by now;
        // the result is then -EAGAIN.
        n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    // Keep at most one passed descriptor, and only when the caller wants one.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (received_fd && *received_fd < 0)
                *received_fd = fd;
            else
                ::close(fd);
        }
    }
    // When the peer has closed, n is 0 and message keeps its earlier contents, so check the result
    // before using it.
    if (n > 0) DecodeFaxDriverMessage(bytes, static_cast<std::size_t>(n), message);
    return static_cast<int>(n);
}

long PeerUid(int socket) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
    return static_cast<long>(cred.uid);
}

// lstat does not follow links, so a symbolic link to a folder fails. Mode 0700 passes, while 0750
// leaves 050 after the mask and fails.
bool IsPrivateFolder(const std::filesystem::path& dir, uid_t uid) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
           (st.st_mode & 077) == 0;
}

namespace {
int MakeAddress(const std::filesystem::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    // The terminating zero must fit as well, hence >=. An empty path gets the same error.
    if (s.empty() || s.size() >= sizeof addr.sun_path) return -ENAMETOOLONG;
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return 0;
}

int NewSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    return fd < 0 ? -errno : fd;
}

int ConnectTo(const sockaddr_un& addr) {
    const int fd = NewSocket();
    if (fd < 0) return fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved first because close may overwrite it.
        const int e = errno;
        ::close(fd);
        return -e;
    }
    return fd;
}
} // namespace

// An existing socket file is probed by connecting to it: success means a live server, and a
// refusal means nobody listens, so the file is removed. After any other error the file stays and
// bind fails on it. Something that is not a socket is never removed.
int ListenFaxDriver(const std::filesystem::path& path) {
    sockaddr_un addr;
    if (int r = MakeAddress(path, addr); r < 0) return r;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return -EEXIST;
        const int other = ConnectTo(addr);
        if (other >= 0) {
            ::close(other);
            return -EADDRINUSE;
        }
        if (other == -ECONNREFUSED) ::unlink(path.c_str()); // left behind by a program that died
    }
    const int fd = NewSocket();
    if (fd < 0) return fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // The folder already keeps everybody else out; the socket's own mode says the same.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int e = errno;
        ::close(fd);
        return -e;
    }
    return fd;
}

int ConnectFaxDriver(const std::filesystem::path& path, uid_t uid) {
    sockaddr_un addr;
    if (int r = MakeAddress(path, addr); r < 0) return r;
    const int fd = ConnectTo(addr);
    if (fd < 0) return fd;
    // The check comes before the descriptor is handed out, so no message reaches a server running
    // as another user.
    if (PeerUid(fd) != static_cast<long>(uid)) {
        ::close(fd);
        return -EPERM;
    }
    return fd;
}

} // namespace ov::print
