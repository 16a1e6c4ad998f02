// The Class 1 peer seen through a plain termios client, and carrying whole fax calls for efax.
#include "tests/peers/class1/class1_peer.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

namespace ov::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw serial-port client on the peer's pseudo-terminal.
class RawPort {
public:
    explicit RawPort(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) return;
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::cfsetspeed(&tio, B19200);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
    ~RawPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    void Send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    // Reads until `wanted` has arrived (returns everything read), or until the timeout.
    std::string ReadUntil(const std::string& wanted, std::chrono::milliseconds timeout) {
        std::string got;
        const auto end = Clock::now() + timeout;
        while (got.find(wanted) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) got.append(buf, size_t(n));
        }
        return got;
    }

    // Sends a command line and collects the reply up to its final result code.
    std::string Command(const std::string& cmd, std::chrono::milliseconds timeout = 3s) {
        Send(cmd + "\r");
        std::string got;
        const auto end = Clock::now() + timeout;
        while (!HasFinalCode(got) && Clock::now() < end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            got += ReadUntil("\r\n", left);
        }
        return got;
    }

    static bool HasFinalCode(const std::string& s) {
        for (const char* code : {"OK\r\n", "ERROR\r\n", "CONNECT\r\n", "NO CARRIER\r\n", "BUSY\r\n",
                                 "NO DIALTONE\r\n", "NO ANSWER\r\n"})
            if (s.find(code) != std::string::npos) return true;
        return false;
    }

private:
    int fd_ = -1;
};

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

struct DialCase {
    Class1Peer::CallFailure failure;
    const char* result_code;
};

void PrintTo(const DialCase& row, std::ostream* os) {
    *os << row.result_code;
}

class Class1PeerDial : public ::testing::TestWithParam<DialCase> {};

TEST_P(Class1PeerDial, ScriptedFailureGivesItsResultCode) {
    auto options = QuickOptions();
    options.failure = GetParam().failure;
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    RawPort port(peer.device_path());
    ASSERT_NO_FATAL_FAILURE(EnterClass1(port));

    const std::string reply = port.Command("ATDT5551234", 5s);
    EXPECT_EQ(reply, std::string("\r\n") + GetParam().result_code + "\r\n");
    EXPECT_EQ(peer.dialled(), std::vector<std::string>{"5551234"});
    // The modem is back on hook and takes commands; it can dial again.
    EXPECT_EQ(port.Command("AT"), "\r\nOK\r\n");
    EXPECT_EQ(port.Command("ATD5551234", 5s), std::string("\r\n") + GetParam().result_code + "\r\n");
    EXPECT_FALSE(peer.result().finished);
}

INSTANTIATE_TEST_SUITE_P(Failures, Class1PeerDial,
                         ::testing::Values(DialCase{Class1Peer::CallFailure::Busy, "BUSY"},
                                           DialCase{Class1Peer::CallFailure::NoAnswer, "NO ANSWER"},
                                           DialCase{Class1Peer::CallFailure::NoDialtone, "NO DIALTONE"}));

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
        const std::string heard = port.ReadUntil("CONNECT\r\n", 9s);
        if (failure == Class1Peer::CallFailure::None) {
            ASSERT_NE(heard.find("CONNECT\r\n"), std::string::npos) << heard;
            // The first frame ends with DLE ETX and a result code.
            const std::string frame = port.ReadUntil("\x10\x03", 5s);
            EXPECT_NE(frame.find("\x10\x03"), std::string::npos);
        } else {
            EXPECT_EQ(heard, "");
        }
        port.Send("\r"); // abandon the wait, then hang up
        port.ReadUntil("\r\n", 1s);
        port.ReadUntil("@@", 300ms);
        EXPECT_NE(port.Command("ATH").find("OK"), std::string::npos);
        if (failure == Class1Peer::CallFailure::None) {
            ASSERT_TRUE(peer.WaitForCallEnd(2s));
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
    std::string heard = port.ReadUntil("@@", 2s);
    size_t rings = 0;
    for (size_t at = heard.find("RING"); at != std::string::npos; at = heard.find("RING", at + 1))
        ++rings;
    EXPECT_EQ(rings, 3u) << heard;
    EXPECT_EQ(port.ReadUntil("RING", 700ms), "");
}

