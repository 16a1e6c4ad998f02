/*
 * Runs a separate cupsd for the tests, on a loopback port and a socket in a temporary folder, and
 * talks to it. The constructor fills the folder, writes the configuration, points CUPS_SERVER and
 * libcups at the new server, starts it and waits until both addresses answer; the destructor stops
 * it. A server that stops early or does not answer is reported through error_. WaitForJob follows
 * a job through lpstat and the server's log, with the id JobIdFromLp takes from lp's output.
 * CUPS_SERVER belongs to the whole process, so client calls go to the PrivateCups made last.
 */
#include "tests/peers/cups/private_cups.h"

#include <cups/cups.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ov::test {
namespace fs = std::filesystem;

namespace {
// Binds to port 0, which makes the kernel pick an unused port, reads the number back and closes
// the socket so that cupsd can take it. Gives -1 when either call fails.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Tells whether a server accepts connections on the loopback port. The connection is closed at
// once; only its success matters.
bool CanConnect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool CanConnect(const std::string& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds, so the zeroed address keeps its closing
    // zero.
    socket_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Debian's policy "authenticated": a job is taken only from the user it names, and only that
// user or an administrator may act on it.
constexpr const char* kAuthenticatedPolicy = R"(<Policy authenticated>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    AuthType Default
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job CUPS-Authenticate-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)";

// Works on a copy, so the mode needed under cupsd does not change that of the built program.
void CopyProgram(const fs::path& from, const fs::path& to, fs::perms mode) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, mode);
}
} // namespace

PrivateCups::PrivateCups(const Options& options) {
    const fs::path root = dir_ / "root", bin = dir_ / "bin", spool = dir_ / "spool", tmp = dir_ / "tmp";
    for (const fs::path& d :
         {root, bin / "filter", bin / "backend", spool, tmp, dir_ / "cache", dir_ / "state", dir_ / "log"})
        fs::create_directories(d);
    // Filters run as "lp" under a root cupsd: they must reach the folder and write temporary files.
    fs::permissions(dir_.path(), fs::perms(0755));
    // Writable by all with the sticky bit, as /tmp is, because filters and the server run as
    // different users.
    fs::permissions(tmp, fs::perms(01777));

    // ServerBin is replaced as a whole, so the rest of the system's folder is linked in. "filter"
    // and "backend" are real folders here because the tests put their own programs in them.
    for (const fs::directory_entry& d : fs::directory_iterator("/usr/lib/cups")) {
        const std::string name = d.path().filename();
        if (name != "filter" && name != "backend") fs::create_symlink(d.path(), bin / name);
    }
    for (const fs::directory_entry& f : fs::directory_iterator("/usr/lib/cups/filter"))
        fs::create_symlink(f.path(), bin / "filter" / f.path().filename());
    for (const fs::path& f : options.filters)
        CopyProgram(f, bin / "filter" / f.filename(), fs::perms(0755));
    // Only the given backends exist on this server; the system's are not linked. Mode 0700
    // matters: cupsd runs a backend as root when group and others have no rights to it.
    for (const fs::path& b : options.backends)
        CopyProgram(b, bin / "backend" / b.filename(), fs::perms(0700));

    const int port = FreePort();
    tcp_ = "127.0.0.1:" + std::to_string(port);
    socket_ = (dir_ / "cups.sock").string();
    // Over the local socket CUPS knows root without a password, and root is an administrator.
    server_ = options.admin_needs_password ? tcp_ : socket_;
    {
        // The enclosing block closes both streams, and so writes the files out, before cupsd reads
        // them.
        std::ofstream conf(root / "cupsd.conf");
        // PreserveJobFiles keeps the documents that CompletedJobs points to, and WaitForJob
        // searches the log for the lines about a job's end.
        conf << "Listen 127.0.0.1:" << port << "\nListen " << socket_ << "\n"
             << "LogLevel debug\nPreserveJobFiles Yes\nBrowsing No\nWebInterface No\nDefaultAuthType Basic\n"
             << "JobRetryInterval 5\n";
        conf << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
        // With a password, both the /admin pages and the listed operations ask for an
        // administrator, since cupsd checks the operation policy apart from the location. Either
        // branch leaves the default policy open for the lines after it.
        if (options.admin_needs_password)
            conf << "<Location /admin>\n  AuthType Basic\n  Require user @SYSTEM\n  Order allow,deny\n"
                 << "  Allow all\n</Location>\n"
                 << "<Policy default>\n  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer "
                    "CUPS-Get-Devices>\n"
                 << "    AuthType Basic\n    Require user @SYSTEM\n    Order deny,allow\n  </Limit>\n";
        else
            conf << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n<Policy default>\n";
        // Closes the policy begun in both branches above; operations not named there are open to
        // all.
        conf << "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        // This only defines the policy. A queue follows it once its printer-op-policy names it.
        if (options.authenticated_policy) conf << kAuthenticatedPolicy;
        std::ofstream files(root / "cups-files.conf");
        // Moves the programs, spool, caches, state and logs into the temporary folder, away from
        // the system's own cupsd.
        files << "ServerBin " << bin.string() << "\nRequestRoot " << spool.string() << "\nTempDir "
              << tmp.string() << "\nCacheDir " << (dir_ / "cache").string() << "\nStateDir "
              << (dir_ / "state").string() << "\nAccessLog " << (dir_ / "log/access_log").string()
              << "\nErrorLog " << (dir_ / "log/error_log").string() << "\nPageLog "
              << (dir_ / "log/page_log").string() << "\nFileDevice No\n";
        // cupsd gives filters and backends an environment of its own making, so variables meant
        // for them must be named here.
        for (const auto& [name, value] : options.set_env)
            files << "SetEnv " << name << " " << value << "\n";
    }
    // Names are relative to the server root and may contain folders, which are made first. The
    // files must be in place before cupsd starts.
    for (const auto& [name, contents] : options.server_root_files) {
        fs::create_directories((root / name).parent_path());
        WriteFile(root / name, contents);
    }
    ::setenv("CUPS_SERVER", server_.c_str(), 1);
    // libcups keeps the server it first used, and its connection to it, until told otherwise.
    cupsSetServer(nullptr);

    // Built before the fork, so the child has nothing left to do but start cupsd.
    const std::string conf = (root / "cupsd.conf").string(), files = (root / "cups-files.conf").string();
    // The -f below keeps cupsd in the foreground, so pid_ is the server itself. If it went into
    // the background, the wait and the signal would meet a process that had already ended.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 1200; ++i) { // up to a minute on a loaded machine
        // Both addresses must answer, because the options decide which of them clients use.
        if (CanConnect(port) && CanConnect(socket_)) return;
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The process has ended and been collected, so its number must not be signalled later;
            // -1 makes the destructor leave it alone.
            pid_ = -1;
            error_ = "cupsd stopped at start-up:\n" + ErrorLog();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // pid_ stays set here, so the destructor still stops a server that was merely slow.
    error_ = "cupsd does not answer:\n" + ErrorLog();
}

