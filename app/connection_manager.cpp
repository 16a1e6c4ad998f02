/*
 * Switches between two ways of waiting for faxes, calls on the modem and virtual faxes over a
 * dial-up connection, and makes or ends that connection. When dial-up is in use the two exclude
 * each other, so switching one on first switches the other off. The dialer answers through
 * signals: its handlers set flags and counts, and Connect and IsConnected read them after starting
 * a request. Connect therefore has to keep handling events while it waits. CallMonitorOn and
 * VFMonitorOn record which mode runs, and the menu texts, status line and tray hint of the main
 * window are changed alongside them.
 */
#include "app/connection_manager.h"

#include "app/main_window.h"
#include "app/receive_line.h"
#include "app/recipients.h"
#include "app/tray_icon.h"
#include "app_core/settings.h"
#include "platform/core/data_root.h"
#include "platform/core/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMonitorCalls = "Monitor Incoming Calls";
constexpr const char* kStopMonitoringCalls = "Stop Monitoring Calls";
constexpr const char* kMonitorVirtualFaxes = "Monitor Virtual Faxes";
constexpr const char* kStopMonitoringVirtualFaxes = "Stop Monitoring Virtual Faxes";
constexpr const char* kHint = "Orvane Fax 2000";
constexpr const char* kHintMonitoring = "Orvane Fax 2000 (Monitoring Calls)";

// The hourglass while a switch runs.
class WaitCursor {
public:
    // Qt stacks override cursors, so the hourglass of StopReceiving may nest inside that of
    // SetCallMonitor. Each object removes just the one it set, on early returns and exceptions
    // too.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Waits `ms` milliseconds, handling events meanwhile.
void PumpFor(int ms) {
    if (ms <= 0) return;
    QEventLoop loop;
    // The timer quits this local loop alone, so an outer event loop is not affected.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool StartsWithAtNoCase(const std::string& s) {
    return s.size() >= 2 && (s[0] == 'A' || s[0] == 'a') && (s[1] == 'T' || s[1] == 't');
}

} // namespace

// Drops a leading "AT" in either case, then limits the rest to 255 characters: "at&F1" becomes
// "&F1". A bare "AT" is kept because the length must exceed 2. The prefix goes first, so it does
// not count towards the limit.
std::string ReceiveModemInit(const std::string& setting) {
    std::string init = setting;
    if (init.size() > 2 && StartsWithAtNoCase(init)) init = init.substr(2);
    if (init.size() > 255) init.resize(255);
    return init;
}

TConnectionManager::TConnectionManager(TfmOV2Main& main, QDBusConnection bus) : main_(main) {
    UseDialUp = Globals().usedialupnetworking;
    // Without a bus DialUp stays null, and the methods that use it test for that.
    if (!bus.isConnected()) {
        platform::LogInfo("Dial-up networking: no system bus; dial-up is not used");
        UseDialUp = false;
        return;
    }
    // The dialer is created and wired even when the setting is off, but it is queried only when
    // the setting is on. The connections come before the queries so that the handlers receive the
    // answers.
    DialUp = std::make_unique<dialup::TDialUp>(Globals().dialupservice, bus);
    connect(DialUp.get(), &dialup::TDialUp::ActiveConnection, this,
            [this](std::uint32_t handle, const QString& status) { DialUpActiveConnection(handle, status); });
    connect(DialUp.get(), &dialup::TDialUp::Connected, this, [this] { DialUpConnected(); });
    connect(DialUp.get(), &dialup::TDialUp::Error, this, [this] { DialUpError(); });
    connect(DialUp.get(), &dialup::TDialUp::Status, this, [this](const QString& s) { DialUpStatus(s); });
    connect(DialUp.get(), &dialup::TDialUp::Disconnected, this, [this] { DialUpDisconnected(); });
    if (UseDialUp) {
        DialUp->GetEntries();
        DialUp->GetConnections();
    }
}

TConnectionManager::~TConnectionManager() = default;

// ---------------------------------------------------------------------------------------------
// Call monitoring

void TConnectionManager::SetCallMonitor(bool on) {
    WaitCursor hourglass;
    if (on && !CallMonitorOn) {
        if (UseDialUp) {
            Disconnect();
            if (VFMonitorOn) SetVirtualFaxMonitor(false);
        }
        // Takes over the result, so a failed set-up leaves the monitor recorded as off and a later
        // request tries again.
        CallMonitorOn = StartReceiving();
    } else if (!on && CallMonitorOn) {
        StopReceiving();
        CallMonitorOn = false;
    }
}

