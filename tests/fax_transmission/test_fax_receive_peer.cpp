// The receive engine answering calls from a real fax terminal: spandsp's T.30 terminal calls
// through spandsp's T.31 Class 1 modem on a pseudo-terminal and sends a TIFF made with libtiff;
// the pages in our APF file, read back through libtiff, must be the pages sent.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_receive.h"
#include "tests/fax_transmission/receive_test_support.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>

namespace ov::fax {
namespace {

using namespace std::chrono_literals;
using test::Class1Peer;
using test::Raster;

constexpr char kOurId[] = "+1 555 0199";
constexpr char kFarId[] = "+1 555 0123";

class ReceiveOnClass1Peer : public ::testing::Test {
protected:
    void TearDown() override {
        if (rx) FreeReceiveData(rx);
        QCoreApplication::processEvents();
    }

    // The far end that calls us with these pages.
    void StartPeer(const std::vector<Raster>& pages, bool fine, Class1Peer::Options options = {}) {
        sent = pages;
        test::WriteFaxTiff(dir / "tx.tif", pages, fine);
        options.role = Class1Peer::FarRole::Send;
        options.tx_tiff = dir / "tx.tif";
        options.far_ident = kFarId;
        options.ring_interval = 1500ms;
        peer = std::make_unique<Class1Peer>(options);
        ASSERT_EQ(peer->Start(), 0);
        ASSERT_EQ(port.Open(peer->device_path(), comm::LineSettings{}), 0);
        window.folder = dir.path();
    }

    // Our receive session, waiting for calls.
    void StartReceiving(bool oneFax = true, std::uint32_t answerOnRing = 1, std::uint16_t rate = 9600,
                        bool exitOnError = false) {
        ASSERT_EQ(CreateReceiveData(rx, kOurId, &port, &window), 0);
        rx->oneFax = oneFax;
        rx->session->faxClass = fcDetect;
        rx->session->options = exitOnError ? foExitOnError : 0;
        rx->modem->answerOnRing = answerOnRing;
        rx->modem->t30.desiredRate = rate;
        ASSERT_EQ(StartFaxSession(rx, ReceivePrepare, ReceiveStateMachine), 0);
        ASSERT_EQ(rx->session->faxClass, fcClass1);
        ASSERT_TRUE(RunUntil([&] { return rx->state == rfWaiting; }, 30s)) << int(rx->state);
    }

