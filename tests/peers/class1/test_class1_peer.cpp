// The Class 1 peer seen through a plain termios client, and carrying whole fax calls for efax.
#include "tests/peers/class1/class1_peer.h"
#include "tests/peers/support/fax_test_helpers.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
// Echo off and Class 1, as a fax program would start.
void EnterClass1(RawPort& port) {
    ASSERT_TRUE(port.ok());
    ASSERT_EQ(port.Command("ATE0"), "ATE0\r\r\nOK\r\n");
    ASSERT_EQ(port.Command("AT+FCLASS=1"), "\r\nOK\r\n");
}

Class1Peer::Options QuickOptions() {
    Class1Peer::Options o;
    o.answer_after = 200ms;
    o.no_answer_after = 600ms;
    return o;
}

TEST(Class1Peer, AnswersBasicCommandsLikeAClass1Modem) {
    Class1Peer peer(QuickOptions());
    ASSERT_EQ(peer.Start(), 0);
    RawPort port(peer.device_path());
    ASSERT_TRUE(port.ok());

    EXPECT_NE(port.Command("AT").find("OK\r\n"), std::string::npos);
    // Echo is on until ATE0; after it the reply carries no copy of the command.
    EXPECT_NE(port.Command("ATE0").find("OK"), std::string::npos);
    const std::string plain = port.Command("AT");
    EXPECT_EQ(plain.find("AT"), std::string::npos) << plain;
    EXPECT_NE(plain.find("OK"), std::string::npos);

    const std::string ati = port.Command("ATI");
    EXPECT_NE(ati.find("OK"), std::string::npos) << ati;
    EXPECT_GT(ati.size(), std::string("\r\nOK\r\n").size()) << ati;

    EXPECT_EQ(port.Command("AT+FCLASS=?"), "\r\n0,1,1.0\r\n\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FCLASS=1"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("AT+FCLASS?"), "\r\n1\r\n\r\nOK\r\n");
    for (const char* query : {"AT+FTM=?", "AT+FRM=?"}) {
        const std::string speeds = port.Command(query);
        SCOPED_TRACE(query);
        // V.27ter 2400/4800, V.29 7200/9600, and V.17 up to 14400.
        for (const char* mod : {"24", "48", "72", "96", "145"})
            EXPECT_NE(speeds.find(mod), std::string::npos) << speeds;
        EXPECT_NE(speeds.find("OK"), std::string::npos);
    }
    EXPECT_NE(port.Command("AT+FTH=?").find("3"), std::string::npos);
    const std::string bogus = port.Command("AT+FCLASS=9");
    EXPECT_NE(bogus.find("ERROR"), std::string::npos) << bogus;

    const std::vector<std::string> want = {"AT",          "ATE0",        "AT",         "ATI",
                                           "AT+FCLASS=?", "AT+FCLASS=1", "AT+FCLASS?", "AT+FTM=?",
                                           "AT+FRM=?",    "AT+FTH=?",    "AT+FCLASS=9"};
    EXPECT_EQ(peer.at_commands(), want);
}

TEST(Class1Peer, PortCanBeClosedAndReopened) {
    Class1Peer peer(QuickOptions());
    ASSERT_EQ(peer.Start(), 0);
    {
        RawPort port(peer.device_path());
        ASSERT_TRUE(port.ok());
        EXPECT_NE(port.Command("ATE0").find("OK"), std::string::npos);
    }
    RawPort again(peer.device_path());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.Command("AT+FCLASS=1"), "\r\nOK\r\n");
}

using DialRow = DialCase<Class1Peer::CallFailure>;

class Class1PeerDial : public ::testing::TestWithParam<DialRow> {};

