#pragma once
// What the fake fax modems share: the pseudo-terminal the client opens like a serial port, the
// modem thread, the simulated line's delay, the debug log, and the record a test reads back
// (command lines, dialled numbers, and how the far fax terminal saw the call).
// Test-only: spandsp stays out of the program.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct logging_state_s logging_state_t;
typedef struct t30_state_s t30_state_t;

namespace ov::test {

// A T.30 frame the far terminal sent or received (FCF without the X bit).
struct PeerFrame {
    bool sent = false;
    int fcf = 0;
    bool operator==(const PeerFrame&) const = default;
};

// How the far fax terminal ended its call.
struct FarEndResult {
    bool finished = false;         // the far terminal reached phase E
    int completion_code = -1;      // spandsp T30_ERR_* (0 = OK)
    int pages_rx = 0;              // pages the far end received
    int pages_tx = 0;              // pages the far end sent
    std::string remote_ident;      // the station id the far end heard from the modem
    std::vector<PeerFrame> frames; // in order, for the whole call; sent = queued by the far end
    // True when the far end sent (or received) a frame with this FCF.
    bool Sent(int fcf) const;
    bool Received(int fcf) const;
    // Fills in the fields above from the far terminal's phase E, once per call. False when the
    // call had already been recorded.
    bool RecordPhaseE(t30_state_t* t30, int code);
};

// The debug log of a fake modem, on stderr while its environment variable is set (and not "0").
class PeerLog {
public:
    PeerLog(const char* env_variable, const char* tag);
    bool enabled() const { return enabled_; }
    // The bytes crossing the port, control characters escaped.
    void Bytes(const char* direction, const char* data, size_t n) const;
    // Routes a spandsp log to stderr, tagged.
    void SetUp(logging_state_t* log, const char* tag) const;
    // Makes this log's tag the one of spandsp messages logged on the calling thread.
    void UseOnThisThread() const;

private:
    bool enabled_;
    const char* tag_;
};

// A one-way line delay: samples come out in the order they went in, `delay` samples later.
class DelayLine {
public:
    explicit DelayLine(size_t delay) : delay_(delay) { Reset(); }
    void Reset() { samples_.assign(delay_, 0); }
    void Pass(const int16_t* in, int16_t* out, int n);

private:
    size_t delay_;
    std::deque<int16_t> samples_;
};

// The port and thread of a fake modem, and what its test reads back. A modem's own state
// derives from this (with its Result type).
class ModemPeerLine {
public:
    explicit ModemPeerLine(PeerLog log) : log(log) {}
    virtual ~ModemPeerLine();
    ModemPeerLine(const ModemPeerLine&) = delete;
    ModemPeerLine& operator=(const ModemPeerLine&) = delete;

    // Creates the pseudo-terminal (raw, 115200 bit/s). Returns 0 or -errno.
    int OpenPort();
    // Runs `run` on the modem thread until stop is set.
    void StartThread(std::function<void()> run);
    void StopThread();
    bool running() const { return thread.joinable(); }
    // Writes what is pending to the port, as far as the client takes it now.
    void FlushOut();
    void RecordCommand(const std::string& line);
    void RecordNumber(const std::string& number);

    const PeerLog log;
    int master_fd = -1;
    int slave_fd = -1;
    std::string slave_path;
    std::string out_pending; // replies waiting for the client
    std::atomic<bool> stop{false};
    std::atomic<bool> ring_request{false};

    mutable std::mutex mu; // guards what follows, and the Result of the derived state
    std::condition_variable cv;
    std::vector<std::string> commands;
    std::vector<std::string> numbers;

private:
    std::thread thread;
};

template <class Result> struct ModemPeerState : ModemPeerLine {
    using ModemPeerLine::ModemPeerLine;
    Result result; // guarded by mu
};

// spandsp's name for a phase E completion code.
std::string PeerCompletionText(int code);

// The accessors every fake modem offers its tests.
template <class Result> class ModemPeer {
public:
    using Frame = PeerFrame;

    // T.30 facsimile control fields (without the X bit) for Result::frames and fault rows.
    enum Fcf : int {
        kDIS = 0x80,
        kCSI = 0x40,
        kDCS = 0x82,
        kTSI = 0x42,
        kCFR = 0x84,
        kFTT = 0x44,
        kMPS = 0x4E,
        kEOM = 0x8E,
        kEOP = 0x2E,
        kMCF = 0x8C,
        kRTN = 0x4C,
        kDCN = 0xFA,
    };

    virtual ~ModemPeer() = default;
    ModemPeer(const ModemPeer&) = delete;
    ModemPeer& operator=(const ModemPeer&) = delete;

    // Stops the modem thread; the result stays available.
    void Stop() { state_->StopThread(); }
    // The slave side of the pseudo-terminal ("/dev/pts/N").
    std::string device_path() const { return state_->slave_path; }
    // The far end calls: RING lines until the client answers or the caller gives up.
    void Ring() { state_->ring_request = true; }
    // Waits until the far terminal reaches phase E; false on timeout.
    bool WaitForCallEnd(std::chrono::milliseconds timeout) {
        std::unique_lock lock(state_->mu);
        return state_->cv.wait_for(lock, timeout, [this] { return state_->result.finished; });
    }
    Result result() const {
        std::lock_guard lock(state_->mu);
        return state_->result;
    }
    // Every command line the modem received, as sent (without the trailing CR).
    std::vector<std::string> at_commands() const {
        std::lock_guard lock(state_->mu);
        return state_->commands;
    }
    // The numbers dialled with ATD so far.
    std::vector<std::string> dialled() const {
        std::lock_guard lock(state_->mu);
        return state_->numbers;
    }
    static std::string CompletionText(int code) { return PeerCompletionText(code); }

protected:
    explicit ModemPeer(std::unique_ptr<ModemPeerState<Result>> state) : state_(std::move(state)) {}
    std::unique_ptr<ModemPeerState<Result>> state_;
};

} // namespace ov::test