// Borrows the main window's recipient dialog. False means that there is no dialog or that no
// recipients were chosen, and StartReceiving then turns forwarding off.
bool TConnectionManager::SelectForwardRecipients() {
    TfmOV2Main& m = main_;
    if (!m.FmSelect) return false;
    // The recipient dialog in e-mail mode, its routing fixed to e-mail.
    TFmSelect& d = *m.FmSelect;
    d.rbSendByAttachment->setChecked(true);
    d.rbSendByAttachmentClick();
    d.RoutingGroup->setEnabled(false);
    m.JobFromQueue = false;
    m.CoverOnlyMode = false;
    d.Mode = TFmSelect::ListMode::Email;
    bool chosen = m.SelectRecipients();
    // The dialog is shared with other uses, so the routing choice is released again whatever the
    // answer was.
    d.RoutingGroup->setEnabled(true);
    return chosen;
}

bool TConnectionManager::StartReceiving() {
    TfmOV2Main& m = main_;
    const Settings& s = Globals();
    m.Ask().Sound("beep.wav");

    // Forwarding ends up on only if the question was allowed, was answered with Yes and recipients
    // were then chosen. Under NeverForward or RearmWithoutAsking the question is skipped and
    // forwarding stays off.
    m.ForwardReceivedFaxes = false;
    if (!s.NeverForward && !m.RearmWithoutAsking) {
        m.ForwardReceivedFaxes = m.Ask().Ask("Do you want to forward received faxes via email ?",
                                             Prompts::Buttons::YesNo) == Prompts::Answer::Yes;
    }
    if (m.ForwardReceivedFaxes && !SelectForwardRecipients()) m.ForwardReceivedFaxes = false;

    if (UseDialUp && IsConnected()) Disconnect();

    fs::path folder =
        s.ReceivedFaxesDir.empty() ? platform::DataRoot() / "ReceivedFaxes" : fs::path(s.ReceivedFaxesDir);
    std::error_code ec;
    fs::create_directories(folder, ec);

    ReceiveLine* line = m.ReceiveFax1.get();
    if (line) {
        line->SetAnswerOnRing(s.AnswerOnRing);
        std::string dir = folder.string();
        // The directory is handed over with a closing slash: "/var/in" becomes "/var/in/", and a
        // path that already ends in one is left alone.
        if (!dir.empty() && dir.back() != '/') dir += '/';
        line->SetDestinationDir(dir);
        line->SetFileNamingMode(0);
        if (s.FaxClass >= 0 && s.FaxClass <= 2) line->SetFaxClass(s.FaxClass);
    }

    m.SetStatusText(0, "Setting Up...");
    // Lets the new status text be painted before the modem work holds up the event loop.
    QApplication::processEvents();

    if (line && !s.UseTapi) {
        m.SetReceiveComPort();
        line->SetDesiredBPS(s.mo_recv_baud);
        line->SetModemInit(ReceiveModemInit(s.mo_recv_init));
        line->SetTapiMode(false);
        line->SetAutoOpen(true);
    } else if (line) {
        QApplication::processEvents();
        line->SetTapiMode(true);
        line->SetAutoOpen(false);
        TapiFailed = TapiOpened = false;
        // Result 0 sets TapiOpened and any other sets TapiFailed. Both were cleared just before,
        // so an earlier attempt cannot influence the test below.
        int rc = line->OpenTapiLine(s.TapiDevice);
        (rc == 0 ? TapiOpened : TapiFailed) = true;
        QApplication::processEvents();
        if (TapiFailed) {
            line->DropTapiCall();
            line->SetTapiMode(false);
            line->ClosePort();
            m.Ask().Error("A connection with the modem could not be established");
            m.SetStatusText(0, "");
            return false;
        }
    }

    try {
        // Thrown inside the try so that a missing line ends in the same message and status as a
        // modem that fails to start.
        if (!line) throw std::runtime_error("no receive fax component");
        line->SetDesiredBPS(s.mo_recv_baud);
        line->InitModemForReceive();
        // The identifiers of an earlier call are cleared before receiving starts, so they cannot
        // be taken for those of the next one.
        m.RemoteId.clear();
        m.StationId.clear();
        line->SetOneFax(true);
        line->StartReceive();
        m.SetStatusText(0, "Waiting for call...");
        m.FaxMonitor1->setText(kStopMonitoringCalls);
        if (m.ImgEdit1) m.ImgEdit1->ClearView();
        m.btnReset->setEnabled(false);
        // The queue timer rests while the line waits for a call; StopReceiving starts it again.
        m.EnableQueueTimer(false);
        m.FaxMonitor1->setChecked(true);
        m.CoolTrayIcon1->SetHint(kHintMonitoring);
        return true;
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Receive set-up failed: ") + e.what());
    } catch (...) {
        platform::LogWarning("Receive set-up failed");
    }
    m.Ask().Error(
        "Could not complete setup for fax receiving.  The modem port may be in use by another process.");
    m.SetStatusText(0, "Ready");
    return false;
}

