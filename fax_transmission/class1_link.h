#pragma once
// T.30 over a Class 1 modem on the session's port: sending frames and the training check, the
// modem's speed query, and the collector of responses and frames that both machines run before
// every state that waits for the modem.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_send_states.h"

#include <cstdint>
#include <string_view>

namespace ov::fax {

// Frame senders (after "AT+FTH=3" and CONNECT). Each waits 20 ms, writes the frame with DLE
// doubling and DLE ETX, and returns 0 or the port's error.
int SendSimpleFrame(FaxEngineData* engine, std::uint8_t fcf, bool final);
int SendTSI(FaxEngineData* engine); // own station ID, not final
int SendCSI(FaxEngineData* engine); // own station ID, not final
// A DIS (what we receive) or a DCS (the call's parameters). A DCS also makes the training
// modulation of the chosen speed the session's modulation.
int SendDISorDCS(FaxEngineData* engine, bool dis);
// DLE ETX: the end of a frame, or of page data sent with "AT+FTM=".
int HdlcFrameEnd(FaxEngineData* engine);
// The training check: (line rate div 100) x 18 zero bytes in one block, then DLE ETX.
int SendTrainingCheck(FaxEngineData* engine);

// Part of the prepare steps: "AT+FCLASS=1", then "AT+FTM=?" (sending) or "AT+FRM=?" (receiving)
// gives the local speeds and the highest speed index. Blocking, with events handled meanwhile.
void QueryClass1Speeds(FaxEngineData* engine, bool send);

// What a machine makes, in its current state, of the lines and frames the modem sends.
class ResponseRules {
public:
    virtual ~ResponseRules() = default;
    // The state takes an "ERROR" line itself; otherwise it gives the call up with -8061.
    virtual bool TakesError() const = 0;
    // The state takes the Class 2 / 2.0 hang-up report itself; otherwise the call is given up
    // with HangupError(), the report's number kept as the hang-up code.
    virtual bool TakesHangup() const = 0;
    virtual int HangupError() const = 0;
    // The page a DIS must be able to carry.
    virtual bool PageFine() const = 0;
    virtual bool PageWide() const = 0;
    // A Class 1 frame ended; it is decoded and the reply timer armed again. True when the
    // collection is over (the call was given up).
    virtual bool FrameEnded(const DecodedFrame& frame) = 0;
    // Reports the error and goes to the machine's abort state.
    virtual void GiveUp(int code) = 0;
};

// Reads what the modem sent; true when a response line is complete (in the modem record's
// response) or the call was given up. Frames are decoded as they end and go to the rules; lines
// that the state does not take ("ERROR", the Class 2 hang-up report) give the call up.
bool CollectResponse(FaxEngineData* engine, ResponseRules& rules);

// The collector with the send machine's rules, for a send state held by the caller: a DCN (-6005)
// or a DIS that cannot carry the page (-8060) is reported and aborts; an FTT or RTN steps the
// speed down and sends the DCS again (state tf1TSIRespns), or aborts with -8062 when no speed is
// left. "ERROR" and the hang-up report abort with -8061 in the states that do not expect them.
bool CollectResponse(FaxEngineData* engine, std::uint8_t& sendState);

} // namespace ov::fax
