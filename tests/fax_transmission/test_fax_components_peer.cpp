// TSendFax and TReceiveFax alone against the Class 1 peer (spandsp's T.31 modem and T.30 fax
// terminal on a simulated line, real time): the events each component raises, in order, and what
// happens to the files. The page images themselves are the engine tests' business.
#include "fax_documents/apf_file.h"
#include "fax_transmission/fax_components.h"
#include "fax_transmission/fax_receive.h"
#include "tests/fax_transmission/receive_test_support.h"
#include "tests/fax_transmission/send_fixture.h"
#include "tests/peers/class1/class1_peer.h"
#include "tests/peers/class2/class2_peer.h"
#include "tests/peers/support/fax_test_helpers.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using namespace ov::fax;
namespace fs = std::filesystem;

// The events that mark a session's course; ordinary status reports are left out.
struct EventLog {
    // Entries are plain text such as "log 1 p1.apf" or "error -8064", so a whole session compares
    // with one expected vector, where a missing, extra or swapped event fails the test.
    std::vector<std::string> events;
    bool finished = false;

    // The handlers capture this log by pointer, so it must stay where it is for as long as the
    // component can raise events. OnFaxAccept is left alone here; the receive tests set it
    // themselves.
    void Attach(TCustomAbstractFax& fax) {
        // A report with neither flag adds nothing, which keeps the number of progress reports out
        // of the comparison. One with both flags would add two entries, first before last.
        fax.OnFaxStatus = [this](TCustomAbstractFax*, bool first, bool last) {
            if (first) events.push_back("status first");
            if (last) events.push_back("status last");
        };
        // Only the file's name is kept, as the temporary folder differs from run to run. With no
        // current file the entry ends after the code, as in "log 6", without a trailing blank.
        fax.OnFaxLog = [this](TCustomAbstractFax* cp, TFaxLogCode code) {
            std::string file = fs::path(cp->FaxFile()).filename().string();
            events.push_back("log " + std::to_string(code) + (file.empty() ? "" : " " + file));
        };
        fax.OnFaxError = [this](TCustomAbstractFax*, int code) {
            events.push_back("error " + std::to_string(code));
        };
        // The entry goes in before the flag is set, so a waiter that sees the flag also finds the
        // finish code in the list.
        fax.OnFaxFinish = [this](TCustomAbstractFax*, int code) {
            events.push_back("finish " + std::to_string(code));
            finished = true;
        };
    }
    // Waits in slices of 50 ms and returns false at the time limit instead of failing, so the
    // caller can print the events recorded up to then. A limit of 240 is 240000 ms; it is checked
    // between slices, so the wait can run slightly over.
    bool WaitFinish(int seconds) {
        QElapsedTimer t;
        t.start();
        while (!finished && t.elapsed() < seconds * 1000LL)
            WaitForEvents(50);
        return finished;
    }
};

