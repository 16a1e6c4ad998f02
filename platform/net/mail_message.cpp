/*
 * Turns mail into wire text and back with GMime, and stores received attachments on disk.
 * BuildMessage assembles the headers, a plain text body and base64 attachments into one object
 * tree and writes it out with CRLF line ends. ParseMessage goes the other way: Visit collects the
 * parts in document order, one text part becomes the body, and parts that are named or marked as
 * attachments are decoded into memory. SaveAttachment takes such an attachment through a temporary
 * file to a free name.
 */
#include "platform/net/mail_message.h"

#include "platform/core/atomic_file.h"
#include "platform/core/file_names.h"
#include "platform/net/server_address.h"
#include "platform/net/transfer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gmime/gmime.h>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::net {

namespace fs = std::filesystem;

namespace {

// Releases one reference. GMime containers take a reference of their own when a part is added, so
// a GPtr may go out of scope right after; the parts and addresses that ParseMessage gets from the
// message are borrowed and must not be put into one.
struct GObjectUnref {
    void operator()(void* p) const {
        if (p) g_object_unref(p);
    }
};
template <class T> using GPtr = std::unique_ptr<T, GObjectUnref>;

void InitGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// The result must contain a slash, as BuildMessage splits it there: "image/tiff" becomes "image"
// and "tiff". The extension is lower-cased first, so "scan.TIF" is recognised too.
const char* ContentTypeFor(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".tif" || ext == ".tiff") return "image/tiff";
    if (ext == ".zip") return "application/zip";
    if (ext == ".pdf") return "application/pdf";
    return "application/octet-stream";
}

std::string ReadWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw NetError(NetErrorKind::File, "Cannot read " + file.string());
    std::ostringstream s;
    // An empty file inserts nothing, which sets the fail bit on `s` and not on `in`; the result is
    // then an empty string and no error.
    s << in.rdbuf();
    if (in.bad()) throw NetError(NetErrorKind::File, "Cannot read " + file.string());
    return s.str();
}

std::string StreamBytes(GMimeStream* stream) {
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len) : std::string();
}

// Supplies the right-hand side of the message id, so it lets through just letters, digits, dots
// and hyphens. "print_room" after the @ gives "localhost" because of the underscore, and so does
// an address with no @ or nothing behind it.
std::string DomainOf(const std::string& address) {
    const auto at = address.rfind('@');
    std::string domain = at == std::string::npos ? "" : address.substr(at + 1);
    for (char c : domain)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return "localhost";
    return domain.empty() ? "localhost" : domain;
}

// Writing the wrapper to a stream undoes the transfer encoding, so the result is the attached
// file's own bytes; a part without content gives an empty string.
std::string Decoded(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, out.get());
    return StreamBytes(out.get());
}

// A CR goes only when an LF follows: "a\r\nb\rc" becomes "a\nb\rc". BuildMessage gets its CRLF
// line ends back from the output format.
std::string WithoutCarriageReturns(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out.push_back(text[i]);
    return out;
}

// The pointers are borrowed from the parsed message and hold only while it lives.
struct Walk {
    GMimeTextPart* plain = nullptr; // first text/plain that is no attachment
    GMimeTextPart* text = nullptr;  // first text part that is no attachment
    std::vector<GMimeObject*> parts;
};

void Visit(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
    auto* walk = static_cast<Walk*>(data);
    walk->parts.push_back(part);
    // A text part with a file name counts as an attachment even without that disposition. For HTML
    // followed by plain text, `text` ends on the HTML and `plain` on the second part.
    if (GMIME_IS_TEXT_PART(part) && !g_mime_part_is_attachment(GMIME_PART(part)) &&
        !g_mime_part_get_filename(GMIME_PART(part))) {
        GMimeContentType* type = g_mime_object_get_content_type(part);
        if (!walk->plain && type && g_mime_content_type_is_type(type, "text", "plain"))
            walk->plain = GMIME_TEXT_PART(part);
        if (!walk->text) walk->text = GMIME_TEXT_PART(part);
    }
}

} // namespace

std::string BuildMessage(const OutgoingMail& mail) {
    InitGMime();
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    // Line breaks are taken out of names and the subject because one inside a header could start a
    // new header line. Recipients whose cleaned address is empty are left out without an error.
    const std::string from = CleanAddress(mail.from.address);
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM,
                               StripLineBreaks(mail.from.name).c_str(), from.c_str());
    for (const auto& to : mail.to) {
        const std::string address = CleanAddress(to.address);
        if (address.empty()) continue;
        g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_TO, StripLineBreaks(to.name).c_str(),
                                   address.c_str());
    }
    g_mime_message_set_subject(message.get(), StripLineBreaks(mail.subject).c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message.get(), now);
    g_date_time_unref(now);
    char* id = g_mime_utils_generate_message_id(DomainOf(from).c_str());
    g_mime_message_set_message_id(message.get(), id);
    g_free(id);

    GPtr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(body.get(), WithoutCarriageReturns(mail.body).c_str());
    // Asked after the text is set, since GMime chooses by looking at the content. The constraint
    // keeps the output to 7-bit bytes, so a body with accents gets encoded.
    g_mime_part_set_content_encoding(
        GMIME_PART(body.get()),
        g_mime_part_get_best_content_encoding(GMIME_PART(body.get()), GMIME_ENCODING_CONSTRAINT_7BIT));

    if (mail.attachments.empty()) {
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));
    } else {
        GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
        for (const auto& file : mail.attachments) {
            const std::string bytes = ReadWholeFile(file);
            // The memory stream copies its buffer, so `bytes` may die with the loop round. The
            // DEFAULT encoding marks the content as not yet encoded; base64 is applied when the
            // message is written.
            GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
            GPtr<GMimeDataWrapper> content(
                g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
            const std::string type = ContentTypeFor(file);
            const auto slash = type.find('/');
            GPtr<GMimePart> part(
                g_mime_part_new_with_type(type.substr(0, slash).c_str(), type.substr(slash + 1).c_str()));
            g_mime_part_set_content(part.get(), content.get());
            g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
            g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
            g_mime_part_set_filename(part.get(), StripLineBreaks(file.filename().string()).c_str());
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
        }
        g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
    }

    GMimeFormatOptions* format = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format, out.get());
    g_mime_format_options_free(format);
    return StreamBytes(out.get());
}

