#include "fax_transmission/fax_send.h"

#include "fax_documents/text_converter.h"
#include "fax_transmission/class1_link.h"
#include "fax_transmission/fax_machine.h"
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_pages.h"
#include "platform/comm/dispatcher.h"
#include "platform/core/log.h"

#include <cctype>
#include <iterator>
#include <new>

namespace ov::fax {

FaxSendData::FaxSendData() = default;

FaxSendData::~FaxSendData() {
    coverReader.reset();
    if (converter) {
        if (ov::docs::TextData(*converter).IsEnhanced)
            ov::docs::DoneTextExConverter(converter);
        else
            ov::docs::DoneTextConverter(converter);
    }
}

int CreateSendRecord(FaxSendData*& record, std::string_view stationID, ov::comm::ComDispatcher* dispatcher,
                     FaxEventWindow* eventWindow) {
    record = new (std::nothrow) FaxSendData;
    if (!record) return ecOutOfMemory;
    if (CreateModemRecord(record->modem) != 0 || !record->modem ||
        CreateSessionRecord(record->session, stationID, dispatcher, eventWindow) != 0 || !record->session) {
        delete record;
        record = nullptr;
        return ecOutOfMemory;
    }
    record->session->sending = 1;
    return 0;
}

void FreeSendRecord(FaxSendData* record) {
    DestroyEngineRecord(record);
}

void SetHeaderLine(FaxSendData* record, std::string_view text) {
    record->headerLine = std::string(text.substr(0, 255));
}

namespace {

using ov::comm::ComDispatcher;

// Set while a send engine's component answers WM_FAXNEXTFILE; a nested step of state tfGetEntry
// then ends at once. Cleared at the end of every step.
bool gAnsweringNextFile = false;

constexpr std::uint16_t kXonWait = 18;      // ticks, 1 s
constexpr std::uint16_t kFdtWait = 546;     // ticks, 30 s
constexpr std::uint16_t kPostPageWait = 54; // ticks, 3 s
constexpr std::uint16_t kHangupWait = 26;   // ticks, 1.4 s
constexpr std::uint16_t kPhaseBWait = 637;  // ticks, 35 s: the far end's DIS after EOM
constexpr std::uint16_t kMaxPostPageTries = 3;
constexpr char kXON = 0x11;

constexpr auto I = StateKind::Immediate;
constexpr auto R = StateKind::Response;
constexpr auto T = StateKind::Trigger;

// The send states in the order of their numbers: immediate states act at once, response states
// wait for the modem's line or frame, trigger states for a timer or the port's output buffer.
constexpr FaxStateInfo kSendStateInfo[] = {
    {"tfNone", T},       {"tfGetEntry", I},   {"tfInit", I},       {"tf1Init1", R},     {"tf2Init1", R},
    {"tf2Init1A", R},    {"tf2Init1B", R},    {"tf2Init2", R},     {"tf2Init3", R},     {"tfDial", I},
    {"tfRetryWait", T},  {"tf1Connect", R},   {"tf1SendTSI", R},   {"tf1TSIRespns", R}, {"tf1DCSRspns", R},
    {"tf1TrainStrt", R}, {"tf1TrainFnsh", R}, {"tf1WaitCFR", R},   {"tf1WaitPgCn", R},  {"tf2Connect", R},
    {"tf2GetParams", R}, {"tfWaitXon", T},    {"tfWaitFrHead", T}, {"tfSndPgeHdr", I},  {"tfOpenCover", I},
    {"tfSendCover", T},  {"tfPrepPage", I},   {"tfSendPage", T},   {"tfDrainPage", T},  {"tf1PageEnd", R},
    {"tf1PrepEOP", I},   {"tf1SendEOP", R},   {"tf1WaitMPS", R},   {"tf1WaitEOP", R},   {"tf1WaitMCF", R},
    {"tf1SendDCN", R},   {"tf1Hangup", R},    {"tf1WaitHngp", R},  {"tf2SendEOP", I},   {"tf2WaitFPTS", R},
    {"tf2WaitFET", R},   {"tf2WaitPgOK", R},  {"tf2SndNwPrm", I},  {"tf2NextPage", I},  {"tf20ChckPg", R},
    {"tfClose", I},      {"tfCompleteOK", I}, {"tfAbort", I},      {"tfDone", T},
};
static_assert(std::size(kSendStateInfo) == tfDone + 1);

const FaxStateTable kSendStates{kSendStateInfo, kSendStateLogBase};

// The set-up of a Class 2 or 2.0 modem after the class command (sent by tfInit): in each state the
// modem's OK sends that state's command.
constexpr Class2SetUpStep kSendSetUp[] = {
    {tf2Init1, Class2Command::LocalId, kForClass2And20},
    {tf2Init1A, Class2Command::FlowControl, kForClass20},
    {tf2Init1B, Class2Command::Reporting, kForClass20},
    {tf2Init2, Class2Command::SessionParams, kForClass2And20},
    {tf2Init3, Class2Command::None, kForClass2And20},
};

bool Has(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// Characters a dial string may hold; anything else (";" returning to command mode, a CR ending the
// command early) could change what the modem does and is dropped.
std::string DialCharacters(std::string_view text) {
    static constexpr std::string_view kAllowed = "0123456789*#+,ABCDabcdPpTtWw!@ -()/.";
    std::string r;
    for (char c : text)
        if (kAllowed.find(c) != std::string_view::npos) r += c;
    return r;
}

// The page status a Class 2.0 modem reports when asked ("AT+FPS?"): the value alone or with the
// report prefix.
bool IsPageStatusLine(const std::string& line, const std::string& prefix) {
    if (Has(line, prefix)) return true;
    return !line.empty() && line.find_first_not_of("0123456789, ") == std::string::npos;
}

class SendMachine : public FaxMachine {
public:
    explicit SendMachine(FaxSendData* e) : FaxMachine(e, e->state, kSendStates), e_(e) {}

    // One step: the call of a trigger, of the session start or of the component's cancel.
    void Step(std::uint32_t message, std::uint32_t trigger);

private:
    const std::string& response() const { return m_->response; }
    bool ok() const { return Has(response(), "OK"); }
    bool connect() const { return Has(response(), "CONNECT"); }
    bool IsClass1() const { return s_->faxClass == fcClass1; }
    bool IsClass20() const { return s_->faxClass == fcClass2_0; }

    void Fail(int code) {
        ReportFaxError(e_, code);
        SetState(tfAbort);
    }
    void FailForced(int code) {
        m_->forceStatus = 1;
        Fail(code);
    }
    void Command(std::string_view text) { SendModemCommand(e_, text); }
    void CommandFast(std::string_view text) { SendModemCommandFast(e_, text); }
    // Class 1: a page after which the resolution changes ends the message (EOM); the far end
    // answers and starts phase B again with its DIS, and the next page gets a DCS of its own.
    bool EndsMessage() const { return m_->morePages && ResolutionChanged(e_); }
    std::string PageModulationCommand() const {
        return "AT+FTM=" + std::string(PageModulation(m_->t30.speedIndex, m_->t30.v17));
    }

    // The state's action, by group.
    void Act(std::uint32_t trigger);
    // The main timer ran out in a state that waits for the modem.
    void Timeout();

    // The entry: asking for it, and the modem's class set-up.
    void GetEntry();
    void Init();
    void SetUpReply();
    // Dialling and the answer of the call.
    void Dial();
    void RetryWait(std::uint32_t trigger);
    void ConnectReply();
    // The lines of a call that did not come about (busy, no answer, voice, no dial tone): true
    // when the response was one of them.
    bool DialFailed();
    void BusyRule();
    // Class 1 phase B: identification, DCS, training, CFR.
    void Class1PhaseB();
    void TrainWithoutCFR();
    // Class 2 and 2.0: the session parameters the modem reports, up to its CONNECT for page data.
    void Class2Params();
    // The page: header line, cover, page data, and the drain of the port at its end.
    void PageData(std::uint32_t trigger);
    void DrainPage();
    // Class 1 after the page: the post-page message, MCF / RTP / RTN, DCN and hang-up.
    void Class1PostPage();
    void WaitMCF();
    void RefusedPage();
    // Goes back to the page just sent, so that it goes again; false when that failed (the entry
    // fails).
    bool BackToSentPage();
    // Class 2 and 2.0 after the page: the page status and the way on to the next page.
    void Class2PostPage();
    void Class2PageStatus();
    // The end of an entry and of the session.
    void Close();
    void CompleteOK();
    void Abort();

    FaxSendData* e_;
    bool cancelled_ = false;
};

void SendMachine::Step(std::uint32_t message, std::uint32_t trigger) {
    if (message == ov::comm::kTriggerAvail) trigger = 0;
    const bool cancel = message == WM_FAXCANCEL;
    if (!KnownTrigger(trigger) && !cancel) return;
    if (State() == tfAbort || State() == tfDone || State() == tfNone) {
        if (cancel) e_->cancelPending = 0;
        return;
    }
    if (cancel) {
        // From inside one of our own event handlers: the running step acts on it when its
        // current action is over.
        e_->cancelPending = 1;
        if (e_->inStep > 1) return;
    }
    for (;;) {
        ComDispatcher* d = Port();
        if (!d) return;
        LogStep(static_cast<std::uint32_t>(d->OutBuffUsed()));
        if (e_->cancelPending && State() != tfAbort && State() != tfDone) {
            e_->cancelPending = 0;
            cancelled_ = true;
            Cancel(tfAbort);
            Act(0);
        } else if (!ReportStatusWhenDue(trigger)) {
            if (Kind() != StateKind::Response) {
                if (State() == tfGetEntry && gAnsweringNextFile) return;
                Act(trigger);
            } else if (trigger == 0) {
                const std::uint8_t before = State();
                if (!CollectResponse(e_, e_->state)) return;
                if (before == tf1WaitMCF && State() == tf1TSIRespns) RefusedPage();
                if (State() != tfAbort && before == tf1WaitCFR && State() == tf1TSIRespns) e_->trainings = 0;
                Act(0);
            } else if (IsMainTimer(trigger)) {
                Timeout();
            } else {
                return;
            }
        }
        switch (Kind()) {
        case StateKind::Immediate:
            break;
        case StateKind::Response:
        case StateKind::Data:
            if (!Port() || !Port()->CharReady()) {
                if (e_->cancelPending) break;
                return;
            }
            break;
        case StateKind::Trigger:
            if (e_->cancelPending && State() != tfDone) break;
            return;
        }
        trigger = 0;
    }
}

void SendMachine::Act(std::uint32_t trigger) {
    switch (State()) {
    case tfGetEntry:
        GetEntry();
        break;
    case tfInit:
        Init();
        break;
    case tf1Init1:
    case tf2Init1:
    case tf2Init1A:
    case tf2Init1B:
    case tf2Init2:
    case tf2Init3:
        SetUpReply();
        break;
    case tfDial:
        Dial();
        break;
    case tfRetryWait:
        RetryWait(trigger);
        break;
    case tf1Connect:
    case tf2Connect:
        ConnectReply();
        break;
    case tf1SendTSI:
    case tf1TSIRespns:
    case tf1DCSRspns:
    case tf1TrainStrt:
    case tf1TrainFnsh:
    case tf1WaitCFR:
    case tf1WaitPgCn:
        Class1PhaseB();
        break;
    case tf2GetParams:
        Class2Params();
        break;
    case tfWaitXon:
    case tfWaitFrHead:
    case tfSndPgeHdr:
    case tfOpenCover:
    case tfSendCover:
    case tfPrepPage:
    case tfSendPage:
    case tfDrainPage:
        PageData(trigger);
        break;
    case tf1PageEnd:
    case tf1PrepEOP:
    case tf1SendEOP:
    case tf1WaitMPS:
    case tf1WaitMCF:
    case tf1SendDCN:
    case tf1Hangup:
    case tf1WaitHngp:
        Class1PostPage();
        break;
    case tf2SendEOP:
    case tf2WaitFPTS:
    case tf2WaitFET:
    case tf2WaitPgOK:
    case tf2SndNwPrm:
    case tf2NextPage:
    case tf20ChckPg:
        Class2PostPage();
        break;
    case tfClose:
        Close();
        break;
    case tfCompleteOK:
        CompleteOK();
        break;
    case tfAbort:
        Abort();
        break;
    default:
        break;
    }
    if (State() != tfAbort) e_->abortFromState = State();
}

void SendMachine::Timeout() {
    switch (State()) {
    case tf1Connect:
        // No DIS after EOM: the call was answered long ago.
        Fail(EndsMessage() ? ecTimeout : ecFaxNoAnswer);
        break;
    case tf2Connect:
        Fail(ecFaxNoAnswer);
        break;
    case tf1WaitMCF:
        if (ComDispatcher* d = Port()) d->PutChar(' ');
        SetState(tf1PrepEOP);
        break;
    case tf1WaitHngp:
        HangupModem(e_);
        SetState(tfClose);
        break;
    default:
        Fail(ecTimeout);
        break;
    }
}

// --- the entry -------------------------------------------------------------------------------------

void SendMachine::GetEntry() {
    gAnsweringNextFile = true;
    const bool entry = RequestNextFaxEntry(e_);
    gAnsweringNextFile = false;
    if (!entry) {
        SetState(tfCompleteOK);
        return;
    }
    ReportFaxLog(e_, lcTransmitStart);
    s_->dialAttemptCount = 0;
    s_->coverPages = 0;
    s_->coverNow = 0;
    m_->coverIsFaxFile = 0;
    s_->pageCount = 0;
    e_->pageRetries = 0;
    e_->rtnRetries = 0;
    m_->hangupCode = 0;
    s_->bytesSent = 0;
    s_->currentPage = 1;
    s_->pageLength = 0;
    s_->remoteID.clear();
    if (!s_->faxFile.empty()) {
        const int rc = OpenFaxFile(e_, s_->faxFile);
        if (rc != 0) {
            Fail(rc);
            return;
        }
        s_->pageCount = m_->faxFile.Header().PageCount;
    } else if (s_->coverFile.empty()) {
        Fail(ecNoFilename);
        return;
    }
    SetState(tfInit);
    SoftwareFlow(false);
}

void SendMachine::Init() {
    for (char& c : s_->stationID)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!s_->coverFile.empty()) {
        s_->coverPages = 1;
        s_->coverNow = 1;
        m_->coverIsFaxFile = CoverIsFaxFile(e_);
    }
    m_->previousResolution = ' ';
    int rc = s_->faxFile.empty() ? 0 : PositionOnCurrentPage(e_);
    if (rc == 0 && m_->coverIsFaxFile) {
        // An APF cover goes first, so the call starts at its resolution; the move to the file's
        // first page (which opens the file again) then sees the change.
        rc = OpenFaxFile(e_, s_->coverFile);
        if (rc == 0) rc = FindFaxPage(e_, 1);
        if (rc == 0) rc = ReadFaxPageHeader(e_);
        if (rc == 0) TakePageResolution(e_, false);
        CloseFaxFile(e_);
    } else if (s_->faxFile.empty()) {
        m_->resolution = '0';
        m_->pageHeader = ov::docs::TFaxPageHeader{};
    }
    if (rc != 0) {
        CloseFaxFile(e_);
        Fail(rc);
        return;
    }
    SetStatus(fsInitModem);
    if (IsClass1()) {
        Command("AT+FCLASS=1");
        SetState(tf1Init1);
    } else {
        Command(m_->class2.classCmd);
        SetState(tf2Init1);
    }
}

void SendMachine::SetUpReply() {
    if (!ok()) {
        Fail(ecFaxInitError);
        return;
    }
    const std::uint8_t next = IsClass1() ? 0 : SendClass2SetUpStep(e_, kSendSetUp, State());
    SetState(next != 0 ? next : static_cast<std::uint8_t>(tfDial));
}

// --- dialling --------------------------------------------------------------------------------------

void SendMachine::Dial() {
    Command(std::string(m_->toneDial ? "ATDT" : "ATDP") + DialCharacters(m_->dialPrefix) +
            DialCharacters(s_->phoneNumber));
    SetMainTimer(m_->dialWait);
    ov::comm::NewTimer(m_->replyTimer, m_->dialWait);
    SetStatus(fsDialing);
    m_->t30.finalFrame = false;
    SetState(IsClass1() ? tf1Connect : tf2Connect);
}

void SendMachine::RetryWait(std::uint32_t trigger) {
    if (IsMainTimer(trigger)) {
        SetState(tfDial);
    } else if (trigger == 0) {
        DrainInput(e_);
    }
}

void SendMachine::ConnectReply() {
    const std::string& r = response();
    if (State() == tf2Connect) {
        if (Has(r, m_->class2.connectResp)) {
            m_->response.clear();
            SetMainTimer(m_->replyWait);
            SetState(tf2GetParams);
            // The parameter reports may stand on the same line burst: look at them at once.
            Class2Params();
        } else if (!DialFailed()) {
            Rearm();
        }
        return;
    }
    if (connect()) {
        Rearm();
    } else if (ok()) {
        if (m_->t30.finalFrame) {
            PauseMs(e_, 200);
            SendFrameTransmit(e_);
            m_->t30.finalFrame = false;
            SetState(tf1SendTSI);
        } else {
            SendFrameReceive(e_);
        }
    } else if (!DialFailed()) {
        if (Has(r, "NO CARRIER"))
            Fail(ecFaxNoCarrier);
        else
            Rearm();
    }
}

bool SendMachine::DialFailed() {
    const std::string& r = response();
    if (Has(r, "BUSY") || Has(r, "ANSWER"))
        BusyRule();
    else if (Has(r, "VOICE") || Has(r, "VCON"))
        Fail(ecFaxVoiceCall);
    else if (Has(r, "NO DIAL"))
        Fail(ecFaxNoDialTone);
    else
        return false;
    return true;
}

void SendMachine::BusyRule() {
    ++s_->dialAttemptCount;
    if (s_->dialAttemptCount < s_->dialAttempts || s_->dialAttempts == 0) {
        SetStatus(fsBusyWait);
        SetState(tfRetryWait);
        SetMainTimer(s_->dialRetryWait);
        return;
    }
    ReportFaxStatus(e_, false, false);
    if (s_->options & foAbortNoConnect) {
        if (!IsClass1()) m_->forceStatus = 1;
        Fail(ecFaxBusy);
        return;
    }
    CloseFaxFile(e_);
    ReportFaxError(e_, ecFaxBusy);
    ReportFaxLog(e_, lcTransmitFail);
    SetState(tfGetEntry);
    if (IsClass1()) s_->status = fsInitModem;
}

// --- Class 1 phase B -------------------------------------------------------------------------------

void SendMachine::Class1PhaseB() {
    switch (State()) {
    case tf1SendTSI:
        if (connect()) {
            SendTSI(e_);
            SetState(tf1TSIRespns);
        }
        Rearm();
        break;
    case tf1TSIRespns:
        if (connect()) {
            SendDISorDCS(e_, false);
            SetState(tf1DCSRspns);
        }
        Rearm();
        break;
    case tf1DCSRspns:
        if (ok()) {
            CommandFast("AT+FTM=" + m_->t30.modulation);
            SetState(tf1TrainStrt);
        } else {
            Rearm();
        }
        break;
    case tf1TrainStrt:
        if (connect()) {
            SoftwareFlow(true);
            SendTrainingCheck(e_);
            SetState(tf1TrainFnsh);
        }
        Rearm();
        break;
    case tf1TrainFnsh:
        if (ok()) {
            SoftwareFlow(false);
            PauseMs(e_, 200);
            SendFrameReceive(e_);
            m_->t30.cfrReceived = false;
            SetState(tf1WaitCFR);
        }
        break;
    case tf1WaitCFR:
        if (ok() && m_->t30.finalFrame) {
            if (m_->t30.cfrReceived) {
                e_->trainings = 0;
                PauseMs(e_, 200);
                CommandFast(PageModulationCommand());
                SetState(tf1WaitPgCn);
            } else {
                TrainWithoutCFR();
            }
        } else if (ok()) {
            SendFrameReceive(e_);
        } else {
            Rearm();
        }
        break;
    case tf1WaitPgCn:
        if (connect()) {
            SetState(tfWaitXon);
            SetMainTimer(kXonWait);
        } else {
            Rearm();
        }
        break;
    default:
        break;
    }
}

void SendMachine::TrainWithoutCFR() {
    // Trains again at the same speed a few times, then a step lower: a remote that answers
    // neither CFR nor FTT must not keep the call going for ever.
    if (e_->trainingRate != m_->t30.lineRate) {
        e_->trainingRate = m_->t30.lineRate;
        e_->trainings = 0;
    }
    if (++e_->trainings >= kMaxTrainingsPerSpeed) {
        e_->trainings = 0;
        if (!StepDownSpeed(m_->t30)) {
            Fail(ecFaxTrainError);
            return;
        }
        e_->trainingRate = m_->t30.lineRate;
    }
    PauseMs(e_, 200);
    SendFrameTransmit(e_);
    SetState(tf1TSIRespns);
}

// --- Class 2 and 2.0 session parameters ------------------------------------------------------------

void SendMachine::Class2Params() {
    const Class2Names& n = m_->class2;
    const std::string& r = response();
    if (Has(r, n.remoteCapsResp)) {
        ParseClass2Parameters(m_->t30, StripResponsePrefix(r));
        if ((m_->pageHeader.Wide() && !m_->t30.remoteWide) ||
            (m_->resolution == '1' && !m_->t30.remoteFine)) {
            Fail(ecFaxBadMachine);
            return;
        }
        SetStatus(fsGetParams);
        Rearm();
    } else if (Has(r, n.csiResp)) {
        s_->remoteID = TrimStationID(StripResponsePrefix(r));
        SetStatus(fsGotStationID);
        Rearm();
    } else if (Has(r, n.negotiatedResp)) {
        ParseClass2Parameters(m_->t30, StripResponsePrefix(r));
        SetStatus(fsGetParams);
        Rearm();
    } else if (ok()) {
        Command("AT+FDT");
        SetMainTimer(kFdtWait);
        ov::comm::NewTimer(m_->replyTimer, kFdtWait);
    } else if (connect()) {
        if (IsClass20()) {
            SetState(tfWaitFrHead);
            ArmOutputFree();
            SetMainTimer(m_->dataWait);
        } else {
            SetState(tfWaitXon);
            SetMainTimer(kXonWait);
        }
    } else {
        Rearm();
    }
}

// --- the page --------------------------------------------------------------------------------------

void SendMachine::PageData(std::uint32_t trigger) {
    const bool mainTimer = IsMainTimer(trigger);
    const bool outFree = IsOutputFree(trigger);
    switch (State()) {
    case tfWaitXon: {
        char c;
        ComDispatcher* d = Port();
        const bool xon = trigger == 0 && d && d->GetChar(c) == 0 && c == kXON;
        if (xon || mainTimer) {
            SetState(tfWaitFrHead);
            ArmOutputFree();
            SetMainTimer(m_->dataWait);
        }
        break;
    }
    case tfWaitFrHead:
        if (outFree) {
            s_->status = fsSendingPage;
            SoftwareFlow(true);
            SetState(tfSndPgeHdr);
        } else if (mainTimer) {
            Fail(ecTimeout);
        } else if (trigger == 0) {
            DrainInput(e_);
        }
        break;
    case tfSndPgeHdr: {
        const int rc = SendPageHeader(e_);
        if (rc != 0)
            Fail(rc);
        else
            SetState(s_->coverFile.empty() ? tfPrepPage : tfOpenCover);
        break;
    }
    case tfOpenCover: {
        s_->bytesSent = 0;
        const int rc = OpenCover(e_);
        if (rc != 0) {
            Fail(rc);
        } else if (m_->coverIsFaxFile) {
            SetState(tfPrepPage);
        } else {
            SetState(tfSendCover);
            SetMainTimer(m_->dataWait);
            ArmOutputFree();
            s_->status = fsSendingPage;
        }
        break;
    }
    case tfPrepPage:
        s_->bytesSent = 0;
        s_->pageLength = static_cast<std::int32_t>(m_->pageHeader.ImageLength);
        m_->forceStatus = 1;
        SetState(tfSendPage);
        SetMainTimer(m_->dataWait);
        ArmOutputFree();
        break;
    case tfSendCover:
    case tfSendPage:
        if (outFree) {
            bool done = false;
            const int rc = State() == tfSendCover ? SendCoverText(e_, done) : SendPageData(e_, done);
            if (rc != 0) {
                Fail(rc);
                break;
            }
            if (done) {
                SetState(tfDrainPage);
                ArmOutputUsed();
            } else {
                ArmOutputFree();
            }
            SetMainTimer(m_->dataWait);
        } else if (mainTimer) {
            FailForced(ecTimeout);
        } else if (trigger == 0) {
            DrainInput(e_);
        }
        break;
    case tfDrainPage:
        if (IsOutputUsed(trigger)) {
            DrainPage();
            if (State() != tfAbort) {
                if (IsClass1()) Rearm(); // the modem's "OK" ends the page data
                SetMainTimer(m_->dataWait);
            }
        } else if (mainTimer) {
            FailForced(ecTimeout);
        } else if (trigger == 0) {
            DrainInput(e_);
        }
        break;
    default:
        break;
    }
}

void SendMachine::DrainPage() {
    SoftwareFlow(false);
    e_->sentPage = RememberSentPage(e_);
    if (CheckMorePages(e_)) {
        const int rc = NextPage(e_);
        if (rc != 0) {
            Fail(rc);
            return;
        }
    }
    if (IsClass1()) {
        SetState(tf1PageEnd);
    } else {
        // Class 2 ends the page data with DLE ETX; Class 2.0 says with DLE and a mark what follows.
        const char mark = !IsClass20() ? kETX : !m_->morePages ? '.' : ResolutionChanged(e_) ? ';' : ',';
        const std::uint8_t end[2] = {kDLE, static_cast<std::uint8_t>(mark)};
        if (ComDispatcher* d = Port()) d->PutBlock(end, 2);
        SetState(tf2SendEOP);
    }
    SetStatus(fsSendingPage);
}

// --- Class 1 after the page ------------------------------------------------------------------------

void SendMachine::Class1PostPage() {
    switch (State()) {
    case tf1PageEnd:
        if (ok()) {
            m_->postPageTries = 0;
            SetStatus(fsSendingEOP, false);
            SetState(tf1PrepEOP);
        } else {
            Rearm();
        }
        break;
    case tf1PrepEOP:
        if (++m_->postPageTries > kMaxPostPageTries) {
            FailForced(ecTimeout);
            break;
        }
        PauseMs(e_, 500);
        SendFrameTransmit(e_);
        SetState(tf1SendEOP);
        break;
    case tf1SendEOP:
        if (connect()) {
            const std::uint8_t post = !m_->morePages ? fcfEOP : (EndsMessage() ? fcfEOM : fcfMPS);
            SendSimpleFrame(e_, post | kXBit, true);
            SetState(tf1WaitMPS);
        }
        Rearm();
        break;
    case tf1WaitMPS:
        if (ok()) {
            PauseMs(e_, 200);
            SendFrameReceive(e_);
            SetMainTimer(kPostPageWait);
            SetState(tf1WaitMCF);
        } else {
            Rearm();
        }
        break;
    case tf1WaitMCF:
        WaitMCF();
        break;
    case tf1SendDCN:
        if (connect()) {
            SendSimpleFrame(e_, fcfDCN | kXBit, true);
            SetState(tf1Hangup);
        }
        Rearm();
        break;
    case tf1Hangup:
        if (ok()) {
            Command("ATH");
            SetMainTimer(kHangupWait);
            SetState(tf1WaitHngp);
        } else {
            Rearm();
        }
        break;
    case tf1WaitHngp:
        if (ok())
            SetState(tfClose);
        else
            Rearm();
        break;
    default:
        break;
    }
}

void SendMachine::WaitMCF() {
    if (connect()) {
        Rearm();
        return;
    }
    if (Has(response(), "ERROR")) {
        SetState(tf1PrepEOP);
        return;
    }
    if (!ok()) return;
    const std::uint8_t fcf = m_->t30.lastFrame & ~kXBit;
    if ((fcf == fcfMCF || fcf == fcfRTP) && EndsMessage()) {
        // The EOM is confirmed: back to phase B, where the far end's DIS (with its CSI, perhaps
        // in the same burst as this frame) comes before the DCS of the next page.
        SetStatus(fsPageAccepted);
        SendFrameReceive(e_);
        m_->t30.finalFrame = false;
        SetMainTimer(kPhaseBWait);
        SetState(tf1Connect);
        return;
    }
    if (!m_->t30.finalFrame) {
        SendFrameReceive(e_);
        return;
    }
    if (fcf == fcfMCF) {
        SetStatus(fsPageAccepted);
        if (m_->morePages) {
            CommandFast(PageModulationCommand());
            SetState(tf1WaitPgCn);
        } else {
            SendFrameTransmit(e_);
            SetState(tf1SendDCN);
        }
    } else if (fcf == fcfRTP) {
        SetStatus(fsPageAccepted);
        SendFrameTransmit(e_);
        SetState(m_->morePages ? tf1TSIRespns : tf1SendDCN);
    } else {
        // Another final frame: ask again when the post-page wait runs out.
        SendFrameReceive(e_);
        SetMainTimer(kPostPageWait);
    }
}

void SendMachine::RefusedPage() {
    // The remote refused the page (RTN): the collector has started a new training; the same page
    // goes again, a limited number of times.
    if (++e_->rtnRetries > e_->rtnRetryLimit) {
        FailForced(ecFaxPageError);
        return;
    }
    if (BackToSentPage()) SetStatus(fsPageError);
}

bool SendMachine::BackToSentPage() {
    const int rc = ReturnToSentPage(e_, e_->sentPage);
    if (rc != 0) {
        Fail(rc);
        return false;
    }
    CheckMorePages(e_);
    return true;
}

// --- Class 2 and 2.0 after the page ----------------------------------------------------------------

void SendMachine::Class2PostPage() {
    switch (State()) {
    case tf2SendEOP:
        m_->response.clear();
        SetMainTimer(m_->dataWait);
        SetStatus(fsSendingEOP);
        SetState(IsClass20() ? tf20ChckPg : tf2WaitFPTS);
        break;
    case tf2WaitFPTS:
        if (ok()) {
            Command(!m_->morePages ? "AT+FET=2" : (ResolutionChanged(e_) ? "AT+FET=1" : "AT+FET=0"));
            SetMainTimer(m_->dataWait);
            SetState(tf2WaitFET);
        } else {
            Fail(ecFaxSessionError);
        }
        break;
    case tf2WaitFET:
        Class2PageStatus();
        break;
    case tf2WaitPgOK:
        if (!ok() && IsPageStatusLine(response(), m_->class2.pageStatusResp)) {
            Rearm(); // a Class 2.0 modem's answer to "AT+FPS?" comes before its OK
        } else if (ok()) {
            if (++e_->pageRetries > e_->pageRetryLimit) {
                if (ComDispatcher* d = Port()) d->PutString("AT+FKS\r");
                FailForced(ecFaxSessionError);
                break;
            }
            Command("AT+FDT");
            if (BackToSentPage()) SetState(tf2GetParams);
        } else {
            FailForced(ecFaxSessionError);
        }
        break;
    case tf2SndNwPrm:
        if (m_->morePages) {
            Command(m_->class2.paramsCmd + "=" + m_->resolution);
            SetState(tf2GetParams);
        } else {
            SetState(tfClose);
        }
        break;
    case tf2NextPage:
        if (m_->morePages) {
            PauseMs(e_, ov::comm::TicksToMs(5));
            Command("AT+FDT");
            SetState(tf2GetParams);
        } else {
            SetState(tfClose);
        }
        break;
    case tf20ChckPg:
        if (ok()) {
            SetStatus(fsPageAccepted);
            SetState(ResolutionChanged(e_) ? tf2SndNwPrm : tf2NextPage);
        } else if (Has(response(), "ERROR")) {
            Command("AT+FPS?");
            SetStatus(fsPageError);
            SetState(tf2WaitPgOK);
        } else if (IsHangupResponse(e_)) {
            m_->hangupCode = static_cast<std::uint16_t>(ResponseNumber(e_));
        } else {
            FailForced(ecFaxPageError);
        }
        break;
    default:
        break;
    }
}

void SendMachine::Class2PageStatus() {
    const std::string& r = response();
    if (ok()) {
        SetState(ResolutionChanged(e_) ? tf2SndNwPrm : tf2NextPage);
    } else if (IsHangupResponse(e_)) {
        m_->hangupCode = static_cast<std::uint16_t>(ResponseNumber(e_));
        Rearm();
    } else if (Has(r, m_->class2.pageStatusResp)) {
        const std::string st = StripResponsePrefix(r);
        const char c = st.empty() ? 0 : st[0];
        if (c == '1' || c == '3') {
            SetStatus(fsPageAccepted);
            Rearm();
        } else if (c == '2') {
            SetStatus(fsPageError);
            SetState(tf2WaitPgOK);
            Rearm();
        } else if (c == '4' || c == '5') {
            FailForced(ecCancelRequested);
        } else {
            FailForced(ecFaxPageError);
        }
    } else {
        FailForced(ecFaxPageError);
    }
}

// --- the end of an entry and of the session --------------------------------------------------------

void SendMachine::Close() {
    DropCoverReader(e_);
    CloseFaxFile(e_);
    e_->pageRetries = 0;
    s_->coverNow = 0;
    SetStatus(fsFinished);
    ReportFaxLog(e_, lcTransmitOk);
    SetState(tfGetEntry);
    SwitchBaudRate(e_, false);
}

void SendMachine::CompleteOK() {
    ReportFaxStatus(e_, false, true);
    FinishFaxSession(e_);
    m_->initialised = 0;
    SetState(tfDone);
}

void SendMachine::Abort() {
    const bool inData = e_->abortFromState >= tfWaitXon && e_->abortFromState <= tfDrainPage;
    CloseFaxFile(e_);
    DropCoverReader(e_);
    ReportFaxLog(e_, lcTransmitFail);
    if (ComDispatcher* d = Port(); inData && d) {
        // Page data still queued would carry the hang-up commands into the page: drop it and
        // end the data, so that the modem returns to command mode.
        d->FlushOutBuffer();
        const std::uint8_t end[2] = {kDLE, kETX};
        d->PutBlock(end, 2);
        PauseMs(e_, 200);
    }
    HangupModem(e_);
    // Before the finish is posted: nothing in the step may wait (and handle events) after it.
    SwitchBaudRate(e_, false);
    if ((s_->options & (foExitOnError | foAbortNoConnect)) || cancelled_) {
        s_->status = fsUserAbort;
        ReportFaxStatus(e_, false, true);
        FinishFaxSession(e_);
        m_->initialised = 0;
        SetState(tfDone);
    } else {
        SetState(tfGetEntry);
    }
}

} // namespace

const FaxStateTable& SendStates() {
    return kSendStates;
}

void SendPrepare(FaxEngineData* engine) {
    auto* e = dynamic_cast<FaxSendData*>(engine);
    if (!e) {
        engine->session->error = ecBadArgument;
        return;
    }
    FaxSessionData* s = e->session;
    FaxModemData* m = e->modem;
    m->resolution = ' ';
    m->previousResolution = ' ';
    const bool enhanced = m->enhancedText != 0;
    if (e->converter && ov::docs::TextData(*e->converter).IsEnhanced != enhanced) {
        if (ov::docs::TextData(*e->converter).IsEnhanced)
            ov::docs::DoneTextExConverter(e->converter);
        else
            ov::docs::DoneTextConverter(e->converter);
    }
    if (!e->converter)
        e->converter = enhanced ? ov::docs::InitTextExConverter() : ov::docs::InitTextConverter();
    CloseFaxFile(e);
    SetState(e, SendStates(), e->state, tfGetEntry);
    e->cancelPending = 0;
    e->abortFromState = tfGetEntry;
    s->status = fsInitModem;
    s->error = 0;
    ReportFaxStatus(e, true, false);
    s->bytesSent = 0;
    s->currentPage = 1;
    s->pageLength = 0;
    s->remoteID.clear();
    s->coverPages = 0;
    s->faxFile.clear();
    s->coverFile.clear();
    s->phoneNumber.clear();
    s->dialAttemptCount = 0;
    if (InitializeModem(e) != 0) {
        ReportFaxError(e, ecFaxBadModemResult);
        return;
    }
    if (s->faxClass == fcClass1) QueryClass1Speeds(e, true);
    s->active = 1;
}

void SendStateMachine(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam) {
    ComDispatcher* d = ComDispatcher::FromLParam(lParam);
    if (!d) return;
    auto* e = dynamic_cast<FaxSendData*>(static_cast<FaxEngineData*>(d->GetDataPointer(kEngineDataPointer)));
    if (!e || !e->session || !e->modem) return;
    FaxStepGuard guard(e);
    ++e->inStep;
    SendMachine(e).Step(message, wParam);
    if (--e->inStep == 0) gAnsweringNextFile = false;
}

} // namespace ov::fax
