#pragma once
// Scaling 1-bit rows by mult/div, shared by the unpacker's scaled bitmaps and the viewer's
// drawing. Shown pixel i of a side covers the source pixels [i x div div mult, (i + 1) x div div
// mult), at least one; when shrinking, the last shown pixel also covers the source pixels left
// over at the side's end. A shown pixel is black when any pixel it covers is black, so a shrunk
// page keeps every stroke; enlarging repeats pixels.
//
// Rows handed to TColumnSpans::Any are black-is-1 with the leftmost pixel in the most significant
// bit; OrRow makes them from rows of either polarity.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov::docs {

// Source pixels [First, End) of one shown pixel; empty (First == End) beyond the scaled side.
struct TSourceSpan {
    std::uint64_t First = 0;
    std::uint64_t End = 0;
    bool Empty() const { return First >= End; }
    bool operator==(const TSourceSpan&) const = default;
};

// Number of shown pixels of a side of `length` source pixels: length x mult div div.
std::uint64_t ScaledSide(std::uint64_t length, std::uint32_t mult, std::uint32_t div);

// The span of shown pixel `shown` of a side of `length` source pixels; empty for a negative pixel,
// one beyond the scaled side, or a zero factor.
TSourceSpan SourceSpan(std::int64_t shown, std::uint32_t mult, std::uint32_t div, std::uint64_t length);

// The spans of `count` shown columns from `firstShown` on, turned into byte ranges and masks once,
// so that a row is tested column by column with whole bytes where a span covers them.
class TColumnSpans {
public:
    TColumnSpans(std::int64_t firstShown, std::size_t count, std::uint32_t mult, std::uint32_t div,
                 std::uint64_t length);
    // Bytes of a source row that the columns read: [FirstByte, EndByte); both 0 when none.
    std::size_t FirstByte() const { return firstByte_; }
    std::size_t EndByte() const { return endByte_; }
    // True when shown column i (0 = firstShown) covers a black pixel of `row`.
    bool Any(const std::uint8_t* row, std::size_t i) const {
        const Column& c = columns_[i];
        if (c.first == c.last) return row[c.first] & c.firstMask & c.lastMask;
        if ((row[c.first] & c.firstMask) || (row[c.last] & c.lastMask)) return true;
        for (std::uint32_t b = c.first + 1; b < c.last; ++b)
            if (row[b]) return true;
        return false;
    }

private:
    // Bytes first..last of the row (inclusive), the pixels of the span picked by the two masks.
    struct Column {
        std::uint32_t first = 0, last = 0;
        std::uint8_t firstMask = 0, lastMask = 0;
    };
    std::vector<Column> columns_;
    std::size_t firstByte_ = 0, endByte_ = 0;
};

// ORs bytes [from, to) of a source row into `acc` as black-is-1: `white` is the row's white byte
// (0x00 when 1 bits are black, 0xFF when 0 bits are).
inline void OrRow(std::uint8_t* acc, const std::uint8_t* src, std::size_t from, std::size_t to,
                  std::uint8_t white) {
    for (std::size_t i = from; i < to; ++i)
        acc[i] |= static_cast<std::uint8_t>(src[i] ^ white);
}

} // namespace ov::docs
