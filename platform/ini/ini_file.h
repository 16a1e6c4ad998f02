#pragma once
// INI files as the program has always kept them: one "key=value" per line under "[section]" headers.
//
// - Section and key names are matched without regard to ASCII case; the first matching line wins.
// - Values are the bytes after the first '=' up to the end of the line: never trimmed, unquoted or
//   split at commas, so a value may begin or end with blanks or quotes.
// - Lines, comments, other sections and their order are kept as they are; a write changes one line
//   (or adds one), nothing else.
// - The file is read once when the object is made. A write goes to the file at once (atomically:
//   a temporary file in the same folder, then a rename), unless write-through is off; then
//   UpdateFile() writes all changes at once.
// - Text is single bytes (Windows-1252 inside the program); nothing is converted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ov::ini {

// Raised when the file cannot be written; the text is "Unable to write to <file>".
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const std::filesystem::path& file);
};

// A 32-bit signed integer in decimal ("-12", "+7"), or in hexadecimal when the text is longer than
// two characters and begins with "0x"/"0X" ("0x1E" is 30; up to 8 digits, "0xFFFFFFFF" is -1).
// Blanks around the number are allowed; anything else (garbage, overflow) gives nothing.
std::optional<std::int32_t> ParseIniInteger(std::string_view text);

class IniFile {
public:
    struct Options {
        // The file holds secrets: it is written with mode 0600, also when it already existed wider.
        bool private_file = false;
        // Write the file after each change (the default), or only at UpdateFile().
        bool write_through = true;
    };

    explicit IniFile(std::filesystem::path file);
    IniFile(std::filesystem::path file, Options options);

    // An object over text instead of a file (tests, fuzzing); its writes fail unless the text is
    // given a file by the second form.
    static IniFile FromText(std::string_view text, std::filesystem::path file, Options options);

    const std::filesystem::path& FileName() const { return file_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view default_value) const;
    // Missing key or a value that is not a number: the default.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t default_value) const;
    // True when the value is a non-zero integer; missing or not a number: the default.
    bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

    // Each throws IniWriteError when the file cannot be written (write-through on).
    // A value is cut at its first line break: a line holds one value.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    void WriteBool(std::string_view section, std::string_view key, bool value); // "1" or "0"

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSections() const;
    // The key names of a section, in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // The lines of a section as they stand ("key=value"), without blank and comment (";") lines.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;

    // Removes the section with its header; EraseSection then WriteString leaves an empty section at the end.
    void EraseSection(std::string_view section);
    // Removes every key line of the section but keeps its header, so it still exists, empty.
    void ClearSection(std::string_view section);
    // Adds an empty section at the end when there is none of that name.
    void AddSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);

    void SetWriteThrough(bool on) { options_.write_through = on; }
    // Writes the whole file now; throws IniWriteError. Does nothing when nothing changed.
    void UpdateFile();

private:
    // Index range of a section: the header line and the end (one past its last line).
    struct SectionRange {
        std::size_t header;
        std::size_t end;
    };
    std::optional<SectionRange> FindSection(std::string_view section) const;
    std::optional<std::size_t> FindKey(const SectionRange& range, std::string_view key) const;
    void Changed();
    void Parse(std::string_view text);

    std::filesystem::path file_;
    Options options_;
    std::vector<std::string> lines_;
    bool dirty_ = false;
    bool unreadable_ = false; // the file exists but could not be read
};

} // namespace ov::ini
