/*
 * Wraps the fax engine in Qt components for sending and receiving. Many properties read and write
 * the engine record directly, so a subclass constructor has to create that record before it sets
 * defaults. Starting a fax checks the port, hands its dispatcher to the engine and starts the
 * session; the engine then calls back through the event window, which passes each call to a Do...
 * method and so to the user's handler. When several files are to be sent and no handler supplies
 * them, they are first joined into one temporary file, which is tracked by a session flag and a
 * name and deleted once the session is over.
 */
#include "fax_transmission/fax_components.h"

#include "fax_documents/apf_file.h"
#include "fax_documents/buffered_output_file.h"
#include "fax_transmission/fax_receive.h"
#include "fax_transmission/fax_send.h"
#include "platform/comm/clock.h"
#include "platform/core/atomic_file.h"
#include "platform/core/log.h"

#include <QDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace ov::fax {

// The component's side of the engine: turns each engine call into the component's Do... call.
// No exception may unwind through the engine step that called: it is logged and dropped here.
class TCustomAbstractFax::EventWindow : public FaxEventWindow {
public:
    explicit EventWindow(TCustomAbstractFax* owner) : FaxEventWindow(owner), fax_(owner) {}

    bool OnFaxNextFile(FaxEngineData* engine) override {
        auto* send = qobject_cast<TCustomSendFax*>(fax_);
        if (!send) return false;
        std::string phone, file, cover;
        // Becomes true only as the last guarded step, so an empty phone number or an exception on
        // the way tells the engine that there is no further fax.
        bool handed = false;
        Guard("OnFaxNext", [&] {
            send->DoFaxNext(fax_, phone, file, cover);
            if (phone.empty()) return;
            SetNextFaxEntry(engine, phone, file, cover);
            handed = true;
        });
        return handed;
    }
    void OnFaxStatus(FaxEngineData*, bool first, bool last) override {
        Guard("OnFaxStatus", [&] { fax_->DoFaxStatus(fax_, first, last); });
    }
    void OnFaxLog(FaxEngineData*, TFaxLogCode code) override {
        Guard("OnFaxLog", [&] { fax_->DoFaxLog(fax_, code); });
    }
    void OnFaxName(FaxEngineData* engine) override {
        auto* receive = qobject_cast<TCustomReceiveFax*>(fax_);
        if (!receive) return;
        Guard("OnFaxName", [&] { receive->DoFaxName(fax_, fax_->faxFile_); });
        // Stands outside the guard: the engine gets the name even when the handler raised an
        // exception, with whatever faxFile_ holds by then.
        SetReceivedFileName(engine, fax_->faxFile_);
    }
    bool OnFaxAccept(FaxEngineData*) override {
        auto* receive = qobject_cast<TCustomReceiveFax*>(fax_);
        // A handler that leaves the value alone accepts the call.
        bool accept = true;
        if (receive) Guard("OnFaxAccept", [&] { receive->DoFaxAccept(fax_, accept); });
        return accept;
    }
    void OnFaxError(int code) override {
        Guard("OnFaxError", [&] { fax_->DoFaxError(fax_, code); });
    }
    void OnFaxFinish(FaxEngineData*, int error) override {
        Guard("OnFaxFinish", [&] { fax_->DoFaxFinish(fax_, error); });
    }

private:
    // The second catch is for thrown types that do not derive from std::exception and so have no
    // text to log.
    template <typename F> void Guard(const char* what, F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            platform::LogError(std::string("fax: the ") + what + " handler raised an exception: " + e.what());
        } catch (...) {
            platform::LogError(std::string("fax: the ") + what + " handler raised an exception");
        }
    }

    TCustomAbstractFax* fax_;
};

