#pragma once
// APF fax files: a 64-byte file header, then the pages, each a 16-byte page header followed by
// ImageLength bytes of coded page data. All integers are little-endian; headers are packed and
// unpacked field by field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fax_documents/buffered_output_file.h"

namespace ov::docs {

inline constexpr std::array<std::uint8_t, 6> ApfSignature = {'A', 'P', 'F', '1', '0', 0x1A};
inline constexpr std::size_t kFaxFileHeaderSize = 64;
inline constexpr std::size_t kFaxPageHeaderSize = 16;
inline constexpr std::uint32_t kFirstPageOffset = 64;
// Where the u16 PageCount lies in the file header.
inline constexpr std::size_t kPageCountOffset = 32;

// ImageFlags bits.
inline constexpr std::uint16_t PageFlagHighRes = 1;     // fine vertical resolution
inline constexpr std::uint16_t PageFlagWide = 2;        // 2048-pixel lines
inline constexpr std::uint16_t PageFlagLineLengths = 4; // page data is u16-counted line records

// A station ID: a length byte (0..20) and 20 character bytes, blank beyond the length.
struct TStationID {
    std::uint8_t Length = 0;
    std::array<char, 20> Chars = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    // Keeps the first 20 characters.
    void Set(std::string_view id);
    std::string Text() const;
};

struct TFaxFileHeader {
    std::array<std::uint8_t, 6> Signature = ApfSignature;
    std::uint32_t FileDateTime = 0; // MS-DOS packed date (high word) and time (low word)
    TStationID StationID;
    std::uint16_t PageCount = 0;
    std::uint32_t FirstPageOffset = kFirstPageOffset;
};

struct TFaxPageHeader {
    std::uint32_t ImageLength = 0; // bytes of page data after this header
    std::uint16_t ImageFlags = 0;

    bool HighRes() const { return (ImageFlags & PageFlagHighRes) != 0; }
    bool Wide() const { return (ImageFlags & PageFlagWide) != 0; }
    bool LineLengths() const { return (ImageFlags & PageFlagLineLengths) != 0; }
};

// The ImageFlags of a page.
constexpr std::uint16_t PageFlags(bool highRes, bool wide, bool lineLengths) {
    return static_cast<std::uint16_t>((highRes ? PageFlagHighRes : 0) | (wide ? PageFlagWide : 0) |
                                      (lineLengths ? PageFlagLineLengths : 0));
}

void PackFaxFileHeader(const TFaxFileHeader& h, std::uint8_t out[kFaxFileHeaderSize]);
TFaxFileHeader UnpackFaxFileHeader(const std::uint8_t in[kFaxFileHeaderSize]);
void PackFaxPageHeader(const TFaxPageHeader& h, std::uint8_t out[kFaxPageHeaderSize]);
TFaxPageHeader UnpackFaxPageHeader(const std::uint8_t in[kFaxPageHeaderSize]);
bool HasApfSignature(const TFaxFileHeader& h);

// MS-DOS (FAT) packed date and time. Years outside 1980..2107 are clamped.
std::uint32_t PackDosDateTime(const std::tm& local);
std::tm UnpackDosDateTime(std::uint32_t packed);
std::uint32_t DosDateTimeNow();

// True when the file's first 6 bytes are the APF signature.
bool IsApfFile(const std::string& fileName);
// Reads and checks the file header: 0, -2 for an empty name, -8001 for a bad signature, or the
// negative I/O code of a failed open or read.
int ReadFaxHeader(const std::string& fileName, TFaxFileHeader& header);
// Walks the page chain to page (1-based): -8001 for a bad signature or a page beyond
// PageCount; page 0 succeeds and leaves header untouched.
int ReadPageHeader(const std::string& fileName, std::uint32_t page, TFaxPageHeader& header);

// Sequential reader of one APF file, shared by the unpacker, the viewer and the sender.
class ApfReader {
public:
    ApfReader() = default;
    ~ApfReader();
    ApfReader(const ApfReader&) = delete;
    ApfReader& operator=(const ApfReader&) = delete;