// --- whole calls with efax, an independent Class 1 client -------------------------------------

struct Bitmap {
    uint32_t width = 0;
    uint32_t length = 0;
    std::vector<std::vector<uint8_t>> rows; // 1 = black
    size_t Black() const {
        size_t n = 0;
        for (auto& r : rows)
            for (uint8_t b : r)
                n += b;
        return n;
    }
};

// Reads the first page of a bilevel TIFF through libtiff.
Bitmap ReadTiff(const std::filesystem::path& file) {
    Bitmap bm;
    TIFF* tif = TIFFOpen(file.c_str(), "r");
    if (!tif) return bm;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &bm.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &bm.length);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < bm.length; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) break;
        std::vector<uint8_t> row(bm.width);
        for (uint32_t x = 0; x < bm.width; ++x) {
            const bool set = (line[x / 8] >> (7 - x % 8)) & 1;
            row[x] = photometric == PHOTOMETRIC_MINISWHITE ? set : !set;
        }
        bm.rows.push_back(std::move(row));
    }
    TIFFClose(tif);
    return bm;
}

// Pixels that differ between two pages, with b moved up or down by a few rows to line them
// up: fax senders may add blank lines at the top of a page.
size_t PixelsThatDiffer(const Bitmap& a, const Bitmap& b) {
    size_t best = SIZE_MAX;
    for (int shift = -8; shift <= 8; ++shift) {
        size_t diff = 0;
        for (long y = 0; y < long(a.rows.size()); ++y) {
            const long yb = y + shift;
            for (uint32_t x = 0; x < a.width; ++x) {
                const bool in_b = yb >= 0 && yb < long(b.rows.size()) && x < b.width;
                diff += a.rows[size_t(y)][x] != (in_b ? b.rows[size_t(yb)][x] : 0);
            }
        }
        best = std::min(best, diff);
    }
    return best;
}

class Class1PeerEfax : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"efax", "efix", "pbmtext", "pamenlarge", "pnmpad", "timeout"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // A standard-resolution Letter-width page with a line of large text, as TIFF G3.
    std::filesystem::path MakePage(const std::string& text, const std::string& name = "page") {
        const auto pbm = dir / (name + ".pbm");
        const auto tif = dir / (name + ".tif");
        const std::string script = "pbmtext -builtin fixed \"$1\" | pamenlarge 6 | "
                                   "pnmpad -white -width 1728 -height 1100 -halign 0.3 -valign 0.2 > \"$2\"";
        auto made = ov::test::Run({"sh", "-c", script, "sh", text, pbm.string()});
        EXPECT_EQ(made.exit_code, 0) << made.out;
        made = ov::test::Run({"efix", "-i", "pbm", "-o", "tiffg3", "-R", "204x98", "-r", "204x98", "-n",
                              tif.string(), pbm.string()});
        EXPECT_EQ(made.exit_code, 0) << made.out;
        return tif;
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
        call.ended = peer.WaitForCallEnd(10s);
        call.result = peer.result();
        call.dialled = peer.dialled();
        return call;
    }

    // The page that arrived matches the one sent, through libtiff, up to a few lines of offset.
    static void ExpectSamePage(const std::filesystem::path& sent_file,
                               const std::filesystem::path& received_file) {
        const Bitmap sent = ReadTiff(sent_file);
        const Bitmap received = ReadTiff(received_file);
        ASSERT_EQ(received.width, sent.width);
        EXPECT_NEAR(double(received.rows.size()), double(sent.rows.size()), 8.0);
        ASSERT_GT(sent.Black(), 10000u);
        EXPECT_LE(PixelsThatDiffer(sent, received), sent.Black() / 100)
            << "received page differs from the sent one";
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
    ASSERT_TRUE(peer.WaitForCallEnd(10s)) << efax.out;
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