namespace {

// The other bits stay as they are: with bit 4, flags 1 become 5 when switched on, and 5 becomes 1
// when switched off.
void SetFlag(std::uint32_t& flags, std::uint32_t bit, bool on) {
    flags = on ? (flags | bit) : (flags & ~bit);
}

// The limit counts bytes, not characters; a shorter text comes back whole.
std::string Cut(const std::string& text, std::size_t max) {
    return text.substr(0, std::min(text.size(), max));
}

// Forces what a fax modem line needs on the port.
void ApplyFaxLineSettings(ov::comm::ComPort* port) {
    ov::comm::LineSettings& s = port->Settings();
    // Frames and page data are binary, so all eight bits must get through.
    s.dataBits = 8;
    s.stopBits = 1;
    s.parity = ov::comm::Parity::None;
    s.baud = 19200;
    s.hardwareFlow = true;
    port->inSize = 8192;
    // This is also the least output size that CheckPort accepts.
    port->outSize = 8192;
}

// Writes the first file's header, then the contents of all the files without their headers, then
// the header once more with the total. Files of 2 and 3 pages first get a header saying 2, and at
// the end one saying 5. The first error stops the work and leaves a partial output, which
// JoinFaxFiles deletes.
int JoinInto(const std::vector<std::string>& files, docs::BufferedOutputFile& out) {
    docs::TFaxFileHeader joined;
    std::uint8_t packed[docs::kFaxFileHeaderSize];
    for (std::size_t i = 0; i < files.size(); ++i) {
        docs::ApfReader in;
        int r = in.Open(files[i]);
        // A file too short for a header is no fax file either.
        if (r == ecReadBeyondEOF) r = ecFaxBadFormat;
        if (r != 0) return r;
        if (i == 0) {
            joined = in.Header();
            docs::PackFaxFileHeader(joined, packed);
            if ((r = out.Write(packed, sizeof packed)) != 0) return r;
        } else {
            // Added in 32 bits because the header's count has only 16: 40000 and 30000 pages make
            // 70000, which is refused here, where a 16-bit sum would wrap to 4464.
            std::uint32_t pages = std::uint32_t(joined.PageCount) + in.Header().PageCount;
            if (pages > 0xFFFF) return ecFaxBadFormat;
            joined.PageCount = static_cast<std::uint16_t>(pages);
        }
        // Everything after the header; the pages follow one another, so they chain on in the output.
        std::uint8_t buffer[65536];
        for (;;) {
            std::size_t got = 0;
            if ((r = in.Read(buffer, sizeof buffer, &got)) != 0) return r;
            // A read that succeeds with no bytes is the end of this file.
            if (got == 0) break;
            if ((r = out.Write(buffer, got)) != 0) return r;
        }
    }
    // The first file's header again, with the summed page count.
    docs::PackFaxFileHeader(joined, packed);
    // The packed header has a fixed size, so writing it again covers exactly the first one and
    // leaves the page data behind it untouched.
    int r = out.Seek(0);
    if (r == 0) r = out.Write(packed, sizeof packed);
    return r;
}

} // namespace

int JoinFaxFiles(const std::vector<std::string>& files, const std::string& outName) {
    docs::BufferedOutputFile out;
    int r = out.Create(outName);
    // An empty list is an error too, and takes the same cleanup path as a failed join.
    if (r == 0) r = files.empty() ? ecFaxBadFormat : JoinInto(files, out);
    // Closing counts towards the result, since a buffered file may still have data to write at
    // this point and a full disk may show up only now.
    if (r == 0) r = out.Close();
    if (r != 0) {
        out.DeleteOnAbort();
        std::remove(outName.c_str());
        platform::LogError("fax: joining " + std::to_string(files.size()) +
                           " fax files failed: " + FaxErrorText(r));
    }
    return r;
}

// Creates an empty file in a new private folder and returns its full name, or an empty string with
// errno telling why. The file takes its name from the folder: ~APab12Cd holds ~APab12Cd.TMP.
// RemoveTempFaxFile knows the folder by the ~AP at its start, so the two must change together.
std::string MakeTempFaxFileName() {
    // The file is written and read again by its name, so it lives in a folder of its own that
    // only we can enter: in the shared temporary folder another user could put a link in its place.
    std::string folder = (std::filesystem::path(QDir::tempPath().toStdString()) / "~APXXXXXX").string();
    // mkdtemp replaces the six X characters in place, so from here on the string holds the
    // folder's real name.
    if (!::mkdtemp(folder.data())) return {};
    ::chmod(folder.c_str(), 0700); // whatever the umask left of 0700
    // With an extension of its own: the sender adds the fax extension to a name without one.
    const std::filesystem::path file =
        std::filesystem::path(folder) / (std::filesystem::path(folder).filename().string() + ".TMP");
    // O_EXCL makes the call fail if the name already exists, even as a link.
    const int fd = ov::platform::OpenPrivateFile(file, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) {
        // The cleanup may overwrite errno, which StartTransmit reads to report the cause.
        const int error = errno;
        ::rmdir(folder.c_str());
        errno = error;
        return {};
    }
    ::close(fd);
    return file.string();
}

