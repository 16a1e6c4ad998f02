// The SMTP, POP3 and FTP clients against real servers on loopback: aiosmtpd, dovecot, pyftpdlib;
// time-outs against a server that never answers, and cancelling, also from the UI thread.
#include "platform/net/ftp_client.h"
#include "platform/net/pop3_client.h"
#include "platform/net/smtp_client.h"
#include "platform/net/ui_transfer.h"
#include "tests/peers/mail/mail_servers.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace ov::net {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Runs each client through whole sessions and checks both ends: what the client reports through
// events, its log and thrown errors, and what the peer recorded in its mailbox, transactions or
// log. Settings for the connections come from At, expected failures go through KindOf, and
// Recorder collects events in the order they arrive. Where a server offers Error(), it is asserted
// empty before any client connects, so a peer that failed to start is not mistaken for a client
// error. The time-out and cancel tests run one table of calls against a peer that accepts
// connections and stays silent.
ServerSettings At(const std::string& address, std::string user = {}, std::string password = {},
                  int timeout = 20) {
    ServerSettings s;
    s.server = address;
    s.user = std::move(user);
    s.password = std::move(password);
    s.timeout = std::chrono::seconds(timeout);
    return s;
}

// Turns an expected NetError into a value that can be compared. Other exception types pass through
// to the test framework. If f throws nothing, ADD_FAILURE already fails the test, so the returned
// Message is only a filler, even where the caller expects Message. The text is written only on a
// throw, so a string reused over several calls otherwise keeps its older content.
NetErrorKind KindOf(const std::function<void()>& f, std::string* text = nullptr) {
    try {
        f();
    } catch (const NetError& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no error";
    return NetErrorKind::Message;
}

// The callbacks made by Events() hold this object's address, so it must stay in place while a
// transfer can still report. Bytes are summed from increments, while steps and percents keep every
// value in order, which lets tests check sequence and repeats.
struct Recorder {
    std::vector<TransferStep> steps;
    std::vector<int> percents;
    std::uint64_t bytes = 0;
    TransferEvents Events() {
        return {[this](TransferStep s) { steps.push_back(s); }, [this](int p) { percents.push_back(p); },
                [this](std::uint64_t b) { bytes += b; }};
    }
};

// --- SMTP ---

TEST(SmtpPeer, OneMessageReachesTwoRecipientsWithTheFileByteForByte) {
    // Declared before the server that is built on it, so it is destroyed after that server.
    test::Mailbox box;
    test::SmtpServer smtp(box);
    ASSERT_EQ(smtp.Error(), "");
    TempDir dir;
    const std::string tiff = test::TestFileBytes(300000);
    WriteFile(dir / "Fax0101990001.tif", tiff);

    SmtpClient client(At(smtp.Address()));
    Recorder rec;
    client.SetEvents(rec.Events());
    OutgoingMail mail;
    mail.from = {"fax@example.com", "Front Desk"};
    mail.to = {{"ann@example.com", "Ann"}, {"bob@example.com", "Bob"}};
    mail.subject = "Fax Received: Fax0101990001.tif";
    mail.attachments = {dir / "Fax0101990001.tif"};
    client.Send(mail);

    // Delivery is seen on the server's side, so wait for it before reading. The assertion also
    // guards the at(0) further down.
    ASSERT_TRUE(box.WaitForMessages(1, 10000));
    const auto transactions = smtp.Transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].mail_from, "fax@example.com");
    // Both recipients belong to one transaction: the message is sent once with two RCPT commands,
    // not once per recipient.
    EXPECT_EQ(transactions[0].rcpt_tos, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
    EXPECT_FALSE(transactions[0].tls); // this server offers no STARTTLS
    const auto view = test::ReadMessage(box.Messages().at(0));
    ASSERT_TRUE(view.ok) << view.error;
    EXPECT_EQ(view.subject, "Fax Received: Fax0101990001.tif");
    ASSERT_EQ(view.attachments.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short text instead of two strings
    // of 300000 bytes.
    EXPECT_TRUE(view.attachments[0].data == tiff) << "attachment differs from the TIFF";

    EXPECT_EQ(rec.steps, (std::vector<TransferStep>{TransferStep::Connecting, TransferStep::Connected,
                                                    TransferStep::Sending, TransferStep::Sent}));
    // back() needs at least one entry. The sorted check allows repeated percentages but no step
    // backwards.
    ASSERT_FALSE(rec.percents.empty());
    EXPECT_EQ(rec.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));

    // A second message goes over the same connection.
    rec.steps.clear();
    mail.to = {{"carol@example.com", ""}};
    client.Send(mail);
    // Connecting and Connected are absent because the connection opened by the first Send is still
    // in use. The steps were cleared beforehand so that only this message's steps are compared.
    EXPECT_EQ(rec.steps, (std::vector<TransferStep>{TransferStep::Sending, TransferStep::Sent}));
    ASSERT_TRUE(box.WaitForMessages(2, 10000));
    EXPECT_EQ(smtp.Transactions().at(1).rcpt_tos, std::vector<std::string>{"carol@example.com"});
}

