// The Class 2 / 2.0 modem seen through a plain termios client, and carrying whole fax calls for
// efax, an independent Class 2 and Class 2.0 client.
#include "tests/peers/class2/class2_peer.h"
#include "tests/peers/support/fax_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ov::test {
namespace {

using namespace std::chrono_literals;

// Common starting point for the tests, which then set only the fields they are about. A change
// here reaches the raw-port tests and the efax calls alike.
Class2Peer::Options QuickOptions() {
    Class2Peer::Options o;
    o.answer_after = 100ms;
    return o;
}

TEST(Class2Peer, AnswersTheClass2And20CommandSets) {
    Class2Peer peer(QuickOptions());
    ASSERT_EQ(peer.Start(), 0);
    RawPort port(peer.device_path());
    ASSERT_TRUE(port.ok());

    // The echo is still on while this command is typed, so the reply starts with "ATE0\r". From
    // the next command on, replies start with the modem's own "\r\n".
    EXPECT_EQ(port.Command("ATE0"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(port.Command("ATE0Q0V1X4S0=0S2=43"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FCLASS=?"), "\r\n0,2,2.0\r\n\r\nOK\r\n");
    // Class 1 is not in the list just read, so choosing it has to fail.
    EXPECT_EQ(port.Command("AT+FCLASS=1"), "\r\nERROR\r\n");
    EXPECT_EQ(port.Command("AT+FCLASS=2.0"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FCLASS?"), "\r\n2.0\r\n\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FLI=\"+1 555 0199\""), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FLI?"), "\r\n\"+1 555 0199\"\r\n\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FLO=2;+FNR=1,1,1,0"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FNR?"), "\r\n1,1,1,0\r\n\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FIS=1,3,0,2,0,0,0,0"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FIS=0"), "\r\nOK\r\n"); // only the resolution changes
    // The first write left 1,3,0,2,0,0,0,0 and "+FIS=0" replaced the first value alone, hence
    // 0,3,0,2,0,0,0,0.
    EXPECT_EQ(port.Command("AT+FIS?"), "\r\n0,3,0,2,0,0,0,0\r\n\r\nOK\r\n");
    // A leading 1 was accepted above, so the ERROR comes from the 9 in second place.
    EXPECT_EQ(port.Command("AT+FIS=1,9"), "\r\nERROR\r\n");
    EXPECT_EQ(port.Command("AT+FCLASS=2"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FCR=1;+FAA=0;+FDCC=1,3,0,2,0,0,0,0"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FLID=\"Orvane\""), "\r\nOK\r\n");
    // Page commands need a call.
    EXPECT_EQ(port.Command("AT+FDT"), "\r\nERROR\r\n");
    EXPECT_EQ(port.Command("AT+FDR"), "\r\nERROR\r\n");
    // An unknown +F name has to be refused as well, or a client would take a missing feature for a
    // working one.
    EXPECT_EQ(port.Command("AT+FXYZ=1"), "\r\nERROR\r\n");
    EXPECT_EQ(port.Command("ATH"), "\r\nOK\r\n");
    // The log keeps commands in the order they came, as typed and without the closing carriage
    // return.
    EXPECT_EQ(peer.at_commands().front(), "ATE0");
}

using DialRow = DialCase<Class2Peer::CallFailure>;

// Empty fixture that hands the test below its row: the failure to script and the result code it
// must give.
class Class2PeerDial : public ::testing::TestWithParam<DialRow> {};

// Dials into a scripted failure, then checks that the modem takes commands again and that no fax
// call counts as finished.
TEST_P(Class2PeerDial, ScriptedFailureGivesItsResultCode) {
    auto options = QuickOptions();
    options.failure = GetParam().failure;
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    RawPort port(peer.device_path());
    ASSERT_EQ(port.Command("ATE0"), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(port.Command("AT+FCLASS=2"), "\r\nOK\r\n");
    // The whole reply is compared, "\r\nBUSY\r\n" for Busy, so a connection report ahead of the
    // result code would fail the test too.
    EXPECT_EQ(port.Command("ATDT5551234", 30s), std::string("\r\n") + GetParam().result_code + "\r\n");
    // The T of ATDT is a dial modifier and not part of the recorded number.
    EXPECT_EQ(peer.dialled(), std::vector<std::string>{"5551234"});
    EXPECT_EQ(port.Command("AT"), "\r\nOK\r\n");
    EXPECT_FALSE(peer.result().finished);
}

// A new CallFailure value needs a row here to be tested; the test body takes all it needs from the
// row.
INSTANTIATE_TEST_SUITE_P(Failures, Class2PeerDial,
                         ::testing::Values(DialRow{Class2Peer::CallFailure::Busy, "BUSY"},
                                           DialRow{Class2Peer::CallFailure::Voice, "VOICE"},
                                           DialRow{Class2Peer::CallFailure::NoAnswer, "NO ANSWER"},
                                           DialRow{Class2Peer::CallFailure::NoDialtone, "NO DIALTONE"}));

// The far end's identification as each class reports it after dialling.
TEST(Class2Peer, DialReportsTheFarEndsIdentificationAndCapabilities) {
    // A new peer for each class keeps settings of the first round out of the second; the trace
    // names the class when a check fails.
    for (const char* fclass : {"2", "2.0"}) {
        SCOPED_TRACE(fclass);
        auto options = QuickOptions();
        options.far_ident = "+1 555 0123";
        Class2Peer peer(options);
        ASSERT_EQ(peer.Start(), 0);
        RawPort port(peer.device_path());
        ASSERT_EQ(port.Command("ATE0"), "ATE0\r\r\nOK\r\n");
        ASSERT_EQ(port.Command(std::string("AT+FCLASS=") + fclass), "\r\nOK\r\n");
        // Asks for the negotiation and identification reports expected after dialling. It is sent
        // in Class 2 as well, where it must also be accepted.
        ASSERT_EQ(port.Command("AT+FNR=1,1,1,0"), "\r\nOK\r\n");
        const std::string reply = port.Command("ATD5551234", 60s);
        // Both classes give the same three facts in the same order under different names:
        // connection, identification, capabilities. The capability values are equal because the
        // far end is set up alike.
        if (std::string(fclass) == "2")
            EXPECT_EQ(reply,
                      "\r\n+FCON\r\n\r\n+FCSI:\"+1 555 0123\"\r\n\r\n+FDIS:1,5,0,1,1,0,0,0\r\n\r\nOK\r\n");
        else
            EXPECT_EQ(reply,
                      "\r\n+FCO\r\n\r\n+FCI:\"+1 555 0123\"\r\n\r\n+FIS:1,5,0,1,1,0,0,0\r\n\r\nOK\r\n");
        // Ends the session without sending a page. Only the presence of OK is checked, so reports
        // ahead of it do not matter.
        EXPECT_NE(port.Command("AT+FKS").find("OK"), std::string::npos);
        // The result is read only after the call has ended on the peer's side; a timeout stops the
        // test here.
        ASSERT_TRUE(peer.WaitForCallEnd(30s));
        // A call cut short before a page was sent must not look like a successful one, whose code
        // is 0.
        EXPECT_NE(peer.result().completion_code, 0);
        EXPECT_EQ(peer.result().pages_rx, 0);
    }
}

// A far end without fine resolution says so in its DIS; a Class 2.0 page refused after its
// DLE ppm answers ERROR, and AT+FPS? reads the status.
TEST(Class2Peer, FarEndWithoutFineAndARefusedClass20Page) {
    auto options = QuickOptions();
    options.far_resolutions = 1; // standard only
    // Page 1, status 2, one time. The 2 is what AT+FPS? reads back at the end.
    options.page_status = {1, 2, 1};
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    RawPort port(peer.device_path());
    ASSERT_EQ(port.Command("ATE0"), "ATE0\r\r\nOK\r\n");
    // Fine resolution is requested on purpose, so that the fall back to 0 in the +FCS report below
    // can be seen.
    ASSERT_EQ(port.Command("AT+FCLASS=2.0;+FNR=1,1,1,0;+FIS=1"), "\r\nOK\r\n");
    const std::string reply = port.Command("ATD5551234", 60s);
    EXPECT_NE(reply.find("+FIS:0,"), std::string::npos) << reply;
    // The session falls back to normal resolution.
    // The modem sends XON when it is ready for the page data.
    std::string connect = port.Command("AT+FDT", 30s);
    // The reply may end at CONNECT with the XON still on its way. Reading on only when it is
    // missing avoids waiting 30 seconds for a second XON that does not come.
    if (connect.find('\x11') == std::string::npos) connect += port.ReadUntil("\x11", 30s);
    EXPECT_EQ(connect, "\r\n+FCS:0,3,0,1,0,0,0,0\r\n\r\nCONNECT\r\n\x11");
    // The length of 4 is needed because the data starts with a zero byte, where a plain C string
    // would end. The doubled 0x10 is an escaped DLE and stands for one data byte; the final DLE
    // and "." close the page as the last one.
    port.Send(std::string("\x00\x10\x10\x01", 4) + "\x10.");
    // "\r\nERROR\r\n" holds two line ends, so the first read returns just "\r\n" and the second
    // "ERROR\r\n".
    EXPECT_EQ(port.ReadUntil("\r\n", 30s) + port.ReadUntil("\r\n", 30s), "\r\nERROR\r\n");
    EXPECT_EQ(port.Command("AT+FPS?"), "\r\n2\r\n\r\nOK\r\n");
    EXPECT_NE(port.Command("ATH").find("OK"), std::string::npos);
}

// --- whole calls with efax --------------------------------------------------------------------

struct ClassCase {
    // Also the suffix of the test's name and the text printed for a failing row.
    const char* name;
    const char* efax_option; // -o0 Class 2.0, -o2 Class 2
};

// GoogleTest finds this by the argument's namespace, so it must stay beside ClassCase; otherwise a
// failing row is printed as raw bytes.
void PrintTo(const ClassCase& row, std::ostream* os) {
    *os << row.name;
}

// Runs whole calls, with efax on the peer's device and the peer playing the fax at the far end.
// The row chooses the class efax uses.
class Class2PeerEfax : public ::testing::TestWithParam<ClassCase> {
protected:
    // A skip in SetUp also keeps the test body from running, so a machine without these programs
    // reports skipped tests and not failures.
    void SetUp() override {
        auto tools = TextPageTools();
        tools.insert(tools.end(), {"efax", "timeout"});
        for (const auto& tool : tools)
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // New for each test, so files received in one call cannot be taken for those of another.
    TempDir dir;
};

TEST_P(Class2PeerEfax, EfaxSendsPagesThatTheFarEndReceives) {
    const auto page1 = MakeTextPage(dir.path(), "ORVANE CLASS 2 PAGE ONE", "p1");
    const auto page2 = MakeTextPage(dir.path(), "ORVANE CLASS 2 PAGE TWO", "p2");
    auto options = QuickOptions();
    options.rx_tiff = dir / "received.tif";
    options.far_ident = "+1 555 0100";
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    // "timeout" ends a stuck efax after 180 seconds with a non-zero exit code, so the test fails
    // and does not hang. The -l value is the identification the peer must report as remote_ident.
    const RunResult efax = ov::test::Run({"timeout", "180", "efax", "-d", peer.device_path(),
                                          GetParam().efax_option, "-l", "+1 555 0199", "-v", "ewinchr", "-h",
                                          "", "-t", "5551234", page1.string(), page2.string()});
    EXPECT_EQ(efax.exit_code, 0) << efax.out;
    // efax can exit before the peer has closed the call, so wait before reading the result and the
    // received file.
    ASSERT_TRUE(peer.WaitForCallEnd(60s)) << efax.out;
    const auto result = peer.result();
    EXPECT_EQ(result.completion_code, 0) << Class2Peer::CompletionText(result.completion_code) << efax.out;
    EXPECT_EQ(result.pages_rx, 2) << efax.out;
    EXPECT_EQ(result.remote_ident, "+1 555 0199");
    EXPECT_EQ(peer.dialled(), std::vector<std::string>{"5551234"});
    EXPECT_NE(efax.out.find("+1 555 0100"), std::string::npos) << "efax should hear the far station id\n"
                                                               << efax.out;
    // Stops the test on a wrong page count, since the comparisons below address pages 0 and 1 of
    // this file.
    ASSERT_EQ(TiffPageCount(dir / "received.tif"), 2);
    ExpectSamePage(page1, dir / "received.tif", 0);
    ExpectSamePage(page2, dir / "received.tif", 1);
}

// The opposite direction: the peer rings and sends, and efax, started with -r and without a
// number, answers and receives.
TEST_P(Class2PeerEfax, FarEndCallsAndSendsAPageThatEfaxReceives) {
    const auto page = MakeTextPage(dir.path(), "ORVANE CLASS 2 INBOUND FAX", "in");
    auto options = QuickOptions();
    options.tx_tiff = page;
    options.far_ident = "+1 555 0123";
    options.ring_interval = 3s;
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    // Called before efax runs, so it must return without waiting for an answer.
    peer.Ring();
    // efax adds a three-digit page number to this prefix, so the first page arrives as "rx.001".
    const auto prefix = dir / "rx";
    const RunResult efax =
        ov::test::Run({"timeout", "180", "efax", "-d", peer.device_path(), GetParam().efax_option, "-l",
                       "+1 555 0199", "-v", "ewinchr", "-r", prefix.string()});
    EXPECT_EQ(efax.exit_code, 0) << efax.out;
    ASSERT_TRUE(peer.WaitForCallEnd(60s)) << efax.out;
    const auto result = peer.result();
    EXPECT_EQ(result.completion_code, 0) << Class2Peer::CompletionText(result.completion_code);
    EXPECT_EQ(result.pages_tx, 1);
    EXPECT_EQ(result.remote_ident, "+1 555 0199");
    EXPECT_EQ(peer.pages_delivered(), 1);
    EXPECT_NE(efax.out.find("+1 555 0123"), std::string::npos) << "efax should hear the far station id\n"
                                                               << efax.out;
    ASSERT_TRUE(std::filesystem::exists(dir / "rx.001")) << efax.out;
    ExpectSamePage(page, dir / "rx.001");
}

// The far end refuses every copy of the first page (+FPTS:2 in Class 2, ERROR in Class 2.0): the
// far end never gets a page.
TEST_P(Class2PeerEfax, RepeatedBadPageStatusEndsTheCallWithoutAPage) {
    const auto page = MakeTextPage(dir.path(), "ORVANE REFUSED PAGE ONE", "p1");
    auto options = QuickOptions();
    options.rx_tiff = dir / "received.tif";
    // The count of 100 must stay above the number of times efax tries a page, or a later copy
    // would be accepted and the call would succeed.
    options.page_status = {1, 2, 100};
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    const RunResult efax =
        ov::test::Run({"timeout", "180", "efax", "-d", peer.device_path(), GetParam().efax_option, "-l",
                       "+1 555 0199", "-h", "", "-t", "5551234", page.string()});
    EXPECT_NE(efax.exit_code, 0) << efax.out;
    const auto commands = peer.at_commands();
    // AT+FDT starts a copy of the page, so two show a retry. How many tries there are is up to
    // efax, so no exact number is expected.
    EXPECT_GE(std::count(commands.begin(), commands.end(), "AT+FDT"), 2) << efax.out; // sent again
    EXPECT_EQ(peer.result().pages_rx, 0);
}

// The call drops after the first page: efax hears the hang-up code.
TEST_P(Class2PeerEfax, HangUpAfterTheFirstPageIsReported) {
    const auto page1 = MakeTextPage(dir.path(), "ORVANE CLASS 2 PAGE ONE", "p1");
    const auto page2 = MakeTextPage(dir.path(), "ORVANE CLASS 2 PAGE TWO", "p2");
    auto options = QuickOptions();
    options.rx_tiff = dir / "received.tif";
    // After page 1, with hang-up code 52, the number looked for in efax's output below.
    options.hang_up = {1, 52};
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    const RunResult efax =
        ov::test::Run({"timeout", "180", "efax", "-d", peer.device_path(), GetParam().efax_option, "-l",
                       "+1 555 0199", "-h", "", "-t", "5551234", page1.string(), page2.string()});
    EXPECT_NE(efax.exit_code, 0) << efax.out;
    EXPECT_NE(efax.out.find("52"), std::string::npos) << efax.out;
    ASSERT_TRUE(peer.WaitForCallEnd(60s));
    EXPECT_NE(peer.result().completion_code, 0);
}

// The last argument names the tests. GoogleTest allows only letters, digits and underscores there,
// hence "Class20" without the dot.
INSTANTIATE_TEST_SUITE_P(Classes, Class2PeerEfax,
                         ::testing::Values(ClassCase{"Class2", "-o2"}, ClassCase{"Class20", "-o0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
