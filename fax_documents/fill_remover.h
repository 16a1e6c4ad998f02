#pragma once
// Takes the fill out of one-dimensionally coded page data on its way to the modem.
//
// Stored lines keep every EOL on a byte boundary and end with a zero byte; on the line that is
// 12 to 19 bits of nothing per scan line. The remover follows the run codes of every line and
// lets exactly the EOL's eleven zeros stand between a line's last code and its 1 bit, adding
// zero bits only where the receiver asked for a minimum line length. Bits that do not follow
// the code tables pass through untouched up to the next EOL, so nothing is ever lost.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fax_documents/fax_codec.h"

namespace ov::docs {

// Trees built once for every reader that only follows codes.
const TCodeTrees& SharedCodeTrees();

class FillRemover {
public:
    FillRemover();
    // Starts a page: lines that hold runs will take at least minimumLineBytes bytes on the line
    // (counted from the start of their EOL to the start of the next one).
    void Start(std::uint32_t minimumLineBytes);
    // Appends the data without its fill to out; a partial last byte waits for more data.
    void Put(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
    // Appends what is still held (trailing zeros, the partial byte filled with zeros).
    void Finish(std::vector<std::uint8_t>& out);

private:
    void Bit(bool one, std::vector<std::uint8_t>& out);
    void Emit(bool one, std::vector<std::uint8_t>& out);
    void EmitZeros(std::uint32_t count, std::vector<std::uint8_t>& out);
    void Eol(std::vector<std::uint8_t>& out);

    const TCodeTrees& trees_;
    std::uint32_t minimumBits_ = 0;
    // Input side: between codes (node 0) zeros are held until a 1 shows what they were.
    std::int32_t node_ = 0;
    bool black_ = false;
    bool raw_ = false; // passing bits through until the next EOL
    std::uint32_t heldZeros_ = 0;
    // Output side.
    std::uint8_t acc_ = 0;
    int accBits_ = 0;
    std::uint32_t trailingZeros_ = 0; // zeros at the end of what was emitted
    std::uint32_t lineBits_ = 0;      // emitted since the current line's EOL began
    std::uint32_t lineRuns_ = 0;
};

} // namespace ov::docs
