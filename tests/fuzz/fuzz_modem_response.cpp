// Modem reply lines and header-line templates: parsing never reads out of bounds, and tag
// expansion ends for any template and any replacement texts.
#include "fax_transmission/fax_modem.h"
#include "fax_transmission/fax_session.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
struct Engine : ov::fax::FaxEngineData {
    Engine() {
        ov::fax::CreateSessionRecord(session, "", nullptr, nullptr);
        ov::fax::CreateModemRecord(modem);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ov::fax;
    std::string text(reinterpret_cast<const char*>(data), size);
    static Engine engine;
    engine.modem->response = text.substr(0, kMaxResponseLine);
    SetClass2Names(&engine, size % 2 == 0);
    int n = ResponseNumber(&engine);
    if (n < 0 || n > 999) std::abort();
    (void)IsOK(&engine);
    (void)IsHangupResponse(&engine);
    if (StripResponsePrefix(text).size() > 128) std::abort();
    std::string id = TrimStationID(text);
    if (!id.empty() && !std::isalnum(static_cast<unsigned char>(id.back()))) std::abort();
    SetModemInit(&engine, text);
    if (engine.modem->modemInit.size() > 40) std::abort();

    // The input split in two: the template and the text of every replacement.
    std::size_t half = size / 2;
    std::string replacement = text.substr(half);
    FaxSessionData* s = engine.session;
    s->stationID = replacement.substr(0, 20);
    s->headerSender = s->headerRecipient = s->headerTitle = replacement;
    if (ExpandHeaderLine(&engine, text.substr(0, half)).size() > 255) std::abort();
    return 0;
}
