/*
 * Writes T.30 frames and the training check to the session's port, and turns the bytes the modem
 * sends back into response lines and decoded frames. Frame writes look the port up anew each time,
 * so a missing port comes back as an error code. In the other direction the collector loop feeds
 * one character at a time and asks a rules object what the current state makes of a finished line
 * or frame. Those rules can move the state while the loop is still running. Both directions share
 * the engine's modem record, which holds the speeds, the collector and the last response.
 */
#include "fax_transmission/class1_link.h"

#include "platform/comm/dispatcher.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ov::fax {
namespace {

using ov::comm::ComDispatcher;

int WriteBlock(FaxEngineData* engine, const std::uint8_t* data, std::size_t size) {
    ComDispatcher* d = ModemPort(engine);
    if (!d) return fax::ecDeviceWrite;
    return d->PutBlock(data, size);
}

int SendFrame(FaxEngineData* engine, const std::vector<std::uint8_t>& wire) {
    PauseMs(engine, 20);
    return WriteBlock(engine, wire.data(), wire.size());
}

// The send machine's rules for the lines and frames of a state.
class SendResponses final : public ResponseRules {
public:
    SendResponses(FaxEngineData* engine, std::uint8_t& state) : engine_(engine), state_(state) {}

    // A Class 2.0 modem answers the end of a page the remote refused with ERROR (tf20ChckPg).
    bool TakesError() const override {
        return state_ == tf1SendEOP || state_ == tf1WaitEOP || state_ == tf1WaitMCF || state_ == tf20ChckPg;
    }
    bool TakesHangup() const override { return state_ == tf2WaitFET || state_ == tf20ChckPg; }
    int HangupError() const override { return ecFaxBadModemResult; }
    bool PageFine() const override { return engine_->modem->resolution == '1'; }
    bool PageWide() const override { return engine_->modem->pageHeader.Wide(); }

    bool FrameEnded(const DecodedFrame& d) override {
        FaxModemData* m = engine_->modem;
        FaxSessionData* s = engine_->session;
        // The ID is stored before the result is looked at, so it is kept even when this same frame
        // ends the call.
        if (d.remoteId) s->remoteID = *d.remoteId;
        if (d.result < 0) {
            GiveUp(d.result);
            return true;
        }
        // A zero status brings no news, so the session keeps the status it had.
        if (d.status != 0) {
            s->status = d.status;
            m->forceStatus = 1;
        }
        if (d.retrain) {
            if (!StepDownSpeed(m->t30)) {
                GiveUp(ecFaxTrainError);
                return true;
            }
            SendFrameTransmit(engine_);
            // The state is held by reference, so the caller sees the change. The false below keeps
            // CollectResponse reading for the answer to the new DCS, now judged by the rules of
            // tf1TSIRespns.
            SetState(engine_, SendStates(), state_, tf1TSIRespns);
        }
        return false;
    }

    void GiveUp(int code) override {
        ReportFaxError(engine_, code);
        SetState(engine_, SendStates(), state_, tfAbort);
    }

private:
    FaxEngineData* engine_;
    std::uint8_t& state_;
};

} // namespace

int SendSimpleFrame(FaxEngineData* engine, std::uint8_t fcf, bool final) {
    return SendFrame(engine, SimpleFrameBytes(fcf, final));
}

int SendTSI(FaxEngineData* engine) {
    return SendFrame(engine, TSIFrameBytes(engine->session->stationID));
}

int SendCSI(FaxEngineData* engine) {
    return SendFrame(engine, CSIFrameBytes(engine->session->stationID));
}

int SendDISorDCS(FaxEngineData* engine, bool dis) {
    T30Params& p = engine->modem->t30;
    if (!dis) p.modulation = std::string(TrainModulation(p.speedIndex, p.v17));
    return SendFrame(engine, DISorDCSFrameBytes(p, dis));
}

int HdlcFrameEnd(FaxEngineData* engine) {
    // This DLE goes out single. Inside a frame a DLE is doubled, so only a lone one followed by
    // ETX can mark the end.
    const std::uint8_t end[2] = {kDLE, kETX};
    return WriteBlock(engine, end, sizeof end);
}

