#include "fax_transmission/fax_send.h"

#include "fax_documents/text_converter.h"
#include "fax_transmission/fax_modem.h"

#include <new>

namespace ov::fax {

FaxSendData::FaxSendData() = default;

FaxSendData::~FaxSendData() {
    coverReader.reset();
    if (converter) {
        if (ov::docs::TextData(*converter).IsEnhanced)
            ov::docs::DoneTextExConverter(converter);
        else
            ov::docs::DoneTextConverter(converter);
    }
}

int CreateSendRecord(FaxSendData*& record, std::string_view stationID, ov::comm::ComDispatcher* dispatcher,
                     FaxEventWindow* eventWindow) {
    record = new (std::nothrow) FaxSendData;
    if (!record) return ecOutOfMemory;
    if (CreateModemRecord(record->modem) != 0 || !record->modem ||
        CreateSessionRecord(record->session, stationID, dispatcher, eventWindow) != 0 || !record->session) {
        delete record;
        record = nullptr;
        return ecOutOfMemory;
    }
    record->session->sending = 1;
    return 0;
}

void FreeSendRecord(FaxSendData* record) {
    DestroyEngineRecord(record);
}

void SetHeaderLine(FaxSendData* record, std::string_view text) {
    record->headerLine = std::string(text.substr(0, 255));
}

void SendPrepare(FaxEngineData* engine) {
    engine->session->error = ecBadArgument;
}

void SendStateMachine(std::uint32_t, std::uint32_t, std::int32_t) {}

} // namespace ov::fax
