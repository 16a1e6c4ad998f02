/*
 * Gives a fake modem its port, its thread and its records. OpenPort makes the pseudo-terminal pair
 * and has to succeed before anything is written. StartThread then runs the modem's loop on a
 * second thread, which queues replies in out_pending and calls FlushOut to push them to the master
 * side. Command lines and dialled numbers are appended under mu, so a test can read them while
 * that thread runs. Port traffic and spandsp messages go to stderr through PeerLog, the latter
 * tagged through a thread-local pointer.
 */
#include "tests/peers/support/modem_peer.h"

#include <spandsp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace ov::test {

namespace {

// The handler below receives just a level and a text, so the tag has to come from the thread it
// runs on. Two modems on two threads thus keep their lines apart. The pointer is stored, not the
// characters, so the tag must outlive the thread's logging.
thread_local const char* tl_log_tag = nullptr;

void SpanLogToStderr(int, const char* text) {
    std::fprintf(stderr, "[%s] %s", tl_log_tag ? tl_log_tag : "modem-peer", text);
}

constexpr size_t kMaxLoggedBytes = 200;

} // namespace

bool FarEndResult::Sent(int fcf) const {
    // The mask clears the X bit as the recorded frames have it cleared: asking for 0x83 finds a
    // frame kept as 0x82.
    return std::find(frames.begin(), frames.end(), PeerFrame{true, fcf & 0xFE}) != frames.end();
}

bool FarEndResult::Received(int fcf) const {
    return std::find(frames.begin(), frames.end(), PeerFrame{false, fcf & 0xFE}) != frames.end();
}

// Takes no lock and wakes nobody: a caller sharing the record must hold its mutex and notify the
// condition variable itself.
bool FarEndResult::RecordPhaseE(t30_state_t* t30, int code) {
    if (finished) return false;
    t30_stats_t stats{};
    t30_get_transfer_statistics(t30, &stats);
    const char* ident = t30_get_rx_ident(t30);
    finished = true;
    completion_code = code;
    pages_rx = stats.pages_rx;
    pages_tx = stats.pages_tx;
    // The identification may be null, and a std::string must not be built from a null pointer.
    remote_ident = ident ? ident : "";
    return true;
}

PeerLog::PeerLog(const char* env_variable, const char* tag) : tag_(tag) {
    const char* v = std::getenv(env_variable);
    enabled_ = v && *v && std::string(v) != "0";
}

void PeerLog::Bytes(const char* direction, const char* data, size_t n) const {
    if (!enabled_) return;
    std::string text;
    for (size_t i = 0; i < n && i < kMaxLoggedBytes; ++i) {
        // Without the unsigned type a byte such as 0xff could turn negative and print as ffffffff.
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 32 && c < 127) {
            text.push_back(char(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02x>", c);
            text += hex;
        }
    }
    if (n > kMaxLoggedBytes) text += "...";
    std::fprintf(stderr, "[%s] %s %s\n", tag_, direction, text.c_str());
}

void PeerLog::SetUp(logging_state_t* log, const char* tag) const {
    if (!log || !enabled_) return;
    span_log_set_level(log, int(SPAN_LOG_FLOW) | int(SPAN_LOG_SHOW_TAG) | int(SPAN_LOG_SHOW_SAMPLE_TIME));
    span_log_set_tag(log, tag);
    span_log_set_message_handler(log, SpanLogToStderr);
}

void PeerLog::UseOnThisThread() const {
    tl_log_tag = tag_;
}

void DelayLine::Pass(const int16_t* in, int16_t* out, int n) {
    // The whole block goes in before anything comes out, so the queue cannot run empty, even with
    // a delay of 0. With a delay of 3 and a block of 5, the output is three old samples and the
    // first two new ones, and three stay queued.
    samples_.insert(samples_.end(), in, in + n);
    for (int i = 0; i < n; ++i) {
        out[i] = samples_.front();
        samples_.pop_front();
    }
}

ModemPeerLine::~ModemPeerLine() {
    // The thread must be joined before the descriptors close, because its loop may still be using
    // them.
    StopThread();
    for (int fd : {master_fd, slave_fd})
        if (fd >= 0) ::close(fd);
}

int ModemPeerLine::OpenPort() {
    master_fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // On this and the later error returns, descriptors already opened stay in their members for
    // the destructor to close.
    if (master_fd < 0) return -errno;
    if (::grantpt(master_fd) != 0 || ::unlockpt(master_fd) != 0) return -errno;
    char name[128];
    if (::ptsname_r(master_fd, name, sizeof name) != 0) return -errno;
    slave_path = name;
    // Our own slave descriptor stays open for the whole life of the peer, so that the
    // master never sees a hang-up when the client closes and reopens the port.
    slave_fd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd < 0) return -errno;
    termios tio{};
    if (::tcgetattr(slave_fd, &tio) != 0) return -errno;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    ::cfsetspeed(&tio, B115200);
    if (::tcsetattr(slave_fd, TCSANOW, &tio) != 0) return -errno;
    ::fcntl(master_fd, F_SETFL, ::fcntl(master_fd, F_GETFL) | O_NONBLOCK);
    return 0;
}

void ModemPeerLine::StartThread(std::function<void()> run) {
    // Cleared before the thread exists, or a restart after StopThread would see the old request
    // and end at once.
    stop = false;
    thread = std::thread([this, run = std::move(run)] {
        log.UseOnThisThread();
        run();
    });
}

void ModemPeerLine::StopThread() {
    // Not joinable means never started or already joined, so calling Stop and then destroying the
    // peer is harmless.
    if (!thread.joinable()) return;
    stop = true;
    thread.join();
}

void ModemPeerLine::FlushOut() {
    while (!out_pending.empty()) {
        // The port may take part of the text; just the accepted bytes are erased, and the rest
        // keeps its order for the next call.
        ssize_t n = ::write(master_fd, out_pending.data(), out_pending.size());
        if (n <= 0) return; // EAGAIN: nobody reads the port right now; poll tells us when
        log.Bytes("modem->dte", out_pending.data(), size_t(n));
        out_pending.erase(0, size_t(n));
    }
}

void ModemPeerLine::RecordCommand(const std::string& line) {
    std::lock_guard lock(mu);
    commands.push_back(line);
}

void ModemPeerLine::RecordNumber(const std::string& number) {
    std::lock_guard lock(mu);
    numbers.push_back(number);
}

std::string PeerCompletionText(int code) {
    return t30_completion_code_to_str(code);
}

} // namespace ov::test
