#include "fax_transmission/fax_receive.h"

#include "fax_transmission/class1_link.h"
#include "fax_transmission/fax_machine.h"
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_receive_file.h"
#include "platform/core/log.h"

#include <iterator>
#include <span>
#include <string>

namespace ov::fax {
namespace {

using ov::comm::ComDispatcher;

constexpr std::uint8_t kDC2 = 18;
// Ticks rf1CollFrms waits for the caller's frames before it asks again (about 3 s).
constexpr std::int64_t kFrameWait = 54;
// A caller's retries of phase B within one call before the call fails.
constexpr std::uint32_t kMaxClass1Retries = 3;
constexpr auto I = StateKind::Immediate;
constexpr auto R = StateKind::Response;
constexpr auto D = StateKind::Data;
constexpr auto T = StateKind::Trigger;

// The receive states in the order of their numbers: immediate states act and go on at once,
// response states wait for the modem's line or Class 1 frame, rfGtPgDta takes page data as it
// comes, and trigger states end the step.
constexpr FaxStateInfo kReceiveStateInfo[] = {
    {"rfNone", D},      {"rfInit", I},       {"rf1Init1", R},    {"rf2Init1", R},     {"rf2Init1A", R},
    {"rf2Init1B", R},   {"rf2Init2", R},     {"rf2Init3", R},    {"rfWaiting", R},    {"rfAnswer", I},
    {"rf1SendCSI", R},  {"rf1SendDIS", R},   {"rf1CollFrms", R}, {"rf1CollRtry1", T}, {"rf1CollRtry2", T},
    {"rf1StrtTrn", R},  {"rf1CollTrn", T},   {"rf1Timeout", D},  {"rf1Retrain", R},   {"rf1FinTrn", R},
    {"rf1SendCFR", R},  {"rf1WtPgCnnct", R}, {"rf2ValCnnct", R}, {"rf2GtSndID", R},   {"rf2GtCnnct", R},
    {"rfStartPage", I}, {"rfGtPgDta", D},    {"rf1FinPage", R},  {"rf1WaitEOP", R},   {"rf1WritePage", I},
    {"rf1SendMCF", R},  {"rf1WaitDCN", R},   {"rf1WtHngp", R},   {"rf2GtPgRslt", R},  {"rf2GetFHNG", R},
    {"rfComplete", I},  {"rfAbort", I},      {"rfDone", T},
};
static_assert(std::size(kReceiveStateInfo) == rfDone + 1);

const FaxStateTable kReceiveStates{kReceiveStateInfo, kReceiveStateLogBase};

bool IsClass2(const FaxReceiveData* rx) {
    const std::uint8_t c = rx->session->faxClass;
    return c == fcClass2 || c == fcClass2_0;
}

bool Contains(std::string_view text, std::string_view word) {
    return !word.empty() && text.find(word) != std::string_view::npos;
}

// The report flagged First of a call, unless one is out already.
void ReportFirst(FaxReceiveData* rx) {
    if (rx->firstStatusSent) return;
    rx->firstStatusSent = 1;
    ReportFaxStatus(rx, true, false);
}

void ReportLast(FaxReceiveData* rx) {
    rx->firstStatusSent = 0;
    ReportFaxStatus(rx, false, true);
}

// The Class 1 speed the modem offers, stepped down to DesiredBPS (2400 bit/s at the least).
void LimitReceiveSpeed(FaxModemData* m) {
    T30Params& p = m->t30;
    int index = kMaxSpeedIndex;
    while (index > kMinSpeedIndex &&
           (!p.localSpeeds[std::size_t(index)] || SpeedTable(index).bps > p.desiredRate))
        --index;
    SetSpeedIndex(p, index);
}

// The machine's set-up of a Class 2 or 2.0 modem after the class command (sent by rfInit): in
// each state the modem's OK sends that state's command.
constexpr Class2SetUpStep kReceiveSetUp[] = {
    {rf2Init1, Class2Command::Capabilities, kForClass2And20},
    {rf2Init1A, Class2Command::FlowControl, kForClass20},
    {rf2Init1B, Class2Command::Reporting, kForClass20},
    {rf2Init3, Class2Command::None, kForClass2And20},
};

// The answer settings of a Class 2 or 2.0 modem: all of them when the modem is set up while no
// session runs, the first ones when a receive session starts.
constexpr Class2SetUpStep kAnswerSetUp[] = {
    {0, Class2Command::DataClass, kForClass2},
    {0, Class2Command::ReceiveOn, kForClass2And20},
    {0, Class2Command::LocalId, kForClass2And20},
    {0, Class2Command::AnswerMode, kForClass2And20},
    {0, Class2Command::CapabilitiesNoEcm, kForClass2And20},
};
constexpr Class2SetUpStep kPrepareSetUp[] = {
    {0, Class2Command::ReceiveOn, kForClass2And20},
    {0, Class2Command::LocalId, kForClass2And20},
    {0, Class2Command::AnswerMode, kForClass2And20},
};

// What the set-up while no session runs and the prepare step of a session share, each command
// awaited: the class command and the port's normal rate, then the Class 2 / 2.0 answer settings,
// or the Class 1 speeds up to DesiredBPS. False at the first command not answered with OK.
bool SetUpToAnswer(FaxReceiveData* rx, std::span<const Class2SetUpStep> class2Steps) {
    if (IsClass2(rx)) {
        if (!ModemCommandWait(rx, rx->modem->class2.classCmd)) return false;
        SwitchBaudRate(rx, true);
        return SendClass2SetUp(rx, class2Steps);
    }
    if (!ModemCommandWait(rx, "AT+FCLASS=1")) return false;
    SwitchBaudRate(rx, true);
    QueryClass1Speeds(rx, false);
    if (!IsOK(rx)) return false;
    LimitReceiveSpeed(rx->modem);
    return true;
}

// The text after the colon of a report line, without leading blanks.
char ReportValue(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    for (std::size_t i = colon + 1; i < line.size(); ++i)
        if (line[i] != ' ') return line[i];
    return 0;
}

// The document phase after a post-page message (+FET): 0 MPS, 1 EOM, 2 EOP; 3..5 the same with a
// procedure interrupt.
std::uint8_t DocumentPhaseAfter(char message) {
    switch (message) {
    case '1':
    case '4':
        return 3;
    case '2':
    case '5':
        return 4;
    default:
        return 2;
    }
}

class ReceiveMachine : public FaxMachine, public ResponseRules {
public:
    explicit ReceiveMachine(FaxReceiveData* rx) : FaxMachine(rx, rx->state, kReceiveStates), rx_(rx) {}

