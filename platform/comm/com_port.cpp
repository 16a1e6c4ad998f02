/*
 * Maps port settings to device paths, lists usable serial ports, and wraps a dispatcher that is
 * created at the first open and reused by later ones. Code that needs the port asks for the
 * dispatcher, which may open the port on demand.
 */
#include "platform/comm/com_port.h"

#include "platform/core/data_root.h"
#include "platform/core/file_names.h"

#include <QDir>
#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace ov::comm {

// An absolute path passes unchanged. "COM1" becomes /dev/ttyS0, while "COM", "COM0" and "COM1x"
// give an empty string, which Open reports as file not found.
std::string PortDevicePath(const std::string& setting) {
    if (!setting.empty() && setting[0] == '/') return setting;
    if (setting.size() < 4 || !platform::EqualsNoCase(setting.substr(0, 3), "COM")) return {};
    int n = 0;
    for (std::size_t i = 3; i < setting.size(); ++i) {
        // Testing n before the multiplication keeps it at 10009 or below, so a long digit string
        // cannot overflow.
        if (!std::isdigit(static_cast<unsigned char>(setting[i])) || n > 1000) return {};
        n = n * 10 + (setting[i] - '0');
    }
    if (n < 1) return {};
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::vector<std::string> AvailableSerialPorts() {
    std::vector<std::string> ports;
    for (int n = 1; n <= 25; ++n) {
        std::string path = "/dev/ttyS" + std::to_string(n - 1);
        // O_NONBLOCK avoids waiting for carrier and O_NOCTTY keeps the port from becoming the
        // controlling terminal. This descriptor is closed before the probe opens the same path.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        SerialDevice probe;
        ::close(fd);
        // A ttyS node exists for every possible UART; only one that takes line settings is real.
        if (probe.Open(path, LineSettings{}) == 0) ports.push_back("COM" + std::to_string(n));
    }
    QDir dev("/dev");
    for (const QString& name : dev.entryList({"ttyUSB*", "ttyACM*"}, QDir::System, QDir::Name))
        ports.push_back("/dev/" + name.toStdString());
    return ports;
}

ComPort::ComPort(QObject* parent) : QObject(parent) {}

ComPort::~ComPort() {
    Close();
}

int ComPort::Open() {
    std::string path = PortDevicePath(portName_);
    if (path.empty()) return fax::ecFileNotFound;
    if (!dispatcher_) dispatcher_ = new ComDispatcher(this);
    auto inRoot = [](const std::string& name) {
        return std::filesystem::path(name).is_absolute() ? name : (platform::DataRoot() / name).string();
    };
    // Relative trace and log names are placed under the data root; both are set before the device
    // opens.
    dispatcher_->SetTracing(tracing, inRoot(traceName));
    dispatcher_->SetLogging(logging, inRoot(logName));
    return dispatcher_->Open(path, settings_, inSize, outSize);
}

void ComPort::Close() {
    if (dispatcher_) dispatcher_->Close();
}

// Returns null when the port is closed and autoOpen is off or opening fails, so callers must
// check.
ComDispatcher* ComPort::Dispatcher() {
    if (IsOpen()) return dispatcher_;
    if (autoOpen && Open() == 0) return dispatcher_;
    return nullptr;
}

ComPort* FindComPort(QObject* owner) {
    return owner ? owner->findChild<ComPort*>() : nullptr;
}

} // namespace ov::comm
