/*
 * Wraps a serial line's file descriptor in non-blocking calls that return fax error codes. Open
 * checks the speed, opens the device, finds out whether it has modem lines and calls Apply, which
 * writes the whole of settings_ to the driver. The setters change settings_ and call Apply again
 * when the port is open. Read and Write return 0 when the line is not ready, so the caller has to
 * try again later.
 */
#include "platform/comm/serial_device.h"

#include "platform/core/log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace ov::comm {
namespace {

// B0 marks an unsupported rate. To termios it means hang up, so Open and SetBaud refuse it before
// it can reach the driver.
speed_t SpeedConstant(int baud) {
    switch (baud) {
    case 300:
        return B300;
    case 600:
        return B600;
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    default:
        return B0;
    }
}

// Groups system errors into the codes callers act on: no such device, or no permission or in use;
// anything else counts as a read error.
int OpenError(int err) {
    switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return fax::ecFileNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
        return fax::ecAccessDenied;
    default:
        return fax::ecDeviceRead;
    }
}

} // namespace

SerialDevice::~SerialDevice() {
    Close();
}

int SerialDevice::Open(const std::string& path, const LineSettings& settings) {
    Close();
    if (SpeedConstant(settings.baud) == B0) return fax::ecBadArgument;
    // O_NONBLOCK keeps the open from waiting for carrier and later reads and writes from stalling;
    // O_NOCTTY keeps the line from becoming the controlling terminal, and O_CLOEXEC keeps child
    // processes from inheriting it.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once because the calls that follow may change errno.
        int err = errno;
        platform::LogWarning("serial: cannot open " + path + ": " + std::strerror(err));
        return OpenError(err);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        platform::LogWarning("serial: " + path + " is not a terminal device");
        return fax::ecBadArgument;
    }
    fd_ = fd;
    path_ = path;
    settings_ = settings;
    int status = 0;
    // Some devices, such as pseudo-terminals, have no modem lines; the result is remembered so
    // that later calls do not fail on them.
    linesAvailable_ = ::ioctl(fd_, TIOCMGET, &status) == 0;
    if (!linesAvailable_) platform::LogInfo("serial: " + path + " has no modem lines (DTR, RTS, DCD)");
    int rc = Apply();
    if (rc != 0) {
        Close();
        return rc;
    }
    return 0;
}

void SerialDevice::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    linesAvailable_ = false;
}

// Starts from the driver's current attributes and replaces the fields this class controls, so it
// can be called again after any change.
int SerialDevice::Apply() {
    if (fd_ < 0) return fax::ecDeviceWrite;
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) return fax::ecDeviceRead;
    ::cfmakeraw(&tio);
    // CLOCAL makes the line usable without carrier, which a modem does not raise before it is
    // connected; CREAD enables the receiver.
    tio.c_cflag |= CLOCAL | CREAD;
    // Cleared first because the choices below only set bits, and an earlier parity or size would
    // otherwise remain.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    switch (settings_.dataBits) {
    case 5:
        tio.c_cflag |= CS5;
        break;
    case 6:
        tio.c_cflag |= CS6;
        break;
    case 7:
        tio.c_cflag |= CS7;
        break;
    default:
        tio.c_cflag |= CS8;
        break;
    }
    // PARENB alone means even parity; odd needs PARODD as well.
    if (settings_.parity != Parity::None) tio.c_cflag |= PARENB;
    if (settings_.parity == Parity::Odd) tio.c_cflag |= PARODD;
    if (settings_.stopBits == 2) tio.c_cflag |= CSTOPB;
    if (settings_.hardwareFlow) tio.c_cflag |= CRTSCTS;
    // cfmakeraw clears IXON but leaves IXOFF and IXANY as they were.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (settings_.softwareFlow) tio.c_iflag |= IXON | IXOFF;
    // With both at 0 a read returns at once with whatever is there. A read of 0 bytes can
    // therefore mean an idle line or a hang-up, which HungUp tells apart.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // The standard XON and XOFF characters; they act only while software flow control is on.
    tio.c_cc[VSTART] = 0x11;
    tio.c_cc[VSTOP] = 0x13;
    speed_t speed = SpeedConstant(settings_.baud);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // TCSANOW takes effect without waiting for queued output, so bytes still in the driver may go
    // out at the new settings.
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
        platform::LogWarning(std::string("serial: cannot set line settings: ") + std::strerror(errno));
        return fax::ecDeviceWrite;
    }
    return 0;
}

