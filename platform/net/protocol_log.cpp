/*
 * Collects a session's traffic as marked text lines and masks secrets on the way in, so that Text
 * and Save only join what is already stored. Incoming and Outgoing depend on being called in wire
 * order: a server challenge sets challenge_pending_, and the next client line uses it up. Client
 * lines pass through MaskCommand first, and every line then goes through Add, which looks for the
 * password once more.
 */
#include "platform/net/protocol_log.h"

#include "platform/core/atomic_file.h"

#include <algorithm>
#include <cctype>

namespace ov::net {

namespace {

std::string Stars(size_t n) {
    return std::string(n, '*');
}

// `word` must be in upper case, as only the line is converted. A blank or the line's end has to
// follow, so "PASSWORD x" does not count as PASS.
bool StartsWithWordNoCase(std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
    return line.size() == word.size() || line[word.size()] == ' ';
}

// Splits bytes into lines without their CR LF; an unfinished last line counts as a line.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
    // "a\r\nb" gives "a" and "b"; a final line feed adds no empty line, and empty input gives
    // none.
    std::vector<std::string_view> out;
    while (!bytes.empty()) {
        size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        bytes.remove_prefix(end + 1);
    }
    return out;
}

} // namespace

std::string MaskCommand(std::string_view line, bool answers_challenge) {
    if (answers_challenge) return Stars(line.size());
    // "PASS abc" becomes "PASS ***"; the first five characters are the command and its blank.
    if (StartsWithWordNoCase(line, "PASS") && line.size() > 5)
        return std::string(line.substr(0, 5)) + Stars(line.size() - 5);
    // The search starts behind the command's blank: "AUTH PLAIN xyz" becomes "AUTH PLAIN ***",
    // while "AUTH LOGIN" has no second blank and stays as it is.
    if (StartsWithWordNoCase(line, "AUTH") || StartsWithWordNoCase(line, "APOP")) {
        // AUTH MECHANISM [initial-response]; APOP user digest
        const size_t second = line.find(' ', 5);
        if (second != std::string_view::npos)
            return std::string(line.substr(0, second + 1)) + Stars(line.size() - second - 1);
    }
    return std::string(line);
}

void ProtocolLog::Outgoing(std::string_view bytes) {
    for (std::string_view line : SplitLines(bytes)) {
        Add("> " + MaskCommand(line, challenge_pending_));
        // One challenge covers one answer, so later lines fall under the ordinary rules again.
        challenge_pending_ = false;
    }
}

void ProtocolLog::Incoming(std::string_view bytes) {
    // Each line sets the flag afresh, so only the last one decides. "+OK" is no challenge, since a
    // blank must follow the plus sign.
    for (std::string_view line : SplitLines(bytes)) {
        // SMTP "334 challenge", POP3 "+ challenge"
        challenge_pending_ =
            line.substr(0, 4) == "334 " || line == "334" || line.substr(0, 2) == "+ " || line == "+";
        last_reply_ = std::string(line);
        Add("< " + std::string(line));
    }
}

void ProtocolLog::Note(std::string_view text) {
    for (std::string_view line : SplitLines(text))
        Add("* " + std::string(line));
}

void ProtocolLog::Add(std::string line) {
    // A password that shows up anywhere else is masked as well; a very short one would mask
    // ordinary text and is left to the rules above.
    if (password_.size() >= 3) {
        for (size_t at = line.find(password_); at != std::string::npos; at = line.find(password_, at))
            line.replace(at, password_.size(), Stars(password_.size()));
    }
    lines_.push_back(std::move(line));
}

std::string ProtocolLog::Text() const {
    std::string out;
    for (const auto& l : lines_)
        out += l + "\r\n";
    return out;
}

// The password is kept, so lines added afterwards are still masked.
void ProtocolLog::Clear() {
    lines_.clear();
    last_reply_.clear();
    challenge_pending_ = false;
}

bool ProtocolLog::Save(const std::filesystem::path& file) const {
    return platform::ReplaceFileContents(file, Text(), 0600);
}

} // namespace ov::net
