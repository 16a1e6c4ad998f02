// Malformed mail from a server: every message reads without a crash or an exception, and whatever
// attachments it yields are saved inside the folder and nowhere else.
#include "platform/net/mail_message.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace ov::net {
namespace {

namespace fs = std::filesystem;

// Builds multipart containers inside one another, each declaring the boundary of the next.
// Nested(2) declares b0, opens --b0 to declare b1, opens --b1 to declare b2, and puts the
// attachment under --b2. No boundary is ever closed, so the reader must also cope with running out
// of text at full depth.
std::string Nested(int depth) {
    std::string m = "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i <= depth; ++i)
        m += "--b" + std::to_string(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
             std::to_string(i) + "\r\n\r\n";
    return m + "--b" + std::to_string(depth) +
           "\r\nContent-Disposition: attachment; filename=deep.tif\r\n\r\nx\r\n";
}

TEST(MailBadInput, MalformedMessagesReadSafely) {
    // Ends right after the opening delimiter, so what a row adds begins with the headers of the
    // first part.
    const std::string part = "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\n";
    // The binary row gives its length, 13, because a string built from the literal alone would
    // stop at the leading zero byte and be empty.
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"empty", ""},
        {"no header", "just some text\r\nwithout any header\r\n"},
        {"binary", std::string("\x00\xff\xfe\r\n\x00:\x01\r\n\r\n\xff", 13)},
        {"header without colon", "From ann\r\nSubject\r\n\r\nbody"},
        {"huge header line", "Subject: " + std::string(1 << 20, 'x') + "\r\n\r\nbody"},
        {"boundary never closed", part + "Content-Disposition: attachment; filename=a.tif\r\n\r\nAAAA"},
        {"bad base64", part + "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; "
                              "filename=b.tif\r\n\r\n!!!not*base64###\r\n--XX--\r\n"},
        {"unknown charset",
         "Content-Type: text/plain; charset=x-no-such\r\nSubject: =?x-no-such?B?AAAA?=\r\n\r\nbody"},
        {"broken 2047 name",
         part + "Content-Disposition: attachment; filename=\"=?UTF-8?B?***?=\"\r\n\r\nx\r\n--XX--"},
        {"broken 2231 name",
         part + "Content-Disposition: attachment; filename*=bogus''%ZZ%2F..%2F\r\n\r\nx\r\n--XX--"},
        {"unterminated quote",
         part + "Content-Disposition: attachment; filename=\"../a.tif\r\n\r\nx\r\n--XX--"},
        {"empty boundary", "Content-Type: multipart/mixed; boundary=\"\"\r\n\r\n--\r\n\r\nx\r\n----"},
        {"deeply nested", Nested(400)},
        {"message part", part + "Content-Type: message/rfc822\r\nContent-Disposition: attachment; "
                                "filename=../../m.eml\r\n\r\nSubject: inner\r\n\r\ninner body\r\n--XX--"},
    };
    // Each row gets a fresh folder, so a stray file is blamed on the message that made it.
    for (const auto& [what, raw] : rows) {
        test::TempDir dir;
        const fs::path folder = dir / "Attachments";
        fs::create_directories(folder);
        IncomingMail mail;
        ASSERT_NO_THROW(mail = ParseMessage(raw)) << what;
        // How many attachments a damaged message yields is left open; a row that yields none
        // passes on ParseMessage alone.
        for (const auto& a : mail.attachments) {
            fs::path saved;
            ASSERT_NO_THROW(saved = SaveAttachment(a, folder)) << what;
            EXPECT_EQ(saved.parent_path(), folder) << what;
        }
        // The walk starts one level above the folder, so a file written through a name like
        // "../a.tif" would be found here.
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            EXPECT_TRUE(e.path() == folder || e.path().parent_path() == folder) << what << ": " << e.path();
    }
}

} // namespace
} // namespace ov::net