// Resets the window and closes the line but leaves CallMonitorOn alone, so each caller has to
// clear it afterwards.
void TConnectionManager::StopReceiving() {
    WaitCursor hourglass;
    TfmOV2Main& m = main_;
    m.SetStatusText(0, "Shutting down...");
    m.SetStatusText(1, "");
    m.SetStatusText(2, "");
    QApplication::processEvents();
    m.FaxMonitor1->setChecked(false);
    m.SetStatusText(0, "Ready");
    m.FaxMonitor1->setText(kMonitorCalls);
    ReceiveLine* line = m.ReceiveFax1.get();
    if (line) {
        try {
            line->CancelFax();
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Cancelling the receive session: ") + e.what());
        } catch (...) {
            platform::LogWarning("Cancelling the receive session failed");
        }
        // A separate try, so that a failed cancel does not keep the line from being closed.
        // Failures here are logged and the steps after them still restore the tray hint and the
        // queue timer.
        try {
            if (Globals().UseTapi) {
                line->DropTapiCall();
            } else {
                line->ClosePort();
                line->SetTapiMode(false);
            }
        } catch (...) {
            platform::LogWarning("Closing the receive line failed");
        }
    }
    m.CoolTrayIcon1->SetHint(kHint);
    m.EnableQueueTimer(true);
    m.SetStatusText(4, "Timer On");
}

// ---------------------------------------------------------------------------------------------
// Virtual-fax monitoring