int SerialDevice::SetBaud(int baud) {
    if (SpeedConstant(baud) == B0) return fax::ecBadArgument;
    int old = settings_.baud;
    settings_.baud = baud;
    if (fd_ < 0) return 0;
    int rc = Apply();
    // Puts the old rate back so that settings_ does not claim a speed the driver refused.
    if (rc != 0) settings_.baud = old;
    return rc;
}

int SerialDevice::SetLine(int dataBits, Parity parity, int stopBits) {
    if (dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2)) return fax::ecBadArgument;
    settings_.dataBits = dataBits;
    settings_.parity = parity;
    settings_.stopBits = stopBits;
    // On a closed port the values are only stored, and a later Open replaces them with the
    // settings it is given.
    return fd_ < 0 ? 0 : Apply();
}

int SerialDevice::SetHardwareFlow(bool on) {
    settings_.hardwareFlow = on;
    return fd_ < 0 ? 0 : Apply();
}

int SerialDevice::SetSoftwareFlow(bool on) {
    settings_.softwareFlow = on;
    return fd_ < 0 ? 0 : Apply();
}

int SerialDevice::SetLineBit(int bit, bool on) {
    if (fd_ < 0) return fax::ecDeviceWrite;
    // Reported as success so that a device without modem lines can still be used.
    if (!linesAvailable_) return 0;
    // These requests set or clear just the given bit, so changing DTR leaves RTS alone.
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) {
        platform::LogWarning(std::string("serial: cannot change a modem line: ") + std::strerror(errno));
        return fax::ecDeviceWrite;
    }
    return 0;
}

int SerialDevice::SetDtr(bool on) {
    return SetLineBit(TIOCM_DTR, on);
}
int SerialDevice::SetRts(bool on) {
    return SetLineBit(TIOCM_RTS, on);
}

// Returns 0 when the lines cannot be read, which callers see as no carrier and no signals.
unsigned SerialDevice::ModemStatus() {
    if (fd_ < 0 || !linesAvailable_) return 0;
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return 0;
    unsigned status = 0;
    if (bits & TIOCM_CTS) status |= msCTS;
    if (bits & TIOCM_DSR) status |= msDSR;
    if (bits & TIOCM_RI) status |= msRing;
    if (bits & TIOCM_CD) status |= msDCD;
    return status;
}

long SerialDevice::Read(void* buffer, std::size_t size) {
    if (fd_ < 0) return fax::ecDeviceRead;
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        // EIO: the device is gone (USB unplugged) or the far side of a pseudo-terminal closed.
        return fax::ecDeviceRead;
    }
}

long SerialDevice::Write(const void* data, std::size_t size) {
    if (fd_ < 0) return fax::ecDeviceWrite;
    for (;;) {
        ssize_t n = ::write(fd_, data, size);
        // May be fewer bytes than asked for; the caller must send the rest itself.
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return fax::ecDeviceWrite;
    }
}

std::size_t SerialDevice::DriverOutputQueued() const {
    if (fd_ < 0) return 0;
    int queued = 0;
    // A driver that cannot tell its queue length counts as empty.
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

bool SerialDevice::HungUp() const {
    if (fd_ < 0) return true;
    pollfd p{fd_, POLLIN, 0};
    // The zero timeout makes this a check without waiting. poll reports these three conditions
    // without their being requested. A closed port counts as hung up.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialDevice::FlushInput() {
    if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
}

void SerialDevice::FlushOutput() {
    // Discards bytes the driver has accepted but not yet transmitted.
    if (fd_ >= 0) ::tcflush(fd_, TCOFLUSH);
}

} // namespace ov::comm
