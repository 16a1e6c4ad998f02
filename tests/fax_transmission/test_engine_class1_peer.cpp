// The modem command layer against a Class 1 modem on a simulated line (spandsp's T.31), opened
// like a real serial port: initialisation, class detection and the speed queries.
#include "engine_fixture.h"
#include "fax_transmission/t30_params.h"
#include "tests/peers/class1/class1_peer.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ov::fax {
namespace {

class EngineOnClass1Peer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(peer.Start(), 0);
        ASSERT_EQ(port.Open(peer.device_path(), comm::LineSettings{}), 0);
        engine = std::make_unique<test::TestEngine>(&port, &window);
    }
    void TearDown() override { engine.reset(); }

    test::Class1Peer peer{test::Class1Peer::Options{}};
    comm::ComDispatcher port;
    test::RecordingWindow window;
    std::unique_ptr<test::TestEngine> engine;
};

TEST_F(EngineOnClass1Peer, InitialisationFindsClass1AndTheModemSpeeds) {
    engine->session->faxClass = fcUnknown;
    ASSERT_EQ(InitializeModem(engine.get()), 0);
    EXPECT_EQ(engine->session->faxClass, fcClass1);
    EXPECT_EQ(engine->modem->initialised, 1);

    const auto sent = peer.at_commands();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front(), kDefaultInit);
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT+FCLASS=?"), sent.end());

    // spandsp's T.31 offers V.27ter, V.29 and V.17: every speed up to 14400 bit/s.
    for (const char* query : {"AT+FTM=?", "AT+FRM=?"}) {
        SCOPED_TRACE(query);
        ASSERT_TRUE(ModemCommandWait(engine.get(), query));
        T30Params params;
        ASSERT_TRUE(ApplyClass1SpeedReply(params, engine->modem->response))
            << engine->modem->response << "\n"
            << testing::PrintToString(peer.at_commands());
        for (int speed = kMinSpeedIndex; speed <= kMaxSpeedIndex; ++speed)
            EXPECT_TRUE(params.localSpeeds[size_t(speed)]) << speed;
        EXPECT_EQ(params.speedIndex, kMaxSpeedIndex);
    }
    EXPECT_EQ(HangupModem(engine.get()), 0);
    EXPECT_EQ(peer.at_commands().back(), "ATH0");
}

} // namespace
} // namespace ov::fax