    // One step: the call of a trigger, of the session start or of the component's cancel.
    void Step(std::uint32_t message, std::uint32_t trigger);

    // What the states make of the modem's lines and frames.
    bool TakesError() const override { return false; }
    bool TakesHangup() const override { return !IsClass2(rx_) || State() == rf2GetFHNG; }
    int HangupError() const override { return ecFaxSessionError; }
    bool PageFine() const override { return false; }
    bool PageWide() const override { return false; }
    bool FrameEnded(const DecodedFrame& frame) override;
    void GiveUp(int code) override { Abort(code); }

private:
    void Abort(int code) {
        ReportFaxError(rx_, code);
        SetState(rfAbort);
    }

    // The state's action, by group.
    void RunState(std::uint32_t trigger);
    // The main timer ran out in a state that waits for the modem.
    void ResponseTimeout();

    // Setting the modem up for the next call, and the call's rings and answer.
    void StateInit();
    bool RingDuringSetUp();
    void SetUpReply();
    void SetUpDone();
    void StateWaiting();
    void AnswerCall();
    void StateAnswer();
    // Class 1: T.30 phases B to E run by the machine itself, a handler per phase. Each handler
    // returns whether the state acted on the response.
    void StateClass1();
    bool Class1PhaseB();
    bool Class1Training();
    bool Class1PostPage();
    bool Class1ConfirmPage();
    bool Class1CallEnd();
    bool TakeFinalFrame();
    std::string PageModulationCommand() const;
    void StartFrameReceive();
    void CollectTraining();
    void Class1Retry();
    // Class 2 and 2.0: the modem's reports of the call, a handler per phase (returning as the
    // Class 1 ones do).
    void StateClass2();
    bool Class2CallStart();
    bool Class2PageResult();
    bool TakePageStatus(char status);
    bool Class2HangUp();
    // The caller and the file its fax goes to.
    bool AcceptCall();
    bool OpenFirstFile();
    bool StartNewFile();
    void EndGoodFile();
    // The page data.
    void StateStartPage();
    void StateGetPageData(bool mainTimerRanOut);
    void StateWritePage();
    // The end of a call and of the session.
    void StateComplete();
    void StateAbort();
    void LeaveSession();

