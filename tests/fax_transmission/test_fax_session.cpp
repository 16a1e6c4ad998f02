// The session layer: start and stop on a dispatcher, the events to the component, header lines,
// received file names.
#include "engine_fixture.h"
#include "tests/support/test_support.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace ov::fax {
namespace {

using test::ModemFixture;
using test::TestEngine;

// One call of the state machine callback, kept as its raw arguments so that a test can check how
// many calls came, in which order and with what.
struct MachineCall {
    std::uint32_t message, wParam;
    std::int32_t lParam;
};
// The callbacks given to StartFaxSession are plain functions with no test object to write to, so
// they record into globals. SetUp empties these before each fixture test; without that, a check
// such as one call after the start would also count the calls of an earlier test.
std::vector<MachineCall> g_machine;
int g_prepareCalls = 0;

void RecordingMachine(std::uint32_t m, std::uint32_t w, std::int32_t l) {
    g_machine.push_back({m, w, l});
}
// Ends the session at its first step.
void FinishingMachine(std::uint32_t m, std::uint32_t w, std::int32_t l) {
    RecordingMachine(m, w, l);
    // The machine gets no engine argument. It finds its engine by turning lParam back into the
    // dispatcher and reading data pointer 2 there.
    auto* engine = static_cast<FaxEngineData*>(comm::ComDispatcher::FromLParam(l)->GetDataPointer(2));
    // Set directly and not through ReportFaxError, so no separate error event is sent; the code
    // shows up only in the finish event, as "finish -8064". It has to be set before
    // FinishFaxSession for the event to carry it.
    engine->session->error = ecFaxBusy;
    FinishFaxSession(engine);
}
// A prepare step returns nothing: success is told by leaving the session's error at 0.
void GoodPrepare(FaxEngineData* engine) {
    ++g_prepareCalls;
    engine->session->error = 0;
    engine->session->active = 1;
}
void FailingPrepare(FaxEngineData* engine) {
    ++g_prepareCalls;
    // The report also stores the code in the session, which is how the start learns that preparing
    // failed and returns that same code.
    ReportFaxError(engine, ecFaxBadModemResult);
}

class SessionTest : public ModemFixture {
protected:
    void SetUp() override {
        ModemFixture::SetUp();
        g_machine.clear();
        g_prepareCalls = 0;
    }
};

TEST_F(SessionTest, StartRunsTheMachineAndTriggersReachIt) {
    // The start itself makes the first machine call, with message 0 and the port's handle as
    // lParam, before it returns.
    ASSERT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), 0);
    FaxSessionData* s = engine->session;
    EXPECT_EQ(g_prepareCalls, 1);
    EXPECT_EQ(s->active, 1);
    EXPECT_EQ(s->handlerRegistered, 1);
    EXPECT_EQ(port.GetDataPointer(kEngineDataPointer), engine.get());
    ASSERT_EQ(g_machine.size(), 1u);
    EXPECT_EQ(g_machine[0].message, 0u);
    EXPECT_EQ(g_machine[0].lParam, port.HandleParam());
    // The status timer comes once a second; the main timer when armed.
    clock.clock().Advance(1000);
    // The main timer is armed after the first advance, so the first pass delivers only the status
    // timer. The next advance makes the main timer due, and that pass adds exactly one more call.
    port.SetTimerTrigger(s->mainTimer, 18, true);
    port.ProcessCommunications();
    ASSERT_EQ(g_machine.size(), 2u);
    EXPECT_EQ(g_machine[1].message, comm::kTriggerTimer);
    EXPECT_EQ(g_machine[1].wParam, static_cast<std::uint32_t>(s->statusTimer));
    clock.clock().Advance(1000);
    port.ProcessCommunications();
    ASSERT_EQ(g_machine.size(), 3u);
    EXPECT_EQ(g_machine[2].wParam, static_cast<std::uint32_t>(s->mainTimer));
    // Data from the modem.
    modem.Send("\r\nRING\r\n");
    QElapsedTimer t;
    t.start();
    // Modem data arrives in real time, not on the test clock, so the loop polls. The 2000 ms limit
    // turns lost data into a failed check instead of a hang.
    while (g_machine.size() < 4 && t.elapsed() < 2000) {
        port.WaitForInput(5);
        port.ProcessCommunications();
    }
    // At least four, not exactly four: the text may arrive in pieces and trigger more than one
    // call.
    ASSERT_GE(g_machine.size(), 4u);
    EXPECT_EQ(g_machine[3].message, comm::kTriggerAvail);

    FinishFaxSession(engine.get());
    // The session is torn down at once, before any event is processed. Only the notice to the
    // window waits for the event loop.
    EXPECT_EQ(s->active, 0);
    EXPECT_EQ(s->mainTimer, 0);
    EXPECT_FALSE(port.HandlerRegistered(FaxSessionTriggerHandler));
    EXPECT_TRUE(window.events.empty()); // the finish is posted
    QCoreApplication::processEvents();
    EXPECT_EQ(window.events, (std::vector<std::string>{"finish 0"}));
    EXPECT_FALSE(window.finishedWhileRegistered);
    // The slots came back: a new session starts on the same port.
    EXPECT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), 0);
    StopFaxSession(engine.get());
}

