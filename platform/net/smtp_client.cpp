/*
 * Sends one message per call over a CurlSession that stays open between calls. Send checks all
 * addresses and builds the complete message before it touches the session, so bad input or an
 * unreadable attachment fails without any network traffic. During Perform, curl pulls the text
 * through ReadMessage, and the Upload record keeps the position between those calls.
 */
#include "platform/net/smtp_client.h"

#include "platform/net/curl_session.h"

#include <cstring>
#include <unistd.h>

namespace ov::net {

namespace {

// The name this machine gives in EHLO.
std::string HelloName() {
    // The last byte is held back and stays zero, since gethostname may leave a shortened name
    // unterminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    for (const char* c = name; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '-') return "localhost";
    return name;
}

struct Upload {
    const std::string* bytes;
    size_t done = 0;
    CurlSession* session;
    bool started = false;
};

size_t ReadMessage(char* buffer, size_t size, size_t count, void* data) {
    auto* up = static_cast<Upload*>(data);
    // Sending is reported when curl first asks for data, not when the request is prepared.
    if (!up->started) {
        up->started = true;
        up->session->Step(TransferStep::Sending);
    }
    // Once everything is handed out, n is 0, which curl takes as the end of the data.
    const size_t n = std::min(size * count, up->bytes->size() - up->done);
    std::memcpy(buffer, up->bytes->data() + up->done, n);
    up->done += n;
    return n;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

} // namespace

std::string EnvelopeAddress(std::string_view address) {
    std::string a = CleanAddress(address);
    if (a.empty()) return a;
    if (a.find_first_of(" \t<>") != std::string::npos || a.find('@') == std::string::npos)
        throw NetError(NetErrorKind::Message, "\"" + a + "\" is not an e-mail address");
    return a;
}

SmtpClient::SmtpClient(ServerSettings settings, TransferControl* control)
    : session_(std::make_unique<CurlSession>(Protocol::Smtp, std::move(settings), control, &events_)) {}

SmtpClient::~SmtpClient() = default;

void SmtpClient::SetEvents(TransferEvents events) {
    events_ = std::move(events);
}

const ProtocolLog& SmtpClient::Log() const {
    return session_->Log();
}

void SmtpClient::Send(const OutgoingMail& mail) {
    // An empty sender is allowed and goes out as "<>".
    const std::string from = EnvelopeAddress(mail.from.address);
    std::unique_ptr<curl_slist, SlistFree> rcpt;
    for (const auto& to : mail.to) {
        const std::string address = EnvelopeAddress(to.address);
        if (address.empty()) continue;
        // curl_slist_append returns the head of the list it was given, so ownership is released
        // first; otherwise reset would free the list still in use.
        rcpt.reset(curl_slist_append(rcpt.release(), ("<" + address + ">").c_str()));
    }
    if (!rcpt) throw NetError(NetErrorKind::Message, "The message has no recipient");
    const std::string bytes = BuildMessage(mail);

    CURL* curl = session_->Begin(session_->Url().Base() + "/" + EscapePathSegment(HelloName()));
    const std::string mail_from = "<" + from + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mail_from.c_str());
    // curl does not copy this list, so rcpt must live until Perform has returned.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt.get());
    Upload up{&bytes, 0, session_.get()};
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadMessage);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(bytes.size()));
    session_->Perform();
    // Reached only when Perform did not throw.
    session_->Step(TransferStep::Sent);
}

void SmtpClient::Disconnect() {
    session_->Close();
}

} // namespace ov::net
