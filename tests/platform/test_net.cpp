// Mail and FTP layer without a server: masked protocol logs, server names, message building
// (read back by Python's email package) and reading, attachments saved under safe names.
#include "platform/net/mail_message.h"
#include "platform/net/protocol_log.h"
#include "platform/net/server_address.h"
#include "platform/net/smtp_client.h"
#include "tests/peers/mail/mail_servers.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ov::net {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// --- Protocol log ---

TEST(ProtocolLog, MasksEverySecretOfTheLoginExchanges) {
    // One direction of traffic with one line the log must show for it. Where the bytes hold two
    // lines, as with USER and PASS, only the harmless one is listed and the search for the
    // password covers the other.
    struct Exchange {
        bool out;
        const char* bytes;
        const char* shown; // the line as logged
    };
    // Each session is a whole dialogue because masking depends on what came before. A bare answer
    // such as "Ym9i" names no command, so the log must remember that AUTH LOGIN is under way and
    // hide the next two answers, then show QUIT again. After AUTH PLAIN without an initial
    // response, one answer is hidden and LIST is shown. A masked answer keeps its length: 4
    // characters give 4 asterisks.
    const std::vector<std::vector<Exchange>> sessions = {
        // FTP and POP3 USER/PASS; AUTH TLS is no secret
        {{true, "AUTH TLS\r\n", "> AUTH TLS"},
         {false, "234 AUTH TLS successful.\r\n", "< 234 AUTH TLS successful."},
         {true, "USER bob\r\nPASS hunter22\r\n", "> USER bob"}},
        // SASL PLAIN with an initial response (SMTP)
        {{true, "AUTH PLAIN AGJvYgBodW50ZXIyMg==\r\n", "> AUTH PLAIN ********************"},
         {false, "235 2.7.0 Authentication successful\r\n", "< 235 2.7.0 Authentication successful"},
         {true, "MAIL FROM:<bob@example.com>\r\n", "> MAIL FROM:<bob@example.com>"}},
        // SASL LOGIN: both answers to the challenges (SMTP)
        {{true, "AUTH LOGIN\r\n", "> AUTH LOGIN"},
         {false, "334 VXNlcm5hbWU6\r\n", "< 334 VXNlcm5hbWU6"},
         {true, "Ym9i\r\n", "> ****"},
         {false, "334 UGFzc3dvcmQ6\r\n", "< 334 UGFzc3dvcmQ6"},
         {true, "aHVudGVyMjI=\r\n", "> ************"},
         {true, "QUIT\r\n", "> QUIT"}},
        // SASL PLAIN after a POP3 continuation
        {{true, "AUTH PLAIN\r\n", "> AUTH PLAIN"},
         {false, "+ \r\n", "< + "},
         {true, "AGJvYgBodW50ZXIyMg==\r\n", "> ********************"},
         {false, "+OK Logged in.\r\n", "< +OK Logged in."},
         {true, "LIST\r\n", "> LIST"}},
    };
    for (const auto& session : sessions) {
        // A new log for each session, so that no login state carries over. It is given the
        // password so that it can also mask it outside the known commands.
        ProtocolLog log("hunter22");
        for (const auto& e : session)
            e.out ? log.Outgoing(e.bytes) : log.Incoming(e.bytes);
        for (const auto& e : session)
            EXPECT_NE(std::find(log.Lines().begin(), log.Lines().end(), e.shown), log.Lines().end())
                << e.shown << "\n"
                << log.Text();
        EXPECT_EQ(log.Text().find("hunter22"), std::string::npos) << log.Text();
        // The encoded answers are searched for without their "=" padding, so that a partly masked
        // line is caught too.
        EXPECT_EQ(log.Text().find("aHVudGVyMjI"), std::string::npos) << log.Text();
        EXPECT_EQ(log.Text().find("AGJvYgBodW50ZXIyMg"), std::string::npos) << log.Text();
    }
    ProtocolLog ftp("hunter22");
    ftp.Outgoing("PASS hunter22\r\n");
    // A note follows no protocol, so here only the known password itself can be recognised and
    // masked.
    ftp.Note("reusing the login hunter22");
    EXPECT_EQ(ftp.Lines()[0], "> PASS ********"); // one asterisk per character
    EXPECT_EQ(ftp.Lines()[1], "* reusing the login ********");

    TempDir dir;
    ASSERT_TRUE(ftp.Save(dir / "svfax.log"));
    // Each saved line ends in CR LF, the last one included.
    EXPECT_EQ(ReadFile(dir / "svfax.log"), "> PASS ********\r\n* reusing the login ********\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "svfax.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// --- Server names and header texts ---

TEST(ServerNames, HostPortAndTlsFromTheSetting) {
    struct Row {
        const char* text;
        Protocol protocol;
        const char* base; // nullptr: refused
    } rows[] = {
        {"mail.example.com", Protocol::Smtp, "smtp://mail.example.com:25"},
        {" mail.example.com:587 ", Protocol::Smtp, "smtp://mail.example.com:587"},
        {"mail.example.com:465", Protocol::Smtp, "smtps://mail.example.com:465"},
        {"smtps://mail.example.com", Protocol::Smtp, "smtps://mail.example.com:465"},
        {"SMTP://mail.example.com:2525/", Protocol::Smtp, "smtp://mail.example.com:2525"},
        {"pop.example.com", Protocol::Pop3, "pop3://pop.example.com:110"},
        {"pop.example.com:995", Protocol::Pop3, "pop3s://pop.example.com:995"},
        {"ftp.example.com", Protocol::Ftp, "ftp://ftp.example.com:21"},
        {"127.0.0.1:2121", Protocol::Ftp, "ftp://127.0.0.1:2121"},
        {"[::1]:2121", Protocol::Ftp, "ftp://[::1]:2121"},
        {"::1", Protocol::Pop3, "pop3://[::1]:110"},
        {"", Protocol::Smtp, nullptr},
        {"pop3://pop.example.com", Protocol::Smtp, nullptr},
        {"user:pw@mail.example.com", Protocol::Smtp, nullptr},
        {"mail.example.com/path", Protocol::Smtp, nullptr},
        {"mail example.com", Protocol::Smtp, nullptr},
        {"mail.example.com\r\nQUIT", Protocol::Smtp, nullptr},
        {"mail.example.com:0", Protocol::Smtp, nullptr},
        {"mail.example.com:70000", Protocol::Smtp, nullptr},
        {"mail.example.com:25x", Protocol::Smtp, nullptr},
    };
    for (const auto& r : rows) {
        if (r.base) {
            EXPECT_EQ(ParseServer(r.text, r.protocol).Base(), r.base) << r.text;
        } else {
            // Caught by hand because the kind of the error matters, not just its type: a bad
            // server name counts as a failure to connect.
            try {
                ParseServer(r.text, r.protocol);
                ADD_FAILURE() << r.text << " taken";
            } catch (const NetError& e) {
                EXPECT_EQ(e.kind(), NetErrorKind::Connect) << r.text;
            }
        }
    }
}

TEST(ServerNames, EnvelopeAddressesLoseLineBreaksAndRefuseInjection) {
    // CR and LF vanish without a blank in their place, joining "Fax" and "Bcc"; a tab becomes a
    // blank.
    EXPECT_EQ(StripLineBreaks("Fax\r\nBcc: x@y\tz"), "FaxBcc: x@y z");
    EXPECT_EQ(EnvelopeAddress(" <ann@example.com> "), "ann@example.com");
    // A line break inside an address is removed and the halves joined, while the blanks, brackets
    // and missing "@" below are refused.
    EXPECT_EQ(EnvelopeAddress("ann@exa\r\nmple.com"), "ann@example.com");
    // An empty address is not an error here: it stands for no recipient, and Send has to deal with
    // that.
    EXPECT_EQ(EnvelopeAddress(""), "");
    for (const char* bad : {"ann@example.com> NOTIFY=NEVER", "ann example.com", "ann <a@b>", "no-at-sign"})
        EXPECT_THROW(EnvelopeAddress(bad), NetError) << bad;
    ServerSettings nowhere;
    // Port 1 on this computer is not expected to answer. The error of kind Message below, rather
    // than Connect, shows that the recipients are checked before a connection is tried.
    nowhere.server = "127.0.0.1:1";
    SmtpClient client(nowhere);
    OutgoingMail mail;
    // One address is a blank and one is empty; both count as missing, although the entries have
    // names.
    mail.to = {{" ", "Nobody"}, {"", "Empty"}};
    try {
        client.Send(mail); // nothing is sent: there is no recipient
        ADD_FAILURE();
    } catch (const NetError& e) {
        EXPECT_EQ(e.kind(), NetErrorKind::Message);
    }
}

// --- Building messages ---

TEST(MailMessage, BuiltMessageReadsBackInPythonsEmailPackage) {
    TempDir dir;
    // Large enough to run over many lines of base64, so that faults at the line joins would show.
    const std::string tiff = test::TestFileBytes(70000);
    WriteFile(dir / "Fax0101990001.tif", tiff);
    WriteFile(dir / "Reçu été.zip", "PK\x03\x04 zip bytes");
    OutgoingMail mail;
    mail.from = {"fax@example.com", "Orvane Fax"};
    mail.to = {{"ann@example.com", "Ann Smith"}, {"bob@example.com", "Bob Müller"}, {"", "Skipped"}};
    // If the line break were kept, the rest of this subject would become a Bcc header of its own.
    mail.subject = "Fax Received: Fax0101990001.tif\r\nBcc: evil@example.com";
    // The body has a line that is a lone dot, which ends a message in SMTP. It must read back as
    // one dot, so BuildMessage may not double it: Python's parser would not undo that.
    mail.body = "First line\r\n.\nThird line, ünicode";
    mail.attachments = {dir / "Fax0101990001.tif", dir / "Reçu été.zip"};
    const std::string raw = BuildMessage(mail);

    // SMTP needs CRLF everywhere: no bare LF, no bare CR.
    for (size_t i = 0; i < raw.size(); ++i) {
        // Both directions are checked, since a CR without LF breaks the rule just as an LF without
        // CR does.
        if (raw[i] == '\n') {
            ASSERT_TRUE(i > 0 && raw[i - 1] == '\r') << "bare LF at " << i;
        }
        if (raw[i] == '\r') {
            ASSERT_TRUE(i + 1 < raw.size() && raw[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    WriteFile(dir / "message.eml", raw);
    const auto view = test::ReadMessage(dir / "message.eml");
    ASSERT_TRUE(view.ok) << view.error;
    EXPECT_EQ(view.from, std::vector<std::string>{"fax@example.com"});
    EXPECT_EQ(view.from_names, std::vector<std::string>{"Orvane Fax"});
    // The entry without an address is left out of the header altogether, along with its name
    // "Skipped".
    EXPECT_EQ(view.to, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
    EXPECT_EQ(view.to_names, (std::vector<std::string>{"Ann Smith", "Bob Müller"}));
    // The line break is gone and the words run together, so the text stays harmless inside the
    // subject.
    EXPECT_EQ(view.subject, "Fax Received: Fax0101990001.tifBcc: evil@example.com");
    EXPECT_EQ(std::count(view.headers.begin(), view.headers.end(), "Bcc"), 0);
    EXPECT_EQ(view.body, "First line\n.\nThird line, ünicode");
    ASSERT_EQ(view.attachments.size(), 2u);
    EXPECT_EQ(view.attachments[0].name, "Fax0101990001.tif");
    EXPECT_EQ(view.attachments[0].type, "image/tiff");
    // Compared with == inside EXPECT_TRUE so that a failure does not print 70000 bytes.
    EXPECT_TRUE(view.attachments[0].data == tiff) << "attachment differs from the TIFF";
    EXPECT_EQ(view.attachments[1].name, "Reçu été.zip");
    EXPECT_EQ(view.attachments[1].data, "PK\x03\x04 zip bytes");

    // An attachment that cannot be read stops the whole message instead of being left out of it.
    mail.attachments = {dir / "missing.tif"};
    try {
        BuildMessage(mail);
        ADD_FAILURE();
    } catch (const NetError& e) {
        EXPECT_EQ(e.kind(), NetErrorKind::File);
    }
}

// --- Reading messages and saving attachments ---

// A multipart message with one attachment part per name, written as mail programs write them.
std::string WithAttachments(const std::vector<std::string>& disposition_lines,
                            const std::string& subject_header) {
    // The text sits one level down, in a multipart/alternative with the HTML version first, so a
    // reader that takes the first text part would return the wrong body. The plain version is
    // Latin-1 in quoted-printable and must be decoded twice.
    std::string m = "From: =?UTF-8?Q?J=C3=BCrgen?= <j@example.com>\r\n" + subject_header +
                    "MIME-Version: 1.0\r\n"
                    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
                    "--XX\r\nContent-Type: multipart/alternative; boundary=\"YY\"\r\n\r\n"
                    "--YY\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
                    "--YY\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: "
                    "quoted-printable\r\n\r\nGr=FC=DFe\r\n.\r\n--YY--\r\n";
    // The content of each attachment carries its place, counted from 1: the first is "file 1".
    // This lets a test see that names and data were not mixed up.
    int n = 0;
    for (const auto& d : disposition_lines) {
        m += "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n" + d +
             "\r\n\r\n" + QByteArray("file " + QByteArray::number(++n)).toBase64().toStdString() + "\r\n";
    }
    return m + "--XX--\r\n";
}

TEST(MailMessage, ReadsSenderSubjectPlainBodyAndDecodedNames) {
    const std::string raw = WithAttachments(
        {
            "Content-Disposition: attachment; filename=\"plain.tif\"",
            "Content-Disposition: attachment; filename=\"=?UTF-8?B?w5xiZXJzaWNodC50aWY=?=\"", // RFC 2047
            "Content-Disposition: attachment; filename*=UTF-8''R%C3%A9sum%C3%A9%20.zip",      // RFC 2231
            "Content-Disposition: attachment; filename*0=\"long\"; filename*1=\"name.pdf\"", // RFC 2231 parts
        },
        "Subject: =?ISO-8859-1?Q?Fax_f=FCr_Sie?=\r\n");
    const IncomingMail mail = ParseMessage(raw);
    EXPECT_EQ(mail.from.address, "j@example.com");
    EXPECT_EQ(mail.from.name, "Jürgen");
    EXPECT_EQ(mail.subject, "Fax für Sie");
    // The plain part is chosen over the HTML before it and is given as UTF-8 with LF line ends.
    EXPECT_EQ(mail.body, "Grüße\n."); // the line break before a boundary belongs to it
    ASSERT_EQ(mail.attachments.size(), 4u);
    EXPECT_EQ(mail.attachments[0].name, "plain.tif");
    EXPECT_EQ(mail.attachments[0].data, "file 1");
    EXPECT_EQ(mail.attachments[1].name, "Übersicht.tif");
    // The encoded blank before the dot is part of the name and is kept.
    EXPECT_EQ(mail.attachments[2].name, "Résumé .zip");
    // The numbered pieces "long" and "name.pdf" are joined with nothing between them.
    EXPECT_EQ(mail.attachments[3].name, "longname.pdf");
    EXPECT_EQ(mail.attachments[3].data, "file 4");

    // The header alone, as TOP n 0 gives it; an unencoded Latin-1 subject as old programs send it.
    const IncomingMail top = ParseMessage("From: bob@example.com\r\nSubject: Gr\xfc\xdf"
                                          "e\r\n\r\n");
    // The literal above is split before its last "e" because a hex escape takes every hex digit
    // that follows, which would make "\xdfe" one escape.
    EXPECT_EQ(top.from.address, "bob@example.com");
    EXPECT_EQ(top.subject, "Grüße");
    EXPECT_TRUE(top.body.empty());
}

TEST(MailMessage, HostileAttachmentNamesAreSavedInsideTheFolder) {
    const std::string raw = WithAttachments(
        {
            "Content-Disposition: attachment; filename=\"../../evil.tif\"",
            "Content-Disposition: attachment; filename=\"C:\\\\x\\\\y.tif\"",
            "Content-Disposition: attachment; filename=\"=?UTF-8?B?Li4vLi4vZXRjL3Bhc3N3ZA==?=\"", // ../../etc/passwd
            "Content-Disposition: attachment; filename*=UTF-8''%2Froot%2F.ssh%2Fevil.tif",
            "Content-Disposition: attachment; filename=\"..\"",
            "Content-Disposition: attachment",
            "Content-Disposition: attachment; filename=\"=?UTF-8?B?YmVsbAdhbmQKbGluZS50aWY=?=\"", // control
                                                                                                  // chars
            "Content-Disposition: attachment; filename=\"../../evil.tif\"", // same name again
            "Content-Disposition: attachment; filename=\"" + std::string(300, 'n') + ".tif\"",
        },
        "Subject: hostile\r\n");
    const IncomingMail mail = ParseMessage(raw);
    ASSERT_EQ(mail.attachments.size(), 9u);
    TempDir dir;
    const fs::path folder = dir / "Attachments";
    fs::create_directories(folder);
    // Takes the name y.tif beforehand, so the second attachment must find another one and leave
    // this file alone.
    WriteFile(folder / "y.tif", "kept");
    // Only the part after the last slash or backslash is used. A name that is "..", missing or has
    // control characters becomes "attachment". A name already taken gets a number before its
    // extension: the first, fourth and eighth parts all come down to evil.tif and give evil.tif,
    // evil (2).tif and evil (3).tif. The last name is left open because it is shortened, and is
    // checked after the loop.
    const char* expected[] = {"evil.tif",       "y (2).tif",    "passwd",
                              "evil (2).tif",   "attachment",   "attachment (2)",
                              "attachment (3)", "evil (3).tif", nullptr};
    for (size_t i = 0; i < mail.attachments.size(); ++i) {
        // The order of saving matters, as each saved file takes a name that the later ones must
        // avoid.
        const fs::path saved = SaveAttachment(mail.attachments[i], folder);
        EXPECT_EQ(saved.parent_path(), folder) << i;
        if (expected[i]) {
            EXPECT_EQ(saved.filename(), expected[i]) << i;
        }
        // Comparing the data with its own attachment shows that a clash of names did not mix up or
        // overwrite the contents.
        EXPECT_EQ(ReadFile(saved), mail.attachments[i].data) << i;
        struct stat st {};
        ASSERT_EQ(::stat(saved.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << i;
    }
    // The second save of the same long name needs room for a number as well. The name starts at
    // 304 bytes and has to be cut to 255, the usual limit for a file name on Linux, without losing
    // ".tif".
    const fs::path long_name = SaveAttachment(mail.attachments[8], folder);
    EXPECT_LE(long_name.filename().string().size(), 255u);
    EXPECT_EQ(long_name.extension(), ".tif");
    EXPECT_EQ(ReadFile(folder / "y.tif"), "kept");
    size_t files = 0;
    // Starts above the folder, so a file that got out by one level would be found and counted.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_TRUE(e.path().parent_path() == folder || e.path() == folder) << e.path();
        files += e.is_regular_file();
    }
    EXPECT_EQ(files, 11u); // "y.tif", nine attachments, the long name twice
}

} // namespace
} // namespace ov::net
