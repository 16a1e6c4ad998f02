#pragma once
// The receive engine record: one per receive component, leading to the session's FaxSessionData
// and FaxModemData like every engine record.
#include "fax_transmission/fax_session.h"

#include <cstdint>

namespace ov::fax {

struct FaxReceiveData : FaxEngineData {
    std::uint8_t oneFax = 0;          // end the session after one received fax
    std::uint8_t constantStatus = 0;  // the First report goes out at session start
    std::uint8_t firstStatusSent = 0; // a First report has gone out and no Last since
    std::uint8_t previousByte = 255;  // the last page data byte read, 255 for none
    std::uint8_t documentPhase = 0;   // 3 new file, 2 next page, 4 last page; 1, 0 Class 2 values
    std::uint8_t state = 0;
    std::uint8_t startState = 0;
    std::uint8_t messageEnd = 0; // Class 1: the last post-page message was end of message
    // The received file: a page has been begun and not yet finished, and where its header lies.
    std::uint8_t pageOpen = 0;
    std::uint64_t pageHeaderPos = 0;
};

} // namespace ov::fax