class ComponentPeer : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running. The other fixtures here derive
    // from this class, so a missing tool skips the send tests as well.
    void SetUp() override {
        for (const char* tool : {"efix", "pbmtext", "pamenlarge", "pnmpad"})
            if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    }

    // A short one-page APF file for sending.
    std::string MakeApf(const std::string& name, std::uint32_t seed) {
        const auto apf = dir / (name + ".apf");
        WriteApf(apf, {ApfPage{PatternPage(120, seed)}});
        return apf.string();
    }

    // A standard-resolution page with a line of large text as a G3 TIFF, drawn by netpbm and efix,
    // for the far end to send.
    fs::path MakeTiff(const std::string& text, const std::string& name) {
        const auto pbm = dir / (name + ".pbm");
        const auto tif = dir / (name + ".tif");
        // The text and the output path reach the script as $1 and $2, so the shell does not
        // interpret characters within them. The pipeline's exit status is that of pnmpad, its last
        // command. 1728 is the pixel width of a standard G3 fax line.
        const std::string script = "pbmtext -builtin fixed \"$1\" | pamenlarge 6 | "
                                   "pnmpad -white -width 1728 -height 1100 -halign 0.3 -valign 0.2 > \"$2\"";
        // The second "sh" fills $0; without it the text would land there and the path in $1.
        auto made = ov::test::Run({"sh", "-c", script, "sh", text, pbm.string()});
        // gtest's ASSERT macros need a function returning void, so this helper uses EXPECT and
        // goes on; the calling test checks HasFailure() before it uses the file.
        EXPECT_EQ(made.exit_code, 0) << made.out;
        made = ov::test::Run({"efix", "-i", "pbm", "-o", "tiffg3", "-R", "204x98", "-r", "204x98", "-n",
                              tif.string(), pbm.string()});
        EXPECT_EQ(made.exit_code, 0) << made.out;
        return tif;
    }

    // A receive component on the peer's port (made before the component, which links it), into
    // the folder "in", one fax, ending at the first error, with its events recorded.
    std::unique_ptr<TReceiveFax> MakeReceive(const std::string& device, TFaxClass faxClass,
                                             EventLog& events) {
        auto* port = new comm::ComPort(&form);
        port->SetPortName(device);
        auto receive = std::make_unique<TReceiveFax>(&form);
        fs::create_directory(dir / "in");
        receive->SetDestinationDir((dir / "in").string());
        receive->SetFaxClass(faxClass);
        receive->SetStationID("+1 555 0123");
        // One fax and exit on error make the session end by itself after a good call as well as a
        // refused one. WaitFinish depends on that, as nothing in the tests stops the session.
        receive->SetOneFax(true);
        receive->SetExitOnError(true);
        events.Attach(*receive);
        return receive;
    }

    // Waits until the session has set the modem up and waits for calls.
    static ::testing::AssertionResult WaitForCalls(TReceiveFax& receive, const EventLog& events) {
        QElapsedTimer setUp;
        setUp.start();
        // The cast is unchecked and holds only for the engine of a receive component, which is why
        // the parameter is a TReceiveFax and not the base class.
        auto* rx = static_cast<FaxReceiveData*>(receive.Engine());
        while (rx->state != rfWaiting && !events.finished && setUp.elapsed() < 30000)
            WaitForEvents(20);
        // The loop ends on the waiting state, on an early finish or after 30 seconds, so the state
        // is looked at again to tell success from the other two.
        if (rx->state == rfWaiting) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "state " << ReceiveStateName(rx->state) << ", events "
                                             << testing::PrintToString(events.events);
    }

    // Members are destroyed in reverse order and after the test body's locals: first the
    // components on the stack, then the form, and the folder with their files last.
    TempDir dir;
    QObject form;
};

// One row of the send test. A page count of 0 also marks a call that fails: the checks on the far
// end are then left out and the history is expected to hold one more line.
struct SendCase {
    const char* name;
    Class1Peer::CallFailure failure;
    int files;
    std::vector<std::string> events;
    int pages; // pages the far end received
};

