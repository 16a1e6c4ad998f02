// The fax components and the fax log without a fax machine behind them: the engine's messages are
// raised through the session layer's report functions, as the state machines raise them.
#include "fax_documents/apf_file.h"
#include "fax_transmission/fax_components.h"
#include "tests/peers/scripted_modem.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDate>
#include <QObject>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace ov::test {
namespace {

using namespace ov::fax;
namespace fs = std::filesystem;

// A session that runs on the port but whose machine does nothing: the test plays the machine.
template <typename Base> class Idle : public Base {
public:
    // With no prepare function and an empty state machine, a started session does nothing by
    // itself. It stays open until the test calls FinishFaxSession, and the test can raise the
    // engine's requests and reports in between.
    explicit Idle(QObject* owner) : Base(owner) {
        this->prepare_ = nullptr;
        this->stateMachine_ = [](std::uint32_t, std::uint32_t, std::int32_t) {};
    }
};

// An APF file of `pages` pages; page n holds n+seed bytes of data.
std::string ApfBytes(int pages, const std::string& station, std::uint8_t seed) {
    // The file header is followed by a page header and its data for each page. Length and fill
    // byte both equal n + seed: two pages with seed 7 give 8 bytes of value 8, then 9 bytes of
    // value 9. The seed also shifts the file date, so a test can tell which source a header came
    // from.
    docs::TFaxFileHeader h;
    h.PageCount = static_cast<std::uint16_t>(pages);
    h.FileDateTime = 0x12345678u + seed;
    h.StationID.Set(station);
    std::uint8_t packed[docs::kFaxFileHeaderSize];
    docs::PackFaxFileHeader(h, packed);
    std::string bytes(reinterpret_cast<char*>(packed), sizeof packed);
    for (int n = 1; n <= pages; ++n) {
        docs::TFaxPageHeader p;
        p.ImageLength = static_cast<std::uint32_t>(n + seed);
        std::uint8_t ph[docs::kFaxPageHeaderSize];
        docs::PackFaxPageHeader(p, ph);
        bytes.append(reinterpret_cast<char*>(ph), sizeof ph);
        bytes.append(p.ImageLength, static_cast<char>(seed + n));
    }
    return bytes;
}

// Several passes let events run that were posted while earlier ones were handled. Tests call this
// after FinishFaxSession, before they check what the finish left behind.
void Pump() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Replaces the date and time of a log line with "<when>".
std::string MaskWhen(const std::string& text) {
    // Matches a month/day/year date and a twelve-hour time with AM or PM. Being static, the
    // pattern is compiled once for all calls.
    static const std::regex when(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d [AP]M)");
    return std::regex_replace(text, when, "<when>");
}

TEST(FaxComponents, StartValuesAndSetters) {
    QObject form;
    TSendFax send(&form);
    TReceiveFax receive(&form);
    EXPECT_EQ(send.FaxClass(), fcUnknown);
    EXPECT_EQ(receive.FaxClass(), fcDetect);
    // The casts give both elements the common base type, which the braced list needs before the
    // loop can deduce its element type.
    for (TCustomAbstractFax* fax :
         {static_cast<TCustomAbstractFax*>(&send), static_cast<TCustomAbstractFax*>(&receive)}) {
        EXPECT_EQ(fax->StatusInterval(), 1);
        EXPECT_EQ(fax->DesiredBPS(), 9600);
        EXPECT_FALSE(fax->DesiredECM());
        EXPECT_EQ(fax->FaxFileExt(), "APF");
        EXPECT_FALSE(fax->AbortNoConnect() || fax->ExitOnError() || fax->SoftwareFlow());
        EXPECT_EQ(fax->FaxFile(), "");
    }
    EXPECT_EQ(send.DialWait(), 60);
    EXPECT_EQ(send.DialAttempts(), 3);
    EXPECT_EQ(send.DialRetryWait(), 60);
    EXPECT_EQ(send.MaxSendCount(), 50);
    EXPECT_EQ(send.BufferMinimum(), 1000);
    EXPECT_TRUE(send.SafeMode() && send.DetectBusy() && send.ToneDial());
    EXPECT_FALSE(send.BlindDial());
    EXPECT_EQ(receive.AnswerOnRing(), 1);
    EXPECT_EQ(receive.FileNamingMode, fnmNumbered);

    // Setters that change what they store.
    send.SetModemInit("e0v1");
    // The setter stores the command in upper case and puts "AT" in front of it.
    EXPECT_EQ(send.ModemInit(), "ATE0V1");
    send.SetStationID("+1 555 0100 0100 0100 0100");
    // The station ID is cut to 20 characters, the length of the identification field in T.30. The
    // cut falls inside the last group, leaving "010".
    EXPECT_EQ(send.StationID(), "+1 555 0100 0100 010");
    send.SetSoftwareFlow(true);
    send.SetExitOnError(true);
    // The two setters add their own bits to one option word, so the second must not clear what the
    // first one set.
    EXPECT_EQ(send.Engine()->session->options, foSoftwareFlow | foExitOnError);
    send.SetDesiredECM(true);
    // The modem record holds this as the character '1', not as the number 1 or a bool.
    EXPECT_EQ(send.Engine()->modem->ecmWanted, '1');
    // The values run from 0 to the 16-bit maximum and include both sides of 60, so a conversion
    // that rounds or clamps the seconds would show up.
    for (int secs : {0, 1, 30, 60, 61, 3600, 65535}) {
        send.SetDialWait(static_cast<std::uint16_t>(secs));
        EXPECT_EQ(send.DialWait(), secs);
    }
    // A missing trailing slash is added and an existing one is not doubled. An empty folder stays
    // empty, because a slash alone would mean the root folder.
    receive.SetDestinationDir("/var/fax");
    EXPECT_EQ(receive.DestinationDir(), "/var/fax/");
    receive.SetDestinationDir("/var/fax/");
    EXPECT_EQ(receive.DestinationDir(), "/var/fax/");
    receive.SetDestinationDir("");
    EXPECT_EQ(receive.DestinationDir(), "");
    receive.SetFaxAndData(true);
    EXPECT_TRUE(receive.FaxAndData());
    // Setting a single file also fills the file list, so both ways of naming what to send agree.
    send.SetFaxFile("a.apf");
    EXPECT_EQ(send.FaxFileList(), std::vector<std::string>{"a.apf"});
    EXPECT_EQ(send.FaxFile(), "a.apf");
}

// Records refreshes as text with one digit for `first` and one for `last`: "refresh 10" is the
// first call, "refresh 00" one in between and "refresh 01" the last.
class TestStatus : public TAbstractFaxStatus {
public:
    explicit TestStatus(QObject* owner) : TAbstractFaxStatus(owner) {}
    void RefreshFaxStatus(bool first, bool last) override {
        calls.push_back(std::string("refresh ") + (first ? "1" : "0") + (last ? "1" : "0"));
    }
    std::vector<std::string> calls;
};

// A component links itself to the port, log and display it finds under its owner while it is being
// constructed, so the order in which this test creates objects is part of what it checks.
TEST(FaxComponents, LinksPortAndCompanionsOfTheOwner) {
    QObject form;
    auto* port = new comm::ComPort(&form);
    // The port starts with values a fax cannot use well, so the checks below prove that linking
    // replaced them: both buffers become 8192, the speed 19200 and hardware flow control is on.
    port->outSize = 100;
    port->Settings().baud = 2400;
    port->Settings().hardwareFlow = false;
    auto* log = new TFaxLog(&form);
    auto* display = new TestStatus(&form);
    TSendFax send(&form);
    EXPECT_EQ(send.ComPort(), port);
    EXPECT_EQ(port->outSize, 8192u);
    EXPECT_EQ(port->inSize, 8192u);
    EXPECT_EQ(port->Settings().baud, 19200);
    EXPECT_TRUE(port->Settings().hardwareFlow);
    EXPECT_EQ(send.FaxLog(), log);
    EXPECT_EQ(log->Fax(), &send);
    EXPECT_EQ(send.StatusDisplay(), display);
    EXPECT_EQ(display->Fax(), &send);
    EXPECT_EQ(display->Caption(), "Fax Status");

    // A second component shares the port but not the companions already linked.
    TReceiveFax receive(&form);
    EXPECT_EQ(receive.ComPort(), port);
    EXPECT_EQ(receive.FaxLog(), nullptr);
    EXPECT_EQ(receive.StatusDisplay(), nullptr);
    // A companion made later goes to the first component without one.
    auto* log2 = new TFaxLog(&form);
    // The link also works the other way round: a new log looks for a component without one. `send`
    // already has a log, so `receive` gets this one and `send` keeps its own.
    EXPECT_EQ(receive.FaxLog(), log2);
    EXPECT_EQ(send.FaxLog(), log);

    // Removing a companion unlinks it.
    delete log;
    // The component must not keep a pointer to a deleted companion. The same holds for the port,
    // deleted next.
    EXPECT_EQ(send.FaxLog(), nullptr);
    delete port;
    EXPECT_EQ(send.ComPort(), nullptr);
}

// Starting checks the port in stages: it must be assigned, then it must open, then its output
// buffer must be large enough. The parts of this test fail at one stage each.
TEST(FaxComponents, PortCheckErrors) {
    QObject form;
    TSendFax send(&form);
    try {
        send.StartTransmit();
        FAIL() << "no exception";
    } catch (const EPortNotAssigned& e) {
        EXPECT_EQ(e.ErrorCode(), ecPortNotAssigned);
        EXPECT_STREQ(e.what(), "ComPort component not assigned");
    }
    TReceiveFax receive(&form);
    EXPECT_THROW(receive.StartReceive(), EPortNotAssigned);
    EXPECT_THROW(receive.InitModemForReceive(), EPortNotAssigned);

    // A port that does not exist is reported as such.
    comm::ComPort missing;
    missing.SetPortName("/dev/ov-no-such-port");
    send.SetComPort(&missing);
    try {
        send.StartTransmit();
        FAIL() << "no exception";
    } catch (const ECommException& e) {
        // The failed open arrives as an exception with the general "file not found" code, not as a
        // missing port assignment.
        EXPECT_EQ(e.ErrorCode(), ecFileNotFound);
    }

    // An output buffer below one block.
    ScriptedModem modem;
    comm::ComPort port;
    port.SetPortName(modem.SlavePath());
    Idle<TSendFax> idle(&form);
    idle.SetComPort(&port);
    // Lowered after the port is linked, because linking can raise the size to 8192, as the
    // companion test shows. Set earlier, the small value might not survive to the check.
    port.outSize = 4096;
    try {
        idle.StartTransmit();
        FAIL() << "no exception";
    } catch (const EOutputBufferTooSmall& e) {
        EXPECT_EQ(e.ErrorCode(), ecOutputBufferTooSmall);
        EXPECT_STREQ(e.what(), "Output buffer too small for block");
    }
    // A refused start must not leave the session's handler registered, or the port would go on
    // serving a session that is not running.
    EXPECT_FALSE(idle.Engine()->session->handlerRegistered);
}

// Joins three files with 1, 2 and 1 pages and checks the result twice, through the APF reader and
// byte by byte.
TEST(FaxComponents, JoinsApfFiles) {
    TempDir dir;
    WriteFile(dir / "a.apf", ApfBytes(1, "FIRST", 1));
    WriteFile(dir / "b.apf", ApfBytes(2, "SECOND", 7));
    WriteFile(dir / "c.apf", ApfBytes(1, "THIRD", 20));
    std::string out = (dir / "joined.apf").string();
    ASSERT_EQ(
        JoinFaxFiles({(dir / "a.apf").string(), (dir / "b.apf").string(), (dir / "c.apf").string()}, out), 0);

    docs::TFaxFileHeader h;
    ASSERT_EQ(docs::ReadFaxHeader(out, h), 0);
    EXPECT_EQ(h.PageCount, 4);
    EXPECT_EQ(h.StationID.Text(), "FIRST");
    // Seed 1 makes this 0x12345678 + 1, so the date, like the station ID, is taken from the first
    // file.
    EXPECT_EQ(h.FileDateTime, 0x12345679u);
    // Every page is where the chain says, with its own data.
    docs::ApfReader reader;
    ASSERT_EQ(reader.Open(out), 0);
    // Length and fill byte of each expected page, as n + seed: 1+1 = 2 from the first file, 1+7 =
    // 8 and 2+7 = 9 from the second, 1+20 = 21 from the third.
    const std::vector<std::pair<std::uint32_t, char>> pages = {{2, 2}, {8, 8}, {9, 9}, {21, 21}};
    for (std::uint32_t n = 1; n <= 4; ++n) {
        // Page numbers start at 1, hence the n - 1 when the table is indexed.
        docs::TFaxPageHeader p;
        ASSERT_EQ(reader.SeekPage(n, p), 0) << n;
        EXPECT_EQ(p.ImageLength, pages[n - 1].first);
        std::string data(p.ImageLength, '\0');
        ASSERT_EQ(reader.ReadExact(data.data(), data.size()), 0);
        EXPECT_EQ(data, std::string(p.ImageLength, pages[n - 1].second));
    }
    // The joined file is the first file whole, then the others without their 64-byte file headers.
    // Page headers and data are copied unchanged.
    std::string expected =
        ApfBytes(1, "FIRST", 1) + ApfBytes(2, "SECOND", 7).substr(64) + ApfBytes(1, "THIRD", 20).substr(64);
    // The count becomes 1 + 2 + 1 = 4. Writing a single byte is enough because the other byte of
    // the 16-bit count is already 0.
    expected[docs::kPageCountOffset] = 4;
    EXPECT_EQ(ReadFile(out), expected);
}

// A join that fails at the first or at the second file must remove its output, even when a valid
// file was already accepted before the bad one.
TEST(FaxComponents, FailedJoinLeavesNoFile) {
    TempDir dir;
    WriteFile(dir / "a.apf", ApfBytes(1, "FIRST", 1));
    WriteFile(dir / "text.apf",
              "This is not a fax at all, but long enough to have a header of 64 bytes.....");
    // Six bytes are less than a file header, so this tests a file that ends too early rather than
    // one with wrong contents.
    WriteFile(dir / "short.apf", "APF10\x1a");
    const std::string a = (dir / "a.apf").string();
    struct Case {
        std::vector<std::string> files;
        int result;
    } cases[] = {
        {{a, (dir / "text.apf").string()}, ecFaxBadFormat},
        {{(dir / "text.apf").string(), a}, ecFaxBadFormat},
        {{a, (dir / "short.apf").string()}, ecFaxBadFormat},
        {{a, (dir / "missing.apf").string()}, ecFileNotFound},
    };
    for (const Case& c : cases) {
        std::string out = (dir / "out.apf").string();
        EXPECT_EQ(JoinFaxFiles(c.files, out), c.result) << c.files.back();
        EXPECT_FALSE(fs::exists(out));
    }
    // The source files are only read, so a failed join leaves them as they were.
    EXPECT_EQ(ReadFile(dir / "a.apf"), ApfBytes(1, "FIRST", 1));
}

// Follows the temporary joined file through its life: not left behind after a failed start,
// created by a good start, handed to the engine as the file to send, and removed with its folder
// when the session finishes.
TEST(FaxComponents, SeveralFilesWithoutHandlerAreSentAsOneJoinedFile) {
    TempDir dir;
    WriteFile(dir / "a.apf", ApfBytes(1, "A", 1));
    WriteFile(dir / "b.apf", ApfBytes(2, "B", 2));
    WriteFile(dir / "bad.apf", "not a fax");
    ScriptedModem modem;
    QObject form;
    auto* port = new comm::ComPort(&form);
    port->SetPortName(modem.SlavePath());
    Idle<TSendFax> send(&form);
    std::vector<std::string> events;
    // The word " joined" is added if the temporary file still exists when the handler runs. The
    // plain "finish 0" expected later therefore means it was gone by then.
    send.OnFaxFinish = [&](TCustomAbstractFax*, int error) {
        events.push_back("finish " + std::to_string(error) +
                         (fs::exists(send.JoinedFileName()) ? " joined" : ""));
    };

    TempDir tmp;
    // Redirects temporary files into an empty folder of the test's own, so anything left behind
    // can be seen. The variable belongs to the whole process and is unset again once the file has
    // been made.
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path().string()));
    const auto tmpEmpty = [&] { return fs::is_empty(tmp.path()); };

    // A file that is not an APF file: nothing starts and no temporary file or folder is left.
    send.FaxFileList() = {(dir / "a.apf").string(), (dir / "bad.apf").string()};
    // The first file is valid and the second is not, so the start fails in the middle of joining
    // and has to clean up before the exception leaves.
    EXPECT_THROW(send.StartTransmit(), EFaxBadFormat);
    EXPECT_FALSE(send.Active());
    EXPECT_EQ(send.JoinedFileName(), "");
    EXPECT_TRUE(tmpEmpty());

    send.FaxFileList() = {(dir / "a.apf").string(), (dir / "b.apf").string()};
    send.PhoneNumber = "5551234";
    send.StartTransmit();
    qunsetenv("TMPDIR");
    const std::string joined = send.JoinedFileName();
    ASSERT_NE(joined, "");
    // rfind with position 0 can match only at the start, so this tests for the prefix "~AP".
    EXPECT_EQ(fs::path(joined).filename().string().rfind("~AP", 0), 0u);
    // The joined file is read again by its name: it sits in a folder of its own that only the
    // user can enter, not directly in the shared temporary folder.
    const fs::path folder = fs::path(joined).parent_path();
    EXPECT_EQ(folder.parent_path(), tmp.path());
    // Masking with perms::all drops special bits such as set-group-ID, which a folder may inherit.
    // What remains must be 0700 for the folder and 0600 for the file.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(joined).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    docs::TFaxFileHeader h;
    ASSERT_EQ(docs::ReadFaxHeader(joined, h), 0);
    // One page from the first file and two from the second.
    EXPECT_EQ(h.PageCount, 3);

    FaxEngineData* engine = send.Engine();
    // The test now acts as the state machine and asks for the entry to send. The component answers
    // by filling in the session's number and file.
    ASSERT_TRUE(RequestNextFaxEntry(engine));
    EXPECT_EQ(engine->session->phoneNumber, "5551234");
    EXPECT_EQ(engine->session->faxFile, joined);
    EXPECT_FALSE(RequestNextFaxEntry(engine)) << "one start hands out one entry";
    FinishFaxSession(engine);
    Pump();
    EXPECT_EQ(events, std::vector<std::string>{"finish 0"});
    EXPECT_FALSE(fs::exists(joined));
    EXPECT_TRUE(tmpEmpty()) << "the joined file's folder goes with it";

    // One file is sent as it is.
    send.FaxFileList() = {(dir / "b.apf").string()};
    send.StartTransmit();
    // With a single file there is nothing to join, and the session below gets the file's own path.
    EXPECT_EQ(send.JoinedFileName(), "");
    ASSERT_TRUE(RequestNextFaxEntry(engine));
    EXPECT_EQ(engine->session->faxFile, (dir / "b.apf").string());
    FinishFaxSession(engine);
    Pump();
}

