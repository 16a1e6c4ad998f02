/*
 * Runs requests over one reused libcurl easy handle and turns their outcome into NetError. A
 * caller takes the handle from Begin, adds its own options, may announce a size with ExpectBytes,
 * then calls Perform; Begin has to come first, since it creates the handle and wipes what the
 * previous request set. During Perform libcurl calls back into OnDebug, which fills the log and
 * notices the first reply, and OnProgress, which reports bytes and carries the cancel. Fail words
 * its error from libcurl's text or the last reply in the log.
 */
#include "platform/net/curl_session.h"

#include <algorithm>
#include <mutex>
#include <sys/socket.h>

namespace ov::net {

namespace {

const char* ProtocolsOf(Protocol p) {
    switch (p) {
    case Protocol::Smtp:
        return "smtp,smtps";
    case Protocol::Pop3:
        return "pop3,pop3s";
    case Protocol::Ftp:
        break;
    }
    return "ftp,ftps";
}

bool IsTlsError(CURLcode code) {
    switch (code) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

// A refusal from the server: "-ERR ..." (POP3) or a 4xx/5xx reply.
bool IsRefusal(const std::string& reply) {
    return reply.rfind("-ERR", 0) == 0 || (reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5') &&
                                           std::isdigit(static_cast<unsigned char>(reply[1])) &&
                                           std::isdigit(static_cast<unsigned char>(reply[2])));
}

// Strips the POP3 marker for display: "-ERR no such message" becomes "no such message". A bare
// "-ERR" would leave nothing to show, so the whole reply is kept, as are numeric replies such as
// "550 No such file".
std::string ReplyText(const std::string& reply) {
    if (reply.rfind("-ERR", 0) == 0) {
        std::string text = reply.substr(4);
        return text.empty() || text == " " ? reply : text.substr(text.front() == ' ' ? 1 : 0);
    }
    return reply;
}

} // namespace

// A slash is escaped too, so "a/b c" gives "a%2Fb%20c" and stays one segment. When libcurl cannot
// produce the result, the caller gets an empty string.
std::string EscapePathSegment(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.c_str(), int(text.size()));
    if (!escaped) return {};
    std::string out = escaped;
    curl_free(escaped);
    return out;
}

// url_ and log_ are built from settings_, not from the parameter, which has been moved from by
// then; this relies on settings_ being declared before both in the class.
CurlSession::CurlSession(Protocol protocol, ServerSettings settings, TransferControl* control,
                         const TransferEvents* events)
    : protocol_(protocol), settings_(std::move(settings)), url_(ParseServer(settings_.server, protocol)),
      control_(control), events_(events), log_(settings_.password) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlSession::~CurlSession() {
    if (curl_) curl_easy_cleanup(curl_);
}

void CurlSession::Make() {
    curl_ = curl_easy_init();
    if (!curl_) throw NetError(NetErrorKind::Connect, "Cannot start a network session");
}

CURL* CurlSession::Begin(const std::string& url) {
    // The handle is missing before the first request and after Close or Abort, so a closed session
    // can be used again.
    if (!curl_) Make();
    curl_easy_reset(curl_);
    expected_ = 0;
    error_[0] = '\0';
    log_.ForgetLastReply();
    // At least 1, because libcurl reads 0 as its own default for connecting and as no limit for
    // the low-speed check. With 30, a transfer that moves less than 1 byte per second for 30
    // seconds ends as a time-out.
    const long timeout = long(std::max<std::chrono::seconds::rep>(settings_.timeout.count(), 1));
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, ProtocolsOf(protocol_));
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(curl_, CURLOPT_TCP_KEEPALIVE, 1L);
    if (!url_.implicit_tls) curl_easy_setopt(curl_, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    if (protocol_ == Protocol::Ftp)
        curl_easy_setopt(curl_, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS)); // RFC 4217
    if (!settings_.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, settings_.ca_file.c_str());
    if (!settings_.user.empty()) {
        curl_easy_setopt(curl_, CURLOPT_USERNAME, settings_.user.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, settings_.password.c_str());
    }
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
    // libcurl's debug output goes to the masked protocol log only, never to stderr.
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
    // More than logging depends on this callback: it also sets connected_ and records the replies
    // that Fail quotes. libcurl calls it only while CURLOPT_VERBOSE is on.
    curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &CurlSession::OnDebug);
    curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &CurlSession::OnProgress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    return curl_;
}

void CurlSession::Step(TransferStep step) {
    if (events_ && events_->step) events_->step(step);
}

