#pragma once
// The program's atom table: short texts (at most 255 single-byte characters) stored under 16-bit
// numbers, so that a text can travel in a posted message. Atoms are counted: adding the same text
// again gives the same atom and one more reference; deleting drops one reference. Texts match
// exactly (file names differ by case on Linux). Safe to use from any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::platform {

using Atom = std::uint16_t;

inline constexpr std::size_t kAtomTextMax = 255;
// Atoms of texts are numbered from here up to 0xFFFF.
inline constexpr Atom kFirstTextAtom = 0xC000;

// The atom of `text`, or 0 when the text is empty, longer than 255 characters, or the table is full.
Atom GlobalAddAtom(std::string_view text);
// Drops one reference; the atom is gone with its last one. Returns 0, or the atom when it is unknown.
Atom GlobalDeleteAtom(Atom atom);
// The atom's text, cut to `buffer_size` - 1 characters (a 256-byte buffer holds 255). Empty when the
// atom is unknown.
std::string GlobalGetAtomName(Atom atom, std::size_t buffer_size = kAtomTextMax + 1);

} // namespace ov::platform
