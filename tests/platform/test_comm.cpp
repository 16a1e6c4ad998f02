// The serial layer on real pseudo-terminals: device, output queue, triggers and their order,
// the busy flag, the trace and dispatch log.
#include "platform/comm/com_port.h"
#include "platform/comm/dispatcher.h"
#include "platform/comm/modem_list.h"
#include "tests/peers/fake_clock.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace ov::comm {
namespace {

// The far end of a pseudo-terminal, read and written directly by the test.
class PtyPeer {
public:
    // The program opens the slave by its path while the test holds the master and a second
    // descriptor on the slave. That second one shows the input queue and line settings, and keeps
    // reads on the master from failing when the program closes its side.
    PtyPeer() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        ::grantpt(master_);
        ::unlockpt(master_);
        path_ = ::ptsname(master_);
        keep_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode comes before the first byte: a terminal's default settings would echo what the
        // test writes, turn a carriage return into a newline and hold input back until a line
        // ends.
        termios tio{};
        ::tcgetattr(keep_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(keep_, TCSANOW, &tio);
    }
    ~PtyPeer() {
        ::close(keep_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }
    // Hangs up the line: the program's side then reads and writes with errors.
    void CloseBothEnds() {
        ::close(master_);
        ::close(keep_);
        // The destructor closes both again; -1 makes that a harmless error instead of closing a
        // number that something else has been given since.
        master_ = keep_ = -1;
    }
    void Write(const std::string& s) { ASSERT_EQ(::write(master_, s.data(), s.size()), (ssize_t)s.size()); }
    // Waits until `count` bytes written to the line can be read on the program's side.
    bool Arrived(std::size_t count) {
        // FIONREAD counts the waiting bytes without taking them, and all descriptors on the slave
        // share one input queue, so what is counted here is still there for the program to read.
        QElapsedTimer t;
        t.start();
        for (;;) {
            int n = 0;
            if (::ioctl(keep_, FIONREAD, &n) == 0 && std::size_t(n) >= count) return true;
            if (t.elapsed() > 60000) return false;
            ::usleep(1000);
        }
    }
    // Reads what arrives within `ms` milliseconds of quiet, the first bytes within `first_ms`.
    std::string Read(int ms = 100, int first_ms = 0) {
        std::string r;
        char buf[65536];
        for (;;) {
            pollfd p{master_, POLLIN, 0};
            // Only the wait for the first byte uses the longer limit: Read(100, 60000) gives a
            // slow sender a minute to begin, then returns after 100 ms of silence.
            if (::poll(&p, 1, r.empty() ? std::max(ms, first_ms) : ms) <= 0) return r;
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) return r;
            r.append(buf, n);
        }
    }
    int Baud() {
        termios tio{};
        ::tcgetattr(keep_, &tio);
        // Settings belong to the terminal, not to a descriptor, so keep_ sees the rate the program
        // set. Any rate but these two comes back as 0.
        return ::cfgetospeed(&tio) == B38400 ? 38400 : ::cfgetospeed(&tio) == B19200 ? 19200 : 0;
    }

private:
    int master_ = -1;
    int keep_ = -1;
    std::string path_;
};

struct Call {
    std::uint32_t message;
    std::uint32_t wParam;
    std::int32_t lParam;
};
// Handlers are plain functions with no context of their own, so they report through this global; a
// test must start with it empty.
std::vector<Call> g_calls;
void Record(std::uint32_t m, std::uint32_t w, std::int32_t l) {
    g_calls.push_back({m, w, l});
}

// A handler that takes one character per data trigger.
void TakeOne(std::uint32_t m, std::uint32_t w, std::int32_t l) {
    g_calls.push_back({m, w, l});
    if (m == kTriggerAvail) {
        char c;
        // lParam leads back to the dispatcher. Taking just one byte leaves the rest waiting, so
        // "OK" brings two data triggers.
        ComDispatcher::FromLParam(l)->GetChar(c);
    }
}

class CommTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_calls.clear();
        ASSERT_EQ(d.Open(peer.path(), LineSettings{}), 0);
    }
    void TearDown() override { d.DeregisterEventTriggerHandler(Record); }
    // Members are destroyed in reverse order: the dispatcher goes while its terminal is still
    // open, and the fake clock outlives both.
    test::FakeClockScope clock;
    PtyPeer peer;
    ComDispatcher d;
};

