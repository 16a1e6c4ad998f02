// The receive engine against the scripted fake modem with a fake clock: the prepare step, the
// waiting states and their timers, Class 1 retries, and the report sequences of Class 2 and
// Class 2.0 modems with the files they make.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_receive.h"
#include "tests/fax_transmission/receive_test_support.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace ov::fax {
namespace {

using test::Raster;

constexpr char kFarId[] = "+1 555 0123";

class ReceiveScripted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port.Open(modem.SlavePath(), comm::LineSettings{}), 0);
        ASSERT_EQ(CreateReceiveData(rx, "OUR ID", &port, &window), 0);
        window.folder = dir.path();
        rx->oneFax = 1;
    }
    void TearDown() override {
        if (feeder.joinable()) feeder.join();
        FreeReceiveData(rx);
        QCoreApplication::processEvents();
    }

    // Starts the session; true when it runs.
    bool Start(TFaxClass cls, std::uint32_t options = 0) {
        rx->session->faxClass = cls;
        rx->session->options = options;
        return StartFaxSession(rx, ReceivePrepare, ReceiveStateMachine) == 0;
    }
    // Runs the event loop; time passes on the fake clock while the line is quiet.
    bool RunUntil(const std::function<bool()>& done, int realMs = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > realMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            port.WaitForInput(2);
        }
        return true;
    }
    bool WaitForState(std::uint8_t state) {
        return RunUntil([&] { return rx->state == state; });
    }
    // Sends bytes from the modem without blocking the event loop (pages are larger than the
    // pseudo-terminal's buffer).
    void SendFromModem(std::string bytes) {
        if (feeder.joinable()) feeder.join();
        feeder = std::thread([this, bytes = std::move(bytes)] { modem.Send(bytes); });
    }
    void Ring() { modem.Send("\r\nRING\r\n"); }
    void Cancel() { CallStateMachine(rx, WM_FAXCANCEL, 0); }
    std::size_t Count(const std::string& event) const {
        return std::size_t(std::count(window.events.begin(), window.events.end(), event));
    }
    std::size_t CountCommand(const std::string& command) {
        const auto c = modem.Commands();
        return std::size_t(std::count(c.begin(), c.end(), command));
    }
    std::vector<std::string> Milestones() const {
        std::vector<std::string> e;
        for (const auto& ev : window.events)
            if (ev != "status") e.push_back(ev);
        return e;
    }

    test::FakeClockScope clock{10};
    test::ScriptedModem modem;
    comm::ComDispatcher port;
    test::ReceiveWindow window;
    test::TempDir dir;
    FaxReceiveData* rx = nullptr;
    std::thread feeder;
};

// --- prepare step -------------------------------------------------------------------------------

TEST_F(ReceiveScripted, PrepareWithoutAFaxClassReportsAndFinishes) {
    modem.On("AT+FCLASS=?", {"0", "OK"});
    EXPECT_FALSE(Start(fcDetect));
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    const std::vector<std::string> want = {"error -8061", "status last", "finish -8061"};
    EXPECT_EQ(window.events, want);
}

// A modem that does not answer an init command: the session does not start, the failure has a
// code, and a cancel afterwards finds nothing to do.
TEST_F(ReceiveScripted, PrepareWithASilentModemRecordsTheErrorAndEndsCleanly) {
    modem.Silent("AT+FCLASS=1");
    EXPECT_FALSE(Start(fcClass1));
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    EXPECT_EQ(window.finishError, ecFaxBadModemResult);
    EXPECT_EQ(rx->session->active, 0);
    Cancel();
    QCoreApplication::processEvents();
    EXPECT_EQ(Count("finish -8061"), 1u);
    EXPECT_EQ(Count("finish -6005"), 0u);
    EXPECT_EQ(Count("log 7"), 0u);
}

TEST_F(ReceiveScripted, Class1PrepareLimitsTheSpeedToTheDesiredRate) {
    modem.On("AT+FRM=?", {"24,48,72,73,74,96,97,98,121,122,145,146", "OK"});
    rx->modem->t30.desiredRate = 12000;
    ASSERT_TRUE(Start(fcClass1));
    EXPECT_EQ(rx->modem->t30.speedIndex, 5);
    EXPECT_EQ(rx->session->active, 1);
    ASSERT_TRUE(WaitForState(rfWaiting));
    EXPECT_EQ(rx->session->status, fsWaitForCall);
}

