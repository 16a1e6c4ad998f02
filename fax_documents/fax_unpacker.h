#pragma once
// The fax unpacker: decodes the pages of an APF file into raster lines, and from them into a
// monochrome bitmap (for the viewer) or a TIFF file (one strip, PackBits, 1 bit, white is zero).
//
// Engine: an UnpackerData record with plain operations returning 0 or a negative code.
// Component: TFaxUnpacker, which builds a fresh engine from its properties for every operation
// and raises fax::EFaxError for a negative result.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"

namespace ov::docs {

// Flags bits.
inline constexpr std::uint16_t ufYield = 1;        // handle waiting events while decoding
inline constexpr std::uint16_t ufDoubleHeight = 2; // deliver normal-resolution lines twice
inline constexpr std::uint16_t ufHalfWidth = 4;    // halve normal-resolution lines instead
inline constexpr std::uint16_t ufAbort = 8;        // stop decoding, keep what was decoded

// Line callback flags.
inline constexpr std::uint32_t kUnpackStarting = 1; // once before the first line
inline constexpr std::uint32_t kUnpackEnding = 2;   // once after the last line

// Decoded lines kept per page, at most: page data comes from remote machines.
inline constexpr std::uint32_t kMaxPageLines = 8192;
// Lines of one bitmap or TIFF image, at most.
inline constexpr std::uint32_t kMaxImageLines = 131072;

struct UnpackerData;

// (engine, flags, line, length in bytes, page). A blank line made by whitespace compression has
// length 0. A negative result stops the operation.
using UnpackLineCallback = std::function<int(UnpackerData& u, std::uint32_t flags, const std::uint8_t* data,
                                             std::uint32_t len, std::uint32_t page)>;
// (engine, file name, page, bytes unpacked, bytes to unpack).
using UnpackStatusCallback =
    std::function<void(UnpackerData& u, const std::string& fileName, std::uint32_t page,
                       std::uint64_t bytesUnpacked, std::uint64_t bytesToUnpack)>;

// A 1-bit image: rows of Pitch bytes (an even number), leftmost pixel in the most significant
// bit. 1 bits are black, or white for a bitmap made with invert on.
struct TUnpackedBitmap {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    std::uint32_t Pitch = 0;
    std::vector<std::uint8_t> Bits;
};

struct UnpackerData {
    std::uint32_t CurrPage = 0;
    std::uint32_t LinesOut = 0; // lines delivered in the current page
    std::uint16_t Flags = ufYield | ufDoubleHeight;
    std::uint32_t BadCodes = 0;
    std::uint32_t WhiteFrom = 0, WhiteTo = 0; // 0 and 0: no whitespace compression
    std::uint32_t BlankHeld = 0;
    std::uint64_t BytesToUnpack = 0, BytesUnpacked = 0;
    TCodeTrees Trees;
    FaxDecodeState Decode;
    std::uint8_t WorkLine[kDecodeLineBytes] = {};
    std::uint8_t ReadBuffer[4096] = {};
    TFaxFileHeader FileHeader;
    TFaxPageHeader PageHeader;
    UnpackLineCallback LineCallback;
    UnpackStatusCallback StatusCallback;
    void* UserData = nullptr;
    std::string FileName;
    std::uint32_t KeptLines = 0; // decoded lines kept in the current page
    // Bitmap builder.
    bool Building = false;
    std::vector<std::uint8_t> Block;
    std::uint32_t Lines = 0;
    std::uint32_t WidestBytes = 1;
    std::uint32_t SlotWidth = 216;
    std::uint32_t HMult = 1, HDiv = 1, VMult = 1, VDiv = 1;
    TUnpackedBitmap Bitmap;
    bool ToTiff = false;
    bool Invert = false;
    bool InFileOperation = false;
};

// Allocates the record, sets Flags to yield | double height and the factors to 1, builds the
// decode trees.
int InitUnpacker(std::unique_ptr<UnpackerData>& out, void* userData, UnpackLineCallback callback);
void DoneUnpacker(std::unique_ptr<UnpackerData>& u);

// Double height and half width are never both on: setting both at once is ignored, and setting
// one clears the other.
void SetUnpackerFlags(UnpackerData& u, std::uint16_t flags);
void ClearUnpackerFlags(UnpackerData& u, std::uint16_t flags);
bool UnpackerFlagSet(const UnpackerData& u, std::uint16_t flag);
void SetStatusCallback(UnpackerData& u, UnpackStatusCallback callback);
void SetScaling(UnpackerData& u, std::uint32_t hMult, std::uint32_t hDiv, std::uint32_t vMult,
                std::uint32_t vDiv);
// -1002 when to > from; nothing changes then.
int SetWhitespace(UnpackerData& u, std::uint32_t from, std::uint32_t to);

// Decodes one page (1-based), delivering its lines to the line callback.
int UnpackPage(UnpackerData& u, const std::string& fileName, std::uint32_t page);
int UnpackPageToBitmap(UnpackerData& u, const std::string& fileName, std::uint32_t page, bool invert,
                       TUnpackedBitmap& bitmap);
int UnpackPageToTiff(UnpackerData& u, const std::string& fileName, const std::string& outName,
                     std::uint32_t page);
// All pages into one image, one below the other.
int UnpackFileToTiff(UnpackerData& u, const std::string& fileName, const std::string& outName);

// outName when it has an extension, with "TIF" added when it has none, or the input name with
// extension "TIF" when outName is empty.
std::string TiffOutputName(const std::string& inName, const std::string& outName);
// Writes rows of pitch bytes (1 = black) as a one-strip PackBits TIFF. No rows: one white row,
// since readers refuse an image of no rows.
int WriteTiff(const std::string& fileName, const std::uint8_t* rows, std::uint32_t pitch,
              std::uint32_t lines);
// PackBits of one row, appended to out.
void PackBitsRow(const std::uint8_t* row, std::size_t size, std::vector<std::uint8_t>& out);

enum TUnpackerOption : unsigned { uoYield = 1, uoAbort = 2 };
enum class TAutoScaleMode { asNone, asDoubleHeight, asHalfWidth };

// The component: published properties and the operations the program uses.
class TFaxUnpacker {
public:
    using TUnpackOutputLineEvent =
        std::function<void(TFaxUnpacker& sender, bool starting, bool ending, const std::uint8_t* data,
                           std::uint32_t len, std::uint32_t pageNum)>;
    using TUnpackStatusEvent =
        std::function<void(TFaxUnpacker& sender, const std::string& fName, std::uint32_t pageNum,
                           std::uint64_t bytesUnpacked, std::uint64_t bytesToUnpack)>;

