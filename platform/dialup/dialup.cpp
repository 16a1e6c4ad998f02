/*
 * Lists, dials and hangs up modem and PPP connections by calling NetworkManager over D-Bus. The
 * calls block, while the outcome of a dial arrives later through two signal handlers, one for the
 * active connection and one for its devices. Both compare the sender with the activation that
 * Dial() recorded in current_ and current_devices_ and ignore the rest. outcome_reported_ keeps
 * the two from reporting the same failure twice, and up_ tells a lost connection from one that was
 * never made. ours_ holds the paths dialled here, the only ones that HangUpConnection will end.
 */
#include "platform/dialup/dialup.h"

#include "platform/core/log.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMap>
#include <QVariantMap>
#include <algorithm>

using NMSettingsMap = QMap<QString, QVariantMap>;
Q_DECLARE_METATYPE(NMSettingsMap)

namespace ov::dialup {

namespace {

const QString kService = "org.freedesktop.NetworkManager";
const QString kPath = "/org/freedesktop/NetworkManager";
const QString kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
const QString kManagerIface = "org.freedesktop.NetworkManager";
const QString kSettingsIface = "org.freedesktop.NetworkManager.Settings";
const QString kConnectionIface = "org.freedesktop.NetworkManager.Settings.Connection";
const QString kActiveIface = "org.freedesktop.NetworkManager.Connection.Active";
const QString kDeviceIface = "org.freedesktop.NetworkManager.Device";
const QString kPropsIface = "org.freedesktop.DBus.Properties";

// NMActiveConnectionState.
enum : uint { kActivating = 1, kActivated = 2, kDeactivating = 3, kDeactivated = 4 };

bool IsDialUpType(const QString& type) {
    return type == "gsm" || type == "cdma" || type == "pppoe";
}

QString StateText(uint state) {
    switch (state) {
    case kActivating:
        return "Connecting";
    case kActivated:
        return "Connected";
    case kDeactivating:
        return "Disconnecting";
    case kDeactivated:
        return "Disconnected";
    default:
        return "Unknown";
    }
}

// The dialler's failure texts for NMDeviceStateReason values of a modem; empty for the others.
QString ModemFailureText(uint reason) {
    switch (reason) {
    case 23:
        return "Line is busy";
    case 24:
        return "No dial tone";
    case 25:
        return "No carrier";
    case 26:
        return "Modem not responding";
    case 27:
        return "Dial failed";
    case 28:
        return "Modem not responding (initialisation failed)";
    default:
        return {};
    }
}

// Blocks for up to 5 seconds. A failed call gives an invalid QVariant, which the callers read as
// an empty string, 0 or an empty list. The Get method wraps its value in a D-Bus variant, so that
// is taken off here.
QVariant GetProperty(QDBusConnection& bus, const QString& path, const QString& iface, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kPropsIface, "Get");
    call << iface << name;
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QList<QDBusObjectPath> PathList(const QVariant& v) {
    // A list that QtDBus has not yet unpacked comes as a QDBusArgument; one already converted is
    // taken as it is. Any other value gives an empty list.
    if (v.canConvert<QDBusArgument>()) return qdbus_cast<QList<QDBusObjectPath>>(v.value<QDBusArgument>());
    return v.value<QList<QDBusObjectPath>>();
}

} // namespace

TDialUp::TDialUp(std::string entry_name, QDBusConnection bus, QObject* parent)
    : QObject(parent), entry_name_(std::move(entry_name)), bus_(std::move(bus)) {
    qDBusRegisterMetaType<NMSettingsMap>();
    if (!bus_.isConnected()) return;
    // Every path: a state change may come before ActivateConnection has told us its path.
    bus_.connect(kService, QString(), kActiveIface, "StateChanged", this,
                 SLOT(OnActiveStateChanged(QDBusMessage)));
    // These signals come from all devices, not just modems; the slot picks out those of the
    // current activation.
    bus_.connect(kService, QString(), kDeviceIface, "StateChanged", this,
                 SLOT(OnDeviceStateChanged(QDBusMessage)));
}

TDialUp::~TDialUp() = default;

bool TDialUp::Available() const {
    if (!bus_.isConnected() || !bus_.interface()) return false;
    // The bus may be there without the service, so the bus is asked whether the name has an owner.
    QDBusReply<bool> r = bus_.interface()->isServiceRegistered(kService);
    return r.isValid() && r.value();
}

// Makes one call for the list and one more for each profile, each blocking for up to 5 seconds. A
// profile whose settings cannot be read is passed over and the others are still returned.
std::vector<TDialUp::Profile> TDialUp::DialUpProfiles() {
    std::vector<Profile> out;
    if (!Available()) return out;
    QDBusMessage list =
        QDBusMessage::createMethodCall(kService, kSettingsPath, kSettingsIface, "ListConnections");
    QDBusMessage reply = bus_.call(list, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        platform::LogWarning("NetworkManager: cannot list connections: " +
                             reply.errorMessage().toStdString());
        return out;
    }
    for (const QDBusObjectPath& p : PathList(reply.arguments().first())) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(kService, p.path(), kConnectionIface, "GetSettings");
        QDBusMessage s = bus_.call(get, QDBus::Block, 5000);
        if (s.type() != QDBusMessage::ReplyMessage || s.arguments().isEmpty()) continue;
        NMSettingsMap settings = qdbus_cast<NMSettingsMap>(s.arguments().first().value<QDBusArgument>());
        QVariantMap connection = settings.value("connection");
        if (!IsDialUpType(connection.value("type").toString())) continue;
        out.push_back({p.path(), connection.value("id").toString()});
    }
    return out;
}

