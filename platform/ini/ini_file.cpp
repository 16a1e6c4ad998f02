/*
 * Holds an INI file as a list of text lines and answers each question by scanning that list, with
 * no separate index of sections or keys. Reads go through FindSection and then FindKey, which
 * share the line rules in the helpers below. The writing methods edit the list and then call
 * Changed, which marks it dirty and, with write-through on, has UpdateFile put the whole text on
 * disk. An object whose file could not be read still answers with defaults but throws as soon as a
 * change has to be written.
 */
#include "platform/ini/ini_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"

namespace ov::ini {
namespace fs = std::filesystem;

namespace {

// Strips spaces and tabs only. The result points into the caller's text, so it must not outlive
// it.
std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The section name of a header line ("[name]"), or nothing when the line is no header.
std::optional<std::string_view> HeaderName(std::string_view line) {
    std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() != '[') return std::nullopt;
    t.remove_prefix(1);
    // Text after the first ']' is ignored, and a header without one takes the rest of the line: "[
    // Fax ] old" and "[Fax" both give "Fax".
    std::size_t close = t.find(']');
    if (close != std::string_view::npos) t = t.substr(0, close);
    return TrimBlanks(t);
}

bool IsComment(std::string_view line) {
    std::string_view t = TrimBlanks(line);
    return !t.empty() && t.front() == ';';
}

// The key of a "key=value" line, or nothing for blank, comment and header lines.
std::optional<std::string_view> KeyName(std::string_view line) {
    // Headers are ruled out before the search for '=', so "[a=b]" starts a section and is never
    // taken for a key.
    if (IsComment(line) || HeaderName(line)) return std::nullopt;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = TrimBlanks(line.substr(0, eq));
    if (key.empty()) return std::nullopt; // "=value" names nothing
    return key;
}

// Keeps a name or value with a line break in it from adding extra lines, which the next load would
// read as keys or headers of their own.
std::string_view CutAtLineBreak(std::string_view s) {
    std::size_t cut = s.find_first_of("\r\n");
    return cut == std::string_view::npos ? s : s.substr(0, cut);
}

bool IsBlank(std::string_view line) {
    return TrimBlanks(line).empty();
}

} // namespace

IniWriteError::IniWriteError(const fs::path& file)
    : std::runtime_error("Unable to write to " + file.string()) {}

std::optional<std::int32_t> ParseIniInteger(std::string_view text) {
    std::string_view t = TrimBlanks(text);
    // A bare "0x" is too short for this branch and fails below at the 'x'. So does "-0x10", since
    // a sign is accepted only before decimal digits.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        std::string_view digits = t.substr(2);
        // Eight hex digits fill 32 bits, so the loop cannot overflow. Leading zeros count too:
        // "0x000000001" gives nothing.
        if (digits.size() > 8) return std::nullopt;
        std::uint32_t value = 0;
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + std::uint32_t(d);
        }
        return std::int32_t(value); // 32 bits as they stand: "0xFFFFFFFF" is -1
    }
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    if (t.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // The limit is one above INT32_MAX so that "-2147483648" gets through; the check after the
        // sign then refuses a positive 2147483648. Testing at each digit also keeps a long run of
        // digits from overflowing the 64-bit value.
        if (value > std::int64_t(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return std::int32_t(value);
}

IniFile::IniFile(fs::path file) : IniFile(std::move(file), Options{}) {}

IniFile::IniFile(fs::path file, Options options) : file_(std::move(file)), options_(options) {
    std::error_code ec;
    if (!fs::is_regular_file(file_, ec)) return; // missing (or a folder): an empty file
    std::string text;
    const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    char buffer[16384];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than taken for a failure.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file, a negative count an error. After an error the part already
        // read is dropped, not parsed.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buffer, std::size_t(n));
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
        // Reads give the defaults, but a write would replace lines never read: refuse it.
        unreadable_ = true;
        return;
    }
    Parse(text);
}

IniFile IniFile::FromText(std::string_view text, std::filesystem::path file, Options options) {
    // The empty path makes the constructor load nothing. The real path is set afterwards, so a
    // file already there is not read and the lines come from the text alone.
    IniFile ini(std::filesystem::path{}, options);
    ini.file_ = std::move(file);
    ini.Parse(text);
    return ini;
}

// A last line without a line break still counts, and a final line break adds no empty line. One
// '\r' before the break is dropped, so "a=1\r\nb=2" becomes "a=1" and "b=2"; UpdateFile ends lines
// with '\n' alone.
void IniFile::Parse(std::string_view text) {
    lines_.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string line(text.substr(pos, end - pos));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines_.push_back(std::move(line));
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
}

// The range runs to the next header of whatever name, or to the end of the list. It holds plain
// indexes, so it is stale once lines are inserted or erased. Lines above the first header belong
// to no section and are not found.
std::optional<IniFile::SectionRange> IniFile::FindSection(std::string_view section) const {
    std::string_view wanted = TrimBlanks(section);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        auto name = HeaderName(lines_[i]);
        if (!name || !platform::EqualsNoCase(*name, wanted)) continue;
        std::size_t end = i + 1;
        while (end < lines_.size() && !HeaderName(lines_[end]))
            ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniFile::FindKey(const SectionRange& range, std::string_view key) const {
    std::string_view wanted = TrimBlanks(key);
    if (wanted.empty()) return std::nullopt;
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        auto name = KeyName(lines_[i]);
        if (name && platform::EqualsNoCase(*name, wanted)) return i;
    }
    return std::nullopt;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view default_value) const {
    auto range = FindSection(section);
    if (!range) return std::string(default_value);
    auto index = FindKey(*range, key);
    if (!index) return std::string(default_value);
    // FindKey returns only lines that contain '=', so the search here always succeeds. "key="
    // gives an empty string, not the default.
    const std::string& line = lines_[*index];
    return line.substr(line.find('=') + 1);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                                  std::int32_t default_value) const {
    auto range = FindSection(section);
    if (!range) return default_value;
    auto index = FindKey(*range, key);
    if (!index) return default_value;
    const std::string& line = lines_[*index];
    return ParseIniInteger(std::string_view(line).substr(line.find('=') + 1)).value_or(default_value);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool default_value) const {
    // The default travels as 1 or 0, so text such as "true", which is no number, gives the
    // default.
    return ReadInteger(section, key, default_value ? 1 : 0) != 0;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    std::string line =
        std::string(TrimBlanks(CutAtLineBreak(key))) + "=" + std::string(CutAtLineBreak(value));
    auto range = FindSection(section);
    if (!range) {
        lines_.push_back("[" + std::string(TrimBlanks(CutAtLineBreak(section))) + "]");
        lines_.push_back(std::move(line));
    } else if (auto index = FindKey(*range, key)) {
        // The key keeps its spelling in the file; only the value changes.
        std::string& existing = lines_[*index];
        std::string replaced =
            existing.substr(0, existing.find('=') + 1) + std::string(CutAtLineBreak(value));
        // Writing the value already there neither marks the object dirty nor touches the file.
        if (existing == replaced) return;
        existing = std::move(replaced);
    } else {
        // After the section's last non-blank line, so blank separators stay before the next header.
        std::size_t at = range->end;
        // With the header at 0, keys at 1 and 2, a blank line at 3 and the end at 4, the new line
        // goes in at 3. The bound keeps it below the header when the section holds nothing but
        // blanks.
        while (at > range->header + 1 && IsBlank(lines_[at - 1]))
            --at;
        lines_.insert(lines_.begin() + std::ptrdiff_t(at), std::move(line));
    }
    Changed();
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) const {
    return FindSection(section).has_value();
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    auto range = FindSection(section);
    return range && FindKey(*range, key).has_value();
}

// A section name that occurs twice in the file is listed twice.
std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& line : lines_)
        if (auto name = HeaderName(line)) names.emplace_back(*name);
    return names;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (auto range = FindSection(section))
        for (std::size_t i = range->header + 1; i < range->end; ++i)
            if (auto name = KeyName(lines_[i])) keys.emplace_back(*name);
    return keys;
}

