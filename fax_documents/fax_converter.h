#pragma once
// The fax converter engine: an input reader supplies raster lines, the page loop codes them
// (Modified Huffman) and hands them to a line sink, normally the APF writer. Results are 0 or a
// negative error code.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QImage>

#include "fax_documents/apf_file.h"
#include "fax_documents/fax_codec.h"

namespace ov::docs {

// CvtFlags bits.
inline constexpr std::uint32_t coDoubleWidth = 1; // narrow pictures coded at twice their width
inline constexpr std::uint32_t coHalfHeight = 2;  // every second raster line dropped
inline constexpr std::uint32_t coCenterImage = 4; // pictures centred on the line
inline constexpr std::uint32_t coYield = 8;       // handle waiting events once per page
inline constexpr std::uint32_t coYieldOften = 16; // ... and every 16 lines (with coYield)
inline constexpr std::uint32_t kDefaultCvtFlags = coDoubleWidth | coCenterImage | coYield;

inline constexpr std::size_t kRasterBufferSize = 4096;

struct FaxConverterData;

// Base of an input reader's own record (UserData); the engine owns and frees it.
struct ConverterUserData {
    virtual ~ConverterUserData() = default;
};

// Input reader callbacks. Get line fills the raster buffer (cleared to white by the caller) and
// sets its length; a call that sets endOfPage delivers no line, and morePages is read only
// together with it.
using TGetLineFunc = int (*)(FaxConverterData& cvt, std::uint8_t* data, std::uint32_t& len, bool& endOfPage,
                             bool& morePages);
using TOpenFileFunc = int (*)(FaxConverterData& cvt, const std::string& fileName);
using TCloseFileFunc = void (*)(FaxConverterData& cvt);

enum TStatusPhase : int { spRunning = 0, spStarting = 1, spEnding = 2 };
// Progress receiver; a non-zero answer aborts the conversion.
using TStatusFunc = std::function<int(FaxConverterData& cvt, TStatusPhase phase, std::uint64_t bytesRead,
                                      std::uint64_t bytesToRead)>;
// Line sink: one coded line (endOfPage false) or the end of the current page (length 0).
using TLineSinkFunc = std::function<int(FaxConverterData& cvt, const std::uint8_t* data, std::size_t len,
                                        bool endOfPage, bool morePages)>;

struct FaxConverterData {
    bool UseHighRes = false; // fine resolution
    bool HalfHeight = false; // set by the input reader
    std::uint32_t CvtFlags = kDefaultCvtFlags;
    // The coder: coded line, write position, ResWidth (1728 or 2048), LeftMargin (pixels, 50
    // after creation) and DoubleWidth (set by the input reader).
    FaxEncoderData Coder;
    std::uint32_t TopMargin = 0; // white lines at the top of every page
    std::uint32_t CurrPage = 0;  // page being converted, from 1
    std::uint32_t CurrLine = 0;  // raster lines read on the current page, from 1
    std::uint32_t CentreOfs = 0; // byte offset of picture data in the raster line
    std::unique_ptr<ConverterUserData> UserData;
    void* OtherData = nullptr; // the owning component
    std::uint64_t BytesRead = 0;
    std::uint64_t BytesToRead = 0;
    std::uint8_t TmpBuffer[kRasterBufferSize] = {}; // the raster line the reader fills
    TGetLineFunc GetLine = nullptr;
    TOpenFileFunc OpenFile = nullptr;
    TCloseFileFunc CloseFile = nullptr;
    TStatusFunc Status;
    std::string DefExt; // default input extension, at most 3 characters
    std::string InFileName;
    std::string OutFileName;
    std::string StationID; // at most 20 characters
    ApfWriter Writer;
    QImage InBitmap; // the picture of a bitmap conversion

    std::uint32_t ResWidth() const { return Coder.ResWidth; }
    std::uint32_t LeftMargin() const { return Coder.LeftMargin; }
};

// Makes a converter: CvtFlags 13, ResWidth 1728, LeftMargin 50, TopMargin 0.
std::unique_ptr<FaxConverterData> InitFaxConverter(std::unique_ptr<ConverterUserData> userData,
                                                   TGetLineFunc getLine, TOpenFileFunc openFile,
                                                   TCloseFileFunc closeFile, const std::string& defExt);
void DoneFaxConverter(std::unique_ptr<FaxConverterData>& cvt);

void SetOtherData(FaxConverterData& cvt, void* other);
void SetConverterFlags(FaxConverterData& cvt, std::uint32_t flags);
void ClearConverterFlags(FaxConverterData& cvt, std::uint32_t flags);
void SetMargins(FaxConverterData& cvt, std::uint32_t left, std::uint32_t top);
void SetResolutionMode(FaxConverterData& cvt, bool highRes);
// 2 gives 2048-pixel lines, anything else 1728.
void SetResolutionWidth(FaxConverterData& cvt, std::uint32_t width);
// Keeps the first 20 characters.
void SetStationID(FaxConverterData& cvt, const std::string& id);
void SetStatusCallback(FaxConverterData& cvt, TStatusFunc status);

// The page loop over any line sink.
int ConvertFile(FaxConverterData& cvt, const std::string& inName, const TLineSinkFunc& sink);
// Converts into an APF file; the output is deleted when the conversion fails or is aborted.
int ConvertToApf(FaxConverterData& cvt, const std::string& inName, const std::string& outName);

// Settings every image reader applies once it knows the picture width in pixels: DoubleWidth,
// HalfHeight and CentreOfs.
void SetImageLayout(FaxConverterData& cvt, std::uint64_t pictureWidth);

// Input file name with the reader's default extension added when it has none.
std::string WithDefaultExtension(const std::string& name, const std::string& defExt);

} // namespace ov::docs
