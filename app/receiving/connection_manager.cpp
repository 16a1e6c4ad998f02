/*
 * Switches two kinds of monitoring on and off, incoming calls on the receive line and virtual
 * faxes through a listener, and manages the dial-up connection the second may need. While dial-up
 * is in use, starting one kind stops the other. The dialler reports through signals whose handlers
 * set flags and counts; Connect and IsConnected read these, so they depend on the handlers having
 * run. Progress and state changes go out as signals, errors and questions through the prompts.
 */
#include "app/receiving/connection_manager.h"

#include "app/job_control.h"
#include "app/prompts.h"
#include "app/receiving/receive_line.h"
#include "app/wait_cursor.h"
#include "app_core/settings.h"
#include "platform/comm/com_port.h"
#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/log.h"

#include <QApplication>
#include <QElapsedTimer>
#include <filesystem>

namespace ov::app {
namespace fs = std::filesystem;

namespace {

bool StartsWithAtNoCase(const std::string& s) {
    return s.size() >= 2 && (s[0] == 'A' || s[0] == 'a') && (s[1] == 'T' || s[1] == 't');
}

} // namespace

std::string ReceiveModemInit(const std::string& setting) {
    std::string init = setting;
    // Drops a leading "AT" in either case, so "ATX3" becomes "X3". A bare "AT" stays as it is,
    // because something must follow the prefix. The cut to 255 characters comes afterwards, so the
    // prefix does not count towards it.
    if (init.size() > 2 && StartsWithAtNoCase(init)) init = init.substr(2);
    if (init.size() > 255) init.resize(255);
    return init;
}

TConnectionManager::TConnectionManager(Prompts& prompts, TJobControl& jobs, QDBusConnection bus)
    : prompts_(prompts), jobs_(jobs) {
    use_dial_up_ = Globals().usedialupnetworking;
    if (!bus.isConnected()) {
        platform::LogInfo("Dial-up networking: no system bus; dial-up is not used");
        // From here on dial_up_ stays null. Connect then reports success without dialling, and
        // Disconnect does nothing.
        use_dial_up_ = false;
        return;
    }
    // Made even when the setting is off, so that DialUpEntries can still list the entries.
    dial_up_ = std::make_unique<dialup::TDialUp>(Globals().dialupservice, bus);
    // The handlers are connected before the first GetConnections call below, since its findings
    // arrive as ActiveConnection signals.
    connect(dial_up_.get(), &dialup::TDialUp::ActiveConnection, this,
            [this](std::uint32_t handle, const QString& status) { DialUpActiveConnection(handle, status); });
    connect(dial_up_.get(), &dialup::TDialUp::Connected, this, [this] { DialUpConnected(); });
    connect(dial_up_.get(), &dialup::TDialUp::Error, this, [this] { DialUpError(); });
    connect(dial_up_.get(), &dialup::TDialUp::Status, this, [this](const QString& s) { DialUpStatus(s); });
    connect(dial_up_.get(), &dialup::TDialUp::Disconnected, this, [this] { DialUpDisconnected(); });
    if (use_dial_up_) {
        dial_up_->GetEntries();
        dial_up_->GetConnections();
    }
}

TConnectionManager::~TConnectionManager() {
    // The listener may post to the window: it ends first.
    listener_.reset();
}

// ---------------------------------------------------------------------------------------------
// Call monitoring

void TConnectionManager::SetCallMonitor(bool on) {
    WaitCursor hourglass;
    // Asking for the state already in force does nothing, which is why Rearm has to switch off
    // before it switches on.
    if (on && !call_monitor_on_) {
        if (use_dial_up_) {
            Disconnect();
            if (vf_monitor_on_) SetVirtualFaxMonitor(false);
        }
        // Takes the result of the set-up: after a failure monitoring counts as off, and the next
        // request tries again.
        call_monitor_on_ = StartReceiving();
    } else if (!on && call_monitor_on_) {
        StopReceiving();
        call_monitor_on_ = false;
    }
}

bool TConnectionManager::SelectForwardRecipients() {
    return ChooseForwardRecipients && ChooseForwardRecipients();
}

std::vector<std::string> TConnectionManager::DialUpEntries() {
    return dial_up_ ? dial_up_->GetEntries() : std::vector<std::string>{};
}

// Restarts the receive session while keeping the forwarding choice. StartReceiving clears that
// choice as it sets up, so it is saved first and put back at the end, replacing whatever the
// set-up decided. If monitoring was off, this turns it on.
void TConnectionManager::Rearm() {
    const bool forward = forward_received_faxes_;
    forward_received_faxes_ = false;
    SetCallMonitor(false);
    SetCallMonitor(true);
    forward_received_faxes_ = forward;
}

bool TConnectionManager::StartReceiving() {
    const Settings& s = Globals();
    prompts_.Sound("beep.wav");
    // Checked before any question is asked or the line is touched. A TAPI device needs no port
    // name, so the test applies to direct modem use only.
    if (!s.UseTapi && comm::PortDevicePath(s.ComPort).empty()) {
        const QString where = "Choose your modem on the Devices page of Settings (File, Settings...).";
        prompts_.Error(s.ComPort.empty() ? "No modem is set.  " + where
                                         : "The modem port \"" + QString::fromStdString(s.ComPort) +
                                               "\" is not a port name.  " + where);
        emit StatusText(0, "Ready");
        return false;
    }

    forward_received_faxes_ = false;
    if (!s.NeverForward && !rearm_without_asking_) {
        forward_received_faxes_ = prompts_.Ask("Do you want to forward received faxes via email ?",
                                               Prompts::Buttons::YesNo) == Prompts::Answer::Yes;
    }
    // Forwarding needs recipients: if the selection is cancelled, or no chooser is set, receiving
    // goes on without forwarding.
    if (forward_received_faxes_ && !SelectForwardRecipients()) forward_received_faxes_ = false;

    if (use_dial_up_ && IsConnected()) Disconnect();

    fs::path folder =
        s.ReceivedFaxesDir.empty() ? platform::DataRoot() / "ReceivedFaxes" : fs::path(s.ReceivedFaxesDir);
    std::error_code ec;
    platform::CreatePrivateDirectories(folder, ec);

    ReceiveLine* line = line_;
    if (line) {
        line->SetAnswerOnRing(s.AnswerOnRing);
        std::string dir = folder.string();
        // The folder is handed over with a slash at its end: "/data/in" becomes "/data/in/".
        if (!dir.empty() && dir.back() != '/') dir += '/';
        line->SetDestinationDir(dir);
        line->SetFileNamingMode(0);
        // A class outside 0 to 2 leaves the line's present class unchanged.
        if (s.FaxClass >= 0 && s.FaxClass <= 2) line->SetFaxClass(s.FaxClass);
    }

    emit StatusText(0, "Setting Up...");
    QApplication::processEvents();

    if (line && !s.UseTapi) {
        line->SetPortName(s.ComPort);
        line->SetTapiMode(false);
        line->SetDesiredBPS(s.mo_recv_baud);
        line->SetModemInit(ReceiveModemInit(s.mo_recv_init));
        line->SetTapiMode(false);
        line->SetAutoOpen(true);
    } else if (line) {
        QApplication::processEvents();
        line->SetTapiMode(true);
        line->SetAutoOpen(false);
        // In TAPI mode the line is opened here, with automatic opening off, and zero means
        // success. On failure the call, the mode and the port are undone before the user is told.
        const bool opened = line->OpenTapiLine(s.TapiDevice) == 0;
        QApplication::processEvents();
        if (!opened) {
            line->DropTapiCall();
            line->SetTapiMode(false);
            line->ClosePort();
            prompts_.Error("A connection with the modem could not be established");
            emit StatusText(0, "");
            return false;
        }
    }

    try {
        // A null line skipped the blocks above; throwing here sends it down the same path as a
        // modem that fails: a log entry, one error message and a false result.
        if (!line) throw std::runtime_error("no receive fax component");
        line->SetDesiredBPS(s.mo_recv_baud);
        line->InitModemForReceive();
        line->SetOneFax(true);
        line->StartReceive();
        emit StatusText(0, "Waiting for call...");
        emit CallMonitorChanged(true);
        return true;
    } catch (const std::exception& e) {
        platform::LogWarning(std::string("Receive set-up failed: ") + e.what());
    } catch (...) {
        platform::LogWarning("Receive set-up failed");
    }
    prompts_.Error(
        "Could not complete setup for fax receiving.  The modem port may be in use by another process.");
    emit StatusText(0, "Ready");
    return false;
}

// Leaves call_monitor_on_ alone; both callers clear it themselves after this returns.
void TConnectionManager::StopReceiving() {
    WaitCursor hourglass;
    emit StatusText(0, "Shutting down...");
    emit StatusText(1, "");
    emit StatusText(2, "");
    QApplication::processEvents();
    emit StatusText(0, "Ready");
    ReceiveLine* line = line_;
    if (line) {
        try {
            line->CancelFax();
        } catch (const std::exception& e) {
            platform::LogWarning(std::string("Cancelling the receive session: ") + e.what());
        } catch (...) {
            platform::LogWarning("Cancelling the receive session failed");
        }
        // Separate from the cancelling above, so that a failed cancel does not keep the line from
        // being closed.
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
    emit CallMonitorChanged(false);
}

// ---------------------------------------------------------------------------------------------
// Virtual-fax monitoring

void TConnectionManager::SetVirtualFaxMonitor(bool on) {
    if (on) {
        // Without dial-up networking the listener uses the connection the computer has (a network
        // folder needs none) and leaves the modem to call monitoring; with it, the modem dials.
        if (use_dial_up_ && call_monitor_on_) {
            StopReceiving();
            call_monitor_on_ = false;
        }
        // A failed connection leaves vf_monitor_on_ and any earlier listener as they were.
        if (!Connect()) return;
        std::unique_ptr<VirtualFaxListener> listener = NewListener();
        if (!listener) {
            platform::LogWarning("No virtual-fax listener to start");
            return;
        }
        // The old listener is ended only once its replacement exists, and before that one starts,
        // so a failed creation does not cost the running listener.
        if (listener_) listener_->TerminateAndJoin();
        listener_ = std::move(listener);
        listener_->StartListening();
        vf_monitor_on_ = true;
        emit VirtualFaxMonitorChanged(true);
        emit StatusText(0, "Monitoring Virtual Faxes...");
    } else {
        // Only asks the listener to end. The object stays in listener_ until the next start
        // replaces it or the destructor frees it.
        if (listener_) listener_->Terminate();
        emit StatusText(0, "Shutting down...");
        QApplication::processEvents();
        vf_monitor_on_ = false;
        emit VirtualFaxMonitorChanged(false);
        emit StatusText(0, "Ready");
    }
}

// ---------------------------------------------------------------------------------------------
// Dial-up networking

bool TConnectionManager::IsConnected() {
    // GetConnections answers through DialUpActiveConnection, which adds one for each connection
    // reported as "connected". The count must start at zero and be complete when the call returns.
    // Reports of "Connected" and "activating" give 1, hence true.
    active_connections_ = 0;
    if (dial_up_) dial_up_->GetConnections();
    return active_connections_ > 0;
}

void TConnectionManager::DialUpActiveConnection(std::uint32_t handle, const QString& status) {
    if (status.toLower() == "connected") ++active_connections_;
    // Recorded whatever the status, so after several reports it holds the last handle. Disconnect
    // and DialUpError use it to ask whether that connection is the program's own.
    connection_handle_ = handle;
}

bool TConnectionManager::Connect() {
    // True here means that there is nothing to dial: the caller uses whatever connection the
    // computer has.
    if (!use_dial_up_ || !dial_up_) return true;
    if (IsConnected()) return true;
    const std::string& entry = Globals().dialupservice;
    if (entry.empty()) return false;
    dial_up_->SetEntryName(entry);
    // A close asked for while we dial waits until we have returned.
    TJobControl::RunningJob job(jobs_);
    // Dials up to four times. An error or a failed dial leads to the next attempt; a connection or
    // a cancel ends the loop.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (ProgressLine) ProgressLine("");
        // Cleared before Dial, because the handlers may set them while it is still running.
        dial_error_ = connected_ = dial_failed_ = abort_dial_ = false;
        dial_up_->Dial();
        // Events must be processed while waiting, or the dialler's signals and the user's cancel
        // could not get through to change these flags.
        while (!dial_error_ && !connected_ && !dial_failed_ && !abort_dial_) {
            if (jobs_.CancelAll())
                abort_dial_ = true;
            else
                QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        if (abort_dial_ || connected_) break;
    }
    if (abort_dial_) {
        Disconnect();
        return false;
    }
    return connected_;
}

void TConnectionManager::Disconnect() {
    if (!use_dial_up_ || !dial_up_ || !IsConnected()) return;
    // Only a connection this program made is ended: first one that it dialled in this session,
    // then one that the dialler recognises by its handle. we_dialed_ is not cleared here but when
    // the dialler signals the disconnection.
    if (we_dialed_) {
        dial_up_->HangUp();
    } else if (connection_handle_ != 0 && dial_up_->ActivatedByUs(connection_handle_)) {
        dial_up_->HangUpConnection(connection_handle_);
    } else {
        // Another program's connection: it is not ours to end.
        platform::LogInfo("A dial-up connection made by another program stays up");
        return;
    }
    if (HangUpSettleMs > 0) PumpFor(HangUpSettleMs);
}

void TConnectionManager::DialUpConnected() {
    connected_ = true;
    we_dialed_ = true;
}

void TConnectionManager::DialUpError() {
    // The same ownership test as in Disconnect: another program's connection survives our dialling
    // error.
    if (connection_handle_ != 0 && dial_up_ && dial_up_->ActivatedByUs(connection_handle_))
        dial_up_->HangUpConnection(connection_handle_);
    connected_ = false;
    connection_handle_ = 0;
    // Set last, once the handle is dropped; it releases the wait in Connect, which then makes its
    // next attempt.
    dial_error_ = true;
}

void TConnectionManager::DialUpDisconnected() {
    connected_ = false;
    active_connections_ = 0;
    we_dialed_ = false;
}

void TConnectionManager::DialUpStatus(const QString& status) {
    // Runs as a signal handler, and exceptions must not pass through Qt's signal delivery, so they
    // end here in the log.
    try {
        if (ProgressLine) ProgressLine("Dialer: " + status);
        QApplication::processEvents();
        QString lower = status.toLower();
        // Compares the whole text, so "disconnected" does not count as "connected". The failure
        // texts below are searched for inside the message: "The line is busy" sets dial_failed_
        // and Connect dials again if attempts remain.
        if (lower == "connected") {
            connected_ = true;
            we_dialed_ = true;
        } else if (lower == "disconnected") {
            active_connections_ = 0;
        } else if (lower.contains("not responding") || lower.contains("no dial tone") ||
                   lower.contains("line is busy")) {
            dial_failed_ = true;
        }
    } catch (...) {
        platform::LogWarning("Dial-up status handling failed");
    }
}

} // namespace ov::app
