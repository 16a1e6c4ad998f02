/*
 * Holds the arithmetic and bit tables of the T.30 negotiation, working on a T30Params that the
 * caller owns. Speeds are handled as an index from 1 to 6, from which the bit rate, the modem's
 * modulation codes and the DIS/DCS rate bits are looked up. For Class 1 the local speeds come from
 * the modem's reply, a received DIS adds the remote ones, and the step-down after that needs both
 * sets. Class 2 reports fill line rate, resolution, width and scan time directly, without an
 * index. Whichever way the values arrive, the minimum line length must be recomputed once rate,
 * scan time code and resolution are set.
 */
#include "fax_transmission/t30_params.h"

#include "platform/core/fax_errors.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace ov::fax {
namespace {

constexpr SpeedInfo kSpeeds[kMaxSpeedIndex + 1] = {
    {2400, "24", "24", '0'}, // index 0 is not a speed; read as the lowest one
    {2400, "24", "24", '0'}, {4800, "48", "48", '1'},    {7200, "72", "72", '2'},
    {9600, "96", "96", '3'}, {12000, "121", "122", '4'}, {14400, "145", "146", '5'},
};

// Minimum scan line time in ms by code, {normal, fine}.
constexpr int kScanTimeMs[8][2] = {{0, 0}, {5, 5}, {10, 5}, {10, 10}, {20, 10}, {20, 20}, {40, 20}, {40, 40}};

// DCS scan time bits (T.30 bits 21..23) by code, {normal, fine}.
constexpr std::uint8_t kScanTimeBits[8][2] = {{0x70, 0x70}, {0x10, 0x10}, {0x20, 0x10}, {0x20, 0x20},
                                              {0x00, 0x20}, {0x00, 0x00}, {0x40, 0x00}, {0x40, 0x40}};

// Scan time code of T.30 bits 21..23 ((byte3 & 0x70) >> 4).
constexpr std::uint8_t kScanCodeOfBits[8] = {5, 1, 3, 4, 7, 6, 2, 0};

// Rate bits, as the byte value of T.30 bits 11 (0x04), 12 (0x08), 13 (0x10), 14 (0x20).
constexpr std::uint8_t kV27ter = 0x08;       // DIS: V.27 ter
constexpr std::uint8_t kV29 = 0x04;          // DIS: V.29
constexpr std::uint8_t kV27terV29 = 0x0C;    // DIS: V.27 ter and V.29
constexpr std::uint8_t kV27terV29V17 = 0x2C; // DIS: V.27 ter, V.29 and V.17

struct DcsRate {
    std::uint8_t bits;
    int index;
    bool v17;
};
// 7200 and 9600 have two rows each, so a lookup by index must also compare v17, while a lookup by
// bits finds a single row.
constexpr DcsRate kDcsRates[] = {
    {0x00, 1, false}, // 2400 V.27 ter
    {0x08, 2, false}, // 4800 V.27 ter
    {0x0C, 3, false}, // 7200 V.29
    {0x04, 4, false}, // 9600 V.29
    {0x2C, 3, true},  // 7200 V.17
    {0x24, 4, true},  // 9600 V.17
    {0x28, 5, true},  // 12000 V.17
    {0x20, 6, true},  // 14400 V.17
};

int ClampIndex(int index) {
    return std::clamp(index, kMinSpeedIndex, kMaxSpeedIndex);
}

// Strips control characters such as CR and LF as well as blanks. The unsigned cast keeps bytes
// from 0x80 up from counting as negative and being stripped.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
        s.remove_suffix(1);
    return s;
}

// The result holds at least one field: empty text gives one empty field, and "1,,2" gives three
// with the middle one empty. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> SplitCommas(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        auto comma = s.find(',');
        out.push_back(Trim(s.substr(0, comma)));
        if (comma == std::string_view::npos) return out;
        s.remove_prefix(comma + 1);
    }
}

// A field of a Class 2 report: hexadecimal digits (Class 2.0 writes bit masks in hex).
std::optional<unsigned> HexField(std::string_view f) {
    // Four digits at most keep the value within 0xFFFF, so the sum below cannot overflow.
    if (f.empty() || f.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : f) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return std::nullopt;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return v;
}

} // namespace

const SpeedInfo& SpeedTable(int index) {
    if (index < kMinSpeedIndex || index > kMaxSpeedIndex) return kSpeeds[kMinSpeedIndex];
    return kSpeeds[index];
}

