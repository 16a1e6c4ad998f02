// The send machine against the scripted modem with a fake clock: the Class 2 and 2.0 command
// sequences, every timer branch, the busy rule and cancelling.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_pages.h"
#include "fax_transmission/fax_send.h"
#include "send_fixture.h"
#include "tests/peers/fake_clock.h"
#include "tests/peers/scripted_modem.h"
#include "tests/peers/support/fax_test_helpers.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace ov::fax {
namespace {

using test::ScriptedModem;

class SendMachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        modem.SetDefaultReply({"OK"});
        ASSERT_EQ(port.Open(modem.SlavePath(), comm::LineSettings{}), 0);
        ASSERT_EQ(CreateSendRecord(send, "station", &port, &window), 0);
        send->session->dialRetryWait = 36;
        // Page data in the tests are small: keep the pages moving.
        page = test::PatternPage(40, 1);
    }
    void TearDown() override {
        FreeSendRecord(send);
        QCoreApplication::processEvents();
    }
    // An APF file of `count` pages (page i fine when fine[i]) under a mixed-case name.
    std::string MakeFax(int count, std::vector<bool> fine = {}) {
        std::vector<test::ApfPage> pages;
        for (int i = 0; i < count; ++i)
            pages.push_back({page, i < int(fine.size()) && fine[size_t(i)], i % 2 == 1});
        const auto file = dir / ("Fax" + std::to_string(++files) + ".apf");
        test::WriteApf(file, pages);
        return file.string();
    }
    void Class2Script(bool class20) {
        send->session->faxClass = class20 ? fcClass2_0 : fcClass2;
        const std::string caps = class20 ? "+FIS: 1,3,0,2,0,0,0,0" : "+FDIS: 1,3,0,2,0,0,0,0";
        const std::string csi = class20 ? "+FCI: \"REMOTE 1\"" : "+FCSI: \"REMOTE 1\"";
        modem.On("ATDT5550100", {class20 ? "+FCO" : "+FCON", csi, caps, "OK"});
        modem.On("AT+FDT", {class20 ? "+FCS: 0,3,0,2,0,0,0,0" : "+FDCS: 0,3,0,2,0,0,0,0", "CONNECT"});
        modem.DataModeAfter("AT+FDT",
                            class20 ? std::vector<std::string>{"OK"} : std::vector<std::string>{"OK"});
    }
    bool Run(int ms = 60000) {
        const int rc = StartFaxSession(send, SendPrepare, SendStateMachine);
        if (rc != 0 && !window.finished) return false;
        return window.WaitFinished(ms, &port);
    }
    std::vector<std::string> FaxCommands() {
        std::vector<std::string> r;
        for (const std::string& c : modem.Commands())
            if (c.rfind("AT+F", 0) == 0 || c.rfind("ATD", 0) == 0 || c == "ATH0") r.push_back(c);
        return r;
    }
    std::string Events() { return testing::PrintToString(window.events); }

    test::FakeClockScope clock{20};
    test::TempDir dir;
    ScriptedModem modem;
    comm::ComDispatcher port;
    test::SendWindow window;
    FaxSendData* send = nullptr;
    test::Raster page;
    int files = 0;
};

TEST_F(SendMachineTest, Class2SendsOnePage) {
    Class2Script(false);
    modem.On("AT+FET=2", {"+FPTS:1", "+FHNG:0", "OK"});
    const std::string fax = MakeFax(1);
    window.entries.push_back({"5550100", fax, ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, 0) << Events();
    EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, lcTransmitOk}));
    EXPECT_EQ(FaxCommands(),
              (std::vector<std::string>{"AT+FCLASS=2", "AT+FLID=\"STATION\"", "AT+FDIS=0,3,0,2,0,0,0,0",
                                        "ATDT5550100", "AT+FDT", "AT+FET=2"}));
    EXPECT_EQ(send->session->remoteID, "REMOTE 1");
    ASSERT_EQ(modem.DataBlocks().size(), 1u);
    EXPECT_EQ(modem.DataEnds(), "\x03");
    // Eight blank lines, the fill, then the page without the fill stored between its lines:
    // libtiff reads the blank lines and the page's rows.
    const std::string data = modem.DataBlocks()[0];
    const std::string blank(reinterpret_cast<const char*>(kBlankLine.data()), kBlankLine.size());
    std::string eight;
    for (int i = 0; i < 8; ++i)
        eight += blank;
    EXPECT_EQ(data.substr(0, eight.size()), eight);
    const auto tiff = dir / "sent.tif";
    ASSERT_TRUE(test::WriteMhTiff(tiff, {{data}}));
    const test::Bitmap got = test::ReadTiff(tiff);
    ASSERT_EQ(got.rows.size(), 8 + page.height);
    size_t diff = 0;
    for (std::uint32_t y = 0; y < page.height; ++y)
        for (std::uint32_t x = 0; x < page.width; ++x)
            diff += (got.rows[8 + y][x] != 0) != page.black(x, y);
    EXPECT_EQ(diff, 0u);
    const std::string file = test::ReadFile(fax);
    const std::size_t stored = file.size() - docs::kFaxFileHeaderSize - docs::kFaxPageHeaderSize;
    EXPECT_LT(data.size() - data.find_first_not_of('\0', eight.size()), stored);
}

