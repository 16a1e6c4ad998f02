#pragma once
// The send engine record: one per send component, leading to the session's FaxSessionData and
// FaxModemData like every engine record. It holds the send settings, the converter of the header
// line and text covers, the cover's reader, the page being sent (kept for a resend) and the state
// and retry counts of the send machine. The machine (fax_send.h) and its page steps (fax_pages.h)
// work on it.
#include "fax_documents/fax_converter.h"
#include "fax_documents/fill_remover.h"
#include "fax_documents/line_reader.h"
#include "fax_transmission/fax_send_states.h"
#include "fax_transmission/fax_session.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ov::fax {

inline constexpr std::uint16_t kDefaultMaxSendCount = 50;
inline constexpr std::uint16_t kDefaultBufferMinimum = 1000;
inline constexpr std::uint32_t kDefaultPageRetryLimit = 2;
// Class 1: a page refused with RTN is sent again at most this many times within one entry.
inline constexpr std::uint32_t kDefaultRtnRetryLimit = 2;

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

} // namespace ov::fax
