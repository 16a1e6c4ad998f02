/*
 * Drives one fax send component over one serial port and passes its callbacks on as events tagged
 * with a session number. Settings are kept in this object's fields and reach the component in
 * StartTransmit, so a change made during a transmission waits for the next start. Running sessions
 * queue in running_ in starting order, and a finish takes the oldest.
 */
#include "app/sending/send_fax_line.h"

#include "fax_transmission/fax_components.h"
#include "platform/comm/com_port.h"
#include "platform/core/log.h"

#include <QCoreApplication>

namespace ov::app {

TSendFaxLine::TSendFaxLine()
    : port_(std::make_unique<comm::ComPort>()), send_(std::make_unique<fax::TSendFax>()) {
    port_->autoOpen = false;
    port_->tracing = true;
    port_->logging = true;
    // The component gets a plain pointer; port_ keeps ownership.
    send_->SetComPort(port_.get());
    // StartTransmit sets the init string and dial attempts again, while the file extension, blind
    // dialling and retry wait keep these values.
    send_->SetModemInit("ATZ");
    send_->SetFaxFileExt("APF");
    send_->SetBlindDial(true);
    send_->SetDialAttempts(1);
    send_->SetDialRetryWait(10);
    send_->OnFaxStatus = [this](fax::TCustomAbstractFax*, bool first, bool last) {
        if (events.status) events.status(RunningSession(), first, last);
    };
    send_->OnFaxLog = [this](fax::TCustomAbstractFax*, fax::TFaxLogCode code) {
        if (events.log) events.log(RunningSession(), code);
    };
    send_->OnFaxError = [this](fax::TCustomAbstractFax*, int code) {
        if (events.error) events.error(RunningSession(), code);
    };
    send_->OnFaxFinish = [this](fax::TCustomAbstractFax*, int code) {
        std::uint32_t session = 0;
        // With 4 and 5 queued, the first finish reports 4 and the next 5; one that meets an empty
        // queue reports 0. The number is removed before the event, so a handler may start a new
        // session.
        if (!running_.empty()) {
            session = running_.front();
            running_.pop_front();
        }
        if (events.finish) events.finish(session, code);
    };
}

TSendFaxLine::~TSendFaxLine() {
    // Events and callbacks are detached before cancelling, so a finish raised by CancelFax cannot
    // reach an owner that is going away.
    events = {};
    send_->OnFaxStatus = nullptr;
    send_->OnFaxLog = nullptr;
    send_->OnFaxError = nullptr;
    send_->OnFaxFinish = nullptr;
    send_->CancelFax();
}

void TSendFaxLine::StartTransmit() {
    // Finishes of earlier sessions still on their way are delivered (and ignored) first; a session
    // that is over without one never sends it.
    QCoreApplication::processEvents();
    if (!send_->Active()) running_.clear();
    send_->SetDialAttempts(static_cast<std::uint16_t>(DialAttempts));
    send_->SetFaxClass(FaxClass);
    send_->CoverFile = CoverFile.substr(0, 255);
    send_->SetHeaderLine(HeaderLine);
    send_->SetHeaderSender(HeaderSender);
    send_->SetHeaderRecipient(HeaderRecipient);
    send_->SetDialPrefix(DialPrefix);
    send_->PhoneNumber = PhoneNumber;
    send_->SetFaxFileList(FaxFiles);
    send_->SetModemInit(ModemInit.empty() ? std::string("ATZ") : ModemInit);
    // Zero or less leaves the component's previous speed in place. The value is narrowed to 16
    // bits, so it must not exceed 65535.
    if (DesiredBaud > 0) send_->SetDesiredBPS(static_cast<std::uint16_t>(DesiredBaud));
    send_->SetToneDial(ToneDial);
    std::uint32_t session = next_++;
    // Queued before the start, so events raised during it already find the session.
    running_.push_back(session);
    try {
        send_->StartTransmit();
    } catch (...) {
        // Takes back the number just added, not an older one at the front; next_ is not wound
        // back, so numbers are not reused.
        running_.pop_back();
        throw;
    }
}

// The queue is left alone: the session leaves it with its finish, or at the next start if the
// component is idle.
void TSendFaxLine::CancelFax() {
    send_->CancelFax();
}

SendProgress TSendFaxLine::Progress() {
    SendProgress p;
    p.Status = send_->GetStatusCode();
    p.CurrentPage = send_->GetCurrentPage();
    p.TotalPages = send_->GetTotalPages();
    p.PageLength = send_->GetPageLength();
    p.BytesSent = send_->GetBytesTransferred();
    p.HighResolution = send_->GetSessionResolution();
    p.Speed = send_->GetSessionBPS();
    p.PhoneNumber = send_->PhoneNumber;
    p.HeaderRecipient = send_->HeaderRecipient();
    p.FaxFile = send_->GetFaxFile();
    return p;
}

bool TSendFaxLine::SessionResolutionHigh() {
    return send_->GetSessionResolution();
}

void TSendFaxLine::SetPortName(const std::string& name) {
    port_->SetPortName(name);
}

void TSendFaxLine::ClosePort() {
    port_->Close();
}

void TSendFaxLine::SetAutoOpen(bool on) {
    port_->autoOpen = on;
}

bool TSendFaxLine::PortWrite(const std::string& bytes) {
    comm::ComDispatcher* d = port_->Dispatcher();
    return d && d->PutString(bytes) >= 0;
}

void TSendFaxLine::PortFlushInput() {
    if (port_->IsOpen()) port_->Dispatcher()->FlushInBuffer();
}

// On a closed port the speed is dropped, not remembered for a later opening.
void TSendFaxLine::SetPortBaud(int baud) {
    if (port_->IsOpen()) port_->Dispatcher()->SetBaud(baud);
}

void TSendFaxLine::OpenLine(const std::string& device) {
    // The line device is the modem's port: opening the line opens it.
    port_->SetPortName(device);
    // An empty device name counts as a failed opening without trying the port. The result arrives
    // through events.line before this returns.
    int rc = device.empty() ? -1 : port_->Open();
    if (rc < 0) platform::LogWarning("The line device \"" + device + "\" cannot be opened");
    if (events.line) events.line(rc >= 0);
}

void TSendFaxLine::DropCall() {
    // A modem opened as a line device holds no call of its own once the port is closed.
    if (port_->IsOpen()) port_->Dispatcher()->PutString("ATH\r");
}

} // namespace ov::app
