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
};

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

// Sequential reader of one APF file, shared by the unpacker and the sender.
class ApfReader {
public:
    ApfReader() = default;
    ~ApfReader();
    ApfReader(const ApfReader&) = delete;
    ApfReader& operator=(const ApfReader&) = delete;

    // Opens the file and reads its header (checked as ReadFaxHeader does).
    int Open(const std::string& fileName);
    void Close();
    const TFaxFileHeader& Header() const { return header_; }
    std::uint64_t FileSize() const { return size_; }
    // Walks the chain to page (1..PageCount, else -8001) and leaves the read position at the
    // page's first data byte. A chain that runs past the end of the file gives -100.
    int SeekPage(std::uint32_t page, TFaxPageHeader& header);
    // Reads up to size bytes at the read position; *got tells how many (0 at the end).
    int Read(void* data, std::size_t size, std::size_t* got);
    // Reads exactly size bytes, else -100.
    int ReadExact(void* data, std::size_t size);

private:
    int fd_ = -1;
    TFaxFileHeader header_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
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
    const TFaxFileHeader& FileHeader() const { return fileHeader_; }
    BufferedOutputFile& File() { return file_; }

    // The name OpenOutputFile uses.
    static std::string OutputFileName(const std::string& inName, const std::string& outName);

private:
    int StartPage();
    int UpdatePageHeader();
    int UpdateFileHeader();

    BufferedOutputFile file_;
    std::string outName_;
    std::string stationID_;
    bool highRes_ = false;
    bool wide_ = false;
    TFaxFileHeader fileHeader_;
    TFaxPageHeader pageHeader_;
    bool pageStarted_ = false;
    std::uint64_t pageHeaderPos_ = 0;
};

} // namespace ov::docs
