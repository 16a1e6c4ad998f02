/*
 * Mails faxes and free messages over SMTP and reads a POP3 mailbox into a window, with one shared
 * progress window showing the steps. An exchange first clears the cancel flags (BeginExchange),
 * then shows the progress window, then hands its network work to RunTransfer, which runs it off
 * the user-interface thread. Both sending paths end in Send, which turns exceptions into a text;
 * the mailbox path catches them itself and then restores what it paused. "Cancel" and a deferred
 * close of the program both reach a running transfer through control_. connections_ may be null,
 * which counts as being connected already.
 */
#include "app/mail/email_part.h"
#include "app/wait_cursor.h"

#include "app/job_control.h"
#include "app/program_folder.h"
#include "app/prompts.h"
#include "app_core/settings.h"
#include "app_core/shared_services.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/net/pop3_client.h"
#include "platform/net/smtp_client.h"
#include "platform/net/ui_transfer.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

// Settings and recipient records hold Windows-1252 text, while the outgoing mail is filled with
// UTF-8, as QString::toStdString gives it.
std::string Utf8(const std::string& cp1252) {
    return platform::Cp1252ToUtf8(cp1252);
}

// The error_code overload keeps a failed deletion from throwing, so it cannot turn a mail that
// went into a failure. A file that is already gone is no error and logs nothing.
void RemoveQuietly(const std::string& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) platform::LogWarning("Deleting " + file + ": " + ec.message());
}

// Only the last extension is replaced: "a.b.tif" with ".zip" gives "a.b.zip". A name without one
// gets it appended.
std::string WithExtension(const std::string& file, const char* extension) {
    return fs::path(file).replace_extension(extension).string();
}

} // namespace

// Works on pieces between semicolons. For "a; b;" (size 5) the pieces are "a", " b" and, with
// start at 5, an empty one; start then becomes 6 and ends the loop. The result is "a" and "b".
std::vector<std::string> SplitAddresses(const std::string& to) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= to.size()) {
        size_t end = to.find(';', start);
        if (end == std::string::npos) end = to.size();
        std::string piece = to.substr(start, end - start);
        const size_t b = piece.find_first_not_of(" \t"), e = piece.find_last_not_of(" \t");
        // A piece of blanks alone gives npos for b and is dropped, so doubled or trailing
        // semicolons add no empty recipient.
        if (b != std::string::npos) out.push_back(piece.substr(b, e - b + 1));
        start = end + 1;
    }
    return out;
}

// The windows made here are children of the main window and are also deleted by FreeForms. So the
// part must be destroyed, or FreeForms called, before the main window deletes its children;
// otherwise they would be deleted twice.
TEmailPart::TEmailPart(Prompts& prompts, TJobControl& jobs, TServices& services, FaxHistory& history,
                       const RecipientSource& recipients, Hooks hooks, QWidget* window)
    : prompts_(prompts), jobs_(jobs), services_(services), history_(history), recipients_(recipients),
      hooks_(std::move(hooks)), window_(window) {
    FmProgress = new TFmProgress(window);
    // Three flags are set because an exchange can be in different stages: the job control's cancel
    // flag, the dialling, and the transfer that holds control_.
    FmProgress->OnCancel = [this] {
        jobs_.SetCancelAll(true);
        if (connections_) connections_->SetDialAborted(true);
        control_.Cancel();
    };
    FmRegMail = new TFmRegMail(window);
    FmRegMail->SendNow = [this](const QString& to, const QString& subject, const QString& attached,
                                const QString& body) { return SendRegularMail(to, subject, attached, body); };
    // The hook is looked up at each call; when none is wired the result is an empty text, so
    // nothing is added to "To:".
    FmRegMail->SelectAddresses = [this] {
        return hooks_.SelectAddresses ? hooks_.SelectAddresses() : QString();
    };
    ExecuteMailbox = [](TFmEmail& w) { return w.exec(); };
    ExecuteGetMailUser = [](TFmGetMailUser& w) { return w.exec(); };
}

TEmailPart::~TEmailPart() {
    FreeForms();
}

// Setting the pointers to null makes a second call harmless, which happens when the main window's
// close has freed the forms before the destructor runs. ProgressLine, CloseProgress and
// EndExchange test for null for the same reason.
void TEmailPart::FreeForms() {
    delete FmProgress;
    FmProgress = nullptr;
    delete FmRegMail;
    FmRegMail = nullptr;
}

