/*
 * Turns names from outside into single path components, and finds or tests files by name.
 * SafeFileName and FreePathInside share one chain: SafeBaseName isolates and vets the last
 * component, SplitExtension sets the extension apart, and FitName shortens only the stem, so that
 * what follows it survives. An empty result from FitName means no room was left for a stem, which
 * both callers catch with Refused. Nothing here creates a file, so an answer about the disk holds
 * only for the moment it was given.
 */
#include "platform/core/file_names.h"

#include <algorithm>
#include <system_error>

namespace ov::platform {

std::optional<std::string> SafeBaseName(std::string_view name) {
    // A name that ends in a separator, such as "a/b/", leaves an empty base and is refused below.
    size_t cut = name.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    // Bytes are read unsigned, so UTF-8 bytes from 0x80 up pass.
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    return std::string(base);
}

namespace {

bool Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Cuts UTF-8 text to at most `chars` characters and `bytes` bytes without splitting a character.
std::string CutUtf8(std::string text, std::size_t chars, std::size_t bytes) {
    std::size_t n = 0, count = 0;
    while (n < text.size()) {
        std::size_t next = n + 1;
        while (next < text.size() && Continuation(text[next]))
            ++next;
        // next is the end of the whole character, so one that would cross the byte limit is
        // dropped: "aé" is 3 bytes, and a limit of 2 leaves "a".
        if (count == chars || next > bytes) break;
        n = next;
        ++count;
    }
    text.resize(n);
    return text;
}

std::size_t Utf8Chars(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if (!Continuation(c)) ++n;
    return n;
}

// `stem` cut so that stem + `tail` has at most `max_chars` characters and `max_bytes` bytes.
std::string FitName(const std::string& stem, const std::string& tail, std::size_t max_chars,
                    std::size_t max_bytes = kNameMax) {
    const std::size_t tail_chars = Utf8Chars(tail);
    // Returning early also keeps the unsigned subtractions below from wrapping.
    if (tail_chars >= max_chars || tail.size() >= max_bytes) return {};
    return CutUtf8(stem, max_chars - tail_chars, max_bytes - tail.size()) + tail;
}

// The extension is the text from the last '.', unless that is the first character (or the
// extension is so long that it is no extension).
std::pair<std::string, std::string> SplitExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    // The dot counts towards the 32, so at most 31 bytes may follow it; "a.tar.gz" splits into
    // "a.tar" and ".gz".
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 32) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

bool Refused(std::string_view base) {
    return base.empty() || base == "." || base == "..";
}

} // namespace

std::optional<std::string> SafeFileName(std::string_view name, std::size_t max_chars) {
    auto base = SafeBaseName(name);
    if (!base) return std::nullopt;
    const auto [stem, ext] = SplitExtension(*base);
    std::string cut = FitName(stem, ext, max_chars);
    // When the extension alone fills the limit, the whole name is cut instead: "a.jpeg" at 3
    // characters becomes "a.j". Such a cut can leave "." or "..", hence the second check.
    if (Refused(cut)) cut = CutUtf8(*base, max_chars, kNameMax);
    if (Refused(cut)) return std::nullopt;
    return cut;
}

std::optional<std::filesystem::path> PathInside(const std::filesystem::path& folder, std::string_view name) {
    auto base = SafeFileName(name);
    if (!base) return std::nullopt;
    return folder / *base;
}

std::optional<std::filesystem::path> FreePathInside(const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view fallback,
                                                    std::size_t max_chars) {
    auto base = SafeBaseName(name);
    if (!base) base = SafeBaseName(fallback);
    if (!base) return std::nullopt;
    const auto [stem, ext] = SplitExtension(*base);
    for (int n = 1; n < 100000; ++n) {
        // The number is part of the tail, so the stem shrinks to make room for it: "report.pdf" at
        // 12 characters gives "repo (2).pdf".
        const std::string suffix = n == 1 ? "" : " (" + std::to_string(n) + ")";
        const std::string candidate = FitName(stem, suffix + ext, max_chars);
        if (Refused(candidate)) return std::nullopt;
        auto path = folder / candidate;
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // taken.
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
    }
    return std::nullopt;
}

std::string TemporaryPattern(const std::filesystem::path& file) {
    const std::filesystem::path folder =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const auto [stem, ext] = SplitExtension(file.filename().string());
    // One byte is held back for the leading dot; "report.pdf" gives ".report.pdf.ovtmp-XXXXXX".
    return (folder /
            ("." + FitName(stem, ext + std::string(kTemporaryMark) + "XXXXXX", kNameMax, kNameMax - 1)))
        .string();
}

bool IsTemporaryName(std::string_view name) {
    constexpr std::size_t kRandom = 6;
    const std::size_t tail = kTemporaryMark.size() + kRandom;
    // At least one character must stand between the dot and the 13-character tail, so the shortest
    // match has 15.
    if (name.size() <= 1 + tail || name.front() != '.') return false;
    if (name.substr(name.size() - tail, kTemporaryMark.size()) != kTemporaryMark) return false;
    return std::all_of(name.end() - kRandom, name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool IsInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code ec;
    // weakly_canonical resolves links in the part that exists, so neither path has to exist in
    // full.
    auto f = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) return false;
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return false;
    auto rel = p.lexically_relative(f);
    if (rel.empty() || rel == ".") return false;
    // Whole components are compared: seen from /a/b, /a/bc is "../bc" and outside, while an entry
    // named "..x" is inside.
    return *rel.begin() != "..";
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a suffix longer than the
    // text.
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder,
                                                    std::string_view name) {
    std::error_code ec;
    auto exact = folder / std::string(name);
    if (std::filesystem::exists(exact, ec)) return exact;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // If several names differ only in case, the first in directory order wins, and that order
        // is unspecified.
        if (EqualsNoCase(it->path().filename().string(), name)) return it->path();
    }
    return std::nullopt;
}

} // namespace ov::platform
