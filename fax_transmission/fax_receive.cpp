#include "fax_transmission/fax_receive.h"

#include "fax_transmission/class1_link.h"
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_receive_file.h"
#include "platform/core/log.h"

#include <array>
#include <string>

namespace ov::fax {
namespace {

using ov::comm::ComDispatcher;

constexpr std::uint8_t kDC2 = 18;
// Ticks rf1CollFrms waits for the caller's frames before it asks again (about 3 s).
constexpr std::int64_t kFrameWait = 54;
// A caller's retries of phase B within one call before the call fails.
constexpr std::uint32_t kMaxClass1Retries = 3;
// Dispatch log sub-code of state 0; the others follow in order.
constexpr int kStateLogBase = 79;

constexpr std::array<const char*, rfDone + 1> kStateNames = {
    "rfNone",       "rfInit",       "rf1Init1",   "rf2Init1",   "rf2Init1A",   "rf2Init1B",   "rf2Init2",
    "rf2Init3",     "rfWaiting",    "rfAnswer",   "rf1SendCSI", "rf1SendDIS",  "rf1CollFrms", "rf1CollRtry1",
    "rf1CollRtry2", "rf1StrtTrn",   "rf1CollTrn", "rf1Timeout", "rf1Retrain",  "rf1FinTrn",   "rf1SendCFR",
    "rf1WtPgCnnct", "rf2ValCnnct",  "rf2GtSndID", "rf2GtCnnct", "rfStartPage", "rfGtPgDta",   "rf1FinPage",
    "rf1WaitEOP",   "rf1WritePage", "rf1SendMCF", "rf1WaitDCN", "rf1WtHngp",   "rf2GtPgRslt", "rf2GetFHNG",
    "rfComplete",   "rfAbort",      "rfDone",
};

bool IsClass2(const FaxReceiveData* rx) {
    const std::uint8_t c = rx->session->faxClass;
    return c == fcClass2 || c == fcClass2_0;
}

bool Contains(std::string_view text, std::string_view word) {
    return !word.empty() && text.find(word) != std::string_view::npos;
}

// States that wait for a complete modem line or Class 1 frame; the others run on any trigger.
bool IsResponseState(std::uint8_t state) {
    switch (state) {
    case rf1Init1:
    case rf2Init1:
    case rf2Init1A:
    case rf2Init1B:
    case rf2Init2:
    case rf2Init3:
    case rfWaiting:
    case rf1SendCSI:
    case rf1SendDIS:
    case rf1CollFrms:
    case rf1StrtTrn:
    case rf1Retrain:
    case rf1FinTrn:
    case rf1SendCFR:
    case rf1WtPgCnnct:
    case rf2ValCnnct:
    case rf2GtSndID:
    case rf2GtCnnct:
    case rf1FinPage:
    case rf1WaitEOP:
    case rf1SendMCF:
    case rf1WaitDCN:
    case rf1WtHngp:
    case rf2GtPgRslt:
    case rf2GetFHNG:
        return true;
    default:
        return false;
    }
}

// States after which the machine runs on at once with the same trigger.
bool RunsOnAtOnce(std::uint8_t state) {
    return state == rfInit || state == rfAnswer || state == rfStartPage || state == rf1WritePage ||
           state == rfComplete || state == rfAbort;
}

void ArmMainTimer(FaxReceiveData* rx, std::int64_t ticks) {
    FaxSessionData* s = rx->session;
    if (s->mainTimer > 0 && ComDispatcher::IsLive(s->dispatcher))
        s->dispatcher->SetTimerTrigger(s->mainTimer, ticks, true);
}

void MainTimerOff(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    if (s->mainTimer > 0 && ComDispatcher::IsLive(s->dispatcher))
        s->dispatcher->SetTimerTrigger(s->mainTimer, 0, false);
}

void SetStatus(FaxReceiveData* rx, TFaxStatusCode status, bool report = true) {
    rx->session->status = status;
    if (report) rx->modem->forceStatus = 1;
}

void SoftwareFlow(FaxReceiveData* rx, bool on) {
    if (!(rx->session->options & foSoftwareFlow)) return;
    if (ComDispatcher* d = ModemPort(rx)) on ? d->EnableSWFlow() : d->DisableSWFlow();
}

void Abort(FaxReceiveData* rx, int code) {
    ReportFaxError(rx, code);
    rx->state = rfAbort;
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

std::string LocalIdCommand(const FaxReceiveData* rx) {
    return rx->modem->class2.localIdCmd + "=\"" + rx->session->stationID + "\"";
}

std::string AnswerModeCommand(const FaxReceiveData* rx) {
    return std::string("AT+FAA=") + (rx->modem->faxAndData == '1' ? '1' : '0');
}

std::string Class2CapsCommand(const FaxReceiveData* rx, char ecm) {
    return rx->modem->class2.capsCmd + "=1," + Class2RateDigit(rx->modem->t30.desiredRate) + ",0,2,0," + ecm +
           ",0,0";
}

// The text after the colon of a report line, without leading blanks.
char ReportValue(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    for (std::size_t i = colon + 1; i < line.size(); ++i)
        if (line[i] != ' ') return line[i];
    return 0;
}

// A new file for the fax: asks the component for the name. False when the call is aborted.
bool StartNewFile(FaxReceiveData* rx) {
    if (!CreateReceiveFile(rx)) {
        Abort(rx, rx->session->error != 0 ? rx->session->error : ecNoFilename);
        return false;
    }
    ReportFaxLog(rx, lcReceiveStart);
    return true;
}

// The file of a fax that ended well: closed, logged, and the name given up.
void EndGoodFile(FaxReceiveData* rx) {
    FinishReceivedPage(rx);
    CloseReceiveFile(rx);
    ReportFaxLog(rx, lcReceiveOk);
    rx->session->faxFile.clear();
}

// The caller's ID is known: asks the component whether to take the call. False when refused.
bool AcceptCall(FaxReceiveData* rx) {
    if (AskAcceptCall(rx)) return true;
    if (IsClass2(rx)) {
        if (ComDispatcher* d = ModemPort(rx)) {
            // What the modem still had to say about the call is of no use now; its answer to
            // "AT+FKS" must not be mistaken for an earlier "OK".
            d->ProcessCommunications();
            DrainInput(rx);
            d->PutString("AT+FKS\r");
            // The modem ends the session and answers (its hang-up report, OK) before the hang-up
            // flushes the port's buffers: wait for the OK, a few seconds at most.
            FaxModemData* m = rx->modem;
            ov::comm::EventTimer wait;
            ov::comm::NewTimer(wait, ov::comm::SecsToTicks(3));
            m->response.clear();
            while (!ov::comm::TimerExpired(wait) && (d = ModemPort(rx)) != nullptr) {
                d->ProcessCommunications();
                if (CollectLine(rx)) {
                    if (IsOK(rx)) break;
                    m->response.clear();
                }
                d->WaitForInput(2);
            }
        }
    }
    // The hang-up follows in rfAbort.
    ReportFaxError(rx, ecFileRejected);
    rx->modem->forceStatus = 1;
    ReportFaxLog(rx, lcReceiveSkip);
    rx->state = rfAbort;
    return false;
}

// After the caller was accepted: the first file of the call, unless one is open.
bool OpenFirstFile(FaxReceiveData* rx) {
    if (rx->documentPhase != 3) return true;
    if (!StartNewFile(rx)) return false;
    rx->documentPhase = 2;
    rx->session->currentPage = 0;
    return true;
}

// --- collecting modem lines and Class 1 frames ----------------------------------------------------

// A Class 1 frame has ended. True when it completed the collection (the call is aborted).
bool ReceiveFrameEnded(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    FaxSessionData* s = rx->session;
    const DecodedFrame d = DecodeFrame(m->t30, m->collector.frame(), false, false);
    ArmReplyTimer(rx);
    if (d.remoteId) s->remoteID = TrimStationID(*d.remoteId).substr(0, 20);
    if (d.status != 0) SetStatus(rx, d.status);
    if (d.result == ecCancelRequested) {
        if (rx->state == rf1WaitDCN) {
            s->error = 0;
            return false;
        }
        Abort(rx, ecCancelRequested);
        return true;
    }
    if (d.result < 0) {
        Abort(rx, d.result);
        return true;
    }
    if (d.retrain) {
        ov::comm::DelayMs(200);
        m->t30.finalFrame = false;
        SendFrameReceive(rx);
        rx->state = rf1CollFrms;
    }
    return false;
}

// Reads what the modem sent. True when a response line is complete (in the modem's response) or
// the call was aborted.
bool CollectReceiveResponse(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    ComDispatcher* d = ModemPort(rx);
    if (!d) return false;
    m->collector.SetFramesEnabled(!IsClass2(rx));
    char c;
    while (d->GetChar(c) == 0) {
        switch (m->collector.Feed(static_cast<std::uint8_t>(c))) {
        case Class1Collector::Event::None:
            break;
        case Class1Collector::Event::Frame:
            if (ReceiveFrameEnded(rx)) return true;
            break;
        case Class1Collector::Event::Line:
            m->response = m->collector.response();
            if (IsError(rx)) {
                Abort(rx, ecFaxBadModemResult);
            } else if (IsClass2(rx) && rx->state != rf2GetFHNG && IsHangupResponse(rx)) {
                m->hangupCode = static_cast<std::uint16_t>(ResponseNumber(rx));
                Abort(rx, ecFaxSessionError);
            }
            return true;
        }
    }
    return false;
}

// --- the training check ---------------------------------------------------------------------------

void CollectTraining(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    ComDispatcher* d = ModemPort(rx);
    if (!d) return;
    char c;
    while (!ov::comm::TimerExpired(m->replyTimer)) {
        if (!d->CharReady()) d->ProcessCommunications();
        if (rx->state != rf1CollTrn) return; // a nested cancel
        if (d->GetChar(c) != 0) break;
        const auto result = rx->training.Feed(static_cast<std::uint8_t>(c));
        rx->session->bytesSent = static_cast<std::int32_t>(rx->training.counted());
        if (result == TrainingCheck::Result::Passed) {
            rx->state = rf1FinTrn;
            ArmReplyTimer(rx);
            return;
        }
        if (result == TrainingCheck::Result::Failed) {
            // The rest of the training goes unread before the command, so that the modem's
            // CONNECT to it is never thrown away with it.
            DrainInput(rx);
            SendFrameTransmit(rx);
            rx->state = rf1Retrain;
            return;
        }
    }
    if (ov::comm::TimerExpired(m->replyTimer)) Abort(rx, ecTimeout);
}

// --- the states -----------------------------------------------------------------------------------

void StateInit(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    FaxModemData* m = rx->modem;
    m->pageBufferCount = 0;
    rx->previousByte = 255;
    m->response.clear();
    m->collector.Reset();
    rx->documentPhase = 3;
    s->currentPage = 0;
    m->ringCounter = 0;
    s->bytesSent = 0;
    s->remoteID.clear();
    s->phoneNumber.clear();
    s->faxFile.clear();
    rx->messageEnd = 0;
    rx->retryCount = 0;
    rx->badPage = 0;
    if (rx->constantStatus && !rx->firstStatusSent) {
        rx->firstStatusSent = 1;
        ReportFaxStatus(rx, true, false);
    }
    SoftwareFlow(rx, false);
    if (ComDispatcher* d = ModemPort(rx)) d->SetModemLines(true, true);
    if (IsClass2(rx)) {
        SetClass2Names(rx, s->faxClass == fcClass2_0);
        SendModemCommand(rx, m->class2.classCmd);
        rx->state = rf2Init1;
    } else {
        SendModemCommand(rx, "AT+FCLASS=1");
        rx->state = rf1Init1;
    }
    ArmMainTimer(rx, m->replyWait);
}

// Answers the call that is ringing.
void AnswerCall(FaxReceiveData* rx) {
    rx->documentPhase = 3;
    ReportFirst(rx);
    ArmMainTimer(rx, rx->modem->replyWait);
    rx->state = rfAnswer;
}

// A ring while the modem is being set up is the ring of a call, not the answer to the command
// under way: it counts towards the rings to answer on, and the command's answer is still awaited.
// True when the line was such a ring.
bool RingDuringSetUp(FaxReceiveData* rx) {
    if (!IsRing(rx)) return false;
    ++rx->modem->ringCounter;
    ArmReplyTimer(rx);
    return true;
}

// The modem is set up: wait for calls, or answer the call that rang meanwhile once it has rung
// often enough.
void SetUpDone(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    SetStatus(rx, fsWaitForCall, false);
    if (m->ringCounter == 0) {
        MainTimerOff(rx);
        rx->state = rfWaiting;
    } else if (m->ringCounter >= m->answerOnRing) {
        AnswerCall(rx);
    } else {
        // As after a ring while waiting: rings that stop for the reply wait end that call.
        ArmReplyTimer(rx);
        rx->state = rfWaiting;
    }
}

void StateWaiting(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    if (Contains(m->response, "RING")) {
        if (++m->ringCounter >= m->answerOnRing)
            AnswerCall(rx);
        else
            ArmReplyTimer(rx);
    } else if (Contains(m->response, "NO C")) {
        SetStatus(rx, fsNoConnect);
    } else if (Contains(m->response, "CONNECT")) {
        Abort(rx, ecFaxDataCall);
    } else if (Contains(m->response, "VOICE") || Contains(m->response, "VCON")) {
        Abort(rx, ecFaxVoiceCall);
    } else {
        // Anything else (a late "OK") is not a call: keep waiting without a time limit.
        m->response.clear();
        m->collector.Reset();
    }
}

void StateAnswer(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    ReportFirst(rx);
    SendModemCommand(rx, "ATA");
    ArmMainTimer(rx, m->dialWait);
    ov::comm::NewTimer(m->replyTimer, m->dialWait);
    SetStatus(rx, fsAnswering);
    rx->state = IsClass2(rx) ? rf2ValCnnct : rf1SendCSI;
}

void StartFrameReceive(FaxReceiveData* rx) {
    rx->modem->t30.finalFrame = false;
    SendFrameReceive(rx);
}

void StateClass1(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    FaxSessionData* s = rx->session;
    const bool ok = IsOK(rx);
    const bool connect = IsConnect(rx);
    switch (rx->state) {
    case rf1Init1:
        if (RingDuringSetUp(rx)) return;
        if (ok) {
            SwitchBaudRate(rx, true);
            SetUpDone(rx);
        } else {
            Abort(rx, ecFaxInitError);
        }
        return;
    case rf1SendCSI:
        if (connect) {
            SendCSI(rx);
            ArmReplyTimer(rx);
            rx->state = rf1SendDIS;
            return;
        }
        break;
    case rf1SendDIS:
        if (connect) {
            SendDISorDCS(rx, true);
            ArmReplyTimer(rx);
            return;
        }
        if (ok) {
            ov::comm::DelayMs(200);
            ov::comm::DelayMs(200);
            StartFrameReceive(rx);
            ArmMainTimer(rx, kFrameWait);
            rx->state = rf1CollFrms;
            return;
        }
        break;
    case rf1CollFrms:
        if (connect) break;
        if (ok && m->t30.finalFrame) {
            m->t30.finalFrame = false;
            SoftwareFlow(rx, true);
            SendModemCommandFast(rx, "AT+FRM=" + m->t30.modulation);
            ov::comm::NewTimer(m->replyTimer, m->replyWait);
            rx->state = rf1StrtTrn;
            return;
        }
        if (ok) {
            StartFrameReceive(rx);
            return;
        }
        break;
    case rf1StrtTrn:
        if (connect) {
            s->bytesSent = 0;
            rx->training.Reset();
            ov::comm::NewTimer(m->replyTimer, m->replyWait);
            rx->state = rf1CollTrn;
            return;
        }
        break;
    case rf1Retrain:
        if (connect) {
            SendSimpleFrame(rx, fcfFTT, true);
            if (m->t30.modulation == "24") {
                Abort(rx, ecFaxTrainError);
                return;
            }
            ArmReplyTimer(rx);
            return;
        }
        if (ok) {
            StartFrameReceive(rx);
            rx->state = rf1CollFrms;
            return;
        }
        break;
    case rf1FinTrn:
        if (IsNoCarrier(rx)) {
            SoftwareFlow(rx, false);
            ov::comm::DelayMs(20);
            SendFrameTransmit(rx);
            rx->state = rf1SendCFR;
            return;
        }
        break;
    case rf1SendCFR:
        if (connect) {
            SoftwareFlow(rx, true);
            SendSimpleFrame(rx, fcfCFR, true);
            ArmReplyTimer(rx);
            return;
        }
        if (ok) {
            // Pages come with the page modulation (V.17 short train) from here on.
            SendModemCommandFast(rx, "AT+FRM=" + std::string(PageModulation(m->t30.speedIndex, m->t30.v17)));
            rx->state = rf1WtPgCnnct;
            if (!AcceptCall(rx)) return;
            OpenFirstFile(rx);
            return;
        }
        break;
    case rf1WtPgCnnct:
        if (connect) {
            SetStatus(rx, fsGetParams);
            rx->state = rfStartPage;
            return;
        }
        break;
    case rf1FinPage:
        if (IsNoCarrier(rx)) {
            StartFrameReceive(rx);
            rx->state = rf1WaitEOP;
            return;
        }
        break;
    case rf1WaitEOP:
        if (connect) break;
        if (ok && m->t30.finalFrame) {
            m->t30.finalFrame = false;
            const std::uint8_t fcf = m->t30.lastFrame & ~kXBit;
            m->morePages = fcf == fcfMPS || fcf == fcfEOM;
            rx->messageEnd = fcf == fcfEOM;
            SetStatus(rx, fsGetPageEnd);
            rx->state = rf1WritePage;
            return;
        }
        if (ok) {
            StartFrameReceive(rx);
            return;
        }
        break;
    case rf1SendMCF:
        if (connect) {
            if (m->morePages && rx->messageEnd) {
                SendSimpleFrame(rx, fcfMCF, false);
                ArmReplyTimer(rx);
                rx->state = rf1SendCSI;
                return;
            }
            SendSimpleFrame(rx, fcfMCF, true);
            ArmReplyTimer(rx);
            return;
        }
        if (ok && m->morePages) {
            if (rx->messageEnd) {
                ov::comm::DelayMs(200);
                SendFrameTransmit(rx);
                rx->state = rf1SendCSI;
            } else {
                SendModemCommandFast(rx,
                                     "AT+FRM=" + std::string(PageModulation(m->t30.speedIndex, m->t30.v17)));
                rx->documentPhase = 2;
                rx->state = rf1WtPgCnnct;
            }
            return;
        }
        if (ok) {
            ov::comm::DelayMs(200);
            StartFrameReceive(rx);
            EndGoodFile(rx);
            SetStatus(rx, fsGetHangup);
            rx->state = rf1WaitDCN;
            return;
        }
        break;
    case rf1WaitDCN:
        if (connect) break;
        if (ok && m->t30.finalFrame) {
            m->t30.finalFrame = false;
            SendModemCommand(rx, "ATH");
            rx->state = rf1WtHngp;
            return;
        }
        if (ok) {
            StartFrameReceive(rx);
            return;
        }
        break;
    case rf1WtHngp:
        if (ok) {
            SetStatus(rx, fsGotHangup);
            rx->state = rfComplete;
            return;
        }
        break;
    default:
        break;
    }
    ArmReplyTimer(rx);
}

void StateClass2(FaxReceiveData* rx) {
    FaxModemData* m = rx->modem;
    FaxSessionData* s = rx->session;
    const Class2Names& n = m->class2;
    const std::string& line = m->response;
    const bool ok = IsOK(rx);
    const bool settingUp = rx->state >= rf2Init1 && rx->state <= rf2Init3;
    if (settingUp && RingDuringSetUp(rx)) return;
    switch (rx->state) {
    case rf2Init1:
        if (!ok) return Abort(rx, ecFaxInitError);
        SwitchBaudRate(rx, true);
        SendModemCommand(rx, Class2CapsCommand(rx, m->ecmWanted == '1' ? '1' : '0'));
        rx->state = s->faxClass == fcClass2_0 ? rf2Init1A : rf2Init3;
        return;
    case rf2Init1A:
        if (!ok) return Abort(rx, ecFaxInitError);
        SendModemCommand(rx, "AT+FLO=2");
        rx->state = rf2Init1B;
        return;
    case rf2Init1B:
        if (!ok) return Abort(rx, ecFaxInitError);
        SendModemCommand(rx, "AT+FNR=1,1,1,0");
        rx->state = rf2Init3;
        return;
    case rf2Init3:
        if (!ok) return Abort(rx, ecFaxInitError);
        SetUpDone(rx);
        return;
    case rf2ValCnnct:
        if (Contains(line, n.connectResp)) {
            ArmMainTimer(rx, m->replyWait);
            SetStatus(rx, fsIncomingFax, false);
            rx->state = rf2GtSndID;
            return;
        }
        break;
    case rf2GtSndID:
    case rf2GtCnnct:
        if (Contains(line, n.negotiatedResp)) {
            ArmMainTimer(rx, m->replyWait);
            ParseClass2Parameters(m->t30, StripResponsePrefix(line));
            SetStatus(rx, fsGetParams);
            m->response.clear();
            return;
        }
        if (rx->state == rf2GtSndID && Contains(line, n.tsiResp)) {
            ArmMainTimer(rx, m->replyWait);
            s->remoteID = TrimStationID(StripResponsePrefix(line)).substr(0, 20);
            m->response.clear();
            if (!AcceptCall(rx)) return;
            SetStatus(rx, fsGotStationID);
            OpenFirstFile(rx);
            return;
        }
        if (rx->state == rf2GtSndID && ok) {
            SendModemCommand(rx, "AT+FDR");
            m->forceStatus = 1;
            ArmMainTimer(rx, m->replyWait);
            rx->state = rf2GtCnnct;
            return;
        }
        if (rx->state == rf2GtCnnct && IsConnect(rx)) {
            SoftwareFlow(rx, true);
            rx->state = rfStartPage;
            return;
        }
        break;
    case rf2GtPgRslt:
        if (Contains(line, n.pageStatusResp)) {
            SetStatus(rx, fsGetPageEnd);
            const char v = ReportValue(line);
            if (v == '1' || v == '3' || v == '5') {
                if (int r = FinishReceivedPage(rx)) return Abort(rx, r);
            } else if (DropReceivedPage(rx)) {
                rx->badPage = 1;
            } else {
                return Abort(rx, s->error != 0 ? s->error : ecFaxPageError);
            }
            m->response.clear();
            return;
        }
        if (Contains(line, "+FET")) {
            SetStatus(rx, fsGetDocEnd);
            // Post-page messages: 0 MPS, 1 EOM, 2 EOP; 3..5 the same with a procedure interrupt.
            switch (ReportValue(line)) {
            case '0':
            case '3':
                rx->documentPhase = 2;
                break;
            case '1':
            case '4':
                rx->documentPhase = 3;
                break;
            case '2':
            case '5':
                rx->documentPhase = 4;
                break;
            default:
                rx->documentPhase = 2;
                break;
            }
            m->response.clear();
            return;
        }
        if (ok) {
            SendModemCommand(rx, "AT+FDR");
            if (rx->badPage) {
                // The page comes again (the modem answered RTN); the fax goes on as before.
                rx->badPage = 0;
                rx->documentPhase = 2;
                rx->state = rf2GtCnnct;
            } else if (rx->documentPhase == 4) {
                EndGoodFile(rx);
                SetStatus(rx, fsGetHangup);
                rx->state = rf2GetFHNG;
            } else {
                // End of message: this document is complete; the pages after it make a new file.
                if (rx->documentPhase == 3 && !s->faxFile.empty()) EndGoodFile(rx);
                rx->state = rf2GtCnnct;
            }
            return;
        }
        break;
    case rf2GetFHNG:
        if (IsHangupResponse(rx)) {
            m->hangupCode = static_cast<std::uint16_t>(ResponseNumber(rx));
            SetStatus(rx, fsGotHangup);
            m->response.clear();
            return;
        }
        if (Contains(line, "+FET")) {
            SetStatus(rx, fsGetHangup);
            m->response.clear();
            return;
        }
        if (ok) {
            rx->state = rfComplete;
            return;
        }
        break;
    default:
        break;
    }
    ArmReplyTimer(rx);
}

void StateStartPage(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    FaxModemData* m = rx->modem;
    s->currentPage += 1;
    if (rx->documentPhase == 3) {
        CloseReceiveFile(rx);
        if (!StartNewFile(rx)) return;
        rx->documentPhase = 2;
    }
    if (int r = BeginReceivedPage(rx)) return Abort(rx, r);
    m->pageBufferCount = 0;
    rx->previousByte = 255;
    ArmMainTimer(rx, m->replyWait);
    s->bytesSent = 0;
    if (IsClass2(rx)) {
        if (ComDispatcher* d = ModemPort(rx)) d->PutChar(static_cast<char>(kDC2));
    }
    SetStatus(rx, fsGetPage);
    rx->state = rfGtPgDta;
}

void StateGetPageData(FaxReceiveData* rx, bool mainTimerRanOut) {
    FaxSessionData* s = rx->session;
    ComDispatcher* d = ModemPort(rx);
    if (mainTimerRanOut && (!d || !d->CharReady())) {
        // No page data for a whole reply wait: the line is gone. Keep what came.
        platform::LogWarning("fax: page data stopped arriving on page " + std::to_string(s->currentPage));
        return Abort(rx, ecTimeout);
    }
    if (!ReadPageData(rx)) return;
    if (s->error != 0) {
        rx->modem->forceStatus = 1;
        rx->state = rfAbort;
        return;
    }
    rx->previousByte = 255;
    SetStatus(rx, fsGetPage);
    ArmReplyTimer(rx);
    SoftwareFlow(rx, false);
    rx->state = IsClass2(rx) ? rf2GtPgRslt : rf1FinPage;
}

void StateWritePage(FaxReceiveData* rx) {
    if (int r = FinishReceivedPage(rx)) return Abort(rx, r);
    SendFrameTransmit(rx);
    SetStatus(rx, fsGetDocEnd);
    rx->state = rf1SendMCF;
}

void LeaveSession(FaxReceiveData* rx) {
    FinishFaxSession(rx);
    rx->modem->initialised = 0;
    rx->state = rfDone;
}

void StateComplete(FaxReceiveData* rx) {
    SwitchBaudRate(rx, false);
    if (rx->oneFax) {
        const bool last = (rx->firstStatusSent && !rx->constantStatus) || rx->cancelled;
        LeaveSession(rx);
        if (last) ReportLast(rx);
    } else {
        if (!rx->constantStatus) ReportLast(rx);
        rx->state = rfInit;
    }
}

void StateAbort(FaxReceiveData* rx) {
    FaxSessionData* s = rx->session;
    // A failure always leaves its code: an abort is never reported as success.
    if (s->error == 0) ReportFaxError(rx, ecFaxSessionError);
    if (!s->faxFile.empty() && rx->receivedFile.IsOpen()) {
        FinishReceivedPage(rx);
        CloseReceiveFile(rx);
        ReportFaxLog(rx, lcReceiveFail);
    }
    HangUpReceiveCall(rx);
    if ((rx->firstStatusSent && !rx->constantStatus) || rx->cancelled) ReportLast(rx);
    if ((s->options & foExitOnError) || rx->cancelled) {
        LeaveSession(rx);
    } else {
        rx->state = rfInit;
    }
}

void RunState(FaxReceiveData* rx, std::uint32_t trigger) {
    switch (rx->state) {
    case rfInit:
        return StateInit(rx);
    case rfWaiting:
        return StateWaiting(rx);
    case rfAnswer:
        return StateAnswer(rx);
    case rf1CollRtry1:
        if (++rx->retryCount > kMaxClass1Retries) return Abort(rx, ecTimeout);
        SendModemCommand(rx, "AT\r");
        rx->state = rf1CollRtry2;
        return;
    case rf1CollRtry2:
        SendFrameTransmit(rx);
        rx->state = rf1SendCSI;
        return;
    case rf1CollTrn:
        if (trigger == 0) return CollectTraining(rx);
        if (ov::comm::TimerExpired(rx->modem->replyTimer)) Abort(rx, ecTimeout);
        return;
    case rfStartPage:
        return StateStartPage(rx);
    case rfGtPgDta:
        return StateGetPageData(rx, trigger != 0 && trigger == std::uint32_t(rx->session->mainTimer));
    case rf1WritePage:
        return StateWritePage(rx);
    case rfComplete:
        return StateComplete(rx);
    case rfAbort:
        return StateAbort(rx);
    case rfDone:
    case rfNone:
    case rf2Init2:
    case rf1Timeout:
        return;
    default:
        return IsClass2(rx) ? StateClass2(rx) : StateClass1(rx);
    }
}

// The main timer ran out in a response state.
void ResponseTimeout(FaxReceiveData* rx) {
    switch (rx->state) {
    case rf1SendCSI:
        if (rx->retryCount != 0) {
            rx->state = rf1CollRtry1;
            return;
        }
        return Abort(rx, ecTimeout);
    case rf1CollFrms:
        rx->state = rf1CollRtry1;
        return;
    case rf1WaitDCN:
        rx->state = rfComplete;
        return;
    default:
        return Abort(rx, ecTimeout);
    }
}

FaxReceiveData* ReceiveRecordOf(std::int32_t lParam) {
    ComDispatcher* d = ComDispatcher::FromLParam(lParam);
    if (!d) return nullptr;
    return dynamic_cast<FaxReceiveData*>(static_cast<FaxEngineData*>(d->GetDataPointer(kEngineDataPointer)));
}

void RunMachine(FaxReceiveData* rx, std::uint32_t message, std::uint32_t trigger) {
    FaxSessionData* s = rx->session;
    FaxModemData* m = rx->modem;
    bool cancel = message == WM_FAXCANCEL;
    for (;;) {
        ComDispatcher* d = s->dispatcher;
        if (!ComDispatcher::IsLive(d) || rx->state == rfDone) return;
        if (d->Logging())
            d->AddDispatchLogEntry(ov::comm::dltFax, kStateLogBase + rx->state, 0,
                                   ReceiveStateName(rx->state));
        if (rx->cancelPending) {
            rx->cancelPending = 0;
            cancel = true;
        }
        if (cancel) {
            cancel = false;
            trigger = 0;
            rx->cancelled = 1;
            s->status = fsUserAbort;
            s->error = ecCancelRequested;
            rx->state = rfAbort;
            ReportFaxStatus(rx, false, false);
        } else if (trigger == std::uint32_t(s->statusTimer) || m->forceStatus) {
            m->forceStatus = 0;
            ReportFaxStatus(rx, false, false);
            if (s->statusTimer > 0 && ComDispatcher::IsLive(d))
                d->SetTimerTrigger(s->statusTimer, ov::comm::SecsToTicks(s->statusInterval), true);
            if (trigger == std::uint32_t(s->statusTimer)) return;
        }
        if (IsResponseState(rx->state)) {
            if (trigger == 0) {
                if (!CollectReceiveResponse(rx)) return;
            } else if (trigger == std::uint32_t(s->mainTimer)) {
                ResponseTimeout(rx);
            } else {
                return;
            }
        }
        RunState(rx, trigger);
        // Whatever started this call has been dealt with: run on as on received data.
        trigger = 0;
        if (rx->state == rfDone) return;
        if (RunsOnAtOnce(rx->state)) continue;
        ComDispatcher* port = ModemPort(rx);
        if (rx->state == rf1CollRtry1 || rx->state == rf1CollRtry2 || rx->state == rf1CollTrn || !port ||
            !port->CharReady()) {
            if (m->forceStatus && !rx->cancelPending) {
                m->forceStatus = 0;
                ReportFaxStatus(rx, false, false);
            }
            if (!rx->cancelPending) return;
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
    FaxModemData* m = rx->modem;
    ComDispatcher* d = ModemPort(rx);
    if (!d) return false;
    d->SetBaud(19200);
    HangupByDtr(rx);
    bool ok = false;
    {
        BusyScope busy(rx);
        ok = [&] {
            if (!m->modemInit.empty() && !ModemCommandWait(rx, m->modemInit)) return false;
            if (!ModemCommandWait(rx, m->defaultInit)) return false;
            m->initialised = 1;
            if (s->faxClass == fcDetect || s->faxClass == fcUnknown) SetFaxClass(rx, fcDetect);
            std::string classCmd;
            if (s->faxClass == fcClass1) {
                classCmd = "AT+FCLASS=1";
            } else if (s->faxClass == fcClass2 || s->faxClass == fcClass2_0) {
                SetClass2Names(rx, s->faxClass == fcClass2_0);
                classCmd = m->class2.classCmd;
            } else {
                ReportFaxError(rx, ecFaxInitError);
                return false;
            }
            if (!ModemCommandWait(rx, classCmd)) return false;
            SwitchBaudRate(rx, true);
            if (IsClass2(rx)) {
                if (s->faxClass == fcClass2 && !ModemCommandWait(rx, "AT+FCLASS=0")) return false;
                if (!ModemCommandWait(rx, "AT+FCR=1")) return false;
                if (!ModemCommandWait(rx, LocalIdCommand(rx))) return false;
                if (!ModemCommandWait(rx, AnswerModeCommand(rx))) return false;
                if (!ModemCommandWait(rx, Class2CapsCommand(rx, '0'))) return false;
            } else {
                QueryClass1Speeds(rx, false);
                LimitReceiveSpeed(m);
            }
            return true;
        }();
        DrainInput(rx);
    }
    return ok;
}

void ReceivePrepare(FaxEngineData* engine) {
    auto* rx = dynamic_cast<FaxReceiveData*>(engine);
    if (!rx) return;
    FaxStepGuard guard(rx);
    FaxSessionData* s = rx->session;
    FaxModemData* m = rx->modem;
    rx->state = rx->startState;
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
        ok = [&] {
            if (!m->initialised) {
                if (!m->modemInit.empty() && !ModemCommandWait(rx, m->modemInit)) return false;
                if (!ModemCommandWait(rx, m->defaultInit)) return false;
                m->initialised = 1;
            }
            if (IsClass2(rx)) {
                if (!ModemCommandWait(rx, m->class2.classCmd)) return false;
                SwitchBaudRate(rx, true);
                if (!ModemCommandWait(rx, "AT+FCR=1")) return false;
                if (!ModemCommandWait(rx, LocalIdCommand(rx))) return false;
                if (!ModemCommandWait(rx, AnswerModeCommand(rx))) return false;
            } else {
                // The class command and the speeds the modem offers.
                QueryClass1Speeds(rx, false);
                if (!IsOK(rx)) return false;
                SwitchBaudRate(rx, true);
                LimitReceiveSpeed(m);
            }
            return true;
        }();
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
    const std::uint32_t trigger = message == ov::comm::kTriggerAvail ? 0 : wParam;
    if (trigger != 0 && trigger != std::uint32_t(s->mainTimer) && trigger != std::uint32_t(s->statusTimer) &&
        trigger != std::uint32_t(s->outputFreeTrigger) && trigger != std::uint32_t(s->outputUsedTrigger))
        return;
    if (rx->state == rfAbort) return;
    FaxStepGuard guard(rx);
    rx->inMachine = 1;
    RunMachine(rx, message, trigger);
    rx->inMachine = 0;
}

void HangUpReceiveCall(FaxReceiveData* rx) {
    HangupByDtr(rx);
    ov::comm::DelayMs(1000);
    if (ComDispatcher* d = ModemPort(rx)) d->PutString("+++");
    ov::comm::DelayMs(1000);
    SendModemCommand(rx, "ATH");
    ov::comm::DelayMs(1000);
    if (ComDispatcher* d = ModemPort(rx)) d->FlushInBuffer();
}

const char* ReceiveStateName(std::uint8_t state) {
    return state < kStateNames.size() ? kStateNames[state] : "rfUnknown";
}

} // namespace ov::fax
