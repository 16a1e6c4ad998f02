#pragma once
// A fake Class 2 / Class 2.0 fax modem on a pseudo-terminal. The modem runs the T.30 protocol
// itself with spandsp's fax terminal, over a simulated telephone line to a second spandsp fax
// terminal (the far end), and talks to the client in the Class 2 (EIA/TIA-592 draft, SP-2388)
// or Class 2.0 (ITU-T T.32) command set, chosen with AT+FCLASS=2 or AT+FCLASS=2.0.
//
// The line runs on a simulated clock, faster than real time, whenever the modem needs it:
//  - Sending (ATD ... AT+FDT ... AT+FET / DLE ppm): the call is set up at once and the far end's
//    identification (CSI, DIS) is reported; then the modem keeps the client's pages until the
//    end of the procedure (EOP) and transmits the whole document in one run of the line. Page
//    statuses before the last page are reported as good unless a fault row says otherwise; the
//    last page's status and the hang-up report are those of the real exchange.
//  - Receiving (RING, ATA or auto-answer): the whole call with the far end runs when the client
//    answers; the modem then hands the received pages to the client one AT+FDR at a time.
// Page data cross the port as Modified Huffman (T.4 1D) lines with DLE coding, in Class 2 bit
// order: a Class 2 modem delivers received pages with each byte reversed (first bit in bit 7) and
// takes pages to send in T.4 order (first bit in bit 0); Class 2.0 uses T.4 order both ways.
// Either direction can be changed here or with AT+FBOR / AT+FBO (bit 0 flips the page data).
// Test-only: never linked into the program.
#include "tests/peers/support/modem_peer.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace ov::test {

class Class2Peer : public ModemPeer<FarEndResult> {
public:
    using Result = FarEndResult;

    enum class CallFailure {
        None,
        Busy,       // "BUSY"
        NoAnswer,   // "NO ANSWER"
        NoDialtone, // "NO DIALTONE"
        Voice,      // "VOICE": a person answered
    };

    enum class BitOrder {
        ClassDefault, // Class 2: reversed towards the client; otherwise direct
        Direct,       // first bit of the line in bit 0 (T.4 order, as in Class 1)
        Reversed,     // first bit of the line in bit 7
    };

    // Sending: the modem answers the end of page `page` (1-based) with this post-page status
    // `times` times (each retransmission counts): Class 2 "+FPTS:<status>", Class 2.0 "ERROR"
    // (then AT+FPS? reads the status). The page is dropped and must be sent again.
    // Receiving: page `page` is reported with "+FPTS:<status>" / "+FPS:<status>" `times` times and
    // handed over again on the next AT+FDR, as the far end sends it again.
    struct PageStatusFault {
        int page = 0; // 0: none
        int status = 2;
        int times = 1;
    };

    // The call drops after page `page` (1-based): the modem reports "+FHNG:<code>" (Class 2) or
    // "+FHS:<code>" (Class 2.0) with ERROR instead of the page status.
    struct HangUpFault {
        int page = 0; // 0: none
        int code = 50;
    };

    struct Options {
        // Far end: receives what the client sends into rx_tiff; sends tx_tiff (then tx_tiff2 as a
        // second document after an end of message, when set) when it calls in.
        std::filesystem::path rx_tiff;
        std::filesystem::path tx_tiff;
        std::filesystem::path tx_tiff2;
        std::string far_ident = "+1 555 0100";
        // spandsp T30_SUPPORT_*_RESOLUTION bits of the far end; 0 keeps standard and fine.
        int far_resolutions = 0;
        // What AT+FCLASS=? reports.
        std::string classes = "0,2,2.0";
        CallFailure failure = CallFailure::None;
        PageStatusFault page_status;
        HangUpFault hang_up;
        BitOrder to_modem = BitOrder::ClassDefault;  // page data the client sends
        BitOrder to_client = BitOrder::ClassDefault; // page data the modem delivers
        // Time from ATD to the far end answering (or to the failure result).
        std::chrono::milliseconds answer_after{300};
        // Incoming calls: time between RING lines and how many before the caller gives up.
        std::chrono::milliseconds ring_interval{2000};
        int max_rings = 5;
        // Receiving: how long the modem waits for the client's DC2 before it sends a page anyway.
        std::chrono::milliseconds dc2_wait{5000};
        // Folder for the modem's own working files (the document it sends or received); a
        // folder of its own under the system temporary folder when empty.
        std::filesystem::path work_dir;
    };

    explicit Class2Peer(Options options);
    ~Class2Peer() override;

    // Creates the pseudo-terminal and starts the modem thread. Returns 0 or -errno.
    int Start();
    // Receiving: the pages the modem handed to the client (each counted once per AT+FDR).
    int pages_delivered() const;

    struct Impl;

private:
    Impl& impl() const;
};

} // namespace ov::test