TEST_P(Class1PeerDial, ScriptedFailureGivesItsResultCode) {
    auto options = QuickOptions();
    options.failure = GetParam().failure;
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    RawPort port(peer.device_path());
    ASSERT_NO_FATAL_FAILURE(EnterClass1(port));

    const std::string reply = port.Command("ATDT5551234", 30s);
    EXPECT_EQ(reply, std::string("\r\n") + GetParam().result_code + "\r\n");
    EXPECT_EQ(peer.dialled(), std::vector<std::string>{"5551234"});
    // The modem is back on hook and takes commands; it can dial again.
    EXPECT_EQ(port.Command("AT"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("ATD5551234", 30s), std::string("\r\n") + GetParam().result_code + "\r\n");
    EXPECT_FALSE(peer.result().finished);
}

INSTANTIATE_TEST_SUITE_P(Failures, Class1PeerDial,
                         ::testing::Values(DialRow{Class1Peer::CallFailure::Busy, "BUSY"},
                                           DialRow{Class1Peer::CallFailure::NoAnswer, "NO ANSWER"},
                                           DialRow{Class1Peer::CallFailure::NoDialtone, "NO DIALTONE"}));

// On a working line the far fax machine answers and the modem reports its V.21 flags
// (CONNECT, then its first frame); on a muted line nothing is ever heard.
TEST(Class1Peer, DialledFaxAnswersButMutedLineStaysSilent) {
    for (auto failure : {Class1Peer::CallFailure::None, Class1Peer::CallFailure::MutedLine}) {
        SCOPED_TRACE(failure == Class1Peer::CallFailure::None ? "working line" : "muted line");
        auto options = QuickOptions();
        options.failure = failure;
        Class1Peer peer(options);
        ASSERT_EQ(peer.Start(), 0);
        RawPort port(peer.device_path());
        ASSERT_NO_FATAL_FAILURE(EnterClass1(port));
        port.Send("ATD5551234\r");
        // The muted line is listened to for longer than the working one takes to be heard.
        const std::string heard =
            port.ReadUntil("CONNECT\r\n", failure == Class1Peer::CallFailure::None ? 60s : 9s);
        if (failure == Class1Peer::CallFailure::None) {
            ASSERT_NE(heard.find("CONNECT\r\n"), std::string::npos) << heard;
            // The first frame ends with DLE ETX and a result code.
            const std::string frame = port.ReadUntil("\x10\x03", 30s);
            EXPECT_NE(frame.find("\x10\x03"), std::string::npos);
        } else {
            EXPECT_EQ(heard, "");
        }
        port.Send("\r"); // abandon the wait, then hang up
        port.ReadUntil("\r\n", 1s);
        port.ReadUntil("@@", 300ms);
        EXPECT_NE(port.Command("ATH").find("OK"), std::string::npos);
        if (failure == Class1Peer::CallFailure::None) {
            ASSERT_TRUE(peer.WaitForCallEnd(30s));
            EXPECT_NE(peer.result().completion_code, 0);
            EXPECT_TRUE(peer.result().Sent(Class1Peer::kDIS));
        } else {
            EXPECT_FALSE(peer.result().finished);
        }
    }
}

TEST(Class1Peer, IncomingCallRingsUntilTheCallerGivesUp) {
    auto options = QuickOptions();
    options.ring_interval = 300ms;
    options.max_rings = 3;
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    RawPort port(peer.device_path());
    ASSERT_TRUE(port.ok());
    ASSERT_NE(port.Command("ATE0").find("OK"), std::string::npos);
    peer.Ring();
    const auto rings = [](const std::string& heard) {
        size_t n = 0;
        for (size_t at = heard.find("RING"); at != std::string::npos; at = heard.find("RING", at + 1))
            ++n;
        return n;
    };
    std::string heard;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (rings(heard) < 3 && std::chrono::steady_clock::now() < until)
        heard += port.ReadUntil("RING", 1s);
    EXPECT_EQ(rings(heard), 3u) << heard;
    // More than two ring intervals without a fourth.
    EXPECT_EQ(rings(heard + port.ReadUntil("RING", 700ms)), 3u);
}

// --- whole calls with efax, an independent Class 1 client -------------------------------------

class Class1PeerEfax : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"efax", "efix", "pbmtext", "pamenlarge", "pnmpad", "timeout"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // A standard-resolution Letter-width page with a line of large text, as TIFF G3.
    std::filesystem::path MakePage(const std::string& text, const std::string& name = "page") {
        return MakeTextPage(dir.path(), text, name);
    }

    // efax dials and sends the pages; each file is one page.
    RunResult EfaxSend(const Class1Peer& peer, const std::vector<std::filesystem::path>& pages) {
        std::vector<std::string> argv = {"timeout", "180", "efax",        "-d",     peer.device_path(),
                                         "-o1",     "-l",  "+1 555 0199", "-v",     "ewinchr",
                                         "-h",      "",    "-t",          "5551234"};
        for (const auto& page : pages)
            argv.push_back(page.string());
        return ov::test::Run(argv);
    }

    struct Call {
        RunResult efax;
        bool ended = false; // the far terminal reached phase E
        Class1Peer::Result result;
        std::vector<std::string> dialled;
    };

    // A peer whose far end receives into received.tif; efax dials it and sends the pages.
    Call EfaxSendsTo(Class1Peer::Options options, const std::vector<std::filesystem::path>& pages) {
        options.role = Class1Peer::FarRole::Receive;
        options.rx_tiff = dir / "received.tif";
        Class1Peer peer(options);
        Call call;
        if (peer.Start() != 0) {
            ADD_FAILURE() << "the peer did not start";
            return call;
        }
        call.efax = EfaxSend(peer, pages);
        call.ended = peer.WaitForCallEnd(60s);
        call.result = peer.result();
        call.dialled = peer.dialled();
        return call;
    }

    TempDir dir;
};

