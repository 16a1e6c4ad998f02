/*
 * Builds T.30 control frames as bytes for a Class 1 modem and turns the modem's byte stream back
 * into text lines and frames. Outgoing frames all pass through HdlcFrameBytes, which stuffs and
 * terminates them. Incoming characters go one by one through Class1Collector, whose unstuffed
 * frame is the input of DecodeFrame; that writes into the shared T30Params and returns what is
 * left to act on. TrainingCheck takes the still stuffed stream and so tracks DLE itself.
 */
#include "fax_transmission/class1_frames.h"

#include <algorithm>

namespace ov::fax {
namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed and would be trimmed
// as blanks.
bool IsTrimmed(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

void TrimInPlace(std::string& s) {
    auto first = std::find_if_not(s.begin(), s.end(), IsTrimmed);
    s.erase(s.begin(), first);
    while (!s.empty() && IsTrimmed(s.back()))
        s.pop_back();
}

std::vector<std::uint8_t> IdFrameBytes(std::uint8_t fcf, std::string_view station_id) {
    const auto field = StationIdField(station_id);
    return HdlcFrameBytes(fcf, false, field);
}

} // namespace

// `data` must not point into `out`: push_back may reallocate it.
void AppendDLEStuffed(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data) {
    for (std::uint8_t b : data) {
        out.push_back(b);
        if (b == kDLE) out.push_back(kDLE);
    }
}

std::vector<std::uint8_t> HdlcFrameBytes(std::uint8_t fcf, bool final, std::span<const std::uint8_t> field) {
    const std::uint8_t head[3] = {0xFF, static_cast<std::uint8_t>(final ? 0x13 : 0x03), fcf};
    std::vector<std::uint8_t> out;
    out.reserve(field.size() + 8);
    AppendDLEStuffed(out, head);
    AppendDLEStuffed(out, field);
    // The terminator goes in unstuffed; doubling its DLE would turn it into data.
    out.push_back(kDLE);
    out.push_back(kETX);
    return out;
}

std::vector<std::uint8_t> StationIdField(std::string_view station_id) {
    station_id = station_id.substr(0, kStationIdLength);
    // "123" becomes 17 blanks followed by "321"; RemoteIdFromField turns that back into "123" with
    // 17 trailing blanks, which it keeps.
    std::vector<std::uint8_t> field(kStationIdLength - station_id.size(), ' ');
    for (auto it = station_id.rbegin(); it != station_id.rend(); ++it)
        field.push_back(static_cast<std::uint8_t>(*it));
    return field;
}

std::string RemoteIdFromField(std::span<const std::uint8_t> field) {
    field = field.first(std::min(field.size(), kStationIdLength));
    return std::string(field.rbegin(), field.rend());
}

std::vector<std::uint8_t> SimpleFrameBytes(std::uint8_t fcf, bool final) {
    return HdlcFrameBytes(fcf, final);
}

std::vector<std::uint8_t> TSIFrameBytes(std::string_view station_id) {
    return IdFrameBytes(fcfTSI | kXBit, station_id);
}

std::vector<std::uint8_t> CSIFrameBytes(std::string_view station_id) {
    return IdFrameBytes(fcfCSI, station_id);
}

std::vector<std::uint8_t> DISorDCSFrameBytes(const T30Params& p, bool dis) {
    const auto field = DisOrDcsField(p, dis);
    return HdlcFrameBytes(dis ? fcfDIS : std::uint8_t(fcfDCS | kXBit), true, field);
}

std::size_t TrainingCheckLength(std::uint32_t lineRate) {
    // The division comes first: 9600 gives 96 x 18 = 1728 bytes.
    return std::min<std::size_t>(std::size_t(lineRate / 100) * 18, 8192);
}

TrainingCheck::Result TrainingCheck::Feed(std::uint8_t c) {
    if (result_ != Result::Pending) return result_;
    if (after_dle_) {
        after_dle_ = false;
        // counted_ is at least 1 here, because the DLE before this byte was counted, also as an
        // error. The quotient is cut to a whole number: 199 errors in 2000 give 9 and pass, 200
        // give 10 and fail. A lone DLE ETX gives 100 and fails.
        if (c == kETX) result_ = non_zero_ * 100 / counted_ < 10 ? Result::Passed : Result::Failed;
        return result_;
    }
    ++counted_;
    if (c != 0) ++non_zero_;
    after_dle_ = c == kDLE;
    return result_;
}

TrainingCheck::Result TrainingCheck::Feed(std::span<const std::uint8_t> data) {
    for (std::uint8_t c : data)
        if (Feed(c) != Result::Pending) break;
    return result_;
}

DecodedFrame DecodeFrame(T30Params& p, std::span<const std::uint8_t> frame, bool page_fine, bool page_wide) {
    DecodedFrame d;
    auto start = std::find(frame.begin(), frame.end(), std::uint8_t(0xFF));
    frame = frame.subspan(static_cast<std::size_t>(start - frame.begin()));
    if (frame.size() < 3) {
        // No address, control and control field: nothing to act on; the machine asks again.
        p.finalFrame = false;
        p.lastFrame = 0;
        return d;
    }
    p.finalFrame = (frame[1] & 0x10) != 0;
    p.lastFrame = frame[2];
    const auto field = frame.subspan(3);
    // Numbered from 1; a byte that a short field lacks reads as 0.
    auto byte = [&](std::size_t n) -> std::uint8_t { return n <= field.size() ? field[n - 1] : 0; };
    // The X bit is masked only for this choice, so 0x83 matches fcfDCS while p.lastFrame keeps
    // 0x83.
    switch (frame[2] & ~kXBit) {
    case fcfDIS:
        DecodeCapabilities(p, true, byte(2), byte(3), page_fine, page_wide);
        if ((p.fine && !p.remoteFine) || (p.wide && !p.remoteWide)) {
            d.result = ecFaxBadMachine;
            return d;
        }
        d.status = fsGetParams;
        break;
    case fcfDCS:
        d.result = DecodeCapabilities(p, false, byte(2), byte(3));
        if (d.result < 0) return d;
        // Reached only for an accepted DCS; a refused one leaves the old modulation in place.
        p.modulation = std::string(TrainModulation(p.speedIndex, p.v17));
        d.status = fsGetParams;
        break;
    case fcfCFR:
        p.cfrReceived = true;
        break;
    case fcfDCN:
        d.result = ecCancelRequested;
        break;
    case fcfCSI:
    case fcfTSI:
        d.remoteId = RemoteIdFromField(field);
        d.status = fsGotStationID;
        break;
    case fcfFTT:
    case fcfRTN:
        d.retrain = true;
        break;
    // Other frames, such as MCF or EOP, show only in p.lastFrame and p.finalFrame.
    default:
        break;
    }
    return d;
}

Class1Collector::Event Class1Collector::Feed(std::uint8_t c) {
    if (in_frame_) {
        if (after_dle_) {
            after_dle_ = false;
            if (c == kETX) {
                in_frame_ = false;
                return Event::Frame;
            }
            // DLE DLE is one data byte 0x10; some modems send DLE SUB for two of them.
            const int count = c == kDLE ? 1 : c == kSUB ? 2 : 0;
            // A full frame drops further bytes but still watches for DLE ETX, so its end is found.
            for (int i = 0; i < count && frame_.size() < kMaxFrameBytes; ++i)
                frame_.push_back(kDLE);
            return Event::None;
        }
        if (c == kDLE)
            after_dle_ = true;
        else if (frame_.size() < kMaxFrameBytes)
            frame_.push_back(c);
        return Event::None;
    }
    if (line_done_) {
        // The last line was handed out; this character starts the next one.
        line_done_ = false;
        response_.clear();
    }
    if (c == 0xFF && frames_) {
        // The address byte starts a frame (modem text never holds 0xFF).
        in_frame_ = true;
        after_dle_ = false;
        frame_.assign(1, c);
        response_.clear();
        line_match_ = 0;
        return Event::None;
    }
    if (after_dle_ && c == kETX) {
        // DLE ETX outside a frame: a frame whose address was lost ends here; nothing to decode.
        after_dle_ = false;
        frame_.clear();
        response_.clear();
        line_match_ = 0;
        // frame() is empty here, which DecodeFrame handles as too short.
        return Event::Frame;
    }
    after_dle_ = c == kDLE;
    if (response_.size() < kMaxResponseChars) response_.push_back(static_cast<char>(c));
    if (c == '\n' && line_match_ == 1) {
        line_match_ = 0;
        TrimInPlace(response_);
        // "\r\nOK\r\n" yields None for the leading empty line, then Line with "OK".
        line_done_ = !response_.empty();
        return line_done_ ? Event::Line : Event::None;
    }
    line_match_ = c == '\r' ? 1 : 0;
    return Event::None;
}

// The frames_ setting survives a reset.
void Class1Collector::Reset() {
    response_.clear();
    frame_.clear();
    in_frame_ = false;
    after_dle_ = false;
    line_done_ = false;
    line_match_ = 0;
}

} // namespace ov::fax
