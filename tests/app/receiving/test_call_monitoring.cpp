// Call monitoring and the receive workflow over a scripted receive line: set-up of the line, the
// forwarding question, file names and the daily counter, the end of a session (TIFF, log, APF,
// re-arm, tray) and the APF-to-TIFF conversion.
#include "app/receiving/receive_workflow.h"
#include "app/sending/recipients.h"
#include "app/main_window/tray_icon.h"
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "tests/app/call_monitor_fixture.h"
#include "tests/fax_documents/converter_test_util.h"

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using app::Prompts;

// Drives the window's receive path from the menu command to the received log, with a scripted line
// in place of a modem. The fixture writes the settings, holds the clock and builds the window; a
// test switches monitoring on, plays a call with BeginCall and ends it with Finish or OnFaxError.
// The results are then read from the ReceivedFaxes folder, the log file, the recorded prompts and
// the line's own counters. Settings belong on disk before MakeWindow, while tests that need
// another value afterwards change app::Globals() directly.
class CallMonitoring : public MainWindowTest {
protected:
    // NeverForward=1 keeps the forwarding question out of the way; tests about that question clear
    // the global once the window exists.
    void SetUp() override {
        MainWindowTest::SetUp();
        WriteIni("ComPort=COM2\nFaxClass=1\nAnswerOnRing=3\nmo_recv_baud=14400\nNeverForward=1\n");
        // The lambda reads now_ at every call, so a test moves the program's clock just by
        // assigning now_.
        app::SetClockForTesting([this] { return now_; });
    }
    void TearDown() override {
        // The clock function holds a pointer to this fixture, so it is taken out before the
        // fixture goes.
        app::SetClockForTesting({});
        MainWindowTest::TearDown();
    }
    // The window keeps the address of prompts_, so it must not outlive the fixture; a local in the
    // test body meets that. Posted events are run here so that a test starts from a settled
    // window.
    std::unique_ptr<CallMonitorWindow> MakeWindow() {
        auto w = std::make_unique<CallMonitorWindow>(QStringList{"-ns"}, &prompts_);
        w->FormCreate();
        QApplication::processEvents();
        return w;
    }
    // The command is a toggle, so call this only while monitoring is off. A failed ASSERT leaves
    // this helper but not the test that called it.
    void MonitorOn(CallMonitorWindow& w) {
        w.FaxMonitor1->trigger();
        ASSERT_TRUE(w.Connections().CallMonitorOn());
    }
    // A log that was never written counts as empty, so a test can check that nothing was logged
    // without caring whether the file exists.
    std::vector<app::FaxLogRecord> ReceivedLog() {
        fs::path f = app::Globals().ReceivedLogFile;
        if (!fs::exists(f)) return {};
        return app::ReadRecordFile<app::FaxLogRecord>(f.string());
    }
    fs::path Received() const { return Root() / "ReceivedFaxes"; }

    // File names are built from this date: 14 March 2026 gives 031426, and the first fax of the
    // day is 031426001.
    QDateTime now_{QDate(2026, 3, 14), QTime(10, 0)};
};

TEST(ReceiveModemInit, LeadingAtIsDroppedWhenMoreFollows) {
    // Case does not matter for the prefix, it is dropped once (ATAT leaves AT), and a bare AT
    // stays because nothing follows it.
    struct Row {
        std::string in, out;
    } rows[] = {{"ATS0=0", "S0=0"}, {"at&f1", "&f1"}, {"aT", "aT"},   {"AT", "AT"},
                {"", ""},           {"X4", "X4"},     {"ATAT", "AT"}, {"A", "A"}};
    for (const Row& r : rows)
        EXPECT_EQ(app::ReceiveModemInit(r.in), r.out) << r.in;
    // 302 characters go in, dropping AT leaves 300, and the result is cut to 255.
    EXPECT_EQ(app::ReceiveModemInit("AT" + std::string(300, 'E')).size(), 255u);
}

