/*
 * Checks how a fax send runs from dial string to final result, with a scripted component in place
 * of the modem. The fixture gives the window a FakeSendComponent, and each send test scripts its
 * sessions, calls SendFax and then reads LastResult and what the fake recorded. SendFax returns
 * only when the send is over, so anything meant to happen during it, such as a cancel or a quit,
 * must be scheduled before the call. Settings are shared through app::Globals(), which the fixture
 * fills before each test.
 */
#include "app/sending/dial_string.h"
#include "app/sending/send_manager.h"
#include "app_core/settings.h"
#include "tests/app/fake_send_component.h"
#include "tests/app/main_window_fixture.h"
#include "tests/support/test_support.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <gtest/gtest.h>

namespace ov::test {

namespace {

using Ev = FakeSendComponent::Event;

TEST(DialString, OnlyDialCharactersReachTheModem) {
    // Spaces, brackets, dots, dashes and slashes are dropped, while a leading plus, commas and
    // dial letters are kept in their own case. One bad character refuses the whole string instead
    // of being stripped. Empty input is no problem at this level; SendFax is what turns an empty
    // number down.
    struct Row {
        const char* in;
        const char* dialled; // nullptr: refused
    } rows[] = {
        {"5551234", "5551234"},
        {"(555) 123-4567", "5551234567"},
        {"+1 555.123/4567", "+15551234567"},
        {"9,,W555*70#", "9,,W555*70#"},
        {"t555p1!@", "t555p1!@"},
        {"", ""},
        {"555;H", nullptr},      // ";" returns the modem to command mode
        {"555\rATH", nullptr},   // a second command line
        {"555 ext 12", nullptr}, // letters that are not dial modifiers
        {"jane@example.com", nullptr},
        {"555\x85", nullptr},
    };
    for (const Row& r : rows) {
        // Starts non-empty to prove that a refusal clears the output, so a caller that ignores the
        // message has no half-cleaned number to dial.
        std::string out = "junk";
        std::string problem = app::CleanDialString(r.in, out);
        if (r.dialled) {
            EXPECT_EQ(problem, "") << r.in;
            EXPECT_EQ(out, r.dialled) << r.in;
        } else {
            EXPECT_NE(problem, "") << r.in;
            EXPECT_EQ(out, "") << r.in;
            EXPECT_EQ(problem.find('\r'), std::string::npos) << "the message shows no control characters";
        }
    }
    std::string out;
    // The third argument names the field in the message, so the user can tell a bad prefix from a
    // bad number.
    EXPECT_NE(app::CleanDialString("9;", out, "dial prefix").find("dial prefix"), std::string::npos);
}

class SendManagerTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        window_ = Make();
        Create(*window_);
        auto fake = std::make_unique<FakeSendComponent>();
        // The raw pointer has to be taken before the move, because the unique_ptr is empty
        // afterwards.
        fake_ = fake.get();
        window_->UseSendComponent(std::move(fake));
        manager_ = window_->Job().SendManager.get();
        app::Settings& s = app::Globals();
        s.ComPort = "COM3";
        s.CompanyName = "Acme Ltd";
        s.CompanyFaxNumber = "555 0100";
        s.RedialAttempts = 3;
        request_.FaxFile = (Root() / "SentFaxes" / "Fax0001.apf").string();
        request_.RecipientName = "Jane";
        request_.FaxNumber = "555-0199";
        request_.DialPrefix = "9,";
    }
    void TearDown() override {
        // The window goes first, while the base fixture it was built on is still up. From here
        // fake_ and manager_ dangle, since neither owns what it points to.
        window_.reset();
        MainWindowTest::TearDown();
    }
    std::unique_ptr<TestMainWindow> window_;
    FakeSendComponent* fake_ = nullptr;
    app::TFaxSendManager* manager_ = nullptr;
    app::FaxSendRequest request_;
};

