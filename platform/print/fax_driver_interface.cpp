#include "platform/print/fax_driver_interface.h"

#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/log.h"
#include "platform/print/fax_driver_protocol.h"

#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::print {
namespace {
using ov::print::TFaxDriverMessage;

std::string Format(const char* pattern, long value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The semaphore in `file`, mapped. Only a file this user made with a semaphore's size is taken
// as one (the folder is private, but a file of another size would fault when used); anything
// else there counts as missing, and a new semaphore of count 0 made whole beside it takes its
// place (`created`). SEM_FAILED with errno when none can be had.
sem_t* OpenSemaphore(const std::filesystem::path& file, bool& created) {
    created = false;
    int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
                    (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(sizeof(sem_t)))) {
        ::close(fd);
        fd = -1;
    }
    if (fd >= 0) {
        void* mapped = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        const int error = errno;
        ::close(fd);
        errno = error;
        return mapped == MAP_FAILED ? SEM_FAILED : static_cast<sem_t*>(mapped);
    }
    std::string temp;
    fd = ov::platform::OpenTemporaryBeside(file, temp);
    if (fd < 0) return SEM_FAILED;
    void* mapped = ::ftruncate(fd, sizeof(sem_t)) == 0
                       ? ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    int error = mapped == MAP_FAILED ? errno : 0;
    ::close(fd);
    if (!error &&
        (::sem_init(static_cast<sem_t*>(mapped), 1, 0) != 0 || ::rename(temp.c_str(), file.c_str()) != 0))
        error = errno;
    if (error) {
        if (mapped != MAP_FAILED) ::munmap(mapped, sizeof(sem_t));
        ::unlink(temp.c_str());
        errno = error;
        return SEM_FAILED;
    }
    created = true;
    return static_cast<sem_t*>(mapped);
}

// Everything a handler left behind for the monitor thread, guarded by the component's mutex.
struct TSyncCall {
    bool done = false;
    bool ok = false;
};
} // namespace

TFaxDriverInterface::TFaxDriverInterface(QObject* AOwner, const std::filesystem::path& runtime_dir)
    : QObject(AOwner) {
    const std::filesystem::path dir = runtime_dir.empty() ? ov::platform::RuntimeDir() : runtime_dir;
    if (dir.empty() || !ov::print::IsPrivateFolder(dir, ::getuid()))
        throw EFaxDriverInterface(Format("Unable to create named pipe. Error:%d", EACCES));
    socket_path_ = dir / ov::print::kFaxDriverSocketName;
    listen_fd_ = ov::print::ListenFaxDriver(socket_path_);
    if (listen_fd_ < 0) {
        const int error = -listen_fd_;
        listen_fd_ = -1;
        throw EFaxDriverInterface(Format("Unable to create named pipe. Error:%d", error));
    }
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
        CloseTransport();
        throw EFaxDriverInterface("Unable to create event");
    }
    monitor_ = std::thread([this] { Execute(); });

    // Tell a printer that waits for the program that it is serving now. The semaphore counts
    // at most to one.
    bool created = false;
    semaphore_ = OpenSemaphore(dir / ov::print::kFaxDriverSemaphoreName, created);
    if (semaphore_ == SEM_FAILED) {
        ov::platform::LogWarning("Fax printer: cannot create the semaphore in " + dir.string() + ": " +
                                 std::strerror(errno));
    } else if (!created) {
        int value = 0;
        if (::sem_getvalue(semaphore_, &value) != 0 || (value == 0 && ::sem_post(semaphore_) != 0)) {
            CloseTransport();
            throw EFaxDriverInterface("Unable to release semaphore");
        }
    }
}

TFaxDriverInterface::~TFaxDriverInterface() {
    FileName.clear();
    DocName.clear();
    CloseTransport();
}

void TFaxDriverInterface::CloseTransport() {
    if (monitor_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        done_cv_.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
        monitor_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    stop_fd_ = -1;
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        ::unlink(socket_path_.c_str());
    }
    listen_fd_ = -1;
    if (semaphore_ != SEM_FAILED) ::munmap(semaphore_, sizeof(sem_t));
    semaphore_ = SEM_FAILED;
}

void TFaxDriverInterface::DoDocStart() {
    if (OnDocStart) OnDocStart(this);
}

void TFaxDriverInterface::DoDocEnd() {
    if (OnDocEnd) OnDocEnd(this);
}

void TFaxDriverInterface::DoDocAnswered() {
    if (OnDocAnswered) OnDocAnswered(this);
}