TEST_F(CallMonitoring, MonitoringSetsUpTheLineAndStoppingReleasesIt) {
    auto w = MakeWindow();
    ScriptedLine& line = *w->line;
    // Set after creation and before monitoring starts; the line must receive it without its AT, as
    // S7=60.
    app::Globals().mo_recv_init = "ATS7=60";
    // One command in the Fax menu and the tray, under one caption before and after monitoring.
    EXPECT_EQ(w->FaxMonitor1->text(), "Monitor Incoming Calls");
    // The tray menu holds the very same action as the one triggered here, so one change of caption
    // serves both places.
    EXPECT_TRUE(w->IconMenu->actions().contains(w->FaxMonitor1));
    MonitorOn(*w);
    // The ring count, class, speed and port expected below are the values SetUp wrote to the
    // settings file.
    EXPECT_EQ(line.answer_on_ring, 3);
    // The folder is handed over with a trailing slash, and it must exist by the time the line is
    // started.
    EXPECT_EQ(line.dest_dir, Received().string() + "/");
    EXPECT_TRUE(fs::is_directory(Received()));
    EXPECT_EQ(line.naming_mode, 0);
    EXPECT_EQ(line.fax_class, 1);
    EXPECT_EQ(line.bps, 14400);
    EXPECT_EQ(line.modem_init, "S7=60");
    EXPECT_EQ(line.port_name, "COM2");
    EXPECT_FALSE(line.tapi_mode);
    EXPECT_TRUE(line.auto_open);
    EXPECT_TRUE(line.one_fax);
    EXPECT_EQ(line.starts, 1);
    EXPECT_EQ(w->StatusPanels[0]->text(), "Waiting for call...");
    EXPECT_TRUE(w->MonitoringCalls);
    EXPECT_EQ(w->FaxMonitor1->text(), "Stop Monitoring Calls");
    EXPECT_EQ(w->CoolTrayIcon1->Hint(), "Orvane Fax 2000 (Monitoring Calls)");
    EXPECT_TRUE(prompts_.asked.empty()); // NeverForward
    EXPECT_EQ(prompts_.sounds.back(), "beep.wav");

    // The second trigger of the same action stops monitoring: the line is cancelled once, its port
    // closed, and captions, hint and status panels return to their idle texts.
    w->FaxMonitor1->trigger();
    EXPECT_FALSE(w->Connections().CallMonitorOn());
    EXPECT_EQ(line.cancels, 1);
    EXPECT_FALSE(line.port_open);
    EXPECT_FALSE(w->MonitoringCalls);
    EXPECT_EQ(w->FaxMonitor1->text(), "Monitor Incoming Calls");
    EXPECT_EQ(w->StatusPanels[0]->text(), "Ready");
    EXPECT_EQ(w->StatusPanels[4]->text(), "Timer On");
    EXPECT_EQ(w->CoolTrayIcon1->Hint(), "Orvane Fax 2000");
}

