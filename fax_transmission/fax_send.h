#pragma once
// The send engine: its record, the prepare step that StartFaxSession runs before the session
// starts, and the send state machine that the dispatcher drives through its triggers. One session
// sends any number of entries (a phone number with a fax file, a cover file or both) one after
// another; each entry is asked from the component with WM_FAXNEXTFILE.
#include "fax_documents/fax_converter.h"
#include "fax_documents/fill_remover.h"
#include "fax_documents/line_reader.h"
#include "fax_transmission/fax_send_states.h"
#include "fax_transmission/fax_session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ov::fax {

inline constexpr std::uint16_t kDefaultMaxSendCount = 50;
inline constexpr std::uint16_t kDefaultBufferMinimum = 1000;
inline constexpr std::uint32_t kDefaultPageRetryLimit = 2;
// Class 1: a page refused with RTN is sent again at most this many times within one entry.
inline constexpr std::uint32_t kDefaultRtnRetryLimit = 2;
// Class 1: trainings at one speed without CFR before the speed steps down.
inline constexpr std::uint16_t kMaxTrainingsPerSpeed = 3;

// The page being sent, kept so that a page the remote refused can be sent again.
struct SentPage {
    int page = 0;
    bool cover = false;
    std::string coverFile;
    char resolution = ' ';
    char previousResolution = ' ';
};

struct FaxSendData : FaxEngineData {
    FaxSendData();
    ~FaxSendData() override;

    std::uint8_t safeMode = 1;
    std::uint16_t maxSendCount = kDefaultMaxSendCount;
    std::uint16_t bufferMinimum = kDefaultBufferMinimum;
    std::uint32_t pageRetries = 0;
    std::uint32_t pageRetryLimit = kDefaultPageRetryLimit;
    std::unique_ptr<ov::docs::FaxConverterData> converter;
    std::uint8_t state = tfNone;
    std::string headerLine; // template with $ tags, at most 255
    std::unique_ptr<ov::docs::TLineReader> coverReader;
    std::uint8_t coverReaderOwned = 0;
    // Page data goes to the modem without the fill stored between its lines.
    ov::docs::FillRemover fillRemover;
    std::vector<std::uint8_t> pageBits;

    // A cancel that arrived while a step was running: the next step acts on it.
    std::uint8_t cancelPending = 0;
    // Steps of this machine running now (more than one: called from inside an event handler).
    int inStep = 0;
    // Class 1: RTN resends within the entry, and trainings at the current speed without CFR.
    std::uint32_t rtnRetries = 0;
    std::uint32_t rtnRetryLimit = kDefaultRtnRetryLimit;
    std::uint16_t trainings = 0;
    std::uint32_t trainingRate = 0;
    SentPage sentPage;
    // The last state before a failure (tfAbort ends page data that was still going out).
    std::uint8_t abortFromState = tfNone;
};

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