bool RemoveTempFaxFile(const std::string& name) {
    if (name.empty()) return true;
    // A file that is already gone counts as removed. That happens after a failed join, where
    // JoinFaxFiles has deleted its output before DropJoinedFile comes here for the folder.
    const bool removed = ::unlink(name.c_str()) == 0 || errno == ENOENT;
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    // Only the private folder MakeTempFaxFileName made, and only once it is empty.
    if (folder.filename().string().rfind("~AP", 0) == 0) ::rmdir(folder.c_str());
    return removed;
}

// ---------------------------------------------------------------------------------------------
// TCustomAbstractFax

TCustomAbstractFax::TCustomAbstractFax(QObject* owner) : QObject(owner) {
    // Made before the engine record, because the subclass constructors pass it on to the record
    // they create.
    eventWindow_ = new EventWindow(this);
}

TCustomAbstractFax::~TCustomAbstractFax() {
    // The engine record is freed by the subclass; the event window goes with this object.
    if (faxLog_ && faxLog_->Fax() == this) faxLog_->SetFax(nullptr);
    // A display may have been given to another fax component since; it is unlinked only if it
    // still points here.
    if (statusDisplay_ && statusDisplay_->Fax() == this) statusDisplay_->SetFax(nullptr);
}

// Takes the port found under the owner and the first display and the first log that serve no other
// fax. The subclass constructors call it last, when engine_ is set and the component can answer
// questions. Without an owner nothing is linked.
void TCustomAbstractFax::LinkOwnerComponents() {
    QObject* owner = parent();
    if (!owner) return;
    if (ov::comm::ComPort* port = ov::comm::FindComPort(owner)) SetComPort(port);
    for (TAbstractFaxStatus* display : owner->findChildren<TAbstractFaxStatus*>())
        if (!display->Fax()) {
            SetStatusDisplay(display);
            break;
        }
    for (TFaxLog* log : owner->findChildren<TFaxLog*>())
        if (!log->Fax()) {
            SetFaxLog(log);
            break;
        }
}

// Handles a companion that arrives after this component. It fills an empty place only, so a link
// made earlier is never replaced, and a display or log that already serves another fax is left to
// it.
void TCustomAbstractFax::CompanionInserted(QObject* companion) {
    if (auto* display = qobject_cast<TAbstractFaxStatus*>(companion)) {
        if (!statusDisplay_ && !display->Fax()) SetStatusDisplay(display);
    } else if (auto* log = qobject_cast<TFaxLog*>(companion)) {
        if (!faxLog_ && !log->Fax()) SetFaxLog(log);
    } else if (auto* port = qobject_cast<ov::comm::ComPort*>(companion)) {
        if (!comPort_) SetComPort(port);
    }
}

void TCustomAbstractFax::SetComPort(ov::comm::ComPort* port) {
    // Assigning the same port again does nothing, so line settings changed since the first
    // assignment are not forced back.
    if (port == comPort_) return;
    comPort_ = port;
    if (port) ApplyFaxLineSettings(port);
}

TAbstractFaxStatus* TCustomAbstractFax::StatusDisplay() const {
    return statusDisplay_.data();
}

void TCustomAbstractFax::SetStatusDisplay(TAbstractFaxStatus* display) {
    statusDisplay_ = display;
    // The link goes both ways; the destructor compares the display's side with this object before
    // it undoes it.
    if (display) display->SetFax(this);
}

TFaxLog* TCustomAbstractFax::FaxLog() const {
    return faxLog_.data();
}

void TCustomAbstractFax::SetFaxLog(TFaxLog* log) {
    faxLog_ = log;
    if (log) log->SetFax(this);
}

