#pragma once
// A fake Class 1 fax modem on a pseudo-terminal, joined over a simulated telephone line
// to a real fax terminal (spandsp's T.30). Test code opens device_path() like a serial port.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov::test {

class Class1Peer {
public:
    // What the far fax terminal does once the line is up.
    enum class FarRole {
        Receive, // receives a fax into Options::rx_tiff
        Send,    // sends Options::tx_tiff
    };

    // Ways the call set up by ATD can go wrong.
    enum class CallFailure {
        None,
        Busy,       // "BUSY"
        NoAnswer,   // "NO ANSWER" after Options::no_answer_after
        NoDialtone, // "NO DIALTONE"
        MutedLine,  // the call connects, but no sound ever crosses the line
    };

    // T.30 facsimile control fields (without the X bit) for HangUp and Result::frames.
    enum Fcf : int {
        kDIS = 0x80,
        kDCS = 0x82,
        kCFR = 0x84,
        kFTT = 0x44,
        kMPS = 0x4E,
        kEOP = 0x2E,
        kMCF = 0x8C,
        kRTN = 0x4C,
        kDCN = 0xFA,
    };

    // The far end drops the line once it has received the count-th frame with this
    // facsimile control field (T.30 FCF without the X bit, e.g. 0x82 DCS, 0x2E EOP).
    struct HangUp {
        int fcf = -1; // -1: never
        int count = 1;
    };

    // Noise on the line while the modem runs a high-speed carrier (AT+FTM / AT+FRM):
    // the training check that follows each DCS (bursts: the receiver answers FTT), or an image
    // page (steady noise after training: the receiver answers RTN). Note that spandsp 0.0.6 as
    // a receiver answers a retraining DCS after its RTN with DCN.
    struct Noise {
        int trainings = 0; // how many training checks to spoil (forces FTT)
        int pages = 0;     // how many pages to spoil (forces RTN)
        float level_dbm0 = -16.0f;
    };

    struct Options {
        FarRole role = FarRole::Receive;
        std::filesystem::path rx_tiff; // Receive: where the far end stores the fax
        std::filesystem::path tx_tiff; // Send: the fax the far end sends
        std::string far_ident = "+1 555 0100";
        bool ecm = true;
        // spandsp T30_SUPPORT_*_RESOLUTION bits; 0 keeps spandsp's default set.
        int resolutions = 0;
        CallFailure failure = CallFailure::None;
        HangUp hang_up;
        Noise noise;
        // Time from ATD to the far end answering (or to BUSY / NO DIALTONE).
        std::chrono::milliseconds answer_after{1000};
        std::chrono::milliseconds no_answer_after{3000};
        // Incoming calls: time between RING lines and how many before the caller gives up.
        std::chrono::milliseconds ring_interval{2000};
        int max_rings = 5;
        // One-way delay of the line.
        std::chrono::milliseconds line_delay{60};
        // Once the far terminal has finished its call (phase E and its last frame sent), the
        // modem reports the line drop this much later if the client is still off hook.
        std::chrono::milliseconds hangup_notice_after{3000};
    };

    // A T.30 frame the far terminal sent or received (FCF without the X bit).
    struct Frame {
        bool sent = false;
        int fcf = 0;
        bool operator==(const Frame&) const = default;
    };

    struct Result {
        bool finished = false;    // the far terminal reached phase E
        int completion_code = -1; // spandsp T30_ERR_* (0 = OK)
        int pages_transferred = 0;
        int pages_rx = 0;
        int pages_tx = 0;
        int bit_rate = 0;
        bool ecm_used = false;
        std::string remote_ident; // what the far terminal heard as our station id
        std::filesystem::path rx_tiff;
        std::vector<Frame> frames; // in order, for the whole call; sent = queued by the far end
        // True when the far end sent (or received) a frame with this FCF.
        bool Sent(int fcf) const;
        bool Received(int fcf) const;
    };

    explicit Class1Peer(Options options);
    ~Class1Peer();
    Class1Peer(const Class1Peer&) = delete;
    Class1Peer& operator=(const Class1Peer&) = delete;

    // Creates the pseudo-terminal and starts the modem thread. Returns 0 or -errno.
    int Start();
    // Stops the modem thread; Result stays available.
    void Stop();

    // The slave side of the pseudo-terminal ("/dev/pts/N").
    std::string device_path() const;

    // The far end calls us: RING lines until the client answers (ATA, or S0 auto-answer).
    void Ring();

    // Waits until the far terminal reaches phase E; false on timeout.
    bool WaitForCallEnd(std::chrono::milliseconds timeout);
    Result result() const;
    // Every command line the modem received, as sent (without the trailing CR).
    std::vector<std::string> at_commands() const;
    // The numbers dialled with ATD so far.
    std::vector<std::string> dialled() const;

    // spandsp's name for a phase E completion code.
    static std::string CompletionText(int code);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace ov::test
