#pragma once
// The serial port as the program configures it: a device named by the "ComPort" setting, its line
// settings and buffer sizes, tracing and logging, and the dispatcher that runs it.
#include "platform/comm/dispatcher.h"

#include <QObject>
#include <memory>
#include <string>
#include <vector>

namespace ov::comm {

// "COMn" (any case) is /dev/ttyS(n-1); a value that begins with "/" is a device path as it stands.
// Anything else gives "".
std::string PortDevicePath(const std::string& setting);

// Serial ports for the settings dialog: COM1..COM25 whose device exists and opens, then the
// /dev/ttyUSB* and /dev/ttyACM* devices, each as its setting text.
std::vector<std::string> AvailableSerialPorts();

class ComPort : public QObject {
    Q_OBJECT
public:
    explicit ComPort(QObject* parent = nullptr);
    ~ComPort() override;

    // The "ComPort" setting ("COM3" or "/dev/ttyUSB0").
    void SetPortName(const std::string& name) { portName_ = name; }
    const std::string& PortName() const { return portName_; }

    LineSettings& Settings() { return settings_; }
    std::size_t inSize = 8192;
    std::size_t outSize = 8192;
    bool autoOpen = true;
    bool tracing = false;
    bool logging = false;
    std::string traceName = "FAXCOMM.TRC";
    std::string logName = "FAXCOMM.LOG";

    // 0 or a negative code (an unknown port name gives fax::ecFileNotFound).
    int Open();
    void Close();
    bool IsOpen() const { return dispatcher_ && dispatcher_->IsOpen(); }
    // The port's dispatcher; opens the port first when autoOpen is on. nullptr when not open.
    ComDispatcher* Dispatcher();

private:
    std::string portName_;
    LineSettings settings_;
    ComDispatcher* dispatcher_ = nullptr;
};

// The first serial port among the owner's children and their children in turn; nullptr when the
// owner holds none.
ComPort* FindComPort(QObject* owner);

} // namespace ov::comm