// --- waiting for calls --------------------------------------------------------------------------

struct WaitingCase {
    const char* name;
    const char* line;
    int error;
};

class ReceiveWaiting : public ReceiveScripted, public ::testing::WithParamInterface<WaitingCase> {};

// A data modem or a voice call while we wait for faxes: the error, and the session sets the
// modem up again and keeps waiting; with ExitOnError it finishes with the code.
TEST_P(ReceiveWaiting, NonFaxCallsFailAndTheSessionGoesOn) {
    const WaitingCase& row = GetParam();
    ASSERT_TRUE(Start(fcClass1));
    ASSERT_TRUE(WaitForState(rfWaiting));
    const std::size_t setups = CountCommand("AT+FCLASS=1");
    modem.Send(std::string("\r\n") + row.line + "\r\n");
    // Set up again: on the fake clock the hang-up's OK may come late and stand in for the class
    // command's, so the command is awaited on its own.
    ASSERT_TRUE(RunUntil([&] {
        return Count("error " + std::to_string(row.error)) == 1 && rx->state == rfWaiting &&
               CountCommand("AT+FCLASS=1") > setups;
    }));
    EXPECT_FALSE(window.finished);
    EXPECT_EQ(rx->session->active, 1);
}

TEST_P(ReceiveWaiting, WithExitOnErrorTheSessionFinishesWithTheCode) {
    const WaitingCase& row = GetParam();
    ASSERT_TRUE(Start(fcClass1, foExitOnError));
    ASSERT_TRUE(WaitForState(rfWaiting));
    modem.Send(std::string("\r\n") + row.line + "\r\n");
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    EXPECT_EQ(window.finishError, row.error);
    EXPECT_EQ(rx->state, rfDone);
    EXPECT_EQ(Count("log 7"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Calls, ReceiveWaiting,
                         ::testing::Values(WaitingCase{"DataCall", "CONNECT 2400", ecFaxDataCall},
                                           WaitingCase{"Voice", "VOICE", ecFaxVoiceCall},
                                           WaitingCase{"VoiceConnect", "VCON", ecFaxVoiceCall}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveScripted, NoConnectIsReportedAndTheWaitGoesOnWithoutATimeLimit) {
    ASSERT_TRUE(Start(fcClass1));
    ASSERT_TRUE(WaitForState(rfWaiting));
    modem.Send("\r\nNO CARRIER\r\n");
    ASSERT_TRUE(RunUntil([&] { return rx->session->status == fsNoConnect; }));
    // A minute of fake time passes without a call: still waiting, no error.
    clock.clock().Advance(60000);
    RunUntil([] { return false; }, 300);
    EXPECT_EQ(rx->state, rfWaiting);
    EXPECT_EQ(rx->session->error, 0);
}

struct RingInSetUpCase {
    const char* name;
    TFaxClass cls;
    const char* command; // answered with a ring before its OK
    std::uint32_t answerOnRing;
};

void PrintTo(const RingInSetUpCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveRingInSetUp : public ReceiveScripted, public ::testing::WithParamInterface<RingInSetUpCase> {};

// A call that rings while the modem is being set up: the set-up goes on, the ring counts, and the
// call is answered once it has rung often enough.
TEST_P(ReceiveRingInSetUp, TheCallIsAnswered) {
    const RingInSetUpCase& c = GetParam();
    rx->modem->answerOnRing = c.answerOnRing;
    modem.On(c.command, {"RING", "OK"});
    modem.Silent("ATA");
    ASSERT_TRUE(Start(c.cls));
    if (c.answerOnRing > 1) {
        ASSERT_TRUE(WaitForState(rfWaiting));
        EXPECT_EQ(CountCommand("ATA"), 0u);
        Ring();
    }
    ASSERT_TRUE(RunUntil([&] { return CountCommand("ATA") == 1; })) << testing::PrintToString(window.events);
    EXPECT_EQ(Count("status first"), 1u);
    for (const auto& e : window.events)
        EXPECT_EQ(e.rfind("error", 0), std::string::npos) << e;
    EXPECT_EQ(rx->session->status, fsAnswering);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ReceiveRingInSetUp,
    ::testing::Values(RingInSetUpCase{"Class1", fcClass1, "AT+FCLASS=1", 1},
                      RingInSetUpCase{"Class2Caps", fcClass2, "AT+FDCC=1,3,0,2,0,0,0,0", 1},
                      RingInSetUpCase{"Class20FlowControl", fcClass2_0, "AT+FLO=2", 1},
                      RingInSetUpCase{"Class20ClassCommandAnswerOnRing2", fcClass2_0, "AT+FCLASS=2.0", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Answer on ring 2: one ring and then silence for the reply wait ends that call with -6006, and the
// modem is set up again; two rings answer.
TEST_F(ReceiveScripted, AnswerOnRingTwoWaitsForTheSecondRing) {
    rx->modem->answerOnRing = 2;
    modem.Silent("ATA");
    ASSERT_TRUE(Start(fcClass1));
    ASSERT_TRUE(WaitForState(rfWaiting));
    Ring();
    ASSERT_TRUE(RunUntil([&] { return Count("error -6006") == 1 && rx->state == rfWaiting; }));
    EXPECT_EQ(CountCommand("ATA"), 0u);
    EXPECT_EQ(rx->modem->ringCounter, 0u);
    EXPECT_FALSE(window.finished);

    Ring();
    Ring();
    ASSERT_TRUE(RunUntil([&] { return CountCommand("ATA") == 1; }));
    EXPECT_EQ(Count("status first"), 1u); // at the answering ring only
}

// Class 1 retries of phase B: three within a call, the fourth fails; the count starts again with
// the next call.
TEST_F(ReceiveScripted, Class1RetriesAreCountedPerCall) {
    modem.On("ATA", {"CONNECT"});
    modem.On("<frame 40>", {"CONNECT"}); // CSI, not final
    modem.On("<frame 80>", {"OK"});      // DIS, final
    modem.On("AT+FTH=3", {"CONNECT"});
    modem.Silent("AT+FRH=3"); // the caller's frames never come
    ASSERT_TRUE(Start(fcClass1));
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        ASSERT_TRUE(WaitForState(rfWaiting));
        const std::size_t before = modem.Commands().size();
        Ring();
        ASSERT_TRUE(
            RunUntil([&] { return Count("error -6006") == std::size_t(call) && rx->state == rfWaiting; }));
        const auto all = modem.Commands();
        const std::vector<std::string> thisCall(all.begin() + long(before), all.end());
        EXPECT_EQ(std::count(thisCall.begin(), thisCall.end(), "AT"), 3) << testing::PrintToString(thisCall);
        EXPECT_EQ(std::count(thisCall.begin(), thisCall.end(), "AT+FRH=3"), 4);
        EXPECT_EQ(std::count(thisCall.begin(), thisCall.end(), "<frame 40>"), 4);
    }
}

// A training check that fails at 2400 bit/s: FTT goes out and the call ends with -8062.
TEST_F(ReceiveScripted, Class1TrainingFailureAt2400EndsTheCall) {
    modem.On("ATA", {"CONNECT"});
    modem.On("<frame 40>", {"CONNECT"});
    modem.On("<frame 80>", {"OK"});
    // The caller's DCS: V.27 ter 2400 bit/s, normal resolution.
    modem.On("AT+FRH=3", {"CONNECT", std::string("\xFF\x13\x83\x00\x00\x00\x10\x03", 8), "OK"});
    // A training check full of errors.
    modem.On("AT+FRM=24", {"CONNECT", std::string(400, '\x55') + "\x10\x03", "NO CARRIER"});
    modem.On("AT+FTH=3", {"CONNECT"});
    modem.On("<frame 44>", {"OK"});
    ASSERT_TRUE(Start(fcClass1));
    ASSERT_TRUE(WaitForState(rfWaiting));
    Ring();
    ASSERT_TRUE(RunUntil([&] { return Count("error -8062") == 1 && rx->state == rfWaiting; }))
        << testing::PrintToString(window.events) << testing::PrintToString(modem.Commands());
    // Straight after the training: the transmitter for the FTT, and no CFR.
    const auto c = modem.Commands();
    const auto training = std::find(c.begin(), c.end(), "AT+FRM=24");
    ASSERT_NE(training, c.end());
    ASSERT_NE(training + 1, c.end());
    EXPECT_EQ(*(training + 1), "AT+FTH=3");
    EXPECT_EQ(CountCommand("<frame 84>"), 0u);
    EXPECT_TRUE(window.names.empty());
}

// --- Class 2 and Class 2.0 -----------------------------------------------------------------------

// The bytes a modem delivers for a page: DLE doubled, DLE ETX at the end; a Class 2 modem sends
// the first bit of the stream in bit 7.
std::string ModemPageBytes(const std::string& t4, bool reversed) {
    std::string out;
    for (char c : t4) {
        auto b = static_cast<std::uint8_t>(c);
        if (reversed) b = ReverseBits(b);
        out += static_cast<char>(b);
        if (b == kDLE) out += static_cast<char>(kDLE);
    }
    out += "\x10\x03";
    return out;
}

struct Class2Set {
    TFaxClass cls;
    const char* con;
    const char* tsi;
    const char* dcs;
    const char* pageStatus;
    const char* hangup;
};

void PrintTo(const Class2Set& set, std::ostream* os) {
    *os << (set.cls == fcClass2 ? "Class 2" : "Class 2.0");
}

const Class2Set kClass2{fcClass2, "+FCON", "+FTSI", "+FDCS", "+FPTS", "+FHNG"};
const Class2Set kClass20{fcClass2_0, "+FCO", "+FTI", "+FCS", "+FPS", "+FHS"};

class ReceiveClass2 : public ReceiveScripted, public ::testing::WithParamInterface<Class2Set> {
protected:
    const Class2Set& n() const { return GetParam(); }
    std::string L(const char* name, const std::string& value) const {
        return std::string(name) + ":" + value;
    }

    // Answers a call whose modem reports the caller, and waits for the first page.
    void AnswerCall(bool withTsi = true) {
        std::vector<std::string> answer = {n().con};
        if (withTsi) answer.push_back(L(n().tsi, std::string("\"") + kFarId + "\""));
        answer.push_back(L(n().dcs, "1,3,0,2,0,0,0,0"));
        answer.push_back("OK");
        modem.On("ATA", answer);
        ASSERT_TRUE(Start(n().cls));
        ASSERT_TRUE(WaitForState(rfWaiting));
        Ring();
        ASSERT_TRUE(RunUntil([&] { return rx->state == rfGtPgDta && CountCommand("<DC2>") == 1; }))
            << int(rx->state);
    }
    // One page from the modem and its reports; then waits for the next state.
    void SendPage(const std::string& t4, const std::string& pageStatus, char post, std::uint8_t next) {
        // The next page begins with a new go-ahead.
        const std::size_t goAheads = CountCommand("<DC2>");
        SendFromModem(ModemPageBytes(t4, n().cls == fcClass2) + "\r\n" + L(n().pageStatus, pageStatus) +
                      "\r\n\r\n+FET:" + post + "\r\n\r\nOK\r\n");
        ASSERT_TRUE(RunUntil([&] {
            return rx->state == next && (next != rfGtPgDta || CountCommand("<DC2>") > goAheads);
        })) << int(rx->state)
            << testing::PrintToString(window.events) << testing::PrintToString(modem.Commands());
    }

    const Raster r1 = test::TextPage(1728, 200, 21), r2 = test::TextPage(1728, 240, 22);
    const std::string page1 = test::EncodePage(r1), page2 = test::EncodePage(r2);
};

// A two-page fax: set-up, reports, the bit order of the class, the file and the events in order.
TEST_P(ReceiveClass2, TwoPageFaxFromTheModemsReports) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall();
    EXPECT_EQ(rx->session->remoteID, kFarId);
    EXPECT_TRUE(rx->modem->t30.fine);
    // The caps and, for Class 2.0, the flow control and reports of the set-up.
    const auto c = modem.Commands();
    const std::string caps = n().cls == fcClass2 ? "AT+FDCC=1,3,0,2,0,0,0,0" : "AT+FCC=1,3,0,2,0,0,0,0";
    EXPECT_NE(std::find(c.begin(), c.end(), caps), c.end()) << testing::PrintToString(c);
    EXPECT_EQ(std::count(c.begin(), c.end(), "AT+FLO=2"), n().cls == fcClass2_0 ? 1 : 0);
    EXPECT_NE(std::find(c.begin(), c.end(), "<DC2>"), c.end());

    SendPage(page1, "1", '0', rfGtPgDta);
    modem.On("AT+FDR", {L(n().hangup, "0"), "OK"});
    SendPage(page2, "1,0,0,0,0", '2', rfDone);
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    EXPECT_EQ(window.finishError, 0);
    const std::vector<std::string> want = {
        "status first", std::string("accept ") + kFarId, "name", "log 4", "log 5", "status last", "finish 0"};
    EXPECT_EQ(Milestones(), want) << testing::PrintToString(window.events);

    docs::TFaxFileHeader h;
    const auto pages = test::ReadReceivedApf(window.names.at(0), &h);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(h.StationID.Text(), kFarId);
    EXPECT_EQ(pages[0].data, page1);
    EXPECT_EQ(pages[1].data, page2);
    EXPECT_EQ(pages[0].header.ImageFlags, docs::PageFlagHighRes);
    EXPECT_EQ(test::RowsThatDiffer(r2, test::ReadThroughLibtiff(pages[1].data, 1728, 240, dir / "b.tif")),
              0u);
}

// End of message in the middle: two files, each announced, and each complete one logged as
// received, so that the program converts and logs it.
TEST_P(ReceiveClass2, EndOfMessageMakesASecondFileAndLogsTheFirst) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall();
    SendPage(page1, "1", '1', rfGtPgDta);
    modem.On("AT+FDR", {L(n().hangup, "0"), "OK"});
    SendPage(page2, "1", '2', rfDone);
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    const std::vector<std::string> want = {"status first", std::string("accept ") + kFarId,
                                           "name",         "log 4",
                                           "log 5",        "name",
                                           "log 4",        "log 5",
                                           "status last",  "finish 0"};
    EXPECT_EQ(Milestones(), want) << testing::PrintToString(window.events);
    ASSERT_EQ(window.names.size(), 2u);
    const std::vector<std::string> logged = {window.names[0], window.names[0], window.names[1],
                                             window.names[1]};
    EXPECT_EQ(window.logFiles, logged);
    const auto first = test::ReadReceivedApf(window.names[0]);
    const auto second = test::ReadReceivedApf(window.names[1]);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].data, page1);
    EXPECT_EQ(second[0].data, page2);
}

// A page the modem reports bad is dropped; the page that comes again takes its place.
TEST_P(ReceiveClass2, BadPageIsReplacedByItsRepetition) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall();
    SendPage(page2.substr(0, page2.size() / 2), "2", '2', rfGtPgDta);
    EXPECT_EQ(rx->session->currentPage, 1);
    modem.On("AT+FDR", {L(n().hangup, "0"), "OK"});
    SendPage(page1, "1", '2', rfDone);
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    EXPECT_EQ(window.finishError, 0);
    const auto pages = test::ReadReceivedApf(window.names.at(0));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].data, page1);
}