TEST_F(Class1PeerEfax, EfaxSendsAPageThatTheFarEndReceives) {
    const auto page = MakePage("ORVANE PEER PAGE 1");
    auto options = QuickOptions();
    options.far_ident = "+1 555 0100";
    const Call call = EfaxSendsTo(options, {page});
    EXPECT_EQ(call.efax.exit_code, 0) << call.efax.out;
    ASSERT_TRUE(call.ended) << call.efax.out;
    EXPECT_EQ(call.result.completion_code, 0) << Class1Peer::CompletionText(call.result.completion_code);
    EXPECT_EQ(call.result.pages_transferred, 1);
    EXPECT_EQ(call.result.remote_ident, "+1 555 0199");
    EXPECT_EQ(call.dialled, std::vector<std::string>{"5551234"});
    EXPECT_NE(call.efax.out.find("+1 555 0100"), std::string::npos) << "efax should hear the far station id";
    ExpectSamePage(page, call.result.rx_tiff);
}

TEST_F(Class1PeerEfax, FarEndCallsAndSendsAPageThatEfaxReceives) {
    const auto page = MakePage("ORVANE PEER INBOUND");
    auto options = QuickOptions();
    options.role = Class1Peer::FarRole::Send;
    options.tx_tiff = page;
    options.far_ident = "+1 555 0123";
    options.ring_interval = 3s;
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    peer.Ring();

    // efax answers straight away (ATA) and stores each page as <prefix>.001, ...
    const auto prefix = dir / "in";
    const RunResult efax = ov::test::Run({"timeout", "180", "efax", "-d", peer.device_path(), "-o1", "-l",
                                          "+1 555 0199", "-v", "ewinchr", "-r", prefix.string()});
    EXPECT_EQ(efax.exit_code, 0) << efax.out;
    ASSERT_TRUE(peer.WaitForCallEnd(60s)) << efax.out;
    const auto result = peer.result();
    EXPECT_EQ(result.completion_code, 0) << Class1Peer::CompletionText(result.completion_code);
    EXPECT_EQ(result.pages_transferred, 1);
    EXPECT_EQ(result.remote_ident, "+1 555 0199");
    EXPECT_NE(efax.out.find("+1 555 0123"), std::string::npos) << "efax should hear the far station id";
    ASSERT_TRUE(std::filesystem::exists(dir / "in.001")) << efax.out;
    ExpectSamePage(page, dir / "in.001");
}

// Noise on the line while efax sends its training check: the far end answers FTT once, efax
// retrains, and the page still arrives.
TEST_F(Class1PeerEfax, NoiseDuringTrainingForcesFailureToTrain) {
    auto options = QuickOptions();
    options.noise.trainings = 1;
    const Call call = EfaxSendsTo(options, {MakePage("NOISY TRAINING")});
    ASSERT_TRUE(call.ended) << call.efax.out;
    EXPECT_TRUE(call.result.Sent(Class1Peer::kFTT)) << call.efax.out;
    EXPECT_TRUE(call.result.Sent(Class1Peer::kCFR)) << call.efax.out; // after retraining
    EXPECT_EQ(call.result.completion_code, 0) << Class1Peer::CompletionText(call.result.completion_code);
    EXPECT_EQ(call.result.pages_transferred, 1);
}

// Noise through the page: the far end rejects it with RTN.
TEST_F(Class1PeerEfax, NoiseDuringAPageForcesRetrainNegative) {
    auto options = QuickOptions();
    options.noise.pages = 1;
    const Call call = EfaxSendsTo(options, {MakePage("NOISY PAGE")});
    ASSERT_TRUE(call.ended) << call.efax.out;
    EXPECT_TRUE(call.result.Sent(Class1Peer::kRTN)) << call.efax.out;
}

// The far end drops the line at a chosen point of a two-page fax.
struct HangUpCase {
    const char* name;
    int fcf;        // the frame after which the far end hangs up
    int pages;      // pages it has taken by then
    int unsent_fcf; // a frame it never got to queue, or -1
};

void PrintTo(const HangUpCase& row, std::ostream* os) {
    *os << row.name;
}

class Class1PeerEfaxHangUp : public Class1PeerEfax, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(Class1PeerEfaxHangUp, FarEndHangingUpEndsTheCall) {
    const HangUpCase& row = GetParam();
    auto options = QuickOptions();
    options.hang_up = {row.fcf, 1};
    const Call call = EfaxSendsTo(options, {MakePage("FIRST PAGE", "p1"), MakePage("SECOND PAGE", "p2")});
    EXPECT_NE(call.efax.exit_code, 0) << call.efax.out;
    ASSERT_TRUE(call.ended) << call.efax.out;
    EXPECT_NE(call.result.completion_code, 0);
    EXPECT_EQ(call.result.pages_transferred, row.pages) << call.efax.out;
    EXPECT_TRUE(call.result.Received(row.fcf));
    if (row.unsent_fcf >= 0) {
        EXPECT_FALSE(call.result.Sent(row.unsent_fcf)) << call.efax.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Points, Class1PeerEfaxHangUp,
    ::testing::Values(HangUpCase{"AfterDCS", Class1Peer::kDCS, 0, Class1Peer::kCFR}, // no CFR, no page
                      HangUpCase{"AfterMPS", Class1Peer::kMPS, 1, -1}), // page 1 kept, MCF never heard
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