// Both components share the port of their common owner, and the receiver starts first. The
// sender's start must then fail with an exception and undo what it had already prepared.
TEST(FaxComponents, StartRefusedWhileAnotherSessionHoldsThePortIsRaised) {
    TempDir dir;
    WriteFile(dir / "a.apf", ApfBytes(1, "A", 1));
    WriteFile(dir / "b.apf", ApfBytes(1, "B", 2));
    ScriptedModem modem;
    QObject form;
    auto* port = new comm::ComPort(&form);
    port->SetPortName(modem.SlavePath());
    Idle<TReceiveFax> receive(&form);
    Idle<TSendFax> send(&form);
    // The temporary folder is the one that holds the two source files, which is why the count
    // below expects exactly 2 entries.
    qputenv("TMPDIR", QByteArray::fromStdString(dir.path().string()));
    receive.StartReceive();
    send.FaxFileList() = {(dir / "a.apf").string(), (dir / "b.apf").string()};
    try {
        send.StartTransmit();
        FAIL() << "no exception";
    } catch (const ECommException& e) {
        // The refusal surfaces as ecBadArgument in the general exception class, with no code of
        // its own for a port in use.
        EXPECT_EQ(e.ErrorCode(), ecBadArgument);
    }
    EXPECT_EQ(send.JoinedFileName(), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << "the joined file is gone";
    qunsetenv("TMPDIR");
    // The refused start must not have disturbed the receive session, which is still open and is
    // ended here.
    FinishFaxSession(receive.Engine());
    Pump();
}

TEST(FaxComponents, EachStartHandsOutTheEntryOnce) {
    ScriptedModem modem;
    QObject form;
    auto* port = new comm::ComPort(&form);
    port->SetPortName(modem.SlavePath());
    Idle<TSendFax> send(&form);
    send.PhoneNumber = "123";
    send.SetFaxFile("x.apf");
    send.CoverFile = "cover.txt";
    FaxEngineData* engine = send.Engine();
    // The second round shows that a new start makes the entry available again. A mark that was not
    // reset would make the first request of that round fail.
    for (int start = 0; start < 2; ++start) {
        send.StartTransmit();
        EXPECT_TRUE(RequestNextFaxEntry(engine)) << start;
        EXPECT_EQ(engine->session->phoneNumber, "123");
        EXPECT_EQ(engine->session->coverFile, "cover.txt");
        EXPECT_FALSE(RequestNextFaxEntry(engine));
        FinishFaxSession(engine);
        Pump();
    }

    // With a handler every entry comes from it, until it gives no number; the component keeps
    // the last entry it was given.
    std::vector<std::string> numbers = {"1", "2", ""};
    // Counts the handler's calls and selects the next number. It is captured by reference, so it
    // also shows that the engine's third request did reach the handler.
    std::size_t asked = 0;
    send.OnFaxNext = [&](TCustomAbstractFax*, std::string& phone, std::string& file, std::string& cover) {
        // The handler starts with three empty strings rather than the previous entry, so a value
        // it leaves alone is not carried over from the last fax.
        EXPECT_EQ(phone + file + cover, "");
        phone = numbers[asked++];
        file = "f" + phone + ".apf";
        cover = "c" + phone;
    };
    // These files do not exist, so an attempt to join them would make the start fail.
    send.FaxFileList() = {"a.apf", "b.apf"};
    send.StartTransmit();
    EXPECT_EQ(send.JoinedFileName(), "") << "nothing is joined when a handler gives the entries";
    EXPECT_TRUE(RequestNextFaxEntry(engine));
    EXPECT_TRUE(RequestNextFaxEntry(engine));
    EXPECT_EQ(send.PhoneNumber, "2");
    EXPECT_EQ(send.FaxFile(), "f2.apf");
    EXPECT_EQ(send.CoverFile, "c2");
    // The empty number alone ends the list, although the handler still fills in a file and a cover
    // name on this call.
    EXPECT_FALSE(RequestNextFaxEntry(engine));
    EXPECT_EQ(asked, 3u);
    FinishFaxSession(engine);
    Pump();
}

// The name must still be there while the end of a fax is being logged, since both the log and the
// handler read it. It is cleared afterwards so that the next fax gets a new one.
TEST(FaxComponents, ReceivedFileNameIsClearedAfterTheEndLogEvent) {
    TempDir dir;
    QObject form;
    TReceiveFax receive(&form);
    auto* log = new TFaxLog(&form);
    log->FaxHistoryName = (dir / "OVFAX.HIS").string();
    ASSERT_EQ(receive.FaxLog(), log);
    receive.SetDestinationDir(dir.path().string());
    std::vector<std::string> seen;
    receive.OnFaxLog = [&](TCustomAbstractFax* cp, TFaxLogCode code) {
        seen.push_back(std::to_string(code) + " " + fs::path(cp->FaxFile()).filename().string());
    };
    FaxEngineData* engine = receive.Engine();
    // The three ways a receive can end share the same clearing. No file is written in the loop, so
    // FAX0001.APF is free again in each round.
    for (TFaxLogCode end : {lcReceiveOk, lcReceiveSkip, lcReceiveFail}) {
        seen.clear();
        RequestReceivedFileName(engine);
        EXPECT_EQ(engine->session->faxFile, receive.FaxFile());
        ReportFaxLog(engine, lcReceiveStart);
        ReportFaxLog(engine, end);
        EXPECT_EQ(receive.FaxFile(), "");
        // The leading 4 is lcReceiveStart printed as a number. Both entries carry the name, so it
        // was not cleared before the end event.
        EXPECT_EQ(seen, (std::vector<std::string>{"4 FAX0001.APF", std::to_string(end) + " FAX0001.APF"}));
    }
    EXPECT_NE(ReadFile(log->FaxHistoryName).find("Receive " + (dir / "FAX0001.APF").string() + " from "),
              std::string::npos);
}

TEST(FaxComponents, ReceiveNamingModes) {
    TempDir dir;
    QObject form;
    TReceiveFax receive(&form);
    receive.SetDestinationDir(dir.path().string());
    FaxEngineData* engine = receive.Engine();
    // Asks for a name in the given mode and then creates that file, so the next request must find
    // a different one. FaxFile is emptied afterwards so that one request does not influence the
    // next.
    auto nameFor = [&](std::uint8_t mode) {
        receive.FileNamingMode = mode;
        RequestReceivedFileName(engine);
        std::string name = receive.FaxFile();
        EXPECT_EQ(engine->session->faxFile, name);
        if (!name.empty()) WriteFile(name, "x");
        receive.SetFaxFile("");
        return fs::path(name).filename().string();
    };
    const std::string md = QDate::currentDate().toString("MMdd").toStdString();
    EXPECT_EQ(nameFor(fnmNumbered), "FAX0001.APF");
    EXPECT_EQ(nameFor(fnmNumbered), "FAX0002.APF");
    // Month and day replace the "FAX" prefix: on 5 March the name is 03050001.APF. The number
    // starts at 0001 again because no file with that prefix exists yet.
    EXPECT_EQ(nameFor(fnmDated), md + "0001.APF");
    // Other modes never name two faxes alike.
    EXPECT_EQ(nameFor(0), "noname.apf");
    // The plain name is taken by now, so numbering begins. Mode 7 continues the same series, which
    // shows that unknown modes are treated alike.
    EXPECT_EQ(nameFor(0), "NONAME0001.APF");
    EXPECT_EQ(nameFor(7), "NONAME0002.APF");
    EXPECT_TRUE(fs::exists(dir / "noname.apf"));

    // A handler names the file; it starts from the component's current FaxFile.
    receive.SetFaxFile("start.apf");
    receive.OnFaxName = [](TCustomAbstractFax*, std::string& name) {
        EXPECT_EQ(name, "start.apf");
        // The handler's full path is used as it stands; the destination folder is not put in front
        // of it.
        name = "/faxes/mine.apf";
    };
    RequestReceivedFileName(engine);
    EXPECT_EQ(receive.FaxFile(), "/faxes/mine.apf");
    EXPECT_EQ(engine->session->faxFile, "/faxes/mine.apf");
}

// Raises the engine's questions and reports directly and checks what reaches the handlers and the
// status display.
TEST(FaxComponents, AcceptStatusAndErrorEvents) {
    QObject form;
    TReceiveFax receive(&form);
    auto* display = new TestStatus(&form);
    EXPECT_EQ(receive.StatusDisplay(), display);
    FaxEngineData* engine = receive.Engine();

    EXPECT_TRUE(AskAcceptCall(engine)) << "no handler accepts";
    // The accept value is true before the handler runs, so a handler has to set it to false to
    // refuse a call.
    receive.OnFaxAccept = [](TCustomAbstractFax*, bool&) {};
    EXPECT_TRUE(AskAcceptCall(engine)) << "a handler that leaves the value alone accepts";
    receive.OnFaxAccept = [](TCustomAbstractFax*, bool& accept) { accept = false; };
    EXPECT_FALSE(AskAcceptCall(engine));

    // Events go into the display's own list, so one sequence shows the order: for each report the
    // display is refreshed before the handler is called.
    receive.OnFaxStatus = [&](TCustomAbstractFax* cp, bool first, bool last) {
        EXPECT_EQ(cp, &receive);
        display->calls.push_back(std::string("event ") + (first ? "1" : "0") + (last ? "1" : "0"));
    };
    receive.OnFaxError = [&](TCustomAbstractFax*, int code) {
        display->calls.push_back("error " + std::to_string(code));
    };
    ReportFaxStatus(engine, true, false);
    ReportFaxStatus(engine, false, false);
    ReportFaxStatus(engine, false, true);
    ReportFaxError(engine, ecFaxTrainError);
    EXPECT_EQ(display->calls, (std::vector<std::string>{"refresh 10", "event 10", "refresh 00", "event 00",
                                                        "refresh 01", "event 01", "error -8062"}));

    // A handler that throws does not unwind into the engine.
    receive.OnFaxStatus = [](TCustomAbstractFax*, bool, bool) { throw std::runtime_error("handler failed"); };
    EXPECT_NO_THROW(ReportFaxStatus(engine, false, false));

    // Nothing runs: cancel and modem set-up while active do nothing.
    EXPECT_NO_THROW(receive.CancelFax());
    // Marks the session as running by hand. This form has no port, so the call would throw
    // EPortNotAssigned, as in the port test, if it did not return first.
    engine->session->active = 1;
    EXPECT_NO_THROW(receive.InitModemForReceive()) << "no port check while a session runs";
    // Set back so that the component is destroyed in its idle state.
    engine->session->active = 0;
}

// ---------------------------------------------------------------------------------------------
// The fax log

struct LogFixture {
    // Members are destroyed in reverse order, so the logs go before the components they are linked
    // to, and the folder goes last. The logs have no owner and are therefore linked by hand in the
    // constructor.
    TempDir dir;
    QObject form;
    TSendFax send{&form};
    TReceiveFax receive{&form};
    TFaxLog sendLog;
    TFaxLog receiveLog;
    LogFixture() {
        sendLog.FaxHistoryName = (dir / "send.his").string();
        receiveLog.FaxHistoryName = (dir / "receive.his").string();
        send.SetFaxLog(&sendLog);
        receive.SetFaxLog(&receiveLog);
    }
};

// Runs each log code through the log of the sending or receiving component and compares the text
// added to the history file.
TEST(FaxLog, EntryTextOfEveryLogCode) {
    LogFixture f;
    // With several files in the list, the start entry gets one line per file, all with the same
    // phone number.
    f.send.FaxFileList() = {"/faxes/one.apf", "/faxes/two.apf", "/faxes/three.apf"};
    f.send.PhoneNumber = "555 0199";
    f.send.Engine()->session->remoteID = "REMOTE FAX";
    // The error code supplies the reason in the failure entry: ecFaxBusy appears as "Called fax
    // number was busy". The receive side does the same with its training error.
    f.send.Engine()->session->error = ecFaxBusy;
    f.send.Engine()->modem->hangupCode = 0;
    f.receive.SetFaxFile("/in/FAX0007.APF");
    f.receive.Engine()->session->remoteID = "CALLER";
    f.receive.Engine()->session->error = ecFaxTrainError;

    // Codes that do not fit the component's direction add no text: a receive code in the sender's
    // log, or a transmit code in the receiver's. The expected transmit end entries close with a 0,
    // which the receive entries do not have.
    struct Case {
        bool send;
        TFaxLogCode code;
        std::string text;
    } cases[] = {
        {true, lcTransmitStart,
         "Transmit /faxes/one.apf to 555 0199 started at <when>\r\n"
         "Transmit /faxes/two.apf to 555 0199 started at <when>\r\n"
         "Transmit /faxes/three.apf to 555 0199 started at <when>\r\n"},
        {true, lcTransmitOk, "Transmit to REMOTE FAX finished OK at <when> 0\r\n\r\n"},
        {true, lcTransmitFail, "Transmit failed at <when>\r\n  (Called fax number was busy) 0\r\n\r\n"},
        {true, lcReceiveStart, ""},
        {true, lcNone, ""},
        {false, lcReceiveStart, "Receive /in/FAX0007.APF from CALLER started at <when>\r\n"},
        {false, lcReceiveOk, "Receive finished OK at <when>\r\n\r\n"},
        {false, lcReceiveSkip, "Receive skipped at <when>\r\n\r\n"},
        {false, lcReceiveFail, "Receive failed at <when>\r\n  (Modems failed to train)\r\n\r\n"},
        {false, lcTransmitOk, ""},
    };
    for (const Case& c : cases) {
        TFaxLog& log = c.send ? f.sendLog : f.receiveLog;
        // A history file that does not exist yet counts as empty. Comparing just the part after
        // the old contents also proves that earlier entries are kept.
        std::string before = fs::exists(log.FaxHistoryName) ? ReadFile(log.FaxHistoryName) : "";
        log.WriteFaxLogEntry(c.code);
        std::string after = ReadFile(log.FaxHistoryName);
        ASSERT_EQ(after.substr(0, before.size()), before) << "entries are appended";
        EXPECT_EQ(MaskWhen(after.substr(before.size())), c.text) << c.code;
    }
    // The same call gives the same time on every line.
    std::string starts = ReadFile(f.sendLog.FaxHistoryName).substr(0, 3 * 60);
    std::smatch m;
    // In this regex syntax the dot does not match a line end, so the group holds the time of one
    // line and nothing after it.
    ASSERT_TRUE(std::regex_search(starts, m, std::regex(R"(at (.*)\r\n)")));
    EXPECT_EQ(MaskWhen(m[1].str()), "<when>");
}

TEST(FaxLog, NameLinkAndFileEdges) {
    LogFixture f;
    // No name: nothing is written and no file made.
    f.receiveLog.FaxHistoryName = "";
    f.receiveLog.WriteFaxLogEntry(lcReceiveOk);
    EXPECT_TRUE(fs::is_empty(f.dir.path()));

    // No component: the file is made, but holds no line.
    TFaxLog orphan;
    orphan.FaxHistoryName = (f.dir / "orphan.his").string();
    orphan.WriteFaxLogEntry(lcReceiveOk);
    EXPECT_TRUE(fs::exists(orphan.FaxHistoryName));
    // Who is sending or receiving is known from the linked component, so without one there is no
    // text to compose. The file is still opened, and so created.
    EXPECT_EQ(ReadFile(orphan.FaxHistoryName), "");

    // A file that cannot be opened or written raises EInOutError with the I/O code.
    TFaxLog bad;
    // A folder cannot be opened for writing. The code lcNone has no text, so the exception must
    // come from opening the file and not from writing to it.
    bad.FaxHistoryName = f.dir.path().string();
    try {
        bad.WriteFaxLogEntry(lcNone);
        FAIL() << "no exception";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ecAccessDenied);
    }
    // On Linux this device opens normally but fails each write as if the disk were full, which
    // reaches the error path after a successful open. Systems without the device skip the check.
    if (fs::exists("/dev/full")) {
        f.sendLog.FaxHistoryName = "/dev/full";
        f.send.PhoneNumber = "1";
        f.send.SetFaxFile("x.apf");
        // A start code is used because it produces text. A code without text would write nothing,
        // and the device would have nothing to refuse.
        EXPECT_THROW(f.sendLog.WriteFaxLogEntry(lcTransmitStart), EInOutError);
    }
}

// Losing a log entry must not stop a fax. Where a direct call of WriteFaxLogEntry throws, the same
// failure during a session becomes an error event.
TEST(FaxLog, WriteErrorIsReportedAsAnErrorEventAndTheSessionGoesOn) {
    LogFixture f;
    f.receiveLog.FaxHistoryName = f.dir.path().string(); // a folder: cannot be opened for writing
    std::vector<std::string> events;
    f.receive.OnFaxError = [&](TCustomAbstractFax*, int code) {
        events.push_back("error " + std::to_string(code));
    };
    f.receive.OnFaxLog = [&](TCustomAbstractFax*, TFaxLogCode code) {
        events.push_back("log " + std::to_string(code));
    };
    f.receive.SetFaxFile("x.apf");
    EXPECT_NO_THROW(ReportFaxLog(f.receive.Engine(), lcReceiveOk));
    // The log's error, -5 for denied access, comes first, and the log event for lcReceiveOk still
    // follows.
    EXPECT_EQ(events, (std::vector<std::string>{"error -5", "log 5"}));
    // The clearing after an end code also happens when the log could not be written.
    EXPECT_EQ(f.receive.FaxFile(), "");
}

} // namespace
} // namespace ov::test