void TEmailPart::BeginExchange() {
    // What an earlier "Cancel" left set would stop this exchange at once.
    if (!jobs_.CloseDeferred()) jobs_.SetCancelAll(false);
    // The dialling and transfer flags are cleared even while a close is deferred. The cancel flag
    // of the jobs is not, so the pending close stays in force.
    if (connections_) connections_->SetDialAborted(false);
    control_.Reset();
}

// Lines arriving while no exchange is on show are dropped, unlike in ExchangeLine, which writes
// without asking.
void TEmailPart::ProgressLine(const QString& line) {
    if (FmProgress && FmProgress->isVisible()) FmProgress->AddLine(line);
}

// The events are processed at once so that the window is painted before the caller goes on with
// work on this thread.
void TEmailPart::ShowProgress(const QString& caption) {
    FmProgress->setWindowTitle(caption);
    FmProgress->ProgressBar1->setValue(0);
    FmProgress->show();
    QApplication::processEvents();
}

// The window is hidden, not deleted, because the next exchange uses it again.
void TEmailPart::CloseProgress() {
    if (FmProgress) FmProgress->hide();
}

// The flags are cleared before the window appears; the other way round, an early click on "Cancel"
// could be wiped out.
void TEmailPart::StartExchange(const QString& caption, bool with_bar) {
    BeginExchange();
    FmProgress->Clear();
    FmProgress->ProgressBar1->setVisible(with_bar);
    ShowProgress(caption);
}

void TEmailPart::ExchangeLine(const QString& line) {
    FmProgress->AddLine(line);
}

void TEmailPart::ExchangePercent(int percent) {
    FmProgress->ProgressBar1->setValue(percent);
}

// The bar is made visible again because the fax and mailbox exchanges use the same window without
// setting its visibility.
void TEmailPart::EndExchange() {
    CloseProgress();
    if (FmProgress) FmProgress->ProgressBar1->setVisible(true);
}

// Callers use what the work filled in as soon as this returns, and catch here what it threw. Step
// lines are written for SMTP only; the mailbox code writes its own. The events are tied to
// FmProgress, so that window must exist for the whole transfer.
void TEmailPart::RunTransfer(const std::function<void(const net::TransferEvents&)>& work, bool smtp) {
    TJobControl::RunningJob job(jobs_);
    net::TransferEvents events =
        net::QueuedEvents(FmProgress, {[this, smtp](net::TransferStep step) {
                                           if (!smtp) return;
                                           switch (step) {
                                           case net::TransferStep::Connecting:
                                               ProgressLine("Connecting to Mail Server...");
                                               break;
                                           case net::TransferStep::Connected:
                                               ProgressLine("Connected to Mail Server");
                                               break;
                                           case net::TransferStep::Sending:
                                               ProgressLine("Sending Mail...");
                                               break;
                                           case net::TransferStep::Sent:
                                               ProgressLine("Mail Sent");
                                               break;
                                           case net::TransferStep::Retrieving:
                                               break;
                                           }
                                       },
                                       [this](int percent) {
                                           if (FmProgress->isVisible())
                                               FmProgress->ProgressBar1->setValue(percent);
                                       },
                                       {}});
    // A close of the program meanwhile cancels the exchange.
    QTimer watch;
    // The deferred close is looked for every 100 ms. The timer is a local object, so it ends with
    // the transfer, also when the work throws.
    connect(&watch, &QTimer::timeout, this, [this] {
        if (jobs_.CloseDeferred()) control_.Cancel();
    });
    watch.start(100);
    net::RunOffUiThread([&] { work(events); });
}

// An empty result means success, and both callers decide by that alone. The client is built inside
// the try, so bad server settings that throw are reported as a text too.
std::string TEmailPart::Send(const net::OutgoingMail& mail) {
    if (connections_ && !connections_->Connect()) return "Could not establish internet connection";
    try {
        net::SmtpClient smtp(SmtpServerSettings(), &control_);
        RunTransfer(
            [&](const net::TransferEvents& events) {
                smtp.SetEvents(events);
                smtp.Send(mail);
            },
            true);
        return {};
    } catch (const std::exception& e) {
        // An exception with an empty message must not give an empty string, as the callers would
        // take that for a mail that went.
        return *e.what() ? e.what() : "unknown error";
    }
}

// ---------------------------------------------------------------------------------------------
// Faxes by e-mail