TEST_F(SendMachineTest, Class20ChangesResolutionBetweenPages) {
    Class2Script(true);
    const std::string fax = MakeFax(2, {false, true});
    window.entries.push_back({"5550100", fax, ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, 0) << Events();
    EXPECT_EQ(FaxCommands(), (std::vector<std::string>{"AT+FCLASS=2.0", "AT+FLI=\"STATION\"", "AT+FLO=2",
                                                       "AT+FNR=1,1,1,0", "AT+FIS=0,3,0,2,0,0,0,0",
                                                       "ATDT5550100", "AT+FDT", "AT+FIS=1", "AT+FDT"}));
    EXPECT_EQ(modem.DataEnds(), ";.");
    // The second page is a line-record page: the records' counts do not go out.
    const auto blocks = modem.DataBlocks();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].size(), blocks[1].size() + 0) << "same raster, same coded lines";
}

TEST_F(SendMachineTest, Class2CallStartsAtTheResolutionOfAnApfCover) {
    Class2Script(false);
    modem.On("AT+FET=1", {"+FPTS:1", "OK"});
    modem.On("AT+FET=2", {"+FPTS:1", "OK"});
    test::WriteApf(dir / "cover.apf", {{test::PatternPage(30, 3), false}});
    const std::string fax = MakeFax(1, {true});
    window.entries.push_back({"5550100", fax, (dir / "cover.apf").string()});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, 0) << Events();
    // The normal cover goes first under normal parameters, the fine page after new ones.
    EXPECT_EQ(FaxCommands(), (std::vector<std::string>{"AT+FCLASS=2", "AT+FLID=\"STATION\"",
                                                       "AT+FDIS=0,3,0,2,0,0,0,0", "ATDT5550100", "AT+FDT",
                                                       "AT+FET=1", "AT+FDIS=1", "AT+FDT", "AT+FET=2"}));
}

TEST_F(SendMachineTest, Class2RefusedPageIsSentAgainUpToTheLimit) {
    Class2Script(false);
    modem.On("AT+FET=2", {"+FPTS:2", "OK"});
    window.entries.push_back({"5550100", MakeFax(1), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, ecFaxSessionError) << Events();
    EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    const auto cmds = FaxCommands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "AT+FDT"), 3);
    EXPECT_NE(modem.RawInput().find("AT+FKS\r"), std::string::npos);
    const auto blocks = modem.DataBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_EQ(blocks[2], blocks[0]);
}

