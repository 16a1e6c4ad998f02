#pragma once
// One libcurl easy handle with what every client sets on it: time-outs, TLS when offered, the
// login, cancel and progress through the transfer control and events, and a protocol log with
// secrets masked (libcurl's own debug output goes only there). The handle keeps its connection
// from one request to the next until Close() or Abort().
#include "platform/net/protocol_log.h"
#include "platform/net/server_address.h"
#include "platform/net/transfer.h"

#include <cstdint>
#include <curl/curl.h>
#include <functional>
#include <string>

namespace ov::net {

class CurlSession {
public:
    CurlSession(Protocol protocol, ServerSettings settings, TransferControl* control,
                const TransferEvents* events);
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    const ServerUrl& Url() const { return url_; }
    ProtocolLog& Log() { return log_; }
    const ServerSettings& Settings() const { return settings_; }
    void SetControl(TransferControl* control) { control_ = control; }
    void SetEvents(const TransferEvents* events) { events_ = events; }
    bool Connected() const { return connected_; }

    // A new request on the same connection: every option back to the common ones. `url` is the
    // whole request URL.
    CURL* Begin(const std::string& url);
    // The size of the data the request moves, for the percentage (0: unknown).
    void ExpectBytes(std::uint64_t bytes) { expected_ = bytes; }
    // Runs the request; throws NetError.
    void Perform();

    // Says goodbye to the server (QUIT) and closes the connection.
    void Close();
    // Closes the connection without a goodbye (a POP3 server then forgets the deletions).
    void Abort();

    void Step(TransferStep step);

private:
    static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
    static int OnProgress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                          curl_off_t ulnow);
    [[noreturn]] void Fail(CURLcode code);
    void Make();

    Protocol protocol_;
    ServerSettings settings_;
    ServerUrl url_;
    TransferControl* control_;
    const TransferEvents* events_;
    CURL* curl_ = nullptr;
    ProtocolLog log_;
    char error_[CURL_ERROR_SIZE] = {};
    bool connected_ = false;
    std::uint64_t expected_ = 0;
    std::uint64_t moved_ = 0; // bytes reported through events.data for this request
    int percent_ = -1;
};

// libcurl's path form of one name: every character but unreserved ones escaped.
std::string EscapePathSegment(const std::string& text);

} // namespace ov::net