// The tray's menu and the Fax menu while calls and virtual faxes are monitored or not: each
// monitoring command says what it will do, in the same words in both menus, and no item carries a
// check mark beside those words.
TEST_F(CallMonitoring, MonitoringCommandsSayWhatTheyWillDoAndCarryNoCheckMark) {
    // The settings are written anew with SetUp's lines repeated, because the virtual fax commands
    // need the shared folder as well.
    const fs::path shared = home_.path() / "shared";
    fs::create_directories(shared);
    WriteIni("ComPort=COM2\nFaxClass=1\nAnswerOnRing=3\nmo_recv_baud=14400\nNeverForward=1\nvf_UseLan=1\n"
             "vf_LanPath=" +
             shared.string() + "\n");
    auto w = MakeWindow();
    // The steps build on each other: every row starts from the state the row before it left, so
    // the order cannot be changed freely. Virtual faxes go on through the tray's action and off
    // through the Fax menu's, which shows that the two separate actions stay in step.
    struct Step {
        const char* what;
        QAction* command; // used first; none: as the window starts
        bool calls, vf;   // monitored afterwards
        const char* shot; // the tray menu's screenshot
    } steps[] = {
        {"start", nullptr, false, false, "tray_menu_idle"},
        {"calls on from the tray", w->FaxMonitor1, true, false, "tray_menu_calls"},
        {"virtual faxes on from the tray", w->MonitorVirtualFaxes1, true, true,
         "tray_menu_calls_and_virtual_faxes"},
        {"calls off from the Fax menu", w->FaxMonitor1, false, true, "tray_menu_virtual_faxes"},
        {"virtual faxes off from the Fax menu", w->MonitorVirtualFaxActivity1, false, false, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.command) step.command->trigger();
        ASSERT_EQ(w->Connections().CallMonitorOn(), step.calls);
        ASSERT_EQ(w->VFMonitoring(), step.vf);
        const QString calls = step.calls ? "Stop Monitoring Calls" : "Monitor Incoming Calls";
        const QString vf = step.vf ? "Stop Monitoring Virtual Faxes" : "Monitor Virtual Faxes";
        QStringList tray;
        for (QAction* a : w->IconMenu->actions()) {
            if (a->isSeparator()) continue;
            tray << a->text();
            EXPECT_FALSE(a->isCheckable() || a->isChecked()) << a->text().toStdString();
        }
        // Comparing the whole list fixes the order of the items too, not just their captions.
        EXPECT_EQ(tray, QStringList({"Show Window", "Settings...", calls, vf, "Check Email", "Quit"}));
        // The Fax menu's items read as the tray's.
        for (QAction* a : {w->FaxMonitor1, w->MonitorVirtualFaxActivity1})
            EXPECT_FALSE(a->isCheckable() || a->isChecked()) << a->text().toStdString();
        EXPECT_EQ(w->FaxMonitor1->text(), calls);
        EXPECT_EQ(w->MonitorVirtualFaxActivity1->text(), vf);
        // The last step has no picture, as the menu then reads as it did at the start.
        if (step.shot) {
            // popup returns at once, unlike exec, so the events have to be run for the menu to be
            // drawn before it is grabbed.
            w->IconMenu->popup(QPoint(0, 0));
            QApplication::processEvents();
            Screenshot(w->IconMenu, step.shot);
            w->IconMenu->hide();
        }
    }
}

TEST_F(CallMonitoring, SetUpFailureLeavesMonitoringOffAndUnticked) {
    auto w = MakeWindow();
    // The line refuses its set-up, so the click must end with one error message and the idle
    // state, not with a half-started monitor.
    w->line->fail_init = true;
    w->FaxMonitor1->trigger();
    EXPECT_FALSE(w->Connections().CallMonitorOn());
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_EQ(
        prompts_.errors[0],
        "Could not complete setup for fax receiving.  The modem port may be in use by another process.");
    EXPECT_EQ(w->StatusPanels[0]->text(), "Ready");
    EXPECT_FALSE(w->MonitoringCalls);
    // The next click tries again.
    w->line->fail_init = false;
    // Because the failed try left monitoring off, this trigger switches it on; had the state stuck
    // at on, it would switch it off instead.
    w->FaxMonitor1->trigger();
    EXPECT_TRUE(w->Connections().CallMonitorOn());
    EXPECT_TRUE(w->MonitoringCalls);
}

TEST_F(CallMonitoring, NoModemSetSaysSoAndTouchesNoLine) {
    auto w = MakeWindow();
    app::Globals().ComPort = "";
    // With the question allowed, its absence below can only come from the missing modem and not
    // from the setting.
    app::Globals().NeverForward = false;
    w->FaxMonitor1->trigger();
    EXPECT_FALSE(w->Connections().CallMonitorOn());
    EXPECT_FALSE(w->MonitoringCalls);
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].startsWith("No modem is set.")) << prompts_.errors[0].toStdString();
    EXPECT_TRUE(prompts_.asked.empty()) << "no forwarding question without a modem";
    // An empty port name shows that set-up stopped before anything was passed to the line.
    EXPECT_TRUE(w->line->port_name.empty());
}

