#pragma once
// The fax components: the program's handle on the fax engine. A TSendFax sends faxes and a
// TReceiveFax waits for calls and receives them. Each owns one engine record, links one serial
// port (ComPort), and turns what the engine reports into virtual Do... calls and the On... events,
// all on the UI thread:
//
//   OnFaxStatus(CP, First, Last)   a status report; (true, false) the first of a session (or, for a
//                                  receive, of a call), (false, true) the last, else (false, false)
//   OnFaxLog(CP, LogCode)          a milestone (TFaxLogCode): transmit start / ok / fail,
//                                  receive start / ok / skip / fail
//   OnFaxError(CP, ErrorCode)      an error during the session (negative code)
//   OnFaxFinish(CP, ErrorCode)     the session has stopped and let go of the port; 0 or the error.
//                                  A new session may be started from here.
//   OnFaxNext(CP, Phone, Fax, Cover)     send: the next entry wanted; an empty phone ends the list
//   OnFaxAccept(CP, Accept)              receive: answer this call? (Accept starts true)
//   OnFaxName(CP, Name)                  receive: the name of the file to receive into
//
// Every event but OnFaxFinish runs nested inside an engine step; exceptions must not leave a
// handler (they are logged and dropped at the component's edge). Start operations raise members
// of the ECommException family for failures found before the session runs; failures during a
// session arrive as OnFaxError and the code of OnFaxFinish.
//
// The components' optional companions, a status window's base and the fax log, are declared at
// the end; their code, which reads the linked component, is in fax_log.cpp.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_session.h"
#include "fax_transmission/fax_status.h"
#include "platform/comm/com_port.h"
#include "platform/core/fax_errors.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ov::fax {

class TAbstractFaxStatus;
class TFaxLog;
class TCustomSendFax;
class TCustomReceiveFax;
struct FaxSendData;
struct FaxReceiveData;

inline constexpr std::uint8_t kModeSend = 1;
inline constexpr std::uint8_t kModeReceive = 2;

// Receive file naming (FileNamingMode).
inline constexpr std::uint8_t fnmNumbered = 1; // "FAX0001.APF" ...
inline constexpr std::uint8_t fnmDated = 2;    // "12170001.APF" ...

class TCustomAbstractFax : public QObject {
    Q_OBJECT
public:
    using TFaxStatusEvent = std::function<void(TCustomAbstractFax* CP, bool First, bool Last)>;
    using TFaxLogEvent = std::function<void(TCustomAbstractFax* CP, TFaxLogCode LogCode)>;
    using TFaxErrorEvent = std::function<void(TCustomAbstractFax* CP, int ErrorCode)>;
    using TFaxFinishEvent = std::function<void(TCustomAbstractFax* CP, int ErrorCode)>;

    ~TCustomAbstractFax() override;

    // Common properties.
    std::int32_t InitBaud() const;
    void SetInitBaud(std::int32_t value);
    std::int32_t NormalBaud() const;
    void SetNormalBaud(std::int32_t value);
    TFaxClass FaxClass() const;
    void SetFaxClass(TFaxClass value);
    std::string ModemInit() const;
    void SetModemInit(const std::string& value);
    std::string StationID() const;
    void SetStationID(const std::string& value);
    bool AbortNoConnect() const;
    void SetAbortNoConnect(bool value);
    bool ExitOnError() const;
    void SetExitOnError(bool value);
    bool SoftwareFlow() const;
    void SetSoftwareFlow(bool value);
    std::uint16_t StatusInterval() const;
    void SetStatusInterval(std::uint16_t value);
    std::uint16_t DesiredBPS() const;
    void SetDesiredBPS(std::uint16_t value);
    bool DesiredECM() const;
    void SetDesiredECM(bool value);
    std::string FaxFileExt() const;
    void SetFaxFileExt(const std::string& value);
    std::string FaxFile() const { return GetFaxFile(); }
    void SetFaxFileName(const std::string& value) { SetFaxFile(value); }

    // Links. Setting a port forces the fax line settings on it (8N1, 19200 baud, 8192-byte
    // buffers, RTS/CTS flow). Linking a companion sets its Fax to this component.
    ov::comm::ComPort* ComPort() const { return comPort_; }
    void SetComPort(ov::comm::ComPort* port);
    TAbstractFaxStatus* StatusDisplay() const;
    void SetStatusDisplay(TAbstractFaxStatus* display);
    TFaxLog* FaxLog() const;
    void SetFaxLog(TFaxLog* log);

