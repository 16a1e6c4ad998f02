#include "tests/peers/mail/mail_servers.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace ov::test {
namespace fs = std::filesystem;

namespace {

// Joined with the process id in dovecot's instance_name, so that neither two servers in one test
// program nor two programs running at once share a name.
std::atomic<int> instance_counter{0};

// Asks the process to end and kills it only after 5 seconds, which gives a server with child
// processes time to end them too. A null pointer is left alone, so a second call does nothing.
void Stop(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    p.reset();
}

QString Q(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Starts a fixture script (python3 and its arguments) and reads the "READY <port>" it prints;
// 0 when it does not come.
int StartScript(std::unique_ptr<QProcess>& process, const QStringList& args, std::string& error) {
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start("/usr/bin/python3", args);
    if (!process->waitForStarted(10000)) {
        error = "python3 does not start";
        return 0;
    }
    QProcess& p = *process;
    QDeadlineTimer deadline(20000);
    // Ends at the first whole line, after 20 seconds, or when the script exits, so a script that
    // fails early is reported without waiting out the deadline.
    while (!p.canReadLine() && !deadline.hasExpired() && p.state() != QProcess::NotRunning)
        p.waitForReadyRead(200);
    const std::string line = p.readLine().trimmed().toStdString();
    // rfind with position 0 is a prefix test. "READY " has six characters, so "READY 2525" gives
    // 2525 below; with other output, the line and the script's standard error go into the message.
    if (line.rfind("READY ", 0) != 0) {
        error = "server did not start: " + line + p.readAllStandardError().toStdString();
        return 0;
    }
    return std::stoi(line.substr(6));
}

// A port that nothing listens on just now.
int FreePort() {
    // The port in the zeroed address is 0, which makes the kernel choose a free one, and
    // getsockname tells which. The socket is closed again before the caller uses the number, so
    // another process can take the port in between; Pop3Server therefore tries more than once. The
    // result is 0 when bind fails.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Connects and reads the first line the server says; "" when it does not answer.
std::string Greeting(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // A server may accept and then stay silent. Without a limit the read would block, and the
        // caller's deadline would never be looked at.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.assign(buf, size_t(n));
    }
    ::close(fd);
    return got;
}

std::string LoopbackAddress(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Counts lines, not hits: the comparison adds 0 or 1, so a line that holds the needle twice counts
// once.
int CountLines(const std::string& text, const std::string& needle) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.find(needle) != std::string::npos;
    return n;
}

// Giving a file to another user takes root, so callers come here only as root or when the mailbox
// has a server user, which it has only under root.
void Own(const fs::path& p, unsigned uid, unsigned gid) {
    if (::chown(p.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + p.string());
}

} // namespace

SelfSignedCert::SelfSignedCert() {
    auto r = Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
                  Key().string(), "-out", Cert().string()});
    ok_ = r.exit_code == 0 && fs::exists(Cert()) && fs::exists(Key());
    if (!ok_) error_ = "openssl: " + r.out;
    // The servers may run as another user (see Mailbox).
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    if (ok_) fs::permissions(Key(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

Mailbox::Mailbox() {
    uid_ = ::geteuid();
    gid_ = ::getegid();
    // Only root can switch users, so only then is server_user_ set. Otherwise it stays empty,
    // which tells the servers to run as the test's own user.
    if (uid_ == 0) {
        passwd* pw = ::getpwnam("mail");
        if (!pw) throw std::runtime_error("no system user \"mail\" to run the mail servers as");
        server_user_ = "mail";
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    folder_ = dir_ / "Maildir";
    for (const char* sub : {"new", "cur", "tmp"})
        fs::create_directories(folder_ / sub);
    if (::geteuid() == 0) {
        // The temporary folder changes owner as well: the mail user has to pass through it to
        // reach the Maildir, and dovecot is given it as the home directory.
        Own(dir_.path(), uid_, gid_);
        for (const auto& p : {folder_, folder_ / "new", folder_ / "cur", folder_ / "tmp"})
            Own(p, uid_, gid_);
    }
}

// Delivers the way Maildir prescribes: the message is written in full under tmp and then renamed
// into new, so a reader of new never meets half a file. The owner is changed before the rename for
// the same reason. The counter keeps names apart within one second, as in
// 1700000000.ovtest1.localhost and 1700000000.ovtest2.localhost.
void Mailbox::Deliver(const std::string& raw_message) {
    const std::string name =
        std::to_string(::time(nullptr)) + ".ovtest" + std::to_string(++delivered_) + ".localhost";
    WriteFile(folder_ / "tmp" / name, raw_message);
    if (::geteuid() == 0) Own(folder_ / "tmp" / name, uid_, gid_);
    fs::rename(folder_ / "tmp" / name, folder_ / "new" / name);
}

std::vector<fs::path> Mailbox::Messages() const {
    std::vector<fs::path> files;
    // Mail programs move messages from new to cur once they have seen them, so both folders are
    // listed. The error code keeps a folder that cannot be opened from throwing; it adds no files.
    for (const char* sub : {"new", "cur"}) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder_ / sub, ec))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    // Compares file names without their folders; whole paths would put everything in cur before
    // everything in new.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() < b.filename().string();
    });
    return files;
}