TEST_F(CallMonitoring, ForwardingQuestion) {
    // The last row has a Yes waiting and recipients ready, yet must neither ask nor forward: a
    // restart after a job skips the question altogether.
    struct Row {
        const char* what;
        bool rearm_without_asking;
        Prompts::Answer answer;
        bool recipients_chosen;
        bool asked, dialog, forwarding;
    } rows[] = {
        {"No", false, Prompts::Answer::No, false, true, false, false},
        {"Yes, recipients chosen", false, Prompts::Answer::Yes, true, true, true, true},
        {"Yes, dialog cancelled", false, Prompts::Answer::Yes, false, true, true, false},
        {"restarted after a job: not asked, off", true, Prompts::Answer::Yes, true, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Assigning a fresh object clears the records of the row before while the address handed
        // to the window stays the same.
        prompts_ = ScriptedPrompts{};
        auto w = MakeWindow();
        app::Globals().NeverForward = false;
        // Must be set before MonitorOn, since the question is put while monitoring is being
        // switched on.
        w->ConnectionManager->SetRearmWithoutAsking(r.rearm_without_asking);
        w->choose_recipients = r.recipients_chosen;
        prompts_.answers = {r.answer};
        MonitorOn(*w);
        EXPECT_EQ(prompts_.asked.size(), r.asked ? 1u : 0u);
        if (r.asked) {
            EXPECT_EQ(prompts_.asked[0], "Do you want to forward received faxes via email ?");
        }
        EXPECT_EQ(w->recipient_dialogs, r.dialog ? 1 : 0);
        EXPECT_EQ(w->ConnectionManager->ForwardReceivedFaxes(), r.forwarding);
        w->FaxMonitor1->trigger();
    }
}

TEST_F(CallMonitoring, ForwardingAddressesComeFromTheRecipientDialogInMailMode) {
    auto w = MakeWindow();
    app::Globals().NeverForward = false;
    w->use_recipient_dialog = true;
    // Starts out true so that the check for false further down proves that choosing addresses
    // cleared it.
    w->Job().JobFromQueue = true;
    ASSERT_TRUE(w->Job().FmSelect);
    // These start false, so the checks after MonitorOn also fail if the dialog was never run.
    bool mail_route = false, routing_fixed = false, mail_mode = false;
    // The dialog's state is read while it is being answered, because the routing group is enabled
    // again once it has finished. The locals are captured by reference, which holds since the
    // dialog runs inside MonitorOn.
    w->Job().FmSelect->Execute = [&](app::TFmSelect& d) {
        mail_route = d.rbSendByAttachment->isChecked();
        routing_fixed = !d.RoutingGroup->isEnabled();
        mail_mode = d.Mode == app::TFmSelect::ListMode::Email;
        d.Edit1->setText("Boss");
        d.Edit2->setText("boss@example.com");
        // Accepted stands for the OK button, and the two edits above supply the one recipient.
        return int(QDialog::Accepted);
    };
    prompts_.answers = {Prompts::Answer::Yes};
    MonitorOn(*w);
    EXPECT_TRUE(mail_route);
    EXPECT_TRUE(routing_fixed);
    EXPECT_TRUE(mail_mode);
    EXPECT_FALSE(w->Job().JobFromQueue);
    EXPECT_TRUE(w->Job().FmSelect->RoutingGroup->isEnabled());
    EXPECT_TRUE(w->ConnectionManager->ForwardReceivedFaxes());
    ASSERT_EQ(w->Job().Recipients->size(), 1);
    EXPECT_EQ(w->Job().Recipients->at(0)->Email, "boss@example.com");
}

// The daily counter: 001 first, 002 after a failed call, 001 again on a new day.
TEST_F(CallMonitoring, ReceivedFilesAreNumberedPerDay) {
    auto w = MakeWindow();
    MonitorOn(*w);
    ScriptedLine& line = *w->line;
    std::string first = line.BeginCall();
    EXPECT_EQ(first, (Received() / "031426001.apf").string());
    test::WriteFile(first, "partial");
    // The failed call still uses up its number: the counter moves to 2 and the call gets a log
    // record.
    line.OnFaxError(-8068);
    EXPECT_EQ(app::NextReceiveFileNumber(), 2);
    auto log = ReceivedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].number, "REMOTE 1");
    // The log field takes the first 20 characters of the error text, while the status panel below
    // shows it whole.
    EXPECT_EQ(log[0].status, fax::FaxErrorText(-8068).substr(0, 20));
    EXPECT_EQ(w->StatusPanels[0]->text().toStdString(), fax::FaxErrorText(-8068));
    EXPECT_TRUE(fs::exists(first)); // the partial file stays

    EXPECT_EQ(line.BeginCall(), (Received() / "031426002.apf").string());
    line.OnFaxError(-8068);

    // Five minutes into the next day the numbering starts over, although two numbers were used the
    // day before.
    now_ = QDateTime(QDate(2026, 3, 15), QTime(0, 5));
    EXPECT_EQ(line.BeginCall(), (Received() / "031526001.apf").string());

    // A counter file that was lost: names of faxes already there are passed over.
    fs::remove(Root() / "SentFax.ini");
    // Without the counter the search starts again at 001. A TIFF of that name already exists, so
    // 002 is given even though the new file would end in .apf.
    test::WriteFile(Received() / "031526001.tif", "an earlier fax");
    EXPECT_EQ(line.BeginCall(), (Received() / "031526002.apf").string());
}