    // Values of the running session, read from the engine at the moment of the call.
    std::string GetRemoteID() const;
    TFaxStatusCode GetStatusCode() const;
    int GetLastFaxError() const;
    std::int32_t GetSessionBPS() const;
    bool GetSessionResolution() const;
    std::uint16_t GetHangupCode() const;
    std::uint16_t GetTotalPages() const;
    std::uint16_t GetCurrentPage() const;
    std::uint32_t GetBytesTransferred() const;
    std::uint32_t GetPageLength() const;
    // True while a session runs.
    bool Active() const;

    // Cancels the running session as a user abort; nothing when none runs.
    void CancelFax();

    TFaxStatusEvent OnFaxStatus;
    TFaxLogEvent OnFaxLog;
    TFaxErrorEvent OnFaxError;
    TFaxFinishEvent OnFaxFinish;

    virtual std::string GetFaxFile() const;
    virtual void SetFaxFile(const std::string& value);

    virtual void DoFaxStatus(TCustomAbstractFax* CP, bool First, bool Last);
    virtual void DoFaxLog(TCustomAbstractFax* CP, TFaxLogCode LogCode);
    virtual void DoFaxError(TCustomAbstractFax* CP, int ErrorCode);
    virtual void DoFaxFinish(TCustomAbstractFax* CP, int ErrorCode);

    // The engine record (for the engine's own tests and tools).
    FaxEngineData* Engine() const { return engine_; }

    // A companion made after this component offers itself: taken when none is linked yet.
    void CompanionInserted(QObject* companion);

protected:
    explicit TCustomAbstractFax(QObject* owner);
    // The second half of construction, once the engine record exists: links the first port and
    // the first unlinked companions found among the owner's children.
    void LinkOwnerComponents();
    // The port check of every start: raises EPortNotAssigned, a failed port open or
    // EOutputBufferTooSmall, and hands the port's dispatcher to the engine.
    void CheckPort();
    // Starts the session; raises when the start was refused without any event.
    void StartSession();
    // Deletes the temporary file of joined fax files, if any.
    void DropJoinedFile();
    FaxSessionData* Session() const { return engine_->session; }
    FaxModemData* Modem() const { return engine_->modem; }

    FaxEngineData* engine_ = nullptr;
    std::uint8_t mode_ = 0;
    class EventWindow;
    EventWindow* eventWindow_ = nullptr;
    FaxPrepareStep prepare_ = nullptr;
    FaxStateMachine stateMachine_ = nullptr;
    QPointer<ov::comm::ComPort> comPort_;
    QPointer<TAbstractFaxStatus> statusDisplay_;
    QPointer<TFaxLog> faxLog_;
    std::string faxFile_;
    std::string joinedFileName_;
};

class TCustomReceiveFax : public TCustomAbstractFax {
    Q_OBJECT
public:
    using TFaxAcceptEvent = std::function<void(TCustomAbstractFax* CP, bool& Accept)>;
    using TFaxNameEvent = std::function<void(TCustomAbstractFax* CP, std::string& Name)>;

    // Raises the ECommException family when the engine record cannot be made.
    explicit TCustomReceiveFax(QObject* owner = nullptr);
    ~TCustomReceiveFax() override;

    std::uint16_t AnswerOnRing() const;
    void SetAnswerOnRing(std::uint16_t value);
    bool FaxAndData() const;
    void SetFaxAndData(bool value);
    bool OneFax() const;
    void SetOneFax(bool value);
    bool ConstantStatus() const;
    void SetConstantStatus(bool value);
    // The folder of received files; stored with a "/" added at its end.
    std::string DestinationDir() const;
    void SetDestinationDir(const std::string& value);
    // fnmNumbered, fnmDated, or any other value: received files are named by OnFaxName, or, with
    // no handler, by the numbered rule (a fixed name would overwrite the previous fax).
    std::uint8_t FileNamingMode = fnmNumbered;

    // Starts a session that waits for calls; returns at once.
    void StartReceive();
    // Sets the modem up for answering without starting a session (nothing while one runs).
    void InitModemForReceive();

    TFaxAcceptEvent OnFaxAccept;
    TFaxNameEvent OnFaxName;

    virtual void DoFaxAccept(TCustomAbstractFax* CP, bool& Accept);
    virtual void DoFaxName(TCustomAbstractFax* CP, std::string& Name);

protected:
    FaxReceiveData* ReceiveData() const;
};

