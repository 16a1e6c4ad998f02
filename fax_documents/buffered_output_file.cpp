/*
 * Gathers small writes into blocks for a POSIX file descriptor. Write fills the buffer and passes
 * whole blocks to WriteThrough, while Seek, SeekEnd, Truncate and Close flush first, so buffered
 * bytes land at the position they were written for. System call errors after a successful Create
 * discard the file, and later calls then return ecInvalidHandle until Create succeeds again.
 */
#include "fax_documents/buffered_output_file.h"
#include "platform/core/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/fax_errors.h"
#include "platform/core/log.h"

namespace ov::docs {

BufferedOutputFile::~BufferedOutputFile() {
    if (IsOpen()) DeleteOnAbort();
}

int BufferedOutputFile::Create(const std::string& fileName) {
    // Reusing an object whose file was not closed discards that earlier file, even if the new name
    // turns out to be empty.
    if (IsOpen()) DeleteOnAbort();
    if (fileName.empty()) return fax::ecFileNotFound;
    int fd = ov::platform::OpenPrivateFile(fileName, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return fax::FaxIoError(errno, fax::ecAccessDenied);
    fd_ = fd;
    name_ = fileName;
    count_ = 0;
    filePos_ = 0;
    return 0;
}

int BufferedOutputFile::Fail(int code) {
    // Callers turn errno into a code before calling, so logging, close and unlink cannot disturb
    // it.
    platform::LogError("Writing " + name_ + " failed: " + fax::FaxErrorText(code));
    DeleteOnAbort();
    return code;
}

void BufferedOutputFile::DeleteOnAbort() {
    // Once the descriptor is -1, a repeated call only clears the count and does not unlink the
    // name again.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        ::unlink(name_.c_str());
    }
    count_ = 0;
}

int BufferedOutputFile::WriteThrough(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, as retrying it could loop forever; short writes
        // just continue with the rest.
        if (n <= 0) return Fail(n < 0 ? fax::FaxIoError(errno, fax::ecDeviceWrite) : fax::ecDeviceWrite);
        data += n;
        size -= static_cast<std::size_t>(n);
        filePos_ += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int BufferedOutputFile::Flush() {
    if (count_ == 0) return 0;
    std::size_t n = count_;
    // Cleared first because WriteThrough adds these bytes to filePos_, and Position would
    // otherwise count them twice.
    count_ = 0;
    return WriteThrough(buffer_, n);
}

int BufferedOutputFile::Write(const void* data, std::size_t size) {
    if (!IsOpen()) return fax::ecInvalidHandle;
    if (size == 0) return 0;
    auto* p = static_cast<const std::uint8_t*>(data);
    // Strictly less, so a buffer that becomes exactly full is written at once. With 4000 bytes
    // held, writing 5000 tops up 96, sends 4096 directly and keeps 808.
    if (count_ + size < kBufferSize) {
        std::memcpy(buffer_ + count_, p, size);
        count_ += size;
        return 0;
    }
    // Top the buffer up to a whole block and write it, then whole blocks straight from the data.
    std::size_t top = kBufferSize - count_;
    std::memcpy(buffer_ + count_, p, top);
    count_ = kBufferSize;
    p += top;
    size -= top;
    if (int r = Flush()) return r;
    std::size_t direct = size - size % kBufferSize;
    if (direct)
        if (int r = WriteThrough(p, direct)) return r;
    p += direct;
    size -= direct;
    std::memcpy(buffer_, p, size);
    count_ = size;
    return 0;
}

int BufferedOutputFile::Seek(std::uint64_t position) {
    if (!IsOpen()) return fax::ecInvalidHandle;
    if (int r = Flush()) return r;
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0)
        return Fail(fax::FaxIoError(errno, fax::ecDeviceWrite));
    filePos_ = position;
    return 0;
}

int BufferedOutputFile::SeekEnd(std::uint64_t& end) {
    if (!IsOpen()) return fax::ecInvalidHandle;
    if (int r = Flush()) return r;
    const off_t pos = ::lseek(fd_, 0, SEEK_END);
    if (pos < 0) return Fail(fax::FaxIoError(errno, fax::ecDeviceWrite));
    filePos_ = static_cast<std::uint64_t>(pos);
    end = filePos_;
    return 0;
}

int BufferedOutputFile::Truncate(std::uint64_t size) {
    if (!IsOpen()) return fax::ecInvalidHandle;
    if (int r = Flush()) return r;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
        return Fail(fax::FaxIoError(errno, fax::ecDeviceWrite));
    // ftruncate leaves the file offset alone, so the seek moves it and filePos_ to the new end.
    return Seek(size);
}

int BufferedOutputFile::Close() {
    if (!IsOpen()) return fax::ecInvalidHandle;
    if (int r = Flush()) return r;
    int fd = fd_;
    if (::close(fd) != 0) {
        // The descriptor must not be closed again after a failed close, so this path does the
        // cleanup itself instead of calling Fail.
        fd_ = -1;
        int code = fax::FaxIoError(errno, fax::ecDeviceWrite);
        ::unlink(name_.c_str());
        platform::LogError("Closing " + name_ + " failed: " + fax::FaxErrorText(code));
        return code;
    }
    fd_ = -1;
    return 0;
}

} // namespace ov::docs