TEST_F(CallMonitoring, AReceivedFaxBecomesALoggedTiffAndTheLineIsRearmed) {
    app::Globals().AutoPrintIncomingFaxes = true;
    auto w = MakeWindow();
    // Set on both sides of the creation, so that it holds whatever the window's start makes of the
    // global.
    app::Globals().AutoPrintIncomingFaxes = true;
    MonitorOn(*w);
    // Chosen directly, because NeverForward=1 in the settings means that nobody is asked.
    w->ConnectionManager->SetForwardReceivedFaxes(true);
    ScriptedLine& line = *w->line;
    std::string apf = line.BeginCall();
    // The scripted line writes no fax data itself, so the test puts a three-page fax under the
    // name the line was given.
    MakeApf(apf, 3, 120, false, home_.path());
    EXPECT_EQ(w->Receiver().RemoteId, "REMOTE 1");
    // A result of 0 is a good session and sets off the whole chain checked below: conversion, log,
    // mail, print and re-arming.
    line.Finish(0);

    fs::path tif = Received() / "031426001.tif";
    ASSERT_TRUE(fs::exists(tif));
    // The APF goes once the TIFF exists; compare the failed conversion below, where it is kept.
    EXPECT_FALSE(fs::exists(apf));
    int pages = 0;
    ASSERT_EQ(imaging::TiffPageCount(tif, pages), 0);
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(w->LastApfPages, 3);
    // The working files went to the data root's Temp folder, and are gone.
    EXPECT_FALSE(fs::exists(Root() / "Temp" / "zzwork1.tif"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "zzwork1.tif"));
    auto log = ReceivedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].file, "031426001.tif");
    EXPECT_EQ(log[0].status, "Ok");
    EXPECT_EQ(log[0].number, "REMOTE 1");
    EXPECT_EQ(log[0].name, "HOME");
    EXPECT_EQ(app::NextReceiveFileNumber(), 2);
    // Mailed first, then printed.
    EXPECT_EQ(w->events, (std::vector<std::string>{"forward " + tif.string(), "print " + apf}));
    // The new TIFF is also the document now open in the image tab.
    EXPECT_EQ(w->ImageTab().CurrentDocument, tif.string());
    // Re-armed without the question, forwarding kept as chosen.
    EXPECT_TRUE(w->ConnectionManager->RearmWithoutAsking());
    EXPECT_TRUE(w->ConnectionManager->ForwardReceivedFaxes());
    // One start came from MonitorOn and the second from re-arming after the fax.
    EXPECT_EQ(line.starts, 2);
    EXPECT_TRUE(w->Connections().CallMonitorOn());
    EXPECT_TRUE(w->CoolTrayIcon1->CycleIcons());

    // The tray keeps blinking across faxes until the received list is entered.
    std::string next = line.BeginCall();
    MakeApf(next, 1, 60, true, home_.path());
    line.Finish(0);
    EXPECT_TRUE(fs::exists(Received() / "031426002.tif"));
    EXPECT_TRUE(w->CoolTrayIcon1->CycleIcons());
    // Entering the received list is what ends the blinking; a further fax does not.
    w->RecvViewEnter();
    EXPECT_FALSE(w->CoolTrayIcon1->CycleIcons());
}