TEST(Ticks, SecondsToTicks) {
    // These values fit 18.2 ticks to the second, given as a whole number: 1 second is 18.2 ticks
    // and yields 18, 60 seconds are exactly 1092.
    EXPECT_EQ(SecsToTicks(1), 18);
    EXPECT_EQ(SecsToTicks(10), 182);
    EXPECT_EQ(SecsToTicks(60), 1092);
    EXPECT_EQ(SecsToTicks(30), 546);
}

TEST(PortNames, SettingToDevice) {
    // COM ports count from one and ttyS devices from zero, so com12 becomes ttyS11, and COM0 names
    // nothing. A device path passes unchanged; an empty result means the setting names no port.
    EXPECT_EQ(PortDevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(PortDevicePath("com12"), "/dev/ttyS11");
    EXPECT_EQ(PortDevicePath("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(PortDevicePath("COM0"), "");
    EXPECT_EQ(PortDevicePath("COM"), "");
    EXPECT_EQ(PortDevicePath("COMx"), "");
    EXPECT_EQ(PortDevicePath("LPT1"), "");
    EXPECT_EQ(PortDevicePath(""), "");
}

// Whatever serial hardware this computer has: each device is named as the "ComPort" setting names
// it, and that setting leads back to a character device.
TEST(PortNames, InstalledModemsNameTheirPortAsTheSettingDoes) {
    for (const ModemDevice& m : InstalledModems()) {
        SCOPED_TRACE(m.AttachedTo);
        const std::string device = PortDevicePath(m.AttachedTo);
        ASSERT_NE(device, "");
        struct stat st {};
        ASSERT_EQ(::stat(device.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_TRUE(m.AttachedTo.rfind("/dev/tty", 0) == 0 || m.AttachedTo.rfind("COM", 0) == 0);
    }
}

TEST(SerialDeviceOpen, ErrorsAreCodesNotCrashes) {
    test::TempDir dir;
    SerialDevice dev;
    EXPECT_EQ(dev.Open((dir / "missing").string(), LineSettings{}), fax::ecFileNotFound);
    test::WriteFile(dir / "plain", "x");
    EXPECT_EQ(dev.Open((dir / "plain").string(), LineSettings{}), fax::ecBadArgument);
    EXPECT_FALSE(dev.IsOpen());
    PtyPeer peer;
    LineSettings odd;
    odd.baud = 12345;
    EXPECT_EQ(dev.Open(peer.path(), odd), fax::ecBadArgument);
    ComPort port;
    port.SetPortName("LPT1");
    EXPECT_EQ(port.Open(), fax::ecFileNotFound);
    EXPECT_EQ(port.Dispatcher(), nullptr);
}

TEST_F(CommTest, BytesBothWaysAndLineSettings) {
    EXPECT_EQ(d.PutString("AT\r"), 0);
    EXPECT_EQ(peer.Read(100, 60000), "AT\r");
    peer.Write("OK\r\n");
    ASSERT_TRUE(peer.Arrived(4));
    EXPECT_EQ(d.InBuffUsed(), 4u);
    char c = 0;
    // The offset counts from zero and peeking takes nothing: 1 gives K, and the next GetChar still
    // gives O.
    EXPECT_TRUE(d.PeekChar(c, 1));
    EXPECT_EQ(c, 'K');
    EXPECT_EQ(d.GetChar(c), 0);
    EXPECT_EQ(c, 'O');
    d.FlushInBuffer();
    EXPECT_FALSE(d.CharReady());
    EXPECT_EQ(d.GetChar(c), fax::ecDeviceRead);

    EXPECT_EQ(d.SetBaud(38400), 0);
    EXPECT_EQ(peer.Baud(), 38400);
    EXPECT_EQ(d.SetBaud(12345), fax::ecBadArgument);
    EXPECT_EQ(d.Baud(), 38400);
    EXPECT_EQ(d.EnableSWFlow(), 0);
    EXPECT_EQ(d.DisableSWFlow(), 0);
}

TEST_F(CommTest, PseudoTerminalHasNoModemLinesAndDoesNotFail) {
    EXPECT_FALSE(d.ModemLinesAvailable());
    EXPECT_EQ(d.SetModemLines(false, false), 0);
    EXPECT_EQ(d.SetDtr(true), 0);
    EXPECT_FALSE(d.CheckDCD());
}

TEST_F(CommTest, OutputQueueGrowsAndNeverDrops) {
    std::string big;
    for (int i = 0; i < 300000; ++i)
        big.push_back(static_cast<char>('A' + i % 26));
    EXPECT_EQ(d.PutBlock(big.data(), big.size()), 0);
    // PutBlock does not wait for the reader: of 300000 bytes the kernel may have taken up to
    // 70000, so at least 230000 must still be queued.
    EXPECT_GE(d.OutBuffUsed(), big.size() - 70000); // the rest sits in the kernel
    // The whole block is accepted although this leaves no free space; once drained, the free space
    // equals OutSize again.
    EXPECT_EQ(d.OutBuffFree(), 0u);
    std::string got;
    QElapsedTimer t;
    t.start();
    // Both steps are needed: reading the peer makes room in the kernel, and ProcessCommunications
    // moves more of the queue into that room.
    while (got.size() < big.size() && t.elapsed() < 60000) {
        got += peer.Read(20);
        d.ProcessCommunications();
    }
    EXPECT_EQ(got, big);
    EXPECT_EQ(d.OutBuffUsed(), 0u);
    EXPECT_EQ(d.OutBuffFree(), d.OutSize());
}

TEST_F(CommTest, TimerTriggerFiresOnceAfterItsTicks) {
    d.RegisterEventTriggerHandler(Record);
    int t = d.AddTimerTrigger();
    ASSERT_GT(t, 0);
    // 182 ticks are 10 seconds. At 9900 ms about 180 have passed and nothing fires; at 10100 ms
    // nearly 184 have, and the trigger goes off.
    d.SetTimerTrigger(t, 182, true);
    clock.clock().Advance(9900);
    d.ProcessCommunications();
    EXPECT_TRUE(g_calls.empty());
    clock.clock().Advance(200);
    d.ProcessCommunications();
    d.ProcessCommunications();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].message, kTriggerTimer);
    EXPECT_EQ(g_calls[0].wParam, static_cast<std::uint32_t>(t));
    EXPECT_EQ(ComDispatcher::FromLParam(g_calls[0].lParam), &d);
    EXPECT_EQ(g_calls[0].lParam & 0xFFFF, 0);
}

TEST_F(CommTest, WaitingDataIsDeliveredBeforeAnExpiredTimer) {
    int t = d.AddTimerTrigger();
    d.SetTimerTrigger(t, 18, true);
    d.RegisterEventTriggerHandler(TakeOne);
    peer.Write("OK");
    ASSERT_TRUE(peer.Arrived(2));
    // 5 seconds are about 91 ticks, well past the 18 set, so the timer has expired before the pass
    // starts. The order seen is therefore the dispatcher's own: data until none is left, then the
    // timer.
    clock.clock().Advance(5000);
    d.ProcessCommunications();
    d.DeregisterEventTriggerHandler(TakeOne);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].message, kTriggerAvail);
    EXPECT_EQ(g_calls[1].message, kTriggerAvail);
    EXPECT_EQ(g_calls[2].message, kTriggerTimer);
}

TEST_F(CommTest, BusyHoldsTriggersUntilCleared) {
    d.RegisterEventTriggerHandler(Record);
    int t = d.AddTimerTrigger();
    d.SetTimerTrigger(t, 1, true);
    // SetEventBusy returns the previous state: false here, true when the flag is cleared below.
    EXPECT_FALSE(d.SetEventBusy(true));
    clock.clock().Advance(1000);
    d.ProcessCommunications();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(d.SetEventBusy(false));
    EXPECT_TRUE(g_calls.empty()); // not from inside the caller
    // Clearing the flag leaves the held trigger to the event loop, which delivers it with no
    // further ProcessCommunications call.
    QCoreApplication::processEvents();
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].message, kTriggerTimer);
}