std::int32_t TCustomAbstractFax::InitBaud() const {
    return static_cast<std::int32_t>(Modem()->initBaud);
}
void TCustomAbstractFax::SetInitBaud(std::int32_t value) {
    // The engine call takes both rates, so the present normal rate goes along with the new initial
    // one.
    fax::SetInitBaud(engine_, static_cast<std::uint32_t>(value), Modem()->normalBaud, true);
}
std::int32_t TCustomAbstractFax::NormalBaud() const {
    return static_cast<std::int32_t>(Modem()->normalBaud);
}
void TCustomAbstractFax::SetNormalBaud(std::int32_t value) {
    Modem()->normalBaud = static_cast<std::uint32_t>(value);
}
TFaxClass TCustomAbstractFax::FaxClass() const {
    return static_cast<TFaxClass>(Session()->faxClass);
}
void TCustomAbstractFax::SetFaxClass(TFaxClass value) {
    Session()->faxClass = value;
}
std::string TCustomAbstractFax::ModemInit() const {
    return Modem()->modemInit;
}
void TCustomAbstractFax::SetModemInit(const std::string& value) {
    fax::SetModemInit(engine_, value);
}
std::string TCustomAbstractFax::StationID() const {
    return Session()->stationID;
}
void TCustomAbstractFax::SetStationID(const std::string& value) {
    // A T.30 station identification has room for 20 characters.
    Session()->stationID = Cut(value, 20);
}
bool TCustomAbstractFax::AbortNoConnect() const {
    return Session()->options & foAbortNoConnect;
}
void TCustomAbstractFax::SetAbortNoConnect(bool value) {
    SetFlag(Session()->options, foAbortNoConnect, value);
}
bool TCustomAbstractFax::ExitOnError() const {
    return Session()->options & foExitOnError;
}
void TCustomAbstractFax::SetExitOnError(bool value) {
    SetFlag(Session()->options, foExitOnError, value);
}
bool TCustomAbstractFax::SoftwareFlow() const {
    return Session()->options & foSoftwareFlow;
}
void TCustomAbstractFax::SetSoftwareFlow(bool value) {
    SetFlag(Session()->options, foSoftwareFlow, value);
}
std::uint16_t TCustomAbstractFax::StatusInterval() const {
    return static_cast<std::uint16_t>(Session()->statusInterval);
}
void TCustomAbstractFax::SetStatusInterval(std::uint16_t value) {
    Session()->statusInterval = value;
}
std::uint16_t TCustomAbstractFax::DesiredBPS() const {
    return Modem()->t30.desiredRate;
}
void TCustomAbstractFax::SetDesiredBPS(std::uint16_t value) {
    Modem()->t30.desiredRate = value;
}
bool TCustomAbstractFax::DesiredECM() const {
    // The setting is kept as a digit character, not as a number; anything but '0' counts as
    // wanted.
    return Modem()->ecmWanted != '0';
}
void TCustomAbstractFax::SetDesiredECM(bool value) {
    Modem()->ecmWanted = value ? '1' : '0';
}
std::string TCustomAbstractFax::FaxFileExt() const {
    return Session()->fileExt;
}
void TCustomAbstractFax::SetFaxFileExt(const std::string& value) {
    Session()->fileExt = Cut(value, 255);
}

std::string TCustomAbstractFax::GetFaxFile() const {
    return faxFile_;
}
void TCustomAbstractFax::SetFaxFile(const std::string& value) {
    faxFile_ = Cut(value, 255);
}

std::string TCustomAbstractFax::GetRemoteID() const {
    return fax::CleanStationId(fax::GetRemoteID(engine_).substr(0, 20));
}
TFaxStatusCode TCustomAbstractFax::GetStatusCode() const {
    return Session()->status;
}
int TCustomAbstractFax::GetLastFaxError() const {
    return Session()->error;
}
std::int32_t TCustomAbstractFax::GetSessionBPS() const {
    return static_cast<std::int32_t>(Modem()->t30.lineRate);
}
bool TCustomAbstractFax::GetSessionResolution() const {
    return Modem()->t30.fine;
}
std::uint16_t TCustomAbstractFax::GetHangupCode() const {
    return Modem()->hangupCode;
}
namespace {
struct PageInfo {
    std::uint16_t total = 0, current = 0;
    std::uint32_t bytes = 0, length = 0;
};
// The engine hands out all four values in one call, and each getter below picks one of them. Two
// getters called in a row make two separate readings, so a running session may have moved on in
// between.
PageInfo ReadPageInfo(FaxEngineData* engine) {
    PageInfo i;
    GetSessionInfo(engine, i.total, i.current, i.bytes, i.length);
    return i;
}
} // namespace

std::uint16_t TCustomAbstractFax::GetTotalPages() const {
    return ReadPageInfo(engine_).total;
}
std::uint16_t TCustomAbstractFax::GetCurrentPage() const {
    return ReadPageInfo(engine_).current;
}
std::uint32_t TCustomAbstractFax::GetBytesTransferred() const {
    return ReadPageInfo(engine_).bytes;
}
std::uint32_t TCustomAbstractFax::GetPageLength() const {
    return ReadPageInfo(engine_).length;
}
bool TCustomAbstractFax::Active() const {
    return Session()->active != 0;
}