// The caller's id is 20 raw bytes from the line: control characters in it reach neither the
// received log nor the screen.
TEST_F(CallMonitoring, AStationIdWithControlCharactersShowsClean) {
    auto w = MakeWindow();
    MonitorOn(*w);
    ScriptedLine& line = *w->line;
    // CR, LF and escape each turn into a space and the delete at the end is trimmed away, which
    // leaves two spaces before 0100 and one before [2J. Both ids must be set before BeginCall, as
    // the status window shows the number from then on.
    line.remote_id = "+1 555\r\n0100\x1b[2J\x7f";
    line.station_id = "\x07HOME\t";
    std::string apf = line.BeginCall();
    EXPECT_EQ(w->Receiver().FmReceiveFaxStatus->lblFrom->text(), "+1 555  0100 [2J");
    MakeApf(apf, 1, 60, true, home_.path());
    line.Finish(0);
    auto log = ReceivedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].number, "+1 555  0100 [2J");
    EXPECT_EQ(log[0].name, "HOME");
    app::HistoryList& list = w->ListOf(w->RecvView);
    // The window's own list already has the new row, without being reopened.
    ASSERT_EQ(list.RowCount(), 1);
    bool number_shown = false;
    // The number is looked for in every column, so the test does not depend on the column order,
    // and each cell is checked for control characters on the way.
    for (int column = 0; column < w->RecvView->model()->columnCount(); ++column) {
        const QString text = list.Text(0, column);
        number_shown = number_shown || text == "+1 555  0100 [2J";
        for (const QChar c : text)
            EXPECT_GE(c.unicode(), 0x20) << column;
    }
    EXPECT_TRUE(number_shown);
}

TEST_F(CallMonitoring, AFaxThatCannotBeConvertedIsKeptAndLogged) {
    auto w = MakeWindow();
    MonitorOn(*w);
    ScriptedLine& line = *w->line;
    std::string apf = line.BeginCall();
    // The opening bytes look like an APF but no pages follow, so the session ends well and the
    // conversion is what fails.
    test::WriteFile(apf, "APF10\x1a but not really");
    line.Finish(0);
    // The APF is then the only copy of the fax, so it has to stay.
    EXPECT_TRUE(fs::exists(apf));
    EXPECT_FALSE(fs::exists(Received() / "031426001.tif"));
    auto log = ReceivedLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].status, "Not converted");
    EXPECT_EQ(line.starts, 2); // re-armed all the same
    // The number counts as used, so the next call cannot overwrite the file that was kept.
    EXPECT_EQ(app::NextReceiveFileNumber(), 2);
}

TEST_F(CallMonitoring, ASessionEndingInAnErrorDeletesItsFileAndRearms) {
    auto w = MakeWindow();
    MonitorOn(*w);
    ScriptedLine& line = *w->line;
    std::string apf = line.BeginCall();
    test::WriteFile(apf, "partial");
    // An error passed to Finish deletes the partial file and logs nothing, whereas OnFaxError in
    // the numbering test keeps the file and logs the call.
    line.Finish(-8069);
    EXPECT_FALSE(fs::exists(apf));
    EXPECT_TRUE(ReceivedLog().empty());
    EXPECT_EQ(line.starts, 2);
}