    // Opens the file and reads its header (checked as ReadFaxHeader does).
    int Open(const std::string& fileName);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const TFaxFileHeader& Header() const { return header_; }
    std::uint64_t FileSize() const { return size_; }
    // Walks the chain to page (1..PageCount, else -8001) and leaves the read position at the
    // page's first data byte. A chain that runs past the end of the file gives -100.
    int SeekPage(std::uint32_t page, TFaxPageHeader& header);
    // The same walk, leaving the read position at the page's header.
    int SeekPageHeader(std::uint32_t page);
    // Reads the page header at the read position.
    int ReadNextPageHeader(TFaxPageHeader& header);
    // Reads up to size bytes at the read position; *got tells how many (0 at the end).
    int Read(void* data, std::size_t size, std::size_t* got);
    // Reads exactly size bytes, else -100.
    int ReadExact(void* data, std::size_t size);
    // Moves the read position on by size bytes (a read beyond the end of the file then gives -100).
    int Skip(std::uint64_t size);

private:
    int fd_ = -1;
    TFaxFileHeader header_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
};

// Writes an APF file page by page: the one writer of the converter (line records) and of the fax
// receiver (page data as it came over the line). A page begins with its header, length 0, at the
// end of the file; its data follow; at its end the header gets the page's length as written (the
// bytes that reached the file, also when a write failed on the way) and goes back in place, and
// only then does the file header in memory count the page. Writing the file header is the
// caller's to time: the receiver writes it after every page, so that the file is complete and
// readable after every page; the converter writes it once, when the file is done.
// Results are 0 or a negative error code.
class ApfPageWriter {
public:
    explicit ApfPageWriter(OutputFile& out) : out_(out) {}
    ApfPageWriter(const ApfPageWriter&) = delete;
    ApfPageWriter& operator=(const ApfPageWriter&) = delete;

    // A new file: `header` is the file header in memory, no page is open or counted.
    void Reset(const TFaxFileHeader& header);
    TFaxFileHeader& FileHeader() { return fileHeader_; }
    const TFaxFileHeader& FileHeader() const { return fileHeader_; }
    // Writes the file header in memory at offset 0 and returns to where the writing stood (on a
    // new file: just after the header).
    int WriteFileHeader();

    // Begins a page at the end of the file with these ImageFlags.
    int BeginPage(std::uint16_t flags);
    bool PageOpen() const { return pageOpen_; }
    const TFaxPageHeader& PageHeader() const { return pageHeader_; }
    int WritePageData(const void* data, std::size_t size);
    // A u16 byte count, then the bytes.
    int WriteLineRecord(const std::uint8_t* data, std::size_t size);
    // Ends the open page (see above). 0 when no page is open.
    int EndPage();
    // Cuts the open page, header and data, off the end of the file.
    int DropPage();
    // Writes `header` over the header of page (1..PageCount, else -100) and returns to where the
    // writing stood.
    int WritePageHeaderAt(std::uint32_t page, const TFaxPageHeader& header);

private:
    OutputFile& out_;
    TFaxFileHeader fileHeader_;
    TFaxPageHeader pageHeader_;
    bool pageOpen_ = false;
    std::uint64_t pageHeaderPos_ = 0;
    std::uint64_t pageBytes_ = 0;
    // Where the header of every counted page lies.
    std::vector<std::uint64_t> pageHeaders_;
};

// The converter's APF writer: every page is a sequence of line records closed by the
// end-of-page record. Results are 0 or a negative error code; a failed write deletes the file.
class ApfWriter {
public:
    // Station ID (first 20 characters), fine resolution and 2048-pixel lines, used for the
    // pages and the header written from now on.
    void SetStationID(std::string_view id) { stationID_ = std::string(id.substr(0, 20)); }
    void SetHighRes(bool on) { highRes_ = on; }
    void SetWide(bool on) { wide_ = on; }

    // Names the output file (outName with "APF" added when it has no extension, or inName with
    // its extension replaced by "APF" when outName is empty) and writes the initial header.
    int OpenOutputFile(const std::string& inName, const std::string& outName);
    // The converter's line sink: one coded scan line, or the end of the current page.
    int OutputApfLine(const std::uint8_t* data, std::size_t size, bool endOfPage);
    // Writes a u16 byte count and the bytes, and counts both in the page's ImageLength.
    int WriteLineRecord(const std::uint8_t* data, std::size_t size);
    // Writes the final header (station ID, date, page count) and closes the file.
    int CloseApfFile();
    // Closes and deletes an unfinished file.
    void DeleteOnAbort() { file_.DeleteOnAbort(); }

    const std::string& OutputName() const { return outName_; }
    const TFaxFileHeader& FileHeader() const { return pages_.FileHeader(); }
    BufferedOutputFile& File() { return file_; }

    // The name OpenOutputFile uses.
    static std::string OutputFileName(const std::string& inName, const std::string& outName);

private:
    BufferedOutputFile file_;
    ApfPageWriter pages_{file_};
    std::string outName_;
    std::string stationID_;
    bool highRes_ = false;
    bool wide_ = false;
};

} // namespace ov::docs
