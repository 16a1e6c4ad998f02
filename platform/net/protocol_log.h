#pragma once
// The protocol log of a mail or FTP session: the commands the client sent ("> ") and the replies
// of the server ("< "), with every secret masked: the argument of PASS, the initial response of
// AUTH, each answer to a server's authentication challenge (one '*' per character) and, as a last
// guard, any other appearance of the password itself. Message and file data is not logged.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ov::net {

class ProtocolLog {
public:
    explicit ProtocolLog(std::string password = {}) : password_(std::move(password)) {}
    void SetPassword(std::string password) { password_ = std::move(password); }

    // Raw bytes as they crossed the wire; may hold several lines or a part of one.
    void Outgoing(std::string_view bytes);
    void Incoming(std::string_view bytes);
    // A note of the client's own ("Connected to ...").
    void Note(std::string_view text);

    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Text() const;
    // The last line the server sent, "" before any.
    const std::string& LastReply() const { return last_reply_; }
    // A new request begins: replies before it say nothing about it.
    void ForgetLastReply() { last_reply_.clear(); }
    void Clear();
    // Rewrites `file` (mode 0600) with the log. False when it cannot be written.
    bool Save(const std::filesystem::path& file) const;

private:
    void Add(std::string line);
    std::string password_;
    std::vector<std::string> lines_;
    std::string last_reply_;
    bool challenge_pending_ = false;
};

// One command line as the log shows it; `answers_challenge`: the line answers a server's
// authentication challenge and is masked whole.
std::string MaskCommand(std::string_view line, bool answers_challenge);

} // namespace ov::net
