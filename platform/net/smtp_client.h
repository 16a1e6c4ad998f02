#pragma once
// SMTP client: one message to all its recipients at once, with STARTTLS when the server offers it
// and authentication when a user name is set. Blocks until the server has taken the message.
#include "platform/net/mail_message.h"
#include "platform/net/protocol_log.h"
#include "platform/net/transfer.h"

#include <memory>

namespace ov::net {

class CurlSession;

class SmtpClient {
public:
    explicit SmtpClient(ServerSettings settings, TransferControl* control = nullptr);
    ~SmtpClient();
    SmtpClient(const SmtpClient&) = delete;
    SmtpClient& operator=(const SmtpClient&) = delete;

    void SetEvents(TransferEvents events);

    // Sends `mail` to every address of mail.to. Steps: Connecting, Connected (a new connection
    // only), Sending, Sent; progress is the share of the message sent. Throws NetError: Message
    // when no recipient is left or an address is malformed, else what the exchange gave.
    void Send(const OutgoingMail& mail);
    // Ends the connection with QUIT (also done by the destructor).
    void Disconnect();

    const ProtocolLog& Log() const;

private:
    TransferEvents events_;
    std::unique_ptr<CurlSession> session_;
};

// The envelope address as the server gets it: CleanAddress, then refused (NetError(Message)) when
// it holds blanks or angle brackets, or has no "@" (empty stays empty: the null sender).
std::string EnvelopeAddress(std::string_view address);

} // namespace ov::net