PrivateCups::~PrivateCups() {
    // The test for a positive number is essential: kill() with -1, the value after a failed start,
    // would signal every process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // Waiting lets cupsd finish before dir_, which holds its files, is destroyed.
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

// Gives an empty string as long as the server has written no log.
std::string PrivateCups::ErrorLog() const {
    std::error_code ec;
    return fs::exists(dir_ / "log/error_log", ec) ? ReadFile(dir_ / "log/error_log") : std::string();
}

// True only when the log says the job completed. Leaving the list of active jobs is not enough, as
// cancelled jobs leave it too. If `state` is given, it receives the log in all cases.
bool PrivateCups::WaitForJob(const std::string& job_id, int timeout_s, std::string* state) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        const RunResult active = Run({"lpstat", "-W", "not-completed", "-o"});
        // The space after the id keeps "fax-1" from matching a line about "fax-12".
        if (active.out.find(job_id + " ") == std::string::npos) {
            const std::string log = ErrorLog();
            if (state) *state = log;
            // Searches from the end because a queue's name may hold dashes itself: "my-fax-12"
            // gives 12.
            const std::string number = job_id.substr(job_id.rfind('-') + 1);
            return log.find("[Job " + number + "] Job completed.") != std::string::npos;
        }
        // A job whose filters failed is held on a stopped queue; it would wait for ever.
        if (ErrorLog().find("[Job " + job_id.substr(job_id.rfind('-') + 1) + "] Job stopped") !=
            std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Reached after the timeout as well as after a stopped job; the log shows which it was.
    if (state) *state = ErrorLog();
    return false;
}

// Takes "fax-12" out of "request id is fax-12 (1 file(s))", in the form WaitForJob expects. Gives
// an empty string when lp accepted no job.
std::string JobIdFromLp(const std::string& lp_output) {
    const std::string key = "request id is ";
    const auto p = lp_output.find(key);
    if (p == std::string::npos) return {};
    const auto start = p + key.size();
    return lp_output.substr(start, lp_output.find(' ', start) - start);
}

std::string QueueAttribute(const std::string& queue, const std::string& name) {
    char uri[HTTP_MAX_URI];
    // Encodes characters of the queue's name that a URI cannot hold. "localhost" only names the
    // printer; the request itself goes over libcups' default connection.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, name.c_str());
    // cupsDoRequest frees the request, so only the response has to be deleted here.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    std::string values;
    if (ipp_attribute_t* a = response ? ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO) : nullptr) {
        // The first call, without a buffer, only returns the length, which leaves out the closing
        // zero; hence the + 1.
        std::vector<char> text(ippAttributeString(a, nullptr, 0) + 1);
        ippAttributeString(a, text.data(), text.size());
        values = text.data();
    }
    // Comes after the text was copied to `values`. ippDelete accepts null, so a failed request
    // needs no case of its own and gives an empty string.
    ippDelete(response);
    return values;
}

// Runs the command as user and group 65534 without extra groups, which setpriv can do only when
// the tests run as root. The second "sh" fills $0, so "$@" starts at setsid and passes the
// caller's arguments on unsplit. setsid -w waits for the command and returns its exit code.
RunResult RunAsNobody(std::vector<std::string> argv) {
    // Without a terminal and with nothing to read, a password question fails at once.
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$@\" </dev/null", "sh", "setsid", "-w", "/usr/bin/setpriv",
                               "--reuid=65534", "--regid=65534", "--clear-groups"});
    return Run(argv);
}

} // namespace ov::test
