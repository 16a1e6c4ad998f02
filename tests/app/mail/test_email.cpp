// The e-mail part against real servers on loopback (aiosmtpd asking for a login, dovecot): faxes
// mailed by the job route and forwarded, the mailbox read, saved, answered and cleaned up, free
// e-mail, the credentials question, Cancel and time-outs. Messages are read back with Python's
// email package, zips with unzip.
#include "app/mail/email_part.h"
#include "tests/app/fake_send_window.h"
#include "tests/app/main_window_fixture.h"
#include "tests/peers/mail/mail_servers.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <gtest/gtest.h>

namespace ov::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Its using-declaration makes ProcessQueueItem callable from the tests, so a queued job can be run
// directly, without waiting for the queue timer to pick it up.
class EmailWindow : public TestMainWindow {
public:
    using TestMainWindow::TestMainWindow;
    using TfmOV2Main::ProcessQueueItem;
};

// Fixture that joins one real SMTP server, one real POP3 server and a main window through a single
// Mailbox. Tests either drive dialogs through callbacks that stand in for the modal loops, or call
// the e-mail part directly, then check what reached the mailbox, the log files and the recorded
// prompts.
class EmailTest : public MainWindowTest {
protected:
    // The ini file must exist before FormCreate runs, while the server addresses and the login go
    // into the globals afterwards, so nothing done during creation can replace them. A failed
    // assertion here skips the test body, but TearDown still runs and copes with a window that was
    // never made.
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_EQ(smtp_.Error(), "");
        ASSERT_EQ(pop_.Error(), "");
        WriteIni("usedialupnetworking=0\nmailtimeout=20\n");
        window_ = std::make_unique<EmailWindow>(QStringList{}, &prompts_);
        window_->FormCreate();
        QApplication::processEvents();
        window_->Job().MonitorOffWaitMs = 50;
        app::Settings& s = app::Globals();
        s.mailserver = smtp_.Address();
        s.popserver = pop_.Address();
        s.mailaddress = "fax@example.com";
        s.mailname = "Front Desk";
        s.mailuser = "alice";
        s.poppassword = "pop-secret";
        // Attachments go out as plain files unless a test turns zipping on for itself.
        s.ZipAttachments = false;
        // The order matters: tests pick recipients by row, with Ann at 0, Bob at 1 and Cid at 2.
        // An entry added later becomes the fourth record.
        app::SaveAddressBook({{"Ann", "555-0101", "ann@example.com"},
                              {"Bob", "555-0102", "bob@example.com"},
                              {"Cid", "555-0103", "cid@example.com"}});
    }
    // The window goes first, while the base fixture's state and both servers still exist; the
    // servers are members and outlive TearDown.
    void TearDown() override {
        window_.reset();
        MainWindowTest::TearDown();
    }
    app::TEmailPart& Mail() { return window_->Email(); }

    // A captured job: its APF file and TIFF twin in "SentFaxes", queued.
    std::string Queue(const std::string& name) {
        fs::path dir = app::Globals().SentFaxesDir;
        fs::create_directories(dir);
        std::string apf = (dir / (name + ".apf")).string();
        // The APF holds only placeholder bytes. The e-mail tests compare the TIFF twin, which is
        // found by the same stem with another extension.
        WriteFile(apf, "apf");
        WriteFile((dir / (name + ".tif")).string(), tiff_);
        window_->Queue().AddToQueue(1, apf);
        return apf;
    }
    // Fills the job's recipient list without the selection dialog, for tests that call the e-mail
    // part directly. The record is handed over to the list and is not freed here.
    void Recipient(const std::string& name, const std::string& email) {
        auto* r = new app::RecipientRecord;
        r->SetName(name);
        r->SetEmail(email);
        window_->Job().Recipients->append(r);
    }
    // Waits for the first delivery, then requires that it is the only one. EXPECT is used because
    // ASSERT cannot return from a function with a value, so the empty case is handled by hand
    // before front() is called.
    MessageView OnlyMessage() {
        EXPECT_TRUE(box_.WaitForMessages(1, 60000));
        EXPECT_EQ(box_.Messages().size(), 1u);
        if (box_.Messages().empty()) return {};
        return ReadMessage(box_.Messages().front());
    }
    // A log file that does not exist counts as an empty log, so a test can check that nothing was
    // recorded without a file having been created.
    std::vector<app::FaxLogRecord> SentLog() {
        if (!fs::exists(app::Globals().SentLogFile)) return {};
        return app::ReadRecordFile<app::FaxLogRecord>(app::Globals().SentLogFile);
    }
    // Writes a PNG of the widget into the build's screenshot folder.
    static void Screenshot(QWidget* w, const char* name) {
        QDir().mkpath(OV_SCREENSHOT_DIR);
        w->grab().save(QString(OV_SCREENSHOT_DIR) + "/" + name + ".png");
    }

    // In base64 these 90,000 bytes become 120,000 characters plus line ends, so the attachment is
    // a transfer of some size and its listed message size needs thousands separators.
    const std::string tiff_ = TestFileBytes(90000);
    // Declared before the two servers because both are constructed with it. Members are destroyed
    // in reverse order, so the mailbox also outlives them.
    Mailbox box_;
    // The login matches mailuser and poppassword from SetUp: the tests expect sending to log in
    // with the same pair as reading.
    SmtpServer smtp_{box_, {nullptr, "alice", "pop-secret"}};
    Pop3Server pop_{box_};
    std::unique_ptr<EmailWindow> window_;
};

