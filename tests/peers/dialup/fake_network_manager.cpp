/*
 * Runs a private dbus-daemon and a Python script that is expected to take the name
 * org.freedesktop.NetworkManager on it, so that tests can exercise NetworkManager calls away from
 * the system bus. StartBus launches the daemon, reads the address it prints and opens a named Qt
 * connection to it. Start does that first, then gives the script the address, a configuration file
 * and an empty request log. Bus finds the connection again by its name, and Requests reads the log
 * back from disk. A failed start returns false and leaves its reason in failure_.
 */
#include "tests/peers/dialup/fake_network_manager.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <fstream>
#include <sstream>

namespace ov::test {

namespace {
// Qt keeps connections in one table per process, looked up by name, so two objects with the same
// name would share a connection.
std::atomic<int> bus_counter{0};

void Stop(std::unique_ptr<QProcess>& p) {
    if (!p) return;
    if (p->state() != QProcess::NotRunning) {
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    p.reset();
}
} // namespace

FakeNetworkManager::FakeNetworkManager() {
    bus_name_ = "fake-nm-bus-" + std::to_string(bus_counter++);
}

FakeNetworkManager::~FakeNetworkManager() {
    // The script ends before the bus it is connected to, and this process leaves the bus before
    // the daemon is stopped.
    Stop(fake_);
    QDBusConnection::disconnectFromBus(QString::fromStdString(bus_name_));
    Stop(daemon_);
}

bool FakeNetworkManager::StartBus() {
    daemon_ = std::make_unique<QProcess>();
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    daemon_->start("dbus-daemon", {"--session", "--nofork", "--nosyslog", "--print-address=1"});
    if (!daemon_->waitForStarted(10000)) {
        failure_ = "dbus-daemon does not start";
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (!daemon_->canReadLine() && !deadline.hasExpired())
        daemon_->waitForReadyRead(200);
    address_ = daemon_->readLine().trimmed().toStdString();
    if (address_.empty()) {
        failure_ = "dbus-daemon printed no address";
        return false;
    }
    QDBusConnection bus =
        QDBusConnection::connectToBus(QString::fromStdString(address_), QString::fromStdString(bus_name_));
    if (!bus.isConnected()) {
        failure_ = "cannot connect to the private bus: " + bus.lastError().message().toStdString();
        return false;
    }
    return true;
}

bool FakeNetworkManager::Start(const std::string& config_json) {
    if (!StartBus()) return false;
    WriteFile(dir_ / "config.json", config_json);
    WriteFile(dir_ / "requests.log", "");
    fake_ = std::make_unique<QProcess>();
    fake_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    fake_->start("/usr/bin/python3", {OV_FAKE_NM_SCRIPT, QString::fromStdString(address_),
                                      QString::fromStdString((dir_ / "config.json").string()),
                                      QString::fromStdString((dir_ / "requests.log").string())});
    if (!fake_->waitForStarted(10000)) {
        failure_ = "the fake NetworkManager does not start";
        return false;
    }
    QDBusConnection bus = Bus();
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // A started process is not yet on the bus, so the name is polled every 50 ms. A script
        // that has already ended stops the wait early.
        if (bus.interface()->isServiceRegistered("org.freedesktop.NetworkManager")) return true;
        if (fake_->state() == QProcess::NotRunning) break;
        QThread::msleep(50);
    }
    failure_ = "the fake NetworkManager did not come up on the bus";
    return false;
}

QDBusConnection FakeNetworkManager::Bus() const {
    return QDBusConnection(QString::fromStdString(bus_name_));
}

std::vector<std::string> FakeNetworkManager::Requests() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "requests.log");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

} // namespace ov::test