void TCustomAbstractFax::CheckPort() {
    // The lines below use comPort_ without another test, so they rely on CheckError leaving by an
    // exception when it is given an error.
    if (!comPort_) CheckError(ecPortNotAssigned);
    // The port opens here when it is not open yet; a port that will not open is reported as such.
    if (!comPort_->IsOpen() && comPort_->autoOpen) CheckError(comPort_->Open());
    ov::comm::ComDispatcher* d = comPort_->Dispatcher();
    SetFaxDispatcher(engine_, d);
    // Both the configured size and that of the running dispatcher must suffice: a port set to 8192
    // but running with 4096 is refused. Without a dispatcher only the setting can be tested.
    if (comPort_->outSize < 8192 || (d && d->OutSize() < 8192)) CheckError(ecOutputBufferTooSmall);
}

void TCustomAbstractFax::StartSession() {
    int r = StartFaxSession(engine_, prepare_, stateMachine_);
    // A session that failed at once has already reported its error and will finish through
    // OnFaxFinish. A refused start (the port is busy with another session, or not open) reports
    // nothing: the caller must hear of it, or it would wait for a finish that never comes.
    if (r == ecBadArgument || r == ecPortNotAssigned) {
        platform::LogWarning("fax: the session did not start: " + FaxErrorText(r));
        CheckError(r);
    }
}

void TCustomAbstractFax::CancelFax() {
    // There is nothing to cancel without a running session. Otherwise the request enters the state
    // machine as a message, like any other step.
    if (!stateMachine_ || !Session()->active) return;
    CallStateMachine(engine_, WM_FAXCANCEL, 0);
}

// Can be called at any time while the engine record exists: with no joined file the name is empty
// and nothing is deleted. The name is forgotten even when the deletion fails, so that is logged
// once and not tried again.
void TCustomAbstractFax::DropJoinedFile() {
    Session()->joinedFile = 0;
    if (!RemoveTempFaxFile(joinedFileName_))
        platform::LogWarning("fax: cannot delete the joined fax file " + joinedFileName_);
    joinedFileName_.clear();
}

void TCustomAbstractFax::DoFaxStatus(TCustomAbstractFax* CP, bool First, bool Last) {
    if (TAbstractFaxStatus* display = StatusDisplay()) display->RefreshFaxStatus(First, Last);
    if (OnFaxStatus) OnFaxStatus(CP, First, Last);
}

void TCustomAbstractFax::DoFaxLog(TCustomAbstractFax* CP, TFaxLogCode LogCode) {
    if (TFaxLog* log = FaxLog()) {
        // A history file that cannot be written must not stop the fax: it is reported as an error
        // of its own and the session carries on.
        try {
            // Written before the user's handler is called, so the handler finds the entry already
            // in the history.
            log->WriteFaxLogEntry(LogCode);
        } catch (const EInOutError& e) {
            platform::LogError("fax: cannot write the fax log \"" + log->FaxHistoryName + "\": " + e.what());
            DoFaxError(CP, e.ErrorCode());
        }
    }
    if (OnFaxLog) OnFaxLog(CP, LogCode);
    // Done last, so that the log and the handler can still read the file name. Left in place, it
    // would be handed to the next call's OnFaxName handler as its starting value.
    if (LogCode == lcReceiveOk || LogCode == lcReceiveSkip || LogCode == lcReceiveFail) SetFaxFile("");
}

void TCustomAbstractFax::DoFaxError(TCustomAbstractFax* CP, int ErrorCode) {
    if (OnFaxError) OnFaxError(CP, ErrorCode);
}

void TCustomAbstractFax::DoFaxFinish(TCustomAbstractFax* CP, int ErrorCode) {
    // Must come before the handler. A handler that starts another fax may create a joined file of
    // its own, which would be deleted if this ran afterwards.
    if (Session()->joinedFile) DropJoinedFile();
    if (OnFaxFinish) OnFaxFinish(CP, ErrorCode);
}

// ---------------------------------------------------------------------------------------------
// TCustomReceiveFax