std::vector<std::string> TDialUp::GetEntries() {
    std::vector<std::string> names;
    for (const Profile& p : DialUpProfiles())
        names.push_back(p.id.toStdString());
    return names;
}

// Gives a path the same handle on each call. Entries stay in the map after a connection ends, so
// an old handle still leads to its path. The counter steps over 0 when it wraps, as 0 stands for
// no connection.
std::uint32_t TDialUp::HandleFor(const QString& path) {
    auto it = handles_.find(path);
    if (it != handles_.end()) return it->second;
    std::uint32_t h = next_handle_++;
    if (next_handle_ == 0) next_handle_ = 1;
    handles_[path] = h;
    return h;
}

QString TDialUp::PathFor(std::uint32_t handle) const {
    // The map is keyed by path, so a handle is found by going through it. An unknown handle gives
    // an empty path, which ActivatedByUs turns down.
    for (const auto& [path, h] : handles_)
        if (h == handle) return path;
    return {};
}

int TDialUp::GetConnections() {
    if (!Available()) return 0;
    int count = 0;
    for (const QDBusObjectPath& p : PathList(GetProperty(bus_, kPath, kManagerIface, "ActiveConnections"))) {
        // A connection that goes away between these calls yields an empty type and is not counted.
        QString type = GetProperty(bus_, p.path(), kActiveIface, "Type").toString();
        if (!IsDialUpType(type)) continue;
        uint state = GetProperty(bus_, p.path(), kActiveIface, "State").toUInt();
        QString id = GetProperty(bus_, p.path(), kActiveIface, "Id").toString();
        ++count;
        emit ActiveConnection(HandleFor(p.path()), StateText(state), id);
    }
    return count;
}

int TDialUp::Dial() {
    if (!Available()) {
        emit Error(kDialNoService, "Dial-up networking is not available");
        return kDialNoService;
    }
    // Entries are matched by their exact name. Where several profiles share it, the last one
    // listed is dialled, as the loop runs to the end.
    QString profile;
    for (const Profile& p : DialUpProfiles())
        if (p.id.toStdString() == entry_name_) profile = p.path;
    if (profile.isEmpty()) {
        emit Error(kDialNoEntry, "No dial-up entry named " + QString::fromStdString(entry_name_));
        return kDialNoEntry;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManagerIface, "ActivateConnection");
    // The path "/" means that no choice is made: NetworkManager picks the device, and no specific
    // object is given.
    call << QVariant::fromValue(QDBusObjectPath(profile)) << QVariant::fromValue(QDBusObjectPath("/"))
         << QVariant::fromValue(QDBusObjectPath("/"));
    // The state changes may already be queued: they are looked at once the path is known.
    outcome_reported_ = false;
    up_ = false;
    current_.clear();
    current_devices_.clear();
    QDBusMessage reply = bus_.call(call, QDBus::Block, 25000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        QString text = reply.errorMessage().isEmpty() ? QString("Dialling failed") : reply.errorMessage();
        emit Error(kDialFailed, text);
        return kDialFailed;
    }
    current_ = reply.arguments().first().value<QDBusObjectPath>().path();
    // Kept apart from current_, so that HangUpConnection can still end an earlier connection after
    // a further Dial() has replaced current_.
    ours_.push_back(current_);
    HandleFor(current_);
    // A device's signal names only the device, so these paths are what ties it to this activation.
    for (const QDBusObjectPath& d : PathList(GetProperty(bus_, current_, kActiveIface, "Devices")))
        current_devices_.push_back(d.path());
    emit Status("Dialing " + QString::fromStdString(entry_name_));
    return kDialOk;
}