// --- Faxes by e-mail ---

TEST_F(EmailTest, AJobGoesToTwoRecipientsInOneMessageWithTheTiffByteForByte) {
    const std::string apf = Queue("Fax0101260001");
    // The answer is installed before the job runs, because ProcessQueueItem opens the recipient
    // dialog itself and returns only after the job is done.
    AnswerRecipients(window_->Job().FmSelect, [](app::TFmSelect& d) {
        d.rbSendByAttachment->click();
        d.ListView1->topLevelItem(0)->setSelected(true);
        d.ListView1->topLevelItem(1)->setSelected(true);
    });
    window_->ProcessQueueItem(apf);

    const MessageView m = OnlyMessage();
    ASSERT_TRUE(m.ok) << m.error;
    EXPECT_EQ(m.to, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
    EXPECT_EQ(m.to_names, (std::vector<std::string>{"Ann", "Bob"}));
    EXPECT_EQ(m.from, std::vector<std::string>{"fax@example.com"});
    EXPECT_EQ(m.from_names, std::vector<std::string>{"Front Desk"});
    EXPECT_EQ(m.subject, "Fax Received: Fax0101260001.tif");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].name, "Fax0101260001.tif");
    // Compared with == inside EXPECT_TRUE so that a failure prints the short message and not
    // 90,000 bytes twice.
    EXPECT_TRUE(m.attachments[0].data == tiff_) << "the attachment differs from the TIFF";
    // Two recipients must share one SMTP transaction; one transaction each would give two here and
    // two messages in the mailbox.
    ASSERT_EQ(smtp_.Transactions().size(), 1u);
    EXPECT_EQ(smtp_.Transactions()[0].auth_user, "alice"); // the mail user logs in

    EXPECT_EQ(QueueRowStatus(window_->QueueView, apf), "Sent via Email");
    const auto log = SentLog();
    ASSERT_EQ(log.size(), 1u); // one record, with the last recipient
    EXPECT_EQ(log[0].name, "Bob");
    EXPECT_EQ(log[0].number, "bob@example.com");
    EXPECT_EQ(log[0].file, "Fax0101260001.tif");
    EXPECT_EQ(log[0].status, "Sent via Email");
    // Sending must not consume the TIFF, which still has to be there after the job is marked as
    // sent.
    EXPECT_TRUE(fs::exists(fs::path(apf).replace_extension(".tif")));
    // The progress window keeps its text and bar position after it is hidden, so both can be
    // checked once the send has returned.
    const QString memo = Mail().FmProgress->Memo1->toPlainText();
    for (const char* line : {"Forwarding to: Bob - bob@example.com", "Connecting to Mail Server...",
                             "Connected to Mail Server", "Sending Mail...", "Mail Sent"})
        EXPECT_TRUE(memo.contains(line)) << line << "\n" << memo.toStdString();
    EXPECT_EQ(Mail().FmProgress->ProgressBar1->value(), 100);
    EXPECT_FALSE(Mail().FmProgress->isVisible());
    EXPECT_TRUE(prompts_.warned.empty() && prompts_.errors.empty());
}

