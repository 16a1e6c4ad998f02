/*
 * Turns the data of a received call into pages of an APF file. Bytes run from the dispatcher
 * through ReadPageData, which undoes the DLE escaping, into the modem record's buffer, and from
 * there in blocks to the page writer. The order is CreateReceiveFile, then for a page
 * BeginReceivedPage, ReadPageData until it returns true, and FinishReceivedPage, with
 * CloseReceiveFile last. The open file, the page writer and the DLE state are kept in the receive
 * record between calls.
 */
#include "fax_transmission/fax_receive_file.h"

#include "fax_documents/apf_file.h"
#include "fax_transmission/class1_frames.h"
#include "fax_transmission/fax_modem.h"
#include "platform/core/atomic_file.h"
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

// Opens a new file; an existing one is left alone and the next free "<stem>-<n><ext>" is taken.
int CreateNewFile(std::string& name, int& fd) {
    // Candidates are built from the wanted name, so with "a.apf" taken the next tries are
    // "a-1.apf" and "a-2.apf", not "a-1-2.apf".
    const std::filesystem::path wanted(name);
    for (int n = 0; n <= 9999; ++n) {
        std::filesystem::path p = wanted;
        if (n > 0) {
            p.replace_filename(wanted.stem().string() + "-" + std::to_string(n) +
                               wanted.extension().string());
        }
        // O_EXCL makes the existence check and the creation one step, so a file that appears in
        // between is not overwritten.
        fd = ov::platform::OpenPrivateFile(p, O_RDWR | O_CREAT | O_EXCL);
        if (fd >= 0) {
            if (n > 0) {
                ov::platform::LogWarning("Received fax file \"" + name + "\" exists; the fax goes to \"" +
                                         p.string() + "\"");
                name = p.string();
            }
            return 0;
        }
        // Only a taken name is worth another try; other errors would come back for the next name
        // too.
        if (errno != EEXIST) return FaxIoError(errno, ecAccessDenied);
    }
    return ecNoFilename;
}

} // namespace

bool CreateReceiveFile(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    s->currentPage = 1;
    s->error = 0;
    CloseReceiveFile(rx);

    TFaxFileHeader h;
    h.StationID.Set(PadString(s->remoteID, ' ', 20));
    h.FileDateTime = FileDateNow();
    h.PageCount = 0;
    h.FirstPageOffset = docs::kFirstPageOffset;
    rx->receivedPages.Reset(h);

    RequestReceivedFileName(rx);
    std::string name = s->faxFile;
    int fd = -1;
    if (int r = CreateNewFile(name, fd)) {
        s->error = r;
        return false;
    }
    // The session must carry the name really used, which may have gained a number.
    s->faxFile = name;
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        // errno is read before close and unlink, which may change it. Until Adopt the descriptor
        // belongs to this function.
        s->error = FaxIoError(errno, ecOutOfMemory);
        ::close(fd);
        ::unlink(name.c_str());
        return false;
    }
    // Unbuffered: the 4096-byte page buffer is the only buffer, so every write failure shows at once.
    rx->receivedFile.Adopt(f);
    if (int r = rx->receivedPages.WriteFileHeader()) {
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
    if (rx->receivedPages.PageOpen()) FinishReceivedPage(rx);
    m->pageBufferCount = 0;
    s->bytesSent = 0;
    // A DLE left over from the page before must not pair with the first byte of this one.
    rx->previousByte = 255;
    const int r = rx->receivedFile.IsOpen()
                      ? rx->receivedPages.BeginPage(docs::PageFlags(m->t30.fine, m->t30.wide, false))
                      : ecInvalidHandle;
    if (r != 0) s->error = r;
    return r;
}

// True means the page data are over, by DLE ETX or by a failed write; false means call again when
// more input arrives.
bool ReadPageData(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    s->error = 0;
    ComDispatcher* d = s->dispatcher;
    if (!ComDispatcher::IsLive(d) || !d->CharReady()) return false;
    for (std::size_t n = 0; n < kMaxPageDataPerCall; ++n) {
        if (!d->CharReady()) {
            // Input has run dry in mid-page, so the wait for the next byte starts anew.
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
            // The pair is used up: 16 16 3 gives the data bytes 16 and 3, not an end of page.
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
    // Flushing as soon as the buffer is full keeps room for the next byte.
    return FlushPageBuffer(rx) == 0;
}

int FlushPageBuffer(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    const std::size_t count = m->pageBufferCount;
    // Emptied before the write, so a failed block is dropped and not written again later.
    m->pageBufferCount = 0;
    if (count == 0) return 0;
    int r = rx->receivedPages.WritePageData(m->dataBuffer.data(), count);
    if (r != 0) ReportFaxError(rx, r);
    return r;
}

// Does nothing without an open page, so a repeated call is harmless. The file header is rewritten
// after the page is closed.
int FinishReceivedPage(FaxReceiveData* rx) {
    if (!rx->receivedPages.PageOpen() || !rx->receivedFile.IsOpen()) return 0;
    FlushPageBuffer(rx);
    // The page's length is what reached the file, also when a write failed on the way.
    if (int r = rx->receivedPages.EndPage()) return r;
    return WriteReceiveFileHeader(rx);
}

int WriteReceiveFileHeader(FaxReceiveData* rx) {
    if (!rx->receivedFile.IsOpen()) return ecInvalidHandle;
    TFaxFileHeader& h = rx->receivedPages.FileHeader();
    h.StationID.Set(rx->session->remoteID);
    h.FileDateTime = FileDateNow();
    return rx->receivedPages.WriteFileHeader();
}

int WritePageHeaderAt(FaxReceiveData* rx, std::uint32_t page, const std::uint8_t header[16]) {
    if (!rx->receivedFile.IsOpen()) return ecInvalidHandle;
    return rx->receivedPages.WritePageHeaderAt(page, docs::UnpackFaxPageHeader(header));
}

bool DropReceivedPage(FaxReceiveData* rx) {
    // The counters below change only once the writer has dropped the page.
    if (!rx->receivedFile.IsOpen() || rx->receivedPages.DropPage() != 0) return false;
    rx->modem->pageBufferCount = 0;
    rx->session->currentPage -= 1;
    rx->session->bytesSent = 0;
    return true;
}

// Does not flush or end an open page; FinishReceivedPage must run first if that page is to be
// kept. The header values survive the reset.
void CloseReceiveFile(FaxReceiveData* rx) {
    rx->receivedFile.Close();
    rx->receivedPages.Reset(rx->receivedPages.FileHeader());
}

} // namespace ov::fax