TCustomReceiveFax::TCustomReceiveFax(QObject* owner) : TCustomAbstractFax(owner) {
    FaxReceiveData* record = nullptr;
    CheckError(CreateReceiveData(record, "", nullptr, eventWindow_));
    // The setters below write straight into this record, so none of them may run earlier.
    engine_ = record;
    mode_ = kModeReceive;
    prepare_ = ReceivePrepare;
    stateMachine_ = ReceiveStateMachine;
    SetAbortNoConnect(false);
    SetExitOnError(false);
    SetSoftwareFlow(false);
    SetInitBaud(0);
    SetNormalBaud(0);
    SetFaxClass(fcDetect);
    SetAnswerOnRing(1);
    SetFaxAndData(false);
    SetOneFax(false);
    SetConstantStatus(false);
    FileNamingMode = fnmNumbered;
    SetDestinationDir("");
    SetFaxFileExt("APF");
    LinkOwnerComponents();
}

TCustomReceiveFax::~TCustomReceiveFax() {
    // A record whose freeing waits for a running step must not call into this dead component.
    Session()->eventWindow = nullptr;
    FreeReceiveData(ReceiveData());
    engine_ = nullptr;
}

FaxReceiveData* TCustomReceiveFax::ReceiveData() const {
    // The cast holds because the constructor stored a receive record in engine_.
    return static_cast<FaxReceiveData*>(engine_);
}

std::uint16_t TCustomReceiveFax::AnswerOnRing() const {
    return static_cast<std::uint16_t>(Modem()->answerOnRing);
}
void TCustomReceiveFax::SetAnswerOnRing(std::uint16_t value) {
    Modem()->answerOnRing = value;
}
bool TCustomReceiveFax::FaxAndData() const {
    return Modem()->faxAndData == '1';
}
void TCustomReceiveFax::SetFaxAndData(bool value) {
    Modem()->faxAndData = value ? '1' : '0';
}
bool TCustomReceiveFax::OneFax() const {
    return ReceiveData()->oneFax != 0;
}
void TCustomReceiveFax::SetOneFax(bool value) {
    ReceiveData()->oneFax = value;
}
bool TCustomReceiveFax::ConstantStatus() const {
    return ReceiveData()->constantStatus != 0;
}
void TCustomReceiveFax::SetConstantStatus(bool value) {
    ReceiveData()->constantStatus = value;
}
std::string TCustomReceiveFax::DestinationDir() const {
    return Session()->destinationDir;
}
void TCustomReceiveFax::SetDestinationDir(const std::string& value) {
    std::string dir = value;
    // A file name can then be appended directly: "/var/fax" becomes "/var/fax/". An empty folder
    // stays empty, since a lone slash would mean the root.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    Session()->destinationDir = Cut(dir, 255);
}

void TCustomReceiveFax::StartReceive() {
    CheckPort();
    if (mode_ == kModeReceive) StartSession();
}

void TCustomReceiveFax::InitModemForReceive() {
    // A running session is already using the modem, so the setup must not interfere.
    if (Active()) return;
    CheckPort();
    if (PrepareModemForReceive(ReceiveData())) return;
    platform::LogWarning("fax: the modem was not set up for answering calls");
    // The failed preparation left its reason in the session; this passes it on to the caller.
    CheckError(Session()->error);
}

void TCustomReceiveFax::DoFaxAccept(TCustomAbstractFax* CP, bool& Accept) {
    if (OnFaxAccept)
        OnFaxAccept(CP, Accept);
    else
        Accept = true;
}

void TCustomReceiveFax::DoFaxName(TCustomAbstractFax* CP, std::string& Name) {
    // A handler replaces the naming mode altogether, and its name is taken as it stands.
    if (OnFaxName) {
        OnFaxName(CP, Name);
        return;
    }
    int r = 0;
    if (FileNamingMode == fnmDated)
        r = DatedFaxFileName(engine_, Name);
    else if (FileNamingMode == fnmNumbered)
        r = NumberedFaxFileName(engine_, Name);
    else
        r = NoNameFaxFileName(engine_, Name);
    // A failed naming function must not leave half a name or the old one behind.
    if (r != 0) Name.clear();
}

// ---------------------------------------------------------------------------------------------
// TCustomSendFax