// The speed table carries the V.29 codes for 7200 and 9600, so only those two need an override;
// its rows for 12000 and 14400 already hold V.17 codes.
std::string_view TrainModulation(int index, bool v17) {
    if (v17 && index == 3) return "73";
    if (v17 && index == 4) return "97";
    return SpeedTable(index).trainModulation;
}

std::string_view PageModulation(int index, bool v17) {
    if (v17 && index == 3) return "74";
    if (v17 && index == 4) return "98";
    return SpeedTable(index).pageModulation;
}

int MinScanTimeMs(int scanTimeCode, bool fine) {
    return kScanTimeMs[scanTimeCode & 7][fine ? 1 : 0];
}

// Milliseconds times bit/s over 8000 gives bytes: 20 ms at 9600 bit/s is 24. The largest result,
// 40 ms at 14400, is 72 and fits the 16-bit field.
void CalcMinLineBytes(T30Params& p) {
    p.minimumLineBytes =
        static_cast<std::uint16_t>(std::uint64_t(MinScanTimeMs(p.scanTimeCode, p.fine)) * p.lineRate / 8000);
}

void SetSpeedIndex(T30Params& p, int index, bool v17) {
    p.speedIndex = ClampIndex(index);
    // V.17 is forced at 12000 and 14400 and dropped below 7200, whatever the caller asks.
    p.v17 = p.speedIndex >= 5 || (v17 && p.speedIndex >= 3);
    p.lineRate = SpeedTable(p.speedIndex).bps;
    CalcMinLineBytes(p);
}

// Starting at 14400 with 12000 missing on either side, the index goes from 6 to 4, and passing
// false makes that 9600 run over V.29. When nothing lower is shared, p stays as it was.
bool StepDownSpeed(T30Params& p) {
    int index = p.speedIndex - 1;
    while (index >= kMinSpeedIndex && !(p.localSpeeds[index] && p.remoteSpeeds[index]))
        --index;
    if (index < kMinSpeedIndex) return false;
    SetSpeedIndex(p, index, false);
    return true;
}

// Codes are compared with the training codes only, so "122" or "73" alone enables nothing.
// "24,48,72,96" enables indexes 1 to 4 and selects 4. Just the index is set here; lineRate and
// minimumLineBytes keep their values.
bool ApplyClass1SpeedReply(T30Params& p, std::string_view line) {
    if (line.find(',') == std::string_view::npos) return false;
    p.localSpeeds.fill(false);
    p.localSpeeds[1] = p.localSpeeds[2] = true;
    for (std::string_view code : SplitCommas(line)) {
        for (int i = 3; i <= kMaxSpeedIndex; ++i)
            if (code == kSpeeds[i].trainModulation) p.localSpeeds[i] = true;
    }
    int index = kMaxSpeedIndex;
    while (index > kMinSpeedIndex && !p.localSpeeds[index])
        --index;
    p.speedIndex = index;
    return true;
}

std::uint8_t DcsRateBits(int index, bool v17) {
    index = ClampIndex(index);
    const bool over_v17 = index >= 5 || (v17 && index >= 3);
    // After clamping, each index and v17 pair has a row: index 4 gives 0x04 over V.29 and 0x24
    // over V.17.
    for (const DcsRate& r : kDcsRates)
        if (r.index == index && r.v17 == over_v17) return r.bits;
    return 0;
}

std::uint8_t DisRateBits(int index) {
    switch (ClampIndex(index)) {
    case 1:
        return 0x00;
    case 2:
        return kV27ter;
    case 3:
    case 4:
        return kV27terV29;
    default:
        return kV27terV29V17;
    }
}

std::array<std::uint8_t, 4> DisOrDcsField(const T30Params& p, bool dis) {
    std::array<std::uint8_t, 4> f{0x00, 0x02, 0x00, 0x00};
    if (dis) {
        f[1] |= 0x40 | DisRateBits(p.speedIndex);
        // Read back with the masks of DecodeCapabilities, this byte gives scan time code 0, no
        // minimum time, and width bits 01, so 2048-pixel lines are accepted as well.
        f[2] = 0xF9;
    } else {
        f[1] |= (p.fine ? 0x40 : 0x00) | DcsRateBits(p.speedIndex, p.v17);
        // The scan bits state the one time that applies at the chosen resolution, so the code may
        // change on the way while the time does not: code 4 at fine sends 0x20, which decodes to
        // code 3, still 10 ms.
        f[2] = static_cast<std::uint8_t>(0x88 | kScanTimeBits[p.scanTimeCode & 7][p.fine ? 1 : 0] |
                                         (p.wide ? 0x01 : 0x00));
    }
    return f;
}

