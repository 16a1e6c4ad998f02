// The Class 1 layer of the send machine against the scripted fake modem on a real pseudo-terminal:
// frames and the training check as written to the port, the speed query, and the collector.
#include "fax_transmission/class1_link.h"

#include "engine_fixture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace ov::fax {
namespace {

using Bytes = std::string;

// Holds what the tests below share: a bounded wait for bytes the modem has received, a bounded
// wait for a collected response, and a filter for reported errors. The engine, port, scripted
// modem and recording window come from the base fixture. Since the modem answers over a real
// terminal, the helpers poll instead of assuming that data has already arrived.
class Class1Link : public test::ModemFixture {
protected:
    // Waits (real time, bounded) until the modem has received `count` bytes.
    std::string RawInput(std::size_t count) {
        QElapsedTimer t;
        t.start();
        // Each pass lets the port do its pending work, then waits briefly for input. After 60 s
        // the loop gives up and returns what did arrive, so the caller's comparison fails and
        // shows the difference instead of hanging.
        while (modem.RawInput().size() < count && t.elapsed() < 60000) {
            port.ProcessCommunications();
            port.WaitForInput(5);
        }
        return modem.RawInput();
    }
    // Runs the collector until it reports a complete response (bounded).
    bool Collect(std::uint8_t& state) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            // False means the response is still incomplete, so the same state goes in again after
            // a short wait. The collector may change that state, for example to tfAbort.
            if (CollectResponse(engine.get(), state)) return true;
            port.WaitForInput(5);
        }
        return false;
    }
    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const std::string& e : window.events)
            if (e.rfind("error", 0) == 0) out.push_back(e);
        return out;
    }
    // Marks all six speeds as local ones, then sets the wanted rate. The default of 14400 is the
    // highest rate, so it holds nothing back. The ASSERT leaves only this helper on failure, not
    // the calling test.
    void UseAllSpeeds(std::uint16_t desired = 14400) {
        ASSERT_TRUE(ApplyClass1SpeedReply(m().t30, "24,48,72,96,121,145"));
        m().t30.desiredRate = desired;
    }
};

// Builds the bare frame, with neither DLE doubling nor the closing DLE ETX. Callers add those, or
// use Delivered.
Bytes Frame(std::initializer_list<int> head, std::string_view field = {}) {
    Bytes b;
    for (int x : head)
        b.push_back(static_cast<char>(x));
    b.append(field);
    return b;
}

// The wire form a Class 1 modem delivers: DLE doubled, DLE ETX, then its OK line.
Bytes Delivered(const Bytes& frame, std::string_view line = "OK") {
    Bytes wire;
    for (char c : frame) {
        wire.push_back(c);
        if (c == '\x10') wire.push_back(c);
    }
    return wire + "\x10\x03\r\n" + std::string(line) + "\r\n";
}

TEST_F(Class1Link, FramesAndTrainingCheckOnThePort) {
    modem.SetDefaultReply({});
    engine->session->stationID = "5551234";
    SetSpeedIndex(m().t30, 4);
    m().t30.scanTimeCode = 5;
    m().t30.fine = true;
    EXPECT_EQ(SendTSI(engine.get()), 0);
    EXPECT_EQ(SendDISorDCS(engine.get(), false), 0);
    // Index 4 is 9600 bit/s, which V.29 and V.17 both offer under different codes. The DCS sent
    // here selects V.29, so the training code has to be 96 and not 97.
    EXPECT_EQ(m().t30.modulation, "96");
    EXPECT_EQ(SendSimpleFrame(engine.get(), fcfEOP | kXBit, true), 0);
    EXPECT_EQ(SendTrainingCheck(engine.get()), 0);

    // Control byte 0x03 marks the TSI as not final, while the DCS and EOP carry 0x13. The ID is
    // padded to 20 characters and reversed: 13 blanks, then 4321555.
    Bytes want = Frame({0xFF, 0x03, 0x43}, "             4321555") + "\x10\x03";
    want += Frame({0xFF, 0x13, 0x83, 0x00, 0x46, 0x88, 0x00}) + "\x10\x03";
    want += Frame({0xFF, 0x13, 0x2F}) + "\x10\x03";
    // The length is 0.18 bytes per bit/s: 9600 gives 1728 zeros. The string needs its count
    // constructor because a literal would stop at the first NUL.
    want += std::string(1728, '\0') + "\x10\x03";
    EXPECT_EQ(RawInput(want.size()), want);
}

TEST_F(Class1Link, TrainingCheckLengthFollowsTheLineRate) {
    modem.SetDefaultReply({});
    SetSpeedIndex(m().t30, 6);
    EXPECT_EQ(SendTrainingCheck(engine.get()), 0);
    // The 2 extra bytes are the closing DLE ETX. Waiting for 2592 alone could return before they
    // arrive.
    const std::string got = RawInput(2592 + 2);
    EXPECT_EQ(got, std::string(2592, '\0') + "\x10\x03");
}