// Calls SendFaxByEmail without the job route, so the recipient comes from the list filled by hand
// and the return value can be checked directly.
TEST_F(EmailTest, ZippedAttachmentPassesUnzipAndTheZipIsRemoved) {
    app::Globals().ZipAttachments = true;
    const std::string apf = Queue("Fax0101260002");
    Recipient("Ann", "ann@example.com");
    ASSERT_TRUE(Mail().SendFaxByEmail(apf));
    // The progress window tells of the zipping.
    const QString memo = Mail().FmProgress->Memo1->toPlainText();
    EXPECT_TRUE(memo.contains("Compessing Fax0101260002.tif\n")) << memo.toStdString();
    EXPECT_TRUE(memo.contains("Fax0101260002.tif Compressed\n")) << memo.toStdString();

    const MessageView m = OnlyMessage();
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].name, "Fax0101260002.zip");
    EXPECT_EQ(m.subject, "Fax Received: Fax0101260002.zip");
    TempDir out;
    WriteFile(out / "got.zip", m.attachments[0].data);
    // The -t option makes unzip verify the checksum of every entry, which catches a damaged
    // archive before its content is compared.
    auto test = test::Run({"unzip", "-t", (out / "got.zip").string()});
    EXPECT_EQ(test.exit_code, 0) << test.out;
    // zipinfo -1 prints bare entry names, one a line. An exact match therefore proves a single
    // entry that is stored without any directory path.
    auto names = test::Run({"zipinfo", "-1", (out / "got.zip").string()});
    EXPECT_EQ(names.out, "Fax0101260002.tif\n");
    auto content = test::Run({"unzip", "-p", (out / "got.zip").string()});
    EXPECT_TRUE(content.out == tiff_) << "the zipped TIFF differs";
    // The archive is only a means of transport: the zip beside the TIFF must be gone after the
    // send, and the TIFF must remain.
    EXPECT_FALSE(fs::exists(fs::path(apf).replace_extension(".zip")));
    EXPECT_TRUE(fs::exists(fs::path(apf).replace_extension(".tif")));
}

// The server accepts the connection but never speaks, so the send can end only by its own
// time-out. Zipping is on so that the cleanup of the archive is checked on the failure path as
// well.
TEST_F(EmailTest, AFailedSendKeepsTheTiffAndLogsTheFailure) {
    SilentServer silent;
    app::Globals().mailserver = silent.Address();
    app::Globals().mailtimeout = 2;
    app::Globals().ZipAttachments = true;
    const std::string apf = Queue("Fax0101260003");
    AnswerRecipients(window_->Job().FmSelect, [](app::TFmSelect& d) {
        d.rbSendByAttachment->click();
        d.ListView1->topLevelItem(2)->setSelected(true);
    });
    const auto start = Clock::now();
    window_->ProcessQueueItem(apf);
    // The time-out is 2 seconds; the limit of 10 leaves room for zipping and a slow machine while
    // still catching a send that ignores the setting.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

    EXPECT_EQ(QueueRowStatus(window_->QueueView, apf), "Not Sent");
    EXPECT_EQ(SentLogEntries(), (std::vector<std::pair<std::string, std::string>>{{"Cid", "Email Failed"}}));
    EXPECT_TRUE(fs::exists(fs::path(apf).replace_extension(".tif")));
    EXPECT_FALSE(fs::exists(fs::path(apf).replace_extension(".zip")));
    EXPECT_TRUE(prompts_.warned.empty() && prompts_.errors.empty()); // a queued job asks nobody
    EXPECT_FALSE(Mail().FmProgress->isVisible());
}

// Forwarding goes through the mail service of the window and not through the queue. The message
// looks like that of a sent job, but the sent log must stay empty, since the fax was received and
// not sent.
TEST_F(EmailTest, AForwardedFaxWritesNoSentRecord) {
    fs::create_directories(app::Globals().ReceivedFaxesDir);
    const std::string tif = app::Globals().ReceivedFaxesDir + "/121726001.tif";
    WriteFile(tif, tiff_);
    Recipient("Ann", "ann@example.com");
    window_->ConnectionManager->SetForwardReceivedFaxes(true);
    window_->Services().mail->SendReceivedFaxByEmail(tif);

    const MessageView m = OnlyMessage();
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_TRUE(m.attachments[0].data == tiff_);
    EXPECT_EQ(m.subject, "Fax Received: 121726001.tif");
    EXPECT_TRUE(SentLog().empty());
    EXPECT_TRUE(Mail().FmProgress->Memo1->toPlainText().startsWith("Forwarding Received Fax...\n\n"));
}

