// The fax components' optional companions (declared in fax_components.h): the base of a status
// window and the fax log, each linked to the first fax component of its owner that has none.
#include "fax_transmission/fax_components.h"
#include "platform/core/atomic_file.h"

#include <QDateTime>
#include <cerrno>
#include <cstdio>

namespace ov::fax {
namespace {

// The first component of the owner (depth first) that has no companion of this kind linked.
template <typename Linked> TCustomAbstractFax* FirstFaxWithout(QObject* owner, Linked linked) {
    if (!owner) return nullptr;
    // The walk covers nested children too and stops at the first component whose getter gives
    // null, so with two free components the later one stays unlinked.
    for (TCustomAbstractFax* fax : owner->findChildren<TCustomAbstractFax*>())
        if (!linked(fax)) return fax;
    return nullptr;
}

// Date and time of a log line: "mm/dd/yyyy hh:mm:ss AM".
std::string LogDateTime() {
    return QDateTime::currentDateTime().toString(QStringLiteral("MM/dd/yyyy hh:mm:ss AP")).toStdString();
}

} // namespace

// Runs while the subclass part does not exist yet, so nothing reached from here may call
// RefreshFaxStatus, which is still pure at this point. Without an owner the window starts
// unlinked.
TAbstractFaxStatus::TAbstractFaxStatus(QObject* owner) : QObject(owner) {
    if (QObject* form = parent())
        if (TCustomAbstractFax* fax =
                FirstFaxWithout(form, [](TCustomAbstractFax* f) { return f->StatusDisplay(); }))
            fax->CompanionInserted(this);
}

TAbstractFaxStatus::~TAbstractFaxStatus() = default;

// As in the other setters, an equal value returns early, so FormChanged runs only on a real
// change; the value is stored first because FormChanged reads it back.
void TAbstractFaxStatus::SetPosition(TPosition value) {
    if (value == position_) return;
    position_ = value;
    FormChanged();
}

void TAbstractFaxStatus::SetCtl3D(bool value) {
    if (value == ctl3D_) return;
    ctl3D_ = value;
    FormChanged();
}

void TAbstractFaxStatus::SetVisible(bool value) {
    if (value == visible_) return;
    visible_ = value;
    FormChanged();
}

void TAbstractFaxStatus::SetCaption(const std::string& value) {
    if (value == caption_) return;
    caption_ = value;
    FormChanged();
}

TCustomAbstractFax* TAbstractFaxStatus::Fax() const {
    return fax_.data();
}

// Sets this end of the link only; the component's StatusDisplay is not touched here.
void TAbstractFaxStatus::SetFax(TCustomAbstractFax* fax) {
    fax_ = fax;
}

TFaxLog::TFaxLog(QObject* owner) : QObject(owner) {
    if (QObject* form = parent())
        if (TCustomAbstractFax* fax =
                FirstFaxWithout(form, [](TCustomAbstractFax* f) { return f->FaxLog(); }))
            fax->CompanionInserted(this);
}

TCustomAbstractFax* TFaxLog::Fax() const {
    return fax_.data();
}

void TFaxLog::SetFax(TCustomAbstractFax* fax) {
    fax_ = fax;
}

// The whole entry is built before the file is opened, so the file is held only for one write. The
// clock is read once, which gives all lines of an entry the same time.
void TFaxLog::WriteFaxLogEntry(TFaxLogCode LogCode) {
    if (FaxHistoryName.empty()) return;

    std::string text;
    const std::string when = LogDateTime();
    const char* crlf = "\r\n";
    TCustomAbstractFax* fax = fax_.data();
    // The runtime class picks the wording. A null link fails both casts, and a code of the other
    // direction falls to default; either way text stays empty, yet the file is still opened and
    // closed.
    if (auto* send = qobject_cast<TCustomSendFax*>(fax)) {
        switch (LogCode) {
        case lcTransmitStart:
            // One line per listed file: three files give three start lines, an empty list none.
            for (const std::string& file : send->FaxFileList())
                text += "Transmit " + file + " to " + send->PhoneNumber + " started at " + when + crlf;
            break;
        case lcTransmitOk:
            // The second CR LF leaves a blank line that sets this session off from the next.
            text += "Transmit to " + send->GetRemoteID() + " finished OK at " + when + " " +
                    std::to_string(send->GetHangupCode()) + crlf + crlf;
            break;
        case lcTransmitFail:
            text += "Transmit failed at " + when + crlf + "  (" + FaxErrorText(send->GetLastFaxError()) +
                    ") " + std::to_string(send->GetHangupCode()) + crlf + crlf;
            break;
        default:
            break;
        }
    } else if (auto* receive = qobject_cast<TCustomReceiveFax*>(fax)) {
        switch (LogCode) {
        case lcReceiveStart:
            text += "Receive " + receive->GetFaxFile() + " from " + receive->GetRemoteID() + " started at " +
                    when + crlf;
            break;
        case lcReceiveOk:
            text += "Receive finished OK at " + when + crlf + crlf;
            break;
        case lcReceiveSkip:
            text += "Receive skipped at " + when + crlf + crlf;
            break;
        case lcReceiveFail:
            text += "Receive failed at " + when + crlf + "  (" + FaxErrorText(receive->GetLastFaxError()) +
                    ")" + crlf + crlf;
            break;
        default:
            break;
        }
    }

    // Append mode creates a missing file, private to the user.
    std::FILE* f = ov::platform::AppendToPrivateFile(FaxHistoryName);
    if (!f) throw EInOutError(FaxIoError(errno, ecAccessDenied));
    // Empty text counts as written; otherwise a short count is a failure.
    bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved now because fclose may overwrite errno.
    int writeErrno = errno;
    // fclose comes first in the condition so that the file is closed even after a failed write.
    // Its own failure counts too, since buffered text may reach the disk only here, but an earlier
    // write error takes precedence.
    if (std::fclose(f) != 0 && written) throw EInOutError(FaxIoError(errno, ecDeviceWrite));
    if (!written) throw EInOutError(FaxIoError(writeErrno, ecDeviceWrite));
}

} // namespace ov::fax