TEST(SmtpPeer, StartTlsAndLoginWhenTheServerOffersThem) {
    test::SelfSignedCert cert;
    ASSERT_TRUE(cert.Ok()) << cert.Error();
    test::Mailbox box;
    test::SmtpServer smtp(box, {&cert, "mailer", "s3cret-Pw"});
    ASSERT_EQ(smtp.Error(), "");
    OutgoingMail mail;
    mail.from = {"fax@example.com", ""};
    mail.to = {{"ann@example.com", ""}};
    mail.subject = "over TLS";

    ServerSettings settings = At(smtp.Address(), "mailer", "s3cret-Pw");
    // A self-signed certificate is its own issuer, so naming it as the CA file is what lets
    // verification succeed.
    settings.ca_file = cert.Cert();
    SmtpClient client(settings);
    client.Send(mail);
    ASSERT_TRUE(box.WaitForMessages(1, 10000));
    ASSERT_EQ(smtp.Transactions().size(), 1u);
    EXPECT_TRUE(smtp.Transactions()[0].tls);
    EXPECT_EQ(smtp.Transactions()[0].auth_user, "mailer");
    // The log has to show that STARTTLS and AUTH were sent, yet hold the password in none of the
    // forms in which it can travel.
    const std::string log = client.Log().Text();
    EXPECT_NE(log.find("> STARTTLS"), std::string::npos) << log;
    EXPECT_NE(log.find("> AUTH "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret-Pw"), std::string::npos) << log;
    // AUTH PLAIN sends NUL, user, NUL, password in base64. The length is given explicitly, 1 + 6 +
    // 1 + 9 = 17, because the text begins with a NUL and would otherwise be taken as empty.
    EXPECT_EQ(log.find(QByteArray("\0mailer\0s3cret-Pw", 17).toBase64().toStdString()), std::string::npos)
        << log;
    // AUTH LOGIN sends the password in base64 on its own, which gives a different string from the
    // PLAIN form.
    EXPECT_EQ(log.find(QByteArray("s3cret-Pw").toBase64().toStdString()), std::string::npos) << log;

    std::string text;
    settings.password = "wrong";
    // A new client for each attempt, so that it connects and logs in with the settings as they are
    // now.
    EXPECT_EQ(KindOf([&] { SmtpClient(settings).Send(mail); }, &text), NetErrorKind::Login) << text;
    // No user name: no login, and this server wants one.
    settings.user.clear();
    // Without a login attempt the refusal comes from a mail command, so the kind is Protocol and
    // not Login. 530 is the SMTP reply for authentication required.
    EXPECT_EQ(KindOf([&] { SmtpClient(settings).Send(mail); }, &text), NetErrorKind::Protocol) << text;
    EXPECT_NE(text.find("530"), std::string::npos) << text;
    // A certificate nobody vouches for stops the exchange before the login.
    settings = At(smtp.Address(), "mailer", "s3cret-Pw");
    // At() builds fresh settings without a ca_file, so nothing vouches for the server's
    // certificate although the user and password are right.
    EXPECT_EQ(KindOf([&] { SmtpClient(settings).Send(mail); }, &text), NetErrorKind::Tls) << text;
    // Still the one transaction from the start: none of the three refused attempts got a message
    // through.
    EXPECT_EQ(smtp.Transactions().size(), 1u);
}

// --- POP3 ---

class Pop3Peer : public ::testing::Test {
protected:
    // The members, servers included, are constructed before SetUp runs. A fatal failure here keeps
    // the test body from running against a server that did not start.
    void SetUp() override {
        ASSERT_EQ(smtp.Error(), "");
        ASSERT_EQ(pop.Error(), "");
    }
    // Fills the mailbox over SMTP, so that the POP3 server serves messages our own client wrote.
    // The sending order matters: the tests rely on index 1 being the one with the attachment.
    void SendThree() {
        WriteFile(dir / "Fax0101990001.tif", tiff);
        SmtpClient client(At(smtp.Address()));
        OutgoingMail mail;
        mail.from = {"ann@example.com", "Ann"};
        mail.to = {{"alice@example.com", ""}};
        for (const char* subject : {"first", "Zweite Übersicht", "third"}) {
            mail.subject = subject;
            // The same mail object is sent three times, so the second message's attachment has to
            // be dropped before the third.
            mail.attachments.clear();
            if (mail.subject != "first" && mail.subject != "third")
                mail.attachments = {dir / "Fax0101990001.tif"};
            client.Send(mail);
        }
        ASSERT_TRUE(box.WaitForMessages(3, 10000));
    }
    ServerSettings Login() { return At(pop.Address(), "alice", "pop-secret"); }

    TempDir dir;
    const std::string tiff = test::TestFileBytes(120000);
    // Must stay ahead of both servers: members are initialised in order of declaration, and smtp
    // and pop are built from box. Destruction runs the other way, so the box goes after them.
    test::Mailbox box;
    test::SmtpServer smtp{box};
    test::Pop3Server pop{box};
};

TEST_F(Pop3Peer, ListsHeadersRetrievesSavesAndDeletes) {
    SendThree();
    Pop3Client client(Login());
    Recorder rec;
    client.SetEvents(rec.Events());
    client.Login();
    ASSERT_EQ(client.MessageCount(), 3);
    std::vector<std::string> subjects;
    for (int i = 0; i < 3; ++i) {
        // Indexes count from 0 here, whereas POP3 itself numbers messages from 1.
        EXPECT_GT(client.GetSize(i), 0u);
        const MessageHeaders h = client.RetrieveHeaders(i);
        EXPECT_EQ(h.from.address, "ann@example.com");
        subjects.push_back(h.subject);
    }
    EXPECT_EQ(subjects, (std::vector<std::string>{"first", "Zweite Übersicht", "third"}));
    // Base64 makes four characters of every three bytes, so 120000 bytes become 160000 before line
    // breaks and headers. The reported size must therefore exceed that of the file.
    EXPECT_GT(client.GetSize(1), tiff.size()); // the one with the attachment

    // Drops what the header calls may have reported, so the percentages checked below belong to
    // Retrieve alone.
    rec.percents.clear();
    const IncomingMail mail = client.Retrieve(1);
    ASSERT_EQ(mail.attachments.size(), 1u);
    EXPECT_EQ(mail.attachments[0].name, "Fax0101990001.tif");
    fs::create_directories(dir / "Attachments");
    const fs::path saved = SaveAttachment(mail.attachments[0], dir / "Attachments");
    EXPECT_TRUE(ReadFile(saved) == tiff) << "saved attachment differs";
    ASSERT_FALSE(rec.percents.empty());
    EXPECT_EQ(rec.percents.back(), 100);

    // POP3 only marks a message on DELE and removes it once the session ends with QUIT, so the
    // deletion counts after Logout.
    client.Delete(2);
    client.Logout();
    // Headers came by TOP, one whole message by RETR, one deletion.
    ASSERT_TRUE(pop.WaitForLog("Logged out", 10000)) << pop.Log();
    const std::string log = pop.Log();
    // The number before the slash is a count of commands: three header calls gave three TOPs. In
    // del=1/3 one message out of three was deleted.
    EXPECT_NE(log.find("top=3/"), std::string::npos) << log;
    EXPECT_NE(log.find("retr=1/"), std::string::npos) << log;
    EXPECT_NE(log.find("del=1/3"), std::string::npos) << log;
    EXPECT_EQ(pop.Logins(), 1); // one connection for the whole session

    client.Login();
    // The same client can log in again after Logout and reads a new list, now without the third
    // message.
    ASSERT_EQ(client.MessageCount(), 2);
    EXPECT_EQ(client.RetrieveHeaders(0).subject, "first");
    EXPECT_EQ(client.RetrieveHeaders(1).subject, "Zweite Übersicht");
    // A cancelled session forgets its deletions.
    client.Delete(0);
    client.Cancel();
    client.Login();
    // The marked message is still there, since a session that ends without QUIT removes nothing.
    EXPECT_EQ(client.MessageCount(), 2);
    client.Logout();
    EXPECT_EQ(box.Messages().size(), 2u);
}

TEST_F(Pop3Peer, RefusedLoginGivesTheServersText) {
    ServerSettings s = Login();
    s.password = "wrong";
    Pop3Client client(s);
    std::string text;
    EXPECT_EQ(KindOf([&] { client.Login(); }, &text), NetErrorKind::Login);
    // The server's own wording has to reach the caller, because it is what tells a user why the
    // login was refused.
    EXPECT_NE(text.find("Authentication failed"), std::string::npos) << text;
    EXPECT_EQ(client.Log().Text().find("wrong"), std::string::npos) << client.Log().Text();
    EXPECT_EQ(KindOf([&] { client.RetrieveHeaders(0); }), NetErrorKind::Message); // no list without a login
}

TEST(Pop3TlsPeer, StlsWhenOfferedAndTheCertificateIsChecked) {
    test::SelfSignedCert cert;
    ASSERT_TRUE(cert.Ok()) << cert.Error();
    test::Mailbox box;
    // Put straight into the mailbox as raw text, so this test needs no SMTP server.
    box.Deliver("From: ann@example.com\r\nSubject: over TLS\r\n\r\nhello\r\n");
    test::Pop3Server pop(box, {"alice", "pop-secret", &cert});
    ASSERT_EQ(pop.Error(), "");
    ServerSettings s = At(pop.Address(), "alice", "pop-secret");
    s.ca_file = cert.Cert();
    Pop3Client client(s);
    client.Login();
    ASSERT_EQ(client.MessageCount(), 1);
    // The CRLF line end of the message arrives as a plain newline in the decoded body.
    EXPECT_EQ(client.Retrieve(0).body, "hello\n");
    client.Logout();
    EXPECT_NE(client.Log().Text().find("> STLS"), std::string::npos) << client.Log().Text();
    EXPECT_NE(pop.Log().find("method=PLAIN, rip=127.0.0.1, lip=127.0.0.1, mpid="), std::string::npos);
    // The server's own log confirms the encryption independently of what the client wrote down.
    EXPECT_NE(pop.Log().find(", TLS, "), std::string::npos) << pop.Log();

    std::string text;
    EXPECT_EQ(KindOf([&] { Pop3Client(At(pop.Address(), "alice", "pop-secret")).Login(); }, &text),
              NetErrorKind::Tls)
        << text;
    // Only the first client's login is counted: the second stopped at the certificate, before its
    // password was sent.
    EXPECT_EQ(pop.Logins(), 1);
}

// --- FTP ---

TEST(FtpPeer, UploadListDownloadDeleteAndAMaskedLog) {
    test::FtpServer ftp;
    ASSERT_EQ(ftp.Error(), "");
    TempDir dir;
    const std::string zip = test::TestFileBytes(200000);
    WriteFile(dir / "VF001Fax0101990001.zip", zip);

    FtpClient client(At(ftp.Address(), "ftpuser", "ftp-secret"));
    Recorder rec;
    client.SetEvents(rec.Events());
    client.SetLogFile(dir / "svfax.log");
    client.Login();
    std::string text;
    // The directory does not exist yet, so the server answers 550. The same session then enters it
    // once it has been created, so a refused command must not end the session.
    EXPECT_EQ(KindOf([&] { client.ChangeDir("ovvirtualfaxes"); }, &text), NetErrorKind::Protocol);
    EXPECT_NE(text.find("550"), std::string::npos) << text;
    fs::create_directories(ftp.Root() / "ovvirtualfaxes");
    client.ChangeDir("ovvirtualfaxes");

    client.Upload(dir / "VF001Fax0101990001.zip", "002VF001Fax0101990001.zip");
    EXPECT_TRUE(ReadFile(ftp.Root() / "ovvirtualfaxes" / "002VF001Fax0101990001.zip") == zip);
    // The sum of the reported increments has to match the 200000 bytes of the file. It is compared
    // before the download, which reports to the same recorder.
    EXPECT_EQ(rec.bytes, zip.size());
    ASSERT_FALSE(rec.percents.empty());
    EXPECT_EQ(rec.percents.back(), 100);
    // Written directly into the server's directory, so the listing also holds a file this client
    // never uploaded.
    WriteFile(ftp.Root() / "ovvirtualfaxes" / "003VF001Fax0101990002.zip", "other");

    auto names = client.NameList();
    // The order of a listing is up to the server, so sort before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"002VF001Fax0101990001.zip", "003VF001Fax0101990002.zip"}));

    fs::create_directories(dir / "RecvFaxes");
    const fs::path local = dir / "RecvFaxes" / "002VF001Fax0101990001.zip";
    client.Download("002VF001Fax0101990001.zip", local);
    EXPECT_TRUE(ReadFile(local) == zip);
    struct stat st {};
    ASSERT_EQ(::stat(local.c_str(), &st), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    client.Delete("002VF001Fax0101990001.zip");
    EXPECT_FALSE(fs::exists(ftp.Root() / "ovvirtualfaxes" / "002VF001Fax0101990001.zip"));
    // A failed download leaves the local file as it was and no part behind.
    EXPECT_EQ(KindOf([&] { client.Download("002VF001Fax0101990001.zip", local); }), NetErrorKind::Protocol);
    EXPECT_TRUE(ReadFile(local) == zip);
    // One entry means just the earlier download: a partial file under another name would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "RecvFaxes"), fs::directory_iterator()), 1);
    // Names are plain names: nothing goes out for these.
    for (const char* bad : {"../x.zip", "a/b.zip", "x.zip\r\nDELE y.zip", ".."})
        EXPECT_EQ(KindOf([&] { client.Delete(bad); }), NetErrorKind::Message) << bad;
    // CR LF ends an FTP command, so this name would put a second command, DELE y, on the wire. The
    // kind Message, not Protocol, shows that the client refused it itself, and the log check below
    // confirms it was never sent.
    EXPECT_EQ(KindOf([&] { client.ChangeDir("x\r\nDELE y"); }), NetErrorKind::Message);
    client.Logout();
    // A single login covers everything above, including the refused commands and the failed
    // download.
    EXPECT_EQ(ftp.Logins(), 1);
    EXPECT_NE(ftp.Log().find("<- QUIT"), std::string::npos);

    ASSERT_TRUE(client.SaveLog());
    const std::string log = ReadFile(dir / "svfax.log");
    EXPECT_NE(log.find("> PASS **********\r\n"), std::string::npos) << log; // one '*' per character
    EXPECT_EQ(log.find("ftp-secret"), std::string::npos) << log;
    EXPECT_NE(log.find("> STOR 002VF001Fax0101990001.zip"), std::string::npos) << log;
    EXPECT_EQ(log.find("DELE y"), std::string::npos) << log;

    EXPECT_EQ(KindOf([&] { FtpClient(At(ftp.Address(), "ftpuser", "wrong")).Login(); }), NetErrorKind::Login);
}

TEST(FtpPeer, AuthTlsWhenOffered) {
    test::SelfSignedCert cert;
    ASSERT_TRUE(cert.Ok()) << cert.Error();
    test::FtpServer ftp({"ftpuser", "ftp-secret", &cert});
    ASSERT_EQ(ftp.Error(), "");
    TempDir dir;
    WriteFile(dir / "a.zip", test::TestFileBytes(5000));
    ServerSettings s = At(ftp.Address(), "ftpuser", "ftp-secret");
    s.ca_file = cert.Cert();
    FtpClient client(s);
    client.Login();
    client.Upload(dir / "a.zip", "a.zip");
    // Fetched under a second local name, so the round trip over the data connection can be
    // compared with the source file.
    client.Download("a.zip", dir / "b.zip");
    client.Logout();
    EXPECT_TRUE(ReadFile(dir / "b.zip") == ReadFile(dir / "a.zip"));
    const std::string log = ftp.Log();
    EXPECT_NE(log.find("<- AUTH TLS"), std::string::npos) << log;
    EXPECT_NE(log.find("<- PROT P"), std::string::npos) << log; // the data is encrypted as well
}

// --- Time-outs and cancelling ---

struct Silent {
    const char* what;
    // Blocks until the transfer ends or throws. The control may be null, as in the time-out test,
    // which cancels nothing.
    std::function<void(const ServerSettings&, TransferControl*)> run;
};

// Every row makes the first call that has to wait for the server's greeting. SMTP connects within
// Send, so it needs a message with a recipient; POP3 and FTP get there through Login.
std::vector<Silent> SilentRows() {
    return {
        {"smtp",
         [](const ServerSettings& s, TransferControl* c) {
             OutgoingMail mail;
             mail.to = {{"ann@example.com", ""}};
             SmtpClient(s, c).Send(mail);
         }},
        {"pop3", [](const ServerSettings& s, TransferControl* c) { Pop3Client(s, c).Login(); }},
        {"ftp", [](const ServerSettings& s, TransferControl* c) { FtpClient(s, c).Login(); }},
    };
}

TEST(NetTimeouts, AServerThatStopsAnsweringGivesTheTimeOut) {
    test::SilentServer silent;
    ASSERT_NE(silent.Port(), 0);
    for (const auto& row : SilentRows()) {
        const auto start = Clock::now();
        std::string text;
        EXPECT_EQ(KindOf([&] { row.run(At(silent.Address(), "u", "p", 2), nullptr); }, &text),
                  NetErrorKind::Timeout)
            << row.what << ": " << text;
        const auto took = Clock::now() - start;
        // The lower limit shows that the client really waited and did not fail at once. It lies
        // below the 2 seconds set to leave room for timer tolerance, and the upper limit allows
        // for a slow machine.
        EXPECT_GE(took, std::chrono::milliseconds(1500)) << row.what;
        EXPECT_LT(took, std::chrono::seconds(10)) << row.what;
        EXPECT_NE(text.find("did not answer within 2 seconds"), std::string::npos) << text;
    }
}

TEST(NetTimeouts, CancelStopsATransferFromAnotherThread) {
    test::SilentServer silent;
    for (const auto& row : SilentRows()) {
        // A new control per row, because a cancelled one stays cancelled.
        TransferControl control;
        Clock::time_point cancelled;
        // Cancelled while the transfer waits for the server's greeting.
        std::thread canceller([&, before = silent.Connections()] {
            // The limit lets this thread end, and join() return, even if no connection is ever
            // made.
            const auto until = Clock::now() + std::chrono::seconds(60);
            // The count was taken before the transfer started, so a change means that this row has
            // connected, not an earlier one.
            while (silent.Connections() == before && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cancelled = Clock::now();
            control.Cancel();
        });
        EXPECT_EQ(KindOf([&] { row.run(At(silent.Address(), "u", "p", 60), &control); }),
                  NetErrorKind::Cancelled)
            << row.what;
        // Taken before join() so that waiting for the other thread is not measured.
        const auto ended = Clock::now();
        // The other thread writes the cancel time; only after join() may it be read here without a
        // race.
        canceller.join();
        EXPECT_LT(ended - cancelled, std::chrono::seconds(20)) << row.what; // not the minute's time-out
        // A control once cancelled stops the next transfer at once, until reset.
        EXPECT_EQ(KindOf([&] { row.run(At(silent.Address(), "u", "p", 60), &control); }),
                  NetErrorKind::Cancelled);
    }
}

TEST(UiTransfer, RunsOffTheUiThreadWhileItsEventsAndCancelStayOnIt) {
    test::Mailbox box;
    test::SmtpServer smtp(box);
    ASSERT_EQ(smtp.Error(), "");
    // Lives on the UI thread and receives the queued events, so the callbacks run on that thread.
    QObject context;
    std::vector<TransferStep> steps;
    bool steps_on_ui_thread = true;
    TransferEvents events =
        QueuedEvents(&context, {[&](TransferStep s) {
                                    // Touched on the UI thread only, so the vector needs no lock
                                    // although the transfer runs elsewhere.
                                    steps.push_back(s);
                                    steps_on_ui_thread &=
                                        QThread::currentThread() == QCoreApplication::instance()->thread();
                                },
                                {},
                                {}});
    OutgoingMail mail;
    mail.to = {{"ann@example.com", ""}};
    SmtpClient client(At(smtp.Address()));
    client.SetEvents(events);
    bool worked_off_ui_thread = false;
    RunOffUiThread([&] {
        worked_off_ui_thread = QThread::currentThread() != QCoreApplication::instance()->thread();
        client.Send(mail);
    });
    // Delivers events that were queued by the transfer but not yet handled when RunOffUiThread
    // returned. Without it the last step, Sent, could still be missing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(worked_off_ui_thread);
    EXPECT_TRUE(steps_on_ui_thread);
    EXPECT_EQ(steps.back(), TransferStep::Sent);

    // The Cancel button: a timer on the UI thread cancels a transfer that would wait a minute.
    test::SilentServer silent;
    TransferControl control;
    int ticks = 0;
    Clock::time_point cancelled;
    QTimer cancel;
    // Pressed once the transfer waits for the server's greeting, after a few ticks of the UI.
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        // The ticks arrive only if the UI thread keeps handling events while the transfer runs, so
        // three of them show that the window would stay responsive. The Cancelled() test keeps
        // later ticks from overwriting the recorded time.
        if (++ticks >= 3 && silent.Connections() >= 1 && !control.Cancelled()) {
            cancelled = Clock::now();
            control.Cancel();
        }
    });
    cancel.start(100);
    // The error is thrown on the worker thread but caught here, so RunOffUiThread has to carry it
    // over to its caller.
    EXPECT_EQ(KindOf([&] {
                  RunOffUiThread([&] { Pop3Client(At(silent.Address(), "u", "p", 60), &control).Login(); });
              }),
              NetErrorKind::Cancelled);
    EXPECT_GE(ticks, 3);
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(20)); // not the minute's time-out
}

} // namespace
} // namespace ov::net
