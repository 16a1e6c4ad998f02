/*
 * Reads a regular file through one buffer, using pread at an offset the object keeps itself. The
 * current position is bufStart_ + pos_. Reads take bytes from the buffer and call Fill once pos_
 * reaches fill_, while Seek moves within the buffer or empties it. Reading and seeking need a
 * successful Open first.
 */
#include "fax_documents/image_input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/fax_errors.h"

namespace ov::docs {

int ImageInputFile::Open(const std::string& fileName) {
    Close();
    if (fileName.empty()) return fax::ecFileNotFound;
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return fax::FaxIoError(errno, fax::ecFileNotFound);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        Close();
        return fax::FaxIoError(err, fax::ecDeviceRead);
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    bufStart_ = 0;
    fill_ = pos_ = 0;
    return 0;
}

void ImageInputFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fill_ = pos_ = 0;
}

int ImageInputFile::Seek(std::uint64_t position) {
    if (fd_ < 0) return fax::ecInvalidHandle;
    if (position > size_) return fax::ecDeviceRead;
    // The end of the buffer counts as inside: with 8192 bytes buffered from offset 0, seeking to
    // 8192 sets pos_ to fill_, and the next read fills from 8192.
    if (position >= bufStart_ && position <= bufStart_ + fill_) {
        pos_ = static_cast<std::size_t>(position - bufStart_);
        return 0;
    }
    bufStart_ = position;
    fill_ = pos_ = 0;
    return 0;
}

// Must be called with the buffer used up, since it moves bufStart_ past the buffered bytes. If
// pread fails, the position is unchanged and a later read tries the same offset again. Result 0
// with fill_ at 0 means end of file.
int ImageInputFile::Fill() {
    bufStart_ += fill_;
    fill_ = pos_ = 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, buffer_, kBufferSize, static_cast<off_t>(bufStart_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fax::FaxIoError(errno, fax::ecDeviceRead);
        fill_ = static_cast<std::size_t>(n);
        return 0;
    }
}

int ImageInputFile::ReadByteSlow(std::uint8_t& b) {
    if (fd_ < 0) return fax::ecInvalidHandle;
    if (int r = Fill()) return r;
    if (fill_ == 0) return fax::ecDeviceRead;
    b = buffer_[pos_++];
    return 0;
}

int ImageInputFile::ReadSome(void* data, std::size_t size, std::size_t* got) {
    auto* out = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        if (pos_ == fill_) {
            if (fd_ < 0) return fax::ecInvalidHandle;
            if (int r = Fill()) return r;
            if (fill_ == 0) break;
        }
        const std::size_t n = std::min(size - done, fill_ - pos_);
        std::memcpy(out + done, buffer_ + pos_, n);
        pos_ += n;
        done += n;
    }
    *got = done;
    return 0;
}

int ImageInputFile::Read(void* data, std::size_t size) {
    std::size_t got = 0;
    if (int r = ReadSome(data, size, &got)) return r;
    return got == size ? 0 : fax::ecDeviceRead;
}

} // namespace ov::docs