bool Mailbox::WaitForMessages(size_t count, int timeout_ms) const {
    QDeadlineTimer deadline(timeout_ms);
    // The messages are counted before the deadline is checked, so a timeout of 0 still succeeds
    // when enough are there. More than `count` is also a success.
    while (Messages().size() < count) {
        if (deadline.hasExpired()) return false;
        WaitForEvents(50);
    }
    return true;
}

SmtpServer::SmtpServer(const Mailbox& mailbox, const Options& options) {
    QStringList args{OV_MAIL_PEERS_DIR "/smtp_server.py", "--maildir", Q(mailbox.Folder()), "--log",
                     Q(dir_ / "transactions.jsonl")};
    if (options.tls) args << "--tls-cert" << Q(options.tls->Cert()) << "--tls-key" << Q(options.tls->Key());
    if (!options.auth_user.empty())
        args << "--auth" << QString::fromStdString(options.auth_user + ":" + options.auth_password);
    if (!mailbox.ServerUser().empty()) {
        args << "--user" << QString::fromStdString(mailbox.ServerUser());
        // The transaction log is written after the switch.
        if (passwd* pw = ::getpwnam(mailbox.ServerUser().c_str())) Own(dir_.path(), pw->pw_uid, pw->pw_gid);
    }
    port_ = StartScript(process_, args, error_);
}

SmtpServer::~SmtpServer() {
    Stop(process_);
}

std::string SmtpServer::Address() const {
    return LoopbackAddress(port_);
}

std::vector<SmtpTransaction> SmtpServer::Transactions() const {
    std::vector<SmtpTransaction> out;
    std::istringstream in(ReadFile(dir_ / "transactions.jsonl"));
    for (std::string line; std::getline(in, line);) {
        // The log holds one JSON object per line. A key that is absent gives an empty string, an
        // empty list or false, not an error.
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        SmtpTransaction t;
        t.mail_from = o["mail_from"].toString().toStdString();
        for (const auto& r : o["rcpt_tos"].toArray())
            t.rcpt_tos.push_back(r.toString().toStdString());
        t.tls = o["tls"].toBool();
        t.auth_user = o["auth"].toString().toStdString();
        out.push_back(t);
    }
    return out;
}

Pop3Server::Pop3Server(const Mailbox& mailbox, const Options& options) {
    // port_ stays 0 until StartAt has seen a greeting, so it also serves as the sign of success.
    // Each attempt asks for a new port in case the last one was taken meanwhile, and error_ keeps
    // only the latest failure.
    for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
        error_.clear();
        if (!StartAt(mailbox, options, FreePort())) Stop(process_);
    }
}