// One connection: one printer talking about one document.
struct TFaxDriverInterface::TDriverConnection {
    int fd = -1;
    // Waiting for the first message, or (after the reply) for the document's end.
    bool started = false;
    std::chrono::steady_clock::time_point deadline;
    std::string doc_name;
    std::string file_name;
    std::string part; // the file being written, renamed to file_name at the end
};

void TFaxDriverInterface::Execute() {
    using Clock = std::chrono::steady_clock;
    // In the order the printers connected: documents that arrive together are handed on in order.
    std::vector<TDriverConnection> connections;
    auto close_at = [&](std::size_t i) {
        ::close(connections[i].fd);
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({stop_fd_, POLLIN, 0});
        const bool accepting = static_cast<int>(connections.size()) < std::max(1, MaxConnections);
        fds.push_back({listen_fd_, static_cast<short>(accepting ? POLLIN : 0), 0});
        Clock::time_point next = Clock::time_point::max();
        for (const TDriverConnection& c : connections) {
            fds.push_back({c.fd, POLLIN, 0});
            next = std::min(next, c.deadline);
        }
        int timeout = -1;
        if (next != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left + 1, 0, 60000));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            ov::platform::LogError(std::string("Fax printer: waiting for printers failed: ") +
                                   std::strerror(errno));
            break;
        }
        if (fds[0].revents) break;

        // Messages first, in the order the printers connected; then the time-outs.
        const auto now = Clock::now();
        for (std::size_t i = 0, f = 2; i < connections.size(); ++f) {
            TDriverConnection& c = connections[i];
            bool keep = true;
            if (ready > 0 && fds[f].revents) {
                keep = ServeMessage(c);
            } else if (c.deadline <= now) {
                if (c.started)
                    DropDocument(c, "took too long to write it");
                else
                    ov::platform::LogWarning("Fax printer: a client connected and sent nothing");
                keep = false;
            }
            if (keep)
                ++i;
            else
                close_at(i);
            if (stopping()) break;
        }
        if (stopping()) break;

        if (ready > 0 && fds[1].revents) {
            // The listening socket does not block: a client that gave up between the wake-up and
            // the accept must not leave the thread stuck where the stop event cannot reach it.
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                // Only this user's own processes (the fax printer backend runs as the job's
                // owner) may talk.
                const long peer = ov::print::PeerUid(fd);
                if (peer != static_cast<long>(::getuid())) {
                    ov::platform::LogWarning(
                        Format("Fax printer: refused a connection from user id %ld", peer));
                    ::close(fd);
                } else {
                    TDriverConnection c;
                    c.fd = fd;
                    c.deadline = Clock::now() + std::chrono::milliseconds(std::max(0, ReadTimeoutMs));
                    connections.push_back(std::move(c));
                }
            }
        }
    }
    // Closing: documents still being written are not finished.
    for (TDriverConnection& c : connections) {
        if (c.started) DropDocument(c, "was still writing it when Orvane Fax 2000 closed");
        ::close(c.fd);
    }
}

bool TFaxDriverInterface::stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool TFaxDriverInterface::ServeMessage(TDriverConnection& connection) {
    TFaxDriverMessage message;
    const int n = ov::print::ReceiveFaxDriverMessage(connection.fd, message, 0);
    if (n <= 0) {
        // Closed (or failed) without a word more.
        if (connection.started) DropDocument(connection, "went away before the end of the document");
        return false;
    }
    if (connection.started) {
        if (message.Event == ov::print::fdeDocEnd) {
            DocumentEnd(connection, message.Text);
        } else {
            DropDocument(connection, "sent something else than the end of the document");
        }
        return false;
    }
    switch (message.Event) {
    case ov::print::fdeNothing:
        return false;
    case ov::print::fdeDocStart:
        return DocumentStart(connection, message.Text);
    case ov::print::fdeDocEnd:
        ov::platform::LogWarning("Fax printer: a document end came without its document start");
        return false;
    default:
        ov::platform::LogError(Format("Unknown incoming event encountered:%d", message.Event));
        return false;
    }
}