TEST_F(CommTest, TriggerSlotsRunOut) {
    d.SetMaxTriggers(3);
    int a = d.AddTimerTrigger();
    int b = d.AddStatusTrigger(StatusTriggerKind::OutputFree);
    int c = d.AddTimerTrigger();
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_GT(c, 0);
    EXPECT_EQ(d.AddTimerTrigger(), -5001);
    EXPECT_EQ(d.RemoveTimerTrigger(b), fax::ecBadArgument); // b is a status trigger
    EXPECT_EQ(d.RemoveStatusTrigger(b), 0);
    // The freed slot is handed out again under the same number, even for another kind of status,
    // so an old handle may come to name a new trigger.
    EXPECT_EQ(d.AddStatusTrigger(StatusTriggerKind::OutputUsed), b);
    EXPECT_EQ(d.SetTimerTrigger(99, 1, true), fax::ecBadArgument);
}

TEST_F(CommTest, OutputTriggersFireOnFreeSpaceAndWhenDrained) {
    d.RegisterEventTriggerHandler(Record);
    int freeT = d.AddStatusTrigger(StatusTriggerKind::OutputFree);
    int usedT = d.AddStatusTrigger(StatusTriggerKind::OutputUsed);
    std::string block(200000, 'x');
    d.PutBlock(block.data(), block.size());
    // One trigger waits for 4096 free bytes, the other for an empty queue. The block is more than
    // the kernel takes unread, so neither holds at first; while the queue drains, space appears
    // before it is empty, which fixes the order checked below.
    d.SetStatusTrigger(freeT, 4096, true);
    d.SetStatusTrigger(usedT, 0, true);
    d.ProcessCommunications();
    EXPECT_TRUE(g_calls.empty());
    std::string got;
    QElapsedTimer t;
    t.start();
    while (g_calls.size() < 2 && t.elapsed() < 60000) {
        got += peer.Read(10);
        d.ProcessCommunications();
    }
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].wParam, static_cast<std::uint32_t>(freeT));
    EXPECT_EQ(g_calls[1].wParam, static_cast<std::uint32_t>(usedT));
    EXPECT_EQ(g_calls[1].message, kTriggerStatus);
}

