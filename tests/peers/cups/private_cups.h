#pragma once
// A private CUPS scheduler for tests: `cupsd -f` with its own ServerRoot, spool and ServerBin in a
// temporary folder, listening on a local socket there and on 127.0.0.1 at a free port, reached
// through CUPS_SERVER. Like Debian's, its cupsd.conf has the operation policy "authenticated"
// beside the default one, and asks for passwords by Basic authentication: over the local socket
// CUPS knows who calls, over TCP only a password tells (no user, root included, has one here).
//
// ServerBin holds links to the system's filters and helpers plus copies of the programs under
// test. Run as root, cupsd runs filters as user "lp" and backends of mode 0700 as root, exactly as
// an installed CUPS does; the folders the filters use are opened to "lp" for that. Run as a normal
// user, cupsd and everything it starts run as that user.
#include "tests/support/test_support.h"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ov::test {

class PrivateCups {
public:
    struct Options {
        std::vector<std::filesystem::path> filters;               // copied to ServerBin/filter, mode 0755
        std::vector<std::filesystem::path> backends;              // copied to ServerBin/backend, mode 0700
        std::vector<std::pair<std::string, std::string>> set_env; // SetEnv lines for filters/backends
        // Administration (adding queues, listing devices) asks for a password, as a system CUPS
        // does for users outside its administrators' group. CUPS is then reached over TCP.
        bool admin_needs_password = false;
        // Files written into the ServerRoot before cupsd starts (name relative to it, contents):
        // queues that are already there ("printers.conf", "ppd/QUEUE.ppd").
        std::vector<std::pair<std::string, std::string>> server_root_files = {};
        // The operation policy "authenticated" is defined.
        bool authenticated_policy = true;
    };
    explicit PrivateCups(const Options& options);
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // Empty when cupsd runs; else what went wrong.
    const std::string& Error() const { return error_; }
    // The local socket, or "127.0.0.1:PORT" when administration needs a password (over the local
    // socket CUPS knows root, an administrator, without one); also exported as CUPS_SERVER for this
    // process and the programs it runs.
    const std::string& Server() const { return server_; }
    const std::string& LocalSocket() const { return socket_; }
    const std::string& TcpServer() const { return tcp_; }
    const std::filesystem::path& Folder() const { return dir_.path(); }
    std::string ErrorLog() const;

    // Waits until the job has left the queue (completed, cancelled or aborted); true when it
    // completed. `state` gets lpstat's view of it.
    bool WaitForJob(const std::string& job_id, int timeout_s, std::string* state = nullptr) const;

private:
    TempDir dir_;
    std::string server_;
    std::string socket_;
    std::string tcp_;
    std::string error_;
    pid_t pid_ = -1;
};

// The job id ("queue-N") from lp's "request id is queue-N (1 file(s))", or "".
std::string JobIdFromLp(const std::string& lp_output);

// The values of a queue's attribute as CUPS (at CUPS_SERVER) reports it, joined by ","; "" when
// it has none.
std::string QueueAttribute(const std::string& queue, const std::string& name);

// Runs a command as user "nobody" (uid and gid 65534, no other groups), without a terminal and
// with nothing on standard input: a password question fails at once.
RunResult RunAsNobody(std::vector<std::string> argv);

} // namespace ov::test