bool Pop3Server::StartAt(const Mailbox& mailbox, const Options& options, int port) {
    const bool root = ::geteuid() == 0;
    // getpwuid and getpwnam may return the same static record, so after the second call `me` may
    // describe the mail user. Its name is read below only when not root; ServerUser() is then
    // empty and mail_user is `me` itself.
    passwd* me = ::getpwuid(::geteuid());
    passwd* mail_user = mailbox.ServerUser().empty() ? me : ::getpwnam(mailbox.ServerUser().c_str());
    group* me_group = ::getgrgid(::getegid());
    if (!me || !mail_user || !me_group) {
        error_ = "cannot look up the users to run dovecot as";
        return false;
    }
    // Named after the port, so a second attempt on another port does not meet sockets and state
    // left by the first.
    const std::string base = (dir_ / ("run" + std::to_string(port))).string();
    fs::create_directories(base);
    // Only the name and password fields are filled, for example "anna:{PLAIN}pw::::::". The uid,
    // gid and home come from the static userdb in the configuration.
    WriteFile(dir_ / "passwd", options.user + ":{PLAIN}" + options.password + "::::::\n");
    // Dovecot's authentication process runs as its own user.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir_.path(), readable);
    fs::permissions(dir_ / "passwd", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
    std::ostringstream c;
    // All paths lie in this object's folder, so an installed dovecot is not disturbed.
    // first_valid_uid is lowered because dovecot by default refuses mail users with low ids, such
    // as the system user "mail". The empty chroot settings matter without root, which chroot
    // requires, and port 0 switches the pop3s listener off. Passwords are accepted without TLS, so
    // tests can log in over a plain connection.
    c << "base_dir = " << base << "\n"
      << "state_dir = " << base << "\n"
      << "instance_name = ovtest" << instance_counter++ << "-" << ::getpid() << "\n"
      << "protocols = pop3\n"
      << "listen = 127.0.0.1\n"
      << "log_path = " << (dir_ / "dovecot.log").string() << "\n"
      << "auth_mechanisms = plain login\n"
      << "disable_plaintext_auth = no\n"
      << "first_valid_uid = 1\n"
      << "mail_location = maildir:" << mailbox.Folder().string() << "\n"
      << "pop3_uidl_format = %08Xu%08Xv\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
      << (dir_ / "passwd").string() << "\n}\n"
      << "userdb {\n  driver = static\n  args = uid=" << mail_user->pw_uid << " gid=" << mail_user->pw_gid
      << " home=" << mailbox.Folder().parent_path().string() << "\n}\n"
      << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = "
      << port << "\n  }\n  inet_listener pop3s {\n    port = 0\n  }\n}\n"
      << "service anvil {\n  chroot =\n}\n";
    // Without root dovecot cannot switch to the separate accounts it uses by default, so each of
    // these settings names the current user.
    if (!root) {
        // Everything runs as the test's own user.
        c << "default_login_user = " << me->pw_name << "\n"
          << "default_internal_user = " << me->pw_name << "\n"
          << "default_internal_group = " << me_group->gr_name << "\n"
          << "service auth-worker {\n  user = " << me->pw_name << "\n}\n";
    }
    if (options.tls) {
        // The "<" makes dovecot read the value from the file; without it the path itself would be
        // taken as the certificate or key.
        c << "ssl = yes\n"
          << "ssl_cert = <" << options.tls->Cert().string() << "\n"
          << "ssl_key = <" << options.tls->Key().string() << "\n";
    } else {
        c << "ssl = no\n";
    }
    WriteFile(dir_ / "dovecot.conf", c.str());

    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // -F keeps dovecot in the foreground. If it went to the background, the process started here
    // would end, the loop below would report a failure, and Stop would not reach the server.
    process_->start("dovecot", {"-F", "-c", Q(dir_ / "dovecot.conf")});
    if (!process_->waitForStarted(10000)) {
        error_ = "dovecot does not start";
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (process_->state() == QProcess::NotRunning) {
            error_ = "dovecot ended: " + process_->readAll().toStdString() + Log();
            return false;
        }
        // "+OK" opens a POP3 greeting. Waiting for it shows that the login service answers, which
        // an accepted connection alone would not.
        if (Greeting(port).rfind("+OK", 0) == 0) {
            port_ = port;
            return true;
        }
        // Serves as a pause of 100 ms that is cut short when dovecot exits.
        process_->waitForFinished(100);
    }
    error_ = "dovecot does not answer on port " + std::to_string(port) + ": " + Log();
    return false;
}

Pop3Server::~Pop3Server() {
    Stop(process_);
}

std::string Pop3Server::Address() const {
    return LoopbackAddress(port_);
}

std::string Pop3Server::Log() const {
    return ReadFile(dir_ / "dovecot.log");
}

bool Pop3Server::WaitForLog(const std::string& text, int timeout_ms) const {
    QDeadlineTimer deadline(timeout_ms);
    // Searches the whole log each time, so text written before the call counts too.
    while (Log().find(text) == std::string::npos) {
        if (deadline.hasExpired()) return false;
        WaitForEvents(50);
    }
    return true;
}

int Pop3Server::Logins() const {
    return CountLines(Log(), "pop3-login: Info: Login:");
}

FtpServer::FtpServer(const Options& options) {
    fs::create_directories(Root());
    QStringList args{OV_MAIL_PEERS_DIR "/ftp_server.py",
                     "--root",
                     Q(Root()),
                     "--user",
                     QString::fromStdString(options.user),
                     "--password",
                     QString::fromStdString(options.password),
                     "--log",
                     Q(dir_ / "ftp.log")};
    if (options.tls) args << "--tls-cert" << Q(options.tls->Cert()) << "--tls-key" << Q(options.tls->Key());
    port_ = StartScript(process_, args, error_);
}

FtpServer::~FtpServer() {
    Stop(process_);
}

std::string FtpServer::Address() const {
    return LoopbackAddress(port_);
}

std::string FtpServer::Log() const {
    return ReadFile(dir_ / "ftp.log");
}

int FtpServer::Logins() const {
    return CountLines(Log(), "logged in.");
}

// Gives n patterned bytes and a tail of 7. As 7 is odd, each full block of 256 holds every byte
// value once, and i / 256 shifts the next block by one: byte 0 is 0, byte 1 is 7, byte 256 is 1.
// Neighbouring blocks thus differ, and a lost one shows. The tail has a dot alone on its line,
// which ends a message in SMTP and POP3, and a bare line feed, which text conversion would change.
std::string TestFileBytes(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s.push_back(char((i * 7 + i / 256) & 0xFF));
    return s + "\r\n.\r\n.\n";
}

MessageView ReadMessage(const fs::path& file) {
    MessageView view;
    auto r = Run({"/usr/bin/python3", OV_MAIL_PEERS_DIR "/read_message.py", file.string()});
    QJsonParseError parse{};
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &parse).object();
    // Both the exit code and the JSON must be good; otherwise the script's output becomes the
    // error and the other fields stay unfilled.
    if (r.exit_code != 0 || parse.error != QJsonParseError::NoError) {
        view.error = r.out;
        return view;
    }
    auto strings = [&](const char* key) {
        std::vector<std::string> v;
        for (const auto& x : o[key].toArray())
            v.push_back(x.toString().toStdString());
        return v;
    };
    view.ok = true;
    view.from = strings("from");
    view.from_names = strings("from_name");
    view.to = strings("to");
    view.to_names = strings("to_names");
    view.headers = strings("headers");
    view.subject = o["subject"].toString().toStdString();
    view.body = o["body"].toString().toStdString();
    for (const auto& a : o["attachments"].toArray()) {
        // The content travels as hex because a JSON string cannot carry arbitrary bytes: "0d0a"
        // becomes a carriage return and a line feed.
        const QJsonObject ao = a.toObject();
        view.attachments.push_back({ao["name"].toString().toStdString(), ao["type"].toString().toStdString(),
                                    QByteArray::fromHex(ao["data"].toString().toLatin1()).toStdString()});
    }
    return view;
}

SilentServer::SilentServer() {
    // Non-blocking, so that Connections can empty the queue and return. The kernel completes
    // connections to a listening socket before they are accepted, so a client gets through and
    // then waits for a greeting.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

SilentServer::~SilentServer() {
    for (int c : taken_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
}

int SilentServer::Connections() {
    // Accepts until none is waiting and returns the total since the start, not just the new ones.
    // The sockets are kept open until the destructor, as closing one would show the client an end
    // of the connection instead of silence.
    for (int c; fd_ >= 0 && (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        taken_.push_back(c);
    return int(taken_.size());
}

std::string SilentServer::Address() const {
    return LoopbackAddress(port_);
}

} // namespace ov::test
