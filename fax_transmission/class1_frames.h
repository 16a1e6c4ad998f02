#pragma once
// Class 1 HDLC frames of the T.30 protocol as they pass through the modem: building the frames
// we send, collecting and decoding the frames the modem receives, and the training check.
#include "fax_transmission/fax_status.h"
#include "fax_transmission/t30_params.h"
#include "platform/core/fax_errors.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ov::fax {

inline constexpr std::uint8_t kDLE = 0x10;
inline constexpr std::uint8_t kETX = 0x03;
inline constexpr std::uint8_t kSUB = 0x1A;

// Frame control fields. The low bit is T.30's X bit: set in the frames of the calling station
// (the sender), clear in those of the answering station; frames are recognised without it.
inline constexpr std::uint8_t fcfDIS = 0x80;
inline constexpr std::uint8_t fcfCSI = 0x40;
inline constexpr std::uint8_t fcfDCS = 0x82;
inline constexpr std::uint8_t fcfTSI = 0x42;
inline constexpr std::uint8_t fcfCFR = 0x84;
inline constexpr std::uint8_t fcfFTT = 0x44;
inline constexpr std::uint8_t fcfMCF = 0x8C;
inline constexpr std::uint8_t fcfRTN = 0x4C;
inline constexpr std::uint8_t fcfRTP = 0xCC;
inline constexpr std::uint8_t fcfMPS = 0x4E;
inline constexpr std::uint8_t fcfEOM = 0x8E;
inline constexpr std::uint8_t fcfEOP = 0x2E;
inline constexpr std::uint8_t fcfDCN = 0xFA;
inline constexpr std::uint8_t kXBit = 0x01;

// Length of a station ID field (TSI, CSI).
inline constexpr std::size_t kStationIdLength = 20;
// Longest frame kept by the collector; longer frames are cut (T.30 frames are far shorter).
inline constexpr std::size_t kMaxFrameBytes = 256;
// Longest response line kept by the collector; later characters are dropped.
inline constexpr std::size_t kMaxResponseChars = 128;

// Appends the bytes with every DLE doubled, as the modem's data mode requires.
void AppendDLEStuffed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data);

// A frame for "AT+FTH=3" as written to the modem: address 0xFF, control 0x03 (0x13 final), the
// control field and the information field, DLE-stuffed, then DLE ETX. The modem adds the flags
// and the check sequence.
std::vector<std::uint8_t> HdlcFrameBytes(std::uint8_t fcf, bool final,
                                         std::span<const std::uint8_t> field = {});

// The 20-byte TSI/CSI field of an own station ID: blanks for what the ID lacks of 20 characters,
// then its characters from last to first (an ID longer than 20 is cut to its first 20).
std::vector<std::uint8_t> StationIdField(std::string_view station_id);
// The remote station ID of a received TSI/CSI field: its (up to) 20 bytes in reverse order.
std::string RemoteIdFromField(std::span<const std::uint8_t> field);

// Frames of the send and receive machines.
std::vector<std::uint8_t> SimpleFrameBytes(std::uint8_t fcf, bool final);
std::vector<std::uint8_t> TSIFrameBytes(std::string_view station_id); // not final, FCF 0x43
std::vector<std::uint8_t> CSIFrameBytes(std::string_view station_id); // not final, FCF 0x40
// DIS (final, FCF 0x80) or DCS (final, FCF 0x83) from the session parameters.
std::vector<std::uint8_t> DISorDCSFrameBytes(const T30Params& p, bool dis);

// Zero bytes of the training check at a line rate: (rate div 100) x 18, at most 8192 (1.5 s).
std::size_t TrainingCheckLength(std::uint32_t lineRate);

// The receiver's check of a training sequence as the modem delivers it (data up to DLE ETX):
// every byte counts, non-zero bytes count as errors; the byte after a DLE is not counted. At
// DLE ETX the training passes when errors x 100 div counted is below 10.
class TrainingCheck {
public:
    enum class Result { Pending, Passed, Failed };
    Result Feed(std::uint8_t c);
    Result Feed(std::span<const std::uint8_t> data); // stops at the end of the training
    void Reset() { *this = TrainingCheck(); }
    unsigned counted() const { return counted_; }
    unsigned nonZero() const { return non_zero_; }

private:
    unsigned counted_ = 0;
    unsigned non_zero_ = 0;
    bool after_dle_ = false;
    Result result_ = Result::Pending;
};

// What a received frame asks of the machine.
struct DecodedFrame {
    int result = 0;                      // 0; -6005 for a DCN; -8060 when the remote cannot take the page
    bool retrain = false;                // FTT or RTN: step the speed down and train again
    TFaxStatusCode status = 0;           // 40 (parameters) or 41 (station ID) to report; 0 for none
    std::optional<std::string> remoteId; // from a TSI or CSI
};

// Decodes a collected frame (unstuffed, without DLE ETX): leading bytes before the address 0xFF
// are dropped; final frame and last frame are set from the control byte and the FCF. A DIS sets
// the speed for sending the page (page_fine / page_wide), a DCS the session parameters and the
// training modulation of a receive call.
DecodedFrame DecodeFrame(T30Params& p, std::span<const std::uint8_t> frame, bool page_fine, bool page_wide);

// Collects what a Class 1 modem sends: text lines ending in CR LF, and binary HDLC frames
// (from the address byte 0xFF up to DLE ETX, DLE-unstuffed), so that a 0x10 or CR LF inside a
// frame never ends it early.
class Class1Collector {
public:
    enum class Event { None, Line, Frame };
    // Takes one character; Line when a non-empty line is complete (see response(), which keeps
    // it until the next character), Frame when a frame ended (see frame()).
    Event Feed(std::uint8_t c);
    // The response line so far, or the complete line, trimmed of blanks and control characters.
    const std::string& response() const { return response_; }
    const std::vector<std::uint8_t>& frame() const { return frame_; }
    // With frames off (a Class 2 or 2.0 session) everything is text: a stray 0xFF starts nothing.
    void SetFramesEnabled(bool on) { frames_ = on; }
    bool inFrame() const { return in_frame_; }
    // Empties the response and the frame and resets both matchers.
    void Reset();

private:
    std::string response_;
    std::vector<std::uint8_t> frame_;
    bool in_frame_ = false;
    bool after_dle_ = false;
    bool line_done_ = false;
    bool frames_ = true;
    int line_match_ = 0;
};

} // namespace ov::fax