    FaxReceiveData* rx_;
};

// A new file for the fax: asks the component for the name. False when the call is aborted.
bool ReceiveMachine::StartNewFile() {
    if (!CreateReceiveFile(rx_)) {
        Abort(rx_->session->error != 0 ? rx_->session->error : ecNoFilename);
        return false;
    }
    ReportFaxLog(rx_, lcReceiveStart);
    return true;
}

// The file of a fax that ended well: closed, logged, and the name given up.
void ReceiveMachine::EndGoodFile() {
    FinishReceivedPage(rx_);
    CloseReceiveFile(rx_);
    ReportFaxLog(rx_, lcReceiveOk);
    rx_->session->faxFile.clear();
}

// The caller's ID is known: asks the component whether to take the call. False when refused.
bool ReceiveMachine::AcceptCall() {
    if (AskAcceptCall(rx_)) return true;
    if (IsClass2(rx_)) {
        if (ComDispatcher* d = ModemPort(rx_)) {
            // What the modem still had to say about the call is of no use now; its answer to
            // "AT+FKS" must not be mistaken for an earlier "OK".
            d->ProcessCommunications();
            DrainInput(rx_);
            d->PutString("AT+FKS\r");
            // The modem ends the session and answers (its hang-up report, OK) before the hang-up
            // flushes the port's buffers: wait for the OK, a few seconds at most.
            WaitForOK(rx_, 3000);
        }
    }
    // The hang-up follows in rfAbort.
    ReportFaxError(rx_, ecFileRejected);
    rx_->modem->forceStatus = 1;
    ReportFaxLog(rx_, lcReceiveSkip);
    SetState(rfAbort);
    return false;
}

// After the caller was accepted: the first file of the call, unless one is open.
bool ReceiveMachine::OpenFirstFile() {
    if (rx_->documentPhase != 3) return true;
    if (!StartNewFile()) return false;
    rx_->documentPhase = 2;
    rx_->session->currentPage = 0;
    return true;
}

// --- collecting modem lines and Class 1 frames ----------------------------------------------------

bool ReceiveMachine::FrameEnded(const DecodedFrame& d) {
    FaxModemData* m = rx_->modem;
    FaxSessionData* s = rx_->session;
    if (d.remoteId) s->remoteID = TrimStationID(*d.remoteId).substr(0, 20);
    if (d.status != 0) SetStatus(d.status);
    if (d.result == ecCancelRequested) {
        // The caller's DCN at the end of the call is no failure.
        if (State() == rf1WaitDCN) {
            s->error = 0;
            return false;
        }
        Abort(ecCancelRequested);
        return true;
    }
    if (d.result < 0) {
        Abort(d.result);
        return true;
    }
    if (d.retrain) {
        PauseMs(rx_, 200);
        m->t30.finalFrame = false;
        SendFrameReceive(rx_);
        SetState(rf1CollFrms);
    }
    return false;
}

// --- the training check ---------------------------------------------------------------------------

void ReceiveMachine::CollectTraining() {
    FaxModemData* m = rx_->modem;
    ComDispatcher* d = ModemPort(rx_);
    if (!d) return;
    char c;
    while (!ov::comm::TimerExpired(m->replyTimer)) {
        if (!d->CharReady()) d->ProcessCommunications();
        if (State() != rf1CollTrn) return; // a nested cancel
        if (d->GetChar(c) != 0) break;
        const auto result = rx_->training.Feed(static_cast<std::uint8_t>(c));
        rx_->session->bytesSent = static_cast<std::int32_t>(rx_->training.counted());
        if (result == TrainingCheck::Result::Passed) {
            SetState(rf1FinTrn);
            ArmReplyTimer(rx_);
            return;
        }
        if (result == TrainingCheck::Result::Failed) {
            // The rest of the training goes unread before the command, so that the modem's
            // CONNECT to it is never thrown away with it.
            DrainInput(rx_);
            SendFrameTransmit(rx_);
            SetState(rf1Retrain);
            return;
        }
    }
    if (ov::comm::TimerExpired(m->replyTimer)) Abort(ecTimeout);
}

// --- the states -----------------------------------------------------------------------------------

void ReceiveMachine::StateInit() {
    FaxSessionData* s = rx_->session;
    FaxModemData* m = rx_->modem;
    m->pageBufferCount = 0;
    rx_->previousByte = 255;
    m->response.clear();
    m->collector.Reset();
    rx_->documentPhase = 3;
    s->currentPage = 0;
    m->ringCounter = 0;
    s->bytesSent = 0;
    s->remoteID.clear();
    s->phoneNumber.clear();
    s->faxFile.clear();
    rx_->messageEnd = 0;
    rx_->retryCount = 0;
    rx_->badPage = 0;
    if (rx_->constantStatus && !rx_->firstStatusSent) {
        rx_->firstStatusSent = 1;
        ReportFaxStatus(rx_, true, false);
    }
    SoftwareFlow(false);
    if (ComDispatcher* d = ModemPort(rx_)) d->SetModemLines(true, true);
    if (IsClass2(rx_)) {
        SetClass2Names(rx_, s->faxClass == fcClass2_0);
        SendModemCommand(rx_, m->class2.classCmd);
        SetState(rf2Init1);
    } else {
        SendModemCommand(rx_, "AT+FCLASS=1");
        SetState(rf1Init1);
    }
    SetMainTimer(m->replyWait);
}

// Answers the call that is ringing.
void ReceiveMachine::AnswerCall() {
    rx_->documentPhase = 3;
    ReportFirst(rx_);
    SetMainTimer(rx_->modem->replyWait);
    SetState(rfAnswer);
}

// A ring while the modem is being set up is the ring of a call, not the answer to the command
// under way: it counts towards the rings to answer on, and the command's answer is still awaited.
// True when the line was such a ring.
bool ReceiveMachine::RingDuringSetUp() {
    if (!IsRing(rx_)) return false;
    ++rx_->modem->ringCounter;
    ArmReplyTimer(rx_);
    return true;
}

// The modem is set up: wait for calls, or answer the call that rang meanwhile once it has rung
// often enough.
void ReceiveMachine::SetUpDone() {
    FaxModemData* m = rx_->modem;
    SetStatus(fsWaitForCall, false);
    if (m->ringCounter == 0) {
        MainTimerOff();
        SetState(rfWaiting);
    } else if (m->ringCounter >= m->answerOnRing) {
        AnswerCall();
    } else {
        // As after a ring while waiting: rings that stop for the reply wait end that call.
        ArmReplyTimer(rx_);
        SetState(rfWaiting);
    }
}

// The answer to a set-up command: after the class command the port's normal rate; then the next
// command of a Class 2 / 2.0 set-up, or the end of the set-up.
void ReceiveMachine::SetUpReply() {
    if (RingDuringSetUp()) return;
    if (!IsOK(rx_)) return Abort(ecFaxInitError);
    if (State() == rf1Init1 || State() == rf2Init1) SwitchBaudRate(rx_, true);
    const std::uint8_t next = State() == rf1Init1 ? 0 : SendClass2SetUpStep(rx_, kReceiveSetUp, State());
    if (next != 0)
        SetState(next);
    else
        SetUpDone();
}

void ReceiveMachine::StateWaiting() {
    FaxModemData* m = rx_->modem;
    if (Contains(m->response, "RING")) {
        if (++m->ringCounter >= m->answerOnRing)
            AnswerCall();
        else
            ArmReplyTimer(rx_);
    } else if (Contains(m->response, "NO C")) {
        SetStatus(fsNoConnect);
    } else if (Contains(m->response, "CONNECT")) {
        Abort(ecFaxDataCall);
    } else if (Contains(m->response, "VOICE") || Contains(m->response, "VCON")) {
        Abort(ecFaxVoiceCall);
    } else {
        // Anything else (a late "OK") is not a call: keep waiting without a time limit.
        m->response.clear();
        m->collector.Reset();
    }
}

void ReceiveMachine::StateAnswer() {
    FaxModemData* m = rx_->modem;
    ReportFirst(rx_);
    SendModemCommand(rx_, "ATA");
    SetMainTimer(m->dialWait);
    ov::comm::NewTimer(m->replyTimer, m->dialWait);
    SetStatus(fsAnswering);
    SetState(IsClass2(rx_) ? rf2ValCnnct : rf1SendCSI);
}

void ReceiveMachine::StartFrameReceive() {
    rx_->modem->t30.finalFrame = false;
    SendFrameReceive(rx_);
}

// Class 1: which phase the state belongs to. A response that the state does not act on waits
// another reply wait.
void ReceiveMachine::StateClass1() {
    bool acted = false;
    switch (State()) {
    case rf1Init1:
        return SetUpReply();
    case rf1SendCSI:
    case rf1SendDIS:
    case rf1CollFrms:
        acted = Class1PhaseB();
        break;
    case rf1StrtTrn:
    case rf1Retrain:
    case rf1FinTrn:
    case rf1SendCFR:
    case rf1WtPgCnnct:
        acted = Class1Training();
        break;
    case rf1FinPage:
    case rf1WaitEOP:
        acted = Class1PostPage();
        break;
    case rf1SendMCF:
        acted = Class1ConfirmPage();
        break;
    case rf1WaitDCN:
    case rf1WtHngp:
        acted = Class1CallEnd();
        break;
    default:
        break;
    }
    if (!acted) ArmReplyTimer(rx_);
}

// Each frame of the caller ends with OK: true at its final frame (taken); after any other the
// next one is asked for.
bool ReceiveMachine::TakeFinalFrame() {
    FaxModemData* m = rx_->modem;
    if (!m->t30.finalFrame) {
        StartFrameReceive();
        return false;
    }
    m->t30.finalFrame = false;
    return true;
}

// Pages come with the page modulation (V.17 short train).
std::string ReceiveMachine::PageModulationCommand() const {
    const T30Params& p = rx_->modem->t30;
    return "AT+FRM=" + std::string(PageModulation(p.speedIndex, p.v17));
}

// Phase B: our CSI and DIS, then the caller's frames up to its DCS.
bool ReceiveMachine::Class1PhaseB() {
    FaxModemData* m = rx_->modem;
    const bool ok = IsOK(rx_);
    const bool connect = IsConnect(rx_);
    switch (State()) {
    case rf1SendCSI:
        if (!connect) return false;
        SendCSI(rx_);
        ArmReplyTimer(rx_);
        SetState(rf1SendDIS);
        return true;
    case rf1SendDIS:
        if (connect) {
            SendDISorDCS(rx_, true);
            ArmReplyTimer(rx_);
            return true;
        }
        if (!ok) return false;
        PauseMs(rx_, 400); // 200 ms and 200 ms more
        StartFrameReceive();
        SetMainTimer(kFrameWait);
        SetState(rf1CollFrms);
        return true;
    case rf1CollFrms:
        if (connect || !ok) return false;
        if (TakeFinalFrame()) {
            SoftwareFlow(true);
            SendModemCommandFast(rx_, "AT+FRM=" + m->t30.modulation);
            ov::comm::NewTimer(m->replyTimer, m->replyWait);
            SetState(rf1StrtTrn);
        }
        return true;
    default:
        return false;
    }
}

// The training check, our FTT or CFR, and the carrier of the first page.
bool ReceiveMachine::Class1Training() {
    FaxModemData* m = rx_->modem;
    const bool ok = IsOK(rx_);
    const bool connect = IsConnect(rx_);
    switch (State()) {
    case rf1StrtTrn:
        if (!connect) return false;
        rx_->session->bytesSent = 0;
        rx_->training.Reset();
        ov::comm::NewTimer(m->replyTimer, m->replyWait);
        SetState(rf1CollTrn);
        return true;
    case rf1Retrain:
        if (connect) {
            SendSimpleFrame(rx_, fcfFTT, true);
            if (m->t30.modulation == "24")
                Abort(ecFaxTrainError);
            else
                ArmReplyTimer(rx_);
            return true;
        }
        if (!ok) return false;
        StartFrameReceive();
        SetState(rf1CollFrms);
        return true;
    case rf1FinTrn:
        if (!IsNoCarrier(rx_)) return false;
        SoftwareFlow(false);
        PauseMs(rx_, 20);
        SendFrameTransmit(rx_);
        SetState(rf1SendCFR);
        return true;
    case rf1SendCFR:
        if (connect) {
            SoftwareFlow(true);
            SendSimpleFrame(rx_, fcfCFR, true);
            ArmReplyTimer(rx_);
            return true;
        }
        if (!ok) return false;
        SendModemCommandFast(rx_, PageModulationCommand());
        SetState(rf1WtPgCnnct);
        if (AcceptCall()) OpenFirstFile();
        return true;
    case rf1WtPgCnnct:
        if (!connect) return false;
        SetStatus(fsGetParams);
        SetState(rfStartPage);
        return true;
    default:
        return false;
    }
}

// The end of the page data and the caller's post-page message.
bool ReceiveMachine::Class1PostPage() {
    FaxModemData* m = rx_->modem;
    switch (State()) {
    case rf1FinPage:
        if (!IsNoCarrier(rx_)) return false;
        StartFrameReceive();
        SetState(rf1WaitEOP);
        return true;
    case rf1WaitEOP: {
        if (IsConnect(rx_) || !IsOK(rx_)) return false;
        if (!TakeFinalFrame()) return true;
        const std::uint8_t fcf = m->t30.lastFrame & ~kXBit;
        m->morePages = fcf == fcfMPS || fcf == fcfEOM;
        rx_->messageEnd = fcf == fcfEOM;
        SetStatus(fsGetPageEnd);
        SetState(rf1WritePage);
        return true;
    }
    default:
        return false;
    }
}

// Our MCF, then the way on: the next page, phase B again after the end of a message, or the end
// of the fax.
bool ReceiveMachine::Class1ConfirmPage() {
    FaxModemData* m = rx_->modem;
    const bool newMessage = m->morePages && rx_->messageEnd;
    if (IsConnect(rx_)) {
        SendSimpleFrame(rx_, fcfMCF, !newMessage);
        ArmReplyTimer(rx_);
        if (newMessage) SetState(rf1SendCSI);
        return true;
    }
    if (!IsOK(rx_)) return false;
    if (newMessage) {
        PauseMs(rx_, 200);
        SendFrameTransmit(rx_);
        SetState(rf1SendCSI);
    } else if (m->morePages) {
        SendModemCommandFast(rx_, PageModulationCommand());
        rx_->documentPhase = 2;
        SetState(rf1WtPgCnnct);
    } else {
        PauseMs(rx_, 200);
        StartFrameReceive();
        EndGoodFile();
        SetStatus(fsGetHangup);
        SetState(rf1WaitDCN);
    }
    return true;
}

// The caller's DCN, and our hang-up.
bool ReceiveMachine::Class1CallEnd() {
    const bool ok = IsOK(rx_);
    switch (State()) {
    case rf1WaitDCN:
        if (IsConnect(rx_) || !ok) return false;
        if (TakeFinalFrame()) {
            SendModemCommand(rx_, "ATH");
            SetState(rf1WtHngp);
        }
        return true;
    case rf1WtHngp:
        if (!ok) return false;
        SetStatus(fsGotHangup);
        SetState(rfComplete);
        return true;
    default:
        return false;
    }
}

// Class 2 and 2.0: which phase the state belongs to. A report that the state does not act on
// waits another reply wait.
void ReceiveMachine::StateClass2() {
    bool acted = false;
    switch (State()) {
    case rf2Init1:
    case rf2Init1A:
    case rf2Init1B:
    case rf2Init3:
        return SetUpReply();
    case rf2ValCnnct:
    case rf2GtSndID:
    case rf2GtCnnct:
        acted = Class2CallStart();
        break;
    case rf2GtPgRslt:
        acted = Class2PageResult();
        break;
    case rf2GetFHNG:
        acted = Class2HangUp();
        break;
    default:
        break;
    }
    if (!acted) ArmReplyTimer(rx_);
}

// The call after "ATA": the connection, the session parameters and the caller's ID, up to the
// CONNECT of the first page.
bool ReceiveMachine::Class2CallStart() {
    FaxModemData* m = rx_->modem;
    const Class2Names& n = m->class2;
    const std::string& line = m->response;
    if (State() == rf2ValCnnct) {
        if (!Contains(line, n.connectResp)) return false;
        SetMainTimer(m->replyWait);
        SetStatus(fsIncomingFax, false);
        SetState(rf2GtSndID);
        return true;
    }
    if (Contains(line, n.negotiatedResp)) {
        SetMainTimer(m->replyWait);
        ParseClass2Parameters(m->t30, StripResponsePrefix(line));
        SetStatus(fsGetParams);
        m->response.clear();
        return true;
    }
    if (State() == rf2GtSndID && Contains(line, n.tsiResp)) {
        SetMainTimer(m->replyWait);
        rx_->session->remoteID = TrimStationID(StripResponsePrefix(line)).substr(0, 20);
        m->response.clear();
        if (AcceptCall()) {
            SetStatus(fsGotStationID);
            OpenFirstFile();
        }
        return true;
    }
    if (State() == rf2GtSndID && IsOK(rx_)) {
        SendModemCommand(rx_, "AT+FDR");
        m->forceStatus = 1;
        SetMainTimer(m->replyWait);
        SetState(rf2GtCnnct);
        return true;
    }
    if (State() == rf2GtCnnct && IsConnect(rx_)) {
        SoftwareFlow(true);
        SetState(rfStartPage);
        return true;
    }
    return false;
}

// After the page data: the page's status, the post-page message, and at the modem's OK the way on
// (the page again, the next page, a new file after the end of a message, or the hang-up).
bool ReceiveMachine::Class2PageResult() {
    FaxModemData* m = rx_->modem;
    const std::string& line = m->response;
    if (Contains(line, m->class2.pageStatusResp)) {
        SetStatus(fsGetPageEnd);
        if (TakePageStatus(ReportValue(line))) m->response.clear();
        return true;
    }
    if (Contains(line, "+FET")) {
        SetStatus(fsGetDocEnd);
        rx_->documentPhase = DocumentPhaseAfter(ReportValue(line));
        m->response.clear();
        return true;
    }
    if (!IsOK(rx_)) return false;
    SendModemCommand(rx_, "AT+FDR");
    if (rx_->badPage) {
        // The page comes again (the modem answered RTN); the fax goes on as before.
        rx_->badPage = 0;
        rx_->documentPhase = 2;
        SetState(rf2GtCnnct);
    } else if (rx_->documentPhase == 4) {
        EndGoodFile();
        SetStatus(fsGetHangup);
        SetState(rf2GetFHNG);
    } else {
        // End of message: this document is complete; the pages after it make a new file.
        if (rx_->documentPhase == 3 && !rx_->session->faxFile.empty()) EndGoodFile();
        SetState(rf2GtCnnct);
    }
    return true;
}

// The page's status as the modem reports it: 1, 3 and 5 keep the page, any other drops it so that
// it comes again. False when the call was aborted.
bool ReceiveMachine::TakePageStatus(char status) {
    if (status == '1' || status == '3' || status == '5') {
        if (int r = FinishReceivedPage(rx_)) {
            Abort(r);
            return false;
        }
    } else if (DropReceivedPage(rx_)) {
        rx_->badPage = 1;
    } else {
        const int error = rx_->session->error;
        Abort(error != 0 ? error : ecFaxPageError);
        return false;
    }
    return true;
}

// The modem's hang-up report, then its OK.
bool ReceiveMachine::Class2HangUp() {
    FaxModemData* m = rx_->modem;
    if (IsHangupResponse(rx_)) {
        m->hangupCode = static_cast<std::uint16_t>(ResponseNumber(rx_));
        SetStatus(fsGotHangup);
        m->response.clear();
        return true;
    }
    if (Contains(m->response, "+FET")) {
        SetStatus(fsGetHangup);
        m->response.clear();
        return true;
    }
    if (!IsOK(rx_)) return false;
    SetState(rfComplete);
    return true;
}

void ReceiveMachine::StateStartPage() {
    FaxSessionData* s = rx_->session;
    FaxModemData* m = rx_->modem;
    s->currentPage += 1;
    if (rx_->documentPhase == 3) {
        CloseReceiveFile(rx_);
        if (!StartNewFile()) return;
        rx_->documentPhase = 2;
    }
    if (int r = BeginReceivedPage(rx_)) return Abort(r);
    m->pageBufferCount = 0;
    rx_->previousByte = 255;
    SetMainTimer(m->replyWait);
    s->bytesSent = 0;
    if (IsClass2(rx_)) {
        if (ComDispatcher* d = ModemPort(rx_)) d->PutChar(static_cast<char>(kDC2));
    }
    SetStatus(fsGetPage);
    SetState(rfGtPgDta);
}

void ReceiveMachine::StateGetPageData(bool mainTimerRanOut) {
    FaxSessionData* s = rx_->session;
    ComDispatcher* d = ModemPort(rx_);
    if (mainTimerRanOut && (!d || !d->CharReady())) {
        // No page data for a whole reply wait: the line is gone. Keep what came.
        platform::LogWarning("fax: page data stopped arriving on page " + std::to_string(s->currentPage));
        return Abort(ecTimeout);
    }
    if (!ReadPageData(rx_)) return;
    if (s->error != 0) {
        rx_->modem->forceStatus = 1;
        SetState(rfAbort);
        return;
    }
    rx_->previousByte = 255;
    SetStatus(fsGetPage);
    ArmReplyTimer(rx_);
    SoftwareFlow(false);
    SetState(IsClass2(rx_) ? rf2GtPgRslt : rf1FinPage);
}

void ReceiveMachine::StateWritePage() {
    if (int r = FinishReceivedPage(rx_)) return Abort(r);
    SendFrameTransmit(rx_);
    SetStatus(fsGetDocEnd);
    SetState(rf1SendMCF);
}

void ReceiveMachine::LeaveSession() {
    FinishFaxSession(rx_);
    rx_->modem->initialised = 0;
    SetState(rfDone);
}

void ReceiveMachine::StateComplete() {
    SwitchBaudRate(rx_, false);
    if (rx_->oneFax) {
        const bool last = (rx_->firstStatusSent && !rx_->constantStatus) || rx_->cancelled;
        LeaveSession();
        if (last) ReportLast(rx_);
    } else {
        if (!rx_->constantStatus) ReportLast(rx_);
        SetState(rfInit);
    }
}

void ReceiveMachine::StateAbort() {
    FaxSessionData* s = rx_->session;
    // A failure always leaves its code: an abort is never reported as success.
    if (s->error == 0) ReportFaxError(rx_, ecFaxSessionError);
    if (!s->faxFile.empty() && rx_->receivedFile.IsOpen()) {
        FinishReceivedPage(rx_);
        CloseReceiveFile(rx_);
        ReportFaxLog(rx_, lcReceiveFail);
    }
    HangUpReceiveCall(rx_);
    if ((rx_->firstStatusSent && !rx_->constantStatus) || rx_->cancelled) ReportLast(rx_);
    if ((s->options & foExitOnError) || rx_->cancelled) {
        LeaveSession();
    } else {
        SetState(rfInit);
    }
}

void ReceiveMachine::RunState(std::uint32_t trigger) {
    switch (State()) {
    case rfInit:
        return StateInit();
    case rfWaiting:
        return StateWaiting();
    case rfAnswer:
        return StateAnswer();
    case rf1CollRtry1:
    case rf1CollRtry2:
        return Class1Retry();
    case rf1CollTrn:
        if (trigger == 0) return CollectTraining();
        if (ov::comm::TimerExpired(rx_->modem->replyTimer)) Abort(ecTimeout);
        return;
    case rfStartPage:
        return StateStartPage();
    case rfGtPgDta:
        return StateGetPageData(IsMainTimer(trigger));
    case rf1WritePage:
        return StateWritePage();
    case rfComplete:
        return StateComplete();
    case rfAbort:
        return StateAbort();
    case rfDone:
    case rfNone:
    case rf2Init2:
    case rf1Timeout:
        return;
    default:
        return IsClass2(rx_) ? StateClass2() : StateClass1();
    }
}

// The caller's frames did not come: "AT" (with a CR of its own), then a new CSI and DIS.
void ReceiveMachine::Class1Retry() {
    if (State() == rf1CollRtry2) {
        SendFrameTransmit(rx_);
        SetState(rf1SendCSI);
        return;
    }
    if (++rx_->retryCount > kMaxClass1Retries) return Abort(ecTimeout);
    SendModemCommand(rx_, "AT\r");
    SetState(rf1CollRtry2);
}

// The main timer ran out in a response state.
void ReceiveMachine::ResponseTimeout() {
    switch (State()) {
    case rf1SendCSI:
        if (rx_->retryCount != 0) {
            SetState(rf1CollRtry1);
            return;
        }
        return Abort(ecTimeout);
    case rf1CollFrms:
        SetState(rf1CollRtry1);
        return;
    case rf1WaitDCN:
        SetState(rfComplete);
        return;
    default:
        return Abort(ecTimeout);
    }
}

FaxReceiveData* ReceiveRecordOf(std::int32_t lParam) {
    ComDispatcher* d = ComDispatcher::FromLParam(lParam);
    if (!d) return nullptr;
    return dynamic_cast<FaxReceiveData*>(static_cast<FaxEngineData*>(d->GetDataPointer(kEngineDataPointer)));
}

void ReceiveMachine::Step(std::uint32_t message, std::uint32_t trigger) {
    if (message == ov::comm::kTriggerAvail) trigger = 0;
    bool cancel = message == WM_FAXCANCEL;
    if (!KnownTrigger(trigger) || State() == rfAbort) return;
    for (;;) {
        if (!ComDispatcher::IsLive(s_->dispatcher) || State() == rfDone) return;
        LogStep(0);
        if (rx_->cancelPending) {
            rx_->cancelPending = 0;
            cancel = true;
        }
        if (cancel) {
            cancel = false;
            trigger = 0;
            rx_->cancelled = 1;
            Cancel(rfAbort);
        } else if (ReportStatusWhenDue(trigger)) {
            return;
        }
        if (Kind() == StateKind::Response) {
            if (trigger == 0) {
                if (!CollectResponse(rx_, *this)) return;
            } else if (IsMainTimer(trigger)) {
                ResponseTimeout();
            } else {
                return;
            }
        }
        RunState(trigger);
        // Whatever started this call has been dealt with: run on as on received data.
        trigger = 0;
        if (State() == rfDone) return;
        if (Kind() == StateKind::Immediate) continue;
        ComDispatcher* port = Port();
        if (Kind() == StateKind::Trigger || !port || !port->CharReady()) {
            if (m_->forceStatus && !rx_->cancelPending) {
                m_->forceStatus = 0;
                ReportFaxStatus(rx_, false, false);
            }
            if (!rx_->cancelPending) return;
        }
    }
}

} // namespace

FaxReceiveData::~FaxReceiveData() {
    // An engine freed in the middle of a fax keeps the pages so far in a readable file.
    if (modem && receivedFile.IsOpen()) {
        FinishReceivedPage(this);
        CloseReceiveFile(this);
    }
}

int CreateReceiveData(FaxReceiveData*& record, std::string_view stationID, ComDispatcher* dispatcher,
                      FaxEventWindow* eventWindow) {
    record = new FaxReceiveData;
    if (CreateModemRecord(record->modem) != 0 ||
        CreateSessionRecord(record->session, stationID, dispatcher, eventWindow) != 0) {
        delete record;
        record = nullptr;
        return ecOutOfMemory;
    }
    record->session->currentPage = 1;
    record->session->sending = 0;
    record->modem->pageBufferCount = 0;
    record->previousByte = 255;
    record->state = rfInit;
    record->startState = rfInit;
    return 0;
}

void FreeReceiveData(FaxReceiveData* record) {
    if (record) DestroyEngineRecord(record);
}

bool PrepareModemForReceive(FaxReceiveData* rx) {
    FaxStepGuard guard(rx);
    FaxSessionData* s = rx->session;
    ComDispatcher* d = ModemPort(rx);
    if (!d) return false;
    d->SetBaud(19200);
    HangupByDtr(rx);
    BusyScope busy(rx);
    const bool ok = SendInitStrings(rx) && [&] {
        if (s->faxClass == fcDetect || s->faxClass == fcUnknown) SetFaxClass(rx, fcDetect);
        if (IsClass2(rx)) {
            SetClass2Names(rx, s->faxClass == fcClass2_0);
        } else if (s->faxClass != fcClass1) {
            ReportFaxError(rx, ecFaxInitError);
            return false;
        }
        return SetUpToAnswer(rx, kAnswerSetUp);
    }();
    DrainInput(rx);
    return ok;
}

void ReceivePrepare(FaxEngineData* engine) {
    auto* rx = dynamic_cast<FaxReceiveData*>(engine);
    if (!rx) return;
    FaxStepGuard guard(rx);
    FaxSessionData* s = rx->session;
    SetState(rx, ReceiveStates(), rx->state, rx->startState);
    rx->cancelled = 0;
    rx->cancelPending = 0;
    s->error = 0;
    s->status = 0;
    if (s->faxClass == fcDetect || s->faxClass == fcUnknown) {
        if (SetFaxClass(rx, fcDetect) == fcUnknown) {
            ReportFaxError(rx, ecFaxBadModemResult);
            return;
        }
    }
    if (IsClass2(rx)) SetClass2Names(rx, s->faxClass == fcClass2_0);
    rx->preparing = 1;
    bool ok = false;
    {
        BusyScope busy(rx);
        ok = (rx->modem->initialised || SendInitStrings(rx)) && SetUpToAnswer(rx, kPrepareSetUp);
        DrainInput(rx);
    }
    rx->preparing = 0;
    if (!ok) {
        // The session must not start on a modem that does not answer: it is finished at once
        // with this code, and a cancel afterwards finds nothing running.
        ReportFaxError(rx, ecFaxBadModemResult);
        return;
    }
    s->active = 1;
}

void ReceiveStateMachine(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam) {
    FaxReceiveData* rx = ReceiveRecordOf(lParam);
    if (!rx) return;
    FaxSessionData* s = rx->session;
    if (message == WM_FAXCANCEL && (rx->inMachine || rx->preparing)) {
        // Cancelled from an event handler inside a step: the step in progress takes it up.
        rx->cancelPending = 1;
        return;
    }
    if (!s->handlerRegistered || rx->inMachine) return;
    FaxStepGuard guard(rx);
    rx->inMachine = 1;
    ReceiveMachine(rx).Step(message, wParam);
    rx->inMachine = 0;
}

void HangUpReceiveCall(FaxReceiveData* rx) {
    HangupByDtr(rx);
    PauseMs(rx, 1000);
    if (ComDispatcher* d = ModemPort(rx)) d->PutString("+++");
    PauseMs(rx, 1000);
    SendModemCommand(rx, "ATH");
    PauseMs(rx, 1000);
    if (ComDispatcher* d = ModemPort(rx)) d->FlushInBuffer();
}

const FaxStateTable& ReceiveStates() {
    return kReceiveStates;
}

std::string_view ReceiveStateName(std::uint8_t state) {
    return kReceiveStates.Name(state);
}

} // namespace ov::fax
