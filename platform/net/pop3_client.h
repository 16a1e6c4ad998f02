#pragma once
// POP3 client over one connection: the login lists the mailbox (LIST), headers come with
// TOP n 0, whole messages with RETR, deletions with DELE; the server carries the deletions out
// at Logout (QUIT) and forgets them when the connection is cancelled instead.
// STLS when the server offers it. Messages are numbered from 0 in the order of the list.
#include "platform/net/mail_message.h"
#include "platform/net/protocol_log.h"
#include "platform/net/transfer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ov::net {

class CurlSession;

struct MessageHeaders {
    MailAddress from;
    std::string subject;
};

class Pop3Client {
public:
    // The largest message Retrieve takes.
    static constexpr std::uint64_t kMaxMessageBytes = 256ull << 20;

    explicit Pop3Client(ServerSettings settings, TransferControl* control = nullptr);
    ~Pop3Client();
    Pop3Client(const Pop3Client&) = delete;
    Pop3Client& operator=(const Pop3Client&) = delete;

    void SetEvents(TransferEvents events);

    // Logs in and reads the list. NetError(Login) carries the server's text.
    void Login();
    int MessageCount() const { return int(list_.size()); }
    // The size the server gives for the message (0 for an index out of range).
    std::uint64_t GetSize(int index) const;
    MessageHeaders RetrieveHeaders(int index);
    IncomingMail Retrieve(int index);
    // The message as the server sent it.
    std::string RetrieveRaw(int index);
    // Marks the message for deletion at Logout.
    void Delete(int index);
    // Says goodbye: the deletions take effect.
    void Logout();
    // Drops the connection without a goodbye: the deletions are forgotten.
    void Cancel();
    bool Connected() const;

    const ProtocolLog& Log() const;

private:
    int Number(int index) const;
    std::string Fetch(const std::string& url, const char* command, std::uint64_t expected);

    TransferEvents events_;
    std::unique_ptr<CurlSession> session_;
    std::vector<std::pair<int, std::uint64_t>> list_; // message number, size
};

} // namespace ov::net