bool TFaxDriverInterface::DocumentStart(TDriverConnection& connection, const std::string& doc_name) {
    struct TStart {
        std::string file_name;
        std::string part;
        int fd = -1;
    };
    auto result = std::make_shared<TStart>();
    const bool ok = RunOnOwnerThread(
        [this, result, doc_name] {
            DocName = doc_name;
            DoDocStart();
            result->file_name = FileName;
            // The program, not the printer, opens the output file: a new one beside the document's
            // name, which the document takes only once it has ended.
            if (std::filesystem::path(FileName).is_absolute()) {
                result->fd = ov::platform::OpenTemporaryBeside(FileName, result->part);
                if (result->fd < 0)
                    ov::platform::LogError("Fax printer: cannot create a file beside " + FileName + ": " +
                                           std::strerror(errno));
            } else {
                ov::platform::LogError("Fax printer: the output file name is not a full path: " + FileName);
            }
        },
        "start");
    if (!ok) {
        if (result->fd >= 0) {
            ::close(result->fd);
            ::unlink(result->part.c_str());
        }
        return false;
    }
    const int r =
        ov::print::SendFaxDriverMessage(connection.fd, {ov::print::fdeReply, result->file_name}, result->fd);
    if (result->fd < 0) return false; // the printer has nowhere to write: nothing more to come
    ::close(result->fd);
    connection.started = true;
    connection.doc_name = doc_name;
    connection.file_name = result->file_name;
    connection.part = result->part;
    if (r < 0) {
        DropDocument(connection, "could not be told where to write it");
        return false;
    }
    connection.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, DocumentTimeoutMs));
    return true;
}

void TFaxDriverInterface::DocumentEnd(TDriverConnection& connection, const std::string& job_id) {
    const std::string doc_name = connection.doc_name, file_name = connection.file_name,
                      part = connection.part;
    // Only an id of digits names a job.
    const bool digits =
        !job_id.empty() && job_id.size() <= 10 &&
        std::all_of(job_id.begin(), job_id.end(), [](char c) { return c >= '0' && c <= '9'; });
    const std::string job = digits ? job_id : std::string();
    // The document becomes its file whole, on the disk, and never in place of another. Synced
    // here: the owner's thread runs the window and must not wait for the disk.
    if (!ov::platform::SyncFile(part)) {
        ov::platform::LogError("Fax printer: cannot make " + file_name + ": " + std::strerror(errno) +
                               "; its incomplete document " + part + " is removed");
        ::unlink(part.c_str());
        return;
    }
    const bool ok = RunOnOwnerThread(
        [this, doc_name, file_name, part, job] {
            if (!ov::platform::RenameNoReplace(part, file_name)) {
                const std::string why = std::strerror(errno);
                ::unlink(part.c_str());
                throw std::runtime_error("cannot make " + file_name + ": " + why);
            }
            // The handler sees the document that this connection started, whatever started since.
            DocName = doc_name;
            FileName = file_name;
            JobId = job;
            DoDocEnd();
        },
        "end");
    // A document not taken leaves no file of its own behind.
    if (!ok) {
        ::unlink(part.c_str());
        return;
    }
    // Told only once the program has the document: a printer that hears nothing keeps the job.
    if (ov::print::SendFaxDriverMessage(connection.fd, {ov::print::fdeReply, file_name}) < 0) {
        ov::platform::LogWarning("Fax printer: the printer of \"" + doc_name +
                                 "\" did not wait for the answer");
        return;
    }
    // The hand-over is over. Not waited for: the next printer need not wait for the window.
    QMetaObject::invokeMethod(
        this,
        [this, doc_name, file_name, job] {
            DocName = doc_name;
            FileName = file_name;
            JobId = job;
            try {
                DoDocAnswered();
            } catch (const std::exception& e) {
                ov::platform::LogError(std::string("Fax printer: the document answer handler failed: ") +
                                       e.what());
            }
        },
        Qt::QueuedConnection);
}

void TFaxDriverInterface::DropDocument(TDriverConnection& connection, const char* why) {
    ov::platform::LogWarning("Fax printer: the printer of \"" + connection.doc_name + "\" " + why + "; " +
                             "its incomplete document " + connection.part + " is removed");
    if (!connection.part.empty()) ::unlink(connection.part.c_str());
    connection.started = false;
}

bool TFaxDriverInterface::RunOnOwnerThread(const std::function<void()>& work, const char* what) {
    auto call = std::make_shared<TSyncCall>();
    // Queued to this object: if the component is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(
        this,
        [this, call, work, what] {
            bool ok = false;
            try {
                work();
                ok = true;
            } catch (const std::exception& e) {
                ov::platform::LogError(std::string("Fax printer: the document ") + what +
                                       " handler failed: " + e.what());
            } catch (...) {
                ov::platform::LogError(std::string("Fax printer: the document ") + what + " handler failed");
            }
            {
                std::lock_guard lock(mutex_);
                call->ok = ok;
                call->done = true;
            }
            done_cv_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return call->done || stopping_; });
    return call->done && call->ok;
}

} // namespace ov::print
