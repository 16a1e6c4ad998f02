#pragma once
// The program's receive line: the receive fax component on its own serial port. A TAPI line
// device is a modem's port (its device path or "COMn"), opened when the line is opened.
#include "app/receiving/receive_line.h"

#include <memory>

namespace ov::comm {
class ComPort;
}
namespace ov::fax {
class TReceiveFax;
}

namespace ov::app {

class TReceiveFaxLine : public ReceiveLine {
public:
    // Throws when the component cannot be made.
    TReceiveFaxLine();
    ~TReceiveFaxLine() override;

    void SetAnswerOnRing(int rings) override;
    void SetDestinationDir(const std::string& dir) override;
    void SetFileNamingMode(int mode) override;
    void SetFaxClass(int fax_class) override;
    void SetDesiredBPS(int bps) override;
    void SetModemInit(const std::string& init) override;
    void SetOneFax(bool on) override;
    void InitModemForReceive() override;
    void StartReceive() override;
    void CancelFax() override;
    std::string FaxFile() const override;
    std::string RemoteID() const override;
    std::string StationID() const override;
    int StatusCode() const override;
    long SessionBPS() const override;
    bool SessionResolution() const override;
    long BytesTransferred() const override;
    int CurrentPage() const override;
    void SetPortName(const std::string& name) override;
    void SetAutoOpen(bool on) override;
    void SetTapiMode(bool on) override { tapi_mode_ = on; }
    void ClosePort() override;
    int OpenTapiLine(const std::string& device) override;
    void DropTapiCall() override;

    fax::TReceiveFax& Component() { return *fax_; }

private:
    std::unique_ptr<comm::ComPort> port_;
    std::unique_ptr<fax::TReceiveFax> fax_;
    bool tapi_mode_ = false;
};

} // namespace ov::app