// gtest finds this overload through the type's namespace and prints the case name in place of a
// dump of the struct's bytes.
void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class SendFaxPeer : public ComponentPeer, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendFaxPeer, EventsInOrder) {
    const SendCase& c = GetParam();
    Class1Peer::Options options;
    options.rx_tiff = dir / "rx.tif";
    options.failure = c.failure;
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);

    auto* port = new comm::ComPort(&form);
    port->SetPortName(peer.device_path());
    TSendFax send(&form);
    TFaxLog log(&form);
    log.FaxHistoryName = (dir / "OVFAX.HIS").string();
    // No call joins the log to the component: both were given the same form, and this checks that
    // the component found a log created after itself.
    ASSERT_EQ(send.FaxLog(), &log);
    send.SetStationID("+1 555 0123");
    send.SetFaxClass(fcClass1);
    // With a single attempt a busy line ends the session, so the busy case expects exactly one
    // error and one finish.
    send.SetDialAttempts(1);
    std::vector<std::string> files;
    for (int i = 0; i < c.files; ++i)
        files.push_back(MakeApf("p" + std::to_string(i + 1), static_cast<std::uint32_t>(i)));
    send.SetFaxFileList(files);
    send.PhoneNumber = "5550100";
    EventLog events;
    events.Attach(send);
    send.StartTransmit();
    // The name is taken now, while the session has only begun, because the file itself is expected
    // to be gone at the finish. A single file is sent as it is and gives an empty name.
    const std::string joined = send.JoinedFileName();
    EXPECT_EQ(joined.empty(), c.files < 2);

    ASSERT_TRUE(events.WaitFinish(240)) << testing::PrintToString(events.events);
    // A joined send is reported under its first file: two files give one "log 1" and one "log 2",
    // both with p1.apf.
    EXPECT_EQ(events.events, c.events);
    EXPECT_EQ(peer.dialled(), std::vector<std::string>{"5550100"});
    if (!joined.empty()) {
        EXPECT_FALSE(fs::exists(joined)) << "the joined file is deleted at the finish";
    }
    for (const std::string& f : files)
        EXPECT_TRUE(fs::exists(f)) << "the files sent stay";
    if (c.pages > 0) {
        ASSERT_TRUE(peer.WaitForCallEnd(std::chrono::seconds(30)));
        EXPECT_EQ(peer.result().pages_rx, c.pages);
        std::string ident = peer.result().remote_ident;
        // Trailing padding is cut before comparing. For this ID the last non-blank is at index 10,
        // so the erase starts at 11. In an all-blank ID the search gives npos, npos + 1 wraps to
        // 0, and the string becomes empty without an exception.
        EXPECT_EQ(ident.erase(ident.find_last_not_of(' ') + 1), "+1 555 0123");
    }
    const std::string history = ReadFile(log.FaxHistoryName);
    // Two files sent make 2 + 2 = 4 lines; one file to a busy number makes 1 + 3 = 4.
    EXPECT_EQ(std::count(history.begin(), history.end(), '\n'),
              c.files + (c.pages > 0 ? 2 : 3))
        << history; // start lines, then the outcome
}