TEST_F(CallMonitoring, SwitchingMonitoringOffMidSessionNeitherLogsNorRearms) {
    auto w = MakeWindow();
    MonitorOn(*w);
    ScriptedLine& line = *w->line;
    std::string apf = line.BeginCall();
    // A complete fax lies ready, so the empty log below is due to monitoring being off and not to
    // a bad file.
    MakeApf(apf, 1, 60, false, home_.path());
    w->FaxMonitor1->trigger(); // off: the session is cancelled (-6005)
    EXPECT_EQ(line.cancels, 1);
    line.Finish(0); // a finish that comes all the same
    EXPECT_TRUE(ReceivedLog().empty());
    // Still the one start from MonitorOn: a late finish must not switch the line back on.
    EXPECT_EQ(line.starts, 1);
    EXPECT_FALSE(w->Connections().CallMonitorOn());
    EXPECT_FALSE(w->CoolTrayIcon1->CycleIcons());
}

TEST_F(CallMonitoring, StatusWindowShowsTheSession) {
    auto w = MakeWindow();
    MonitorOn(*w);
    ScriptedLine& line = *w->line;
    // The beginning of a call is what brings the status window up.
    line.BeginCall();
    ASSERT_TRUE(w->Receiver().FmReceiveFaxStatus);
    app::TFmReceiveFaxStatus& s = *w->Receiver().FmReceiveFaxStatus;
    EXPECT_TRUE(s.isVisible());
    EXPECT_EQ(s.windowTitle(), "Receiving Fax");
    EXPECT_EQ(s.lblFrom->text(), "REMOTE 1");
    struct Row {
        int code;
        bool fine;
        const char* text;
    } rows[] = {{22, false, "Answering Call..."}, {40, true, "Getting Session Parameters"},
                {24, true, "Get Page Data"},      {26, true, "Checking pages..."},
                {43, true, "Completed"},          {99, true, "Completed"}};
    // The window is fed through the line's fields, read when OnFaxStatus fires. The checks after
    // the loop see the last row, hence High for its fine resolution.
    for (const Row& r : rows) {
        line.status = r.code;
        line.fine = r.fine;
        line.bytes = 1234567;
        line.page = 2;
        line.session_bps = 14400;
        line.OnFaxStatus(false, false);
        EXPECT_EQ(s.StatusBar1->currentMessage(), r.text) << r.code;
    }
    EXPECT_EQ(s.lblResolution->text(), "High");
    // Byte count and speed are shown with thousands separators.
    EXPECT_EQ(s.lblBytes->text(), "1,234,567");
    EXPECT_EQ(s.lblPage->text(), "2");
    EXPECT_EQ(s.lblSpeed->text(), "14,400 Bps");
    // The button puts the window away and leaves the call running.
    s.Button1->click();
    EXPECT_FALSE(s.isVisible());
    EXPECT_TRUE(line.session); // the session goes on
}