TEST_F(CommTest, DataArrivesThroughTheEventLoop) {
    d.RegisterEventTriggerHandler(TakeOne);
    peer.Write("R");
    QElapsedTimer t;
    t.start();
    // Nothing here calls ProcessCommunications; the arriving byte has to reach the handler through
    // the event loop alone.
    while (g_calls.empty() && t.elapsed() < 60000)
        test::WaitForEvents(50);
    d.DeregisterEventTriggerHandler(TakeOne);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls[0].message, kTriggerAvail);
}

ComDispatcher* g_doomed = nullptr;
void DeleteDispatcher(std::uint32_t m, std::uint32_t w, std::int32_t l) {
    Record(m, w, l);
    delete g_doomed;
    g_doomed = nullptr;
}

TEST(CommDispatch, HandlerMayDestroyTheDispatcher) {
    test::FakeClockScope clock;
    PtyPeer peer;
    g_calls.clear();
    g_doomed = new ComDispatcher;
    ASSERT_EQ(g_doomed->Open(peer.path(), LineSettings{}), 0);
    // Saved while the object exists. Looking it up after the deletion must give null, so that a
    // late message carrying the old handle reaches nothing.
    std::uint16_t handle = g_doomed->ComHandle();
    g_doomed->RegisterEventTriggerHandler(DeleteDispatcher);
    // This second handler would record another call if the dispatcher went on through its list
    // after the first one deleted it.
    g_doomed->RegisterEventTriggerHandler(Record);
    int t = g_doomed->AddTimerTrigger();
    g_doomed->SetTimerTrigger(t, 0, true);
    g_doomed->ProcessCommunications();
    EXPECT_EQ(g_doomed, nullptr);
    EXPECT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(ComDispatcher::FromHandle(handle), nullptr);
}