// In the busy case the error comes before the log entry, code 3 takes the place of code 2, and the
// finish repeats the error's code. The case names become part of the test names, so they must be
// unique and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Class1, SendFaxPeer,
                         ::testing::Values(SendCase{"two_files_joined",
                                                    Class1Peer::CallFailure::None,
                                                    2,
                                                    {"status first", "log 1 p1.apf", "log 2 p1.apf",
                                                     "status last", "finish 0"},
                                                    2},
                                           SendCase{"busy",
                                                    Class1Peer::CallFailure::Busy,
                                                    1,
                                                    {"status first", "log 1 p1.apf", "error -8064",
                                                     "log 3 p1.apf", "status last", "finish -8064"},
                                                    0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReceiveCase {
    const char* name;
    bool accept;
    std::vector<std::string> events;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveFaxPeer : public ComponentPeer, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ReceiveFaxPeer, EventsInOrder) {
    const ReceiveCase& c = GetParam();
    Class1Peer::Options options;
    options.role = Class1Peer::FarRole::Send;
    options.tx_tiff = MakeTiff("Incoming", "in");
    ASSERT_FALSE(HasFailure());
    options.far_ident = "+1 555 0177";
    Class1Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);

    // Declared before the component so that it is destroyed after it, since the component's
    // handlers write into this log.
    EventLog events;
    auto receivePtr = MakeReceive(peer.device_path(), fcClass1, events);
    TReceiveFax& receive = *receivePtr;
    receive.OnFaxAccept = [&](TCustomAbstractFax* cp, bool& accept) {
        // A Class 1 caller's ID comes as the 20 characters of its TSI frame, blank-padded.
        std::string id = cp->GetRemoteID();
        // An ID of blanks only gives npos, which min() turns into the string's length; substr then
        // returns an empty string, where npos itself would throw.
        events.events.push_back("accept " + id.substr(std::min(id.find_first_not_of(' '), id.size())));
        accept = c.accept;
    };
    receive.StartReceive();
    // Ring once the modem waits for calls, so that the events come in a fixed order.
    ASSERT_TRUE(WaitForCalls(receive, events));
    peer.Ring();

    ASSERT_TRUE(events.WaitFinish(240)) << testing::PrintToString(events.events);
    EXPECT_EQ(events.events, c.events);
    EXPECT_EQ(receive.FaxFile(), "");
    if (c.accept) {
        docs::TFaxFileHeader h;
        // An ASSERT, because the header's page count means something only if the read succeeded.
        ASSERT_EQ(docs::ReadFaxHeader((dir / "in" / "FAX0001.APF").string(), h), 0);
        EXPECT_EQ(h.PageCount, 1);
    } else {
        // A refused call must leave no file behind, not even an empty one.
        EXPECT_TRUE(fs::is_empty(dir / "in"));
    }
}

// Refusing ends the session as an error: -6011 is raised, logged without a file name and repeated
// as the finish code.
INSTANTIATE_TEST_SUITE_P(Class1, ReceiveFaxPeer,
                         ::testing::Values(ReceiveCase{"one_fax",
                                                       true,
                                                       {"status first", "accept +1 555 0177",
                                                        "log 4 FAX0001.APF", "log 5 FAX0001.APF",
                                                        "status last", "finish 0"}},
                                           ReceiveCase{"refused",
                                                       false,
                                                       {"status first", "accept +1 555 0177", "error -6011",
                                                        "log 6", "status last", "finish -6011"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A send through the Class 2.0 modem emulator, with the class detected by the component.
TEST_F(ComponentPeer, Class20SendOfJoinedFiles) {
    Class2Peer::Options options;
    options.rx_tiff = dir / "rx.tif";
    // The modem offers no class 2, and the test never sets a class on the component, so the check
    // for fcClass2_0 after the finish shows what detection chose.
    options.classes = "0,2.0";
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);
    auto* port = new comm::ComPort(&form);
    port->SetPortName(peer.device_path());
    TSendFax send(&form);
    send.SetStationID("+1 555 0123");
    send.SetFaxFileList({MakeApf("p1", 0), MakeApf("p2", 1)});
    send.PhoneNumber = "5550100";
    EventLog events;
    events.Attach(send);
    send.StartTransmit();
    const std::string joined = send.JoinedFileName();
    ASSERT_TRUE(events.WaitFinish(240)) << testing::PrintToString(events.events);
    EXPECT_EQ(events.events, (std::vector<std::string>{"status first", "log 1 p1.apf", "log 2 p1.apf",
                                                       "status last", "finish 0"}));
    EXPECT_EQ(send.FaxClass(), fcClass2_0);
    EXPECT_FALSE(fs::exists(joined));
    ASSERT_TRUE(peer.WaitForCallEnd(std::chrono::seconds(30)));
    // Each file holds one page, so two pages within a single call show that both went out in the
    // joined file.
    EXPECT_EQ(peer.result().pages_rx, 2);
}

struct Class2ReceiveCase {
    const char* name;
    TFaxClass faxClass;
    const char* classes; // what the modem offers
    bool initFirst;      // InitModemForReceive before the start
    bool ringDuringSetUp;
};

void PrintTo(const Class2ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveFaxClass2Peer : public ComponentPeer, public ::testing::WithParamInterface<Class2ReceiveCase> {};

// A two-page fax received through a Class 2 / 2.0 modem: the component sets the modem up for
// answering, the far end calls, and the APF file holds both pages as the far end sent them.
TEST_P(ReceiveFaxClass2Peer, TwoPagesArriveInOneApfFile) {
    const Class2ReceiveCase& c = GetParam();
    std::vector<fs::path> sent;
    for (int i = 1; i <= 2; ++i)
        sent.push_back(
            MakeTextPage(dir.path(), "COMPONENT PAGE " + std::to_string(i), "p" + std::to_string(i)));
    Class2Peer::Options options;
    options.tx_tiff = dir / "sent.tif";
    ASSERT_EQ(
        ov::test::Run({"tiffcp", sent[0].string(), sent[1].string(), options.tx_tiff.string()}).exit_code, 0);
    options.far_ident = "+1 555 0177";
    options.classes = c.classes;
    Class2Peer peer(options);
    ASSERT_EQ(peer.Start(), 0);

    EventLog events;
    auto receivePtr = MakeReceive(peer.device_path(), c.faxClass, events);
    TReceiveFax& receive = *receivePtr;
    receive.OnFaxAccept = [&](TCustomAbstractFax* cp, bool& accept) {
        events.events.push_back("accept " + TrimmedIdent(cp->GetRemoteID()));
        accept = true;
    };
    // The program's receive line sets the modem up first, then starts the session.
    if (c.initFirst) receive.InitModemForReceive();
    receive.StartReceive();
    // Ringing at once, the call comes while the session still sets the modem up.
    if (!c.ringDuringSetUp) {
        // Once the modem is waiting, the ring cannot fall into the set-up. The cases that skip
        // this wait must still produce the same list of events.
        ASSERT_TRUE(WaitForCalls(receive, events));
    }
    peer.Ring();

    ASSERT_TRUE(events.WaitFinish(240)) << testing::PrintToString(events.events);
    EXPECT_EQ(events.events,
              (std::vector<std::string>{"status first", "accept +1 555 0177", "log 4 FAX0001.APF",
                                        "log 5 FAX0001.APF", "status last", "finish 0"}))
        << testing::PrintToString(peer.at_commands());
    if (c.faxClass == fcDetect) {
        EXPECT_EQ(receive.FaxClass(), fcClass2_0);
    }
    ASSERT_TRUE(peer.WaitForCallEnd(std::chrono::seconds(30)));
    EXPECT_EQ(peer.result().completion_code, 0) << Class2Peer::CompletionText(peer.result().completion_code);
    EXPECT_EQ(TrimmedIdent(peer.result().remote_ident), "+1 555 0123");

    // The pages as stored, decoded by libtiff, match what the far end sent.
    std::vector<MhPage> pages;
    // The resolution flag is read page by page and handed on with the data, so the TIFF written
    // below describes its pages as the APF file does.
    for (const ReceivedPage& p : ReadReceivedApf((dir / "in" / "FAX0001.APF").string()))
        pages.push_back(MhPage{p.data, (p.header.ImageFlags & docs::PageFlagHighRes) != 0});
    // The loop below reads two pages by index, so a wrong count has to stop the test here.
    ASSERT_EQ(pages.size(), 2u);
    const auto stored = dir / "stored.tif";
    ASSERT_TRUE(WriteMhTiff(stored, pages));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        const Bitmap want = ReadTiff(sent[i]);
        const Bitmap got = ReadTiff(stored, i);
        ASSERT_EQ(got.width, want.width);
        // The page length may differ by up to 8 rows either way. The sizes are unsigned, so they
        // are converted to double before the difference is taken.
        EXPECT_NEAR(double(got.rows.size()), double(want.rows.size()), 8.0);
        // The limit is one percent of the black pixels sent, not of the page area, so a mostly
        // white page does not hide lost text: 5000 black pixels allow 50 differences.
        EXPECT_LE(PixelsThatDiffer(want, got), want.Black() / 100);
    }
}

// The last case combines detection, a modem set up before the start and a ring during set-up; the
// others name their class and skip the early set-up.
INSTANTIATE_TEST_SUITE_P(Classes, ReceiveFaxClass2Peer,
                         ::testing::Values(Class2ReceiveCase{"Class2", fcClass2, "0,2", false, false},
                                           Class2ReceiveCase{"Class2RingDuringSetUp", fcClass2, "0,2", false,
                                                             true},
                                           Class2ReceiveCase{"Class20", fcClass2_0, "0,2,2.0", false, false},
                                           Class2ReceiveCase{"Class20DetectedAfterInitRingDuringSetUp",
                                                             fcDetect, "0,2.0", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ov::test