IncomingMail ParseMessage(std::string_view raw) {
    InitGMime();
    IncomingMail mail;
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw.data(), raw.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GMimeParserOptions* options = g_mime_parser_options_new();
    // Tried in this order for text whose bytes do not fit its declared charset. UTF-8 comes first
    // because it rejects most text in other encodings, while windows-1252 accepts nearly any bytes
    // and would hide it.
    const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), options));
    g_mime_parser_options_free(options);
    if (!message) return mail;

    if (InternetAddressList* from = g_mime_message_get_from(message.get());
        from && internet_address_list_length(from) > 0) {
        InternetAddress* first = internet_address_list_get_address(from, 0);
        if (const char* name = internet_address_get_name(first)) mail.from.name = name;
        if (INTERNET_ADDRESS_IS_MAILBOX(first)) {
            if (const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(first)))
                mail.from.address = addr;
        }
    }
    if (const char* subject = g_mime_message_get_subject(message.get())) mail.subject = subject;

    Walk walk;
    if (GMimeObject* top = g_mime_message_get_mime_part(message.get())) {
        // foreach visits the children and nested multiparts but not the top itself, hence the
        // direct call, which also covers a message made of one single part.
        Visit(nullptr, top, &walk);
        if (GMIME_IS_MULTIPART(top)) g_mime_multipart_foreach(GMIME_MULTIPART(top), Visit, &walk);
    }
    GMimeTextPart* body = walk.plain ? walk.plain : walk.text;
    if (body) {
        if (char* text = g_mime_text_part_get_text(body)) {
            mail.body = WithoutCarriageReturns(text);
            g_free(text);
        }
    }
    for (GMimeObject* part : walk.parts) {
        // Multiparts and forwarded messages are not GMimeParts and are passed over. Unnamed parts
        // without the attachment disposition, such as an HTML alternative, are dropped.
        if (!GMIME_IS_PART(part) || part == GMIME_OBJECT(body)) continue;
        GMimePart* p = GMIME_PART(part);
        const char* name = g_mime_part_get_filename(p);
        if (!name && !g_mime_part_is_attachment(p)) continue;
        mail.attachments.push_back({name ? name : "", Decoded(p)});
    }
    return mail;
}

fs::path SaveAttachment(const MailAttachment& attachment, const fs::path& folder, std::size_t max_chars) {
    // Written whole under a passing name first, then renamed to a free name (never over a
    // file), so that the file appears only once complete.
    auto first = platform::FreePathInside(folder, attachment.name, "attachment", max_chars);
    if (!first || !platform::IsInside(folder, *first))
        throw NetError(NetErrorKind::File, "No free file name in " + folder.string());
    std::string part;
    const int fd = platform::OpenTemporaryBeside(*first, part);
    if (fd < 0)
        throw NetError(NetErrorKind::File,
                       "Cannot write into " + folder.string() + ": " + std::strerror(errno));
    bool ok = true;
    size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from `done`. An empty
    // attachment skips it and yields an empty file.
    while (ok && done < attachment.data.size()) {
        ssize_t n = ::write(fd, attachment.data.data() + done, attachment.data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the condition so that it runs after a failed write or fsync as well.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        const std::string why = std::strerror(errno);
        ::unlink(part.c_str());
        throw NetError(NetErrorKind::File, "Cannot write " + first->string() + ": " + why);
    }
    // The name chosen before writing may have been taken since. RenameNoReplace then fails with
    // EEXIST and the next round asks for another free name, up to 100 tries in all. Another error
    // ends the loop at once, and the part file is removed before either throw.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path =
            attempt == 0 ? first : platform::FreePathInside(folder, attachment.name, "attachment", max_chars);
        if (!path || !platform::IsInside(folder, *path)) break;
        if (platform::RenameNoReplace(part, *path)) return *path;
        if (errno == EEXIST) continue; // taken meanwhile
        const std::string why = std::strerror(errno);
        ::unlink(part.c_str());
        throw NetError(NetErrorKind::File, "Cannot write " + path->string() + ": " + why);
    }
    ::unlink(part.c_str());
    throw NetError(NetErrorKind::File, "No free file name in " + folder.string());
}

} // namespace ov::net
