#include "fax_transmission/fax_receive_file.h"

#include "fax_documents/apf_file.h"
#include "fax_transmission/class1_frames.h"
#include "fax_transmission/fax_modem.h"
#include "platform/core/log.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace ov::fax {
namespace {

using ov::comm::ComDispatcher;
using ov::docs::TFaxFileHeader;
using ov::docs::TFaxPageHeader;

// Writes all of size bytes at the file position: 0, the negated I/O result, or -160 when fewer
// bytes were stored without an error.
int WriteBytes(std::FILE* f, const void* data, std::size_t size) {
    if (!f) return ecInvalidHandle;
    if (size == 0) return 0;
    errno = 0;
    std::size_t written = std::fwrite(data, 1, size, f);
    if (written == size) return 0;
    int err = errno;
    std::clearerr(f);
    return err ? FaxIoError(err, ecDeviceWrite) : ecDeviceWrite;
}

int SeekTo(std::FILE* f, std::int64_t offset, int whence) {
    errno = 0;
    if (fseeko(f, offset, whence) == 0) return 0;
    return FaxIoError(errno, ecInvalidHandle);
}

int Tell(std::FILE* f, std::int64_t& pos) {
    errno = 0;
    pos = ftello(f);
    return pos < 0 ? FaxIoError(errno, ecInvalidHandle) : 0;
}

// Opens a new file; an existing one is left alone and the next free "<stem>-<n><ext>" is taken.
int CreateNewFile(std::string& name, int& fd) {
    const std::filesystem::path wanted(name);
    for (int n = 0; n <= 9999; ++n) {
        std::filesystem::path p = wanted;
        if (n > 0) {
            p.replace_filename(wanted.stem().string() + "-" + std::to_string(n) +
                               wanted.extension().string());
        }
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (n > 0) {
                ov::platform::LogWarning("Received fax file \"" + name + "\" exists; the fax goes to \"" +
                                         p.string() + "\"");
                name = p.string();
            }
            return 0;
        }
        if (errno != EEXIST) return FaxIoError(errno, ecAccessDenied);
    }
    return ecNoFilename;
}

TFaxFileHeader FileHeader(const FaxModemData* m) {
    return docs::UnpackFaxFileHeader(m->fileHeader.data());
}
void StoreFileHeader(FaxModemData* m, const TFaxFileHeader& h) {
    docs::PackFaxFileHeader(h, m->fileHeader.data());
}

} // namespace

bool CreateReceiveFile(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    FaxModemData* m = rx->modem;
    s->currentPage = 1;
    s->error = 0;
    CloseReceiveFile(rx);

    TFaxFileHeader h;
    h.StationID.Set(PadString(s->remoteID, ' ', 20));
    h.FileDateTime = FileDateNow();
    h.PageCount = 0;
    h.FirstPageOffset = docs::kFirstPageOffset;
    m->fileHeader.fill(0);
    StoreFileHeader(m, h);

    RequestReceivedFileName(rx);
    std::string name = s->faxFile;
    int fd = -1;
    if (int r = CreateNewFile(name, fd)) {
        s->error = r;
        return false;
    }
    s->faxFile = name;
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        s->error = FaxIoError(errno, ecOutOfMemory);
        ::close(fd);
        ::unlink(name.c_str());
        return false;
    }
    // Unbuffered: the 4096-byte page buffer is the only buffer, so every write failure shows at once.
    std::setvbuf(f, nullptr, _IONBF, 0);
    m->faxFile = f;
    if (int r = WriteBytes(f, m->fileHeader.data(), m->fileHeader.size())) {
        // Nothing of the fax is in the file yet: leave no unreadable file behind.
        s->error = r;
        CloseReceiveFile(rx);
        ::unlink(name.c_str());
        return false;
    }
    return true;
}

int BeginReceivedPage(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    FaxModemData* m = rx->modem;
    // A page left open would break the page chain: finish it first.
    if (rx->pageOpen) FinishReceivedPage(rx);
    TFaxPageHeader ph;
    if (m->t30.fine) ph.ImageFlags |= docs::PageFlagHighRes;
    if (m->t30.wide) ph.ImageFlags |= docs::PageFlagWide;
    m->pageHeader.fill(0);
    docs::PackFaxPageHeader(ph, m->pageHeader.data());
    m->pageBufferCount = 0;
    s->bytesSent = 0;
    rx->previousByte = 255;

    std::int64_t pos = 0;
    int r = m->faxFile ? SeekTo(m->faxFile, 0, SEEK_END) : ecInvalidHandle;
    if (r == 0) r = Tell(m->faxFile, pos);
    if (r == 0) r = WriteBytes(m->faxFile, m->pageHeader.data(), m->pageHeader.size());
    if (r != 0) {
        s->error = r;
        return r;
    }
    rx->pageOpen = 1;
    rx->pageHeaderPos = static_cast<std::uint64_t>(pos);
    return 0;
}

