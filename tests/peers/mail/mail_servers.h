#pragma once
// Real mail and FTP servers on 127.0.0.1 for tests, each in a temporary folder of its own and
// stopped with the object:
//   SmtpServer  aiosmtpd delivering into a maildir (smtp_server.py), optionally offering STARTTLS
//               and asking for authentication;
//   Pop3Server  dovecot serving one passwd-file user's maildir over POP3 (ssl=no, or STARTTLS with
//               plain-text logins refused before it);
//   FtpServer   pyftpdlib with one user and a root folder (ftp_server.py), optionally AUTH TLS;
//   SilentServer a port that takes connections and never answers (Connections() counts them);
//   SelfSignedCert a throwaway certificate for 127.0.0.1 and localhost (openssl).
//
// The SMTP server writes into a maildir that the POP3 server can read: Mailbox() makes it and
// gives both servers the same owner. Dovecot serves no mail as root, so a root test run gives the
// mailbox and both servers the system user "mail".
#include "tests/support/test_support.h"

#include <QProcess>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {

class SelfSignedCert {
public:
    SelfSignedCert();
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    std::filesystem::path Cert() const { return dir_ / "cert.pem"; }
    std::filesystem::path Key() const { return dir_ / "key.pem"; }

private:
    TempDir dir_;
    bool ok_ = false;
    std::string error_;
};

// A maildir ("new", "cur", "tmp") in a folder of its own that the mail servers may write and read.
class Mailbox {
public:
    Mailbox();
    const std::filesystem::path& Folder() const { return folder_; }
    // The name the mail servers run as ("" for the current user).
    const std::string& ServerUser() const { return server_user_; }
    // Puts a message into "new" as a mail server would.
    void Deliver(const std::string& raw_message);
    // The message files in "new" and "cur", oldest first.
    std::vector<std::filesystem::path> Messages() const;
    // Waits until at least `count` messages are there.
    bool WaitForMessages(size_t count, int timeout_ms) const;

private:
    TempDir dir_;
    std::filesystem::path folder_;
    std::string server_user_;
    unsigned uid_ = 0, gid_ = 0;
    int delivered_ = 0;
};

// One accepted SMTP transaction as the server saw it.
struct SmtpTransaction {
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    bool tls = false;
    std::string auth_user; // "" without authentication
};

class SmtpServer {
public:
    struct Options {
        const SelfSignedCert* tls = nullptr;  // offer STARTTLS with this certificate
        std::string auth_user, auth_password; // ask for authentication (after STARTTLS when offered)
    };
    SmtpServer(const Mailbox& mailbox, const Options& options);
    explicit SmtpServer(const Mailbox& mailbox) : SmtpServer(mailbox, Options{}) {}
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    // Empty when the server runs; else what went wrong.
    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    // "127.0.0.1:PORT", as the program's server settings take it.
    std::string Address() const;
    std::vector<SmtpTransaction> Transactions() const;

private:
    TempDir dir_;
    std::unique_ptr<QProcess> process_;
    std::string error_;
    int port_ = 0;
};

class Pop3Server {
public:
    struct Options {
        std::string user = "alice", password = "pop-secret";
        const SelfSignedCert* tls = nullptr; // STARTTLS; plain-text logins only after it
    };
    Pop3Server(const Mailbox& mailbox, const Options& options);
    explicit Pop3Server(const Mailbox& mailbox) : Pop3Server(mailbox, Options{}) {}
    ~Pop3Server();
    Pop3Server(const Pop3Server&) = delete;
    Pop3Server& operator=(const Pop3Server&) = delete;

    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    std::string Address() const;
    std::string Log() const;
    // Waits until the log holds `text` (dovecot writes a session's summary after it has ended).
    bool WaitForLog(const std::string& text, int timeout_ms) const;
    // Successful logins so far.
    int Logins() const;

private:
    bool StartAt(const Mailbox& mailbox, const Options& options, int port);
    TempDir dir_;
    std::unique_ptr<QProcess> process_;
    std::string error_;
    int port_ = 0;
};

class FtpServer {
public:
    struct Options {
        std::string user = "ftpuser", password = "ftp-secret";
        const SelfSignedCert* tls = nullptr; // offer AUTH TLS
    };
    explicit FtpServer(const Options& options);
    FtpServer() : FtpServer(Options{}) {}
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    const std::string& Error() const { return error_; }
    int Port() const { return port_; }
    std::string Address() const;
    // The user's root folder.
    std::filesystem::path Root() const { return dir_ / "root"; }
    // Every command and reply (the PASS argument masked by the server).
    std::string Log() const;
    int Logins() const;

private:
    TempDir dir_;
    std::unique_ptr<QProcess> process_;
    std::string error_;
    int port_ = 0;
};

// n bytes of every value, then the sequences that would end SMTP or POP3 data if it went out
// unencoded: a file to send and compare.
std::string TestFileBytes(size_t n);

// A message file as Python's email package reads it (read_message.py): an independent reader.
struct MessageView {
    bool ok = false;
    std::string error;
    std::vector<std::string> from, from_names, to, to_names;
    std::string subject, body;
    std::vector<std::string> headers; // header names in order
    struct Attachment {
        std::string name, type, data;
    };
    std::vector<Attachment> attachments;
};
MessageView ReadMessage(const std::filesystem::path& file);

// Listens on 127.0.0.1 and never accepts: the kernel completes each connection, and the client
// then waits for a greeting that never comes.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int Port() const { return port_; }
    std::string Address() const;
    // Connections made so far; each is taken and held open, still without an answer.
    int Connections();

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

} // namespace ov::test