// Called before the outcome's signal is emitted. A receiver may call Dial() from its slot, which
// resets the flag; setting it after the emit would silence the new activation.
void TDialUp::EndActivation() {
    outcome_reported_ = true;
}

void TDialUp::OnActiveStateChanged(const QDBusMessage& message) {
    const QString path = message.path();
    if (path.isEmpty() || path != current_ || message.arguments().size() < 1) return;
    uint state = message.arguments().at(0).toUInt();
    emit Status(StateText(state));
    if (state == kActivated && !up_) {
        up_ = true;
        if (!outcome_reported_) {
            EndActivation();
            emit Connected();
        }
    } else if (state == kDeactivated) {
        // The old state is noted and the fields are cleared before anything is emitted, so a
        // receiver can dial again from its slot without its new path being wiped here. If a device
        // reason such as 23 has already given "Line is busy", up_ is false and the outcome is out,
        // so neither Disconnected() nor Error() follows.
        bool was_up = up_;
        up_ = false;
        ours_.erase(std::remove(ours_.begin(), ours_.end(), path), ours_.end());
        current_.clear();
        current_devices_.clear();
        if (was_up)
            emit Disconnected();
        else if (!outcome_reported_) {
            EndActivation();
            emit Error(kDialFailed, "The connection could not be made");
        }
    }
}

void TDialUp::OnDeviceStateChanged(const QDBusMessage& message) {
    if (current_.isEmpty() || outcome_reported_ || message.arguments().size() < 3) return;
    if (std::find(current_devices_.begin(), current_devices_.end(), message.path()) == current_devices_.end())
        return;
    // The arguments are the new state, the old state and the reason. A reason without a text
    // leaves the outcome open for OnActiveStateChanged to report.
    QString text = ModemFailureText(message.arguments().at(2).toUInt());
    if (text.isEmpty()) return;
    EndActivation();
    emit Status(text);
}

int TDialUp::Deactivate(const QString& path) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kManagerIface, "DeactivateConnection");
    call << QVariant::fromValue(QDBusObjectPath(path));
    QDBusMessage reply = bus_.call(call, QDBus::Block, 25000);
    ours_.erase(std::remove(ours_.begin(), ours_.end(), path), ours_.end());
    // HangUp() passes current_ itself by reference, so path becomes empty with the clear below and
    // must not be read after it. Once current_ is cleared, the later StateChanged signal for this
    // connection is ignored, which is why Disconnected() is emitted here.
    if (path == current_) {
        bool was_up = up_;
        current_.clear();
        current_devices_.clear();
        up_ = false;
        outcome_reported_ = true;
        if (was_up) emit Disconnected();
    }
    if (reply.type() != QDBusMessage::ReplyMessage) {
        platform::LogWarning("NetworkManager: hang-up failed: " + reply.errorMessage().toStdString());
        return kDialFailed;
    }
    return kDialOk;
}

int TDialUp::HangUp() {
    if (current_.isEmpty()) return kDialOk;
    return Deactivate(current_);
}

bool TDialUp::ActivatedByUs(std::uint32_t handle) const {
    QString path = PathFor(handle);
    // Deactivate takes the path out of ours_, so a second hang-up with the same handle gives
    // kDialNotOurs although the handle is still known.
    return !path.isEmpty() && std::find(ours_.begin(), ours_.end(), path) != ours_.end();
}

int TDialUp::HangUpConnection(std::uint32_t handle) {
    if (!ActivatedByUs(handle)) return kDialNotOurs;
    return Deactivate(PathFor(handle));
}

} // namespace ov::dialup
