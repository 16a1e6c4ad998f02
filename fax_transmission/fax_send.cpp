#include "fax_transmission/fax_send.h"

#include "fax_documents/text_converter.h"
#include "fax_transmission/class1_link.h"
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_pages.h"
#include "platform/comm/dispatcher.h"
#include "platform/core/log.h"

#include <cctype>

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

enum class Kind { Immediate, Line, Trigger };

Kind KindOf(std::uint8_t state) {
    switch (state) {
    case tfGetEntry:
    case tfInit:
    case tfDial:
    case tfSndPgeHdr:
    case tfOpenCover:
    case tfPrepPage:
    case tf1PrepEOP:
    case tf2SendEOP:
    case tf2SndNwPrm:
    case tf2NextPage:
    case tfClose:
    case tfCompleteOK:
    case tfAbort:
        return Kind::Immediate;
    case tfRetryWait:
    case tfWaitXon:
    case tfWaitFrHead:
    case tfSendCover:
    case tfSendPage:
    case tfDrainPage:
    case tfDone:
    case tfNone:
        return Kind::Trigger;
    default:
        return Kind::Line;
    }
}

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

class SendMachine {
public:
    SendMachine(FaxSendData* e, ComDispatcher* d) : e_(e), s_(e->session), m_(e->modem), d_(d) {}

    void Run(std::uint32_t message, std::uint32_t wParam);

private:
    std::uint8_t& state() { return e_->state; }
    const std::string& response() const { return m_->response; }
    bool ok() const { return Has(response(), "OK"); }
    bool connect() const { return Has(response(), "CONNECT"); }
    bool IsClass1() const { return s_->faxClass == fcClass1; }
    bool IsClass20() const { return s_->faxClass == fcClass2_0; }

    void Status(TFaxStatusCode code, bool force = true) {
        s_->status = code;
        if (force) m_->forceStatus = 1;
    }
    void SetMainTimer(std::int64_t ticks) {
        if (s_->mainTimer > 0 && ComDispatcher::IsLive(d_)) d_->SetTimerTrigger(s_->mainTimer, ticks, true);
    }
    void ArmOutputFree() {
        if (s_->outputFreeTrigger > 0) d_->SetStatusTrigger(s_->outputFreeTrigger, kOutputFreeLevel, true);
    }
    void ArmOutputUsed() {
        if (s_->outputUsedTrigger > 0) d_->SetStatusTrigger(s_->outputUsedTrigger, 0, true);
    }
    void Fail(int code) {
        ReportFaxError(e_, code);
        state() = tfAbort;
    }
    void FailForced(int code) {
        m_->forceStatus = 1;
        Fail(code);
    }
    void SoftwareFlow(bool on) {
        if (!(s_->options & foSoftwareFlow)) return;
        if (on)
            d_->EnableSWFlow();
        else
            d_->DisableSWFlow();
    }
    void Rearm() { ArmReplyTimer(e_); }
    void Command(std::string_view text) { SendModemCommand(e_, text); }
    void CommandFast(std::string_view text) { SendModemCommandFast(e_, text); }
    // Class 1: a page after which the resolution changes ends the message (EOM); the far end
    // answers and starts phase B again with its DIS, and the next page gets a DCS of its own.
    bool EndsMessage() const { return m_->morePages && ResolutionChanged(e_); }
    std::string PageModulationCommand() const {
        return "AT+FTM=" + std::string(PageModulation(m_->t30.speedIndex, m_->t30.v17));
    }

    bool TakesEveryCall(std::uint8_t st) const { return KindOf(st) != Kind::Line || st == tfRetryWait; }

    void Action(std::uint32_t wParam);
    void BusyRule();
    void GetEntry();
    void Init();
    void Class1Training();
    void TrainWithoutCFR();
    void WaitMCF();
    void DrainPage();
    void Class2Params();
    void Class2PageStatus();
    void Close();
    void Abort(bool cancelled);
    void RefusedPage();

    FaxSendData* e_;
    FaxSessionData* s_;
    FaxModemData* m_;
    ComDispatcher* d_;
    bool cancelled_ = false;
};

