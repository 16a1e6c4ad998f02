#pragma once
// The Modified Huffman code tables of T.4 (one-dimensional coding).
#include <cstdint>

namespace ov::docs {

struct TCodeEntry {
    std::uint16_t Code;   // the code's bits
    std::uint16_t Length; // number of bits, 1..13
};

struct TCodeTables {
    TCodeEntry WhiteTerm[64]; // white runs 0..63
    TCodeEntry WhiteMake[40]; // white runs (i + 1) * 64, i.e. 64..2560
    TCodeEntry BlackTerm[64];
    TCodeEntry BlackMake[40];
    TCodeEntry Eol12; // 000000000001
    TCodeEntry Eol16; // four fill bits and the EOL
};

// The tables as T.4 prints them: the first bit of a code is its most significant bit.
const TCodeTables& T4CodeTables();

// The same tables with every code bit-reversed within its length, so that the first bit of a
// code is bit 0. Appending such a code to a stream packed least significant bit first is a
// plain OR at the current bit position. Built once per process, on first use.
const TCodeTables& ReverseCodeTables();

} // namespace ov::docs
