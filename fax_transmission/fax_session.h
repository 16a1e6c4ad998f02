#pragma once
// The fax session layer: the session record shared by the send and receive engines, the start and
// stop of a session on a serial dispatcher, the events the engine raises to its component, the page
// header line, received file names and a few small helpers.
//
// Every engine operation takes the engine record first: a FaxSendData or FaxReceiveData, both
// FaxEngineData underneath. Everything runs on the UI thread inside the dispatcher's trigger
// dispatch; component events run nested inside an engine step, except the finish, which is posted
// and arrives after the session has let go of the port.
#include "fax_transmission/fax_status.h"
#include "platform/comm/dispatcher.h"
#include "platform/core/fax_errors.h"

#include <QDate>
#include <QObject>
#include <cstdint>
#include <string>
#include <string_view>

namespace ov::fax {

struct FaxModemData;
struct FaxSessionData;
class FaxEventWindow;

// Engine to component message numbers.
inline constexpr std::uint32_t WM_FAXCANCEL = 0x7EA0;
inline constexpr std::uint32_t WM_FAXNEXTFILE = 0x7EA1;
inline constexpr std::uint32_t WM_FAXSTATUS = 0x7EA2;
inline constexpr std::uint32_t WM_FAXLOG = 0x7EA3;
inline constexpr std::uint32_t WM_FAXNAME = 0x7EA4;
inline constexpr std::uint32_t WM_FAXACCEPT = 0x7EA5;
inline constexpr std::uint32_t WM_FAXERROR = 0x7EA6;
inline constexpr std::uint32_t WM_FAXFINISH = 0x7EA7;

// Session options.
inline constexpr std::uint32_t foAbortNoConnect = 1;
inline constexpr std::uint32_t foExitOnError = 2;
inline constexpr std::uint32_t foSoftwareFlow = 8;

// The user data pointer of the dispatcher that holds the running session's engine record.
inline constexpr int kEngineDataPointer = 2;

// The common head of FaxSendData and FaxReceiveData. The destructor frees both records.
struct FaxEngineData {
    FaxEngineData();
    virtual ~FaxEngineData();
    FaxEngineData(const FaxEngineData&) = delete;
    FaxEngineData& operator=(const FaxEngineData&) = delete;

