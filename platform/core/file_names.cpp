#include "platform/core/file_names.h"

#include <algorithm>
#include <system_error>

namespace ov::platform {

std::optional<std::string> SafeBaseName(std::string_view name) {
    size_t cut = name.find_last_of("/\\");
    std::string_view base = cut == std::string_view::npos ? name : name.substr(cut + 1);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    return std::string(base);
}

std::optional<std::filesystem::path> PathInside(const std::filesystem::path& folder, std::string_view name) {
    auto base = SafeBaseName(name);
    if (!base) return std::nullopt;
    return folder / *base;
}

namespace {

// Cuts UTF-8 text to at most `bytes` bytes without splitting a character.
std::string CutUtf8(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    text.resize(n);
    return text;
}

} // namespace

std::optional<std::filesystem::path> FreePathInside(const std::filesystem::path& folder,
                                                    std::string_view name, std::string_view fallback) {
    auto base = SafeBaseName(name);
    if (!base) base = SafeBaseName(fallback);
    if (!base) return std::nullopt;
    // The extension is the text from the last '.', unless that is the first character.
    const size_t dot = base->rfind('.');
    const bool has_ext = dot != std::string::npos && dot > 0 && base->size() - dot <= 32;
    const std::string stem = has_ext ? base->substr(0, dot) : *base;
    const std::string ext = has_ext ? base->substr(dot) : "";
    constexpr size_t kNameMax = 255;
    for (int n = 1; n < 100000; ++n) {
        const std::string suffix = n == 1 ? "" : " (" + std::to_string(n) + ")";
        const std::string candidate = CutUtf8(stem, kNameMax - ext.size() - suffix.size()) + suffix + ext;
        auto path = folder / candidate;
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
    }
    return std::nullopt;
}

bool IsInside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    std::error_code ec;
    auto f = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec) return false;
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    if (ec) return false;
    auto rel = p.lexically_relative(f);
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::optional<std::filesystem::path> FindFileNoCase(const std::filesystem::path& folder,
                                                    std::string_view name) {
    std::error_code ec;
    auto exact = folder / std::string(name);
    if (std::filesystem::exists(exact, ec)) return exact;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (EqualsNoCase(it->path().filename().string(), name)) return it->path();
    }
    return std::nullopt;
}

} // namespace ov::platform
