/*
 * Runs a fax session on a serial dispatcher: the start takes trigger handles, stores the engine
 * record in a dispatcher data pointer and registers one handler, which reads that pointer back on
 * a trigger and steps the engine's state machine. Questions and reports reach the component's
 * event window as direct nested calls, while the finish is posted after the port has been let go.
 * Because a record may be destroyed while events or outer calls still refer to it, a set of live
 * engines and a step depth per record decide when it may be used or freed. The remaining code
 * expands header tags, picks unused file names and reports progress.
 */
#include "fax_transmission/fax_session.h"

#include "fax_documents/apf_file.h"
#include "fax_transmission/fax_modem_data.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

namespace ov::fax {
namespace {

using ov::comm::ComDispatcher;

// Addresses of the engine records that exist now; the record's constructor and destructor keep it
// current. There is no lock, so engines must be made, used and freed on one thread.
std::set<FaxEngineData*>& LiveEngines() {
    static std::set<FaxEngineData*> engines;
    return engines;
}

// Compares the address only and does not read through it, so a pointer to a freed record may be
// passed.
bool IsLive(FaxEngineData* engine) {
    return engine && LiveEngines().count(engine) != 0;
}

// Qt hands out a number that no other registered event type in the process has, so event() can
// tell the finish from the events it passes on.
const QEvent::Type kFinishEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// The engine is a plain pointer and may be gone by delivery, so event() checks it first. The error
// is a copy taken at posting; a session started in between cannot change it.
class FaxFinishEvent : public QEvent {
public:
    FaxFinishEvent(FaxEngineData* engine, int error)
        : QEvent(kFinishEventType), engine(engine), error(error) {}
    FaxEngineData* engine;
    int error;
};

std::string Cut(std::string_view text, std::size_t max) {
    return std::string(text.substr(0, max));
}

std::string Upper(std::string_view text) {
    std::string r(text);
    // toupper is undefined for negative values, hence the detour through unsigned char for bytes
    // above 0x7F.
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// True when another engine's session or step holds the dispatcher.
bool DispatcherHeldByOther(FaxEngineData* engine, ComDispatcher* dispatcher) {
    for (FaxEngineData* other : LiveEngines()) {
        if (other == engine || !other->session || other->session->dispatcher != dispatcher) continue;
        // The step depth counts besides the two flags because a session that has already stopped
        // can still have its step on the call stack.
        if (other->stepDepth > 0 || other->session->active || other->session->handlerRegistered) return true;
    }
    return false;
}

} // namespace

FaxEngineData::FaxEngineData() {
    LiveEngines().insert(this);
}

FaxEngineData::~FaxEngineData() {
    // Out of the live set first: from here on trigger handlers and posted events that name this
    // record are dropped.
    LiveEngines().erase(this);
    if (session) {
        ComDispatcher* d = session->dispatcher;
        if (ComDispatcher::IsLive(d)) {
            if (session->handlerRegistered || session->active) StopFaxSession(this);
            // Another engine may have stored its own record here since, so the pointer is cleared
            // only while it still leads to this one.
            if (d->GetDataPointer(kEngineDataPointer) == this) d->SetDataPointer(nullptr, kEngineDataPointer);
        }
    }
    FreeSessionRecord(session);
    FreeModemRecord(modem);
}

// A finish for a record destroyed in the meantime is swallowed: the event still counts as handled,
// but no component code runs.
bool FaxEventWindow::event(QEvent* e) {
    if (e->type() != kFinishEventType) return QObject::event(e);
    auto* finish = static_cast<FaxFinishEvent*>(e);
    if (IsLive(finish->engine)) OnFaxFinish(finish->engine, finish->error);
    return true;
}

// The record borrows the dispatcher and the window; freeing it leaves both alone.
int CreateSessionRecord(FaxSessionData*& record, std::string_view stationID, ComDispatcher* dispatcher,
                        FaxEventWindow* eventWindow) {
    record = new FaxSessionData;
    record->stationID = Cut(stationID, 20);
    record->dispatcher = dispatcher;
    record->eventWindow = eventWindow;
    return 0;
}

void FreeSessionRecord(FaxSessionData* record) {
    delete record;
}

// Swaps the pointer only. Trigger handles of a running session belong to the old dispatcher and
// would then be removed from the wrong one, so call this between sessions.
void SetFaxDispatcher(FaxEngineData* engine, ComDispatcher* dispatcher) {
    engine->session->dispatcher = dispatcher;
}

void SetNextFaxEntry(FaxEngineData* engine, std::string_view phoneNumber, std::string_view faxFile,
                     std::string_view coverFile) {
    FaxSessionData* s = engine->session;
    s->phoneNumber = Cut(phoneNumber, 40);
    // Kept as given: Linux file names are case-sensitive.
    s->faxFile = Cut(faxFile, 255);
    s->coverFile = Cut(coverFile, 255);
}

void SetReceivedFileName(FaxEngineData* engine, std::string_view name) {
    engine->session->faxFile = Cut(name, 255);
}

// A null or already freed record is ignored. During a step only the wish is noted, and the
// outermost FaxStepGuard carries it out.
void DestroyEngineRecord(FaxEngineData* engine) {
    if (!IsLive(engine)) return;
    if (engine->stepDepth > 0) {
        engine->freePending = true;
        return;
    }
    delete engine;
}

// Reads the record itself, so unlike DestroyEngineRecord it needs one that still exists.
bool FaxEngineInStep(const FaxEngineData* engine) {
    return engine && engine->stepDepth > 0;
}

FaxStepGuard::FaxStepGuard(FaxEngineData* engine) : engine_(engine) {
    ++engine_->stepDepth;
}

// Only the outermost guard frees. If a step (depth 1) raises an event whose handler runs the
// machine again (depth 2), the inner guard goes back to 1 and leaves; the outer one reaches 0 and
// acts on freePending.
FaxStepGuard::~FaxStepGuard() {
    if (--engine_->stepDepth > 0 || !engine_->freePending) return;
    // The callers up the stack may still use the record: free it from the event loop.
    FaxEngineData* engine = engine_;
    // Without an application object there is no event loop to run a queued call.
    if (!QCoreApplication::instance()) {
        delete engine;
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [engine] {
            // Checked again on arrival: the record may be gone, or a new step may be running on
            // it. In the second case freePending is still set, so the end of that step queues the
            // free once more.
            if (IsLive(engine) && engine->stepDepth == 0) delete engine;
        },
        Qt::QueuedConnection);
}

int StartFaxSession(FaxEngineData* engine, FaxPrepareStep prepare, FaxStateMachine machine) {
    if (!engine || !engine->session || !machine) return ecBadArgument;
    FaxSessionData* s = engine->session;
    ComDispatcher* d = s->dispatcher;
    if (!ComDispatcher::IsLive(d)) return ecPortNotAssigned;
    // The depth test also refuses a start made from inside one of this engine's own event
    // handlers.
    if (engine->stepDepth > 0 || s->active || s->handlerRegistered || DispatcherHeldByOther(engine, d)) {
        platform::LogWarning("fax: a session start was refused: the port is in use by a running fax step");
        return ecBadArgument;
    }
    // Keeps the record alive until the return, even if a handler called below asks for its
    // destruction, so s stays valid after the prepare step and the first machine step.
    FaxStepGuard guard(engine);
    s->handlerRegistered = 0;
    s->stateMachine = machine;
    d->ChangeLengthTrigger(1);
    s->mainTimer = d->AddTimerTrigger();
    s->statusTimer = d->AddTimerTrigger();
    s->outputFreeTrigger = d->AddStatusTrigger(ov::comm::StatusTriggerKind::OutputFree);
    s->outputUsedTrigger = d->AddStatusTrigger(ov::comm::StatusTriggerKind::OutputUsed);
    s->modemStatusTrigger = d->AddStatusTrigger(ov::comm::StatusTriggerKind::ModemStatus);
    // The handles are tested together after all were requested. A failed one is negative, and
    // StopFaxSession removes only positive ones, so a partial set is released correctly.
    if (s->mainTimer < 0 || s->statusTimer < 0 || s->outputFreeTrigger < 0 || s->outputUsedTrigger < 0 ||
        s->modemStatusTrigger < 0) {
        ReportFaxError(engine, ecNoMoreTriggers);
        FinishFaxSession(engine);
        return ecNoMoreTriggers;
    }
    // Must come before any machine step: the trigger handler gets only the dispatcher's handle and
    // finds the engine through this pointer.
    d->SetDataPointer(engine, kEngineDataPointer);
    if (prepare) {
        prepare(engine);
        // The error is not reset in this function, so one left by an earlier session ends this one
        // unless the prepare step clears it.
        if (s->error != 0) {
            ReportFaxStatus(engine, false, true);
            FinishFaxSession(engine);
            return s->error;
        }
    }
    d->RegisterEventTriggerHandler(FaxSessionTriggerHandler);
    s->handlerRegistered = 1;
    // No trigger has fired yet, so the first step is made by hand, with message 0.
    machine(0, 0, d->HandleParam());
    // The first step may already have finished the session, and its status timer is removed then.
    // The return value is 0 even so; the outcome arrives with the finish event.
    if (s->handlerRegistered && ComDispatcher::IsLive(d))
        d->SetTimerTrigger(s->statusTimer, ov::comm::SecsToTicks(s->statusInterval), true);
    return 0;
}

// Works on a half-started session and may be repeated, since a handle of 0 means none. If the
// dispatcher no longer exists, only the record's fields are cleared.
void StopFaxSession(FaxEngineData* engine) {
    FaxSessionData* s = engine->session;
    ComDispatcher* d = s->dispatcher;
    if (ComDispatcher::IsLive(d)) {
        if (s->mainTimer > 0) d->RemoveTimerTrigger(s->mainTimer);
        if (s->statusTimer > 0) d->RemoveTimerTrigger(s->statusTimer);
        if (s->outputFreeTrigger > 0) d->RemoveStatusTrigger(s->outputFreeTrigger);
        if (s->outputUsedTrigger > 0) d->RemoveStatusTrigger(s->outputUsedTrigger);
        if (s->modemStatusTrigger > 0) d->RemoveStatusTrigger(s->modemStatusTrigger);
        if (s->handlerRegistered) d->DeregisterEventTriggerHandler(FaxSessionTriggerHandler);
    }
    // The handles are gone: never remove them twice (another session may own them by then).
    s->mainTimer = s->statusTimer = s->outputFreeTrigger = s->outputUsedTrigger = s->modemStatusTrigger = 0;
    s->handlerRegistered = 0;
    s->active = 0;
}

// Stopping before posting lets the component start the next session from its finish handler. The
// error is read now, not at delivery, and without a window nobody is told.
void FinishFaxSession(FaxEngineData* engine) {
    StopFaxSession(engine);
    FaxEventWindow* w = engine->session->eventWindow;
    if (w) QCoreApplication::postEvent(w, new FaxFinishEvent(engine, engine->session->error));
}

// Does not ask for handlerRegistered, as the trigger handler does. The machine stays set after a
// stop, so a call made then still reaches it.
void CallStateMachine(FaxEngineData* engine, std::uint32_t message, std::uint32_t wParam) {
    FaxSessionData* s = engine->session;
    if (!s->stateMachine || !ComDispatcher::IsLive(s->dispatcher)) return;
    FaxStepGuard guard(engine);
    s->stateMachine(message, wParam, s->dispatcher->HandleParam());
}

void FaxSessionTriggerHandler(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam) {
    ComDispatcher* d = ComDispatcher::FromLParam(lParam);
    if (!d) return;
    auto* engine = static_cast<FaxEngineData*>(d->GetDataPointer(kEngineDataPointer));
    // A trigger can arrive after its session stopped or its record was freed; the live test comes
    // first because the others read the record.
    if (!IsLive(engine) || !engine->session->handlerRegistered || !engine->session->stateMachine) return;
    FaxStepGuard guard(engine);
    engine->session->stateMachine(message, wParam, lParam);
}

// Without a window the answer is false, meaning there is no further entry.
bool RequestNextFaxEntry(FaxEngineData* engine) {
    FaxEventWindow* w = engine->session->eventWindow;
    return w && w->OnFaxNextFile(engine);
}

void ReportFaxStatus(FaxEngineData* engine, bool first, bool last) {
    if (FaxEventWindow* w = engine->session->eventWindow) w->OnFaxStatus(engine, first, last);
}

void ReportFaxLog(FaxEngineData* engine, TFaxLogCode code) {
    if (FaxEventWindow* w = engine->session->eventWindow) w->OnFaxLog(engine, code);
}

void RequestReceivedFileName(FaxEngineData* engine) {
    if (FaxEventWindow* w = engine->session->eventWindow) w->OnFaxName(engine);
}

bool AskAcceptCall(FaxEngineData* engine) {
    FaxEventWindow* w = engine->session->eventWindow;
    // With nobody to ask, the call is accepted.
    return w ? w->OnFaxAccept(engine) : true;
}

void ReportFaxError(FaxEngineData* engine, int code) {
    // Stored before the event is raised, so a handler that looks at the session already sees the
    // new error.
    engine->session->error = code;
    if (FaxEventWindow* w = engine->session->eventWindow) w->OnFaxError(code);
}

// A tag runs from "$" to the next blank, and only its first letter counts, in either case: "$Date"
// acts as "$D". With 3 pages, 1 cover and current page 2, "Page $P of $N" becomes "Page 3 of 4",
// but "Page $P/$N" holds a single tag and becomes "Page 3".
std::string ExpandHeaderLine(FaxEngineData* engine, std::string_view templ) {
    const FaxSessionData* s = engine->session;
    std::string text(templ);
    std::size_t from = 0;
    for (;;) {
        std::size_t start = text.find('$', from);
        if (start == std::string::npos) break;
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        // A "$" directly before a blank or at the end has no letter; tag 0 reaches the default
        // case and the sign vanishes.
        char tag = start + 1 < end
                       ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[start + 1])))
                       : 0;
        std::string value;
        QDateTime now = QDateTime::currentDateTime();
        switch (tag) {
        case 'D':
            value = now.toString("MM/dd/yyyy").toStdString();
            break;
        case 'T':
            value = now.toString("hh:mm:ss AP").toStdString();
            break;
        case 'I':
            value = s->stationID;
            break;
        case 'F':
            value = s->headerSender;
            break;
        case 'N':
            value = std::to_string(s->pageCount + s->coverPages);
            break;
        case 'P':
            // A cover takes number 1 and moves the fax file's pages up by one.
            if (s->coverPages == 0)
                value = std::to_string(s->currentPage);
            else if (s->coverNow)
                value = "1";
            else
                value = std::to_string(s->currentPage + 1);
            break;
        case 'R':
            value = s->headerRecipient;
            break;
        case 'S':
            value = s->headerTitle;
            break;
        default:
            break;
        }
        text.replace(start, end - start, value);
        // Carry on after the inserted text: a "$" inside a replacement ("Cash$") stays as it is.
        from = start + value.size();
    }
    if (text.size() > 255) text.resize(255);
    return text;
}

