// CUPS backend "orvanefax": hands each fax printer job to the running Orvane Fax 2000 of the
// job's owner.
//
// CUPS runs a backend of mode 0700 as root. We become the job's owner at once, find that user's
// private runtime folder, and talk to the program only when the process serving the socket
// runs as that user, so one user's job never reaches another user's program. The program opens
// the output file itself and passes us the descriptor; we only write the APF data into it.
//
// The whole document is checked before the program hears of it: a damaged one (cut short,
// lengths that do not add up) is refused with a message naming the job, and CUPS cancels the
// job. The job ends well only once the program has said that it took the document.
//
//   orvanefax                                  device discovery line
//   orvanefax job user title copies options [file]
#include "fax_documents/apf_check.h"
#include "platform/core/text_codec.h"
#include "platform/print/fax_driver_protocol.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;
using namespace ov::print;

// Exit codes of the CUPS backend interface.
enum {
    kBackendOk = 0,
    kBackendFailed = 1,
    kBackendHold = 3,
    kBackendCancel = 5,
    kBackendRetry = 6,
};

// The program answers a document start as soon as its user-interface thread is free, and the
// end once it has taken the document in (which converts it): both may wait behind other work.
constexpr int kReplyTimeoutMs = 5 * 60 * 1000;
constexpr int kTakenTimeoutMs = 15 * 60 * 1000;

void Message(const char* level, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", level, text.c_str());
    std::fflush(stderr);
}

// Becomes `pw` for good when running as root; otherwise we must already be that user.
bool BecomeUser(const passwd& pw) {
    if (::geteuid() != 0) return ::getuid() == pw.pw_uid && ::geteuid() == pw.pw_uid;
    if (::initgroups(pw.pw_name, pw.pw_gid) != 0 || ::setgid(pw.pw_gid) != 0 || ::setuid(pw.pw_uid) != 0)
        return false;
    return ::getuid() == pw.pw_uid && ::geteuid() == pw.pw_uid && ::getgid() == pw.pw_gid;
}

// The places where the user's program may serve its socket: the runtime folder under
// $ORVANEFAX_RUNTIME_BASE/<uid> (set in cupsd.conf when the user runtime folders live elsewhere),
// /run/user/<uid>, and the fallback in /tmp.
std::vector<fs::path> SocketFolders(uid_t uid) {
    std::vector<fs::path> dirs;
    const std::string id = std::to_string(uid);
    if (const char* base = std::getenv("ORVANEFAX_RUNTIME_BASE"); base && *base)
        dirs.push_back(fs::path(base) / id / "orvanefax");
    dirs.push_back(fs::path("/run/user") / id / "orvanefax");
    dirs.push_back(fs::path("/tmp") / ("orvanefax-" + id));
    return dirs;
}

int ConnectToProgram(uid_t uid) {
    for (const fs::path& dir : SocketFolders(uid)) {
        if (!IsPrivateFolder(dir, uid)) continue;
        const int fd = ConnectFaxDriver(dir / kFaxDriverSocketName, uid);
        if (fd >= 0) return fd;
    }
    return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies everything from `in` (from its current position) to `out`.
bool CopyAll(int in, int out) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!WriteAll(out, buffer, static_cast<std::size_t>(n))) return false;
    }
}

// The job as a regular file that can be checked and then read from its start: the print file
// itself, or the data that arrives on standard input kept in memory. -1 when it cannot be read.
int SpoolJob(int in) {
    struct stat st {};
    if (::fstat(in, &st) == 0 && S_ISREG(st.st_mode)) return in;
    const int spool = ::memfd_create("orvanefax-job", MFD_CLOEXEC);
    if (spool < 0) return -1;
    if (!CopyAll(in, spool) || ::lseek(spool, 0, SEEK_SET) != 0) {
        ::close(spool);
        return -1;
    }
    return spool;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts("direct orvanefax:/ \"Orvane Fax 2000\" \"Orvane Fax 2000 Fax Printer\" "
                  "\"MFG:Orvane;MDL:Fax 2000;\"");
        return kBackendOk;
    }
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
        return kBackendFailed;
    }
    const std::string user = argv[2];
    const std::string title = argv[3];

    // The job file (only when we are the first filter) is opened while we still may read it.
    int in = 0;
    if (argc == 7) {
        in = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            Message("ERROR", std::string("Unable to open the print file: ") + std::strerror(errno));
            return kBackendFailed;
        }
    }

    const passwd* found = ::getpwnam(user.c_str());
    if (!found) {
        Message("ERROR", "The job's owner \"" + user + "\" is not a user of this computer.");
        return kBackendCancel;
    }
    const passwd pw = *found;
    if (!BecomeUser(pw)) {
        Message("ERROR",
                "The fax printer cannot act for \"" + user +
                    "\": its backend must be installed with mode 0700 so that CUPS runs it as root.");
        return kBackendCancel;
    }

    const std::string job = "Job " + std::string(argv[1]) + " \"" + title + "\"";
    const int doc = SpoolJob(in);
    if (doc < 0) {
        Message("ERROR", job + ": the print data cannot be read: " + std::strerror(errno));
        return kBackendRetry;
    }
    // Only whole fax documents made by our filter go to the program.
    const ov::docs::ApfDocumentCheck check = ov::docs::CheckApfDocument(doc);
    if (!check.Whole()) {
        Message("ERROR", job + " is not a complete fax document and was not handed to Orvane Fax 2000: " +
                             check.Reason);
        return kBackendCancel;
    }

    const int start = ConnectToProgram(pw.pw_uid);
    if (start < 0) {
        // Held, not retried: CUPS aborts a job after a few retries, and a fax must not get lost.
        Message("ERROR", "Orvane Fax 2000 is not running for user \"" + user +
                             "\": the fax is held until it runs and the job is released.");
        return kBackendHold;
    }
    Message("INFO", "Handing the document to Orvane Fax 2000");
    // Job titles arrive in UTF-8; the program's texts are single-byte.
    if (SendFaxDriverMessage(start, {fdeDocStart, ov::platform::Utf8ToCp1252(title)}) != 0) {
        Message("ERROR", "Orvane Fax 2000 did not take the document.");
        ::close(start);
        return kBackendRetry;
    }
    TFaxDriverMessage reply;
    int out = -1;
    const int n = ReceiveFaxDriverMessage(start, reply, kReplyTimeoutMs, -1, &out);
    if (n <= 0 || reply.Event != fdeReply || out < 0) {
        if (out >= 0) ::close(out);
        ::close(start);
        Message("ERROR", "Orvane Fax 2000 did not open an output file for the document.");
        return kBackendRetry;
    }
    Message("DEBUG", "Output file: " + reply.Text);
    const bool written = ::lseek(doc, 0, SEEK_SET) == 0 && CopyAll(doc, out);
    const bool closed = ::close(out) == 0;
    if (!written || !closed) {
        Message("ERROR", std::string("Writing the fax document failed: ") + std::strerror(errno));
        ::close(start);
        return kBackendRetry;
    }

    // The end goes on the start's connection, so that it finishes exactly this document. It names
    // the job: a job handed over again after the program ended before it answered is known.
    TFaxDriverMessage taken;
    if (SendFaxDriverMessage(start, {fdeDocEnd, argv[1]}) != 0 ||
        ReceiveFaxDriverMessage(start, taken, kTakenTimeoutMs) <= 0 || taken.Event != fdeReply) {
        ::close(start);
        Message("ERROR", "Orvane Fax 2000 stopped before it took the document.");
        return kBackendRetry;
    }
    ::close(start);
    Message("INFO", "The document is with Orvane Fax 2000");
    return kBackendOk;
}
