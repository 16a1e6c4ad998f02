// Our Class 1 frames against spandsp's T.30 fax terminal, frame by frame (no audio): what
// spandsp sends we decode, what we send spandsp accepts and acts on at the rate we asked for.
#include "fax_transmission/class1_frames.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <spandsp.h>
#include <tiffio.h>

#include <cstring>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using namespace ov::fax;
using Bytes = std::vector<std::uint8_t>;

std::string* g_log = nullptr;
void OnSpandspLog(int, const char* text) {
    if (g_log) *g_log += text;
}

// One spandsp T.30 terminal whose modem side is this object: frames it sends are recorded,
// the modem it asks for is remembered, and frames are handed to it as a V.21 receiver would.
class Terminal {
public:
    explicit Terminal(bool calling) {
        t30_ = t30_init(nullptr, calling ? 1 : 0, SetRx, this, SetTx, this, SendHdlc, this);
        logging_state_t* log = t30_get_logging_state(t30_);
        span_log_set_level(log, int(SPAN_LOG_SHOW_SEVERITY) | int(SPAN_LOG_FLOW));
        span_log_set_message_handler(log, OnSpandspLog);
        g_log = &log_;
        t30_set_tx_ident(t30_, "+1 555 0100");
    }
    ~Terminal() {
        g_log = nullptr;
        t30_free(t30_);
    }
    t30_state_t* t30() { return t30_; }

    // Lets the terminal finish what it is sending (tones, frames, training).
    void SendStepsComplete(int count = 1) {
        for (int i = 0; i < count; ++i)
            t30_front_end_status(t30_, T30_FRONT_END_SEND_STEP_COMPLETE);
    }
    // Hands it a burst of frames (what our modem would send after AT+FTH=3).
    void Receive(const std::vector<Bytes>& frames) {
        t30_hdlc_accept(t30_, nullptr, SIG_STATUS_CARRIER_UP, 1);
        for (const Bytes& f : frames)
            t30_hdlc_accept(t30_, f.data(), static_cast<int>(f.size()), 1);
        t30_hdlc_accept(t30_, nullptr, SIG_STATUS_CARRIER_DOWN, 1);
    }
    // The frame with this FCF (X bit ignored) that the terminal sent last, or empty.
    Bytes LastSent(std::uint8_t fcf) const {
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it)
            if (it->size() >= 3 && ((*it)[2] & ~kXBit) == fcf) return *it;
        return {};
    }
    void ClearSent() { sent_.clear(); }
    int rx_type = -1, rx_rate = 0;
    const std::string& log() const { return log_; }

private:
    static void SetRx(void* user, int type, int rate, int, int) {
        auto* t = static_cast<Terminal*>(user);
        if (type != T30_MODEM_NONE) {
            t->rx_type = type;
            t->rx_rate = rate;
        }
    }
    static void SetTx(void*, int, int, int, int) {}
    static void SendHdlc(void* user, const std::uint8_t* msg, int len) {
        if (len > 0) static_cast<Terminal*>(user)->sent_.emplace_back(msg, msg + len);
    }

    t30_state_t* t30_ = nullptr;
    std::vector<Bytes> sent_;
    std::string log_;
};

// The frame as the modem would deliver it to us (wire form collected and unstuffed).
Bytes ThroughCollector(const Bytes& wire) {
    Class1Collector c;
    for (std::uint8_t b : wire)
        if (c.Feed(b) == Class1Collector::Event::Frame) return c.frame();
    ADD_FAILURE() << "no frame end";
    return {};
}

// A frame we send, as spandsp's V.21 receiver hands it on (no DLE stuffing, no DLE ETX).
Bytes OnTheLine(const Bytes& wire) {
    return ThroughCollector(wire);
}

constexpr int kLengths =
    int(T30_SUPPORT_UNLIMITED_LENGTH) | int(T30_SUPPORT_A4_LENGTH) | int(T30_SUPPORT_B4_LENGTH);