void SendMachine::Run(std::uint32_t message, std::uint32_t wParam) {
    if (message == ov::comm::kTriggerAvail) wParam = 0;
    const bool known = wParam == 0 || static_cast<std::int32_t>(wParam) == s_->mainTimer ||
                       static_cast<std::int32_t>(wParam) == s_->statusTimer ||
                       static_cast<std::int32_t>(wParam) == s_->outputFreeTrigger ||
                       static_cast<std::int32_t>(wParam) == s_->outputUsedTrigger;
    const bool cancel = message == WM_FAXCANCEL;
    if (!known && !cancel) return;
    if (state() == tfAbort || state() == tfDone || state() == tfNone) {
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
        if (!ComDispatcher::IsLive(d_) || !d_->IsOpen()) return;
        if (d_->Logging())
            d_->AddDispatchLogEntry(ov::comm::dltFax, 30 + state(),
                                    static_cast<std::uint32_t>(d_->OutBuffUsed()));
        bool skipToKind = false;
        if (e_->cancelPending && state() != tfAbort && state() != tfDone) {
            e_->cancelPending = 0;
            cancelled_ = true;
            s_->status = fsUserAbort;
            s_->error = ecCancelRequested;
            state() = tfAbort;
            ReportFaxStatus(e_, false, false);
            Action(0);
        } else {
            const bool statusTimer = wParam != 0 && static_cast<std::int32_t>(wParam) == s_->statusTimer;
            if (statusTimer || m_->forceStatus) {
                m_->forceStatus = 0;
                ReportFaxStatus(e_, false, false);
                if (s_->statusTimer > 0 && ComDispatcher::IsLive(d_))
                    d_->SetTimerTrigger(s_->statusTimer, ov::comm::SecsToTicks(s_->statusInterval), true);
                if (statusTimer) skipToKind = true;
            }
            if (!skipToKind) {
                if (TakesEveryCall(state())) {
                    if (state() == tfGetEntry && gAnsweringNextFile) return;
                    Action(wParam);
                } else if (wParam == 0) {
                    const std::uint8_t before = state();
                    if (!CollectResponse(e_, state())) return;
                    if (before == tf1WaitMCF && state() == tf1TSIRespns) RefusedPage();
                    if (state() != tfAbort && before == tf1WaitCFR && state() == tf1TSIRespns)
                        e_->trainings = 0;
                    Action(0);
                } else if (static_cast<std::int32_t>(wParam) == s_->mainTimer) {
                    switch (state()) {
                    case tf1Connect:
                        // No DIS after EOM: the call was answered long ago.
                        Fail(EndsMessage() ? ecTimeout : ecFaxNoAnswer);
                        break;
                    case tf2Connect:
                        Fail(ecFaxNoAnswer);
                        break;
                    case tf1WaitMCF:
                        d_->PutChar(' ');
                        state() = tf1PrepEOP;
                        break;
                    case tf1WaitHngp:
                        HangupModem(e_);
                        state() = tfClose;
                        break;
                    default:
                        Fail(ecTimeout);
                        break;
                    }
                } else {
                    return;
                }
            }
        }
        switch (KindOf(state())) {
        case Kind::Immediate:
            break;
        case Kind::Line:
            if (!ComDispatcher::IsLive(d_) || !d_->IsOpen() || !d_->CharReady()) {
                if (e_->cancelPending) break;
                return;
            }
            break;
        case Kind::Trigger:
            if (e_->cancelPending && state() != tfDone) break;
            return;
        }
        wParam = 0;
    }
}