namespace {

// The name is chosen but no file is created, so two calls with no file made in between give the
// same name. On failure the name comes back empty.
int FreeFaxFileName(FaxEngineData* engine, const std::string& prefix, std::string& name) {
    const FaxSessionData* s = engine->session;
    std::string folder = s->destinationDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    // Names already in the folder, compared without regard to case.
    std::set<std::string> taken;
    std::error_code ec;
    std::filesystem::path dir =
        s->destinationDir.empty() ? std::filesystem::path(".") : std::filesystem::path(s->destinationDir);
    // With the error code passed in, a folder that cannot be opened yields no entries instead of
    // an exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        taken.insert(Upper(entry.path().filename().string()));
    for (int n = 1; n <= 9999; ++n) {
        char counter[8];
        std::snprintf(counter, sizeof counter, "%04d", n);
        std::string file = prefix + counter + "." + s->fileExt;
        // The set catches names that differ only in case: with "fax0001.apf" present, FAX0001.APF
        // is passed over and FAX0002.APF is tried. The disk is asked only about names the set does
        // not hold.
        if (taken.count(Upper(file)) == 0 && !std::filesystem::exists(folder + file, ec)) {
            name = Cut(folder + file, 255);
            return 0;
        }
    }
    // Every name is taken: reusing one would empty a fax received earlier.
    name.clear();
    platform::LogError("fax: no free received-fax file name is left in " + dir.string());
    return ecNoFilename;
}

} // namespace

