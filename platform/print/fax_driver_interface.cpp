#include "platform/print/fax_driver_interface.h"

#include "platform/core/data_root.h"
#include "platform/core/log.h"
#include "platform/print/fax_driver_protocol.h"

#include <QMetaObject>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::print {
namespace {
using ov::print::TFaxDriverMessage;

std::string Format(const char* pattern, long value) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// Everything a handler left behind for the monitor thread, guarded by the component's mutex.
struct TSyncCall {
    bool done = false;
    bool ok = false;
    std::string file_name;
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
    const std::string sem_name = ov::print::FaxDriverSemaphoreName(::getuid());
    semaphore_ = ::sem_open(sem_name.c_str(), 0);
    if (semaphore_ != SEM_FAILED) {
        int value = 0;
        if (::sem_getvalue(semaphore_, &value) != 0 || (value == 0 && ::sem_post(semaphore_) != 0)) {
            CloseTransport();
            throw EFaxDriverInterface("Unable to release semaphore");
        }
    } else {
        semaphore_ = ::sem_open(sem_name.c_str(), O_CREAT, 0600, 0);
        if (semaphore_ == SEM_FAILED)
            ov::platform::LogWarning("Fax printer: cannot create the semaphore " + sem_name);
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
    if (semaphore_ != SEM_FAILED) ::sem_close(semaphore_);
    semaphore_ = SEM_FAILED;
}

void TFaxDriverInterface::DoDocStart() {
    if (OnDocStart) OnDocStart(this);
}

void TFaxDriverInterface::DoDocEnd() {
    if (OnDocEnd) OnDocEnd(this);
}

void TFaxDriverInterface::Execute() {
    for (;;) {
        if (ov::print::WaitReadable(listen_fd_, stop_fd_, -1) < 0) break;
        // The listening socket does not block: a client that gave up between the wake-up and
        // the accept must not leave the thread stuck where the stop event cannot reach it.
        const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ServeConnection(connection);
        ::close(connection);
    }
}

void TFaxDriverInterface::ServeConnection(int connection) {
    // Only this user's own processes (the fax printer backend runs as the job's owner) may talk.
    const long peer = ov::print::PeerUid(connection);
    if (peer != static_cast<long>(::getuid())) {
        ov::platform::LogWarning(Format("Fax printer: refused a connection from user id %ld", peer));
        return;
    }
    TFaxDriverMessage message;
    const int n = ov::print::ReceiveFaxDriverMessage(connection, message, ReadTimeoutMs, stop_fd_);
    if (n == -ETIMEDOUT) ov::platform::LogWarning("Fax printer: a client connected and sent nothing");
    if (n <= 0) return;

    switch (message.Event) {
    case ov::print::fdeNothing:
        return;
    case ov::print::fdeDocStart: {
        std::string file_name;
        if (!Synchronize(true, message.Text, &file_name)) return;
        // The program, not the printer, opens the output file.
        int fd = -1;
        if (std::filesystem::path(file_name).is_absolute()) {
            fd = ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0)
                ov::platform::LogError("Fax printer: cannot create " + file_name + ": " +
                                       std::strerror(errno));
        } else {
            ov::platform::LogError("Fax printer: the output file name is not a full path: " + file_name);
        }
        const int r = ov::print::SendFaxDriverMessage(connection, {ov::print::fdeReply, file_name}, fd);
        if (fd >= 0) ::close(fd);
        if (r < 0) ov::platform::LogWarning("Fax printer: the reply could not be sent");
        return;
    }
    case ov::print::fdeDocEnd:
        Synchronize(false, {}, nullptr);
        return;
    default:
        ov::platform::LogError(Format("Unknown incoming event encountered:%d", message.Event));
        return;
    }
}

bool TFaxDriverInterface::Synchronize(bool start, const std::string& doc_name, std::string* file_name) {
    auto call = std::make_shared<TSyncCall>();
    // Queued to this object: if the component is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(
        this,
        [this, call, start, doc_name] {
            bool ok = false;
            try {
                if (start) {
                    DocName = doc_name;
                    DoDocStart();
                } else {
                    DoDocEnd();
                }
                ok = true;
            } catch (const std::exception& e) {
                ov::platform::LogError(std::string("Fax printer: the document ") + (start ? "start" : "end") +
                                       " handler failed: " + e.what());
            } catch (...) {
                ov::platform::LogError(std::string("Fax printer: the document ") + (start ? "start" : "end") +
                                       " handler failed");
            }
            {
                std::lock_guard lock(mutex_);
                call->ok = ok;
                call->file_name = FileName;
                call->done = true;
            }
            done_cv_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return call->done || stopping_; });
    if (!call->done || !call->ok) return false;
    if (file_name) *file_name = call->file_name;
    return true;
}

} // namespace ov::print
