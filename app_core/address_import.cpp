/*
 * Turns outside text into values that fit fixed-size records. ParseImportFile decodes the whole
 * input once and splits it into entries without limiting their length; ToRecordText cuts a text by
 * characters, with LeadingCharacters, and only then makes single bytes of it. NextMachineNumbers
 * works on its own: it checks the existing numbers and the room left before it writes a new one,
 * so a refusal leaves the list empty. No state is kept between calls.
 */
#include "app_core/address_import.h"

#include "platform/core/text_codec.h"

#include <QStringDecoder>
#include <algorithm>

namespace ov::app {

namespace {

constexpr long long kHighestMachineNumber = 99999; // 5 characters

// The length in code units of the character at `i` (a surrogate pair is one character).
qsizetype CharacterAt(const QString& text, qsizetype i) {
    // An unpaired surrogate counts as one character, so a loop that adds this length still moves
    // on through malformed text.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) return 2;
    return 1;
}

QString DecodeImportText(std::string_view bytes) {
    // Stateless makes a sequence cut off at the end of the input an error; otherwise the decoder
    // would hold it back for a next call and the Windows-1252 fallback would not be taken.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    if (!utf8.hasError()) return text; // the decoder drops a leading byte-order mark
    return platform::FromCp1252(bytes);
}

} // namespace

QString LeadingCharacters(const QString& text, std::size_t capacity, bool* cut) {
    qsizetype i = 0;
    for (std::size_t n = 0; i < text.size() && n < capacity; ++n)
        i += CharacterAt(text, i);
    if (i < text.size() && cut) *cut = true;
    return text.left(i);
}

std::vector<ImportEntry> ParseImportFile(std::string_view bytes) {
    const QString text = DecodeImportText(bytes);
    std::vector<ImportEntry> entries;
    qsizetype start = 0;
    // The round at i == text.size() acts as a line end, which is how a last line without one is
    // taken.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
        const QString line = text.mid(start, i - start);
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
        start = i + 1;

        const qsizetype first = line.indexOf(',');
        if (first <= 0) continue; // no comma, or nothing before it: no name
        ImportEntry e;
        e.name = line.left(first);
        const qsizetype second = line.indexOf(',', first + 1);
        if (second >= 0) {
            e.email = line.mid(first + 1, second - first - 1);
            e.fax = line.mid(second + 1);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string ToRecordText(const QString& text, std::size_t capacity, bool* cut) {
    bool over = false;
    const QString kept = LeadingCharacters(text, capacity, &over);
    // One byte per character: a character beyond the BMP (two code units) becomes one '?'.
    QString single;
    single.reserve(kept.size());
    for (qsizetype i = 0; i < kept.size();) {
        const qsizetype n = CharacterAt(kept, i);
        single.append(n == 2 ? QChar('?') : kept[i]);
        i += n;
    }
    if (over && cut) *cut = true;
    return platform::ToCp1252(single);
}

QString NextMachineNumbers(const QStringList& existing, int count, QStringList& numbers) {
    numbers.clear();
    long long highest = 0;
    for (const QString& machine : existing) {
        bool ok = false;
        const long long n = machine.toLongLong(&ok, 10);
        if (!ok || n < 0)
            return QString("The client list holds the machine number \"%1\", which is not a whole number, so "
                           "no machine numbers can be given to new clients. Change that number, then import "
                           "again.")
                .arg(machine);
        highest = std::max(highest, n);
    }
    // Checked for the whole batch first: 99998 in use and 2 new clients make 100000, which is
    // refused although one would still fit.
    if (highest + count > kHighestMachineNumber)
        return QString(
                   "Machine numbers have at most 5 digits: after %1, the highest number in use, there is no "
                   "room for %2 new clients. Nothing was imported.")
            .arg(highest)
            .arg(count);
    for (int i = 1; i <= count; ++i)
        numbers << QString("%1").arg(highest + i, 3, 10, QChar('0'));
    return {};
}

} // namespace ov::app
