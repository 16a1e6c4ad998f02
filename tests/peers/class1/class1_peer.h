#pragma once
// A fake Class 1 fax modem on a pseudo-terminal, joined over a simulated telephone line
// to a real fax terminal (spandsp's T.30). Test code opens device_path() like a serial port.
#include "tests/peers/support/modem_peer.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace ov::test {

// How the far terminal saw a call through the Class 1 peer.
struct Class1CallResult : FarEndResult {
    int pages_transferred = 0; // pages_rx when the far end receives, pages_tx when it sends
    int bit_rate = 0;
    bool ecm_used = false;
    std::filesystem::path rx_tiff; // where the far end stored the fax it received
};

class Class1Peer : public ModemPeer<Class1CallResult> {
public:
    using Result = Class1CallResult;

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

    explicit Class1Peer(Options options);
    ~Class1Peer() override;

    // Creates the pseudo-terminal and starts the modem thread. Returns 0 or -errno.
    int Start();

    struct Impl;

private:
    Impl& impl() const;
};

} // namespace ov::test