TEST_F(SessionTest, NoTriggerSlotsFinishesWithoutPreparing) {
    port.SetMaxTriggers(3);
    // A session needs more than three trigger slots, so the start fails before the prepare step.
    // The component still gets a finish after the error and is not left waiting.
    EXPECT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), ecNoMoreTriggers);
    EXPECT_EQ(g_prepareCalls, 0);
    EXPECT_TRUE(g_machine.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(window.events, (std::vector<std::string>{"error -5001", "finish -5001"}));
    // The slots it did get were given back.
    port.SetMaxTriggers(5);
    // Shows the release: had the failed start kept its three slots, only two of the five would be
    // left, fewer than a session needs.
    EXPECT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), 0);
    StopFaxSession(engine.get());
}

TEST_F(SessionTest, FailedPrepareReportsLastStatusAndFinishes) {
    EXPECT_EQ(StartFaxSession(engine.get(), FailingPrepare, RecordingMachine), ecFaxBadModemResult);
    EXPECT_TRUE(g_machine.empty());
    EXPECT_FALSE(port.HandlerRegistered(FaxSessionTriggerHandler));
    QCoreApplication::processEvents();
    // Order matters to the component: first the cause, then the last status, then the finish with
    // the same code.
    EXPECT_EQ(window.events, (std::vector<std::string>{"error -8061", "status last", "finish -8061"}));
}

TEST_F(SessionTest, MachineThatFinishesAtOnce) {
    // The session ends inside the start's own first machine call, yet the start returns 0; the
    // outcome travels in the finish event alone. The status timer must read 0 afterwards, or a
    // trigger would outlive its session.
    EXPECT_EQ(StartFaxSession(engine.get(), GoodPrepare, FinishingMachine), 0);
    EXPECT_EQ(engine->session->statusTimer, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.events, (std::vector<std::string>{"finish -8064"}));
}

TEST_F(SessionTest, SecondSessionOnTheSamePortIsRefused) {
    TestEngine other(&port, &window);
    ASSERT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), 0);
    // A port has room for one engine, so a second engine is refused, and so is a repeated start of
    // the running one. Neither refusal may replace the stored engine pointer, which the machine
    // uses to find its session.
    EXPECT_EQ(StartFaxSession(&other, GoodPrepare, RecordingMachine), ecBadArgument);
    EXPECT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), ecBadArgument);
    EXPECT_EQ(port.GetDataPointer(kEngineDataPointer), engine.get());
    StopFaxSession(engine.get());
    EXPECT_EQ(StartFaxSession(&other, GoodPrepare, RecordingMachine), 0);
    StopFaxSession(&other);
}

TEST_F(SessionTest, CancelThroughTheMachineAndEvents) {
    ASSERT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), 0);
    CallStateMachine(engine.get(), WM_FAXCANCEL, 0);
    // Call 0 was the start, so the cancel is call 1. It carries the same port handle as any
    // trigger.
    ASSERT_EQ(g_machine.size(), 2u);
    EXPECT_EQ(g_machine[1].message, WM_FAXCANCEL);
    EXPECT_EQ(g_machine[1].lParam, port.HandleParam());
    EXPECT_FALSE(RequestNextFaxEntry(engine.get()));
    EXPECT_TRUE(AskAcceptCall(engine.get()));
    ReportFaxStatus(engine.get(), true, false);
    ReportFaxLog(engine.get(), lcTransmitStart);
    ReportFaxError(engine.get(), ecFaxNoCarrier);
    EXPECT_EQ(engine->session->error, ecFaxNoCarrier);
    // These events reach the window directly, with no processEvents in between, unlike the posted
    // finish. AskAcceptCall answers true here and leaves no entry in the list.
    EXPECT_EQ(window.events, (std::vector<std::string>{"next", "status first", "log 1", "error -8068"}));
    StopFaxSession(engine.get());
}

