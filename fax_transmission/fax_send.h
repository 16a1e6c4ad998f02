#pragma once
// The send engine: the making of its record (fax_send_data.h), the prepare step that
// StartFaxSession runs before the session starts, and the send state machine that the dispatcher
// drives through its triggers. One session sends any number of entries (a phone number with a fax
// file, a cover file or both) one after another; each entry is asked from the component with
// WM_FAXNEXTFILE.
#include "fax_transmission/fax_send_data.h"
#include "fax_transmission/fax_session.h"

#include <cstdint>
#include <string_view>

namespace ov::fax {

// Class 1: trainings at one speed without CFR before the speed steps down.
inline constexpr std::uint16_t kMaxTrainingsPerSpeed = 3;

// Makes the record with its modem and session records (the session marked as sending). 0, or -8
// when a part could not be made (nothing is left allocated then).
int CreateSendRecord(FaxSendData*& record, std::string_view stationID, ov::comm::ComDispatcher* dispatcher,
                     FaxEventWindow* eventWindow);
void FreeSendRecord(FaxSendData* record);

// The prepare step given to StartFaxSession (engine is a FaxSendData).
void SendPrepare(FaxEngineData* engine);
// One step of the send machine; the trigger handler given to StartFaxSession. The component
// cancels through a call with WM_FAXCANCEL.
void SendStateMachine(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam);

// Settings of the send record.
void SetHeaderLine(FaxSendData* record, std::string_view text);

} // namespace ov::fax