    FaxSessionData* session = nullptr;
    FaxModemData* modem = nullptr;
    // Machine steps and blocking waits running on this record right now (they nest when an event
    // handler calls back into the engine).
    int stepDepth = 0;
    bool freePending = false;
};

using FaxPrepareStep = void (*)(FaxEngineData* engine);
using FaxStateMachine = ov::comm::TriggerHandler;

struct FaxSessionData {
    std::int32_t statusTimer = 0;
    std::int32_t mainTimer = 0;
    std::int32_t outputFreeTrigger = 0;
    std::int32_t outputUsedTrigger = 0;
    std::int32_t modemStatusTrigger = 0;
    std::uint32_t statusInterval = 1; // seconds
    FaxEventWindow* eventWindow = nullptr;
    ov::comm::ComDispatcher* dispatcher = nullptr;
    FaxStateMachine stateMachine = nullptr;
    std::uint8_t sending = 0;
    std::uint8_t coverNow = 0;
    std::uint8_t active = 0;
    std::uint32_t dialAttempts = 1; // 0: no limit
    std::uint32_t dialAttemptCount = 0;
    std::uint32_t dialRetryWait = 0; // ticks
    std::uint32_t options = 0;       // foAbortNoConnect | foExitOnError | foSoftwareFlow
    TFaxStatusCode status = 0;
    std::int32_t error = 0;
    std::int32_t currentPage = 0;
    std::int32_t pageCount = 0;
    std::int32_t coverPages = 0;
    std::int32_t bytesSent = 0;
    std::int32_t pageLength = 0;
    std::uint8_t faxClass = fcUnknown;
    std::string stationID;       // at most 20
    std::string remoteID;        // at most 20
    std::string destinationDir;  // at most 255
    std::string fileExt = "APF"; // at most 255
    std::string faxFile;         // at most 255
    std::string coverFile;       // at most 255
    std::string phoneNumber;     // at most 40
    std::string headerTitle;
    std::string headerRecipient;
    std::string headerSender;
    std::uint8_t savedFileMode = 0;
    std::uint8_t joinedFile = 0;
    std::uint8_t handlerRegistered = 0;
};

// The component's side of the engine's messages. Every call but OnFaxFinish runs nested inside an
// engine step; OnFaxFinish is posted through the event loop and runs after the session has stopped.
// A destroyed window receives nothing.
class FaxEventWindow : public QObject {
    Q_OBJECT
public:
    explicit FaxEventWindow(QObject* parent = nullptr) : QObject(parent) {}
    // True when a next entry was stored with SetNextFaxEntry.
    virtual bool OnFaxNextFile(FaxEngineData*) { return false; }
    virtual void OnFaxStatus(FaxEngineData*, bool /*first*/, bool /*last*/) {}
    virtual void OnFaxLog(FaxEngineData*, TFaxLogCode) {}
    // Stores the received file's name with SetReceivedFileName before it returns.
    virtual void OnFaxName(FaxEngineData*) {}
    // True to accept the call.
    virtual bool OnFaxAccept(FaxEngineData*) { return true; }
    virtual void OnFaxError(int /*code*/) {}
    virtual void OnFaxFinish(FaxEngineData*, int /*error*/) {}

protected:
    bool event(QEvent* e) override;
};

// Session record.
int CreateSessionRecord(FaxSessionData*& record, std::string_view stationID,
                        ov::comm::ComDispatcher* dispatcher, FaxEventWindow* eventWindow);
void FreeSessionRecord(FaxSessionData* record);
void SetFaxDispatcher(FaxEngineData* engine, ov::comm::ComDispatcher* dispatcher);
void SetNextFaxEntry(FaxEngineData* engine, std::string_view phoneNumber, std::string_view faxFile,
                     std::string_view coverFile);
void SetReceivedFileName(FaxEngineData* engine, std::string_view name);

// Frees the engine record now, or, while a step or blocking wait runs on it, once control is back
// in the event loop (an event handler may ask for this from inside the engine).
void DestroyEngineRecord(FaxEngineData* engine);
// True while a machine step or a blocking wait runs on the record.
bool FaxEngineInStep(const FaxEngineData* engine);

// Counts a step on the record for its lifetime (see DestroyEngineRecord).
class FaxStepGuard {
public:
    explicit FaxStepGuard(FaxEngineData* engine);
    ~FaxStepGuard();
    FaxStepGuard(const FaxStepGuard&) = delete;
    FaxStepGuard& operator=(const FaxStepGuard&) = delete;

private:
    FaxEngineData* engine_;
};

// Session start and stop. StartFaxSession returns 0 when the session runs, ecBadArgument when it was
// refused because a step or session of this or another engine is running on the same port (nothing
// is changed then), or the error the session finished with at once (no trigger slots, failed
// prepare step).
int StartFaxSession(FaxEngineData* engine, FaxPrepareStep prepare, FaxStateMachine machine);
void StopFaxSession(FaxEngineData* engine);
void FinishFaxSession(FaxEngineData* engine);
// Runs the session's machine once, as the dispatcher would (the component cancels through this
// with WM_FAXCANCEL).
void CallStateMachine(FaxEngineData* engine, std::uint32_t message, std::uint32_t wParam);
// The trigger handler that StartFaxSession registers; it finds the engine record through the
// dispatcher's user data pointer 2 and runs the session's machine.
void FaxSessionTriggerHandler(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam);

// Engine to component messages.
bool RequestNextFaxEntry(FaxEngineData* engine);
void ReportFaxStatus(FaxEngineData* engine, bool first, bool last);
void ReportFaxLog(FaxEngineData* engine, TFaxLogCode code);
void RequestReceivedFileName(FaxEngineData* engine);
bool AskAcceptCall(FaxEngineData* engine);
void ReportFaxError(FaxEngineData* engine, int code);

// Expands the header line's tags ($D date, $T time, $I station ID, $F sender, $N pages, $P page,
// $R recipient, $S title; other tags vanish). At most 255 characters.
std::string ExpandHeaderLine(FaxEngineData* engine, std::string_view templ);

// Received file names: "FAX" + 4-digit counter, or month + day + 4-digit counter, + "." + extension,
// in the destination folder; the first one that does not exist. ecNoFilename when all 9999 are taken.
int NumberedFaxFileName(FaxEngineData* engine, std::string& name);
int DatedFaxFileName(FaxEngineData* engine, std::string& name, QDate today = QDate::currentDate());
// "noname.apf" in the destination folder while no file of that name exists there, else the first
// free "NONAME" + 4-digit counter name, so that a fax never lands on an earlier one.
int NoNameFaxFileName(FaxEngineData* engine, std::string& name);

void GetSessionInfo(FaxEngineData* engine, std::uint16_t& totalPages, std::uint16_t& currentPage,
                    std::uint32_t& bytesTransferred, std::uint32_t& pageLength);
std::string GetRemoteID(FaxEngineData* engine);
// A station id as it may be stored and shown: the far end sends raw bytes, and a control
// character (CR, LF, ESC...) among them becomes a blank.
std::string CleanStationId(std::string_view raw);

// The text followed by fill characters up to the width; a text that long or longer is unchanged.
std::string PadString(std::string_view text, char fill, std::size_t width);
// The current local date and time as a packed MS-DOS file date (high word) and time (low word).
std::uint32_t FileDateNow();

} // namespace ov::fax