bool TEmailPart::SendFaxByEmail(const std::string& file_name) {
    // A close asked for meanwhile waits for the mail to be done with.
    TJobControl::RunningJob job(jobs_);
    // Read once, since it decides two things: the opening line in the progress window and whether
    // the fax is logged at the end.
    const bool forwarding = connections_ && connections_->ForwardReceivedFaxes();
    BeginExchange();
    if (connections_) connections_->SetCallMonitor(false);
    FmProgress->Clear();
    if (forwarding) FmProgress->AddLine("Forwarding Received Fax...");
    FmProgress->AddLine("");
    ShowProgress("Sending Fax By Mail Attachment");

    const Settings& s = Globals();
    // Whatever extension file_name has, the TIFF is looked for beside it: "fax12.xyz" gives
    // "fax12.tif", and with zipping "fax12.zip" in the same folder.
    const std::string tiff = WithExtension(file_name, ".tif");
    std::string attachment = tiff;
    std::string zip;
    if (s.ZipAttachments) {
        zip = WithExtension(file_name, ".zip");
        FmProgress->AddLine("Compessing " + QString::fromStdString(fs::path(tiff).filename().string()));
        // The attachment changes only when zipping worked; otherwise the TIFF itself is mailed.
        if (ZipOneFile(tiff, zip)) {
            attachment = zip;
            FmProgress->AddLine(QString::fromStdString(tiff) + " Compressed");
        }
    }
    net::OutgoingMail mail;
    mail.from = {Utf8(s.mailaddress), Utf8(s.mailname)};
    mail.attachments = {attachment};
    // All recipients go into one message, but the progress line and the log entry name only the
    // last. With three recipients the third is logged; with none, last stays null and the entry
    // has empty names.
    const RecipientRecord* last = nullptr;
    for (const RecipientRecord* r : recipients_.ChosenRecipients()) {
        mail.to.push_back({Utf8(r->Email), Utf8(r->Name)});
        last = r;
    }
    mail.subject = "Fax Received: " + Utf8(fs::path(attachment).filename().string());
    if (last) {
        FmProgress->AddLine("Forwarding to: " + platform::FromCp1252(last->Name.substr(0, 55)) + " - " +
                            platform::FromCp1252(last->Email));
    }
    const std::string failure = Send(mail);
    const bool sent = failure.empty();
    // The zip can go only after Send has returned, because the mail names its attachment by path.
    if (!zip.empty() && attachment == zip) RemoveQuietly(zip);
    // A fax that did not go is logged as such; the TIFF stays either way.
    if (!sent) platform::LogWarning("Mailing " + tiff + " failed: " + failure);
    if (!forwarding) {
        history_.LogSentFax(file_name, last ? last->Name : std::string(), last ? last->Email : std::string(),
                            sent ? "Sent via Email" : "Email Failed", std::string());
    }
    CloseProgress();
    return sent;
}

void TEmailPart::SendReceivedFaxByEmail(const std::string& file) {
    SendFaxByEmail(file);
}

// ---------------------------------------------------------------------------------------------
// The mailbox

bool TEmailPart::AskMailUser(std::string& user, std::string& password) {
    // The caller's user and password are written only after the dialog is accepted; on cancel they
    // keep their values.
    TFmGetMailUser dialog(window_);
    dialog.FormCreate(platform::FromCp1252(Globals().mailuser));
    if (ExecuteGetMailUser(dialog) != QDialog::Accepted) return false;
    user = platform::ToCp1252(dialog.Edit1->text());
    password = platform::ToCp1252(dialog.Edit2->text());
    return true;
}