void CurlSession::Perform() {
    if (control_ && control_->Cancelled())
        throw NetError(NetErrorKind::Cancelled, "The transfer was cancelled");
    moved_ = 0;
    // -1 means no percentage reported yet, so a first 0 still counts as a change. It also keeps
    // the end of Perform from sending a closing 100 when no percentage went out; a transfer that
    // stopped at 96 gets one.
    percent_ = -1;
    if (!connected_) Step(TransferStep::Connecting);
    const CURLcode code = curl_easy_perform(curl_);
    // Asked before Fail throws, so a lost connection is noted on failure as well and the next
    // Perform announces Connecting again.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        connected_ = false;
    if (code != CURLE_OK) Fail(code);
    // The server's size may count line ends and dot-stuffing that never reach us.
    if (percent_ >= 0 && percent_ < 100 && events_ && events_->progress) events_->progress(100);
}

void CurlSession::Fail(CURLcode code) {
    const std::string curl_text = error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
    const std::string reply = log_.LastReply();
    const std::string where = url_.host + ":" + std::to_string(url_.port);
    // Cancel is tested before the other codes because it may be set while a different failure is
    // under way; the user then sees a cancel, not a time-out.
    if (code == CURLE_ABORTED_BY_CALLBACK || (control_ && control_->Cancelled()))
        throw NetError(NetErrorKind::Cancelled, "The transfer was cancelled");
    if (code == CURLE_OPERATION_TIMEDOUT)
        throw NetError(NetErrorKind::Timeout, "The server " + where + " did not answer within " +
                                                  std::to_string(settings_.timeout.count()) + " seconds");
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT)
        throw NetError(NetErrorKind::Connect, "Cannot connect to " + where + ": " + curl_text);
    if (code == CURLE_LOGIN_DENIED)
        throw NetError(NetErrorKind::Login, IsRefusal(reply) ? ReplyText(reply) : curl_text);
    if (IsTlsError(code)) throw NetError(NetErrorKind::Tls, "TLS with " + where + " failed: " + curl_text);
    throw NetError(NetErrorKind::Protocol, IsRefusal(reply) ? ReplyText(reply) : curl_text);
}

void CurlSession::Close() {
    if (curl_) curl_easy_cleanup(curl_); // sends QUIT on a live connection
    curl_ = nullptr;
    connected_ = false;
}

void CurlSession::Abort() {
    if (curl_) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        // Shutting the socket down first keeps the QUIT in Close from reaching the server. The
        // descriptor is not closed here, as libcurl still owns it.
        if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
            ::shutdown(socket, SHUT_RDWR);
    }
    Close();
}

int CurlSession::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* s = static_cast<CurlSession*>(self);
    const std::string_view bytes(data, size);
    switch (type) {
    case CURLINFO_TEXT:
        s->log_.Note(bytes);
        break;
    case CURLINFO_HEADER_IN:
        s->log_.Incoming(bytes);
        if (!s->connected_) {
            s->connected_ = true;
            s->Step(TransferStep::Connected);
        }
        break;
    case CURLINFO_HEADER_OUT:
        s->log_.Outgoing(bytes);
        break;
    default:
        break; // message and file data stay out of the log
    }
    return 0;
}

int CurlSession::OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                            curl_off_t ulnow) {
    auto* s = static_cast<CurlSession*>(self);
    // A non-zero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which Fail
    // maps to Cancelled.
    if (s->control_ && s->control_->Cancelled()) return 1;
    if (!s->events_) return 0;
    const auto now = std::uint64_t(dlnow + ulnow);
    // libcurl passes running totals while the events get increments: calls with 1000 and 1500
    // report 1000 and 500.
    if (now > s->moved_) {
        if (s->events_->data) s->events_->data(now - s->moved_);
        s->moved_ = now;
    }
    // The upload size wins, then the download size, then ExpectBytes; with all three at 0 no
    // percentage goes out. 512 of 2048 gives 25, and the cap holds the value at 100 when more
    // arrives than was announced.
    const std::uint64_t total = ultotal > 0   ? std::uint64_t(ultotal)
                                : dltotal > 0 ? std::uint64_t(dltotal)
                                              : s->expected_;
    if (total > 0 && s->events_->progress) {
        const int percent = int(std::min<std::uint64_t>(100, now * 100 / total));
        if (percent != s->percent_) {
            s->percent_ = percent;
            s->events_->progress(percent);
        }
    }
    return 0;
}

} // namespace ov::net