TEST_F(CommTest, HungUpLineGivesErrorsAndDoesNotSpin) {
    d.RegisterEventTriggerHandler(Record);
    peer.CloseBothEnds();
    EXPECT_EQ(d.PutString("ATH0\r"), fax::ecDeviceWrite);
    // Without this timer WaitForMoreEvents could sleep for good on a dead line. A tick every 20 ms
    // makes about 15 rounds in 300 ms, while a loop woken again and again by the hung-up
    // descriptor would pass 150.
    QTimer tick;
    tick.start(20);
    QElapsedTimer t;
    t.start();
    int rounds = 0;
    while (t.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ++rounds;
    }
    EXPECT_LT(rounds, 150); // the event loop sleeps instead of spinning on a readable dead line
    EXPECT_FALSE(d.CharReady());
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(CommTest, UserDataPointers) {
    int x = 0;
    d.SetDataPointer(&x, 2);
    EXPECT_EQ(d.GetDataPointer(2), &x);
    EXPECT_EQ(d.GetDataPointer(1), nullptr);
    // Slots 0 and 11 are out of range: setting them does nothing and reading them gives null.
    d.SetDataPointer(&x, 0);
    d.SetDataPointer(&x, 11);
    EXPECT_EQ(d.GetDataPointer(0), nullptr);
    EXPECT_EQ(d.GetDataPointer(11), nullptr);
    EXPECT_EQ(ComDispatcher::FromLParam(d.HandleParam()), &d);
}

TEST(CommTrace, TraceAndLogAreWrittenAtClose) {
    test::FakeClockScope clock;
    test::TempDir dir;
    PtyPeer peer;
    ComDispatcher d;
    d.SetTracing(true, (dir / "FAXCOMM.TRC").string());
    d.SetLogging(true, (dir / "FAXCOMM.LOG").string());
    ASSERT_EQ(d.Open(peer.path(), LineSettings{}), 0);
    d.PutString("ATZ\r");
    peer.Write("OK\r\n");
    ASSERT_TRUE(peer.Arrived(4));
    d.ProcessCommunications();
    d.AddDispatchLogEntry(dltFax, 31, 5, "tfGetEntry");
    d.Close();
    std::string trace = test::ReadFile(dir / "FAXCOMM.TRC");
    EXPECT_NE(trace.find("Write: ATZ[0D]"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Read : OK[0D][0A]"), std::string::npos) << trace;
    std::string log = test::ReadFile(dir / "FAXCOMM.LOG");
    EXPECT_NE(log.find("tfGetEntry"), std::string::npos) << log;
    EXPECT_NE(log.find("sub   31"), std::string::npos) << log;
}

// Tracing stays on for every call: a file that has reached its limit moves to ".1" (replacing the
// copy kept there) and a new one begins; one below the limit is appended to.
TEST(CommTrace, TraceAndLogRollAtTheirLimit) {
    struct Case {
        std::uintmax_t before; // bytes already in each file
        bool rolled;
    };
    // A file of exactly the limit already rolls and one a single byte shorter does not, which pins
    // the comparison down.
    for (const Case& c : std::vector<Case>{{kMaxCommFileBytes, true}, {kMaxCommFileBytes - 1, false}}) {
        SCOPED_TRACE(c.before);
        test::FakeClockScope clock;
        test::TempDir dir;
        // The filler letter must not occur in what the dispatcher writes, since a new file is
        // recognised by having no x in it.
        const std::string earlier(c.before, 'x');
        for (const char* name : {"FAXCOMM.TRC", "FAXCOMM.LOG"}) {
            test::WriteFile(dir / name, earlier);
            // A kept copy exists from the start, so the test can tell replacing it from leaving it
            // alone.
            test::WriteFile(dir / (std::string(name) + ".1"), "the copy kept before");
        }
        PtyPeer peer;
        ComDispatcher d;
        d.SetTracing(true, (dir / "FAXCOMM.TRC").string());
        d.SetLogging(true, (dir / "FAXCOMM.LOG").string());
        ASSERT_EQ(d.Open(peer.path(), LineSettings{}), 0);
        d.PutString("ATZ\r");
        d.ProcessCommunications();
        d.AddDispatchLogEntry(dltFax, 31, 5, "tfGetEntry");
        d.Close();
        for (const auto& [name, added] : std::vector<std::pair<std::string, std::string>>{
                 {"FAXCOMM.TRC", "Write: ATZ[0D]"}, {"FAXCOMM.LOG", "tfGetEntry"}}) {
            SCOPED_TRACE(name);
            const std::string now = test::ReadFile(dir / name);
            const std::string kept = test::ReadFile(dir / (name + ".1"));
            EXPECT_NE(now.find(added), std::string::npos);
            if (c.rolled) {
                EXPECT_EQ(kept, earlier);
                EXPECT_EQ(now.find('x'), std::string::npos);
                EXPECT_LT(now.size(), 1000u);
                // A rolled file starts with mode 0600, readable and writable by its owner only; a
                // trace holds what went over the line.
                EXPECT_EQ(std::filesystem::status(dir / name).permissions() & std::filesystem::perms::all,
                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            } else {
                EXPECT_EQ(kept, "the copy kept before");
                EXPECT_EQ(now.substr(0, earlier.size()), earlier);
            }
        }
    }
}

} // namespace
} // namespace ov::comm