void TConnectionManager::SetVirtualFaxMonitor(bool on) {
    TfmOV2Main& m = main_;
    if (on) {
        if (!UseDialUp) return;
        if (CallMonitorOn) {
            StopReceiving();
            m.FaxMonitor1->setChecked(false);
            CallMonitorOn = false;
        }
        // The connection has to be up before the listener is made. Until both have succeeded, no
        // menu text or monitoring flag is changed.
        if (!Connect()) return;
        std::unique_ptr<TVFListener> listener = NewListener();
        if (!listener) {
            platform::LogWarning("No virtual-fax listener to start");
            return;
        }
        // The former listener must have finished before the assignment below destroys it.
        if (m.Listener) m.Listener->TerminateAndJoin();
        m.Listener = std::move(listener);
        m.Listener->start();
        m.MonitorVirtualFaxActivity1->setChecked(true);
        m.VFMonitoring = true;
        m.MonitorVirtualFaxActivity1->setText(kStopMonitoringVirtualFaxes);
        m.MonitorVirtualFaxes1->setText(kStopMonitoringVirtualFaxes);
        m.SetStatusText(0, "Monitoring Virtual Faxes...");
        VFMonitorOn = true;
    } else {
        // Asks the listener to end without waiting for it, which keeps the window responsive. Its
        // object stays in place, and the next switch-on joins it before replacing it.
        if (m.Listener) m.Listener->Terminate();
        m.MonitorVirtualFaxActivity1->setText(kMonitorVirtualFaxes);
        m.MonitorVirtualFaxes1->setText(kMonitorVirtualFaxes);
        m.SetStatusText(0, "Shutting down...");
        QApplication::processEvents();
        m.MonitorVirtualFaxActivity1->setChecked(false);
        m.VFMonitoring = false;
        m.SetStatusText(0, "Ready");
        VFMonitorOn = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Dial-up networking

bool TConnectionManager::IsConnected() {
    // The count is built up by DialUpActiveConnection, which has to be signalled before
    // GetConnections returns. Two reports, "Connected" and "Connecting", give a count of 1 and so
    // true; without a dialer the count stays 0.
    ActiveConnections = 0;
    if (DialUp) DialUp->GetConnections();
    return ActiveConnections > 0;
}

void TConnectionManager::DialUpActiveConnection(std::uint32_t handle, const QString& status) {
    if (status.toLower() == "connected") ++ActiveConnections;
    ConnectionHandle = handle;
}

bool TConnectionManager::Connect() {
    // When dial-up is not in use there is nothing to dial, and the caller may go on as if
    // connected.
    if (!UseDialUp || !DialUp) return true;
    if (IsConnected()) return true;
    const std::string& entry = Globals().dialupservice;
    if (entry.empty()) return false;
    DialUp->SetEntryName(entry);
    // A close asked for while we dial waits until we have returned.
    TfmOV2Main::RunningJob job(main_);
    // Up to four attempts. DialError or DialFailed leads to the next one, while a connection or a
    // cancel ends the loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (ProgressLine) ProgressLine("");
        // Cleared before Dial, because a handler may set one of them while Dial is still running.
        DialError = Connected = DialFailed = AbortDial = false;
        DialUp->Dial();
        // The flags change in the signal handlers, which get their turn through processEvents. A
        // cancel is looked for in each round.
        while (!DialError && !Connected && !DialFailed && !AbortDial) {
            if (main_.Jobs().CancelAll())
                AbortDial = true;
            else
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        if (AbortDial || Connected) break;
    }
    if (AbortDial) {
        // The line may have come up just as the user cancelled; Disconnect does nothing if it has
        // not.
        Disconnect();
        return false;
    }
    return Connected;
}

void TConnectionManager::Disconnect() {
    if (!UseDialUp || !DialUp || !IsConnected()) return;
    // Ends a connection dialed by this object, or failing that one which the dialer recognises by
    // its handle as ours.
    if (WeDialed) {
        DialUp->HangUp();
    } else if (ConnectionHandle != 0 && DialUp->ActivatedByUs(ConnectionHandle)) {
        DialUp->HangUpConnection(ConnectionHandle);
    } else {
        // Another program's connection: it is not ours to end.
        platform::LogInfo("A dial-up connection made by another program stays up");
        return;
    }
    // Gives the hang-up time to take effect, with events handled meanwhile so that the
    // Disconnected signal can arrive.
    PumpFor(HangUpSettleMs);
}

void TConnectionManager::DialUpConnected() {
    Connected = true;
    WeDialed = true;
}

void TConnectionManager::DialUpError() {
    // The handle is needed for hanging up, so this comes before it is cleared below.
    if (ConnectionHandle != 0 && DialUp && DialUp->ActivatedByUs(ConnectionHandle))
        DialUp->HangUpConnection(ConnectionHandle);
    Connected = false;
    ConnectionHandle = 0;
    DialError = true;
}

void TConnectionManager::DialUpDisconnected() {
    Connected = false;
    ActiveConnections = 0;
    // A later Disconnect must not take a new connection for one that was dialed here.
    WeDialed = false;
}

void TConnectionManager::DialUpStatus(const QString& status) {
    // Qt does not support exceptions leaving a slot, so whatever ProgressLine or an event handler
    // throws is caught here.
    try {
        if (ProgressLine) ProgressLine("Dialer: " + status);
        QApplication::processEvents();
        QString lower = status.toLower();
        // Status texts can end the wait in Connect as well as the dedicated signals do. "Line is
        // busy" sets DialFailed, which leads to the next attempt; a text matching none of these is
        // merely shown.
        if (lower == "connected") {
            Connected = true;
            WeDialed = true;
        } else if (lower == "disconnected") {
            ActiveConnections = 0;
        } else if (lower.contains("not responding") || lower.contains("no dial tone") ||
                   lower.contains("line is busy")) {
            DialFailed = true;
        }
    } catch (...) {
        platform::LogWarning("Dial-up status handling failed");
    }
}

// ---------------------------------------------------------------------------------------------
// Main window commands

void TfmOV2Main::FaxMonitor1Click() {
    // Keeps the state from before the click. If the item was checked, the flag becomes true, the
    // check is removed and SetCallMonitor(false) follows.
    CallMonitorSwitchingOff = FaxMonitor1->isChecked();
    FaxMonitor1->setChecked(!FaxMonitor1->isChecked());
    if (ConnectionManager) ConnectionManager->SetCallMonitor(FaxMonitor1->isChecked());
}

// Selects the serial port and leaves TAPI mode. StartReceiving calls it on the path without TAPI,
// before speed and modem string are set.
void TfmOV2Main::SetReceiveComPort() {
    if (!ReceiveFax1) return;
    ReceiveFax1->SetPortName(Globals().ComPort);
    ReceiveFax1->SetTapiMode(false);
}

} // namespace ov::app
