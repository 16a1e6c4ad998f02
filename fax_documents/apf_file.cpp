/*
 * Reads and writes APF fax files, with headers converted byte by byte so that the layout does not
 * depend on the host. ApfReader keeps its own read position and finds a page by following the
 * lengths from the first page offset. ApfPageWriter puts down a page header with length 0, appends
 * the data and goes back to fill in the length when the page ends. ApfWriter drives it for coded
 * scan lines: open the output, send lines with an end-of-page call after each page, then close,
 * which stores the final page count in the file.
 */
#include "fax_documents/apf_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include "fax_documents/fax_codec.h"
#include "platform/core/fax_errors.h"

namespace ov::docs {
namespace {

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* p) {
    // Each byte is widened before its shift; as a plain int, a high top byte would be shifted into
    // the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// On success the caller owns the descriptor and must close it.
int OpenForReading(const std::string& fileName, int* fd) {
    if (fileName.empty()) return fax::ecFileNotFound;
    *fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) return fax::FaxIoError(errno, fax::ecFileNotFound);
    struct stat st;
    // Opening a directory read-only succeeds, so it has to be recognised and refused here.
    if (::fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(*fd);
        *fd = -1;
        return fax::ecAccessDenied;
    }
    return 0;
}

// Reaching the end of the file is not an error: the result is 0 and *got is smaller than size.
// After an I/O error *got is not set.
int ReadAt(int fd, std::uint64_t pos, void* data, std::size_t size, std::size_t* got) {
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, p + done, size - done, static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fax::FaxIoError(errno, fax::ecDeviceRead);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    *got = done;
    return 0;
}

} // namespace

void TStationID::Set(std::string_view id) {
    id = id.substr(0, Chars.size());
    Length = static_cast<std::uint8_t>(id.size());
    // Blanks wipe what a longer earlier ID left behind: "AB" gives Length 2 and 18 blanks after
    // it.
    Chars.fill(' ');
    std::copy(id.begin(), id.end(), Chars.begin());
}

std::string TStationID::Text() const {
    // Length may come straight from a file and be as high as 255, so it is limited to the 20
    // characters held.
    return std::string(Chars.data(), std::min<std::size_t>(Length, Chars.size()));
}

// Layout: 0 signature(6) | 6 FileDateTime u32 | 10 StationID length(1) + chars(20) | 31 reserved |
// 32 PageCount u16 | 34 FirstPageOffset u32 | 38 reserved(26)
void PackFaxFileHeader(const TFaxFileHeader& h, std::uint8_t out[kFaxFileHeaderSize]) {
    // Clearing everything first leaves the reserved bytes zero.
    std::memset(out, 0, kFaxFileHeaderSize);
    std::copy(h.Signature.begin(), h.Signature.end(), out);
    Put32(out + 6, h.FileDateTime);
    out[10] = h.StationID.Length;
    std::copy(h.StationID.Chars.begin(), h.StationID.Chars.end(), out + 11);
    Put16(out + kPageCountOffset, h.PageCount);
    Put32(out + 34, h.FirstPageOffset);
}

TFaxFileHeader UnpackFaxFileHeader(const std::uint8_t in[kFaxFileHeaderSize]) {
    TFaxFileHeader h;
    std::copy(in, in + 6, h.Signature.begin());
    h.FileDateTime = Get32(in + 6);
    h.StationID.Length = in[10];
    std::copy(in + 11, in + 31, h.StationID.Chars.begin());
    h.PageCount = Get16(in + kPageCountOffset);
    h.FirstPageOffset = Get32(in + 34);
    return h;
}

// Layout: 0 ImageLength u32 | 4 ImageFlags u16 | 6 reserved(10)
void PackFaxPageHeader(const TFaxPageHeader& h, std::uint8_t out[kFaxPageHeaderSize]) {
    std::memset(out, 0, kFaxPageHeaderSize);
    Put32(out, h.ImageLength);
    Put16(out + 4, h.ImageFlags);
}

TFaxPageHeader UnpackFaxPageHeader(const std::uint8_t in[kFaxPageHeaderSize]) {
    TFaxPageHeader h;
    h.ImageLength = Get32(in);
    h.ImageFlags = Get16(in + 4);
    return h;
}

bool HasApfSignature(const TFaxFileHeader& h) {
    return h.Signature == ApfSignature;
}