int SpandspModem(int index, bool v17) {
    if (index <= 2) return T30_MODEM_V27TER;
    return v17 ? T30_MODEM_V17 : T30_MODEM_V29;
}

TEST(T30Spandsp, DecodesSpandspDisAndCsi) {
    struct Row {
        int modems;
        int widths;
        bool fine;
        std::vector<int> remote;
    } rows[] = {
        {T30_SUPPORT_V27TER, T30_SUPPORT_215MM_WIDTH, false, {1, 2}},
        {T30_SUPPORT_V27TER | T30_SUPPORT_V29,
         T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_255MM_WIDTH,
         true,
         {1, 2, 3, 4}},
        {T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17,
         T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_255MM_WIDTH | T30_SUPPORT_303MM_WIDTH,
         true,
         {1, 2, 3, 4, 5, 6}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.modems);
        TempDir dir;
        Terminal far(false);
        t30_set_rx_file(far.t30(), (dir / "rx.tif").c_str(), -1);
        t30_set_supported_modems(far.t30(), r.modems);
        t30_set_supported_image_sizes(far.t30(), r.widths | kLengths);
        t30_set_supported_resolutions(far.t30(), T30_SUPPORT_STANDARD_RESOLUTION |
                                                     (r.fine ? T30_SUPPORT_FINE_RESOLUTION : 0));
        t30_restart(far.t30());
        far.SendStepsComplete(3);
        const Bytes dis = far.LastSent(fcfDIS);
        const Bytes csi = far.LastSent(fcfCSI);
        ASSERT_FALSE(dis.empty()) << far.log();
        ASSERT_FALSE(csi.empty()) << far.log();

        T30Params p;
        ASSERT_TRUE(ApplyClass1SpeedReply(p, "24,48,72,73,74,96,97,98,121,122,145,146"));
        p.desiredRate = 14400;
        const bool wide = r.widths & T30_SUPPORT_255MM_WIDTH;
        DecodedFrame d = DecodeFrame(p, dis, r.fine, wide);
        EXPECT_EQ(d.result, 0);
        std::vector<int> offered;
        for (int i = 1; i <= 6; ++i)
            if (p.remoteSpeeds[i]) offered.push_back(i);
        EXPECT_EQ(offered, r.remote);
        EXPECT_EQ(p.speedIndex, r.remote.back());
        EXPECT_EQ(p.remoteFine, r.fine);
        EXPECT_EQ(p.remoteWide, wide);
        EXPECT_TRUE(p.finalFrame);
        // A fine or wide page the terminal cannot take ends the call.
        EXPECT_EQ(DecodeFrame(p, dis, true, false).result, r.fine ? 0 : ecFaxBadMachine);
        EXPECT_EQ(DecodeFrame(p, dis, false, true).result, wide ? 0 : ecFaxBadMachine);

        d = DecodeFrame(p, csi, false, false);
        ASSERT_TRUE(d.remoteId.has_value());
        // spandsp puts the blanks after the reversed ID; we keep all 20 bytes.
        EXPECT_EQ(*d.remoteId, "         +1 555 0100");
        EXPECT_FALSE(p.finalFrame);
    }
}