void SendMachine::BusyRule() {
    ++s_->dialAttemptCount;
    if (s_->dialAttemptCount < s_->dialAttempts || s_->dialAttempts == 0) {
        Status(fsBusyWait);
        state() = tfRetryWait;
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
    state() = tfGetEntry;
    if (IsClass1()) s_->status = fsInitModem;
}

void SendMachine::GetEntry() {
    gAnsweringNextFile = true;
    const bool entry = RequestNextFaxEntry(e_);
    gAnsweringNextFile = false;
    if (!entry) {
        state() = tfCompleteOK;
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
    state() = tfInit;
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
    Status(fsInitModem);
    if (IsClass1()) {
        Command("AT+FCLASS=1");
        state() = tf1Init1;
    } else {
        Command(m_->class2.classCmd);
        state() = tf2Init1;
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
    ov::comm::DelayMs(200);
    SendFrameTransmit(e_);
    state() = tf1TSIRespns;
}

void SendMachine::RefusedPage() {
    // The remote refused the page (RTN): the collector has started a new training; the same page
    // goes again, a limited number of times.
    if (++e_->rtnRetries > e_->rtnRetryLimit) {
        FailForced(ecFaxPageError);
        return;
    }
    const int rc = ReturnToSentPage(e_, e_->sentPage);
    if (rc != 0) {
        Fail(rc);
        return;
    }
    CheckMorePages(e_);
    Status(fsPageError);
}

void SendMachine::WaitMCF() {
    if (connect()) {
        Rearm();
        return;
    }
    if (Has(response(), "ERROR")) {
        state() = tf1PrepEOP;
        return;
    }
    if (!ok()) return;
    const std::uint8_t fcf = m_->t30.lastFrame & ~kXBit;
    if ((fcf == fcfMCF || fcf == fcfRTP) && EndsMessage()) {
        // The EOM is confirmed: back to phase B, where the far end's DIS (with its CSI, perhaps
        // in the same burst as this frame) comes before the DCS of the next page.
        Status(fsPageAccepted);
        SendFrameReceive(e_);
        m_->t30.finalFrame = false;
        SetMainTimer(kPhaseBWait);
        state() = tf1Connect;
        return;
    }
    if (!m_->t30.finalFrame) {
        SendFrameReceive(e_);
        return;
    }
    if (fcf == fcfMCF) {
        Status(fsPageAccepted);
        if (m_->morePages) {
            CommandFast(PageModulationCommand());
            state() = tf1WaitPgCn;
        } else {
            SendFrameTransmit(e_);
            state() = tf1SendDCN;
        }
    } else if (fcf == fcfRTP) {
        Status(fsPageAccepted);
        SendFrameTransmit(e_);
        state() = m_->morePages ? tf1TSIRespns : tf1SendDCN;
    } else {
        // Another final frame: ask again when the post-page wait runs out.
        SendFrameReceive(e_);
        SetMainTimer(kPostPageWait);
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
    const std::uint8_t end[2] = {kDLE, kETX};
    if (IsClass1()) {
        state() = tf1PageEnd;
    } else if (!IsClass20()) {
        d_->PutBlock(end, 2);
        state() = tf2SendEOP;
    } else {
        const char mark = !m_->morePages ? '.' : (ResolutionChanged(e_) ? ';' : ',');
        const std::uint8_t seq[2] = {kDLE, static_cast<std::uint8_t>(mark)};
        d_->PutBlock(seq, 2);
        state() = tf2SendEOP;
    }
    Status(fsSendingPage);
}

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
        Status(fsGetParams);
        Rearm();
    } else if (Has(r, n.csiResp)) {
        s_->remoteID = TrimStationID(StripResponsePrefix(r));
        Status(fsGotStationID);
        Rearm();
    } else if (Has(r, n.negotiatedResp)) {
        ParseClass2Parameters(m_->t30, StripResponsePrefix(r));
        Status(fsGetParams);
        Rearm();
    } else if (ok()) {
        Command("AT+FDT");
        SetMainTimer(kFdtWait);
        ov::comm::NewTimer(m_->replyTimer, kFdtWait);
    } else if (connect()) {
        if (IsClass20()) {
            state() = tfWaitFrHead;
            ArmOutputFree();
            SetMainTimer(m_->dataWait);
        } else {
            state() = tfWaitXon;
            SetMainTimer(kXonWait);
        }
    } else {
        Rearm();
    }
}

// The page status a Class 2.0 modem reports when asked ("AT+FPS?"): the value alone or with the
// report prefix.
bool IsPageStatusLine(const std::string& line, const std::string& prefix) {
    if (Has(line, prefix)) return true;
    return !line.empty() && line.find_first_not_of("0123456789, ") == std::string::npos;
}

void SendMachine::Class2PageStatus() {
    const std::string& r = response();
    if (ok()) {
        state() = ResolutionChanged(e_) ? tf2SndNwPrm : tf2NextPage;
    } else if (IsHangupResponse(e_)) {
        m_->hangupCode = static_cast<std::uint16_t>(ResponseNumber(e_));
        Rearm();
    } else if (Has(r, m_->class2.pageStatusResp)) {
        const std::string st = StripResponsePrefix(r);
        const char c = st.empty() ? 0 : st[0];
        if (c == '1' || c == '3') {
            Status(fsPageAccepted);
            Rearm();
        } else if (c == '2') {
            Status(fsPageError);
            state() = tf2WaitPgOK;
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

void SendMachine::Close() {
    DropCoverReader(e_);
    CloseFaxFile(e_);
    e_->pageRetries = 0;
    s_->coverNow = 0;
    Status(fsFinished);
    ReportFaxLog(e_, lcTransmitOk);
    state() = tfGetEntry;
    SwitchBaudRate(e_, false);
}

void SendMachine::Abort(bool cancelled) {
    const bool inData = e_->abortFromState >= tfWaitXon && e_->abortFromState <= tfDrainPage;
    CloseFaxFile(e_);
    DropCoverReader(e_);
    ReportFaxLog(e_, lcTransmitFail);
    if (inData && ComDispatcher::IsLive(d_) && d_->IsOpen()) {
        // Page data still queued would carry the hang-up commands into the page: drop it and
        // end the data, so that the modem returns to command mode.
        d_->FlushOutBuffer();
        const std::uint8_t end[2] = {kDLE, kETX};
        d_->PutBlock(end, 2);
        ov::comm::DelayMs(200);
    }
    HangupModem(e_);
    if ((s_->options & (foExitOnError | foAbortNoConnect)) || cancelled) {
        s_->status = fsUserAbort;
        ReportFaxStatus(e_, false, true);
        FinishFaxSession(e_);
        m_->initialised = 0;
        state() = tfDone;
    } else {
        state() = tfGetEntry;
    }
    SwitchBaudRate(e_, false);
}

void SendMachine::Action(std::uint32_t wParam) {
    const std::int32_t trigger = static_cast<std::int32_t>(wParam);
    const bool mainTimer = trigger != 0 && trigger == s_->mainTimer;
    const bool outFree = trigger != 0 && trigger == s_->outputFreeTrigger;
    const bool outUsed = trigger != 0 && trigger == s_->outputUsedTrigger;
    const std::string& r = response();
    switch (state()) {
    case tfGetEntry:
        GetEntry();
        break;
    case tfInit:
        Init();
        break;
    case tf1Init1:
        if (ok())
            state() = tfDial;
        else
            Fail(ecFaxInitError);
        break;
    case tf2Init1:
        if (ok()) {
            Command(m_->class2.localIdCmd + "=\"" + s_->stationID + "\"");
            state() = IsClass20() ? tf2Init1A : tf2Init2;
        } else {
            Fail(ecFaxInitError);
        }
        break;
    case tf2Init1A:
        if (ok()) {
            Command("AT+FLO=2");
            state() = tf2Init1B;
        } else {
            Fail(ecFaxInitError);
        }
        break;
    case tf2Init1B:
        if (ok()) {
            Command("AT+FNR=1,1,1,0");
            state() = tf2Init2;
        } else {
            Fail(ecFaxInitError);
        }
        break;
    case tf2Init2:
        if (ok()) {
            const bool wide = m_->pageHeader.Wide();
            std::string params = m_->class2.paramsCmd + "=";
            params += m_->resolution == '1' ? '1' : '0';
            params += ',';
            params += Class2RateDigit(m_->t30.desiredRate);
            params += wide ? ",1" : ",0";
            params += ",2,0,";
            params += m_->ecmWanted;
            params += ",0,0";
            Command(params);
            state() = tf2Init3;
        } else {
            Fail(ecFaxInitError);
        }
        break;
    case tf2Init3:
        if (ok())
            state() = tfDial;
        else
            Fail(ecFaxInitError);
        break;
    case tfDial:
        Command(std::string(m_->toneDial ? "ATDT" : "ATDP") + DialCharacters(m_->dialPrefix) +
                DialCharacters(s_->phoneNumber));
        SetMainTimer(m_->dialWait);
        ov::comm::NewTimer(m_->replyTimer, m_->dialWait);
        Status(fsDialing);
        m_->t30.finalFrame = false;
        state() = IsClass1() ? tf1Connect : tf2Connect;
        break;
    case tfRetryWait:
        if (mainTimer) {
            state() = tfDial;
        } else if (trigger == 0) {
            DrainInput(e_);
        }
        break;
    case tf1Connect:
        if (connect()) {
            Rearm();
        } else if (ok()) {
            if (m_->t30.finalFrame) {
                ov::comm::DelayMs(200);
                SendFrameTransmit(e_);
                m_->t30.finalFrame = false;
                state() = tf1SendTSI;
            } else {
                SendFrameReceive(e_);
            }
        } else if (Has(r, "BUSY") || Has(r, "ANSWER")) {
            BusyRule();
        } else if (Has(r, "VOICE") || Has(r, "VCON")) {
            Fail(ecFaxVoiceCall);
        } else if (Has(r, "NO DIAL")) {
            Fail(ecFaxNoDialTone);
        } else if (Has(r, "NO CARRIER")) {
            Fail(ecFaxNoCarrier);
        } else {
            Rearm();
        }
        break;
    case tf1SendTSI:
        if (connect()) {
            SendTSI(e_);
            state() = tf1TSIRespns;
        }
        Rearm();
        break;
    case tf1TSIRespns:
        if (connect()) {
            SendDISorDCS(e_, false);
            state() = tf1DCSRspns;
        }
        Rearm();
        break;
    case tf1DCSRspns:
        if (ok()) {
            CommandFast("AT+FTM=" + m_->t30.modulation);
            state() = tf1TrainStrt;
        } else {
            Rearm();
        }
        break;
    case tf1TrainStrt:
        if (connect()) {
            SoftwareFlow(true);
            SendTrainingCheck(e_);
            state() = tf1TrainFnsh;
        }
        Rearm();
        break;
    case tf1TrainFnsh:
        if (ok()) {
            SoftwareFlow(false);
            ov::comm::DelayMs(200);
            SendFrameReceive(e_);
            m_->t30.cfrReceived = false;
            state() = tf1WaitCFR;
        }
        break;
    case tf1WaitCFR:
        if (ok() && m_->t30.finalFrame) {
            if (m_->t30.cfrReceived) {
                e_->trainings = 0;
                ov::comm::DelayMs(200);
                CommandFast(PageModulationCommand());
                state() = tf1WaitPgCn;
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
            state() = tfWaitXon;
            SetMainTimer(kXonWait);
        } else {
            Rearm();
        }
        break;
    case tf2Connect:
        if (Has(r, m_->class2.connectResp)) {
            m_->response.clear();
            SetMainTimer(m_->replyWait);
            state() = tf2GetParams;
            // The parameter reports may stand on the same line burst: look at them at once.
            Class2Params();
        } else if (Has(r, "BUSY") || Has(r, "ANSWER")) {
            BusyRule();
        } else if (Has(r, "VOICE") || Has(r, "VCON")) {
            Fail(ecFaxVoiceCall);
        } else if (Has(r, "NO DIAL")) {
            Fail(ecFaxNoDialTone);
        } else {
            Rearm();
        }
        break;
    case tf2GetParams:
        Class2Params();
        break;
    case tfWaitXon:
        if (trigger == 0) {
            char c;
            if (d_->GetChar(c) == 0 && c == kXON) {
                state() = tfWaitFrHead;
                ArmOutputFree();
                SetMainTimer(m_->dataWait);
            }
        } else if (mainTimer) {
            state() = tfWaitFrHead;
            ArmOutputFree();
            SetMainTimer(m_->dataWait);
        }
        break;
    case tfWaitFrHead:
        if (outFree) {
            s_->status = fsSendingPage;
            SoftwareFlow(true);
            state() = tfSndPgeHdr;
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
            state() = s_->coverFile.empty() ? tfPrepPage : tfOpenCover;
        break;
    }
    case tfOpenCover: {
        s_->bytesSent = 0;
        const int rc = OpenCover(e_);
        if (rc != 0) {
            Fail(rc);
        } else if (m_->coverIsFaxFile) {
            state() = tfPrepPage;
        } else {
            state() = tfSendCover;
            SetMainTimer(m_->dataWait);
            ArmOutputFree();
            s_->status = fsSendingPage;
        }
        break;
    }
    case tfSendCover:
    case tfSendPage:
        if (outFree) {
            bool done = false;
            const int rc = state() == tfSendCover ? SendCoverText(e_, done) : SendPageData(e_, done);
            if (rc != 0) {
                Fail(rc);
                break;
            }
            if (done) {
                state() = tfDrainPage;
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
    case tfPrepPage:
        s_->bytesSent = 0;
        s_->pageLength = static_cast<std::int32_t>(m_->pageHeader.ImageLength);
        m_->forceStatus = 1;
        state() = tfSendPage;
        SetMainTimer(m_->dataWait);
        ArmOutputFree();
        break;
    case tfDrainPage:
        if (outUsed) {
            DrainPage();
            if (state() != tfAbort) {
                if (IsClass1()) Rearm(); // the modem's "OK" ends the page data
                SetMainTimer(m_->dataWait);
            }
        } else if (mainTimer) {
            FailForced(ecTimeout);
        } else if (trigger == 0) {
            DrainInput(e_);
        }
        break;
    case tf1PageEnd:
        if (ok()) {
            m_->postPageTries = 0;
            Status(fsSendingEOP, false);
            state() = tf1PrepEOP;
        } else {
            Rearm();
        }
        break;
    case tf1PrepEOP:
        if (++m_->postPageTries > kMaxPostPageTries) {
            FailForced(ecTimeout);
            break;
        }
        ov::comm::DelayMs(500);
        SendFrameTransmit(e_);
        state() = tf1SendEOP;
        break;
    case tf1SendEOP:
        if (connect()) {
            const std::uint8_t post = !m_->morePages ? fcfEOP : (EndsMessage() ? fcfEOM : fcfMPS);
            SendSimpleFrame(e_, post | kXBit, true);
            state() = tf1WaitMPS;
        }
        Rearm();
        break;
    case tf1WaitMPS:
        if (ok()) {
            ov::comm::DelayMs(200);
            SendFrameReceive(e_);
            SetMainTimer(kPostPageWait);
            state() = tf1WaitMCF;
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
            state() = tf1Hangup;
        }
        Rearm();
        break;
    case tf1Hangup:
        if (ok()) {
            Command("ATH");
            SetMainTimer(kHangupWait);
            state() = tf1WaitHngp;
        } else {
            Rearm();
        }
        break;
    case tf1WaitHngp:
        if (ok())
            state() = tfClose;
        else
            Rearm();
        break;
    case tf2SendEOP:
        m_->response.clear();
        SetMainTimer(m_->dataWait);
        Status(fsSendingEOP);
        state() = IsClass20() ? tf20ChckPg : tf2WaitFPTS;
        break;
    case tf2WaitFPTS:
        if (ok()) {
            Command(!m_->morePages ? "AT+FET=2" : (ResolutionChanged(e_) ? "AT+FET=1" : "AT+FET=0"));
            SetMainTimer(m_->dataWait);
            state() = tf2WaitFET;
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
                d_->PutString("AT+FKS\r");
                FailForced(ecFaxSessionError);
                break;
            }
            Command("AT+FDT");
            const int rc = ReturnToSentPage(e_, e_->sentPage);
            if (rc != 0) {
                Fail(rc);
                break;
            }
            CheckMorePages(e_);
            state() = tf2GetParams;
        } else {
            FailForced(ecFaxSessionError);
        }
        break;
    case tf2SndNwPrm:
        if (m_->morePages) {
            Command(m_->class2.paramsCmd + "=" + m_->resolution);
            state() = tf2GetParams;
        } else {
            state() = tfClose;
        }
        break;
    case tf2NextPage:
        if (m_->morePages) {
            ov::comm::EventTimer wait;
            ov::comm::NewTimer(wait, 5);
            while (!ov::comm::TimerExpired(wait)) {
                ov::comm::ProcessOneMessage();
                if (!ComDispatcher::IsLive(d_) || !d_->IsOpen()) return;
                d_->WaitForInput(2);
            }
            Command("AT+FDT");
            state() = tf2GetParams;
        } else {
            state() = tfClose;
        }
        break;
    case tf20ChckPg:
        if (ok()) {
            Status(fsPageAccepted);
            state() = ResolutionChanged(e_) ? tf2SndNwPrm : tf2NextPage;
        } else if (Has(r, "ERROR")) {
            Command("AT+FPS?");
            Status(fsPageError);
            state() = tf2WaitPgOK;
        } else if (IsHangupResponse(e_)) {
            m_->hangupCode = static_cast<std::uint16_t>(ResponseNumber(e_));
        } else {
            FailForced(ecFaxPageError);
        }
        break;
    case tfClose:
        Close();
        break;
    case tfCompleteOK:
        ReportFaxStatus(e_, false, true);
        FinishFaxSession(e_);
        m_->initialised = 0;
        state() = tfDone;
        break;
    case tfAbort:
        Abort(cancelled_);
        break;
    default:
        break;
    }
    if (state() != tfAbort) e_->abortFromState = state();
}

} // namespace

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
    e->state = tfGetEntry;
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
    SendMachine(e, d).Run(message, wParam);
    if (--e->inStep == 0) gAnsweringNextFile = false;
}

} // namespace ov::fax
