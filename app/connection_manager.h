#pragma once
// The connection manager: the program's three uses of the line. Dial-up networking (for e-mail and
// virtual faxes), incoming-call monitoring (the receive fax component waiting for calls) and
// virtual-fax monitoring (the listener thread). Only one modem use runs at a time: starting call
// monitoring hangs up dial-up and stops virtual-fax monitoring.
//
// Everything runs on the user-interface thread; the waits pump events.
#include "platform/dialup/dialup.h"

#include <QDBusConnection>
#include <QObject>
#include <QThread>
#include <cstdint>
#include <functional>
#include <memory>

namespace ov::app {

class TfmOV2Main;

// The modem init string for receiving from the "mo_recv_init" setting: without its leading "AT"
// (any case; the component puts its own in front) when more follows, cut to 255 characters.
std::string ReceiveModemInit(const std::string& setting);

// The virtual-fax listener thread: polls for virtual faxes and tells the main window. It is asked
// to terminate when monitoring stops, and always joined before the main window goes away, so that
// it never posts to a window that no longer exists.
class TVFListener : public QThread {
    Q_OBJECT
public:
    explicit TVFListener(QObject* parent = nullptr) : QThread(parent) {}
    // Asks the thread to end (not waited for).
    void Terminate() { requestInterruption(); }
    // Asks the thread to end and waits until it has.
    void TerminateAndJoin() {
        requestInterruption();
        wait();
    }
    ~TVFListener() override { TerminateAndJoin(); }
};

class TConnectionManager : public QObject {
    Q_OBJECT
public:
    // Creates the dial-up component for the entry `dialupservice`, reached on `bus`, and reads
    // the entries and active connections.
    explicit TConnectionManager(TfmOV2Main& main, QDBusConnection bus = QDBusConnection::systemBus());
    ~TConnectionManager() override;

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
    void SetVirtualFaxMonitor(bool on);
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

protected:
    // Chooses the addresses received faxes are forwarded to (the recipient dialog in e-mail mode);
    // false when none were chosen.
    virtual bool SelectForwardRecipients();
    // Creates the virtual-fax listener thread, not started; null when there is none to make.
    virtual std::unique_ptr<TVFListener> NewListener() { return nullptr; }

private:
    TfmOV2Main& main_;
};

} // namespace ov::app