// Unlike ReadSection, this also returns lines that name no key, such as "abc" or "=5".
std::vector<std::string> IniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> values;
    if (auto range = FindSection(section))
        for (std::size_t i = range->header + 1; i < range->end; ++i)
            if (!IsBlank(lines_[i]) && !IsComment(lines_[i])) values.push_back(lines_[i]);
    return values;
}

void IniFile::EraseSection(std::string_view section) {
    bool erased = false;
    // Several sections may share the name, so the search starts afresh after each removal, when
    // the old indexes no longer hold.
    while (auto range = FindSection(section)) {
        lines_.erase(lines_.begin() + std::ptrdiff_t(range->header),
                     lines_.begin() + std::ptrdiff_t(range->end));
        erased = true;
    }
    if (erased) Changed();
}

void IniFile::ClearSection(std::string_view section) {
    auto range = FindSection(section);
    if (!range) return;
    bool erased = false;
    // Runs backwards so that an erase shifts only lines already visited. For header 0 and end 3 it
    // visits 2, then 1. Comments, blank lines and lines without a key stay.
    for (std::size_t i = range->end; i-- > range->header + 1;) {
        if (KeyName(lines_[i])) {
            lines_.erase(lines_.begin() + std::ptrdiff_t(i));
            erased = true;
        }
    }
    if (erased) Changed();
}

void IniFile::AddSection(std::string_view section) {
    if (FindSection(section)) return;
    lines_.push_back("[" + std::string(TrimBlanks(CutAtLineBreak(section))) + "]");
    Changed();
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
    auto range = FindSection(section);
    if (!range) return;
    // Only the first matching line goes; a later duplicate of the key in the section then becomes
    // the one that reads find.
    if (auto index = FindKey(*range, key)) {
        lines_.erase(lines_.begin() + std::ptrdiff_t(*index));
        Changed();
    }
}

// Called after the lines have been edited. If the write throws, the edit stays in memory and
// dirty, so a later UpdateFile tries again.
void IniFile::Changed() {
    dirty_ = true;
    if (options_.write_through) UpdateFile();
}

void IniFile::UpdateFile() {
    if (!dirty_) return;
    // An object made from text without a file name has nowhere to write and ends here too.
    if (file_.empty() || unreadable_) throw IniWriteError(file_);
    std::string text;
    for (const auto& line : lines_) {
        text += line;
        text += '\n';
    }

    if (!platform::ReplaceFileContents(file_, text, options_.private_file ? 0600 : 0))
        throw IniWriteError(file_);
    // Cleared only after the replacement succeeded, so a failed write is not forgotten.
    dirty_ = false;
}

} // namespace ov::ini