// Normal fax resolution has half the vertical density of fine, so each normal line is written
// twice to keep the page's proportions.
TEST_F(CallMonitoring, ConversionDoublesNormalResolutionAndKeepsFine) {
    auto w = MakeWindow();
    fs::create_directories(Received());
    struct Row {
        int pages;
        bool fine;
    } rows[] = {{1, false}, {1, true}, {3, false}, {2, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.pages) + (r.fine ? " fine" : " normal"));
        fs::path apf = Received() / "conv.apf", tif = Received() / "conv.tif";
        MakeApf(apf, r.pages, 100, r.fine, home_.path());
        // The expected heights are taken from the APF's own records and not from the number passed
        // to MakeApf.
        std::vector<ApfPage> apf_pages = ReadApfPages(apf);
        ASSERT_TRUE(w->ConvertApfToTiff(apf.string(), tif.string()));
        EXPECT_EQ(w->LastApfPages, r.pages);
        std::vector<imaging::PageInfo> infos;
        ASSERT_EQ(imaging::ReadPageInfos(tif, infos), 0);
        if (r.pages == 1) {
            ASSERT_EQ(infos.size(), 1u);
        } else {
            ASSERT_EQ(infos.size(), std::size_t(r.pages));
        }
        for (std::size_t i = 0; i < infos.size(); ++i) {
            // One record per coded line, then the end-of-page record.
            std::uint32_t lines = static_cast<std::uint32_t>(apf_pages.at(i).records.size() - 1);
            // A page of 101 records has 100 lines: the TIFF is 200 rows high in normal resolution
            // and 100 in fine.
            EXPECT_EQ(infos[i].height, r.fine ? lines : 2 * lines) << "page " << i + 1;
            // 1728 dots is the standard width of a fax line.
            EXPECT_EQ(infos[i].width, 1728u);
        }
        // The next row uses the same two names, so a leftover TIFF could pass for its result.
        fs::remove(apf);
        fs::remove(tif);
    }
    // Four conversions have run by now and none may leave a working file behind.
    EXPECT_TRUE(fs::is_empty(Root() / "Temp"));

    // A damaged file: no TIFF, and nothing left behind.
    fs::path bad = Received() / "bad.apf", bad_tif = Received() / "bad.tif";
    test::WriteFile(bad, std::string(200, 'x'));
    EXPECT_FALSE(w->ConvertApfToTiff(bad.string(), bad_tif.string()));
    EXPECT_FALSE(fs::exists(bad_tif));
    // The damaged source stays, so nothing received is lost by a failed conversion.
    EXPECT_TRUE(fs::exists(bad));
}

} // namespace
} // namespace ov::test

namespace ov::test {
namespace {

// A listener that keeps posting to the main window until it is asked to end.
struct PostingListener : app::TVFListener {
    explicit PostingListener(QObject* window) : window_(window) {}
    // Runs in the listener's own thread. The queued call hands the empty lambda to the window's
    // thread, so window_ must stay alive until this loop has ended.
    void run() override {
        while (!isInterruptionRequested()) {
            QMetaObject::invokeMethod(
                window_, [] {}, Qt::QueuedConnection);
            // Lets the test see that the thread is really running and posting.
            ++posts;
            msleep(2);
        }
        // Set after the last post, so true means that the loop is over and window_ is no longer
        // used.
        ended = true;
    }
    QObject* window_;
    // Both are written in the listener's thread and read in the test's, so they are atomic.
    std::atomic<int> posts{0};
    std::atomic<bool> ended{false};
};

TEST_F(CallMonitoring, TheListenerEndsBeforeTheWindowDoes) {
    {
        auto w = MakeWindow();
        auto* listener = new PostingListener(w.get());
        // Ownership passes to the connection manager here; the raw pointer is kept just to watch
        // the thread.
        w->ConnectionManager->AdoptListener(std::unique_ptr<app::TVFListener>(listener));
        listener->start();
        w->ConnectionManager->SetVFMonitoring(true);
        // No events are processed while waiting, so at least five posts are on their way to the
        // window when it is closed.
        while (listener->posts < 5)
            QThread::msleep(1);
        EXPECT_TRUE(w->close());
        EXPECT_TRUE(listener->ended); // joined by the close, not only asked
    }
    // A window that goes without the close still joins its listener first.
    auto w = MakeWindow();
    auto* listener = new PostingListener(w.get());
    w->ConnectionManager->AdoptListener(std::unique_ptr<app::TVFListener>(listener));
    listener->start();
    while (listener->posts < 5)
        QThread::msleep(1);
    // The listener goes with the window, so its pointer must not be read after this. Were the
    // thread still running, it would post to a destroyed object.
    w.reset();
    // Qt drops the events posted to an object when that object is destroyed, so this must run
    // without touching the old window.
    QApplication::processEvents(); // posts left in the queue go with the window
}

} // namespace
} // namespace ov::test
