#pragma once
// The receive engine record: one per receive component, leading to the session's FaxSessionData
// and FaxModemData like every engine record, and the states of the receive machine.
#include "fax_documents/apf_file.h"
#include "fax_documents/output_file.h"
#include "fax_transmission/class1_frames.h"
#include "fax_transmission/fax_machine.h"
#include "fax_transmission/fax_session.h"

#include <cstdint>

namespace ov::fax {

// States of the receive machine; their names are those its dispatch log shows.
enum TFaxReceiveState : std::uint8_t {
    rfNone,
    rfInit,
    rf1Init1,
    rf2Init1,
    rf2Init1A,
    rf2Init1B,
    rf2Init2,
    rf2Init3,
    rfWaiting,
    rfAnswer,
    rf1SendCSI,
    rf1SendDIS,
    rf1CollFrms,
    rf1CollRtry1,
    rf1CollRtry2,
    rf1StrtTrn,
    rf1CollTrn,
    rf1Timeout,
    rf1Retrain,
    rf1FinTrn,
    rf1SendCFR,
    rf1WtPgCnnct,
    rf2ValCnnct,
    rf2GtSndID,
    rf2GtCnnct,
    rfStartPage,
    rfGtPgDta,
    rf1FinPage,
    rf1WaitEOP,
    rf1WritePage,
    rf1SendMCF,
    rf1WaitDCN,
    rf1WtHngp,
    rf2GtPgRslt,
    rf2GetFHNG,
    rfComplete,
    rfAbort,
    rfDone,
};

// Receive state n logs as dispatch log subtype 79 + n.
inline constexpr int kReceiveStateLogBase = 79;
// The receive states' names and kinds.
const FaxStateTable& ReceiveStates();

struct FaxReceiveData : FaxEngineData {
    ~FaxReceiveData() override; // finishes an open page and closes the file (fax_receive.cpp)

    std::uint8_t oneFax = 0;          // end the session after one received fax
    std::uint8_t constantStatus = 0;  // the First report goes out at session start
    std::uint8_t firstStatusSent = 0; // a First report has gone out and no Last since
    std::uint8_t previousByte = 255;  // the last page data byte read, 255 for none
    std::uint8_t documentPhase = 0;   // 3 new file, 2 next page, 4 last page; 1, 0 Class 2 values
    std::uint8_t state = rfInit;
    std::uint8_t startState = rfInit;
    std::uint8_t messageEnd = 0; // Class 1: the last post-page message was end of message
    // The received fax file and its pages.
    ov::docs::DirectOutputFile receivedFile;
    ov::docs::ApfPageWriter receivedPages{receivedFile};
    // Class 1 retries of the current call (AT and AT+FTH=3 after a missing frame).
    std::uint32_t retryCount = 0;
    // The training check being received.
    TrainingCheck training;
    // The session is being cancelled; a cancel arrived while a step was running.
    std::uint8_t cancelled = 0;
    std::uint8_t cancelPending = 0;
    // A machine step or the prepare step is running on the record.
    std::uint8_t inMachine = 0;
    std::uint8_t preparing = 0;
    // Class 2: the modem reported the page bad; it comes again after "AT+FDR".
    std::uint8_t badPage = 0;
};

} // namespace ov::fax