// Seconds are stored in units of two, so odd ones lose a second: 13:45:31 gives the time word
// 0x6DAF, which unpacks to 13:45:30. Only the year is clamped; the other fields must already be in
// range.
std::uint32_t PackDosDateTime(const std::tm& t) {
    int year = std::clamp(t.tm_year + 1900, 1980, 2107) - 1980;
    std::uint32_t date = static_cast<std::uint32_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    std::uint32_t time = static_cast<std::uint32_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return (date << 16) | (time & 0xFFFF);
}

// The year counts from 1980 and tm_year from 1900, hence the 80. A packed 0, the header's default,
// gives month -1 and day 0, which is no calendar date.
std::tm UnpackDosDateTime(std::uint32_t packed) {
    std::tm t{};
    std::uint32_t date = packed >> 16, time = packed & 0xFFFF;
    t.tm_year = static_cast<int>(date >> 9) + 80;
    t.tm_mon = static_cast<int>((date >> 5) & 15) - 1;
    t.tm_mday = static_cast<int>(date & 31);
    t.tm_hour = static_cast<int>(time >> 11);
    t.tm_min = static_cast<int>((time >> 5) & 63);
    t.tm_sec = static_cast<int>(time & 31) * 2;
    return t;
}

// The packed form has no time zone; the value is local wall-clock time.
std::uint32_t DosDateTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return PackDosDateTime(local);
}

bool IsApfFile(const std::string& fileName) {
    int fd = -1;
    if (OpenForReading(fileName, &fd) != 0) return false;
    std::uint8_t sig[6];
    std::size_t got = 0;
    int r = ReadAt(fd, 0, sig, sizeof sig, &got);
    ::close(fd);
    // A file that cannot be read or is shorter than the signature simply counts as not APF.
    return r == 0 && got == sizeof sig && std::equal(sig, sig + 6, ApfSignature.begin());
}

int ReadFaxHeader(const std::string& fileName, TFaxFileHeader& header) {
    ApfReader reader;
    if (int r = reader.Open(fileName)) return r;
    header = reader.Header();
    return 0;
}

// Page 0 still needs a file that opens with a valid header. The caller's header is assigned only
// after the whole walk has succeeded.
int ReadPageHeader(const std::string& fileName, std::uint32_t page, TFaxPageHeader& header) {
    ApfReader reader;
    if (int r = reader.Open(fileName)) return r;
    if (reader.Header().PageCount < page) return fax::ecFaxBadFormat;
    if (page == 0) return 0;
    TFaxPageHeader h;
    if (int r = reader.SeekPage(page, h)) return r;
    header = h;
    return 0;
}

ApfReader::~ApfReader() {
    Close();
}

void ApfReader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Any file opened before is closed first, and each failure leaves the reader closed.
int ApfReader::Open(const std::string& fileName) {
    Close();
    if (int r = OpenForReading(fileName, &fd_)) return r;
    struct stat st;
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    std::uint8_t raw[kFaxFileHeaderSize];
    pos_ = 0;
    if (int r = ReadExact(raw, sizeof raw)) {
        Close();
        return r;
    }
    header_ = UnpackFaxFileHeader(raw);
    if (!HasApfSignature(header_)) {
        Close();
        return fax::ecFaxBadFormat;
    }
    return 0;
}

// The walk reads one header for each page before the wanted one. The wanted header itself is not
// read, so a position beyond the end of the file shows up only at the next read.
int ApfReader::SeekPageHeader(std::uint32_t page) {
    if (fd_ < 0) return fax::ecInvalidHandle;
    if (page == 0 || page > header_.PageCount) return fax::ecFaxBadFormat;
    // 64-bit offsets: the lengths of a hostile chain may add up beyond 4 GiB.
    std::uint64_t offset = header_.FirstPageOffset;
    for (std::uint32_t i = 1; i < page; ++i) {
        pos_ = offset;
        TFaxPageHeader h;
        if (int r = ReadNextPageHeader(h)) return r;
        // With the first page at 64 and lengths 100 and 50, the page headers lie at 64, 180 and
        // 246.
        offset += kFaxPageHeaderSize + h.ImageLength;
    }
    pos_ = offset;
    return 0;
}

int ApfReader::ReadNextPageHeader(TFaxPageHeader& header) {
    std::uint8_t raw[kFaxPageHeaderSize];
    if (int r = ReadExact(raw, sizeof raw)) return r;
    header = UnpackFaxPageHeader(raw);
    return 0;
}

