#include "platform/core/text_codec.h"

#include <QList>
#include <array>

namespace ov::platform {
namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five bytes the code page leaves undefined.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t Decode(unsigned char c) {
    if (c >= 0x80 && c <= 0x9F) {
        char16_t u = kHighControls[c - 0x80];
        return u ? u : char16_t(c); // undefined bytes pass through as C1 controls
    }
    return char16_t(c);
}

char Encode(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) return char(u);
    for (size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == u || (kHighControls[i] == 0 && u == 0x80 + i)) return char(0x80 + i);
    return '?';
}

} // namespace

QString FromCp1252(std::string_view text) {
    QString out;
    out.reserve(qsizetype(text.size()));
    for (unsigned char c : text) out.append(QChar(Decode(c)));
    return out;
}

std::string ToCp1252(const QString& text) {
    std::string out;
    out.reserve(size_t(text.size()));
    for (QChar ch : text) out.push_back(Encode(ch.unicode()));
    return out;
}

std::string Cp1252ToUtf8(std::string_view text) { return FromCp1252(text).toStdString(); }

std::string Utf8ToCp1252(std::string_view text) {
    return ToCp1252(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::string Utf8InCp1252(std::string_view text, char replacement) {
    std::string cp;
    // Code points, not UTF-16 units: a character outside the BMP is one character to replace.
    for (char32_t c : QString::fromUtf8(text.data(), qsizetype(text.size())).toUcs4()) {
        const char byte = c > 0xFFFF ? '?' : Encode(char16_t(c));
        cp.push_back(byte == '?' && c != U'?' ? replacement : byte);
    }
    return Cp1252ToUtf8(cp);
}

} // namespace ov::platform
