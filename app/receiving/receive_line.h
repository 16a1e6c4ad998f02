#pragma once
// What call monitoring and the receive workflow use of the receive fax component and the port
// under it (a serial port, or a TAPI line that opens the modem's port). The program's line is the
// receive fax component on the configured modem's serial port; tests put a scripted line in its place.
#include <functional>
#include <string>

namespace ov::app {

class ReceiveLine {
public:
    virtual ~ReceiveLine() = default;

    // --- Receive component properties ---
    virtual void SetAnswerOnRing(int rings) = 0;
    virtual void SetDestinationDir(const std::string& dir) = 0;
    virtual void SetFileNamingMode(int mode) = 0;
    // 0 detect, 1 Class 1, 2 Class 2.
    virtual void SetFaxClass(int fax_class) = 0;
    virtual void SetDesiredBPS(int bps) = 0;
    virtual void SetModemInit(const std::string& init) = 0;
    virtual void SetOneFax(bool on) = 0;

    // --- Operations; the first two throw when the modem cannot be set up ---
    virtual void InitModemForReceive() = 0;
    virtual void StartReceive() = 0;
    // Cancels the running session (its finish event follows with -6005); nothing when none runs.
    virtual void CancelFax() = 0;

    // --- Values of the running session ---
    virtual std::string FaxFile() const = 0;
    virtual std::string RemoteID() const = 0;
    virtual std::string StationID() const = 0;
    virtual int StatusCode() const = 0;
    virtual long SessionBPS() const = 0;
    virtual bool SessionResolution() const = 0; // true: fine
    virtual long BytesTransferred() const = 0;
    virtual int CurrentPage() const = 0;

    // --- The port ---
    // The "ComPort" setting ("COMn" or a device path).
    virtual void SetPortName(const std::string& name) = 0;
    virtual void SetAutoOpen(bool on) = 0;
    virtual void SetTapiMode(bool on) = 0;
    virtual void ClosePort() = 0;
    // Opens the TAPI line device in pass-through mode; 0 or a negative code.
    virtual int OpenTapiLine(const std::string& device) = 0;
    virtual void DropTapiCall() = 0;

    // --- Events, on the user-interface thread ---
    std::function<void(std::string& name)> OnFaxName;
    std::function<void(int log_code)> OnFaxLog;
    std::function<void(bool first, bool last)> OnFaxStatus;
    std::function<void(int error_code)> OnFaxError;
    std::function<void(int error_code)> OnFaxFinish;
};

} // namespace ov::app