TEST_F(SessionTest, EngineDestroyedWhileItsFinishIsQueued) {
    ASSERT_EQ(StartFaxSession(engine.get(), GoodPrepare, RecordingMachine), 0);
    FinishFaxSession(engine.get());
    // The finish is still in the queue when its engine goes away. It must be dropped, not
    // delivered for a dead engine, and the port must no longer point to that engine.
    engine.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.events.empty());
    EXPECT_EQ(port.GetDataPointer(kEngineDataPointer), nullptr);
}

TEST(SessionRecord, EntriesAndNames) {
    TestEngine engine;
    FaxSessionData* s = engine.session;
    EXPECT_EQ(s->dialAttempts, 1u);
    EXPECT_EQ(s->statusInterval, 1u);
    EXPECT_EQ(s->fileExt, "APF");
    FaxSessionData* r = nullptr;
    CreateSessionRecord(r, "123456789012345678901234", nullptr, nullptr);
    // Station IDs are cut to 20 characters; the 24 given lose their last four.
    EXPECT_EQ(r->stationID, "12345678901234567890");
    FreeSessionRecord(r);
    // Freeing a null record is allowed and does nothing.
    FreeSessionRecord(nullptr);
    SetNextFaxEntry(&engine, std::string(50, '5'), "c:/faxes/report.apf", "cover.txt");
    // Phone numbers are cut to 40 characters, here from 50.
    EXPECT_EQ(s->phoneNumber, std::string(40, '5'));
    EXPECT_EQ(s->faxFile, "c:/faxes/report.apf");
    EXPECT_EQ(s->coverFile, "cover.txt");
    SetReceivedFileName(&engine, "/tmp/x/Fax0001.apf");
    EXPECT_EQ(s->faxFile, "/tmp/x/Fax0001.apf");
    s->remoteID = "REMOTE";
    EXPECT_EQ(GetRemoteID(&engine), "REMOTE");
}

TEST(HeaderLine, TagsAndPages) {
    TestEngine engine;
    FaxSessionData* s = engine.session;
    s->stationID = "555 0100";
    s->headerSender = "Cash$";
    s->headerRecipient = "$R$R";
    s->headerTitle = "ACME";
    s->pageCount = 3;
    s->currentPage = 3;
    // A tag runs from "$" to the next space and only its first letter counts, in either case:
    // "$Sender" acts as "$S", and "a$Pb c" loses the b and gives "a3 c". Unknown tags become
    // nothing while the spaces between them stay, so four of them leave three spaces.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"no tags here", "no tags here"},
        {"end $", "end "},
        {"$x $q $1 $Z", "   "},
        {"$i $f $r $s", "555 0100 Cash$ $R$R ACME"},
        {"From $F to $R", "From Cash$ to $R$R"}, // replacements with "$" stay as they are
        {"$Sender", "ACME"},
        {"Page $P of $N", "Page 3 of 3"},
        {"$$$", ""},
        {"a$Pb c", "a3 c"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ExpandHeaderLine(&engine, row.in), row.out) << row.in;

    // With a cover page: the cover is page 1, the file's pages follow.
    s->coverPages = 1;
    s->coverNow = 1;
    // The total is 3 file pages plus 1 cover, 4. The current page is 1 during the cover and 3 + 1
    // = 4 on the last file page.
    EXPECT_EQ(ExpandHeaderLine(&engine, "Page $P of $N"), "Page 1 of 4");
    s->coverNow = 0;
    EXPECT_EQ(ExpandHeaderLine(&engine, "Page $P of $N"), "Page 4 of 4");

    std::string date = ExpandHeaderLine(&engine, "$D");
    EXPECT_EQ(date, QDate::currentDate().toString("MM/dd/yyyy").toStdString());
    std::string time = ExpandHeaderLine(&engine, "$T");
    EXPECT_EQ(time.size(), 11u) << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(ExpandHeaderLine(&engine, std::string(300, 'x')).size(), 255u);
    s->headerTitle = std::string(200, 'T');
    // The limit of 255 holds for the expanded text, not just the input: 200 + 1 + 200 = 401
    // characters are cut.
    EXPECT_EQ(ExpandHeaderLine(&engine, "$S $S").size(), 255u);
}