// Pauses the virtual fax listener, the queue timer and the call monitor, connects, logs in and
// shows the mailbox. Failures after the pausing do not return early: they fall through to the
// restoring steps at the end, and new code in between must do the same.
void TEmailPart::ReadEmail1Click() {
    const Settings& s = Globals();
    if (s.popserver.empty()) {
        prompts_.Sound("alert.wav");
        prompts_.Warn("You email options have not been set.");
        return;
    }
    std::string user = s.mailuser, password = s.poppassword;
    // Asked when either value is missing, and the answers replace both. Cancelling returns before
    // anything has been paused, so there is nothing to restore.
    if ((user.empty() || password.empty()) && !AskMailUser(user, password)) return;

    // The mailbox check pauses the queue; a close asked for meanwhile waits for it.
    TJobControl::RunningJob job(jobs_);
    // Remembered so that the listener is resumed at the end only if it was suspended here.
    const bool listener_suspended = connections_ && connections_->VFMonitoring();
    if (listener_suspended) services_.virtual_faxes->SuspendListener();

    const fs::path attachments = ProgramFolder() / "Attachments";
    std::error_code ec;
    platform::CreatePrivateDirectories(attachments, ec);
    fs::permissions(attachments, fs::perms::owner_all, ec);
    BeginExchange();
    FmProgress->Clear();
    if (hooks_.EnableQueueTimer) hooks_.EnableQueueTimer(false);
    emit StatusText(4, "Timer Off");
    FmProgress->AddLine("Connecting...");
    ShowProgress("Checking Email");
    QApplication::processEvents();

    // The state is kept for the end, where rearming and the monitor are switched on again only if
    // the monitor was on before.
    const bool was_monitoring = connections_ && connections_->CallMonitorOn();
    if (was_monitoring) {
        connections_->SetRearmWithoutAsking(false);
        connections_->SetCallMonitor(false);
    }

    const bool connected = !connections_ || connections_->Connect();
    const bool aborted = connections_ && connections_->DialAborted();
    const bool forwarding = connections_ && connections_->ForwardReceivedFaxes();
    // The warning is left out when the user stopped the dialling, and while received faxes are
    // forwarded.
    if (!connected && !aborted && !forwarding) {
        CloseProgress();
        prompts_.Warn("Could not establish internet connection");
    }

    net::Pop3Client pop(MailServerSettings(s.popserver, user, password), &control_);
    bool mail_error = false;
    if (connected && !(connections_ && connections_->DialError()) && !aborted) {
        if (!jobs_.CloseDeferred()) jobs_.SetCancelAll(false);
        try {
            RunTransfer([&](const net::TransferEvents& events) {
                pop.SetEvents(events);
                pop.Login();
            });
        } catch (const std::exception& e) {
            mail_error = true;
            prompts_.Sound("error.wav");
            CloseProgress();
            prompts_.Error("Pop Error: " + QString::fromStdString(e.what()));
        }
        if (!mail_error && !jobs_.CancelAll()) {
            try {
                // The mailbox window runs inside this call, so the session stays open until the
                // user closes it. An exception is only logged, and the restoring below still takes
                // place.
                ShowMailbox(pop);
            } catch (const std::exception& e) {
                platform::LogWarning(std::string("Reading the mailbox: ") + e.what());
            }
        }
    }

    // Afterwards, always.
    if (hooks_.EnableQueueTimer) hooks_.EnableQueueTimer(true);
    emit StatusText(4, "Timer On");
    // In POP3, messages marked for deletion are removed only when the session ends in the regular
    // way, so Logout matters after deleting. After a cancel the session is dropped instead.
    if ((connections_ && connections_->DialAborted()) || control_.Cancelled()) {
        pop.Cancel();
    } else if (pop.Connected()) {
        try {
            RunTransfer([&](const net::TransferEvents&) { pop.Logout(); });
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Logging out of the mailbox: ") + e.what());
        }
    }
    // Only a connection this program opened is closed; one that was already there is left alone.
    if (s.AlwaysDisconnect && connections_ && connections_->ConnectedByUs()) connections_->Disconnect();
    CloseProgress();
    if (!jobs_.CloseDeferred()) jobs_.SetCancelAll(false);
    if (listener_suspended) services_.virtual_faxes->ResumeListener();
    if (was_monitoring) {
        connections_->SetRearmWithoutAsking(true);
        connections_->SetCallMonitor(true);
    }
}