// --- The mailbox ---

std::string HostileMessage(const std::string& tiff) {
    // Builds one base64 attachment; the caller supplies the raw filename parameter, so each part
    // can carry its own quoting and path form.
    auto part = [](const std::string& disposition, const std::string& data) {
        return "--XX\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
               "Content-Disposition: attachment; " +
               disposition + "\r\n\r\n" + QByteArray::fromStdString(data).toBase64().toStdString() + "\r\n";
    };
    // Four attachments whose names try different forms: a plain one, one with parent directories,
    // one with a drive path and one as an encoded word. In the third, the C++ literal yields
    // doubled backslashes, which the header's quoted string reduces to C:\x\y.tif. The line end
    // before each boundary belongs to the boundary, so the body text has no trailing newline.
    return "From: Bob <bob@example.com>\r\nSubject: Scans for you\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\n"
           "--XX\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe scans, <b>as promised</b>.\r\n" +
           part("filename=\"scan.tif\"", tiff) + part("filename=\"../../evil.tif\"", "evil") +
           part("filename=\"C:\\\\x\\\\y.tif\"", "drive") +
           part("filename=\"=?UTF-8?B?Li4vYS9iLnRpZg==?=\"", "encoded") + "--XX--\r\n";
}

// Runs a whole mailbox session inside the ExecuteMailbox callback, which takes the place of the
// modal loop. Checks that depend on the session being over, such as the deletion on the server,
// come after ReadEmail1Click returns.
TEST_F(EmailTest, MailboxListsSavesRepliesAndDeletes) {
    // Delivery order fixes both the rows and the server's message numbers, so the messages are
    // rows 0, 1 and 2 below.
    box_.Deliver("From: Ann <ann@example.com>\r\nSubject: First\r\n\r\nHello\r\n");
    box_.Deliver(HostileMessage(tiff_));
    box_.Deliver("From: cid@example.com\r\nSubject: =?UTF-8?Q?Dritte_Nachricht_=C3=BC?=\r\n\r\nbye\r\n");
    const fs::path attachments = Root() / "Attachments";
    QString reply_to, reply_subject;
    // The callback notes what the reply window was filled with and then rejects it, so no reply is
    // sent and the mailbox holds only the delivered messages.
    window_->Email().FmRegMail->Execute = [&](app::TFmRegMail& w) {
        reply_to = w.Edit1->text();
        reply_subject = w.Edit2->text();
        return int(QDialog::Rejected);
    };
    bool shown = false;
    Mail().ExecuteMailbox = [&](app::TFmEmail& m) {
        shown = true;
        m.show();
        EXPECT_EQ(m.ListView1->topLevelItemCount(), 3);
        EXPECT_EQ(m.StatusBar1->currentMessage(), "3 Message(s)");
        EXPECT_EQ(m.ListView1->topLevelItem(0)->text(0), "ann@example.com");
        EXPECT_EQ(m.ListView1->topLevelItem(1)->text(1), "Scans for you");
        EXPECT_EQ(m.ListView1->topLevelItem(2)->text(1), "Dritte Nachricht ü");
        // Sizes as "###,###,###,##0".
        EXPECT_TRUE(QRegularExpression("^[1-9][0-9]{0,2}(,[0-9]{3})+$")
                        .match(m.ListView1->topLevelItem(1)->text(2))
                        .hasMatch())
            << m.ListView1->topLevelItem(1)->text(2).toStdString();
        // The text delivered for the first message is 54 bytes, so its size is below 1,000 and
        // must show no comma.
        EXPECT_TRUE(
            QRegularExpression("^[1-9][0-9]{1,2}$").match(m.ListView1->topLevelItem(0)->text(2)).hasMatch());

        m.ListView1->setCurrentItem(m.ListView1->topLevelItem(1));
        EXPECT_EQ(m.Panel1->text(), "Subject: Scans for you");
        m.ListView1DblClick();
        EXPECT_EQ(m.RichEdit1->toPlainText(), "The scans, <b>as promised</b>."); // shown as plain text
        Screenshot(&m, "email_mailbox");

        // The popup handler sets whether Reply is available from the current selection, so it has
        // to run before the action's state is read.
        m.PopupMenu1Popup();
        EXPECT_TRUE(m.ReplytoSender1->isEnabled());
        m.ReplytoSender1Click();

        // The answer is queued before the click because deleting asks for confirmation while the
        // call is running.
        prompts_.answers.push_back(app::Prompts::Answer::Yes);
        m.ListView1->setCurrentItem(m.ListView1->topLevelItem(2));
        m.DeleteMessage1Click();
        EXPECT_EQ(m.ListView1->topLevelItemCount(), 2);
        m.ListView1->clearSelection();
        m.PopupMenu1Popup();
        EXPECT_FALSE(m.ReplytoSender1->isEnabled());
        return int(QDialog::Accepted);
    };
    Mail().ReadEmail1Click();
    ASSERT_TRUE(shown);

    ASSERT_EQ(prompts_.informed.size(), 1u);
    EXPECT_EQ(prompts_.informed[0].toStdString(), "4 attached files were saved to " + attachments.string());
    EXPECT_TRUE(ReadFile(attachments / "scan.tif") == tiff_);
    EXPECT_EQ(ReadFile(attachments / "evil.tif"), "evil");
    EXPECT_EQ(ReadFile(attachments / "y.tif"), "drive");
    EXPECT_EQ(ReadFile(attachments / "b.tif"), "encoded");
    // Counts every evil.tif below the home folder whose parent is not the attachments folder. The
    // name with ../../ must have been cut to its last part, so the count has to be zero.
    size_t outside = 0;
    for (const auto& e : fs::recursive_directory_iterator(home_.path()))
        outside += e.path().filename() == "evil.tif" && e.path().parent_path() != attachments;
    EXPECT_EQ(outside, 0u);

    EXPECT_EQ(reply_to, "bob@example.com");
    EXPECT_EQ(reply_subject, "Scans for you"); // as it was, without a prefix
    EXPECT_FALSE(Mail().FmRegMail->ReplyPending);

    // The deletion took effect at the logout: the third message is gone, the others stay.
    ASSERT_TRUE(pop_.WaitForLog("Logged out", 60000));
    // Dovecot's logout line gives top=commands/bytes and del=deleted/total. Here top=3/ means each
    // message was listed with a TOP command, and del=1/3 means one of three messages was removed.
    EXPECT_NE(pop_.Log().find("top=3/"), std::string::npos) << pop_.Log();
    EXPECT_NE(pop_.Log().find("del=1/3"), std::string::npos) << pop_.Log();
    EXPECT_EQ(box_.Messages().size(), 2u);
    for (const auto& file : box_.Messages())
        EXPECT_EQ(ReadFile(file).find("Dritte"), std::string::npos);

    EXPECT_TRUE(std::count(prompts_.sounds.begin(), prompts_.sounds.end(), "open.wav"));
    // The queue timer must be running again after the mailbox closes, or later jobs would wait for
    // ever.
    EXPECT_TRUE(window_->Queue().QueueTimer->isActive());
    EXPECT_EQ(window_->StatusPanels[4]->text(), "Timer On");
    EXPECT_FALSE(Mail().FmProgress->isVisible());
}