int DecodeCapabilities(T30Params& p, bool dis, std::uint8_t byte2, std::uint8_t byte3, bool page_fine,
                       bool page_wide) {
    const std::uint8_t rate = byte2 & kRateBitsMask;
    if (dis) {
        p.remoteSpeeds.fill(false);
        p.remoteSpeeds[1] = p.remoteSpeeds[2] = true;
        if (rate & kV29) p.remoteSpeeds[3] = p.remoteSpeeds[4] = true;
        // The two highest speeds need the exact V.17 pattern; the V.29 bit alone opens only 7200
        // and 9600.
        if (rate == kV27terV29V17)
            p.remoteSpeeds[3] = p.remoteSpeeds[4] = p.remoteSpeeds[5] = p.remoteSpeeds[6] = true;
        int index = kMaxSpeedIndex;
        // localSpeeds must be filled beforehand, or the search drops to index 1. With all speeds
        // on both sides and a desired rate of 12000 it stops at 5. Index 1 is the floor, even for
        // a desired rate below 2400.
        while (index > kMinSpeedIndex &&
               !(p.localSpeeds[index] && p.remoteSpeeds[index] && SpeedTable(index).bps <= p.desiredRate))
            --index;
        // The page's own format goes into fine and wide; what the remote accepts is kept apart in
        // remoteFine and remoteWide.
        p.fine = page_fine;
        p.wide = page_wide;
        p.remoteFine = (byte2 & 0x40) != 0;
        // Bits 17, 18: 0,0 = 1728 pixels only; 1,0 = also 2048; 0,1 = also 2048 and 2432.
        p.remoteWide = (byte3 & 0x03) == 0x01 || (byte3 & 0x03) == 0x02;
        p.speedIndex = index;
        p.v17 = false;
        p.lineRate = SpeedTable(index).bps;
    } else {
        const DcsRate* found = nullptr;
        for (const DcsRate& r : kDcsRates)
            if (r.bits == rate) found = &r;
        // Returning here, before the first assignment of this branch, leaves p untouched when the
        // rate is undefined.
        if (!found) return ecFaxBadMachine;
        p.speedIndex = found->index;
        p.v17 = found->v17;
        p.lineRate = SpeedTable(found->index).bps;
        p.fine = (byte2 & 0x40) != 0;
        p.wide = (byte3 & 0x03) == 0x01;
    }
    p.errorCorrection = false;
    p.scanTimeCode = kScanCodeOfBits[(byte3 & 0x70) >> 4];
    CalcMinLineBytes(p);
    return 0;
}

char Class2RateDigit(std::uint32_t desired_bps) {
    switch (desired_bps) {
    case 2400:
        return '0';
    case 4800:
        return '1';
    case 7200:
        return '2';
    case 12000:
        return '4';
    case 14400:
        return '5';
    default:
        return '3';
    }
}

int ParseClass2Parameters(T30Params& p, std::string_view text) {
    const auto fields = SplitCommas(Trim(text));
    if (fields.size() < 8) return ecFaxBadModemResult;
    std::optional<unsigned> v[8];
    // All eight fields are checked before p is written, even those whose values are not used, so a
    // bad report changes nothing. "1,5,0,2,0,0,0,3" gives fine, 14400 bit/s and scan code 3: 10
    // ms, or 18 bytes per line.
    for (int i = 0; i < 8; ++i) {
        v[i] = HexField(fields[i]);
        if (!v[i]) return ecFaxBadModemResult;
    }
    const unsigned vr = *v[0], br = *v[1], wd = *v[2], ec = *v[5], st = *v[7];
    if (st > 7) return ecFaxBadModemResult;
    // The report's rate digit is one below the speed index, and digits above 5 are taken as 9600.
    // speedIndex itself is not updated.
    p.lineRate = br <= 5 && br != 3 ? SpeedTable(int(br) + 1).bps : 9600;
    // VR: 0 normal, 1 fine (Class 2.0 capability reports give a bit mask; bit 0 is fine).
    p.fine = (vr & 1) != 0;
    p.remoteFine = p.fine;
    // WD: 0 = 1728, 1 = 2048, 2 = 2432 pixels; a capability of 2432 includes 2048.
    p.wide = wd == 1;
    p.remoteWide = wd == 1 || wd == 2;
    p.errorCorrection = ec == 1 || ec == 2;
    p.scanTimeCode = static_cast<std::uint8_t>(st);
    CalcMinLineBytes(p);
    return 0;
}

} // namespace ov::fax