// Expects a logged-in client. The headers of all messages are fetched before the window opens; a
// whole message is fetched only when the window asks for it. Exceptions go to ReadEmail1Click.
void TEmailPart::ShowMailbox(net::Pop3Client& pop) {
    FmProgress->AddLine("Checking Mailbox...");
    const int count = pop.MessageCount();
    if (count <= 0) {
        prompts_.Sound("alert.wav");
        FmProgress->Clear();
        CloseProgress();
        prompts_.Inform("Your Mailbox is Empty");
        return;
    }
    const fs::path attachments = ProgramFolder() / "Attachments";
    TFmEmail mailbox(prompts_, attachments.string(), window_);
    FmProgress->AddLine("You Have " + QString::number(count) + " Messages");
    {
        WaitCursor hourglass;
        // Messages count from 0 for the client and the window but from 1 for the user: index 0
        // shows as "Retrieving Message 1".
        for (int i = 0; i < count; ++i) {
            FmProgress->AddLine("Retrieving Message " + QString::number(i + 1));
            net::MessageHeaders headers;
            RunTransfer([&](const net::TransferEvents& events) {
                pop.SetEvents(events);
                headers = pop.RetrieveHeaders(i);
            });
            mailbox.AddMessage(i, QString::fromStdString(headers.from.address),
                               QString::fromStdString(headers.subject), pop.GetSize(i));
        }
    }
    mailbox.StatusBar1->showMessage(QString::number(count) + " Message(s)");
    prompts_.Sound("open.wav");
    FmProgress->Clear();
    CloseProgress();

    // These hooks hold references to pop and to this part. That works because the mailbox window
    // is a local run modally below, and so ends before pop does.
    mailbox.Retrieve = [&](int index) {
        net::IncomingMail mail;
        RunTransfer([&](const net::TransferEvents& events) {
            pop.SetEvents(events);
            mail = pop.Retrieve(index);
        });
        return mail;
    };
    mailbox.Delete = [&](int index) { RunTransfer([&](const net::TransferEvents&) { pop.Delete(index); }); };
    mailbox.Reply = [this](const QString& to, const QString& subject) {
        FmRegMail->Edit1->setText(to);
        FmRegMail->Edit2->setText(subject);
        // Must be set before FormActivate, which would otherwise empty the address and subject
        // just filled in. It is cleared afterwards so that the next free message starts empty.
        FmRegMail->ReplyPending = true;
        FmRegMail->FormActivate();
        FmRegMail->Execute(*FmRegMail);
        FmRegMail->ReplyPending = false;
    };
    ExecuteMailbox(mailbox);
}

// ---------------------------------------------------------------------------------------------
// Free e-mail

void TEmailPart::SendRegularEmail1Click() {
    FmRegMail->FormActivate();
    // A copy: a close of the program while the window is open frees the window and its hooks.
    const auto execute = FmRegMail->Execute;
    execute(*FmRegMail);
    const Settings& s = Globals();
    // Stricter than after a mailbox check: the connection must also be a dial-up one.
    if (s.AlwaysDisconnectSend && connections_ && connections_->ConnectedByUs() && connections_->UsesDialUp())
        connections_->Disconnect();
}

// Run by the editor's SendNow hook; the result decides whether the editor closes.
bool TEmailPart::SendRegularMail(const QString& to, const QString& subject, const QString& attached,
                                 const QString& body) {
    const Settings& s = Globals();
    net::OutgoingMail mail;
    for (const std::string& address : SplitAddresses(to.toStdString()))
        mail.to.push_back({address, ""});
    std::string file = attached.toStdString();
    std::string zip;
    if (!file.empty() && s.ZipAttachments) {
        // The zip is made in the program's "Temp" folder: one of the same name beside the user's
        // file would be replaced.
        const fs::path temp = ProgramFolder() / "Temp";
        std::error_code made;
        platform::CreatePrivateDirectories(temp, made);
        // "plan.txt" becomes "plan.zip" in "Temp", whatever folder it came from.
        zip = (temp / fs::path(file).filename().replace_extension(".zip")).string();
        if (ZipOneFile(file, zip))
            file = zip;
        else
            zip.clear();
    }
    std::error_code ec;
    if (!file.empty() && fs::exists(file, ec)) mail.attachments = {file};
    mail.from = {Utf8(s.mailaddress), Utf8(s.mailname)};
    mail.subject = subject.toStdString();
    mail.body = body.toStdString();

    BeginExchange();
    FmProgress->Clear();
    FmProgress->AddLine("Connecting...");
    ShowProgress("Sending Mail");
    const std::string failure = Send(mail);
    const bool sent = failure.empty();
    if (sent) prompts_.Sound("gotit.wav");
    if (!zip.empty()) RemoveQuietly(zip);
    FmProgress->Clear();
    CloseProgress();
    // A message the user cancelled brings no warning, but the result is still false, so the editor
    // stays open.
    if (!sent && !control_.Cancelled()) {
        // The message stays in the window to be sent again.
        platform::LogWarning("Sending an e-mail message failed: " + failure);
        prompts_.Sound("error.wav");
        prompts_.Warn("The message could not be sent: " + QString::fromStdString(failure));
    }
    return sent;
}

} // namespace ov::app
