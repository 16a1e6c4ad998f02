/*
 * Writes through an adopted C stream and turns failures into error codes. Adopt has to come first:
 * without a stream, writing, seeking and truncating give ecInvalidHandle, while Position gives 0.
 * errno is cleared before the stream calls whose failure is reported, so a code left by earlier
 * work is not taken for theirs.
 */
#include "fax_documents/output_file.h"

#include <cerrno>
#include <unistd.h>

#include "platform/core/fax_errors.h"

namespace ov::docs {

// The stream must be fresh, because setvbuf has to come before other operations on it, and must
// not be the one already held, which is closed first.
void DirectOutputFile::Adopt(std::FILE* stream) {
    Close();
    stream_ = stream;
    if (stream_) std::setvbuf(stream_, nullptr, _IONBF, 0);
}

int DirectOutputFile::Close() {
    if (!stream_) return 0;
    errno = 0;
    const int r = std::fclose(stream_);
    stream_ = nullptr;
    return r == 0 ? 0 : fax::FaxIoError(errno, fax::ecDeviceWrite);
}

int DirectOutputFile::Write(const void* data, std::size_t size) {
    if (!stream_) return fax::ecInvalidHandle;
    if (size == 0) return 0;
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, size, stream_);
    if (written == size) return 0;
    const int err = errno;
    std::clearerr(stream_);
    return err ? fax::FaxIoError(err, fax::ecDeviceWrite) : fax::ecDeviceWrite;
}

int DirectOutputFile::Seek(std::uint64_t position) {
    if (!stream_) return fax::ecInvalidHandle;
    errno = 0;
    if (fseeko(stream_, static_cast<off_t>(position), SEEK_SET) == 0) return 0;
    return fax::FaxIoError(errno, fax::ecInvalidHandle);
}

int DirectOutputFile::SeekEnd(std::uint64_t& end) {
    if (!stream_) return fax::ecInvalidHandle;
    errno = 0;
    if (fseeko(stream_, 0, SEEK_END) != 0) return fax::FaxIoError(errno, fax::ecInvalidHandle);
    const off_t pos = ftello(stream_);
    if (pos < 0) return fax::FaxIoError(errno, fax::ecInvalidHandle);
    end = static_cast<std::uint64_t>(pos);
    return 0;
}

std::uint64_t DirectOutputFile::Position() const {
    if (!stream_) return 0;
    const off_t pos = ftello(stream_);
    return pos < 0 ? 0 : static_cast<std::uint64_t>(pos);
}

int DirectOutputFile::Truncate(std::uint64_t size) {
    if (!stream_) return fax::ecInvalidHandle;
    std::fflush(stream_);
    const int fd = ::fileno(stream_);
    errno = 0;
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
        return fax::FaxIoError(errno, fax::ecDeviceWrite);
    // ftruncate leaves the file position alone. After cutting a 5000-byte file to 3000 at position
    // 5000, the next write would leave a gap of zeros without this seek.
    return Seek(size);
}

} // namespace ov::docs
