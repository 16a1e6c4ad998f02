// The modem command layer against the scripted fake modem on a real pseudo-terminal.
#include "engine_fixture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace ov::fax {
namespace {

using test::ModemFixture;

// Both echo settings must end with the same response. With echo on, "AT" itself comes back ahead
// of the answer, and a wait that took it for a line of the reply would leave "AT" in the response
// instead of "OK".
TEST_F(ModemFixture, CommandWaitTakesOKAndSkipsTheEcho) {
    for (bool echo : {false, true}) {
        modem.SetEcho(echo);
        EXPECT_TRUE(ModemCommandWait(engine.get(), "AT")) << echo;
        EXPECT_EQ(m().response, "OK");
    }
    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"AT", "AT"}));
    EXPECT_FALSE(port.EventBusy()); // given back
}

// An information line stays in the response and the "OK" after it only ends the wait, so "Orvane
// Modem 1.0" is kept. With no information line the final line itself is stored, which is why
// {"RING", "OK"} leaves "OK".
TEST_F(ModemFixture, CommandWaitOutcomes) {
    struct Row {
        std::vector<std::string> reply; // empty: silence
        bool result;
        std::string response;
    } rows[] = {
        {{"ERROR"}, false, "ERROR"},
        {{"+CME ERROR: 3"}, false, "+CME ERROR: 3"},
        {{"Orvane Modem 1.0", "OK"}, true, "Orvane Modem 1.0"},
        {{"0,1,2"}, false, ""}, // an information line and then nothing
        // A call rings meanwhile: the ring is no answer.
        {{"RING", "OK"}, true, "OK"},
        {{"RING", "ERROR"}, false, "ERROR"},
        {{"RING", "0,1,2", "OK"}, true, "0,1,2"},
        {{}, false, ""},
    };
    for (const Row& row : rows) {
        if (row.reply.empty())
            modem.Silent("ATI");
        else
            modem.On("ATI", row.reply);
        std::int64_t start = comm::NowTicks();
        EXPECT_EQ(ModemCommandWait(engine.get(), "ATI"), row.result) << row.response;
        // False with an empty expected response marks the two rows that time out: silence, and
        // "0,1,2" without a final line. The ERROR rows also return false, but they name their
        // response and go to the other branch.
        if (!row.result && row.response.empty()) {
            EXPECT_GE(comm::NowTicks() - start, kReplyWait); // waited out the reply wait
        } else {
            EXPECT_EQ(m().response, row.response);
        }
    }
}

TEST_F(ModemFixture, LateFinalLineIsNotTakenForTheNextAnswer) {
    // The information line ends with a stray CR, and the final "OK" comes a little later.
    modem.On("ATI", {"Orvane 1.0\r", test::ScriptedModem::kPause, "OK"});
    // ERROR is scripted here so that the two answers can be told apart: if the delayed "OK" of ATI
    // were still unread when this command goes out, the wait would return true.
    modem.On("AT+FCLASS=9", {"ERROR"});
    EXPECT_TRUE(ModemCommandWait(engine.get(), "ATI"));
    EXPECT_EQ(m().response, "Orvane 1.0");
    EXPECT_FALSE(ModemCommandWait(engine.get(), "AT+FCLASS=9"));
    EXPECT_EQ(m().response, "ERROR");
}

// The letters cycle through the alphabet, so the position of the cut can be seen: of 200
// characters the first 71 are lost and the response begins at index 71, a 'T' (71 % 26 = 19). A
// buffer that stopped when full would begin with 'A'.
TEST_F(ModemFixture, LongLineKeepsItsLast129Characters) {
    std::string line;
    for (int i = 0; i < 200; ++i)
        line.push_back(static_cast<char>('A' + i % 26));
    modem.On("AT+FDIS?", {line, "OK"});
    EXPECT_TRUE(ModemCommandWait(engine.get(), "AT+FDIS?"));
    EXPECT_EQ(m().response, line.substr(200 - 129));
}

