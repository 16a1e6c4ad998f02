#pragma once
// What the mail and FTP clients share: the server settings, the error they raise, the events a
// running transfer reports and the switch that cancels it.
//
// The clients are plain objects that block until their exchange has ended; any thread may use one
// (one thread at a time). The program runs them off the user-interface thread (ui_transfer.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace ov::net {

enum class NetErrorKind {
    Connect,   // the server cannot be reached, or its name is not a server name
    Timeout,   // the server stopped answering for the time-out
    Cancelled, // TransferControl::Cancel
    Login,     // the server refused the user name or password
    Tls,       // TLS was offered but could not be set up (a certificate that is not trusted, ...)
    Protocol,  // the server refused a command (its reply is the text)
    File,      // a local file cannot be read or written
    Message,   // nothing to send: no recipient, ...
};

class NetError : public std::runtime_error {
public:
    NetError(NetErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    NetErrorKind kind() const { return kind_; }

private:
    NetErrorKind kind_;
};

// A server as the settings give it: "host", "host:port", or "smtps://host:port" (also "pop3s",
// "ftps") for TLS from the first byte. The well-known TLS ports (465, 995, 990) imply it as well.
// Elsewhere TLS is used when the server offers it (STARTTLS, STLS, AUTH TLS); plain servers keep
// working. Certificates are checked against the system's trusted ones and `ca_file`.
struct ServerSettings {
    std::string server;
    std::string user;     // "" : no login (SMTP), anonymous (FTP)
    std::string password; // never logged
    std::chrono::seconds timeout{60};
    std::filesystem::path ca_file; // extra trusted certificates (PEM), e.g. a site's own authority
};

// Steps a client reports while it works.
enum class TransferStep {
    Connecting, // about to open a connection
    Connected,  // the server has greeted
    Sending,    // message or file data is going out
    Sent,       // the server has taken it
    Retrieving, // a message or file is coming in
};

// Callbacks run on the thread that runs the transfer; empty ones are skipped.
struct TransferEvents {
    std::function<void(TransferStep)> step;
    std::function<void(int percent)> progress;     // 0..100 of the current message or file
    std::function<void(std::uint64_t bytes)> data; // bytes moved since the previous call
};

// Cancels the transfer under way (and every later one until Reset) from any thread. A cancelled
// transfer raises NetError(Cancelled) within about a second.
class TransferControl {
public:
    void Cancel() { cancelled_ = true; }
    void Reset() { cancelled_ = false; }
    bool Cancelled() const { return cancelled_; }

private:
    std::atomic<bool> cancelled_{false};
};

} // namespace ov::net
