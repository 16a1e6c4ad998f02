#pragma once
// Server names from the settings turned into the URL a client connects to, and the text clean-up
// of everything that goes into a mail header or a protocol command.
#include <string>
#include <string_view>

namespace ov::net {

enum class Protocol { Smtp, Pop3, Ftp };

struct ServerUrl {
    std::string scheme; // "smtp", "smtps", "pop3", "pop3s", "ftp", "ftps"
    std::string host;   // as written; an IPv6 address without brackets
    int port = 0;
    bool implicit_tls = false;
    // scheme://host:port (brackets around an IPv6 address), without a final "/".
    std::string Base() const;
};

// "host", "host:port", "[v6]:port", a bare IPv6 address, or "scheme://host[:port][/]" with the
// protocol's plain or TLS scheme. Throws NetError(Connect) for anything else: an empty name, a
// path, user information, blanks or control characters, a port out of range.
ServerUrl ParseServer(std::string_view text, Protocol protocol);

// `text` without CR and LF: header and command injection ends here. Other control characters
// become blanks.
std::string StripLineBreaks(std::string_view text);

// An address for the envelope and the headers: line breaks stripped, blanks and one pair of
// angle brackets around it removed.
std::string CleanAddress(std::string_view address);

} // namespace ov::net