TEST_F(SendManagerTest, ResultWordAndAttemptsFromEveryWayASessionEnds) {
    using S = FakeSendComponent::Session;
    // A word comes from a code in either the error or the finish event. A log entry alone, an
    // unlisted code or a failed start gives "Unknown Error". Any failure is tried once more, so a
    // lasting one counts two attempts.
    struct Row {
        const char* what;
        std::vector<S> sessions;
        const char* word;
        int attempts;
    } rows[] = {
        {"ok", {S{false, {{Ev::Status, 1, 5, true}, {Ev::Log, 2}, {Ev::Finish, 0}}}}, "Ok", 1},
        {"busy twice",
         {S{false, {{Ev::Error, -8064}, {Ev::Finish, -8064}}},
          S{false, {{Ev::Error, -8064}, {Ev::Finish, -8064}}}},
         "Busy",
         2},
        {"busy, then through", {S{false, {{Ev::Error, -8064}}}, S{false, {{Ev::Finish, 0}}}}, "Ok", 2},
        {"no dial tone in the finish only",
         {S{false, {{Ev::Finish, -8067}}}, S{false, {{Ev::Finish, -8067}}}},
         "No Dial Tone",
         2},
        {"failure in the log, code in the finish",
         {S{false, {{Ev::Log, 3}, {Ev::Finish, -8062, 50}}},
          S{false, {{Ev::Log, 3}, {Ev::Finish, -8062, 50}}}},
         "Train Error",
         2},
        {"failure in the log only", {S{false, {{Ev::Log, 3}}}, S{false, {{Ev::Log, 3}}}}, "Unknown Error", 2},
        {"unknown code",
         {S{false, {{Ev::Error, -8073}}}, S{false, {{Ev::Error, -8073}}}},
         "Unknown Error",
         2},
        {"start fails", {S{true, {}}, S{true, {}}}, "Unknown Error", 2},
        {"start fails once", {S{true, {}}, S{false, {{Ev::Finish, 0}}}}, "Ok", 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fake_->script.assign(r.sessions.begin(), r.sessions.end());
        // Cleared for each row, because the attempts are counted from this list. Starts that fail
        // are recorded in it too.
        fake_->started.clear();
        // Some rows send an error or a log entry and no finish, so the wait for one has to run
        // out. It must still exceed the 50 by which the "Train Error" finish is delayed, or its
        // code would be missed.
        manager_->FinishWaitMs = 300;
        manager_->SendFax(request_);
        EXPECT_EQ(manager_->LastResult().ResultText, r.word);
        EXPECT_EQ(manager_->LastResult().Attempts, r.attempts);
        EXPECT_FALSE(manager_->LastResult().UserCancel);
        // Fatal on a mismatch, because the lines below index into the list.
        ASSERT_EQ(static_cast<int>(fake_->started.size()), r.attempts);
        if (r.attempts == 2) {
            qint64 gap = fake_->started[1].at_ms - fake_->started[0].at_ms;
            // The second try must not follow at once: a pause of at least a second separates the
            // two starts.
            EXPECT_GE(gap, 1000);
            EXPECT_LT(gap, 20000);
        }
        for (const auto& s : fake_->started) {
            EXPECT_EQ(s.phone, "5550199");
            EXPECT_EQ(s.prefix, "9,");
            EXPECT_EQ(s.header_recipient, "Jane");
            ASSERT_EQ(s.files.size(), 1u);
            EXPECT_EQ(s.files[0], request_.FaxFile);
        }
    }
    EXPECT_EQ(fake_->port_names.back(), "COM3");
    EXPECT_TRUE(fake_->auto_open);
    EXPECT_FALSE(fake_->tapi_mode);
}

TEST_F(SendManagerTest, AFinishLeftOverFromTheFirstAttemptDoesNotEndTheSecond) {
    using S = FakeSendComponent::Session;
    // The first session's late finish (no error) arrives while the second attempt dials.
    fake_->script = {S{false, {{Ev::Error, -8064}, {Ev::Finish, 0, 1500}}},
                     S{false, {{Ev::Error, -8064, 1500}, {Ev::Finish, -8064}}}};
    manager_->SendFax(request_);
    EXPECT_EQ(manager_->LastResult().Attempts, 2);
    // Taking the stale finish, whose code is 0, for the second attempt's own would give "Ok" here.
    EXPECT_EQ(manager_->LastResult().ResultText, "Busy");
}

TEST_F(SendManagerTest, CancelWhileDiallingEndsWithoutRetry) {
    using S = FakeSendComponent::Session;
    S dialling{false, {{Ev::Status, 1, 5, true}, {Ev::Status, 2}}, true};
    // The second copy gives a wrong retry a session to run, which would then show as two attempts.
    fake_->script = {dialling, dialling};
    // Once the dialling is on screen.
    WhenReady([this] { return !window_->Job().FmFaxProgress->PhoneValue->text().isEmpty(); },
              [this] { window_->Job().FmFaxProgress->cancelbuttonClick(); });
    manager_->SendFax(request_);
    EXPECT_EQ(manager_->LastResult().ResultText, "User Cancel");
    EXPECT_TRUE(manager_->LastResult().UserCancel);
    EXPECT_EQ(manager_->LastResult().Attempts, 1);
    EXPECT_GE(fake_->cancels, 1);
    EXPECT_TRUE(window_->Jobs().CancelAll());
}

TEST_F(SendManagerTest, ClosingTheProgramCancelsTheSendAndClosesAfterIt) {
    using S = FakeSendComponent::Session;
    fake_->script = {S{false, {{Ev::Status, 1, 5, true}}, true}};
    bool closed = false;
    QObject::connect(window_.get(), &app::TfmOV2Main::Closed, [&] { closed = true; });
    {
        // Stands for the job in progress. Closed must hold off until this object is destroyed at
        // the end of the block, even though SendFax has already returned.
        app::TfmOV2Main::RunningJob job(*window_);
        QTimer::singleShot(100,
                           [this] { window_->IconMenu->actions().last()->trigger(); }); // the tray's Quit
        manager_->SendFax(request_);
        EXPECT_EQ(manager_->LastResult().ResultText, "User Cancel");
        EXPECT_FALSE(closed);
    }
    // Closed arrives through the event loop, so events are pumped until it comes or ten seconds
    // pass.
    QDeadlineTimer deadline(10000);
    while (!closed && !deadline.hasExpired())
        WaitForEvents(20);
    EXPECT_TRUE(closed);
}

TEST_F(SendManagerTest, NumbersThatCannotBeDialledNeverReachTheComponent) {
    // A bad number, a bad prefix before a good number, and no number at all: each must end as "Bad
    // Number" with exactly one warning.
    for (auto [prefix, number] :
         {std::pair{"9,", "555;ATH"}, std::pair{"9;ATZ", "5550199"}, std::pair{"", ""}}) {
        request_.DialPrefix = prefix;
        request_.FaxNumber = number;
        prompts_.warned.clear();
        manager_->SendFax(request_);
        EXPECT_EQ(manager_->LastResult().ResultText, "Bad Number") << number;
        EXPECT_EQ(prompts_.warned.size(), 1u);
    }
    EXPECT_TRUE(fake_->started.empty());
}

TEST_F(SendManagerTest, LinePreparationAndHeader) {
    app::Settings& s = app::Globals();
    // The two reset strings are written to the port, one before and one after the fax, whereas
    // mo_send_init is handed to the component as ModemInit.
    s.mo_send_reset = "ATZ\r";
    s.mo_recv_reset = "AT&F\r";
    s.mo_send_init = "ATE0";
    s.mo_send_baud = 19200;
    s.FaxClass = 2;
    fake_->script = {{false, {{Ev::Finish, 0}}}};
    manager_->SendFax(request_);
    EXPECT_EQ(manager_->LastResult().ResultText, "Ok");
    EXPECT_EQ(fake_->ModemInit, "ATE0");
    EXPECT_EQ(fake_->DesiredBaud, 19200);
    EXPECT_EQ(fake_->FaxClass, fax::fcClass2);
    // Comes from RedialAttempts in SetUp and is separate from the manager's own second attempt.
    EXPECT_EQ(fake_->DialAttempts, 3);
    ASSERT_EQ(fake_->port_writes.size(), 2u);
    EXPECT_EQ(fake_->port_writes[0], "ATZ\r");  // before dialling
    EXPECT_EQ(fake_->port_writes[1], "AT&F\r"); // after the fax
    const std::string& header = fake_->started[0].header_line;
    // Both texts have 8 characters, and 13 blanks bring each to 21. Searching backwards from
    // position 0 makes this a test of the header's start.
    EXPECT_EQ(header.rfind("Acme Ltd" + std::string(13, ' ') + "555 0100" + std::string(13, ' '), 0), 0u)
        << header;
    EXPECT_TRUE(QRegularExpression(R"(\d\d/\d\d/\d{4} {5}\d\d:\d\d [ap]m$)")
                    .match(QString::fromStdString(header))
                    .hasMatch())
        << header;

    // Port names: empty gives port 0, a device path stands as it is, other text is refused.
    for (auto [setting, name] : {std::pair{"", "COM0"}, std::pair{"/dev/ttyUSB0", "/dev/ttyUSB0"}}) {
        s.ComPort = setting;
        manager_->SetComPortFromName();
        EXPECT_EQ(fake_->port_names.back(), name);
    }
    s.ComPort = "COMx";
    EXPECT_ANY_THROW(manager_->SetComPortFromName());
    // The same bad name that throws above still gives true here, so true does not prove that the
    // port was set.
    EXPECT_TRUE(manager_->PrepareLine()); // swallowed
}

TEST_F(SendManagerTest, LineDeviceBranch) {
    app::Settings& s = app::Globals();
    s.UseTapi = true;
    s.TapiDevice = "/dev/ttyACM0";
    fake_->script = {{false, {{Ev::Finish, 0}}}};
    manager_->SendFax(request_);
    EXPECT_EQ(manager_->LastResult().ResultText, "Ok");
    ASSERT_EQ(fake_->lines_opened.size(), 1u);
    EXPECT_EQ(fake_->lines_opened[0], "/dev/ttyACM0");
    EXPECT_TRUE(manager_->TapiOpened);
    // No reset string is set in this test, so the first write is the plain "AT".
    EXPECT_EQ(fake_->port_writes.front(), "AT\r");
    EXPECT_FALSE(fake_->auto_open);
    EXPECT_GE(fake_->calls_dropped, 2); // before opening and at the close

    fake_->line_opens = false;
    // Two failing starts, one for each attempt. The line failure shows in TapiFailed, while the
    // result keeps the general word.
    fake_->script = {{true, {}}, {true, {}}};
    manager_->SendFax(request_);
    EXPECT_TRUE(manager_->TapiFailed);
    EXPECT_EQ(manager_->LastResult().ResultText, "Unknown Error");
}

TEST_F(SendManagerTest, ProgressWindowFollowsTheStatus) {
    using S = FakeSendComponent::Session;
    app::TFmFaxProgress* p = window_->Job().FmFaxProgress;
    QString seen_status, seen_to;
    fake_->script = {S{false,
                       {{Ev::Status, 1, 5, true},
                        {Ev::Status, 3},
                        {Ev::Status, 40},
                        {Ev::Status, 99},
                        {Ev::Finish, 0, 10}}}};
    QObject::connect(p->StatusBar1, &QStatusBar::messageChanged, [&](const QString& m) {
        // Clearing the status bar also emits the signal, with empty text, which would wipe the
        // last real message.
        if (!m.isEmpty()) seen_status = m;
        // Read at the first message, while the send is still running, so the check does not depend
        // on what the window shows afterwards.
        if (seen_to.isEmpty()) seen_to = p->ToValue->text();
    });
    manager_->SendFax(request_);
    EXPECT_EQ(seen_to, "Jane");
    // The unknown status code 99 leaves the text of code 40.
    EXPECT_EQ(seen_status, "Getting Connection Parameters...");
    EXPECT_EQ(p->ResolutionValue->text(), "Normal");
    EXPECT_EQ(app::TFaxSendManager::ResultWord(-8074), "No Answer");
    EXPECT_EQ(app::TFaxSendManager::ResultWord(-8068), "No Fax Tone");
}

} // namespace
} // namespace ov::test
