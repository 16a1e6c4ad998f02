#pragma once
// A private D-Bus bus (dbus-daemon) with a stand-in NetworkManager on it
// (fake_networkmanager.py, python3-dbus). The bus and both processes end with the object.
#include <QDBusConnection>
#include <QProcess>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace ov::test {

class FakeNetworkManager {
public:
    FakeNetworkManager();
    ~FakeNetworkManager();
    FakeNetworkManager(const FakeNetworkManager&) = delete;
    FakeNetworkManager& operator=(const FakeNetworkManager&) = delete;

    // Starts the bus only (no NetworkManager on it).
    bool StartBus();
    // Starts the bus and the fake with this JSON configuration (see the script). False with a
    // message in Failure() when either does not come up.
    bool Start(const std::string& config_json);
    const std::string& Failure() const { return failure_; }

    // A connection to the private bus.
    QDBusConnection Bus() const;
    // The requests the fake received, in order: "activate ID", "deactivate ID".
    std::vector<std::string> Requests() const;

private:
    TempDir dir_;
    std::unique_ptr<QProcess> daemon_, fake_;
    std::string address_, failure_, bus_name_;
};

} // namespace ov::test