// Three ways to end without a mailbox window, in one run. The counts build on each other: no login
// with the settings missing, one after the empty mailbox, then an error prompt for the refused
// password.
TEST_F(EmailTest, MissingSettingsEmptyMailboxAndRefusedLogin) {
    bool shown = false;
    Mail().ExecuteMailbox = [&](app::TFmEmail&) {
        shown = true;
        return int(QDialog::Accepted);
    };
    app::Globals().popserver.clear();
    Mail().ReadEmail1Click();
    EXPECT_EQ(prompts_.warned, std::vector<QString>{"You email options have not been set."});
    EXPECT_EQ(prompts_.sounds, std::vector<std::string>{"alert.wav"});
    EXPECT_EQ(pop_.Logins(), 0);

    app::Globals().popserver = pop_.Address();
    Mail().ReadEmail1Click();
    EXPECT_EQ(prompts_.informed, std::vector<QString>{"Your Mailbox is Empty"});
    EXPECT_FALSE(shown);
    EXPECT_EQ(pop_.Logins(), 1);

    app::Globals().poppassword = "wrong";
    Mail().ReadEmail1Click();
    ASSERT_EQ(prompts_.errors.size(), 1u);
    EXPECT_TRUE(prompts_.errors[0].startsWith("Pop Error: ")) << prompts_.errors[0].toStdString();
    EXPECT_TRUE(prompts_.errors[0].contains("Authentication failed")) << prompts_.errors[0].toStdString();
    EXPECT_EQ(prompts_.sounds.back(), "error.wav");
    EXPECT_FALSE(shown);
    EXPECT_TRUE(window_->Queue().QueueTimer->isActive());
}

