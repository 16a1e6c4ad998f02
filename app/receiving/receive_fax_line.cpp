/*
 * Receives faxes by pairing a fax component with a serial port, both owned here, and presents the
 * pair through the ReceiveLine interface. Calls go down to the component or the port, a few with
 * their values narrowed or translated on the way. Events come back up through handlers set in the
 * constructor, which pass them on to the callbacks installed on the line.
 */
#include "app/receiving/receive_fax_line.h"

#include "fax_transmission/fax_components.h"
#include "platform/comm/com_port.h"
#include "platform/core/log.h"

#include <algorithm>

namespace ov::app {

// The port is made first because the component is given its address. Each handler tests its
// callback when the event arrives, so callbacks can be installed or replaced after construction,
// and an unset one is skipped instead of throwing std::bad_function_call.
TReceiveFaxLine::TReceiveFaxLine()
    : port_(std::make_unique<comm::ComPort>()), fax_(std::make_unique<fax::TReceiveFax>(nullptr)) {
    fax_->SetComPort(port_.get());
    fax_->SetModemInit("ATZ");
    fax_->SetFaxFileExt("APF");
    fax_->OnFaxName = [this](fax::TCustomAbstractFax*, std::string& name) {
        if (OnFaxName) OnFaxName(name);
    };
    fax_->OnFaxLog = [this](fax::TCustomAbstractFax*, fax::TFaxLogCode code) {
        if (OnFaxLog) OnFaxLog(static_cast<int>(code));
    };
    fax_->OnFaxStatus = [this](fax::TCustomAbstractFax*, bool first, bool last) {
        if (OnFaxStatus) OnFaxStatus(first, last);
    };
    fax_->OnFaxError = [this](fax::TCustomAbstractFax*, int code) {
        if (OnFaxError) OnFaxError(code);
    };
    fax_->OnFaxFinish = [this](fax::TCustomAbstractFax*, int code) {
        if (OnFaxFinish) OnFaxFinish(code);
    };
}

TReceiveFaxLine::~TReceiveFaxLine() {
    // The component goes first: it still holds the port.
    fax_.reset();
    port_.reset();
}

// Limits the count before narrowing it to 16 bits: -1 becomes 0 and 70000 becomes 65535, where a
// bare cast would wrap them to 65535 and 4464.
void TReceiveFaxLine::SetAnswerOnRing(int rings) {
    fax_->SetAnswerOnRing(static_cast<std::uint16_t>(std::clamp(rings, 0, 65535)));
}
void TReceiveFaxLine::SetDestinationDir(const std::string& dir) {
    fax_->SetDestinationDir(dir);
}
void TReceiveFaxLine::SetFileNamingMode(int mode) {
    fax_->FileNamingMode = static_cast<std::uint8_t>(mode);
}
// A number other than 0, 1 or 2 leaves the class as it was.
void TReceiveFaxLine::SetFaxClass(int fax_class) {
    switch (fax_class) {
    case 0:
        fax_->SetFaxClass(fax::fcDetect);
        break;
    case 1:
        fax_->SetFaxClass(fax::fcClass1);
        break;
    case 2:
        fax_->SetFaxClass(fax::fcClass2);
        break;
    default:
        break;
    }
}
// Same 16-bit limit as in SetAnswerOnRing: a higher rate is passed on as 65535.
void TReceiveFaxLine::SetDesiredBPS(int bps) {
    fax_->SetDesiredBPS(static_cast<std::uint16_t>(std::clamp(bps, 0, 65535)));
}
void TReceiveFaxLine::SetModemInit(const std::string& init) {
    fax_->SetModemInit(init);
}
void TReceiveFaxLine::SetOneFax(bool on) {
    fax_->SetOneFax(on);
}
void TReceiveFaxLine::InitModemForReceive() {
    fax_->InitModemForReceive();
}
void TReceiveFaxLine::StartReceive() {
    fax_->StartReceive();
}
void TReceiveFaxLine::CancelFax() {
    fax_->CancelFax();
}
std::string TReceiveFaxLine::FaxFile() const {
    return fax_->FaxFile();
}
std::string TReceiveFaxLine::RemoteID() const {
    return fax_->GetRemoteID();
}
std::string TReceiveFaxLine::StationID() const {
    return fax_->StationID();
}
int TReceiveFaxLine::StatusCode() const {
    return static_cast<int>(fax_->GetStatusCode());
}
long TReceiveFaxLine::SessionBPS() const {
    return fax_->GetSessionBPS();
}
bool TReceiveFaxLine::SessionResolution() const {
    return fax_->GetSessionResolution();
}
long TReceiveFaxLine::BytesTransferred() const {
    return static_cast<long>(fax_->GetBytesTransferred());
}
int TReceiveFaxLine::CurrentPage() const {
    return fax_->GetCurrentPage();
}
void TReceiveFaxLine::SetPortName(const std::string& name) {
    port_->SetPortName(name);
}
void TReceiveFaxLine::SetAutoOpen(bool on) {
    port_->autoOpen = on;
}
void TReceiveFaxLine::ClosePort() {
    port_->Close();
}
// Replaces the port name set before. A negative code is logged and still returned, so the caller
// decides how to go on.
int TReceiveFaxLine::OpenTapiLine(const std::string& device) {
    port_->SetPortName(device);
    int rc = port_->Open();
    if (rc < 0) platform::LogWarning("The line device \"" + device + "\" does not open");
    return rc;
}
void TReceiveFaxLine::DropTapiCall() {
    port_->Close();
}

} // namespace ov::app
