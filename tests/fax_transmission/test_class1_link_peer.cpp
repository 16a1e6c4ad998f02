// Phase B of a Class 1 call through our port layer to spandsp's T.31 modem and its T.30 fax
// terminal on a simulated line (real time): we dial, collect its CSI and DIS with the collector,
// send TSI, DCS and the training check at the chosen rate, and must get its CFR.
#include "fax_transmission/class1_link.h"
#include "fax_transmission/fax_modem.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace ov::fax {
namespace {

struct Engine : FaxEngineData {
    explicit Engine(comm::ComDispatcher* d) {
        CreateSessionRecord(session, "5551234", d, nullptr);
        CreateModemRecord(modem);
    }
};

struct RateCase {
    const char* name;
    std::uint16_t desired;
    std::uint32_t rate;        // the rate that must train
    const char* modulation;    // its training modulation
    int spoiled_trainings = 0; // noise on the line during this many training checks
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class Class1LinkPeer : public ::testing::TestWithParam<RateCase> {};

// The send machine's phase B states, cut down to what this exchange needs.
TEST_P(Class1LinkPeer, TrainsAndGetsCFR) {
    const RateCase& c = GetParam();
    test::TempDir dir;
    test::Class1Peer::Options options;
    options.rx_tiff = dir / "rx.tif";
    options.ecm = false;
    options.noise.trainings = c.spoiled_trainings;
    test::Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    comm::ComDispatcher port;
    ASSERT_EQ(port.Open(peer.device_path(), comm::LineSettings{}), 0);
    Engine engine(&port);
    FaxModemData& m = *engine.modem;
    engine.session->faxClass = fcClass1;
    ASSERT_EQ(InitializeModem(&engine), 0);
    QueryClass1Speeds(&engine, true);
    ASSERT_TRUE(m.t30.localSpeeds[4]) << "the peer modem offers V.29";
    m.t30.desiredRate = c.desired;

    ASSERT_EQ(SendModemCommand(&engine, "ATDT5550100"), 0);
    std::uint8_t state = tf1Connect;
    bool cfr = false;
    std::vector<std::uint32_t> trained;
    QElapsedTimer t;
    t.start();
    while (!cfr && state != tfAbort && t.elapsed() < 90000) {
        port.ProcessCommunications();
        if (!CollectResponse(&engine, state)) {
            port.WaitForInput(10);
            continue;
        }
        if (state == tfAbort) break;
        const bool ok = IsOK(&engine), connect = IsConnect(&engine);
        switch (state) {
        case tf1Connect:
            if (ok && m.t30.finalFrame) {
                comm::DelayMs(200);
                SendFrameTransmit(&engine);
                m.t30.finalFrame = false;
                state = tf1SendTSI;
            } else if (ok) {
                SendFrameReceive(&engine);
            } else {
                ArmReplyTimer(&engine);
            }
            break;
        case tf1SendTSI:
            if (connect) {
                SendTSI(&engine);
                state = tf1TSIRespns;
            }
            ArmReplyTimer(&engine);
            break;
        case tf1TSIRespns:
            if (connect) {
                SendDISorDCS(&engine, false);
                state = tf1DCSRspns;
            }
            ArmReplyTimer(&engine);
            break;
        case tf1DCSRspns:
            if (ok) {
                SendModemCommandFast(&engine, "AT+FTM=" + m.t30.modulation);
                state = tf1TrainStrt;
            } else {
                ArmReplyTimer(&engine);
            }
            break;
        case tf1TrainStrt:
            if (connect) {
                trained.push_back(m.t30.lineRate);
                SendTrainingCheck(&engine);
                state = tf1TrainFnsh;
            }
            ArmReplyTimer(&engine);
            break;
        case tf1TrainFnsh:
            if (ok) {
                comm::DelayMs(200);
                SendFrameReceive(&engine);
                m.t30.cfrReceived = false;
                state = tf1WaitCFR;
            }
            break;
        case tf1WaitCFR:
            if (ok && m.t30.finalFrame) {
                cfr = m.t30.cfrReceived;
                if (!cfr) {
                    comm::DelayMs(200);
                    SendFrameTransmit(&engine);
                    state = tf1TSIRespns;
                }
            } else if (ok) {
                SendFrameReceive(&engine);
            } else {
                ArmReplyTimer(&engine);
            }
            break;
        default:
            break;
        }
    }
    EXPECT_TRUE(cfr) << "state " << int(state) << ", last response " << m.response;
    EXPECT_EQ(m.t30.lineRate, c.rate);
    EXPECT_EQ(m.t30.modulation, c.modulation);
    ASSERT_FALSE(trained.empty());
    EXPECT_EQ(trained.back(), c.rate);
    EXPECT_EQ(trained.size(), std::size_t(1 + c.spoiled_trainings));
    // The far terminal's ID came in its CSI, and ours reached it.
    // (spandsp sends the blanks of the ID field after the reversed ID.)
    EXPECT_EQ(engine.session->remoteID, "         +1 555 0100");
    EXPECT_EQ(engine.session->error, 0);

    HangupModem(&engine);
    port.Close();
    peer.Stop();
    const auto result = peer.result();
    EXPECT_TRUE(result.Received(0x82)); // DCS
    EXPECT_TRUE(result.Sent(0x84));     // CFR
    EXPECT_EQ(result.Sent(0x44), c.spoiled_trainings > 0);
    EXPECT_EQ(result.remote_ident.substr(0, 7), "5551234") << result.remote_ident;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Class1LinkPeer,
    ::testing::Values(RateCase{"V17_14400", 14400, 14400, "145"}, RateCase{"V17_12000", 12000, 12000, "121"},
                      RateCase{"V29_9600", 9600, 9600, "96"}, RateCase{"V29_7200", 7200, 7200, "72"},
                      RateCase{"V27_4800", 4800, 4800, "48"}, RateCase{"V27_2400", 2400, 2400, "24"},
                      RateCase{"FTT_steps_down", 9600, 7200, "72", 1}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::fax