TEST_F(EmailTest, CredentialsAreAskedWhenNotStoredAndNotKept) {
    app::Globals().poppassword.clear();
    // Starts as true so that the check below passes only if the callback ran and saw the button
    // disabled.
    bool ok_enabled_at_start = true;
    Mail().ExecuteGetMailUser = [&](app::TFmGetMailUser& d) {
        EXPECT_EQ(d.windowTitle(), "Enter User Name and Password");
        EXPECT_EQ(d.Edit1->text(), "alice");
        EXPECT_EQ(d.Edit2->echoMode(), QLineEdit::Password);
        ok_enabled_at_start = d.btnOk->isEnabled();
        d.Edit2->setText("pop-secret");
        EXPECT_TRUE(d.btnOk->isEnabled());
        Screenshot(&d, "email_credentials");
        return int(QDialog::Accepted);
    };
    Mail().ReadEmail1Click();
    EXPECT_FALSE(ok_enabled_at_start);
    EXPECT_EQ(pop_.Logins(), 1);
    EXPECT_EQ(prompts_.informed, std::vector<QString>{"Your Mailbox is Empty"});
    // The typed password serves this one login and must not reach the settings, so the next read
    // asks again.
    EXPECT_EQ(app::Globals().poppassword, "");

    Mail().ExecuteGetMailUser = [](app::TFmGetMailUser&) { return int(QDialog::Rejected); };
    Mail().ReadEmail1Click();
    EXPECT_EQ(pop_.Logins(), 1); // cancelled: no connection
    EXPECT_EQ(prompts_.informed.size(), 1u);
}

// --- Free e-mail ---