    TFaxUnpacker() = default;
    virtual ~TFaxUnpacker() = default;

    unsigned Options() const { return options_; }
    void SetOptions(unsigned options);
    bool WhitespaceCompression = false;
    std::uint32_t WhitespaceFrom = 0;
    std::uint32_t WhitespaceTo = 0;
    bool Scaling = false;
    std::uint32_t HorizMult() const { return hMult_; }
    std::uint32_t HorizDiv() const { return hDiv_; }
    std::uint32_t VertMult() const { return vMult_; }
    std::uint32_t VertDiv() const { return vDiv_; }
    // Setting 0 is ignored.
    void SetHorizMult(std::uint32_t v) {
        if (v) hMult_ = v;
    }
    void SetHorizDiv(std::uint32_t v) {
        if (v) hDiv_ = v;
    }
    void SetVertMult(std::uint32_t v) {
        if (v) vMult_ = v;
    }
    void SetVertDiv(std::uint32_t v) {
        if (v) vDiv_ = v;
    }
    TAutoScaleMode AutoScaleMode = TAutoScaleMode::asDoubleHeight;
    const std::string& InFileName() const { return inFileName_; }
    // A different name (ignoring case) also sets OutFileName to it without its extension.
    void SetInFileName(const std::string& name);
    std::string OutFileName;
    TUnpackOutputLineEvent OnOutputLine;
    TUnpackStatusEvent OnStatus;

    std::uint32_t GetNumPages();
    bool IsHighResolution();
    void UnpackPage(std::uint32_t page);
    void UnpackPageToTiff(std::uint32_t page);
    void UnpackFileToTiff();
    TUnpackedBitmap UnpackPageToBitmap(std::uint32_t page, bool invert);

protected:
    virtual void DoOutputLine(bool starting, bool ending, const std::uint8_t* data, std::uint32_t len,
                              std::uint32_t pageNum);
    virtual void DoStatus(const std::string& fName, std::uint32_t pageNum, std::uint64_t bytesUnpacked,
                          std::uint64_t bytesToUnpack);

private:
    void PrepareUnpacker();

    unsigned options_ = uoYield;
    std::uint32_t hMult_ = 1, hDiv_ = 1, vMult_ = 1, vDiv_ = 1;
    std::string inFileName_;
    std::unique_ptr<UnpackerData> engine_;
};

} // namespace ov::docs