TEST_F(ModemFixture, CollectLineDropsControlCharactersAndEmptyLines) {
    modem.Send("\r\n\r\n\x01OK\x7f\r\nNEXT\r\n");
    QElapsedTimer t;
    t.start();
    // CollectLine does not wait by itself; it returns false until a whole line has come in, so the
    // loop supplies the waiting. The two empty lines at the front must not end it.
    while (!CollectLine(engine.get()) && t.elapsed() < 60000)
        port.WaitForInput(5);
    // 0x01 is dropped but 0x7F is kept, so the filter does not cover DEL.
    EXPECT_EQ(m().response, "OK\x7f");
    m().response.clear();
    EXPECT_TRUE(CollectLine(engine.get()));
    EXPECT_EQ(m().response, "NEXT");
    m().response.clear();
    EXPECT_FALSE(CollectLine(engine.get()));
}

// Under fcDetect the highest class offered wins: 2.0, then 2, then 1. Entries count as a whole:
// "2.0" alone does not set c2, and "1.0" sets neither of the higher flags. A "+FCLASS:" prefix
// changes nothing.
TEST_F(ModemFixture, ClassDetectionTable) {
    struct Row {
        const char* reply;
        bool c1, c2, c20;
        TFaxClass chosen;
    } rows[] = {
        {"0,1,2,2.0", true, true, true, fcClass2_0},     {"0,1,2", true, true, false, fcClass2},
        {"0,1,2.0", true, false, true, fcClass2_0},      {"0,1", true, false, false, fcClass1},
        {"0", false, false, false, fcUnknown},           {"0,1,1.0", true, false, false, fcClass1},
        {"+FCLASS: 0,1,2", true, true, false, fcClass2},
    };
    for (const Row& row : rows) {
        modem.On("AT+FCLASS=?", {row.reply, "OK"});
        bool c1, c2, c20;
        // The flags are declared without a value, so a failed detection has to stop the test
        // before they are compared.
        ASSERT_TRUE(DetectFaxClass(engine.get(), c1, c2, c20, true)) << row.reply;
        EXPECT_EQ(c1, row.c1) << row.reply;
        EXPECT_EQ(c2, row.c2) << row.reply;
        EXPECT_EQ(c20, row.c20) << row.reply;
        EXPECT_EQ(SetFaxClass(engine.get(), fcDetect), row.chosen) << row.reply;
        EXPECT_EQ(engine->session->faxClass, row.chosen);
    }
    // The last row offered Classes 1 and 2, and detection chose 2; a class asked for by name goes
    // ahead of that choice.
    EXPECT_EQ(SetFaxClass(engine.get(), fcClass1), fcClass1);
}

TEST_F(ModemFixture, ClassDetectionFailures) {
    bool c1, c2, c20;
    // The reset string answered by something other than OK twice.
    modem.On(kDefaultInit, {"RING", "RING"});
    EXPECT_FALSE(DetectFaxClass(engine.get(), c1, c2, c20, true));
    // Retried once when the first answer lacks OK.
    modem.On(kDefaultInit, {"OK"});
    modem.On("AT+FCLASS=?", {"0,1", "OK"});
    EXPECT_TRUE(DetectFaxClass(engine.get(), c1, c2, c20, true));
    modem.On("AT+FCLASS=?", {"ERROR"});
    EXPECT_FALSE(DetectFaxClass(engine.get(), c1, c2, c20, false));
    // c1 was true after the "0,1" reply above, so this shows that a failed detection clears the
    // flags and leaves no old result behind.
    EXPECT_FALSE(c1 || c2 || c20);
}