TEST(EmailAddresses, ToIsSplitAtSemicolons) {
    struct Row {
        const char* to;
        std::vector<std::string> addresses;
    } rows[] = {
        {"ann@example.com;bob@example.com;", {"ann@example.com", "bob@example.com"}},
        {"ann@example.com;bob@example.com", {"ann@example.com", "bob@example.com"}},
        {" ann@example.com ; ; bob@example.com ", {"ann@example.com", "bob@example.com"}},
        {";", {}},
        {"", {}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(app::SplitAddresses(r.to), r.addresses) << r.to;
}

TEST_F(EmailTest, FreeEmailGoesToEveryAddressWithItsAttachmentZippedAside) {
    app::Globals().ZipAttachments = true;
    const fs::path docs = home_ / "docs";
    fs::create_directories(docs);
    WriteFile(docs / "report.pdf", tiff_);
    // A file with the name the archive would get already lies beside the attachment. It must
    // survive, so the archive has to be built in another folder.
    WriteFile(docs / "report.zip", "the user's own zip");
    bool send_enabled_at_start = true;
    Mail().FmRegMail->Execute = [&](app::TFmRegMail& w) {
        send_enabled_at_start = w.btnSend->isEnabled();
        w.Edit1->setText("ann@example.com;bob@example.com;");
        w.Edit2->setText("Minutes");
        w.edit3->setText(QString::fromStdString((docs / "report.pdf").string()));
        // A line with a single dot ends the message data in SMTP, so the sender must escape it.
        // The body check below fails if the text is cut there or the dot arrives doubled.
        w.RichEdit1->setPlainText("Dear all,\n.\nthe minutes.");
        Screenshot(&w, "email_send_message");
        w.btnSendClick();
        return w.result();
    };
    Mail().SendRegularEmail1Click();
    EXPECT_FALSE(send_enabled_at_start);

    const MessageView m = OnlyMessage();
    EXPECT_EQ(m.to, (std::vector<std::string>{"ann@example.com", "bob@example.com"}));
    EXPECT_EQ(m.subject, "Minutes");
    EXPECT_EQ(m.body, "Dear all,\n.\nthe minutes.");
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].name, "report.zip");
    TempDir out;
    WriteFile(out / "got.zip", m.attachments[0].data);
    EXPECT_EQ(test::Run({"unzip", "-t", (out / "got.zip").string()}).exit_code, 0);
    EXPECT_TRUE(test::Run({"unzip", "-p", (out / "got.zip").string()}).out == tiff_);
    EXPECT_EQ(ReadFile(docs / "report.zip"), "the user's own zip");
    EXPECT_FALSE(fs::exists(Root() / "Temp" / "report.zip"));
    EXPECT_EQ(prompts_.sounds.back(), "gotit.wav");

    // Nothing typed survives into the next message; a lone ";" has no recipient, and the message
    // stays in the window with the reason.
    int result = -1;
    Mail().FmRegMail->Execute = [&](app::TFmRegMail& w) {
        EXPECT_TRUE(w.Edit1->text().isEmpty() && w.Edit2->text().isEmpty() &&
                    w.RichEdit1->toPlainText().isEmpty());
        // The same window object is used for both messages and exec() never runs here. Without the
        // reset, the Accepted from the first send would still be there and hide the failure.
        w.setResult(0); // as exec() starts
        w.Edit1->setText(";");
        w.Edit2->setText("Nobody");
        w.btnSendClick();
        result = w.result();
        return result;
    };
    Mail().SendRegularEmail1Click();
    EXPECT_NE(result, int(QDialog::Accepted));
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(prompts_.warned[0].startsWith("The message could not be sent: "))
        << prompts_.warned[0].toStdString();
    EXPECT_EQ(box_.Messages().size(), 1u);
}

// The address button borrows the job's recipient dialog. Its routes are locked to attachment while
// it serves the editor and must be released afterwards, because jobs use the same dialog.
TEST_F(EmailTest, AddressesComeFromTheAddressBook) {
    bool routes_locked = false;
    AnswerRecipients(window_->Job().FmSelect, [&](app::TFmSelect& d) {
        routes_locked = !d.RoutingGroup->isEnabled() && d.rbSendByAttachment->isChecked();
        d.ListView1->topLevelItem(0)->setSelected(true);
        d.ListView1->topLevelItem(2)->setSelected(true);
    });
    app::TFmRegMail& w = *Mail().FmRegMail;
    // Chosen addresses are appended to what was typed, each followed by a semicolon, so existing
    // text must not be replaced.
    w.Edit1->setText("dee@example.com;");
    w.Image1Click();
    EXPECT_TRUE(routes_locked);
    EXPECT_EQ(w.Edit1->text(), "dee@example.com;ann@example.com;cid@example.com;");
    EXPECT_TRUE(window_->Job().FmSelect->RoutingGroup->isEnabled());

    // A typed address, added to the address book with an empty fax number.
    AnswerRecipients(window_->Job().FmSelect, [](app::TFmSelect& d) {
        d.Edit1->setText("Eve");
        d.Edit2->setText("eve@example.com");
        d.cbAddToBook->setChecked(true);
    });
    w.Edit1->clear();
    w.Image1Click();
    EXPECT_EQ(w.Edit1->text(), "eve@example.com;");
    const auto book = app::ReadRecordFile<app::AddressBookRecord>(app::Globals().AddressBookFile);
    // Three entries from SetUp plus the new one, which is appended at the end.
    ASSERT_EQ(book.size(), 4u);
    EXPECT_EQ(book[3].name, "Eve");
    EXPECT_EQ(book[3].fax, "");
    EXPECT_EQ(book[3].email, "eve@example.com");
}

// --- Cancel and time-outs ---

