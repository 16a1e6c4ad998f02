#pragma once
// The program's send line: the send fax component on the modem's serial port, as the send manager
// drives it. Line devices open the modem's port: on this system a line device is named by its
// port (a "/dev/..." path or "COMn").
#include "app/sending/send_manager.h"

#include <deque>
#include <memory>

namespace ov::comm {
class ComPort;
}
namespace ov::fax {
class TSendFax;
class TCustomAbstractFax;
} // namespace ov::fax

namespace ov::app {

class TSendFaxLine : public FaxSendComponent {
public:
    TSendFaxLine();
    ~TSendFaxLine() override;

    std::uint32_t NextSessionNumber() const override { return next_; }
    void StartTransmit() override;
    void CancelFax() override;
    SendProgress Progress() override;
    bool SessionResolutionHigh() override;
    void SetPortName(const std::string& name) override;
    void ClosePort() override;
    void SetAutoOpen(bool on) override;
    bool PortWrite(const std::string& bytes) override;
    void PortFlushInput() override;
    void SetPortBaud(int baud) override;
    void SetTapiMode(bool on) override { tapi_mode_ = on; }
    void OpenLine(const std::string& device) override;
    void DropCall() override;

    fax::TSendFax& SendFax1() { return *send_; }
    comm::ComPort& ComPort1() { return *port_; }

private:
    // The session an event belongs to: the finish ends the oldest session still running (finishes
    // come in order, after the session has let go of the port); the other events arrive inside a
    // step of the running session.
    std::uint32_t RunningSession() const { return running_.empty() ? 0 : running_.back(); }

    std::unique_ptr<comm::ComPort> port_;
    std::unique_ptr<fax::TSendFax> send_;
    std::deque<std::uint32_t> running_;
    std::uint32_t next_ = 1;
    bool tapi_mode_ = false;
};

} // namespace ov::app
