#pragma once
// The connection manager: the program's three uses of the line. Dial-up networking (for e-mail and
// virtual faxes), incoming-call monitoring (the receive fax component waiting for calls) and
// virtual-fax monitoring (the listener thread). Only one modem use runs at a time: starting call
// monitoring hangs up dial-up and stops virtual-fax monitoring.
//
// Everything runs on the user-interface thread; the waits pump events. What the user sees of it
// (the menu's check marks and captions, the tray hint, the status bar) follows from its signals.
#include "app/services.h"
#include "platform/dialup/dialup.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ov::app {

class Prompts;
class ReceiveLine;
class TJobControl;

// The modem init string for receiving from the "mo_recv_init" setting: without its leading "AT"
// (any case; the component puts its own in front) when more follows, cut to 255 characters.
std::string ReceiveModemInit(const std::string& setting);

class TConnectionManager : public QObject, public LineConnections {
    Q_OBJECT
public:
    // Creates the dial-up component for the entry `dialupservice`, reached on `bus`, and reads
    // the entries and active connections. `prompts`: where its questions go; `jobs`: the program's
    // cancel and close.
    TConnectionManager(Prompts& prompts, TJobControl& jobs,
                       QDBusConnection bus = QDBusConnection::systemBus());
    ~TConnectionManager() override;

    // The receive fax component call monitoring sets up (null: none).
    void SetReceiveLine(ReceiveLine* line) { line_ = line; }
    // Chooses the addresses received faxes are forwarded to; false when none were chosen.
    std::function<bool()> ChooseForwardRecipients;

    // --- Call monitoring ---
    bool CallMonitorOn() const override { return call_monitor_on_; }
    void SetCallMonitor(bool on) override;
    // The "Monitor Incoming Calls" command: `switching_off` when monitoring was on.
    void CallMonitorClicked(bool switching_off, bool on) {
        call_monitor_switching_off_ = switching_off;
        SetCallMonitor(on);
    }
    // The current "Monitor Incoming Calls" click switches monitoring off.
    bool CallMonitorSwitchingOff() const { return call_monitor_switching_off_; }
    // Sets the line up again after a finished fax (off and on), forwarding kept as chosen.
    void Rearm();
    // Received faxes are forwarded by e-mail (asked when monitoring starts).
    bool ForwardReceivedFaxes() const override { return forward_received_faxes_; }
    void SetForwardReceivedFaxes(bool on) { forward_received_faxes_ = on; }
    // Monitoring restarts without the forwarding question.
    bool RearmWithoutAsking() const { return rearm_without_asking_; }
    void SetRearmWithoutAsking(bool on) override { rearm_without_asking_ = on; }
    void SkipForwardingQuestion() { rearm_without_asking_ = true; }
    // True when the line waits for calls.
    bool StartReceiving();
    void StopReceiving();

    // --- Virtual-fax monitoring ---
    bool VFMonitoring() const override { return vf_monitor_on_; }
    void SetVirtualFaxMonitor(bool on) override;
    // Makes the virtual-fax listener for SetVirtualFaxMonitor (the virtual-fax part).
    std::function<std::unique_ptr<VirtualFaxListener>()> MakeListener;
    // The virtual-fax listener (null while none runs).
    VirtualFaxListener* Listener() const override { return listener_.get(); }
    // A listener started elsewhere becomes the one this manager ends.
    void AdoptListener(std::unique_ptr<VirtualFaxListener> listener) { listener_ = std::move(listener); }
    void SetVFMonitoring(bool on) { vf_monitor_on_ = on; }
    // Ends the listener and waits until it has ended.
    void TerminateListener() {
        if (listener_) listener_->TerminateAndJoin();
    }
    // The listener was ended from outside (no connection for it after a job): monitoring is off.
    void ListenerEnded() {
        vf_monitor_on_ = false;
        emit VirtualFaxMonitorChanged(false);
    }

    // --- Dial-up networking ---
    bool UsesDialUp() const override { return use_dial_up_; }
    void SetUseDialUp(bool on) { use_dial_up_ = on; }
    // The dial-up entries of the system (none without dial-up networking).
    std::vector<std::string> DialUpEntries();
    bool Connect() override;
    // Hangs up a dial-up connection this program made; one made by another program stays up.
    void Disconnect() override;
    bool IsConnected();
    // A dial-up connection is up and this program dialled it.
    bool ConnectedByUs() override { return use_dial_up_ && we_dialed_ && IsConnected(); }
    // How the last dialling went: connected, this program dialled, the user stopped it, it failed.
    bool Connected() const { return connected_; }
    bool WeDialed() const { return we_dialed_; }
    bool DialAborted() const override { return abort_dial_; }
    void SetDialAborted(bool on) override { abort_dial_ = on; }
    bool DialError() const override { return dial_error_; }

    // Dial-up events.
    void DialUpActiveConnection(std::uint32_t handle, const QString& status);
    void DialUpConnected();
    void DialUpError();
    void DialUpStatus(const QString& status);
    void DialUpDisconnected();

    // Lines for the mail progress window while it shows (no window: not set).
    std::function<void(const QString&)> ProgressLine;
    // Milliseconds waited after a hang-up, for the modem to settle.
    int HangUpSettleMs = 2000;

signals:
    void StatusText(int panel, const QString& text);
    // Call monitoring is on (the line waits for calls) or off again.
    void CallMonitorChanged(bool on);
    // Virtual-fax monitoring is on or off.
    void VirtualFaxMonitorChanged(bool on);

protected:
    // Chooses the addresses received faxes are forwarded to (the recipient dialog in e-mail mode);
    // false when none were chosen.
    virtual bool SelectForwardRecipients();
    // Creates the virtual-fax listener thread, not started (MakeListener); null when there is none.
    virtual std::unique_ptr<VirtualFaxListener> NewListener() {
        return MakeListener ? MakeListener() : nullptr;
    }

private:
    Prompts& prompts_;
    TJobControl& jobs_;
    ReceiveLine* line_ = nullptr;
    std::unique_ptr<dialup::TDialUp> dial_up_;
    bool use_dial_up_ = false;
    bool dial_failed_ = false, dial_error_ = false, abort_dial_ = false;
    bool connected_ = false, we_dialed_ = false;
    int active_connections_ = 0;
    std::uint32_t connection_handle_ = 0;
    bool call_monitor_on_ = false, call_monitor_switching_off_ = false;
    bool forward_received_faxes_ = false, rearm_without_asking_ = false;
    bool vf_monitor_on_ = false;
    std::unique_ptr<VirtualFaxListener> listener_;
};

} // namespace ov::app