int NumberedFaxFileName(FaxEngineData* engine, std::string& name) {
    return FreeFaxFileName(engine, "FAX", name);
}

// On 5 March the prefix is "0305", so the first name is 03050001 plus the extension. The year is
// not part of it; the counter keeps faxes of different years apart.
int DatedFaxFileName(FaxEngineData* engine, std::string& name, QDate today) {
    char prefix[8];
    std::snprintf(prefix, sizeof prefix, "%02d%02d", today.month(), today.day());
    return FreeFaxFileName(engine, prefix, name);
}

int NoNameFaxFileName(FaxEngineData* engine, std::string& name) {
    const std::string& dir = engine->session->destinationDir;
    std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    // The search ignores case, so "NoName.APF" also blocks the plain name. That name has a fixed
    // extension, while the numbered fallback uses the session's fileExt.
    if (!platform::FindFileNoCase(folder, "noname.apf")) {
        std::string path = dir;
        if (!path.empty() && path.back() != '/') path += '/';
        name = Cut(path + "noname.apf", 255);
        return 0;
    }
    return FreeFaxFileName(engine, "NONAME", name);
}

void GetSessionInfo(FaxEngineData* engine, std::uint16_t& totalPages, std::uint16_t& currentPage,
                    std::uint32_t& bytesTransferred, std::uint32_t& pageLength) {
    const FaxSessionData* s = engine->session;
    // On receive the total and the page length are reported as 0, and bytesSent serves as the
    // count of bytes transferred.
    if (!s->sending) {
        totalPages = 0;
        currentPage = static_cast<std::uint16_t>(s->currentPage);
        bytesTransferred = static_cast<std::uint32_t>(std::max(s->bytesSent, 0));
        pageLength = 0;
        return;
    }
    totalPages = static_cast<std::uint16_t>(s->pageCount);
    // Page 0 tells the caller that the cover is going out.
    currentPage = s->coverNow ? 0 : static_cast<std::uint16_t>(s->currentPage);
    std::int64_t waiting = 0;
    if (ComDispatcher::IsLive(s->dispatcher) && s->dispatcher->IsOpen()) {
        waiting = static_cast<std::int64_t>(s->dispatcher->OutBuffUsed());
        // A single waiting byte counts as an empty buffer.
        if (waiting == 1) waiting = 0;
    }
    // Bytes still in the output buffer have not left yet: 5000 sent with 1200 waiting reports
    // 3800. The buffer can hold more than bytesSent counts, so the result stops at 0 instead of
    // wrapping in the unsigned type.
    bytesTransferred = static_cast<std::uint32_t>(std::max<std::int64_t>(s->bytesSent - waiting, 0));
    pageLength = static_cast<std::uint32_t>(std::max(s->pageLength, 0));
}

std::string GetRemoteID(FaxEngineData* engine) {
    return engine->session->remoteID;
}

std::string CleanStationId(std::string_view raw) {
    std::string clean(raw);
    for (char& c : clean) {
        // As a signed char, a byte from 0x80 up would be negative and pass the test below 0x20;
        // unsigned, it is kept. Each replacement is one for one, so the length stays the same.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = ' ';
    }
    return clean;
}

std::string PadString(std::string_view text, char fill, std::size_t width) {
    std::string r(text);
    if (r.size() < width) r.append(width - r.size(), fill);
    return r;
}

std::uint32_t FileDateNow() {
    return docs::DosDateTimeNow();
}

} // namespace ov::fax
