/*
 * Checks the structure of a fax document from its first byte to its last, without decoding the
 * image data. The file header is checked first, then the page chain is followed by adding each
 * page's length to its offset, and pages flagged as line records have those walked too. All reads
 * share one WindowReader, which relies on its callers to compare a range with the file size
 * beforehand. The first fault ends the check and is returned as a code with a sentence; the page
 * count is filled in only when the chain ends exactly at the file size.
 */
#include "fax_documents/apf_check.h"

#include "fax_documents/apf_file.h"
#include "platform/core/fax_errors.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ov::docs {
namespace {

// Reads a file through a window of 64 KiB, so that walking thousands of small line records
// costs few system calls.
class WindowReader {
public:
    explicit WindowReader(int fd) : fd_(fd), window_(65536) {}

    // Copies size bytes at pos; 0, or the negative I/O code. The caller keeps pos + size within the
    // file's size.
    int Read(std::uint64_t pos, void* out, std::size_t size) {
        auto* dest = static_cast<std::uint8_t*>(out);
        while (size > 0) {
            // A request may straddle the window's end: 16 bytes at 65530 with a window from 0 take
            // 6 bytes from it, then a refill at 65536 supplies the other 10.
            if (pos < start_ || pos >= start_ + filled_)
                if (int r = Fill(pos)) return r;
            const std::size_t at = static_cast<std::size_t>(pos - start_);
            const std::size_t n = std::min(size, filled_ - at);
            std::copy_n(window_.data() + at, n, dest);
            dest += n;
            pos += n;
            size -= n;
        }
        return 0;
    }

private:
    int Fill(std::uint64_t pos) {
        start_ = pos;
        // Emptied before the read, so that after a failure no old bytes can be taken for those at
        // the new start.
        filled_ = 0;
        for (;;) {
            // A short read is enough here, since Read calls again for whatever is still lacking.
            const ssize_t n = ::pread(fd_, window_.data(), window_.size(), static_cast<off_t>(pos));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fax::FaxIoError(errno, fax::ecDeviceRead);
            if (n == 0) return fax::ecReadBeyondEOF; // the file shrank under us
            filled_ = static_cast<std::size_t>(n);
            return 0;
        }
    }

    int fd_;
    std::vector<std::uint8_t> window_;
    std::uint64_t start_ = 0;
    std::size_t filled_ = 0;
};

// Pages stays 0 in a faulty result, even when the fault lies in a late page.
ApfDocumentCheck Fault(int result, std::string reason) {
    ApfDocumentCheck c;
    c.Result = result;
    c.Reason = std::move(reason);
    return c;
}

std::string PageText(std::uint32_t page) {
    return "page " + std::to_string(page);
}

// Walks the u16-counted line records of one page: they must fill its data exactly.
ApfDocumentCheck CheckLineRecords(WindowReader& in, std::uint32_t page, std::uint64_t pos,
                                  std::uint64_t end) {
    while (pos < end) {
        if (end - pos < 2)
            return Fault(fax::ecFaxBadFormat, "The last line record of " + PageText(page) + " is cut off.");
        std::uint8_t count[2];
        if (int r = in.Read(pos, count, 2)) return Fault(r, "The file cannot be read.");
        // The low byte comes first: the bytes 5 and 1 mean 261, and the whole record takes 263
        // bytes with its count.
        const std::uint64_t n = count[0] | (count[1] << 8);
        pos += 2;
        // Compared with the bytes left, so pos never passes end. An empty record is accepted and
        // still moves pos by 2, which keeps the loop advancing.
        if (n > end - pos)
            return Fault(fax::ecFaxBadFormat,
                         "A line record of " + PageText(page) + " runs past the end of the page's data.");
        pos += n;
    }
    return {};
}

} // namespace