TEST_F(EmailTest, CancelStopsATransferAndATimeOutIsReported) {
    SilentServer silent;
    app::Globals().mailserver = silent.Address();
    // Well above the 20 seconds allowed below, so a quick return can only come from Cancel and not
    // from the time-out.
    app::Globals().mailtimeout = 60;
    // Sends one message through the editor callback and returns the window's result, or -1 if the
    // editor never opened.
    auto send = [&](const char* subject) {
        int result = -1;
        Mail().FmRegMail->Execute = [&](app::TFmRegMail& w) {
            w.setResult(0); // as exec() starts
            w.Edit1->setText("ann@example.com");
            w.Edit2->setText(subject);
            w.btnSendClick();
            result = w.result();
            return result;
        };
        Mail().SendRegularEmail1Click();
        return result;
    };
    // Pressed while the transfer waits for the server's greeting.
    Clock::time_point cancelled;
    // Set up before sending because send() does not return until the transfer ends; the timer
    // fires from the event loop that runs meanwhile. It waits for both the visible window and a
    // connection, so that Cancel hits a transfer in progress.
    QPointer<QTimer> poll =
        WhenReady([&] { return Mail().FmProgress->isVisible() && silent.Connections() >= 1; },
                  [&] {
                      Screenshot(Mail().FmProgress, "email_progress");
                      cancelled = Clock::now();
                      Mail().FmProgress->btnCancel->click();
                  });
    EXPECT_NE(send("cancelled"), int(QDialog::Accepted));
    // The QPointer is null if the timer has already been deleted, and deleting null does nothing.
    // Otherwise this stops it from pressing Cancel in a later send.
    delete poll; // when it never acted
    ASSERT_NE(cancelled, Clock::time_point{}) << "the progress window never showed a transfer to cancel";
    // Not the minute's time-out.
    EXPECT_LT(Clock::now() - cancelled, std::chrono::seconds(20));
    EXPECT_TRUE(prompts_.warned.empty()); // the user cancelled: nothing to tell
    EXPECT_TRUE(window_->Jobs().CancelAll());

    app::Globals().mailtimeout = 2;
    auto start = Clock::now();
    send("timed out");
    // Not the minute's time-out either, with room for a busy machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    // Exactly one warning in total: the time-out adds it, and the cancelled send before it added
    // none.
    ASSERT_EQ(prompts_.warned.size(), 1u);
    EXPECT_TRUE(prompts_.warned[0].contains("did not answer within 2 seconds"))
        << prompts_.warned[0].toStdString();

    // An earlier Cancel does not stop the next message.
    app::Globals().mailserver = smtp_.Address();
    // The 2-second limit still applies here, but the real server answers, so the message goes out.
    EXPECT_EQ(send("goes"), int(QDialog::Accepted));
    EXPECT_EQ(OnlyMessage().subject, "goes");
}

// With no POP server set, every "Check Email" ends in one warning without any connection, so the
// number of warnings counts how many commands reached the part: two here, from the button and the
// icon menu, and a third from the main menu.
TEST_F(EmailTest, TheWindowsCommandsReachThePart) {
    app::Globals().popserver.clear();
    QAction* email_button = nullptr;
    for (QAction* a : window_->findChildren<QAction*>())
        if (a->text() == "&Email") email_button = a;
    ASSERT_NE(email_button, nullptr);
    email_button->trigger();
    for (QAction* a : window_->IconMenu->actions())
        if (a->text() == "Check Email") a->trigger();
    EXPECT_EQ(prompts_.warned.size(), 2u);
    QStringList mail_menu;
    for (QAction* menu : window_->menuBar()->actions())
        if (menu->text() == "E&mail")
            for (QAction* a : menu->menu()->actions())
                mail_menu << a->text();
    EXPECT_EQ(mail_menu, (QStringList{"Check Email", "Send Email"}));
    int editors = 0;
    Mail().FmRegMail->Execute = [&](app::TFmRegMail&) {
        ++editors;
        return int(QDialog::Rejected);
    };
    for (QAction* menu : window_->menuBar()->actions())
        if (menu->text() == "E&mail")
            for (QAction* a : menu->menu()->actions())
                a->trigger();
    EXPECT_EQ(prompts_.warned.size(), 3u); // "Check Email" asked for the settings again
    EXPECT_EQ(editors, 1);                 // "Send Email" opened the message editor
    window_->show();
    Screenshot(window_.get(), "email_main_window");
}

} // namespace
} // namespace ov::test