// Each row gives the modem's reply and the highest speed index it must lead to. An echoed command
// must not disturb the result, the unknown code 3 is skipped, and ERROR still leaves the two
// lowest speeds usable, with index 1.
TEST_F(Class1Link, SpeedQuery) {
    struct Row {
        bool send;
        bool echo;
        std::vector<std::string> reply;
        int index;
    } rows[] = {
        {true, false, {"24,48,72,73,74,96,97,98,121,122,145,146", "OK"}, 6},
        {true, true, {"24,48,72,96", "OK"}, 4},
        {false, false, {"3,24,48", "OK"}, 2},
        {false, false, {"ERROR"}, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        modem.SetEcho(r.echo);
        modem.On(r.send ? "AT+FTM=?" : "AT+FRM=?", r.reply);
        // Clearing the index first proves that the query itself set it, not the row before.
        m().t30.speedIndex = 0;
        QueryClass1Speeds(engine.get(), r.send);
        EXPECT_EQ(m().t30.speedIndex, r.index);
        EXPECT_TRUE(m().t30.localSpeeds[1] && m().t30.localSpeeds[2]);
        EXPECT_EQ(m().t30.localSpeeds[6], r.index == 6);
        EXPECT_FALSE(port.EventBusy());
    }
    // No fax class 1: nothing is asked and nothing changes.
    modem.On("AT+FCLASS=1", {"ERROR"});
    m().t30.speedIndex = 5;
    const std::size_t before = modem.Commands().size();
    QueryClass1Speeds(engine.get(), true);
    EXPECT_EQ(m().t30.speedIndex, 5);
    // The one added command is the refused AT+FCLASS=1; a speed query after it would make the
    // count two.
    EXPECT_EQ(modem.Commands().size(), before + 1);
}

TEST_F(Class1Link, FramesDecodedAsTheyEnd) {
    UseAllSpeeds(9600);
    m().resolution = '1';
    std::uint8_t state = tf1Connect;
    // A CSI whose ID holds a DLE and CR LF, then the DIS.
    modem.Send("\r\nCONNECT\r\n");
    ASSERT_TRUE(Collect(state));
    EXPECT_EQ(m().response, "CONNECT");
    ArmReplyTimer(engine.get());
    // The literal is split after \x10 because a hex escape takes in every hex digit that follows,
    // here the whole 4321555. The field is 10 blanks, CR, LF, DLE and 7 digits, 20 bytes in all,
    // and reversing it gives the remoteID expected below.
    modem.Send(Delivered(Frame({0xFF, 0x03, 0x40}, "          \r\n\x10"
                                                   "4321555")) +
               Delivered(Frame({0xFF, 0x13, 0x80, 0x00, 0x4C, 0x80, 0x00})));
    // The modem's OK after each frame is the line that ends each collection.
    ASSERT_TRUE(Collect(state));
    EXPECT_EQ(m().response, "OK");
    EXPECT_EQ(engine->session->remoteID, "5551234\x10\n\r          ");
    EXPECT_EQ(engine->session->status, fsGotStationID);
    EXPECT_FALSE(m().t30.finalFrame);
    ASSERT_TRUE(Collect(state));
    EXPECT_EQ(m().response, "OK");
    EXPECT_EQ(state, tf1Connect);
    // The wanted rate of 9600 decides the index here, although the modem itself could do 14400.
    EXPECT_EQ(m().t30.speedIndex, 4);
    EXPECT_EQ(m().t30.lineRate, 9600u);
    EXPECT_TRUE(m().t30.finalFrame);
    EXPECT_EQ(m().t30.lastFrame, 0x80);
    // At 9600 bit/s, or 1200 bytes per second, 24 bytes last 20 ms.
    EXPECT_EQ(m().t30.minimumLineBytes, 24);
    EXPECT_EQ(engine->session->status, fsGetParams);
    EXPECT_EQ(m().forceStatus, 1);
    EXPECT_TRUE(Errors().empty());

    // CFR after the training.
    ArmReplyTimer(engine.get());
    state = tf1WaitCFR;
    modem.Send(Delivered(Frame({0xFF, 0x13, 0x84})));
    ASSERT_TRUE(Collect(state));
    EXPECT_TRUE(m().t30.cfrReceived);
    // The collector reports a CFR through the flag only; moving on from this state is left to the
    // caller.
    EXPECT_EQ(state, tf1WaitCFR);
}

// A frame either ends the call with an error or, for FTT and RTN, steps the speed down by one and
// asks for a new transmission with AT+FTH=3. At index 1 there is no lower speed, so FTT aborts
// with -8062.
TEST_F(Class1Link, FrameOutcomes) {
    struct Row {
        const char* name;
        Bytes frame;
        int speed_before;
        std::uint8_t state;
        std::vector<std::string> errors;
        int speed_after;
        bool sends_fth;
    } rows[] = {
        {"DCN", Frame({0xFF, 0x13, 0xFA}), 4, tfAbort, {"error -6005"}, 4, false},
        {"DIS without fine for a fine page",
         Frame({0xFF, 0x13, 0x80, 0x00, 0x0C, 0x80}),
         4,
         tfAbort,
         {"error -8060"},
         4,
         false},
        {"FTT at 9600", Frame({0xFF, 0x13, 0x44}), 4, tf1TSIRespns, {}, 3, true},
        {"RTN at 14400", Frame({0xFF, 0x13, 0x4C}), 6, tf1TSIRespns, {}, 5, true},
        {"FTT at 2400", Frame({0xFF, 0x13, 0x44}), 1, tfAbort, {"error -8062"}, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        window.events.clear();
        ArmReplyTimer(engine.get());
        // This must come before SetSpeedIndex, because applying the speed reply also sets the
        // index and would overwrite the row's starting speed.
        UseAllSpeeds();
        // The retraining rows deliver no DIS, so the far side's speeds are filled in by hand.
        m().t30.remoteSpeeds.fill(true);
        SetSpeedIndex(m().t30, r.speed_before);
        m().resolution = '1';
        // Counted before the frame goes out, so that one more command can only be this row's
        // reaction.
        const std::size_t commands = modem.Commands().size();
        std::uint8_t state = tf1WaitCFR;
        modem.Send(Delivered(r.frame));
        ASSERT_TRUE(Collect(state));
        if (state != tfAbort) { // the retrain goes on: the OK line ends the collection
            EXPECT_EQ(m().response, "OK");
        }
        EXPECT_EQ(state, r.state);
        EXPECT_EQ(Errors(), r.errors);
        EXPECT_EQ(m().t30.speedIndex, r.speed_after);
        if (r.sends_fth) {
            ASSERT_TRUE(modem.WaitForCommands(commands + 1, 60000));
            EXPECT_EQ(modem.Commands().back(), "AT+FTH=3");
            // Its reply is not needed, and must not reach the next row.
            std::string reply;
            QElapsedTimer t;
            t.start();
            // The reply may arrive in pieces, so the text is gathered until the complete OK line
            // is in it.
            while (reply.find("OK\r\n") == std::string::npos && t.elapsed() < 60000) {
                char c;
                while (port.CharReady() && port.GetChar(c) == 0)
                    reply += c;
                port.WaitForInput(5);
            }
            EXPECT_NE(reply.find("OK\r\n"), std::string::npos) << reply;
        }
        // Whatever else is left of the modem's reply is not needed for the next row.
        QElapsedTimer t;
        t.start();
        // How much remains differs between rows, so input is discarded for a fixed 100 ms instead
        // of up to a known ending.
        while (t.elapsed() < 100) {
            port.WaitForInput(5);
            DrainInput(engine.get());
        }
    }
}

// Whether a line ends the call depends on the state as well as the text. ERROR aborts while
// waiting for CFR but is tolerated after EOP or while waiting for MCF. A hang-up code of 50 aborts
// and is stored, while code 0 changes nothing.
TEST_F(Class1Link, ErrorAndHangupLines) {
    struct Row {
        const char* line;
        bool class2;
        std::uint8_t state;
        std::uint8_t after;
        std::vector<std::string> errors;
        int hangup;
    } rows[] = {
        {"ERROR", false, tf1WaitCFR, tfAbort, {"error -8061"}, 0},
        {"ERROR", false, tf1Init1, tfAbort, {"error -8061"}, 0},
        {"ERROR", false, tf1SendEOP, tf1SendEOP, {}, 0},
        {"ERROR", false, tf1WaitMCF, tf1WaitMCF, {}, 0},
        {"+FHNG:50", true, tf2GetParams, tfAbort, {"error -8061"}, 50},
        {"+FHNG: 0", true, tf2WaitFET, tf2WaitFET, {}, 0},
        {"+FHS:23", true, tf20ChckPg, tf20ChckPg, {}, 0},
        {"NO CARRIER", false, tf1WaitCFR, tf1WaitCFR, {}, 0},
        {"FHNG", false, tf1WaitCFR, tf1WaitCFR, {}, 0}, // Class 1 has no hang-up word
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        window.events.clear();
        m().hangupCode = 0;
        // Clearing the Class 2 names keeps an earlier row's hang-up word from being recognised in
        // the Class 1 rows.
        m().class2 = {};
        if (r.class2)
            SetClass2Names(engine.get(), std::string_view(r.line).find("FHS") != std::string_view::npos);
        ArmReplyTimer(engine.get());
        std::uint8_t state = r.state;
        modem.Send(std::string("\r\n") + r.line + "\r\n");
        ASSERT_TRUE(Collect(state));
        EXPECT_EQ(m().response, r.line);
        EXPECT_EQ(state, r.after);
        EXPECT_EQ(Errors(), r.errors);
        EXPECT_EQ(m().hangupCode, r.hangup);
    }
}

TEST_F(Class1Link, OneLineAtATime) {
    std::uint8_t state = tf1Connect;
    // Both lines go out in one write, so the first collection must stop after RINGING and leave
    // CONNECT for the next one.
    modem.Send("\r\nRINGING\r\n\r\nCONNECT\r\n");
    ASSERT_TRUE(Collect(state));
    EXPECT_EQ(m().response, "RINGING");
    // The state did not re-arm: the next line still comes on its own.
    ASSERT_TRUE(Collect(state));
    EXPECT_EQ(m().response, "CONNECT");
}

} // namespace
} // namespace ov::fax
