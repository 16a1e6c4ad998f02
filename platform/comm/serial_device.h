#pragma once
// A serial device on termios: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* or a pseudo-terminal.
// Raw mode, no blocking reads or writes. Pseudo-terminals have no modem lines: the line
// operations then report them unavailable and succeed without doing anything.
#include "platform/core/fax_errors.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace ov::comm {

enum class Parity { None, Odd, Even };

struct LineSettings {
    int baud = 19200;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    bool hardwareFlow = true;  // RTS/CTS
    bool softwareFlow = false; // XON/XOFF in both directions
};

// Modem status bits as returned by SerialDevice::ModemStatus.
inline constexpr unsigned msCTS = 0x10;
inline constexpr unsigned msDSR = 0x20;
inline constexpr unsigned msRing = 0x40;
inline constexpr unsigned msDCD = 0x80;

class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // 0, or fax::ecFileNotFound / fax::ecAccessDenied / fax::ecDeviceRead / fax::ecBadArgument.
    int Open(const std::string& path, const LineSettings& settings);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

    // Line settings; each returns 0 or a negative code. An unsupported speed is fax::ecBadArgument.
    int SetBaud(int baud);
    int Baud() const { return settings_.baud; }
    int SetLine(int dataBits, Parity parity, int stopBits);
    int SetHardwareFlow(bool on);
    int SetSoftwareFlow(bool on);
    const LineSettings& Settings() const { return settings_; }

    // DTR, RTS and the status lines. Without modem lines (pseudo-terminals) these succeed.
    bool ModemLinesAvailable() const { return linesAvailable_; }
    int SetDtr(bool on);
    int SetRts(bool on);
    // msCTS | msDSR | msRing | msDCD, or 0 when the lines are unavailable.
    unsigned ModemStatus();

    // Non-blocking transfers: the count moved (0 when nothing could move), or a negative code
    // (the device has gone away, or the far side of a pseudo-terminal is closed).
    long Read(void* buffer, std::size_t size);
    long Write(const void* data, std::size_t size);
    // Bytes written but still waiting in the driver (0 when it cannot tell).
    std::size_t DriverOutputQueued() const;
    // True when the line has hung up (the device is gone, or the far side of a pseudo-terminal
    // closed): the device then stays readable without ever giving data.
    bool HungUp() const;
    void FlushInput();
    void FlushOutput();

private:
    int Apply();
    int SetLineBit(int bit, bool on);

    int fd_ = -1;
    std::string path_;
    LineSettings settings_;
    bool linesAvailable_ = false;
};

} // namespace ov::comm