TEST_F(SendMachineTest, Class2RefusedPageOfManyIsTheOneSentAgain) {
    Class2Script(false);
    modem.On("AT+FET=0", {"+FPTS:2", "OK"});
    modem.On("AT+FET=0", {"+FPTS:1", "OK"});
    modem.On("AT+FET=2", {"+FPTS:1", "OK"});
    // Two different pages: the refused first one must go again, not the second.
    std::vector<test::ApfPage> pages = {{test::PatternPage(40, 1)}, {test::PatternPage(60, 2)}};
    test::WriteApf(dir / "two.apf", pages);
    window.entries.push_back({"5550100", (dir / "two.apf").string(), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, 0) << Events();
    const auto blocks = modem.DataBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_NE(blocks[2], blocks[0]);
}

TEST_F(SendMachineTest, Class20PageEndAnsweredWithErrorAsksForThePageStatus) {
    Class2Script(true);
    modem.DataModeAfter("AT+FDT", {"ERROR"});
    modem.On("AT+FPS?", {"+FPS: 2,0,0,0,0", "OK"});
    window.entries.push_back({"5550100", MakeFax(1), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, ecFaxSessionError) << Events();
    const auto cmds = FaxCommands();
    EXPECT_NE(std::find(cmds.begin(), cmds.end(), "AT+FPS?"), cmds.end());
}

struct TimerCase {
    const char* name;
    TFaxClass cls;
    const char* silentCommand; // gets no answer (after its first use when `afterFirst`)
    bool afterFirst;
    int error;
};

void PrintTo(const TimerCase& c, std::ostream* os) {
    *os << c.name;
}

class SendTimers : public SendMachineTest, public ::testing::WithParamInterface<TimerCase> {};

// Every wait that runs out ends the entry with its code, logs the failure and hangs up.
TEST_P(SendTimers, ExpiryEndsTheEntry) {
    const TimerCase& c = GetParam();
    if (c.cls == fcClass1) modem.On("AT+FTM=?", {"24,48,72,96", "OK"});
    // The silent answer is queued first: the script's own answers come after it.
    if (c.afterFirst) modem.On(c.silentCommand, {"OK"});
    modem.Silent(c.silentCommand);
    if (c.cls != fcClass1) Class2Script(c.cls == fcClass2_0);
    send->session->faxClass = c.cls;
    send->modem->dialWait = 100;
    window.entries.push_back({"5550100", MakeFax(1), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, c.error) << Events();
    EXPECT_EQ(window.errors, std::vector<int>{c.error});
    EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    EXPECT_EQ(FaxCommands().back(), "ATH0");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, SendTimers,
    ::testing::Values(TimerCase{"Class1InitCommand", fcClass1, "AT+FCLASS=1", true, ecTimeout},
                      TimerCase{"Class1Dial", fcClass1, "ATDT5550100", false, ecFaxNoAnswer},
                      TimerCase{"Class2Init", fcClass2, "AT+FLID=\"STATION\"", false, ecTimeout},
                      TimerCase{"Class2Dial", fcClass2, "ATDT5550100", false, ecFaxNoAnswer},
                      TimerCase{"Class2NoConnectAfterFDT", fcClass2, "AT+FDT", false, ecTimeout},
                      TimerCase{"Class2PageEnd", fcClass2, "AT+FET=2", false, ecTimeout},
                      TimerCase{"Class20Init", fcClass2_0, "AT+FNR=1,1,1,0", false, ecTimeout}),
    [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

// Class 1 frames as the scripted modem hands them over: address, control, FCF, field, DLE ETX.
std::string Frame(std::initializer_list<std::uint8_t> bytes) {
    std::string f;
    for (std::uint8_t b : bytes)
        f += char(b);
    return f + "\x10\x03";
}
std::string Csi(bool final = false) {
    std::string f = {char(0xFF), char(final ? 0x13 : 0x03), char(0x40)};
    f += std::string(13, ' ') + "0010555";
    return f + "\x10\x03";
}
// V.27 ter and V.29, with or without fine resolution.
std::string Dis(bool fine) {
    return Frame({0xFF, 0x13, 0x80, 0x00, std::uint8_t(fine ? 0x4E : 0x0E), 0xF9, 0x00});
}
const std::string kCfr = Frame({0xFF, 0x13, 0x84});
std::string Mcf(bool final) {
    return Frame({0xFF, std::uint8_t(final ? 0x13 : 0x03), 0x8C});
}

struct ResolutionChangeCase {
    const char* name;
    // What the far end sends after the EOM that ends the normal page, one AT+FRH=3 each; empty:
    // nothing at all.
    std::vector<std::string> afterEom;
    int error;
    bool farFine = true; // the far end's DIS offers fine resolution
};

void PrintTo(const ResolutionChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Class1ResolutionChange : public SendMachineTest,
                               public ::testing::WithParamInterface<ResolutionChangeCase> {};

// A normal page, then a fine one: the first ends the message with EOM, and the fine page goes
// after the far end's new DIS under a DCS of its own.
TEST_P(Class1ResolutionChange, NewDcsAfterEom) {
    const ResolutionChangeCase& c = GetParam();
    send->session->faxClass = fcClass1;
    modem.On("AT+FTM=?", {"24,48,72,96", "OK"});
    modem.On("ATDT5550100", {"CONNECT", Csi(), "OK"});
    modem.On("AT+FTH=3", {"CONNECT"});
    modem.On("<frame 43>", {"CONNECT"});
    modem.On("AT+FTM=96", {"CONNECT"});
    modem.DataModeAfter("AT+FTM=96", {"OK"});
    modem.On("AT+FRH=3", {"CONNECT", Dis(c.farFine), "OK"});
    modem.On("AT+FRH=3", {"CONNECT", kCfr, "OK"});
    for (const std::string& frame : c.afterEom)
        modem.On("AT+FRH=3", {"CONNECT", frame, "OK"});
    if (c.error == 0) {
        modem.On("AT+FRH=3", {"CONNECT", kCfr, "OK"});
        modem.On("AT+FRH=3", {"CONNECT", Mcf(true), "OK"});
    } else {
        modem.Silent("AT+FRH=3");
    }
    window.entries.push_back({"5550100", MakeFax(2, {false, true}), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, c.error) << Events();
    EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, c.error ? lcTransmitFail : lcTransmitOk}));

    const auto cmds = modem.Commands();
    const auto first = [&](const std::string& what) { return std::find(cmds.begin(), cmds.end(), what); };
    // The post-page messages carry the calling station's X bit.
    EXPECT_NE(first("<frame 8F>"), cmds.end()) << "EOM after the normal page";
    EXPECT_EQ(first("<frame 4F>"), cmds.end()) << "no MPS";
    // The DCS frames as sent: the first one normal, a second one (when the far end let it go
    // that far) fine.
    const std::string raw = modem.RawInput();
    std::vector<std::uint8_t> dcsResolution;
    for (std::size_t at = raw.find("\xFF\x13\x83"); at != std::string::npos;
         at = raw.find("\xFF\x13\x83", at + 1))
        dcsResolution.push_back(std::uint8_t(raw[at + 4]) & 0x40);
    if (c.error == 0) {
        EXPECT_EQ(dcsResolution, (std::vector<std::uint8_t>{0x00, 0x40}));
        EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "<frame 43>"), 2) << "TSI with each DCS";
        EXPECT_NE(first("<frame 2F>"), cmds.end()) << "EOP after the fine page";
        EXPECT_NE(first("<frame FB>"), cmds.end()) << "DCN";
        // Training check and page, twice.
        EXPECT_EQ(modem.DataBlocks().size(), 4u);
    } else {
        EXPECT_EQ(dcsResolution, (std::vector<std::uint8_t>{0x00}));
        EXPECT_EQ(window.errors, std::vector<int>{c.error});
        EXPECT_EQ(modem.DataBlocks().size(), 2u) << "the fine page never goes out";
        EXPECT_EQ(FaxCommands().back(), "ATH0");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Class1, Class1ResolutionChange,
    ::testing::Values(
        // As a receiver that answers EOM with MCF, CSI and DIS in one go.
        ResolutionChangeCase{"DisWithTheMcf", {Mcf(false), Csi(), Dis(true)}, 0},
        // As spandsp: the DIS comes seconds after a final MCF.
        ResolutionChangeCase{"DisAfterTheMcf", {Mcf(true), Csi(), Dis(true)}, 0},
        // The far end takes no fine pages: the fine page is not sent as a normal one.
        ResolutionChangeCase{"FarEndWithoutFine", {Mcf(true), Csi(), Dis(false)}, ecFaxBadMachine, false},
        // No DIS after the MCF.
        ResolutionChangeCase{"NoDis", {Mcf(true)}, ecTimeout}),
    [](const ::testing::TestParamInfo<ResolutionChangeCase>& info) { return std::string(info.param.name); });

TEST_F(SendMachineTest, ErrorToTheClassCommandIsABadModemResult) {
    send->session->faxClass = fcClass1;
    modem.On("AT+FTM=?", {"24,48,72,96", "OK"});
    modem.On("AT+FCLASS=1", {"OK"});
    modem.On("AT+FCLASS=1", {"ERROR"});
    window.entries.push_back({"5550100", MakeFax(1), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, ecFaxBadModemResult) << Events();
}

TEST_F(SendMachineTest, BusyNumberIsRedialledThenTheNextEntryRuns) {
    Class2Script(false);
    modem.On("ATDT5550199", {"BUSY"});
    modem.On("AT+FET=2", {"+FPTS:1", "OK"});
    send->session->dialAttempts = 3;
    window.entries.push_back({"5550199", MakeFax(1), ""});
    window.entries.push_back({"5550100", MakeFax(1), ""});
    ASSERT_TRUE(Run()) << Events();
    const auto cmds = FaxCommands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ATDT5550199"), 3);
    // Two waits with status 3; the periodic report may repeat it within a wait, depending on how
    // long the modem took to answer.
    std::vector<int> reported = window.statuses;
    reported.erase(std::unique(reported.begin(), reported.end()), reported.end());
    EXPECT_EQ(std::count(reported.begin(), reported.end(), fsBusyWait), 2)
        << testing::PrintToString(window.statuses);
    EXPECT_EQ(window.logs,
              (std::vector<int>{lcTransmitStart, lcTransmitFail, lcTransmitStart, lcTransmitOk}));
    // The session's outcome keeps the first entry's failure.
    EXPECT_EQ(window.finishError, ecFaxBusy) << Events();
}

TEST_F(SendMachineTest, EntryWithoutFilesFailsAndTheSessionGoesOn) {
    Class2Script(false);
    modem.On("AT+FET=2", {"+FPTS:1", "OK"});
    window.entries.push_back({"5550100", "", ""});
    window.entries.push_back({"5550100", MakeFax(1), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.errors, std::vector<int>{ecNoFilename});
    EXPECT_EQ(window.logs,
              (std::vector<int>{lcTransmitStart, lcTransmitFail, lcTransmitStart, lcTransmitOk}));
    EXPECT_EQ(window.finishError, ecNoFilename);
}

TEST_F(SendMachineTest, CancelWhileDiallingFromInsideAStatusEvent) {
    Class2Script(false);
    modem.Silent("ATDT5550100");
    bool asked = false;
    window.onStatus = [&](FaxEngineData* e) {
        if (!asked && e->session->status == fsDialing) {
            asked = true;
            CallStateMachine(e, WM_FAXCANCEL, 0);
            // Nothing ran yet: the step that reported the status is still going.
            EXPECT_EQ(send->state, tf2Connect);
        }
    };
    window.entries.push_back({"5550100", MakeFax(1), ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, ecCancelRequested);
    EXPECT_TRUE(window.errors.empty()) << Events();
    EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
    EXPECT_EQ(window.statuses.back(), fsUserAbort);
    EXPECT_EQ(FaxCommands().back(), "ATH0");
}

TEST_F(SendMachineTest, DialStringKeepsOnlyDialCharacters) {
    Class2Script(false);
    modem.On("AT+FET=2", {"+FPTS:1", "OK"});
    window.entries.push_back({"555;0100\rATZ", MakeFax(1), ""});
    modem.On("ATDT5550100ATZ", {"NO DIALTONE"});
    modem.On("ATDT5550100TZ", {"NO DIALTONE"});
    ASSERT_TRUE(Run()) << Events();
    const auto cmds = modem.Commands();
    EXPECT_EQ(std::count(cmds.begin(), cmds.end(), "ATZ"), 0);
    for (const std::string& c : cmds) {
        if (c.rfind("ATD", 0) == 0) {
            EXPECT_EQ(c.find(';'), std::string::npos) << c;
        }
    }
}

TEST_F(SendMachineTest, PageShorterThanItsHeaderSaysFailsTheEntry) {
    Class2Script(false);
    const std::string fax = MakeFax(1);
    std::string bytes = test::ReadFile(fax);
    test::WriteFile(fax, bytes.substr(0, bytes.size() - 100));
    window.entries.push_back({"5550100", fax, ""});
    ASSERT_TRUE(Run()) << Events();
    EXPECT_EQ(window.finishError, ecReadBeyondEOF) << Events();
    EXPECT_EQ(window.logs, (std::vector<int>{lcTransmitStart, lcTransmitFail}));
}

} // namespace
} // namespace ov::fax
