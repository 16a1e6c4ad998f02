#pragma once
// Sends one fax file to one recipient: prepares the line, prints the cover page on the first
// attempt, composes the header line, runs the send fax component until it reports the end, turns
// the outcome into a result word and tries a second time after a failure.
#include "fax_transmission/fax_status.h"
#include "platform/core/fax_errors.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QElapsedTimer;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTimer;

namespace ov::app {

class Prompts;
class TJobControl;

// Where a running send stands, for the progress window.
struct SendProgress {
    int Status = 0;      // status code of the fax session
    int CurrentPage = 0; // 0: the cover page
    int TotalPages = 0;
    std::int64_t PageLength = 0;
    std::int64_t BytesSent = 0;
    bool HighResolution = false;
    int Speed = 0; // bits per second
    std::string PhoneNumber;
    std::string HeaderRecipient;
    std::string FaxFile;
};

// What the send manager uses of the send fax component and of the serial port it is linked to.
// Every event carries the number of the session it belongs to.
class FaxSendComponent {
public:
    virtual ~FaxSendComponent() = default;

    struct Events {
        std::function<void(std::uint32_t session, bool first, bool last)> status;
        std::function<void(std::uint32_t session, int log_code)> log;
        std::function<void(std::uint32_t session, int error_code)> error;
        std::function<void(std::uint32_t session, int error_code)> finish;
        // The line device opened (true) or failed to open (false).
        std::function<void(bool opened)> line;
    };
    Events events;

    // Properties read at StartTransmit.
    int DialAttempts = 1;
    fax::TFaxClass FaxClass = fax::fcDetect;
    std::string CoverFile, HeaderLine, HeaderSender, HeaderRecipient, DialPrefix, PhoneNumber;
    std::vector<std::string> FaxFiles;
    std::string ModemInit;
    int DesiredBaud = 0;
    bool ToneDial = true;

    // The number the next session will carry in its events (never 0); events raised inside
    // StartTransmit already carry it.
    virtual std::uint32_t NextSessionNumber() const = 0;
    // Starts a send session; throws when it cannot start.
    virtual void StartTransmit() = 0;
    // Cancels the running session; nothing when none runs.
    virtual void CancelFax() = 0;
    virtual SendProgress Progress() = 0;
    virtual bool SessionResolutionHigh() = 0;

    // The serial port: its name ("COMn" or a device path), open and close, raw output.
    virtual void SetPortName(const std::string& name) = 0;
    virtual void ClosePort() = 0;
    virtual void SetAutoOpen(bool on) = 0;
    // Writes to the port (opening it when auto-open is on); false when it cannot.
    virtual bool PortWrite(const std::string& bytes) = 0;
    virtual void PortFlushInput() = 0;
    virtual void SetPortBaud(int baud) = 0;

    // Line devices: opening one opens that modem's serial port and reports through events.line.
    virtual void SetTapiMode(bool on) = 0;
    virtual void OpenLine(const std::string& device) = 0;
    virtual void DropCall() = 0;
};

// "Orvane Fax 2000 - Sending Fax".
class TFmFaxProgress : public QDialog {
    Q_OBJECT
public:
    explicit TFmFaxProgress(QWidget* parent = nullptr);
    ~TFmFaxProgress() override;

    void cancelbuttonClick();
    void FormClose();
    // The elapsed-time clock.
    void StartClock();
    void ResetClock();
    QString ClockText() const;

    QLabel *ToValue, *FileValue, *PageValue, *OfValue, *PageLengthValue, *BytesSentValue, *PhoneValue,
        *ResolutionValue, *SpeedValue, *ClockValue;
    QProgressBar* ProgressBar1;
    QStatusBar* StatusBar1;
    QPushButton* cancelbutton;
    // Run by "Cancel".
    std::function<void()> OnCancel;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    std::unique_ptr<QElapsedTimer> clock_;
    QTimer* tick_;
};

// One fax to one recipient, as a job asks for it.
struct FaxSendRequest {
    std::string FaxFile; // the APF file
    std::string RecipientName, FaxNumber, DialPrefix;
    std::string CoverTemplate; // empty: no cover page
    std::string Subject;       // for the cover page
};

// How a send ended.
struct FaxSendResult {
    std::string ResultText;  // the result word: "Ok", "Busy", "User Cancel", ...
    bool UserCancel = false; // the user cancelled, or the program closes
    int Attempts = 0;
};

class TFaxSendManager : public QObject {
    Q_OBJECT
public:
    // `component`: null until the window links one (then every send fails at its start).
    // `prompts`: where the refusal of a number goes; `jobs`: the program's cancel and close.
    TFaxSendManager(Prompts& prompts, TJobControl& jobs, std::unique_ptr<FaxSendComponent> component,
                    QObject* parent = nullptr);
    ~TFaxSendManager() override;

    // --- Set by the job in hand ---
    // Hangs up a dial-up connection this program made, before the modem dials.
    std::function<void()> ReleaseDialUp;
    // Prints the cover page of the first attempt to the fax printer and returns its APF file
    // (empty: no cover page). Throws when the cover page cannot be made.
    std::function<std::string(const std::string& cover_template, const std::string& fax_number, int pages,
                              const std::string& recipient, const std::string& sender,
                              const std::string& subject)>
        PrintCover;
    // The progress window the sends show (none: null).
    void SetProgressWindow(TFmFaxProgress* window);

    // Sends the request's fax, a second time after a failure, and says how it ended.
    FaxSendResult SendFax(const FaxSendRequest& request);
    // How the last send ended.
    const FaxSendResult& LastResult() const { return result_; }
    // The user cancelled the send in hand.
    bool UserCancel = false;

    std::uint8_t Resolution = 0;
    int Pages = 0;
    bool Done = false;
    bool Failed = false;
    std::int32_t Error = 0;
    std::string ErrorText;
    bool TapiOpened = false, TapiFailed = false;
    // "Cancel" in the progress window: the send in hand ends as cancelled.
    void Cancel() { UserCancel = true; }
    bool PrepareLine();
    void SetComPortFromName();
    void CloseLine();
    void ClearFaxProgress();

    // The component's events.
    void SendFax1FaxStatus(std::uint32_t session, bool first, bool last);
    void SendFax1FaxLog(std::uint32_t session, int log_code);
    void SendFax1FaxError(std::uint32_t session, int error_code);
    void SendFax1FaxFinish(std::uint32_t session, int error_code);
    void TapiDevice1TapiPortOpen();
    void TapiDevice1TapiFail();

    FaxSendComponent* Component() { return component_.get(); }
    TFmFaxProgress* ProgressWindow();

    // The result word of an error code ("Ok" for 0).
    static std::string ResultWord(std::int32_t error);
    // The page header line for now.
    static std::string HeaderLine(const std::string& company, const std::string& fax_number);

    // Waits `ticks` of 55 ms while processing messages.
    static void WaitTicks(int ticks);
    // Pause between attempts; tests may shorten it.
    int RetryPauseMs = 1000;
    // How long an attempt that failed without a code waits for the session's finish, which
    // carries it.
    int FinishWaitMs = 5000;

private:
    void WaitForEnd();
    void PrintCoverPage();

    Prompts& prompts_;
    TJobControl& jobs_;
    std::unique_ptr<FaxSendComponent> component_;
    FaxSendRequest request_; // the send in hand
    FaxSendResult result_;
    QPointer<TFmFaxProgress> progress_;
    std::string cover_apf_;     // the cover page printed for the send in hand
    std::uint32_t session_ = 0; // the session whose events count; 0 while none runs
    int finish_error_ = 0;
    bool finish_seen_ = false;
};

} // namespace ov::app
