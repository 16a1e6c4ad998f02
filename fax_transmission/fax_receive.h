#pragma once
// The receive engine: the receive record, the modem set-up for answering, the prepare step of a
// receive session and the receive state machine. The machine waits for rings, answers, and then
// runs T.30 itself over a Class 1 modem or follows the reports of a Class 2 / 2.0 modem; page data
// go into an APF file (fax_receive_file.h). Everything it has to tell goes to the component
// through the session's events (fax_session.h).
#include "fax_transmission/fax_receive_data.h"
#include "fax_transmission/fax_session.h"
#include "platform/comm/dispatcher.h"

#include <cstdint>
#include <string_view>

namespace ov::fax {

// Creates the record with its session and modem records: page number 1, state and start state
// rfInit. 0, or ecOutOfMemory (nothing is left allocated then).
int CreateReceiveData(FaxReceiveData*& record, std::string_view stationID,
                      ov::comm::ComDispatcher* dispatcher, FaxEventWindow* eventWindow);
// Frees the record with its session and modem records (an open fax file is closed, the pages so
// far kept); nothing for nullptr. While an engine step runs on the record the free is deferred.
void FreeReceiveData(FaxReceiveData* record);

// Sets the modem up for answering calls while no session runs (the receive component's
// InitModemForReceive): port rate, init strings, class, Class 2 / 2.0 answer settings or the
// Class 1 speed. True when every command was answered. A class that is not 1, 2 or 2.0 reports
// ecFaxInitError.
bool PrepareModemForReceive(FaxReceiveData* rx);

// The prepare step of a receive session (StartFaxSession). On failure the session's error code
// says why (ecFaxBadModemResult when no fax class was found or a command was not answered) and
// the session does not start.
void ReceivePrepare(FaxEngineData* engine);

// The receive machine: the trigger handler of the session (StartFaxSession). WM_FAXCANCEL
// (through CallStateMachine) cancels the call.
void ReceiveStateMachine(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam);

// Hangs the call up: DTR drop, escape, "ATH", input flushed.
void HangUpReceiveCall(FaxReceiveData* rx);

// Name of a receive state as the dispatch log shows it.
std::string_view ReceiveStateName(std::uint8_t state);

} // namespace ov::fax