int ApfReader::SeekPage(std::uint32_t page, TFaxPageHeader& header) {
    if (int r = SeekPageHeader(page)) return r;
    return ReadNextPageHeader(header);
}

int ApfReader::Read(void* data, std::size_t size, std::size_t* got) {
    if (fd_ < 0) return fax::ecInvalidHandle;
    int r = ReadAt(fd_, pos_, data, size, got);
    // A failed read leaves the position where it was; a short one moves it by the bytes obtained.
    if (r == 0) pos_ += *got;
    return r;
}

int ApfReader::ReadExact(void* data, std::size_t size) {
    std::size_t got = 0;
    if (int r = Read(data, size, &got)) return r;
    return got == size ? 0 : fax::ecReadBeyondEOF;
}

int ApfReader::Skip(std::uint64_t size) {
    if (fd_ < 0) return fax::ecInvalidHandle;
    pos_ += size;
    return 0;
}

// Clears only the state in memory; creating the output is a separate step, as in OpenOutputFile.
void ApfPageWriter::Reset(const TFaxFileHeader& header) {
    fileHeader_ = header;
    pageHeader_ = TFaxPageHeader{};
    pageOpen_ = false;
    pageHeaderPos_ = 0;
    pageBytes_ = 0;
    pageHeaders_.clear();
}

int ApfPageWriter::WriteFileHeader() {
    const std::uint64_t here = out_.Position();
    std::uint8_t raw[kFaxFileHeaderSize];
    PackFaxFileHeader(fileHeader_, raw);
    if (int r = out_.Seek(0)) return r;
    if (int r = out_.Write(raw, sizeof raw)) return r;
    // On a new file the position is 0 beforehand, and staying at 64 is what lets the first page
    // follow the header. Later calls go back to where they were.
    return here > kFaxFileHeaderSize ? out_.Seek(here) : 0;
}

int ApfPageWriter::BeginPage(std::uint16_t flags) {
    // A page left open would break the page chain: it is ended first.
    if (pageOpen_)
        if (int r = EndPage()) return r;
    std::uint64_t end = 0;
    if (int r = out_.SeekEnd(end)) return r;
    pageHeader_ = TFaxPageHeader{};
    pageHeader_.ImageFlags = flags;
    std::uint8_t raw[kFaxPageHeaderSize];
    PackFaxPageHeader(pageHeader_, raw);
    if (int r = out_.Write(raw, sizeof raw)) return r;
    // The page counts as open only once its header is written, so a failed start leaves none open.
    pageHeaderPos_ = end;
    pageBytes_ = 0;
    pageOpen_ = true;
    return 0;
}

// pageBytes_ never exceeds the u32 maximum, so the subtraction in the limit check cannot wrap,
// whereas a sum with size could.
int ApfPageWriter::WritePageData(const void* data, std::size_t size) {
    if (!pageOpen_) return fax::ecInvalidHandle;
    // ImageLength is a u32.
    if (size > std::numeric_limits<std::uint32_t>::max() - pageBytes_) return fax::ecBadArgument;
    if (int r = out_.Write(data, size)) return r;
    pageBytes_ += size;
    return 0;
}

int ApfPageWriter::WriteLineRecord(const std::uint8_t* data, std::size_t size) {
    if (size > std::numeric_limits<std::uint16_t>::max()) return fax::ecBadArgument;
    if (!pageOpen_) return fax::ecInvalidHandle;
    // Checked for count and bytes together, before either is written; otherwise a record refused
    // for its size could leave its count behind in the page.
    if (2 + size > std::numeric_limits<std::uint32_t>::max() - pageBytes_) return fax::ecBadArgument;
    std::uint8_t count[2];
    Put16(count, static_cast<std::uint16_t>(size));
    if (int r = WritePageData(count, 2)) return r;
    return WritePageData(data, size);
}

