#pragma once
// T.4 one-dimensional (Modified Huffman) coding of fax scan lines.
//
// Bit streams are packed least significant bit first: the first bit of a stream is bit 0 of
// byte 0. Raster lines hold the leftmost pixel in the most significant bit of their first byte,
// and a 1 bit is black.
#include <array>
#include <cstddef>
#include <cstdint>

#include "fax_documents/mh_tables.h"

namespace ov::docs {

inline constexpr std::size_t kDataLineSize = 4096;
inline constexpr std::size_t kEndOfPageLength = 12;
inline constexpr std::uint32_t kMaxCodedWidth = 4096; // pixels in one coded line, at most

// Encoder state. The converter keeps one of these; its fields carry the names they have there.
struct FaxEncoderData {
    std::uint8_t DataLine[kDataLineSize] = {}; // the coded line
    std::uint32_t ByteOfs = 0;                 // write position: byte ...
    std::uint32_t BitOfs = 0;                  // ... and bit 0..7 within it
    std::uint32_t ResWidth = 1728;             // 1728 or 2048 pixels
    std::uint32_t LeftMargin = 0;              // white pixels before the raster, not doubled
    bool DoubleWidth = false;                  // every raster pixel coded twice
    // The raster bytes that DataLine codes (with the settings above), so that an equal line
    // that follows is not coded again: fine text repeats every row, pages repeat white lines.
    // AddCode and MakeEndOfPage forget it.
    std::uint8_t CodedRaster[kMaxCodedWidth / 8] = {};
    std::uint32_t CodedRasterBytes = 0;
    std::uint32_t CodedResWidth = 0;
    std::uint32_t CodedLeftMargin = 0;
    bool CodedDoubleWidth = false;
    bool HaveCodedRaster = false;
};

// ORs an already reversed code into DataLine at the write position and advances it.
void AddCode(FaxEncoderData& enc, std::uint16_t code, std::uint16_t length);
// Codes one run: make-up code(s) for 64 and more, then the terminating code.
void AddRunCode(FaxEncoderData& enc, std::uint32_t run, bool white);
// Codes one raster line (at least rasterBytes bytes; pixels beyond them count as white) into
// DataLine: fill, EOL, the runs, the partly filled byte and one more zero byte. Afterwards
// ByteOfs is the coded length.
void EncodeRasterLine(FaxEncoderData& enc, const std::uint8_t* raster, std::size_t rasterBytes);
// Builds the end-of-page sequence (seven EOLs) in DataLine, copies it to buffer (at least
// kEndOfPageLength bytes) and returns its length, 12.
std::size_t MakeEndOfPage(FaxEncoderData& enc, std::uint8_t* buffer);
// The 12 bytes of the end-of-page sequence.
const std::array<std::uint8_t, kEndOfPageLength>& EndOfPageSequence();

// Decode trees: node 0 is the root. A leaf holds (-1, run length) or, for the EOL, (-2, 0);
// a node without children holds (0, 0).
inline constexpr int kCodeTreeNodes = 307;
struct TCodeTreeNode {
    std::int32_t Child0;
    std::int32_t Child1;
};
using TCodeTree = std::array<TCodeTreeNode, kCodeTreeNodes>;
// The run codes of up to 12 bits, looked up from the next 12 bits of the stream at once
// (index: the bits in stream order from bit 0). Length 0 where the bits begin no such code.
// After a terminating code, the other colour's terminating code that follows within the same
// 12 bits is given too (Run2, and the high half of Length; 0 when there is none).
struct TFastCode {
    std::uint16_t Run;
    std::uint8_t Length; // bits 0-3: the first code's length; bits 4-7: the second's
    std::uint8_t Run2;
};
inline constexpr int kFastCodeBits = 12;
struct TCodeTrees {
    TCodeTree White;
    TCodeTree Black;
    std::array<TFastCode, 1u << kFastCodeBits> WhiteFast;
    std::array<TFastCode, 1u << kFastCodeBits> BlackFast;
};
// Fills both trees and their fast tables; returns the highest node number used by either.
int BuildCodeTrees(TCodeTrees& trees);

inline constexpr std::size_t kDecodeLineBytes = 512; // 4096 pixels

// State of the page decoder. Reset with StartPage before the first byte of every page.
struct FaxDecodeState {
    const TCodeTrees* Trees = nullptr;
    const TCodeTree* Tree = nullptr; // current colour's tree
    std::int32_t Node = 0;
    bool Black = false;
    bool SkipOnes = false;
    bool BeforeFirstEol = true;
    std::uint32_t EolCount = 0; // consecutive EOLs with no run between them
    std::uint32_t BadCodes = 0; // invalid codes met (not reset by StartPage)
    // The line being built; black runs are painted a 64-bit word at a time, and the 8 bytes
    // beyond the line give the word after the last one. They stay zero.
    alignas(8) std::uint8_t Line[kDecodeLineBytes + 8] = {};
    std::uint32_t LineBitPos = 0;
    std::uint32_t LineRuns = 0;   // runs painted into this line
    std::uint32_t LineInkEnd = 0; // pixel after the last black one: the line's bytes beyond are 0
    std::uint32_t LineUsedBytes() const { return (LineBitPos + 7) / 8; }
};

// Called at every EOL with the completed line (Line, LineBitPos, LineRuns). A negative result
// stops decoding and is returned by DecodePageBits. The decoder clears the line afterwards.
using FaxLineHandler = int (*)(void* context, const FaxDecodeState& state);

void StartPage(FaxDecodeState& state, const TCodeTrees& trees);

enum : int { kDecodeMore = 0, kDecodePageEnd = 1 };
// Decodes the bytes of page data in order. Returns kDecodePageEnd when, at the start of a byte,
// three or more EOLs have been met in a row (*used then counts the bytes decoded before it),
// kDecodeMore when all bytes were decoded, or the handler's negative result.
int DecodePageBits(FaxDecodeState& state, const std::uint8_t* data, std::size_t size, FaxLineHandler handler,
                   void* context, std::size_t* used = nullptr);

} // namespace ov::docs
