/*
 * Scrambles and unscrambles a text in place, character by character, with a table lookup and a
 * running key. The key starts from the text's length and takes in each scrambled character, so
 * unscrambling needs the whole text at its full length. Both public functions are one walk,
 * Transform, run with opposite tables.
 */
#include "app_core/password_scrambler.h"

#include <array>
#include <bit>
#include <cstdint>

namespace ov::app {
namespace {

// A permutation of 0..95 and its inverse.
constexpr std::array<std::uint8_t, 96> kScramble = {
    27, 63, 10, 77, 35, 86, 71, 72, 93, 48, 91, 46, 65, 55, 5,  37, 33, 45, 88, 22, 16, 50, 89, 42,
    47, 87, 31, 9,  30, 20, 70, 40, 74, 79, 34, 95, 13, 67, 62, 59, 80, 49, 53, 7,  0,  38, 64, 19,
    41, 94, 84, 82, 52, 2,  39, 29, 25, 12, 11, 92, 21, 76, 75, 58, 36, 15, 69, 14, 61, 28, 4,  8,
    85, 56, 1,  26, 3,  54, 66, 44, 43, 78, 68, 18, 83, 24, 51, 17, 81, 73, 23, 90, 32, 60, 6,  57};

constexpr std::array<std::uint8_t, 96> Inverse(const std::array<std::uint8_t, 96>& table) {
    std::array<std::uint8_t, 96> inverse{};
    for (std::size_t i = 0; i < table.size(); ++i)
        inverse[table[i]] = std::uint8_t(i);
    return inverse;
}
constexpr std::array<std::uint8_t, 96> kUnscramble = Inverse(kScramble);

// Both directions walk the text with the same running key; `scramble` picks the table.
void Transform(std::string& text, bool scramble) {
    const std::size_t n = text.size();
    std::uint32_t key = std::uint32_t(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = std::uint32_t(n - i); // characters from this one to the end
        const int v = int(static_cast<unsigned char>(text[i])) - 32;
        // A skipped character leaves the key alone but still counts in c.
        if (v < 0 || v > 95) continue;
        if (c % 4 != 0) key = std::rotl(key, 3);
        key &= ~std::uint32_t(0xE0);
        const std::uint32_t m = key & 31;
        if (scramble) {
            // m flips only the low five bits, so a value stays within its block of 32 and below
            // 96: 79 ^ 8 = 71.
            const std::uint32_t s = kScramble[std::size_t(v)] ^ m;
            key += c + s;
            text[i] = char(s + 32);
        } else {
            const std::uint32_t u = kUnscramble[std::size_t(std::uint32_t(v) ^ m)];
            // Here v is the scrambled value, the same number the other direction adds as s; this
            // keeps both keys equal.
            key += c + std::uint32_t(v);
            text[i] = char(u + 32);
        }
    }
}

} // namespace

void ScramblePassword(std::string& text) {
    Transform(text, true);
}
void UnscramblePassword(std::string& text) {
    Transform(text, false);
}

} // namespace ov::app
