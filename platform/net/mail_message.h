#pragma once
// Mail messages on GMime 3: building one for sending (sender, recipients, subject, plain-text body,
// file attachments) and reading one that came from a server (sender, subject, the plain-text
// body, the attachments with their names decoded from RFC 2047 and RFC 2231 forms).
//
// All texts here are UTF-8.
#include "platform/core/file_names.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ov::net {

struct MailAddress {
    std::string address;
    std::string name; // display name, may be empty
};

struct OutgoingMail {
    MailAddress from;
    std::vector<MailAddress> to;
    std::string subject;
    std::string body;                               // lines separated by "\n" or "\r\n"
    std::vector<std::filesystem::path> attachments; // sent under their file names
};

// The message in RFC 5322 form with CRLF line ends. Subject, names and addresses lose any CR and
// LF; a recipient without an address is left out. Throws NetError(File) when an attachment
// cannot be read.
std::string BuildMessage(const OutgoingMail& mail);

struct MailAttachment {
    std::string name; // as the message gives it, decoded; may hold folders or be empty
    std::string data; // decoded content
};

struct IncomingMail {
    MailAddress from;
    std::string subject;
    std::string body; // the plain-text part (else the first text part as it stands), "\n" line ends
    std::vector<MailAttachment> attachments;
};

// Reads a whole message (or its header alone, as TOP n 0 gives it). Never throws for malformed
// input: what cannot be read is left empty.
IncomingMail ParseMessage(std::string_view raw);

// Writes an attachment into `folder` under its file name alone (FreePathInside, at most
// `max_chars` characters; "attachment" when the name is refused or empty) as a new file of mode
// 0600 that appears only once complete; an existing file of that name is kept and the new one gets
// a numbered name. Returns the path written. Throws NetError(File); nothing is left behind then.
std::filesystem::path SaveAttachment(const MailAttachment& attachment, const std::filesystem::path& folder,
                                     std::size_t max_chars = platform::kNameMax);

} // namespace ov::net
