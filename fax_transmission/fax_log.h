#pragma once
// Optional companions of the fax components: the base of a status window that shows a running
// session, and the fax log that appends a text line to a history file for every log code.
// A fax component serves them only when they are linked (its StatusDisplay and FaxLog).
#include "fax_transmission/fax_status.h"
#include "platform/core/fax_errors.h"

#include <QObject>
#include <QPointer>
#include <stdexcept>
#include <string>

namespace ov::fax {

class TCustomAbstractFax;

// A failed open, write or close of a text file; ErrorCode() is the negative I/O code
// (FaxIoError), what() its text.
class EInOutError : public std::runtime_error {
public:
    explicit EInOutError(int code) : std::runtime_error(FaxErrorText(code)), code_(code) {}
    int ErrorCode() const { return code_; }

private:
    int code_;
};

// Base of a status window. A subclass makes its window, keeps it in step with the four display
// values (FormChanged) and shows the session in RefreshFaxStatus, reading the values of the
// running session through the linked component's getters.
class TAbstractFaxStatus : public QObject {
    Q_OBJECT
public:
    enum class TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter };

    ~TAbstractFaxStatus() override;

    // Called by the component for every status report, before its OnFaxStatus.
    virtual void RefreshFaxStatus(bool First, bool Last) = 0;

    TPosition Position() const { return position_; }
    bool Ctl3D() const { return ctl3D_; }
    bool Visible() const { return visible_; }
    const std::string& Caption() const { return caption_; }
    void SetPosition(TPosition value);
    void SetCtl3D(bool value);
    void SetVisible(bool value);
    void SetCaption(const std::string& value);

    // The fax component this window serves; null when none (or when it was destroyed).
    TCustomAbstractFax* Fax() const;
    void SetFax(TCustomAbstractFax* fax);

protected:
    // Links the window to the first fax component of the owner that has no status window yet.
    explicit TAbstractFaxStatus(QObject* owner = nullptr);
    // One of the display values changed: apply it to the window when it exists.
    virtual void FormChanged() {}

private:
    TPosition position_ = TPosition::poDesigned;
    bool ctl3D_ = true;
    bool visible_ = false;
    std::string caption_ = "Fax Status";
    QPointer<TCustomAbstractFax> fax_;
};

// Appends one entry per log code of the linked component to the history file.
class TFaxLog : public QObject {
    Q_OBJECT
public:
    // Links the log to the first fax component of the owner that has no fax log yet.
    explicit TFaxLog(QObject* owner = nullptr);

    // The history file; a relative name is taken from the process's current folder. Empty: no log.
    std::string FaxHistoryName = "OVFAX.HIS";

    TCustomAbstractFax* Fax() const;
    void SetFax(TCustomAbstractFax* fax);

    // Appends the entry of the log code (lines end with CR LF); a missing file is created. Raises
    // EInOutError when the file cannot be opened, written or closed.
    virtual void WriteFaxLogEntry(TFaxLogCode LogCode);

private:
    QPointer<TCustomAbstractFax> fax_;
};

} // namespace ov::fax