// A caller without a TSI report is not asked about; the file is made at the first page.
TEST_P(ReceiveClass2, CallerWithoutStationIdGetsAFileAtTheFirstPage) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall(false);
    modem.On("AT+FDR", {L(n().hangup, "0"), "OK"});
    SendPage(page1, "1", '2', rfDone);
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    const std::vector<std::string> want = {"status first", "name",        "log 4",
                                           "log 5",        "status last", "finish 0"};
    EXPECT_EQ(Milestones(), want) << testing::PrintToString(window.events);
    docs::TFaxFileHeader h;
    ASSERT_EQ(test::ReadReceivedApf(window.names.at(0), &h).size(), 1u);
    EXPECT_EQ(h.StationID.Text(), "");
}

// A refused caller gets "AT+FKS" before the hang-up.
TEST_P(ReceiveClass2, RefusedCallerGetsFksBeforeTheHangUp) {
    window.accept = false;
    modem.On("ATA", {n().con, L(n().tsi, std::string("\"") + kFarId + "\""), "OK"});
    ASSERT_TRUE(Start(n().cls));
    ASSERT_TRUE(WaitForState(rfWaiting));
    Ring();
    ASSERT_TRUE(RunUntil([&] { return Count("log 6") == 1 && rx->state == rfWaiting; }));
    const auto c = modem.Commands();
    const auto fks = std::find(c.begin(), c.end(), "AT+FKS");
    ASSERT_NE(fks, c.end()) << testing::PrintToString(c);
    EXPECT_NE(std::find(fks, c.end(), "ATH"), c.end());
    EXPECT_EQ(Count("error -6011"), 1u);
    EXPECT_TRUE(window.names.empty());
}

