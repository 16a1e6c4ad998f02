/*
 * Splits a server setting into scheme, host, port and TLS flag, and cleans text for headers and
 * commands. ParseServer peels the text from the outside in: blanks, scheme, then host and port,
 * with the protocol's Schemes entry supplying names and default ports. The host is checked against
 * a list of permitted characters, which is also what turns away paths and user information. Base
 * puts the parts together again, and CleanAddress builds on StripLineBreaks.
 */
#include "platform/net/server_address.h"

#include "platform/net/transfer.h"

#include <algorithm>
#include <charconv>

namespace ov::net {

namespace {

struct Schemes {
    const char* plain;
    const char* tls;
    int plain_port;
    int tls_port;
};

Schemes SchemesOf(Protocol p) {
    switch (p) {
    case Protocol::Smtp:
        return {"smtp", "smtps", 25, 465};
    case Protocol::Pop3:
        return {"pop3", "pop3s", 110, 995};
    case Protocol::Ftp:
        break;
    }
    return {"ftp", "ftps", 21, 990};
}

// Never returns, so the parser can go on after a call as if the check had passed. The quoted text
// loses its line breaks to keep the error on one line.
[[noreturn]] void Bad(std::string_view text) {
    throw NetError(NetErrorKind::Connect, "\"" + StripLineBreaks(text) + "\" is not a server name");
}

bool HostCharactersOk(std::string_view host, bool v6) {
    if (host.empty() || host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [v6](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (v6) return std::isxdigit(u) || c == ':' || c == '.';
        return std::isalnum(u) || c == '-' || c == '.' || c == '_' || u >= 0x80;
    });
}

} // namespace

std::string ServerUrl::Base() const {
    const bool v6 = host.find(':') != std::string::npos;
    return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

ServerUrl ParseServer(std::string_view text, Protocol protocol) {
    const Schemes s = SchemesOf(protocol);
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ')
        rest.remove_suffix(1);
    ServerUrl url;
    url.scheme = s.plain;
    if (auto colon = rest.find("://"); colon != std::string_view::npos) {
        std::string scheme(rest.substr(0, colon));
        std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (scheme == s.tls) {
            url.implicit_tls = true;
        } else if (scheme != s.plain) {
            Bad(text);
        }
        rest.remove_prefix(colon + 3);
        // Only one final slash is dropped, and only after a scheme; a longer path fails the host
        // or port check below.
        if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    }
    std::string_view port_text;
    bool v6 = false;
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        if (close == std::string_view::npos) Bad(text);
        url.host = std::string(rest.substr(1, close - 1));
        v6 = true;
        // For "[::1]:995" the host is "::1" and the rest ":995", which leaves "995" as the port.
        std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') Bad(text);
            port_text = after.substr(1);
        }
    } else if (std::count(rest.begin(), rest.end(), ':') > 1) {
        // With several colons a port cannot be told from the address, so "fe80::1:25" is all host;
        // a port needs the brackets.
        url.host = std::string(rest); // a bare IPv6 address
        v6 = true;
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        url.host = std::string(rest.substr(0, colon));
        port_text = rest.substr(colon + 1);
    } else {
        url.host = std::string(rest);
    }
    if (!HostCharactersOk(url.host, v6)) Bad(text);
    if (!port_text.empty()) {
        int port = 0;
        auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        // from_chars stops at the first character that is no digit, so the end check is what
        // refuses "25x". The range check refuses "0", "-5" and "70000".
        if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 1 || port > 65535)
            Bad(text);
        url.port = port;
    } else {
        url.port = url.implicit_tls ? s.tls_port : s.plain_port;
    }
    // Comes after the port is settled, so that "host:465" for SMTP turns into "smtps" even without
    // a scheme. A TLS scheme on another port keeps its TLS.
    if (url.port == s.tls_port) url.implicit_tls = true;
    if (url.implicit_tls) url.scheme = s.tls;
    return url;
}

std::string StripLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, UTF-8 bytes are negative and would pass for control characters
        // without this conversion.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n') continue;
        out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    return out;
}

std::string CleanAddress(std::string_view address) {
    std::string a = StripLineBreaks(address);
    const auto first = a.find_first_not_of(" \t");
    // Text of blanks alone ends here, before npos could reach substr.
    if (first == std::string::npos) return "";
    a = a.substr(first, a.find_last_not_of(" \t") - first + 1);
    if (a.size() >= 2 && a.front() == '<' && a.back() == '>') a = a.substr(1, a.size() - 2);
    return a;
}

} // namespace ov::net