int SendTrainingCheck(FaxEngineData* engine) {
    FaxModemData* m = engine->modem;
    // By the header's formula 9600 bps gives 96 x 18 = 1728 bytes. The cap keeps the fill inside
    // the staging buffer at any rate. Zero bytes never equal DLE, so the block needs no doubling.
    const std::size_t count = std::min(TrainingCheckLength(m->t30.lineRate), m->stagingBuffer.size());
    std::memset(m->stagingBuffer.data(), 0, count);
    const int rc = WriteBlock(engine, m->stagingBuffer.data(), count);
    return rc != 0 ? rc : HdlcFrameEnd(engine);
}

void QueryClass1Speeds(FaxEngineData* engine, bool send) {
    FaxModemData* m = engine->modem;
    if (!ModemCommandWait(engine, "AT+FCLASS=1")) return;
    // The defaults go in before the modem is asked, so a query that fails still leaves entries 1
    // and 2 and the lowest index to work with.
    m->t30.localSpeeds.fill(false);
    m->t30.localSpeeds[1] = m->t30.localSpeeds[2] = true;
    m->t30.speedIndex = kMinSpeedIndex;
    FaxStepGuard guard(engine);
    if (SendModemCommand(engine, send ? "AT+FTM=?" : "AT+FRM=?") != 0) return;
    ov::comm::NewTimer(m->replyTimer, m->replyWait);
    ComDispatcher* d = ModemPort(engine);
    if (!d) return;
    const bool wasBusy = d->SetEventBusy(true);
    for (;;) {
        // Emptied for each round, so that every line is parsed by itself.
        m->response.clear();
        if (!WaitModemLine(engine)) break;
        ApplyClass1SpeedReply(m->t30, m->response);
        // Once the list is in, the final "OK" follows at once.
        ov::comm::NewTimer(m->replyTimer, 36);
        if (IsOK(engine) || IsError(engine)) break;
    }
    // Events were handled while waiting, so the dispatcher may be gone by now. The earlier busy
    // state is put back rather than cleared, for a caller that had set it already.
    if (ComDispatcher::IsLive(d)) d->SetEventBusy(wasBusy);
}

bool CollectResponse(FaxEngineData* engine, ResponseRules& rules) {
    FaxModemData* m = engine->modem;
    ComDispatcher* d = ModemPort(engine);
    if (!d) return false;
    const std::uint8_t faxClass = engine->session->faxClass;
    // A Class 2 or 2.0 modem runs T.30 itself and reports in text lines, so there are no frames to
    // look for.
    m->collector.SetFramesEnabled(faxClass != fcClass2 && faxClass != fcClass2_0);
    char c;
    while (d->GetChar(c) == 0) {
        switch (m->collector.Feed(static_cast<std::uint8_t>(c))) {
        case Class1Collector::Event::None:
            break;
        case Class1Collector::Event::Frame: {
            const DecodedFrame frame =
                DecodeFrame(m->t30, m->collector.frame(), rules.PageFine(), rules.PageWide());
            ArmReplyTimer(engine);
            if (rules.FrameEnded(frame)) return true;
            // What the frame asked for may have paused, and the port may have closed meanwhile.
            if ((d = ModemPort(engine)) == nullptr) return false;
            break;
        }
        case Class1Collector::Event::Line:
            m->response = m->collector.response();
            if (IsError(engine) && !rules.TakesError()) {
                rules.GiveUp(ecFaxBadModemResult);
            } else if (IsHangupResponse(engine) && !rules.TakesHangup()) {
                // Stored before GiveUp, so that the number is in place when the error is reported.
                m->hangupCode = static_cast<std::uint16_t>(ResponseNumber(engine));
                rules.GiveUp(rules.HangupError());
            }
            return true;
        }
    }
    return false;
}

bool CollectResponse(FaxEngineData* engine, std::uint8_t& sendState) {
    SendResponses rules(engine, sendState);
    return CollectResponse(engine, rules);
}

} // namespace ov::fax
