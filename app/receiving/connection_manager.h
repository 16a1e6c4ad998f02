#pragma once
// The connection manager: the program's three uses of the line. Dial-up networking (for e-mail and
// virtual faxes), incoming-call monitoring (the receive fax component waiting for calls) and
// virtual-fax monitoring (the listener thread). Only one modem use runs at a time: starting call
// monitoring hangs up dial-up and stops virtual-fax monitoring.
//
// Everything runs on the user-interface thread; the waits pump events. What the user sees of it
// (the menu's check marks and captions, the tray hint, the status bar) follows from its signals.
#include "app/virtual_faxes/vf_listener.h"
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

class TConnectionManager : public QObject {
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

    bool DialFailed = false;
    int ActiveConnections = 0;
    std::uint32_t ConnectionHandle = 0;
    bool Connected = false;
    bool WeDialed = false;
    std::unique_ptr<dialup::TDialUp> DialUp;
    bool UseDialUp = false;
    bool CallMonitorOn = false;
    bool VFMonitorOn = false;
    bool AbortDial = false;
    bool DialError = false;
    bool TapiFailed = false, TapiOpened = false;

    void SetCallMonitor(bool on);
    // The "Monitor Incoming Calls" command: `switching_off` when monitoring was on.
    void CallMonitorClicked(bool switching_off, bool on) {
        CallMonitorSwitchingOff = switching_off;
        SetCallMonitor(on);
    }
    // Sets the line up again after a finished fax (off and on), forwarding kept as chosen.
    void Rearm();
    // Received faxes are forwarded by e-mail (asked when monitoring starts).
    bool ForwardReceivedFaxes = false;
    // Monitoring restarts without the forwarding question (from now on).
    bool RearmWithoutAsking = false;
    void SkipForwardingQuestion() { RearmWithoutAsking = true; }
    // The current "Monitor Incoming Calls" click switches monitoring off.
    bool CallMonitorSwitchingOff = false;

    void SetVirtualFaxMonitor(bool on);
    // Makes the virtual-fax listener for SetVirtualFaxMonitor (the virtual-fax part).
    std::function<std::unique_ptr<TVFListener>()> MakeListener;
    // The virtual-fax listener (null while none runs).
    std::unique_ptr<TVFListener> Listener;
    // Ends the listener and waits until it has ended.
    void TerminateListener() {
        if (Listener) Listener->TerminateAndJoin();
    }
    // The listener was ended from outside (no connection for it after a job): monitoring is off.
    void ListenerEnded() {
        VFMonitorOn = false;
        emit VirtualFaxMonitorChanged(false);
    }
    // True when the line waits for calls.
    bool StartReceiving();
    void StopReceiving();

    bool Connect();
    // Hangs up a dial-up connection this program made; one made by another program stays up.
    void Disconnect();
    bool IsConnected();
    // A dial-up connection is up and this program dialled it.
    bool ConnectedByUs() { return UseDialUp && WeDialed && IsConnected(); }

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
    virtual std::unique_ptr<TVFListener> NewListener() { return MakeListener ? MakeListener() : nullptr; }

private:
    Prompts& prompts_;
    TJobControl& jobs_;
    ReceiveLine* line_ = nullptr;
};

} // namespace ov::app