    // Runs the event loop until the condition holds (false after the time limit).
    bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > std::chrono::duration_cast<std::chrono::milliseconds>(limit).count())
                return false;
            test::WaitForEvents(20);
        }
        return true;
    }

    // The pages of a received file are the pages sent, through libtiff.
    void ExpectPages(const std::string& file, const std::vector<Raster>& pages, bool fine) {
        docs::TFaxFileHeader h;
        const auto got = test::ReadReceivedApf(file, &h);
        ASSERT_EQ(got.size(), pages.size());
        EXPECT_EQ(h.PageCount, pages.size());
        EXPECT_EQ(h.StationID.Text(), kFarId);
        for (std::size_t p = 0; p < got.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            EXPECT_EQ((got[p].header.ImageFlags & docs::PageFlagHighRes) != 0, fine);
            EXPECT_EQ(got[p].header.ImageFlags & docs::PageFlagLineLengths, 0);
            const Raster back =
                test::ReadThroughLibtiff(got[p].data, pages[p].width, pages[p].height, dir / "back.tif");
            EXPECT_EQ(test::RowsThatDiffer(pages[p], back), 0u);
        }
    }

    // The far end calls until a call has come as far as `reached` says. The call keeps T.30's
    // timing in real time against the far terminal: on a machine too busy for it a call can fail
    // before it reaches its first page (the far end's frames or training missed, a time-out); the
    // session then waits for the next call, as after any failed call, and the far end calls again.
    // False when no call got there, or when one failed after its file was opened.
    bool CallUntil(const std::function<bool()>& reached, int calls = 3) {
        for (int call = 1; call <= calls; ++call) {
            const std::size_t errors = CountStarting("error ");
            const std::size_t from = window.events.size();
            peer->Ring();
            const auto failed = [&] { return CountStarting("error ") > errors && rx->state == rfWaiting; };
            if (!RunUntil([&] { return reached() || failed(); }, 120s)) return false;
            if (reached()) return true;
            if (!window.names.empty()) return false;
            const std::vector<std::string> events(window.events.begin() + long(from), window.events.end());
            std::cerr << "call " << call
                      << " failed before its first page: " << testing::PrintToString(events) << "\n";
        }
        return false;
    }

    void Cancel() { CallStateMachine(rx, WM_FAXCANCEL, 0); }
    std::size_t CountStarting(const std::string& prefix) const {
        return std::size_t(std::count_if(window.events.begin(), window.events.end(),
                                         [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    std::size_t Count(const std::string& event) const {
        return std::size_t(std::count(window.events.begin(), window.events.end(), event));
    }
    // The events without the ordinary status reports.
    std::vector<std::string> Milestones() const {
        std::vector<std::string> e;
        for (const auto& ev : window.events)
            if (ev != "status") e.push_back(ev);
        return e;
    }

    test::TempDir dir;
    std::unique_ptr<Class1Peer> peer;
    comm::ComDispatcher port;
    test::ReceiveWindow window;
    FaxReceiveData* rx = nullptr;
    std::vector<Raster> sent;
};

struct RateCase {
    const char* name;
    std::uint16_t rate;
    int pages;
    bool fine;
    std::uint32_t answerOnRing;
};

void PrintTo(const RateCase& row, std::ostream* os) {
    *os << row.name;
}

class ReceiveRates : public ReceiveOnClass1Peer, public ::testing::WithParamInterface<RateCase> {};

// A whole fax, answered on the given ring, at the given rate: every page arrives as sent, and the
// component hears of it in order.
TEST_P(ReceiveRates, ReceivesEveryPageAsSent) {
    const RateCase& row = GetParam();
    std::vector<Raster> pages;
    for (int p = 0; p < row.pages; ++p)
        pages.push_back(test::TextPage(1728, row.fine ? 900 : 500, unsigned(p + 7)));
    StartPeer(pages, row.fine);
    StartReceiving(true, row.answerOnRing, row.rate);
    peer->Ring();
    ASSERT_TRUE(RunUntil([&] { return window.finished; }, 240s)) << testing::PrintToString(window.events);
    ASSERT_TRUE(peer->WaitForCallEnd(20s));
    const auto result = peer->result();
    EXPECT_EQ(result.completion_code, 0) << Class1Peer::CompletionText(result.completion_code);
    EXPECT_EQ(result.pages_transferred, row.pages);
    EXPECT_EQ(result.bit_rate, row.rate);
    EXPECT_EQ(test::TrimmedIdent(result.remote_ident), kOurId);
    EXPECT_EQ(window.finishError, 0);
    EXPECT_EQ(rx->state, rfDone);

    // Events in order: First at the answering ring, the caller's ID, the file, the log codes,
    // Last, and the finish after it.
    const std::vector<std::string> e = Milestones();
    const std::vector<std::string> want = {
        "status first", std::string("accept ") + kFarId, "name", "log 4", "log 5", "status last", "finish 0"};
    EXPECT_EQ(e, want) << testing::PrintToString(window.events);
    ASSERT_EQ(window.names.size(), 1u);
    EXPECT_EQ(window.logFiles, std::vector<std::string>(2, window.names[0]));
    EXPECT_TRUE(rx->session->faxFile.empty());
    ExpectPages(window.names[0], pages, row.fine);

    // Ring 1 answers at once; ring 2 waits for the second.
    const auto commands = peer->at_commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATA"), 1);
    // After the first CFR every page is received with the page modulation (V.17 short train);
    // V.29 trains with the same code.
    const bool v17 = row.rate > 9600;
    const std::string pageMod = v17 ? "AT+FRM=146" : "AT+FRM=96";
    EXPECT_EQ(std::count(commands.begin(), commands.end(), pageMod), row.pages + (v17 ? 0 : 1))
        << testing::PrintToString(commands);
}

INSTANTIATE_TEST_SUITE_P(Class1, ReceiveRates,
                         ::testing::Values(RateCase{"OnePage9600Ring1", 9600, 1, false, 1},
                                           RateCase{"ThreePagesFine14400Ring2", 14400, 3, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first rows of a page (those that surely arrived before a call broke off).
Raster TopRows(const Raster& r, std::uint32_t rows) {
    Raster top(r.width, std::min(rows, r.height));
    std::copy_n(r.bits.begin(), top.bits.size(), top.bits.begin());
    return top;
}

// Noise spoils the caller's first training check: we answer FTT, it trains again at a lower
// speed, and the page still arrives whole.
TEST_F(ReceiveOnClass1Peer, FailedTrainingIsAnsweredWithFttAndTheCallerRetrains) {
    Class1Peer::Options options;
    options.noise.trainings = 1;
    const std::vector<Raster> pages = {test::TextPage(1728, 500, 3)};
    StartPeer(pages, false, options);
    StartReceiving(true, 1, 9600);
    peer->Ring();
    ASSERT_TRUE(RunUntil([&] { return window.finished; }, 240s)) << testing::PrintToString(window.events);
    ASSERT_TRUE(peer->WaitForCallEnd(20s));
    const auto result = peer->result();
    EXPECT_TRUE(result.Received(Class1Peer::kFTT));
    EXPECT_EQ(result.completion_code, 0) << Class1Peer::CompletionText(result.completion_code);
    EXPECT_LT(result.bit_rate, 9600);
    EXPECT_EQ(window.finishError, 0);
    ASSERT_EQ(window.names.size(), 1u);
    ExpectPages(window.names[0], pages, false);
}

// A caller the component refuses: -6011, lcReceiveSkip, no file, and the session waits for the
// next call; a cancel then ends it.
TEST_F(ReceiveOnClass1Peer, RefusedCallerIsHungUpAndTheSessionWaitsForTheNextCall) {
    StartPeer({test::TextPage(1728, 300, 4)}, false);
    window.accept = false;
    StartReceiving(true, 1, 9600);
    peer->Ring();
    ASSERT_TRUE(RunUntil([&] { return Count("log 6") == 1 && rx->state == rfWaiting; }, 120s))
        << testing::PrintToString(window.events);
    const std::vector<std::string> want = {"status first", std::string("accept ") + kFarId, "error -6011",
                                           "log 6", "status last"};
    EXPECT_EQ(Milestones(), want) << testing::PrintToString(window.events);
    EXPECT_TRUE(window.names.empty());
    EXPECT_FALSE(window.finished);
    ASSERT_TRUE(peer->WaitForCallEnd(30s));
    EXPECT_NE(peer->result().completion_code, 0);
    EXPECT_EQ(peer->result().pages_transferred, 0);

    Cancel();
    ASSERT_TRUE(RunUntil([&] { return window.finished; }, 30s));
    EXPECT_EQ(window.finishError, ecCancelRequested);
    EXPECT_EQ(Count("error -6005"), 0u);
}

// A cancel in the middle of a page: the file keeps the page as far as it came, counted once,
// logged as failed; the finish carries -6005 and no error message goes out.
TEST_F(ReceiveOnClass1Peer, CancelMidPageKeepsThePageSoFar) {
    const std::vector<Raster> pages = {test::TextPage(1728, 400, 5), test::TextPage(1728, 400, 6)};
    StartPeer(pages, false);
    StartReceiving(true, 1, 4800);
    ASSERT_TRUE(CallUntil([&] { return rx->state == rfGtPgDta && rx->session->bytesSent > 4000; }))
        << testing::PrintToString(window.events);
    const std::size_t before = window.events.size();
    Cancel();
    ASSERT_TRUE(RunUntil([&] { return window.finished; }, 30s));
    EXPECT_EQ(window.finishError, ecCancelRequested);
    const std::vector<std::string> after(window.events.begin() + long(before), window.events.end());
    const std::vector<std::string> want = {"status", "log 7", "status last", "finish -6005"};
    EXPECT_EQ(after, want);
    EXPECT_EQ(rx->session->status, fsUserAbort);

    ASSERT_EQ(window.names.size(), 1u);
    const auto got = test::ReadReceivedApf(window.names[0]);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(got[0].header.ImageLength, 4000u);
    const Raster back = test::ReadThroughLibtiff(got[0].data, 1728, 400, dir / "back.tif");
    EXPECT_EQ(test::RowsThatDiffer(TopRows(pages[0], 40), back), 0u);
}

// The caller drops the line after our first MCF: the session fails with a non-zero code, and the
// file holds the first page, counted once.
TEST_F(ReceiveOnClass1Peer, CallerHangingUpAfterTheFirstPageLeavesThatPage) {
    Class1Peer::Options options;
    options.hang_up = {Class1Peer::kMCF, 1};
    const std::vector<Raster> pages = {test::TextPage(1728, 300, 8), test::TextPage(1728, 300, 9)};
    StartPeer(pages, false, options);
    StartReceiving(true, 1, 9600, /*exitOnError=*/true);
    peer->Ring();
    ASSERT_TRUE(RunUntil([&] { return window.finished; }, 180s)) << testing::PrintToString(window.events);
    EXPECT_LT(window.finishError, 0);
    EXPECT_EQ(Count("error " + std::to_string(window.finishError)), 1u);
    EXPECT_EQ(Count("log 7"), 1u);
    EXPECT_EQ(Count("log 5"), 0u);
    ASSERT_EQ(window.names.size(), 1u);
    ExpectPages(window.names[0], {pages[0]}, false);
}

// Without OneFax the session stays after a fax, sets the modem up again and takes the next call
// into a new file.
TEST_F(ReceiveOnClass1Peer, WithoutOneFaxTheNextCallIsTakenToo) {
    const std::vector<Raster> pages = {test::TextPage(1728, 300, 10)};
    StartPeer(pages, false);
    StartReceiving(false, 1, 9600);
    for (std::size_t call = 1; call <= 2; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        peer->Ring();
        ASSERT_TRUE(RunUntil([&] { return Count("log 5") == call && rx->state == rfWaiting; }, 180s))
            << testing::PrintToString(window.events);
        EXPECT_EQ(Count("status last"), call);
    }
    EXPECT_FALSE(window.finished);
    ASSERT_EQ(window.names.size(), 2u);
    for (const auto& name : window.names)
        ExpectPages(name, pages, false);
    Cancel();
    ASSERT_TRUE(RunUntil([&] { return window.finished; }, 30s));
    EXPECT_EQ(window.finishError, ecCancelRequested);
}

} // namespace
} // namespace ov::fax
