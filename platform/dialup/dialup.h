#pragma once
// Dial-up networking through NetworkManager's D-Bus API. Only modem and PPP connection profiles
// ("gsm", "cdma", "pppoe") count as dial-up entries; without NetworkManager on the bus there are
// no entries and dialling fails.
//
// Dialling is asynchronous: Dial() asks NetworkManager to activate the entry and returns; the
// outcome arrives through the signals on the thread that owns the object. Each activation ends
// exactly once, with Connected(), a failure text through Status() ("Line is busy", "No dial
// tone", "Modem not responding", ...) or Error().
//
// Handles are 32-bit numbers this object gives to the active connections it reports (0 = none).
// A connection that another program activated is reported but never hung up from here.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ov::dialup {

enum DialUpError : int {
    kDialOk = 0,
    kDialNoService = -1, // NetworkManager does not answer on the bus
    kDialNoEntry = -2,   // no modem or PPP connection of that name
    kDialFailed = -3,    // NetworkManager refused the request
    kDialNotOurs = -4,   // the connection was not activated by this program
};

class TDialUp : public QObject {
    Q_OBJECT
public:
    // `bus`: where NetworkManager is reached (the system bus in the program, a private bus in tests).
    explicit TDialUp(std::string entry_name, QDBusConnection bus = QDBusConnection::systemBus(),
                     QObject* parent = nullptr);
    ~TDialUp() override;

    const std::string& EntryName() const { return entry_name_; }
    void SetEntryName(std::string name) { entry_name_ = std::move(name); }

    // NetworkManager answers on the bus.
    bool Available() const;
    // Names of the dial-up entries (modem and PPP connection profiles).
    std::vector<std::string> GetEntries();
    // Reports each active dial-up connection through ActiveConnection(); returns how many.
    int GetConnections();
    // Starts dialling the entry; 0 or a negative DialUpError.
    int Dial();
    // Hangs up the connection Dial() made (0 when there is none).
    int HangUp();
    // Hangs up a reported connection; kDialNotOurs for one this program did not activate.
    int HangUpConnection(std::uint32_t handle);
    // The handle belongs to a connection this program activated.
    bool ActivatedByUs(std::uint32_t handle) const;

signals:
    // One active connection: its handle, status ("Connected", "Connecting", ...) and entry name.
    void ActiveConnection(std::uint32_t handle, const QString& status, const QString& entry);
    void Connected();
    void Error(int code, const QString& text);
    void Status(const QString& text);
    void Disconnected();

private slots:
    void OnActiveStateChanged(const QDBusMessage& message);
    void OnDeviceStateChanged(const QDBusMessage& message);

private:
    struct Profile {
        QString path;
        QString id;
    };
    std::vector<Profile> DialUpProfiles();
    std::uint32_t HandleFor(const QString& path);
    QString PathFor(std::uint32_t handle) const;
    int Deactivate(const QString& path);
    void EndActivation();

    std::string entry_name_;
    QDBusConnection bus_;
    std::map<QString, std::uint32_t> handles_;
    std::uint32_t next_handle_ = 1;
    std::vector<QString> ours_; // active connections this object activated
    // The activation in progress or up: its path, its devices, and whether its outcome is out.
    QString current_;
    std::vector<QString> current_devices_;
    bool outcome_reported_ = false;
    bool up_ = false;
};

} // namespace ov::dialup