TEST_F(ModemFixture, InitializationSendsInitStringsOnce) {
    modem.On("AT+FCLASS=?", {"0,1,2", "OK"});
    SetModemInit(engine.get(), "&f");
    // An unknown class makes the prepare step run detection first, which accounts for the first
    // two commands in the list below.
    engine->session->faxClass = fcUnknown;
    EXPECT_EQ(InitializeModem(engine.get()), 0);
    EXPECT_EQ(engine->session->faxClass, fcClass2);
    EXPECT_EQ(m().class2.classCmd, "AT+FCLASS=2");
    // The default string goes out again after the user's "AT&F", because that command restores the
    // factory profile and would undo the echo and result code settings made before it.
    EXPECT_EQ(modem.Commands(),
              (std::vector<std::string>{kDefaultInit, "AT+FCLASS=?", "AT&F", kDefaultInit}));
    EXPECT_EQ(m().initialised, 1);
    // Class known and modem initialised: a second prepare sends nothing.
    EXPECT_EQ(InitializeModem(engine.get()), 0);
    EXPECT_EQ(modem.Commands().size(), 4u);
}

TEST_F(ModemFixture, InitializationFailures) {
    modem.On("AT+FCLASS=?", {"0", "OK"});
    EXPECT_EQ(InitializeModem(engine.get()), ecFaxBadModemResult);
    engine->session->faxClass = fcClass1;
    modem.On("ATZ", {"ERROR"});
    SetModemInit(engine.get(), "atz");
    EXPECT_EQ(InitializeModem(engine.get()), ecFaxBadModemResult);
    // The flag stays 0 after a failed init string, so the next prepare does not take the modem for
    // one that is already set up.
    EXPECT_EQ(m().initialised, 0);
    // With the user's string emptied, the default string is what fails, and silence must give the
    // same code as an ERROR reply.
    SetModemInit(engine.get(), "");
    modem.Silent(kDefaultInit);
    EXPECT_EQ(InitializeModem(engine.get()), ecFaxBadModemResult);
}

