#pragma once
// The texts of the address book and the client list that come from outside: lines of a
// comma-separated import file, record fields cut to their capacities, and the machine numbers that
// imported clients get.
#include <QString>
#include <QStringList>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app {

// One line of an import file: the text before its first comma, between the first and the second,
// and after the second (further commas included).
struct ImportEntry {
    QString name, email, fax;
    bool operator==(const ImportEntry&) const = default;
};

// The entries of an import file. Lines end in LF, CR LF or CR; a last line without a line end
// counts. The texts are taken as they stand (no quotes, no trimming). A line without a comma, or
// with nothing before its first comma, gives no entry; a line with one comma gives a name only.
// The bytes are read as UTF-8 when they are valid UTF-8 (a leading byte-order mark is dropped),
// otherwise as Windows-1252.
std::vector<ImportEntry> ParseImportFile(std::string_view bytes);

// The first `capacity` characters of `text` (a character beyond the BMP is one); `*cut` is set
// when there were more.
QString LeadingCharacters(const QString& text, std::size_t capacity, bool* cut = nullptr);

// A record field's text: at most `capacity` characters of one byte each. Whole characters beyond
// the capacity are dropped and `*cut` is set; characters with no Windows-1252 form become '?'.
std::string ToRecordText(const QString& text, std::size_t capacity, bool* cut = nullptr);

// The machine numbers of `count` new clients: the highest of `existing`, each read as a whole
// number, plus 1, 2, ..., written with at least three digits ("007"). When they cannot be given
// (an existing number is no whole number, or a new one would not fit its 5 characters) returns the
// reason for the user and leaves `numbers` empty; otherwise returns "".
QString NextMachineNumbers(const QStringList& existing, int count, QStringList& numbers);

} // namespace ov::app