int ApfPageWriter::EndPage() {
    if (!pageOpen_) return 0;
    // Whatever happens below, the page is never ended twice.
    pageOpen_ = false;
    if (fileHeader_.PageCount == std::numeric_limits<std::uint16_t>::max()) return fax::ecBadArgument;
    std::uint64_t end = 0;
    if (int r = out_.SeekEnd(end)) return r;
    const std::uint64_t dataStart = pageHeaderPos_ + kFaxPageHeaderSize;
    // The length is measured from the file, not taken from pageBytes_: a header at 180 and a file
    // end at 246 give 246 - 196 = 50. An end before the data start counts as 0.
    const std::uint64_t length = end > dataStart ? end - dataStart : 0;
    pageHeader_.ImageLength = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length, std::numeric_limits<std::uint32_t>::max()));
    // The page must be counted and its position stored before the call below, because
    // WritePageHeaderAt refuses pages it does not find in both. A failure undoes the two together,
    // keeping pageHeaders_ as long as PageCount.
    ++fileHeader_.PageCount;
    pageHeaders_.push_back(pageHeaderPos_);
    // The page header first: until the file header counts the page, readers do not look at it.
    if (int r = WritePageHeaderAt(fileHeader_.PageCount, pageHeader_)) {
        --fileHeader_.PageCount;
        pageHeaders_.pop_back();
        return r;
    }
    return 0;
}

// An open page is not yet in PageCount or pageHeaders_, so cutting the file is enough. If the cut
// fails, the page stays open.
int ApfPageWriter::DropPage() {
    if (!pageOpen_) return fax::ecInvalidHandle;
    if (int r = out_.Truncate(pageHeaderPos_)) return r;
    pageOpen_ = false;
    pageBytes_ = 0;
    return 0;
}

int ApfPageWriter::WritePageHeaderAt(std::uint32_t page, const TFaxPageHeader& header) {
    if (page < 1 || page > fileHeader_.PageCount || page > pageHeaders_.size()) return fax::ecReadBeyondEOF;
    const std::uint64_t here = out_.Position();
    std::uint8_t raw[kFaxPageHeaderSize];
    PackFaxPageHeader(header, raw);
    if (int r = out_.Seek(pageHeaders_[page - 1])) return r;
    const int r = out_.Write(raw, sizeof raw);
    // The position is restored even after a failed write; the write's error then takes precedence
    // over one from this seek.
    const int back = out_.Seek(here);
    return r != 0 ? r : back;
}

// "scan.tif" with no output name gives "scan.APF", and "a.b.tif" gives "a.b.APF", since only the
// last extension is replaced. An output name "out" becomes "out.APF", while "out.fax" stays.
std::string ApfWriter::OutputFileName(const std::string& inName, const std::string& outName) {
    std::filesystem::path p(outName.empty() ? inName : outName);
    if (outName.empty() || !p.has_extension()) p.replace_extension(".APF");
    return p.string();
}

int ApfWriter::OpenOutputFile(const std::string& inName, const std::string& outName) {
    outName_ = OutputFileName(inName, outName);
    pages_.Reset(TFaxFileHeader{});
    if (int r = file_.Create(outName_)) return r;
    // This first header counts no pages; it takes up the 64 bytes after which the first page
    // begins.
    return pages_.WriteFileHeader();
}

// Needs a page that OutputApfLine has begun; it does not begin one itself.
int ApfWriter::WriteLineRecord(const std::uint8_t* data, std::size_t size) {
    return pages_.WriteLineRecord(data, size);
}

// Resolution and width are taken when a page begins, so changing them in the middle of a page
// affects the next one. With endOfPage set, data and size are ignored.
int ApfWriter::OutputApfLine(const std::uint8_t* data, std::size_t size, bool endOfPage) {
    if (!file_.IsOpen()) return fax::ecInvalidHandle;
    // A page that ends before its first line still gets its header.
    if (!pages_.PageOpen())
        if (int r = pages_.BeginPage(PageFlags(highRes_, wide_, true))) return r;
    if (!endOfPage) return pages_.WriteLineRecord(data, size);
    if (pages_.FileHeader().PageCount == std::numeric_limits<std::uint16_t>::max()) return fax::ecBadArgument;
    const auto& eop = EndOfPageSequence();
    // The closing sequence is a line record too, so it has to be written while the page is open
    // and is included in its length.
    if (int r = pages_.WriteLineRecord(eop.data(), eop.size())) return r;
    return pages_.EndPage();
}

// Each page must have been ended before this call, because the header counts only ended pages. The
// ID and date go into the header in memory first, since WriteFileHeader packs what it finds there.
int ApfWriter::CloseApfFile() {
    if (!file_.IsOpen()) return fax::ecInvalidHandle;
    pages_.FileHeader().StationID.Set(stationID_);
    pages_.FileHeader().FileDateTime = DosDateTimeNow();
    if (int r = pages_.WriteFileHeader()) return r;
    return file_.Close();
}

} // namespace ov::docs