TCustomSendFax::TCustomSendFax(QObject* owner) : TCustomAbstractFax(owner) {
    FaxSendData* record = nullptr;
    CheckError(CreateSendRecord(record, "", nullptr, eventWindow_));
    // As in the receive component, the record has to be in place before the defaults are set.
    engine_ = record;
    mode_ = kModeSend;
    prepare_ = SendPrepare;
    stateMachine_ = SendStateMachine;
    entryGiven_ = false;
    SetAbortNoConnect(false);
    SetExitOnError(false);
    SetSoftwareFlow(false);
    SetBlindDial(false);
    SetDetectBusy(true);
    SetToneDial(true);
    SetDialWait(60);
    SetDialAttempts(3);
    SetDialRetryWait(60);
    SetMaxSendCount(50);
    SetBufferMinimum(1000);
    SetSafeMode(true);
    LinkOwnerComponents();
}

TCustomSendFax::~TCustomSendFax() {
    // Comes first because it also resets the flag in the session, which is gone once the record is
    // freed.
    DropJoinedFile();
    Session()->eventWindow = nullptr;
    FreeSendRecord(SendData());
    engine_ = nullptr;
}

FaxSendData* TCustomSendFax::SendData() const {
    return static_cast<FaxSendData*>(engine_);
}

bool TCustomSendFax::EnhTextEnabled() const {
    return Modem()->enhancedText != 0;
}
void TCustomSendFax::SetEnhTextEnabled(bool value) {
    SetEnhancedText(engine_, value);
}
FaxFont TCustomSendFax::EnhHeaderFont() const {
    return Modem()->headerFont;
}
void TCustomSendFax::SetEnhHeaderFont(const FaxFont& font) {
    SetHeaderFont(engine_, font);
}
FaxFont TCustomSendFax::EnhFont() const {
    return Modem()->textFont;
}
void TCustomSendFax::SetEnhFont(const FaxFont& font) {
    SetTextFont(engine_, font);
}
bool TCustomSendFax::BlindDial() const {
    return Modem()->blindDial != 0;
}
void TCustomSendFax::SetBlindDial(bool value) {
    fax::SetBlindDial(engine_, value);
}
bool TCustomSendFax::DetectBusy() const {
    return Modem()->detectBusy != 0;
}
void TCustomSendFax::SetDetectBusy(bool value) {
    fax::SetDetectBusy(engine_, value);
}
bool TCustomSendFax::ToneDial() const {
    return Modem()->toneDial != 0;
}
void TCustomSendFax::SetToneDial(bool value) {
    Modem()->toneDial = value;
}
std::string TCustomSendFax::DialPrefix() const {
    return Modem()->dialPrefix;
}
void TCustomSendFax::SetDialPrefix(const std::string& value) {
    Modem()->dialPrefix = Cut(value, 40);
}
std::uint16_t TCustomSendFax::DialWait() const {
    // The engine keeps this wait in ticks while the property is in seconds, so both directions
    // convert.
    return static_cast<std::uint16_t>(ov::comm::TicksToSecs(Modem()->dialWait));
}
void TCustomSendFax::SetDialWait(std::uint16_t seconds) {
    Modem()->dialWait = static_cast<std::uint32_t>(ov::comm::SecsToTicks(seconds));
}
std::uint16_t TCustomSendFax::DialAttempts() const {
    return static_cast<std::uint16_t>(Session()->dialAttempts);
}
void TCustomSendFax::SetDialAttempts(std::uint16_t value) {
    Session()->dialAttempts = value;
}
std::uint16_t TCustomSendFax::DialRetryWait() const {
    return static_cast<std::uint16_t>(ov::comm::TicksToSecs(Session()->dialRetryWait));
}
void TCustomSendFax::SetDialRetryWait(std::uint16_t seconds) {
    Session()->dialRetryWait = static_cast<std::uint32_t>(ov::comm::SecsToTicks(seconds));
}
std::uint16_t TCustomSendFax::MaxSendCount() const {
    return SendData()->maxSendCount;
}
void TCustomSendFax::SetMaxSendCount(std::uint16_t value) {
    SendData()->maxSendCount = value;
}
std::uint16_t TCustomSendFax::BufferMinimum() const {
    return SendData()->bufferMinimum;
}
void TCustomSendFax::SetBufferMinimum(std::uint16_t value) {
    SendData()->bufferMinimum = value;
}
std::string TCustomSendFax::HeaderLine() const {
    return SendData()->headerLine;
}
void TCustomSendFax::SetHeaderLine(const std::string& value) {
    fax::SetHeaderLine(SendData(), value);
}
bool TCustomSendFax::SafeMode() const {
    return SendData()->safeMode != 0;
}
void TCustomSendFax::SetSafeMode(bool value) {
    SendData()->safeMode = value;
}
std::uint16_t TCustomSendFax::DialAttempt() const {
    // The engine's counter starts at 0, so the first attempt reads as 1.
    return static_cast<std::uint16_t>(Session()->dialAttemptCount + 1);
}
std::string TCustomSendFax::HeaderSender() const {
    return Session()->headerSender;
}
void TCustomSendFax::SetHeaderSender(const std::string& value) {
    Session()->headerSender = Cut(value, 255);
}
std::string TCustomSendFax::HeaderRecipient() const {
    return Session()->headerRecipient;
}
void TCustomSendFax::SetHeaderRecipient(const std::string& value) {
    Session()->headerRecipient = Cut(value, 255);
}
std::string TCustomSendFax::HeaderTitle() const {
    return Session()->headerTitle;
}
void TCustomSendFax::SetHeaderTitle(const std::string& value) {
    Session()->headerTitle = Cut(value, 255);
}