// The string is put in upper case, gets "AT" in front unless it has it, and is cut to 40
// characters with the prefix counted. The last row has 43 characters, 45 with "AT", and so loses
// "MNOPQ". An empty string stays empty, without a bare "AT".
TEST(ModemStrings, InitStringNormalising) {
    test::TestEngine engine;
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {{"&f", "AT&F"},
                {"atz", "ATZ"},
                {"", ""},
                {"AT&F&C1&D2", "AT&F&C1&D2"},
                {"S7=60S0=0M1L2&C1&D2&K3X4E0V1Q0&W0", "ATS7=60S0=0M1L2&C1&D2&K3X4E0V1Q0&W0"},
                {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQ", "ATABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL"}};
    for (const Row& row : rows) {
        SetModemInit(&engine, row.in);
        EXPECT_EQ(engine.modem->modemInit, row.out) << row.in;
    }
}

// The digit is 1 for blind dialling or 2 without it, plus 2 when busy detection is on: blind and
// busy give 1 + 2 = 3. A new engine starts at X4, the same as the row {false, true}.
TEST(ModemStrings, DialOptionsChooseTheXDigit) {
    test::TestEngine engine;
    EXPECT_EQ(engine.modem->defaultInit, "ATE0Q0V1X4S0=0S2=43");
    struct Row {
        bool blind, busy;
        const char* init;
    } rows[] = {{false, false, "ATE0Q0V1X2S0=0S2=43"},
                {true, false, "ATE0Q0V1X1S0=0S2=43"},
                {true, true, "ATE0Q0V1X3S0=0S2=43"},
                {false, true, "ATE0Q0V1X4S0=0S2=43"}};
    for (const Row& row : rows) {
        SetBlindDial(&engine, row.blind);
        SetDetectBusy(&engine, row.busy);
        EXPECT_EQ(engine.modem->defaultInit, row.init);
    }
}

TEST(ModemStrings, ResponseParsing) {
    // The prefix, the outer blanks and the CR go, but the blanks inside the quotes stay; removing
    // those is left to TrimStationID, which also takes off the quotes and trailing '#' characters.
    EXPECT_EQ(StripResponsePrefix("  +FCSI: \"  1 555 0100\" \r"), "\"  1 555 0100\"");
    EXPECT_EQ(StripResponsePrefix("+FCLASS=0,1"), "0,1");
    EXPECT_EQ(StripResponsePrefix("0,1,2"), "0,1,2");
    EXPECT_EQ(StripResponsePrefix("+FDCS:1,3,0,2,0,0,0,5"), "1,3,0,2,0,0,0,5");
    EXPECT_EQ(TrimStationID("\"  1 555 0100\""), "1 555 0100");
    EXPECT_EQ(TrimStationID(" ACME FAX  ##"), "ACME FAX");
    EXPECT_EQ(TrimStationID("\"\""), "");
    test::TestEngine engine;
    struct Row {
        const char* response;
        int number;
    } rows[] = {{"+FHNG: 50", 50}, {"+FHS:0", 0}, {"+FHNG:  123456", 123}, {"NO COLON", 0}, {"+FHS:x1", 0}};
    // At most three digits are read, so "123456" gives 123. A missing colon or a non-digit gives
    // 0, which means that a result of 0 alone does not tell a reported zero from an unreadable
    // line.
    for (const Row& row : rows) {
        engine.modem->response = row.response;
        EXPECT_EQ(ResponseNumber(&engine), row.number) << row.response;
    }
    engine.modem->response = "NO CARRIER";
    EXPECT_TRUE(IsNoCarrier(&engine));
    EXPECT_FALSE(IsConnect(&engine));
    EXPECT_FALSE(IsHangupResponse(&engine)); // no class 2 names yet
    // The hang-up check depends on the names chosen here: true selects the Class 2.0 set, whose
    // hang-up word is "FHS".
    SetClass2Names(&engine, true);
    engine.modem->response = "+FHS:00";
    EXPECT_TRUE(IsHangupResponse(&engine));
    EXPECT_EQ(ReverseBits(0x01), 0x80);
    // The bits are mirrored within the byte: 1010 0000 becomes 0000 0101.
    EXPECT_EQ(ReverseBits(0xA0), 0x05);
    EXPECT_EQ(ReverseBits(0xFF), 0xFF);
}

TEST(ModemStrings, Class2AndClass20Names) {
    test::TestEngine engine;
    SetClass2Names(&engine, false);
    // The reference is taken once and read again after the second SetClass2Names, so the names
    // must be replaced in place within the same record.
    const Class2Names& n = engine.modem->class2;
    EXPECT_EQ(n.classCmd, "AT+FCLASS=2");
    EXPECT_EQ(n.paramsCmd, "AT+FDIS");
    EXPECT_EQ(n.localIdCmd, "AT+FLID");
    EXPECT_EQ(n.capsCmd, "AT+FDCC");
    EXPECT_EQ(n.connectResp, "+FCON");
    EXPECT_EQ(n.remoteCapsResp, "+FDIS");
    EXPECT_EQ(n.negotiatedResp, "+FDCS");
    EXPECT_EQ(n.tsiResp, "+FTSI");
    EXPECT_EQ(n.csiResp, "+FCSI");
    EXPECT_EQ(n.pageStatusResp, "+FPTS");
    EXPECT_EQ(n.hangupWord, "FHNG");
    SetClass2Names(&engine, true);
    EXPECT_EQ(n.classCmd, "AT+FCLASS=2.0");
    EXPECT_EQ(n.paramsCmd, "AT+FIS");
    EXPECT_EQ(n.localIdCmd, "AT+FLI");
    EXPECT_EQ(n.capsCmd, "AT+FCC");
    EXPECT_EQ(n.connectResp, "+FCO");
    EXPECT_EQ(n.remoteCapsResp, "+FIS");
    EXPECT_EQ(n.negotiatedResp, "+FCS");
    EXPECT_EQ(n.tsiResp, "+FTI");
    EXPECT_EQ(n.csiResp, "+FCI");
    EXPECT_EQ(n.pageStatusResp, "+FPS");
    EXPECT_EQ(n.hangupWord, "FHS");
}

TEST_F(ModemFixture, BaudSwitching) {
    // Without an init rate every switch leaves the port at 19200.
    port.SetBaud(38400);
    // True asks for the normal rate and false for the init rate.
    SwitchBaudRate(engine.get(), true);
    EXPECT_EQ(modem.Baud(), 19200);
    SwitchBaudRate(engine.get(), false);
    EXPECT_EQ(modem.Baud(), 19200);
    // Normal rate taken from the port, init rate applied at once.
    port.SetBaud(57600);
    // A normal rate of 0 means the port's present rate is used, here 57600. The last argument
    // makes the switch to the init rate happen within this call.
    SetInitBaud(engine.get(), 38400, 0, true);
    EXPECT_EQ(m().normalBaud, 57600u);
    EXPECT_EQ(modem.Baud(), 38400);
    EXPECT_EQ(m().atInitRate, 1);
    SwitchBaudRate(engine.get(), true);
    EXPECT_EQ(modem.Baud(), 57600);
    EXPECT_EQ(m().atInitRate, 0);
    SwitchBaudRate(engine.get(), false);
    EXPECT_EQ(modem.Baud(), 38400);
    SetInitBaud(engine.get(), 0, 115200, false);
    EXPECT_EQ(m().normalBaud, 115200u);
}

TEST_F(ModemFixture, CommandsAndTheirTimers) {
    ASSERT_EQ(StartFaxSession(engine.get(), nullptr, [](std::uint32_t, std::uint32_t, std::int32_t) {}), 0);
    m().response = "stale";
    std::int64_t before = clock.clock().NowMs();
    EXPECT_EQ(SendModemCommand(engine.get(), "AT+FCLASS=1"), 0);
    // The 100 ms are spent on the fake clock inside the send. The old response is cleared and the
    // reply timer started as well, so a stale line cannot pass for the new answer.
    EXPECT_EQ(clock.clock().NowMs() - before, 100);
    EXPECT_EQ(m().response, "");
    EXPECT_EQ(m().replyTimer.expireTicks - m().replyTimer.startTicks, kReplyWait);
    before = clock.clock().NowMs();
    EXPECT_EQ(SendFrameTransmit(engine.get()), 0);
    EXPECT_EQ(SendFrameReceive(engine.get()), 0);
    EXPECT_EQ(SendModemCommandFast(engine.get(), "AT+FRM=96"), 0);
    // Only the sum for the three commands is checked. It is well below the 300 ms that three sends
    // through SendModemCommand would take.
    EXPECT_EQ(clock.clock().NowMs() - before, 120);
    // These sends return without waiting for a reply, so the log may be compared only once the
    // fake modem has read the four commands.
    ASSERT_TRUE(modem.WaitForCommands(4, 2000));
    EXPECT_EQ(modem.Commands(),
              (std::vector<std::string>{"AT+FCLASS=1", "AT+FTH=3", "AT+FRH=3", "AT+FRM=96"}));
    FinishFaxSession(engine.get());
    port.Close();
    EXPECT_NE(SendModemCommand(engine.get(), "AT"), 0);
    EXPECT_FALSE(ModemCommandWait(engine.get(), "AT"));
}

TEST_F(ModemFixture, HangupIsConfirmedOrReported) {
    EXPECT_EQ(HangupModem(engine.get()), 0);
    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATH0"}));
    // A modem that never answers the hang-up: escape, DTR drop, one more try, then reported.
    modem.Silent("ATH0");
    EXPECT_EQ(HangupModem(engine.get()), ecFaxBadModemResult);
    // The log runs on through the test: the first "ATH0" belongs to the successful call above. The
    // DTR drop is a line signal and leaves no entry.
    EXPECT_EQ(modem.Commands(), (std::vector<std::string>{"ATH0", "ATH0", "+++", "ATH0"}));
    // Still in data mode at first, on-hook after the escape.
    modem.On("ATH0", {"CONNECT"});
    modem.On("ATH0", {"OK"});
    EXPECT_EQ(HangupModem(engine.get()), 0);
}

// A user acting in the middle of a blocking wait: the wait processes events, so a click handler
// may try to start another session or throw the component away.
TEST_F(ModemFixture, BlockingWaitSurvivesUserActions) {
    bool destroyed = false;
    // Made with new because DestroyEngineRecord ends its life. The flag lives outside the engine,
    // so it can still be read once the engine is gone.
    auto* doomed = new test::TestEngine(&port, &window, &destroyed);
    test::TestEngine other(&port, &window);
    auto machine = [](std::uint32_t, std::uint32_t, std::int32_t) {};
    int startSelf = 1, startOther = 1;
    bool acted = false;
    comm::MessageHook old = comm::SetMessageHook([&] {
        if (acted) return;
        // Set before the calls, so that further events, or a hook run from inside them, do not
        // destroy the same record twice.
        acted = true;
        startSelf = StartFaxSession(doomed, nullptr, machine);
        // This engine is idle itself, but it shares the port that the running wait holds, so its
        // start has to be refused too.
        startOther = StartFaxSession(&other, nullptr, machine);
        DestroyEngineRecord(doomed);
    });
    modem.On("ATI3", {test::ScriptedModem::kPause, "Orvane 1.0", "OK"}); // the user acts meanwhile
    EXPECT_TRUE(ModemCommandWait(doomed, "ATI3"));
    // The hook refers to local variables of this test and must not stay installed after it.
    comm::SetMessageHook(old);
    EXPECT_TRUE(acted);
    EXPECT_EQ(startSelf, ecBadArgument);
    EXPECT_EQ(startOther, ecBadArgument);
    EXPECT_FALSE(other.session->handlerRegistered);
    EXPECT_FALSE(port.HandlerRegistered(FaxSessionTriggerHandler));
    EXPECT_FALSE(destroyed); // still in use by the wait
    EXPECT_EQ(doomed->modem->response, "Orvane 1.0");
    // Destruction was only put off: the record stays valid for reading the response above and goes
    // when the event loop next runs.
    QCoreApplication::processEvents();
    EXPECT_TRUE(destroyed);
    // Once the wait is over the port is free again.
    EXPECT_EQ(StartFaxSession(&other, nullptr, machine), 0);
    StopFaxSession(&other);
}

// The engine's pauses keep the user interface alive: events are handled meanwhile, but no trigger
// reaches a machine until the pause is over, and what the modem sends stays for the state that
// reads it.
TEST_F(ModemFixture, PausesHandleEventsAndHoldTriggers) {
    // A TriggerHandler takes a lambda without captures, so the counter has to be static. It is set
    // to 0 separately because a static keeps its value if the test is repeated.
    static int triggers = 0;
    triggers = 0;
    const comm::TriggerHandler handler = [](std::uint32_t, std::uint32_t, std::int32_t) { ++triggers; };
    port.RegisterEventTriggerHandler(handler);
    const int timer = port.AddTimerTrigger();
    port.SetTimerTrigger(timer, 2, true); // runs out early in the pause
    int events = 0;
    comm::MessageHook old = comm::SetMessageHook([&] { ++events; });
    modem.Send("\r\nRING\r\n");
    const std::int64_t start = comm::CurrentClock().NowMs();
    PauseMs(engine.get(), 1000);
    comm::SetMessageHook(old);
    EXPECT_GE(comm::CurrentClock().NowMs() - start, 1000);
    EXPECT_GT(events, 0);
    // By now the timer has run out and RING has been sent, yet neither may reach the handler
    // during the pause.
    EXPECT_EQ(triggers, 0);
    EXPECT_FALSE(port.EventBusy()); // given back

    // The first processing after the pause delivers what was held back, so a trigger is delayed
    // and not lost.
    port.ProcessCommunications();
    EXPECT_GT(triggers, 0);
    QElapsedTimer t;
    t.start();
    while (!CollectLine(engine.get()) && t.elapsed() < 60000)
        port.WaitForInput(5);
    EXPECT_EQ(m().response, "RING");
    port.DeregisterEventTriggerHandler(handler);
}

} // namespace
} // namespace ov::fax