class TCustomSendFax : public TCustomAbstractFax {
    Q_OBJECT
public:
    using TFaxNextEvent = std::function<void(TCustomAbstractFax* CP, std::string& APhoneNumber,
                                             std::string& AFaxFile, std::string& ACoverFile)>;

    // Raises the ECommException family when the engine record cannot be made.
    explicit TCustomSendFax(QObject* owner = nullptr);
    ~TCustomSendFax() override;

    bool EnhTextEnabled() const;
    void SetEnhTextEnabled(bool value);
    FaxFont EnhHeaderFont() const;
    void SetEnhHeaderFont(const FaxFont& font);
    FaxFont EnhFont() const;
    void SetEnhFont(const FaxFont& font);
    std::vector<std::string>& FaxFileList() { return faxFileList_; }
    const std::vector<std::string>& FaxFileList() const { return faxFileList_; }
    void SetFaxFileList(const std::vector<std::string>& list) { faxFileList_ = list; }
    bool BlindDial() const;
    void SetBlindDial(bool value);
    bool DetectBusy() const;
    void SetDetectBusy(bool value);
    bool ToneDial() const;
    void SetToneDial(bool value);
    std::string DialPrefix() const;
    void SetDialPrefix(const std::string& value);
    std::uint16_t DialWait() const; // seconds
    void SetDialWait(std::uint16_t seconds);
    std::uint16_t DialAttempts() const;
    void SetDialAttempts(std::uint16_t value);
    std::uint16_t DialRetryWait() const; // seconds
    void SetDialRetryWait(std::uint16_t seconds);
    std::uint16_t MaxSendCount() const;
    void SetMaxSendCount(std::uint16_t value);
    std::uint16_t BufferMinimum() const;
    void SetBufferMinimum(std::uint16_t value);
    std::string HeaderLine() const;
    void SetHeaderLine(const std::string& value);
    std::string CoverFile;   // at most 255
    std::string PhoneNumber; // at most 255
    bool SafeMode() const;
    void SetSafeMode(bool value);
    std::uint16_t DialAttempt() const; // the attempt in progress, from 1
    std::string HeaderSender() const;
    void SetHeaderSender(const std::string& value);
    std::string HeaderRecipient() const;
    void SetHeaderRecipient(const std::string& value);
    std::string HeaderTitle() const;
    void SetHeaderTitle(const std::string& value);

    // Starts a send session; returns once it runs. With several files in FaxFileList and no
    // OnFaxNext handler, they are joined into one temporary file first (deleted at the finish).
    // Raises the port check's exceptions and EFaxBadFormat for a file that is not an APF file.
    void StartTransmit();

    TFaxNextEvent OnFaxNext;

    std::string GetFaxFile() const override;
    void SetFaxFile(const std::string& value) override;
    virtual void DoFaxNext(TCustomAbstractFax* CP, std::string& APhoneNumber, std::string& AFaxFile,
                           std::string& ACoverFile);

    // The temporary file of the running session's joined files ("" when none).
    const std::string& JoinedFileName() const { return joinedFileName_; }

protected:
    FaxSendData* SendData() const;

private:
    std::vector<std::string> faxFileList_;
    bool entryGiven_ = false;
};

class TReceiveFax : public TCustomReceiveFax {
    Q_OBJECT
public:
    using TCustomReceiveFax::TCustomReceiveFax;
};

class TSendFax : public TCustomSendFax {
    Q_OBJECT
public:
    using TCustomSendFax::TCustomSendFax;
};

// --- the optional companions --------------------------------------------------------------------
// The base of a status window that shows a running session, and the fax log that appends a text
// line to a history file for every log code (fax_log.cpp). A fax component serves them only when
// they are linked (its StatusDisplay and FaxLog).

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

// Joins the APF files into one at outName: the first file whole, then each further file's pages,
// with the page counts summed in the first file's header. 0, ecFaxBadFormat for a file that is not
// an APF file, or a negative I/O code; on failure outName is deleted.
int JoinFaxFiles(const std::vector<std::string>& files, const std::string& outName);
// A new empty file "~AP....TMP" (0600) in a new folder of the same name (0700) in the temporary
// folder, so that the file can be opened by its name again without another user's file or link in
// its place; "" (errno set) when none could be made.
std::string MakeTempFaxFileName();
// Deletes a file made by MakeTempFaxFileName and its folder; false when the file is there and
// cannot be deleted.
bool RemoveTempFaxFile(const std::string& name);

} // namespace ov::fax