std::string TCustomSendFax::GetFaxFile() const {
    // Shows a list of files through the single-file property: the first entry, or an empty string
    // when there is none.
    return faxFileList_.empty() ? std::string() : faxFileList_.front();
}

void TCustomSendFax::SetFaxFile(const std::string& value) {
    // Setting one file replaces the whole list, including files that were waiting to be joined.
    faxFileList_.clear();
    faxFileList_.push_back(value);
}

void TCustomSendFax::StartTransmit() {
    CheckPort();
    // A joined file left by a session that never finished is not needed any more.
    if (!Active()) DropJoinedFile();
    // Joining is for a plain list only. With an OnFaxNext handler the files come from it one by
    // one, and the list is not sent. Three files without a handler become one file, sent in one
    // call.
    if (faxFileList_.size() > 1 && !OnFaxNext) {
        std::string name = MakeTempFaxFileName();
        // errno still tells why, because MakeTempFaxFileName keeps it through its own cleanup.
        if (name.empty()) CheckError(FaxIoError(errno, ecAccessDenied));
        // Recorded before the join, since DropJoinedFile finds the file and its folder by this
        // name if the join fails.
        joinedFileName_ = name;
        if (const int r = JoinFaxFiles(faxFileList_, name); r != 0) {
            DropJoinedFile(); // and its folder
            CheckError(r);
        }
        // Set only after a complete join: this flag makes DoFaxNext hand out the joined file and
        // DoFaxFinish delete it.
        Session()->joinedFile = 1;
    }
    // Each start may hand out the entry from the properties once more.
    entryGiven_ = false;
    if (mode_ != kModeSend) return;
    try {
        StartSession();
    } catch (const ECommException&) {
        // No finish will come to delete the joined file.
        DropJoinedFile();
        throw;
    }
}

// Supplies the next fax to send. A handler is asked each time and ends the run by leaving the
// phone number empty. Without one, the first call returns the component's own properties and the
// second returns empty strings, which OnFaxNextFile reports as no further fax.
void TCustomSendFax::DoFaxNext(TCustomAbstractFax* CP, std::string& APhoneNumber, std::string& AFaxFile,
                               std::string& ACoverFile) {
    if (OnFaxNext) {
        APhoneNumber.clear();
        AFaxFile.clear();
        ACoverFile.clear();
        OnFaxNext(CP, APhoneNumber, AFaxFile, ACoverFile);
        // The properties follow the handler's choice, so they describe the fax now being sent. The
        // cuts apply to these copies only; the strings returned to the engine keep their full
        // length.
        PhoneNumber = Cut(APhoneNumber, 255);
        CoverFile = Cut(ACoverFile, 255);
        SetFaxFile(AFaxFile);
        return;
    }
    if (entryGiven_) {
        APhoneNumber.clear();
        AFaxFile.clear();
        ACoverFile.clear();
        return;
    }
    // Set as the entry is handed out; otherwise the same fax would be offered again on the next
    // call.
    entryGiven_ = true;
    APhoneNumber = PhoneNumber;
    // After a join, GetFaxFile would give just the first of the files, so the joined name takes
    // its place.
    AFaxFile = Session()->joinedFile ? joinedFileName_ : GetFaxFile();
    ACoverFile = CoverFile;
}

} // namespace ov::fax
