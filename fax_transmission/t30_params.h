#pragma once
// T.30 session parameters of a fax call: the speed tables, the DIS/DCS capability bits, the
// minimum scan line length, and the parameter reports of Class 2 and Class 2.0 modems.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::fax {

// Speed indexes 1..6: 2400, 4800, 7200, 9600, 12000, 14400 bit/s.
inline constexpr int kMinSpeedIndex = 1;
inline constexpr int kMaxSpeedIndex = 6;

struct SpeedInfo {
    std::uint32_t bps;
    std::string_view trainModulation; // Class 1 +FTM/+FRM code for the training check
    std::string_view pageModulation;  // Class 1 code for page data (short train where V.17 has one)
    char class2Digit;                 // BR digit of the Class 2 / 2.0 parameter reports
};

// Row of the speed table; indexes outside 1..6 give the 2400 bit/s row.
const SpeedInfo& SpeedTable(int index);
// Class 1 modulation of a speed index. At 7200 and 9600 bit/s the call may run over V.17
// instead of V.29 (as a DCS may ask for); V.17 has codes of its own there.
std::string_view TrainModulation(int index, bool v17);
std::string_view PageModulation(int index, bool v17);

// The session parameters that the T.30 negotiation sets (kept in the modem record).
struct T30Params {
    bool fine = false;                                   // the call runs at fine resolution
    bool wide = false;                                   // the call uses 2048-pixel lines
    bool errorCorrection = false;                        // the call uses ECM
    bool remoteFine = false;                             // the remote accepts fine resolution
    bool remoteWide = false;                             // the remote accepts 2048-pixel lines
    std::array<bool, kMaxSpeedIndex + 1> localSpeeds{};  // [1..6]; what our modem offers
    std::array<bool, kMaxSpeedIndex + 1> remoteSpeeds{}; // [1..6]; what the remote offers
    int speedIndex = kMinSpeedIndex;
    bool v17 = false; // the call runs over V.17 (always at 12000/14400; at 7200/9600 when a DCS asks)
    std::uint32_t lineRate = 2400;
    std::uint8_t scanTimeCode = 0; // 0..7, see MinScanTimeMs
    std::uint16_t minimumLineBytes = 0;
    std::uint8_t lastFrame = 0;       // FCF of the last frame received
    bool finalFrame = false;          // the last frame received had the final bit
    bool cfrReceived = false;         // a CFR arrived after training
    std::string modulation;           // Class 1 training modulation of the chosen speed
    std::uint16_t desiredRate = 9600; // DesiredBPS
};

// Minimum scan line time in ms of a scan time code (0..7) at normal or fine resolution.
int MinScanTimeMs(int scanTimeCode, bool fine);

// Minimum line bytes := scan time (by code and resolution) x line rate / 8000.
void CalcMinLineBytes(T30Params& p);

// Sets the speed index, the line rate and the minimum line bytes.
void SetSpeedIndex(T30Params& p, int index, bool v17 = false);

// Moves the speed index down to the next index that both sides offer (V.29 at 7200/9600), and
// sets line rate and minimum line bytes. False when no speed is left.
bool StepDownSpeed(T30Params& p);

// Local speeds from the reply of a Class 1 modem to "AT+FTM=?" / "AT+FRM=?" (e.g.
// "24,48,72,73,74,96,97,98,121,122,145,146"): 1 and 2 always, 3..6 when the modem lists the
// training code of that speed; the speed index becomes the highest one offered. A line without
// a comma (the echo, "OK") changes nothing and gives false.
bool ApplyClass1SpeedReply(T30Params& p, std::string_view line);

// Rate bits (T.30 bits 11..14, mask 0x3C of the second byte of the information field).
inline constexpr std::uint8_t kRateBitsMask = 0x3C;
// DCS rate bits of a speed index (V.27 ter 2400/4800, V.29 7200/9600, V.17 12000/14400;
// V.17 at 7200/9600 when v17 is set).
std::uint8_t DcsRateBits(int index, bool v17 = false);
// DIS rate bits for a receiver whose highest speed is the index: V.27 ter, + V.29, + V.17.
std::uint8_t DisRateBits(int index);

// The four bytes of the DIS or DCS information field. For a DIS: what we accept as a receiver
// (the highest speed is p.speedIndex). For a DCS: the call's speed, scan time, fine and wide.
std::array<std::uint8_t, 4> DisOrDcsField(const T30Params& p, bool dis);

// Reads the second and third bytes of a received DIS or DCS information field. For a DIS we are
// the sender: page_fine and page_wide describe the page to send, and the speed becomes the
// highest one both sides offer that is not above the desired rate. For a DCS we are the
// receiver and take the sender's choice. Returns 0, or -8060 when a DCS asks for a rate code
// that T.30 does not define.
int DecodeCapabilities(T30Params& p, bool dis, std::uint8_t byte2, std::uint8_t byte3, bool page_fine = false,
                       bool page_wide = false);

// Class 2 rate digit of DesiredBPS: 2400 "0", 4800 "1", 7200 "2", 12000 "4", 14400 "5", else "3".
char Class2RateDigit(std::uint32_t desired_bps);

// Parses the text of a "+FDCS:"/"+FCS:" or "+FDIS:"/"+FIS:" report after its prefix,
// VR,BR,WD,LN,DF,EC,BF,ST[,...], into the parameters. Returns 0, or -8061 (the parameters stay
// unchanged) when the text has fewer than eight fields or a field that is not a number.
int ParseClass2Parameters(T30Params& p, std::string_view text);

} // namespace ov::fax