TEST(ReceivedNames, CounterAndDateNames) {
    test::TempDir dir;
    TestEngine engine;
    engine.session->destinationDir = dir.path().string();
    for (const char* f : {"FAX0001.APF", "fax0002.apf", "FAX0003.APF"})
        test::WriteFile(dir / f, "x");
    std::string name;
    EXPECT_EQ(NumberedFaxFileName(&engine, name), 0);
    // The lower-case fax0002.apf counts as taken, even where the file system tells the cases
    // apart; otherwise number 2 would be handed out.
    EXPECT_EQ(name, (dir / "FAX0004.APF").string());
    EXPECT_EQ(DatedFaxFileName(&engine, name, QDate(2026, 3, 12)), 0);
    // The dated name is month, day and a counter of its own: 03, 12 and 0001.
    EXPECT_EQ(name, (dir / "03120001.APF").string());
    engine.session->fileExt = "";
    EXPECT_EQ(NumberedFaxFileName(&engine, name), 0);
    // An empty extension keeps the dot. The count starts at 1 again because the existing files
    // have another extension.
    EXPECT_EQ(name, (dir / "FAX0001.").string());
    engine.session->destinationDir = dir.path().string() + "/";
    engine.session->fileExt = "APF";
    EXPECT_EQ(NumberedFaxFileName(&engine, name), 0);
    // A directory that already ends in a slash gets no second one.
    EXPECT_EQ(name, (dir / "FAX0004.APF").string());
}

TEST(ReceivedNames, EveryNumberTakenIsAnErrorNotAReusedName) {
    test::TempDir dir;
    for (int n = 1; n <= 9999; ++n) {
        char f[16];
        std::snprintf(f, sizeof f, "FAX%04d.APF", n);
        std::FILE* fp = std::fopen((dir / f).c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fclose(fp);
    }
    test::WriteFile(dir / "NONAME.APF", "an earlier fax");
    TestEngine engine;
    engine.session->destinationDir = dir.path().string();
    std::string name = "old";
    EXPECT_EQ(NumberedFaxFileName(&engine, name), ecNoFilename);
    // On failure the old name is cleared, so a caller that ignores the error can't write to a
    // stale file.
    EXPECT_EQ(name, "");
    EXPECT_EQ(test::ReadFile(dir / "NONAME.APF"), "an earlier fax");
    EXPECT_EQ(DatedFaxFileName(&engine, name, QDate(2026, 3, 12)), 0); // other names are still free
}

TEST_F(SessionTest, SessionInfoAndHelpers) {
    FaxSessionData* s = engine->session;
    s->sending = 1;
    s->pageCount = 5;
    s->currentPage = 2;
    s->coverNow = 1;
    s->bytesSent = 1000;
    s->pageLength = 5000;
    std::uint16_t total, current;
    std::uint32_t bytes, length;
    GetSessionInfo(engine.get(), total, current, bytes, length);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(current, 0); // the cover page is being sent
    EXPECT_EQ(bytes, 1000u);
    EXPECT_EQ(length, 5000u);
    s->coverNow = 0;
    GetSessionInfo(engine.get(), total, current, bytes, length);
    EXPECT_EQ(current, 2);
    s->sending = 0;
    s->bytesSent = 777;
    GetSessionInfo(engine.get(), total, current, bytes, length);
    // When receiving, the total and the length are reported as 0 whatever the record holds; page
    // and byte counts still come through.
    EXPECT_EQ(total, 0);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(bytes, 777u);
    EXPECT_EQ(length, 0u);

    EXPECT_EQ(PadString("AB", ' ', 5), "AB   ");
    // Padding goes on the right and never shortens a text that is already longer.
    EXPECT_EQ(PadString("ABCDEF", '0', 5), "ABCDEF");
    EXPECT_EQ(PadString("", '-', 2), "--");
    std::uint32_t packed = FileDateNow();
    QDate today = QDate::currentDate();
    // The date sits in the upper 16 bits: years since 1980 from bit 25, the month from bit 21, the
    // day from bit 16. 12 March 2026 gives 46, 3 and 12.
    EXPECT_EQ(static_cast<int>(packed >> 25) + 1980, today.year());
    EXPECT_EQ(static_cast<int>((packed >> 21) & 0xF), today.month());
    EXPECT_EQ(static_cast<int>((packed >> 16) & 0x1F), today.day());
}

} // namespace
} // namespace ov::fax