bool ReadPageData(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    s->error = 0;
    ComDispatcher* d = s->dispatcher;
    if (!ComDispatcher::IsLive(d) || !d->CharReady()) return false;
    for (std::size_t n = 0; n < kMaxPageDataPerCall; ++n) {
        if (!d->CharReady()) {
            if (s->mainTimer > 0) d->SetTimerTrigger(s->mainTimer, rx->modem->replyWait, true);
            return false;
        }
        char c = 0;
        if (d->GetChar(c) != 0) return false;
        const auto b = static_cast<std::uint8_t>(c);
        std::uint8_t store = 0;
        bool data = true;
        if (rx->previousByte == kDLE) {
            if (b == kETX) {
                rx->previousByte = 255;
                FlushPageBuffer(rx);
                return true;
            }
            // DLE DLE is one data byte 16; a DLE before any other byte is dropped.
            store = b;
            rx->previousByte = 255;
        } else if (b == kDLE) {
            rx->previousByte = b;
            data = false;
        } else {
            store = b;
            rx->previousByte = b;
        }
        if (data) {
            ++s->bytesSent;
            if (!PutPageByte(rx, store)) return true;
        }
    }
    return false;
}

bool PutPageByte(FaxReceiveData* rx, std::uint8_t byte) {
    FaxModemData* m = rx->modem;
    if (rx->session->faxClass == fcClass2) byte = ReverseBits(byte);
    m->dataBuffer[m->pageBufferCount++] = byte;
    if (m->pageBufferCount < m->dataBuffer.size()) return true;
    return FlushPageBuffer(rx) == 0;
}

int FlushPageBuffer(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    const std::size_t count = m->pageBufferCount;
    m->pageBufferCount = 0;
    if (count == 0) return 0;
    int r = WriteBytes(m->faxFile, m->dataBuffer.data(), count);
    if (r != 0) ReportFaxError(rx, r);
    return r;
}

int FinishReceivedPage(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    if (!rx->pageOpen || !m->faxFile) return 0;
    FlushPageBuffer(rx);
    rx->pageOpen = 0;
    // The page's length is what reached the file, also when a write failed on the way.
    std::int64_t end = 0;
    int r = SeekTo(m->faxFile, 0, SEEK_END);
    if (r == 0) r = Tell(m->faxFile, end);
    if (r != 0) return r;
    const std::uint64_t dataStart = rx->pageHeaderPos + docs::kFaxPageHeaderSize;
    TFaxPageHeader ph = docs::UnpackFaxPageHeader(m->pageHeader.data());
    ph.ImageLength =
        static_cast<std::uint64_t>(end) > dataStart ? static_cast<std::uint32_t>(end - dataStart) : 0;
    docs::PackFaxPageHeader(ph, m->pageHeader.data());

    TFaxFileHeader h = FileHeader(m);
    h.PageCount = static_cast<std::uint16_t>(h.PageCount + 1);
    StoreFileHeader(m, h);
    // The page header first: until the file header counts the page, readers do not look at it.
    if ((r = WritePageHeaderAt(rx, h.PageCount, m->pageHeader.data())) != 0) {
        h.PageCount = static_cast<std::uint16_t>(h.PageCount - 1);
        StoreFileHeader(m, h);
        return r;
    }
    return WriteReceiveFileHeader(rx);
}

int WriteReceiveFileHeader(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    if (!m->faxFile) return ecInvalidHandle;
    TFaxFileHeader h = FileHeader(m);
    h.StationID.Set(rx->session->remoteID);
    h.FileDateTime = FileDateNow();
    StoreFileHeader(m, h);
    std::int64_t pos = 0;
    int r = Tell(m->faxFile, pos);
    if (r == 0) r = SeekTo(m->faxFile, 0, SEEK_SET);
    if (r == 0) r = WriteBytes(m->faxFile, m->fileHeader.data(), m->fileHeader.size());
    int back = SeekTo(m->faxFile, pos, SEEK_SET);
    return r != 0 ? r : back;
}

int WritePageHeaderAt(FaxReceiveData* rx, std::uint32_t page, const std::uint8_t header[16]) {
    FaxModemData* m = rx->modem;
    std::FILE* f = m->faxFile;
    if (!f) return ecInvalidHandle;
    const TFaxFileHeader h = FileHeader(m);
    if (page < 1 || page > h.PageCount) return ecReadBeyondEOF;
    std::int64_t pos = 0;
    if (int r = Tell(f, pos)) return r;
    std::uint64_t offset = h.FirstPageOffset;
    int r = 0;
    for (std::uint32_t i = 1; i < page && r == 0; ++i) {
        std::uint8_t raw[docs::kFaxPageHeaderSize];
        r = SeekTo(f, static_cast<std::int64_t>(offset), SEEK_SET);
        if (r == 0 && std::fread(raw, 1, sizeof raw, f) != sizeof raw) r = ecReadBeyondEOF;
        if (r == 0) offset += docs::kFaxPageHeaderSize + docs::UnpackFaxPageHeader(raw).ImageLength;
    }
    // The open page's header is where it was begun; anything else means a broken chain, and
    // writing there would overwrite page data.
    if (r == 0 && page == h.PageCount && rx->pageHeaderPos != 0 && offset != rx->pageHeaderPos)
        r = ecReadBeyondEOF;
    if (r == 0) r = SeekTo(f, static_cast<std::int64_t>(offset), SEEK_SET);
    if (r == 0) r = WriteBytes(f, header, docs::kFaxPageHeaderSize);
    int back = SeekTo(f, pos, SEEK_SET);
    return r != 0 ? r : back;
}

void CloseReceiveFile(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    if (m->faxFile) std::fclose(m->faxFile);
    m->faxFile = nullptr;
    rx->pageOpen = 0;
    rx->pageHeaderPos = 0;
}

} // namespace ov::fax