// The modem's hang-up report in the middle: -8069 with the reported code; the page so far stays
// in the file, counted once, and the fax is logged as failed.
TEST_P(ReceiveClass2, HangUpReportMidSessionKeepsThePagesSoFar) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall();
    SendPage(page1, "1", '0', rfGtPgDta);
    SendFromModem(ModemPageBytes(page2, n().cls == fcClass2).substr(0, 3000) + "\x10\x03\r\n" +
                  L(n().hangup, "50") + "\r\n");
    ASSERT_TRUE(RunUntil([&] { return Count("log 7") == 1 && rx->state == rfWaiting; }));
    EXPECT_EQ(Count("error -8069"), 1u);
    EXPECT_EQ(rx->modem->hangupCode, 50);
    const auto pages = test::ReadReceivedApf(window.names.at(0));
    ASSERT_EQ(pages.size(), 2u); // the second as far as it came
    EXPECT_EQ(pages[0].data, page1);
}

// Page data that stop arriving: after the reply wait the call fails with -6006 and the file keeps
// the page so far.
TEST_P(ReceiveClass2, PageDataThatStopArrivingTimeOut) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall();
    const std::string part = ModemPageBytes(page1, n().cls == fcClass2).substr(0, 2000);
    SendFromModem(part);
    ASSERT_TRUE(RunUntil([&] { return Count("log 7") == 1; })) << int(rx->state);
    EXPECT_EQ(Count("error -6006"), 1u);
    const auto pages = test::ReadReceivedApf(window.names.at(0));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_GT(pages[0].data.size(), 1000u);
}

