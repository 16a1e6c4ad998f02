/*
 * Sends one fax with at most two attempts, running the whole job as a blocking call that keeps the
 * event loop alive. SendFax checks the number, prepares the serial port or line device, hands the
 * settings to the component, then pumps messages until an event sets Done, Failed or UserCancel.
 * The component's events and the progress window communicate with that loop through these flags,
 * and the session number decides which events count. The line is closed after an attempt before
 * its outcome leads to a retry or to the final result word.
 */
#include "app/sending/send_manager.h"

#include "app/job_control.h"
#include "app/prompts.h"
#include "app/sending/dial_string.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "fax_documents/fax_unpacker.h"
#include "fax_transmission/fax_status.h"
#include "platform/core/fax_errors.h"
#include "platform/core/log.h"
#include "platform/core/text_codec.h"
#include "platform/desktop/window_placement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

namespace ov::app {

namespace {

// An attempt that failed without any error code (a failed start, or a failure reported only in the
// log): it gets "Unknown Error" and is tried again.
constexpr std::int32_t kFailedWithoutCode = -1;

// Settings and fax data are held as CP1252 bytes, so they are decoded here before a widget shows
// them.
QString Q(const std::string& s) {
    return platform::FromCp1252(s);
}

std::string BaseName(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// Formats with English digit grouping whatever the system locale is: 12345 becomes "12,345 Bytes".
QString Bytes(std::int64_t n) {
    return QLocale(QLocale::English).toString(static_cast<qlonglong>(n)) + " Bytes";
}

// Processes messages until `done` or `ms` have passed.
template <class Pred> void PumpUntil(Pred done, int ms) {
    QElapsedTimer t;
    t.start();
    // WaitForMoreEvents blocks until something arrives. This 20 ms timer supplies that something,
    // so `done` and the time limit are still checked on an idle system. Handlers run inside this
    // loop, so a caller must expect its state to have changed when it returns.
    QTimer wake;
    wake.start(20);
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Progress window

TFmFaxProgress::TFmFaxProgress(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint), clock_(std::make_unique<QElapsedTimer>()) {
    setWindowTitle("Orvane Fax 2000 - Sending Fax");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int row = 0;
    // Adds one caption and value row and stores the new label through the reference to the member
    // pointer. `row` is shared with the rows built by hand, which must advance it themselves.
    auto add = [&](const char* caption, QLabel*& value) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        value = new QLabel(this);
        value->setMinimumWidth(180);
        grid->addWidget(value, row, 1);
        ++row;
    };
    add("To:", ToValue);
    add("File:", FileValue);
    // This row holds two caption and value pairs and so takes four columns; the progress bar below
    // spans columns 1 to 3 to line up with it.
    grid->addWidget(new QLabel("Page:", this), row, 0);
    PageValue = new QLabel(this);
    grid->addWidget(PageValue, row, 1);
    grid->addWidget(new QLabel("Of", this), row, 2);
    OfValue = new QLabel(this);
    grid->addWidget(OfValue, row, 3);
    ++row;
    add("Page Length:", PageLengthValue);
    add("Bytes Sent:", BytesSentValue);
    add("Phone:", PhoneValue);
    grid->addWidget(new QLabel("Progress:", this), row, 0);
    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setFormat("%p%");
    grid->addWidget(ProgressBar1, row, 1, 1, 3);
    ++row;
    add("Resolution:", ResolutionValue);
    add("Speed:", SpeedValue);
    ClockValue = new QLabel("00:00:00", this);
    grid->addWidget(ClockValue, row, 1);
    layout->addLayout(grid);
    cancelbutton = new QPushButton("Cancel", this);
    layout->addWidget(cancelbutton, 0, Qt::AlignHCenter);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setSizeGripEnabled(false);
    layout->addWidget(StatusBar1);
    connect(cancelbutton, &QPushButton::clicked, this, [this] { cancelbuttonClick(); });
    tick_ = new QTimer(this);
    tick_->setInterval(1000);
    connect(tick_, &QTimer::timeout, this, [this] { ClockValue->setText(ClockText()); });
    desktop::PlaceOnScreen(this);
}

// Defined here because the header only forward-declares QElapsedTimer, and the unique_ptr needs
// the complete type to delete it.
TFmFaxProgress::~TFmFaxProgress() = default;

// Starts again from zero even if the clock was running. The text is set at once because the first
// tick comes a second later.
void TFmFaxProgress::StartClock() {
    clock_->start();
    tick_->start();
    ClockValue->setText(ClockText());
}

// Invalidating the timer, not just stopping the tick, makes ClockText return zeros until the next
// StartClock.
void TFmFaxProgress::ResetClock() {
    clock_->invalidate();
    tick_->stop();
    ClockValue->setText("00:00:00");
}

// Derives the parts from whole elapsed seconds. For 3725 s: 3725 / 3600 = 1, 62 % 60 = 2 and 3725
// % 60 = 5, giving "01:02:05".
QString TFmFaxProgress::ClockText() const {
    if (!clock_->isValid()) return "00:00:00";
    qint64 s = clock_->elapsed() / 1000;
    return QString("%1:%2:%3")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

// Both the button and Escape end up here. The callback runs before the window closes, and close()
// goes through closeEvent, which does not come back here, so one click runs OnCancel once.
void TFmFaxProgress::cancelbuttonClick() {
    if (OnCancel) OnCancel();
    close();
    QCoreApplication::processEvents();
}

void TFmFaxProgress::FormClose() {
    ProgressBar1->setValue(0);
    // A closed window keeps no clock running; the next send starts it again.
    tick_->stop();
}

void TFmFaxProgress::closeEvent(QCloseEvent* event) {
    // QDialog's own close handling runs reject(), which is "Cancel" here: the program closes this
    // window after every send, and that must neither cancel anything nor be refused.
    FormClose();
    // The base class handler is deliberately not called, so accepting the event here is what lets
    // the window close.
    event->accept();
}

// Escape is "Cancel".
void TFmFaxProgress::reject() {
    cancelbuttonClick();
}

// ---------------------------------------------------------------------------------------------
// Send manager

TFaxSendManager::TFaxSendManager(Prompts& prompts, TJobControl& jobs,
                                 std::unique_ptr<FaxSendComponent> component, QObject* parent)
    : QObject(parent), prompts_(prompts), jobs_(jobs), component_(std::move(component)) {
    // Without a component there is nothing to connect; SendFax tests for the same null and returns
    // before touching the line.
    if (!component_) return;
    component_->events.status = [this](std::uint32_t s, bool first, bool last) {
        SendFax1FaxStatus(s, first, last);
    };
    component_->events.log = [this](std::uint32_t s, int code) { SendFax1FaxLog(s, code); };
    component_->events.error = [this](std::uint32_t s, int code) { SendFax1FaxError(s, code); };
    component_->events.finish = [this](std::uint32_t s, int code) { SendFax1FaxFinish(s, code); };
    component_->events.line = [this](bool opened) {
        if (opened)
            TapiDevice1TapiPortOpen();
        else
            TapiDevice1TapiFail();
    };
}

TFaxSendManager::~TFaxSendManager() {
    // The handlers capture this object. They are emptied before the members are destroyed, so the
    // component cannot call back into a manager that is going away.
    if (component_) component_->events = {};
}

// The pointer is a QPointer and turns null when the window is deleted. Callers fetch it anew and
// test it, since messages processed during a send may destroy the window.
TFmFaxProgress* TFaxSendManager::ProgressWindow() {
    return progress_;
}

void TFaxSendManager::SetProgressWindow(TFmFaxProgress* window) {
    progress_ = window;
}

// Codes without a case, including kFailedWithoutCode, fall to "Unknown Error". "Bad Number" and
// "User Cancel" have no code and are set directly by SendFax.
std::string TFaxSendManager::ResultWord(std::int32_t error) {
    switch (error) {
    case 0:
        return "Ok";
    case fax::ecFaxBadMachine:
        return "Bad Machine";
    case fax::ecFaxBadModemResult:
        return "Bad Response";
    case fax::ecFaxTrainError:
        return "Train Error";
    case fax::ecFaxInitError:
        return "Init Error";
    case fax::ecFaxBusy:
        return "Busy";
    case fax::ecFaxNoDialTone:
        return "No Dial Tone";
    case fax::ecFaxNoCarrier:
        return "No Fax Tone";
    case fax::ecFaxSessionError:
        return "Session Error";
    case fax::ecFaxPageError:
        return "Page Error";
    case fax::ecFaxGDIPrintError:
        return "Driver Error";
    case fax::ecFaxMixedResolution:
        return "Mixed Resolution";
    case fax::ecFaxNoAnswer:
        return "No Answer";
    default:
        return "Unknown Error";
    }
}

std::string TFaxSendManager::HeaderLine(const std::string& company, const std::string& fax_number) {
    QDateTime now = QDateTime::currentDateTime();
    QTime t = now.time();
    // Converts to a 12-hour clock, where a remainder of 0 stands for 12: 00:05 gives "12:05 am"
    // and 13:05 gives "01:05 pm".
    int hour = t.hour() % 12;
    if (hour == 0) hour = 12;
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d %s", hour, t.minute(), t.hour() < 12 ? "am" : "pm");
    std::string line = company + std::string(13, ' ') + fax_number + std::string(13, ' ') + LogDate(now) +
                       std::string(5, ' ') + clock;
    // The line is cut at 255 bytes, so with a very long company name it is the date and time at
    // the end that are lost.
    return line.substr(0, 255);
}

// The predicate is never true, so the full time passes: 18 ticks are 990 ms. Component events and
// button clicks are still delivered meanwhile.
void TFaxSendManager::WaitTicks(int ticks) {
    PumpUntil([] { return false; }, ticks * 55);
}

// Also stops the clock, so StartClock has to come after this call. ClockValue is not in the list
// because ResetClock writes its text.
void TFaxSendManager::ClearFaxProgress() {
    TFmFaxProgress* p = ProgressWindow();
    if (!p) return;
    for (QLabel* l : {p->FileValue, p->PageValue, p->PageLengthValue, p->ToValue, p->OfValue,
                      p->BytesSentValue, p->PhoneValue, p->ResolutionValue, p->SpeedValue})
        l->clear();
    p->ProgressBar1->setValue(0);
    p->ResetClock();
    p->StatusBar1->clearMessage();
}

// A setting that starts with "/" is used as a device path. Otherwise the first three characters
// are dropped and the rest must be a number: "COM3" gives 3, "COM3x" throws because only one of
// two characters was used, and "COM" throws because nothing is left. An empty setting gives
// "COM0". PrepareLine catches and logs the exception.
void TFaxSendManager::SetComPortFromName() {
    const std::string& setting = Globals().ComPort;
    if (!setting.empty() && setting[0] == '/') {
        component_->SetPortName(setting);
    } else {
        int number = 0;
        if (!setting.empty()) {
            std::string digits = setting.size() > 3 ? setting.substr(3) : std::string();
            std::size_t used = 0;
            number = std::stoi(digits, &used); // throws on text that is not a number
            if (used != digits.size()) throw std::invalid_argument("port number " + digits);
        }
        component_->SetPortName("COM" + std::to_string(number));
    }
    component_->SetTapiMode(false);
}

// Readies the component for either a plain serial port or a line device. Failures caught here are
// logged, not returned: the result is true in either case, and a line that cannot be used shows up
// later as a failed attempt.
bool TFaxSendManager::PrepareLine() {
    const Settings& s = Globals();
    // The window opens empty: what the last send left in it would pass for this send's dialling.
    ClearFaxProgress();
    if (TFmFaxProgress* p = ProgressWindow()) {
        p->StatusBar1->showMessage("Setting Up...");
    }
    if (ReleaseDialUp) ReleaseDialUp();
    if (!s.UseTapi) {
        try {
            SetComPortFromName();
            // The port is closed before its mode changes. With auto-open on, the reset write below
            // then opens it under the name just set.
            component_->ClosePort();
            component_->SetTapiMode(false);
            component_->SetAutoOpen(true);
            if (!s.mo_send_reset.empty()) {
                if (!component_->PortWrite(s.mo_send_reset))
                    platform::LogWarning("The modem reset before sending could not be written to the port");
                // Gives the modem 990 ms to carry out the reset before the session sends it
                // further commands.
                WaitTicks(18);
            }
            component_->DesiredBaud = s.mo_send_baud;
            component_->ModemInit = s.mo_send_init.substr(0, 255);
            component_->ToneDial = s.mo_tone;
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Preparing the serial port: ") + e.what());
        }
    } else {
        try {
            component_->DropCall();
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Dropping the line device's call: ") + e.what());
        }
        component_->ClosePort();
        component_->SetAutoOpen(false);
        component_->SetTapiMode(true);
        component_->ToneDial = s.mo_tone;
        component_->DesiredBaud = s.mo_send_baud;
        // Cleared before OpenLine because the line event sets one of them, possibly while OpenLine
        // is still running; clearing them afterwards would wipe out that report.
        TapiOpened = TapiFailed = false;
        try {
            component_->OpenLine(s.TapiDevice);
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Opening the line device: ") + e.what());
        }
        if (TapiFailed) {
            try {
                component_->DropCall();
                component_->ClosePort();
                component_->SetAutoOpen(false);
            } catch (const std::exception& e) {
                platform::LogWarning(std::string("Closing the failed line device: ") + e.what());
            }
        }
    }
    if (TFmFaxProgress* p = ProgressWindow()) p->show();
    return true;
}

// Runs after every attempt, successful ones included. The session is cancelled before its port is
// closed, and auto-open is left on for a plain port but off for a line device, whose call is
// dropped last.
void TFaxSendManager::CloseLine() {
    component_->CancelFax();
    component_->ClosePort();
    if (!Globals().UseTapi) {
        component_->SetTapiMode(false);
        component_->SetAutoOpen(true);
    } else {
        component_->SetAutoOpen(false);
        component_->DropCall();
    }
}

// Counts the pages of the fax file itself, without the cover, and passes that number to
// PrintCover. An unreadable file counts as 0 pages and the cover is still attempted. If making the
// cover fails, cover_apf_ stays empty and the fax goes out without one.
void TFaxSendManager::PrintCoverPage() {
    try {
        docs::TFaxUnpacker unpacker;
        unpacker.SetInFileName(request_.FaxFile);
        Pages = static_cast<int>(unpacker.GetNumPages());
    } catch (const std::exception& e) {
        platform::LogWarning("Counting the pages of " + request_.FaxFile + ": " + e.what());
        Pages = 0;
    }
    try {
        if (PrintCover)
            cover_apf_ = PrintCover(request_.CoverTemplate, request_.FaxNumber, Pages, request_.RecipientName,
                                    Globals().CompanyName, request_.Subject);
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("The cover page is left out: ") + e.what());
        cover_apf_.clear();
    }
}

// Returns on the first of success, failure or cancel. The limit of INT32_MAX milliseconds is about
// 24 days, so in practice an event or a cancel ends the wait. Setting UserCancel before CancelFax
// makes the deferred close cancel the session just once.
void TFaxSendManager::WaitForEnd() {
    PumpUntil(
        [this] {
            // A close of the program while we wait cancels the send; the close follows once the
            // job has returned.
            if (jobs_.CloseDeferred() && !UserCancel) {
                UserCancel = true;
                component_->CancelFax();
            }
            return Done || Failed || UserCancel;
        },
        INT32_MAX);
}

// Blocks until the send has ended, while messages go on being processed. Attempts in the result
// counts the starts tried, so it stays 0 when there is no component or the number is refused.
FaxSendResult TFaxSendManager::SendFax(const FaxSendRequest& request) {
    request_ = request;
    result_ = {};
    const Settings& s = Globals();
    int attempts_left = 2;
    UserCancel = false;
    Error = 0;
    if (!component_) {
        result_.ResultText = ResultWord(kFailedWithoutCode);
        platform::LogError("No send fax component: the fax cannot be sent");
        return result_;
    }
    // Only dial characters reach the modem's dial command.
    std::string prefix, number;
    // CleanDialString returns the text of the problem, empty when there is none, and puts the
    // usable characters in its second argument. An empty prefix is acceptable, but an empty number
    // is refused below.
    std::string problem = CleanDialString(request_.DialPrefix, prefix, "dial prefix");
    if (problem.empty()) {
        problem = CleanDialString(request_.FaxNumber, number);
        if (problem.empty() && number.empty())
            problem = "There is no fax number to dial for " + request_.RecipientName + ".";
    }
    // A refused number ends the send before the line is prepared, and it is not retried because a
    // second attempt would meet the same number.
    if (!problem.empty()) {
        platform::LogWarning(problem);
        result_.ResultText = "Bad Number";
        Failed = true;
        ErrorText = problem;
        if (TFmFaxProgress* p = ProgressWindow()) p->StatusBar1->showMessage(Q(problem));
        prompts_.Sound("alert.wav");
        prompts_.Warn(Q(problem));
        return result_;
    }

    bool finished = false;
    do {
        PrepareLine();
        component_->DialAttempts = s.RedialAttempts;
        // A setting other than 0, 1 or 2 matches none of these tests and leaves the component's
        // current class in place.
        if (s.FaxClass == 0) component_->FaxClass = fax::fcDetect;
        if (s.FaxClass == 1) component_->FaxClass = fax::fcClass1;
        if (s.FaxClass == 2) component_->FaxClass = fax::fcClass2;
        QCoreApplication::processEvents();
        // Attempts is still 0 only in the first round, so the second attempt reuses the cover file
        // already made instead of printing it again.
        if (result_.Attempts == 0) {
            cover_apf_.clear();
            if (!request_.CoverTemplate.empty()) PrintCoverPage();
        }
        // Removes the "Setting Up..." message left by PrepareLine. It must come before StartClock
        // below, because clearing also resets the clock.
        ClearFaxProgress();
        component_->CoverFile = cover_apf_;
        component_->HeaderLine = HeaderLine(s.CompanyName, s.CompanyFaxNumber);
        component_->HeaderSender = s.CompanyName;
        component_->DialPrefix = prefix;
        component_->PhoneNumber = number;
        component_->HeaderRecipient = request_.RecipientName;
        Done = UserCancel = Failed = false;
        ErrorText.clear();
        finish_error_ = 0;
        component_->FaxFiles = {request_.FaxFile};
        if (TFmFaxProgress* p = ProgressWindow()) p->StartClock();
        Error = 0;
        result_.ResultText.clear();
        finish_seen_ = false;
        try {
            // The number is taken before the start because StartTransmit can raise events itself;
            // with session_ still 0 the handlers would drop them.
            session_ = component_->NextSessionNumber();
            Resolution = component_->SessionResolutionHigh() ? 1 : 0;
            component_->StartTransmit();
        } catch (const std::exception& e) {
            // A failed start sets ErrorText but no code. WaitForEnd then returns at once, the wait
            // for a finish event is skipped, and the attempt is reported as "Unknown Error".
            Failed = true;
            ErrorText = e.what();
            platform::LogWarning("The fax could not be started: " + ErrorText);
        }
        ++result_.Attempts;
        WaitForEnd();
        // A failure reported without a code: the session's finish carries it.
        if (!UserCancel && Failed && Error == 0 && ErrorText.empty()) {
            PumpUntil([this] { return finish_seen_; }, FinishWaitMs);
        }
        // From here on the handlers ignore this session, so events caused by the cancel in
        // CloseLine cannot alter the outcome worked out below.
        session_ = 0;
        // A code from the error event wins, then the code of the finish, then kFailedWithoutCode.
        // For example, a failure seen only in the log, followed by a finish with ecFaxBusy,
        // becomes "Busy".
        if (!UserCancel && Error == 0 && Failed) Error = finish_error_ ? finish_error_ : kFailedWithoutCode;
        result_.ResultText = UserCancel ? "User Cancel" : ResultWord(Error);
        CloseLine();
        --attempts_left;
        // Error is also 0 after a cancel that came without an error, so such a send counts as
        // finished and skips the pause. After a first failure attempts_left is 1 and the loop goes
        // on.
        finished = attempts_left <= 0 || Error == 0;
        // The pause before the second attempt; a cancel or a close meanwhile ends the send.
        if (!finished && !UserCancel)
            PumpUntil([this] { return UserCancel || jobs_.CloseDeferred(); }, RetryPauseMs);
        // A program close during the pause is treated as a user cancel, which stops the second
        // attempt and replaces the first attempt's result word. Once `finished` is set, the
        // outcome stands.
        if (!finished && jobs_.CloseDeferred()) UserCancel = true;
        if (!finished && UserCancel) result_.ResultText = "User Cancel";
    } while (!finished && !UserCancel);
    result_.UserCancel = UserCancel;
    return result_;
}

// ---------------------------------------------------------------------------------------------
// Events of the send fax component

void TFaxSendManager::SendFax1FaxLog(std::uint32_t session, int log_code) {
    // Drops events of an earlier session that arrive late. The test for 0 covers an event raised
    // while no session runs: it carries 0 and would otherwise match an idle session_.
    if (session != session_ || session_ == 0) return;
    // Either flag ends WaitForEnd. A failure logged here has no code yet, which is why SendFax may
    // go on to wait for the finish event.
    if (log_code == fax::lcTransmitOk) Done = true;
    if (log_code == fax::lcTransmitFail) Failed = true;
}

void TFaxSendManager::SendFax1FaxError(std::uint32_t session, int error_code) {
    if (session != session_ || session_ == 0) return;
    Failed = true;
    Error = error_code;
}

// Records the outcome, then hands the modem back for receiving. The code goes to finish_error_
// rather than Error, so a more specific code from the error event is kept.
void TFaxSendManager::SendFax1FaxFinish(std::uint32_t session, int error_code) {
    if (session != session_ || session_ == 0) return;
    try {
        Done = true;
        Failed = error_code != 0;
        finish_error_ = error_code;
        finish_seen_ = true;
        const Settings& s = Globals();
        if (!s.mo_recv_reset.empty()) {
            component_->PortWrite(s.mo_recv_reset);
            // This wait runs a nested message loop inside the handler. SendFax is further down the
            // stack and cannot continue until the handler returns, so the reset has its 990 ms
            // before the line is closed.
            WaitTicks(18);
        }
        if (!s.UseTapi) component_->ClosePort();
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("After the fax: ") + e.what());
    }
}

// The first and last status open and clear the display; those in between either carry out a
// pending cancel or refresh the fields. An exception is logged here so that a display problem does
// not reach the component.
void TFaxSendManager::SendFax1FaxStatus(std::uint32_t session, bool first, bool last) {
    if (session != session_ || session_ == 0) return;
    try {
        TFmFaxProgress* p = ProgressWindow();
        SendProgress info = component_->Progress();
        if (first) {
            if (p) {
                p->PhoneValue->setText(Q(info.PhoneNumber));
                p->ToValue->setText(Q(info.HeaderRecipient));
                p->cancelbutton->show();
            }
            jobs_.SetCancelAll(false);
            UserCancel = false;
        } else if (last) {
            ClearFaxProgress();
        } else if (UserCancel) {
            // Closing the window does not run its cancel path, so CancelFax is called explicitly
            // to stop the session.
            if (p) p->close();
            component_->CancelFax();
        } else if (p) {
            p->FileValue->setText(Q(BaseName(info.FaxFile)));
            p->PageValue->setText(info.CurrentPage == 0 ? QString("Cover")
                                                        : QString::number(info.CurrentPage));
            p->OfValue->setText(QString::number(info.TotalPages));
            p->PageLengthValue->setText(Bytes(info.PageLength));
            p->BytesSentValue->setText(Bytes(info.BytesSent));
            // Guards the division against a page length of 0 and leaves the bar alone until data
            // flows. 5000 of 20000 bytes gives 25, and a count beyond the page length is held at
            // 100.
            if (info.PageLength > 0 && info.BytesSent > 0)
                p->ProgressBar1->setValue(
                    static_cast<int>(std::min<std::int64_t>(100, info.BytesSent * 100 / info.PageLength)));
            QString text;
            switch (info.Status) {
            case 1:
                text = "Initializing Modem...";
                break;
            case 2:
                text = "Dialing...";
                break;
            case 3:
                text = "The Line is Busy, Waiting to Redial...";
                break;
            case 4:
                text = "Sending Data...";
                break;
            case 5:
                text = "Sending Status Information...";
                break;
            case 6:
                text = "Page Error";
                break;
            case 7:
                text = "Page Send OK";
                break;
            case 20:
                text = "Waiting for call...";
                break;
            case 21:
                text = "No Connect on this call";
                break;
            case 22:
                text = "Answering...";
                break;
            case 23:
                text = "Incoming Fax...";
                break;
            case 24:
                text = "Getting Page Data";
                break;
            case 25:
                text = "Getting End of Page Signal...";
                break;
            case 26:
                text = "Getting End of Document Status";
                break;
            case 27:
                text = "Getting Hang Up Command";
                break;
            case 28:
                text = "Class 2 FHNG code";
                break;
            case 40:
                text = "Getting Connection Parameters...";
                // Resolution and speed are filled in at this status, when the connection
                // parameters are being reported, and stay on display until the fields are cleared.
                p->ResolutionValue->setText(info.HighResolution ? "High" : "Normal");
                p->SpeedValue->setText(QString::number(info.Speed));
                break;
            case 41:
                text = "Got Station ID";
                break;
            case 43:
                text = "Fax Complete";
                break;
            default:
                break;
            }
            // A status without a text of its own leaves the previous message standing instead of
            // blanking the bar.
            if (!text.isEmpty()) p->StatusBar1->showMessage(text);
        }
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Showing the send progress: ") + e.what());
    }
    // Lets the window repaint and a click on Cancel be handled while the component is busy in its
    // own step. Further events may be delivered from inside this call.
    QCoreApplication::processEvents();
}

void TFaxSendManager::TapiDevice1TapiPortOpen() {
    component_->SetPortBaud(57600);
    component_->SetPortBaud(19200);
    // The order matters: the command is written, the modem gets 990 ms to answer, and the flush
    // then discards that answer so that it is not read as a reply to a later command.
    component_->PortWrite("AT\r");
    WaitTicks(18);
    component_->PortFlushInput();
    TapiOpened = true;
    TapiFailed = false;
}

// PrepareLine reads TapiFailed right after OpenLine returns and, if it is set by then, drops the
// call and closes the port.
void TFaxSendManager::TapiDevice1TapiFail() {
    TapiFailed = true;
    TapiOpened = false;
}

} // namespace ov::app