// Our TSI and DCS at every rate: spandsp must accept the DCS and get ready to receive the
// training check with the modem and rate we asked for.
TEST(T30Spandsp, AcceptsOurDcsAtEveryRate) {
    struct Row {
        int index;
        bool v17;
        bool fine;
        bool wide;
    } rows[] = {
        {1, false, false, false}, {2, false, true, false}, {3, false, false, false}, {4, false, true, true},
        {3, true, true, false},   {4, true, false, false}, {5, true, true, false},   {6, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "index " << r.index << " v17 " << r.v17);
        TempDir dir;
        Terminal far(false);
        t30_set_rx_file(far.t30(), (dir / "rx.tif").c_str(), -1);
        t30_set_supported_modems(far.t30(), T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17);
        t30_set_supported_image_sizes(far.t30(),
                                      T30_SUPPORT_215MM_WIDTH | T30_SUPPORT_255MM_WIDTH | kLengths);
        t30_restart(far.t30());
        far.SendStepsComplete(3);
        ASSERT_FALSE(far.LastSent(fcfDIS).empty());

        T30Params p;
        SetSpeedIndex(p, r.index, r.v17);
        p.scanTimeCode = 5;
        p.fine = r.fine;
        p.wide = r.wide;
        far.rx_type = -1;
        far.Receive({OnTheLine(TSIFrameBytes("5551234")), OnTheLine(DISorDCSFrameBytes(p, false))});
        EXPECT_EQ(far.rx_type, SpandspModem(r.index, r.v17)) << far.log();
        EXPECT_EQ(far.rx_rate, int(SpeedTable(r.index).bps)) << far.log();
        EXPECT_EQ(far.log().find("do not support"), std::string::npos) << far.log();
        EXPECT_NE(far.log().find("\"5551234             \""), std::string::npos) << far.log();
    }
}

void WriteG3Page(const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 1728);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 98.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 20);
    std::vector<std::uint8_t> row(1728 / 8, 0);
    for (std::uint32_t y = 0; y < 20; ++y) {
        row[y] = 0xFF;
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
}

// spandsp as the sender: it reads our DIS and picks its speed; every FTT we answer makes it
// step down. Each DCS it sends must decode to the rate and modem it then trains with.
TEST(T30Spandsp, DecodesSpandspDcsThroughItsFallBack) {
    TempDir dir;
    WriteG3Page((dir / "tx.tif").string());
    Terminal far(true);
    t30_set_tx_file(far.t30(), (dir / "tx.tif").c_str(), -1, -1);
    t30_set_supported_modems(far.t30(), T30_SUPPORT_V27TER | T30_SUPPORT_V29 | T30_SUPPORT_V17);
    t30_set_ecm_capability(far.t30(), 0);
    t30_restart(far.t30());

    T30Params us;
    SetSpeedIndex(us, 6);
    far.Receive({OnTheLine(CSIFrameBytes("5550100")), OnTheLine(DISorDCSFrameBytes(us, true))});
    far.SendStepsComplete(1); // the TSI is out, the DCS follows

    struct Step {
        std::uint32_t rate;
        bool v17;
        const char* modulation;
    } steps[] = {{14400, true, "145"}, {12000, true, "121"}, {9600, true, "97"},  {9600, false, "96"},
                 {7200, true, "73"},   {7200, false, "72"},  {4800, false, "48"}, {2400, false, "24"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.rate);
        const Bytes dcs = far.LastSent(fcfDCS);
        ASSERT_FALSE(dcs.empty()) << far.log();
        T30Params rx;
        const DecodedFrame d = DecodeFrame(rx, ThroughCollector([&] {
                                               Bytes wire;
                                               AppendDLEStuffed(wire, dcs);
                                               wire.push_back(kDLE);
                                               wire.push_back(kETX);
                                               return wire;
                                           }()),
                                           false, false);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.status, fsGetParams);
        EXPECT_EQ(rx.lineRate, s.rate);
        EXPECT_EQ(rx.v17, s.v17);
        EXPECT_EQ(rx.modulation, s.modulation);
        const Bytes tsi = far.LastSent(fcfTSI);
        ASSERT_FALSE(tsi.empty());
        EXPECT_EQ(*DecodeFrame(rx, tsi, false, false).remoteId, "         +1 555 0100");
        // The DCS and the training check go out; we refuse the training, and spandsp sends
        // TSI and DCS again at its next speed.
        far.ClearSent();
        far.SendStepsComplete(3); // the DCS, a pause, the training check
        far.Receive({OnTheLine(SimpleFrameBytes(fcfFTT, true))});
        far.SendStepsComplete(1);
    }
}

} // namespace
} // namespace ov::test