// A cancel during page data: -6005 without an error message, lcReceiveFail, finish.
TEST_P(ReceiveClass2, CancelDuringPageData) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall();
    SendFromModem(ModemPageBytes(page1, n().cls == fcClass2).substr(0, 1500));
    ASSERT_TRUE(RunUntil([&] { return rx->session->bytesSent > 1000; }));
    Cancel();
    ASSERT_TRUE(RunUntil([&] { return window.finished; }));
    EXPECT_EQ(window.finishError, ecCancelRequested);
    EXPECT_EQ(Count("error -6005"), 0u);
    EXPECT_EQ(Count("log 7"), 1u);
    EXPECT_EQ(rx->session->status, fsUserAbort);
    EXPECT_EQ(test::ReadReceivedApf(window.names.at(0)).size(), 1u);
}

// The engine freed in the middle of a page (the component destroyed): the file is closed with
// the page so far, readable and counted once.
TEST_P(ReceiveClass2, FreeingTheEngineMidPageLeavesAReadableFile) {
    modem.On("AT+FDR", {"CONNECT"});
    AnswerCall();
    SendFromModem(ModemPageBytes(page1, n().cls == fcClass2).substr(0, 1500));
    ASSERT_TRUE(RunUntil([&] { return rx->session->bytesSent > 1000; }));
    FreeReceiveData(rx);
    rx = nullptr;
    QCoreApplication::processEvents();
    const auto pages = test::ReadReceivedApf(window.names.at(0));
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].data, page1.substr(0, pages[0].data.size()));
    EXPECT_GT(pages[0].data.size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(Modems, ReceiveClass2, ::testing::Values(kClass2, kClass20),
                         [](const auto& info) { return info.param.cls == fcClass2 ? "Class2" : "Class20"; });

} // namespace
} // namespace ov::fax