ApfDocumentCheck CheckApfDocument(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return Fault(fax::FaxIoError(errno, fax::ecInvalidHandle), "The file cannot be read.");
    // Only a regular file has a size that the range checks below can rely on.
    if (!S_ISREG(st.st_mode)) return Fault(fax::ecAccessDenied, "The document is not a regular file.");
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0) return Fault(fax::ecFaxBadFormat, "The document is empty.");

    WindowReader in(fd);
    std::uint8_t raw[kFaxFileHeaderSize];
    if (size < kFaxFileHeaderSize) {
        // Either not a fax document at all, or one cut off inside its header.
        const std::size_t n = static_cast<std::size_t>(size);
        if (int r = in.Read(0, raw, n)) return Fault(r, "The file cannot be read.");
        // The length test guards the comparison against unread bytes of raw. A 40-byte file that
        // starts with the signature counts as cut off, a 5-byte one as no fax document.
        const bool signature =
            n >= ApfSignature.size() && std::equal(ApfSignature.begin(), ApfSignature.end(), raw);
        if (!signature) return Fault(fax::ecFaxBadFormat, "The document is not an APF fax document.");
        return Fault(fax::ecReadBeyondEOF, "The document ends inside its 64-byte file header.");
    }
    if (int r = in.Read(0, raw, sizeof raw)) return Fault(r, "The file cannot be read.");
    const TFaxFileHeader header = UnpackFaxFileHeader(raw);
    if (!HasApfSignature(header))
        return Fault(fax::ecFaxBadFormat, "The document is not an APF fax document.");
    if (header.PageCount == 0) return Fault(fax::ecFaxBadFormat, "The document has no pages.");
    if (header.FirstPageOffset < kFaxFileHeaderSize)
        return Fault(fax::ecFaxBadFormat, "The first page lies inside the file header.");

    // 64-bit offsets: the lengths of a damaged chain may add up beyond 4 GiB.
    std::uint64_t offset = header.FirstPageOffset;
    // The counter is wider than the u16 PageCount, so the loop also ends at 65535 pages.
    for (std::uint32_t page = 1; page <= header.PageCount; ++page) {
        // The first test must come first: with offset beyond size the unsigned subtraction would
        // wrap to a huge value.
        if (offset > size || size - offset < kFaxPageHeaderSize)
            return Fault(fax::ecReadBeyondEOF, "The document ends before the header of " + PageText(page) +
                                                   " of " + std::to_string(header.PageCount) + ".");
        std::uint8_t rawPage[kFaxPageHeaderSize];
        if (int r = in.Read(offset, rawPage, sizeof rawPage)) return Fault(r, "The file cannot be read.");
        const TFaxPageHeader ph = UnpackFaxPageHeader(rawPage);
        const std::uint64_t data = offset + kFaxPageHeaderSize;
        // A page header at 64 with ImageLength 1000 puts the data at 80 and the end at 1080; in a
        // file of 1000 bytes, 80 are missing.
        const std::uint64_t end = data + ph.ImageLength;
        if (end > size)
            return Fault(fax::ecReadBeyondEOF, "The document ends inside " + PageText(page) + " of " +
                                                   std::to_string(header.PageCount) + ": " +
                                                   std::to_string(end - size) + " bytes of it are missing.");
        if (ph.ImageFlags & PageFlagLineLengths) {
            // The page's range is already known to lie within the file, as WindowReader requires.
            ApfDocumentCheck records = CheckLineRecords(in, page, data, end);
            if (!records.Whole()) return records;
        }
        offset = end;
    }
    // No page may end beyond size, so offset is smaller here and the difference cannot wrap.
    if (offset != size)
        return Fault(fax::ecFaxBadFormat, std::to_string(size - offset) + " bytes follow the last of the " +
                                              std::to_string(header.PageCount) +
                                              " pages that the file header counts.");
    ApfDocumentCheck whole;
    whole.Pages = header.PageCount;
    return whole;
}

ApfDocumentCheck CheckApfDocument(const std::string& fileName) {
    if (fileName.empty()) return Fault(fax::ecFileNotFound, "No document file is named.");
    // O_NONBLOCK keeps the open of a named pipe from waiting for a writer; the check on the
    // descriptor then refuses it as not regular.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Fault(fax::FaxIoError(errno, fax::ecFileNotFound), "The document cannot be opened.");
    ApfDocumentCheck c = CheckApfDocument(fd);
    ::close(fd);
    return c;
}

} // namespace ov::docs
