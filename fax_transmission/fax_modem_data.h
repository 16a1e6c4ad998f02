#pragma once
// The modem record of an engine, beside its session record (FaxEngineData holds both): the call's
// T.30 parameters, the response being collected, the file and page being sent, the Class 2 / 2.0
// names and the modem's settings. Both state machines and the command layer (fax_modem.h) work
// on it.
#include "fax_documents/apf_file.h"
#include "fax_transmission/class1_frames.h"
#include "fax_transmission/t30_params.h"
#include "platform/comm/clock.h"

#include <array>
#include <cstdint>
#include <string>

namespace ov::fax {

inline constexpr char kDefaultInit[] = "ATE0Q0V1X4S0=0S2=43";
inline constexpr std::uint16_t kReplyWait = 182; // ticks, 10 s
inline constexpr std::uint16_t kDataWait = 1092; // ticks, 60 s

// Font attributes for the enhanced-text header line and text cover pages.
struct FaxFont {
    std::string name;
    int size = 0;
    bool bold = false;
    bool italic = false;
};

// Command and response names of the Class 2 or Class 2.0 command set in use.
struct Class2Names {
    std::string classCmd;       // "AT+FCLASS=2" / "AT+FCLASS=2.0"
    std::string paramsCmd;      // "AT+FDIS" / "AT+FIS"
    std::string localIdCmd;     // "AT+FLID" / "AT+FLI"
    std::string capsCmd;        // "AT+FDCC" / "AT+FCC"
    std::string connectResp;    // "+FCON" / "+FCO"
    std::string remoteCapsResp; // "+FDIS" / "+FIS"
    std::string negotiatedResp; // "+FDCS" / "+FCS"
    std::string tsiResp;        // "+FTSI" / "+FTI"
    std::string csiResp;        // "+FCSI" / "+FCI"
    std::string pageStatusResp; // "+FPTS" / "+FPS"
    std::string hangupWord;     // "FHNG" / "FHS"
};

struct FaxModemData {
    // The T.30 session parameters: resolution, width, ECM, speeds of both sides, line rate, scan
    // time, minimum line bytes, last frame, CFR, modulation, DesiredBPS.
    T30Params t30;
    // Class 1 response lines and HDLC frames being collected (the CR LF and DLE ETX matchers).
    Class1Collector collector;
    std::uint8_t forceStatus = 0;
    std::uint8_t morePages = 0;
    std::uint8_t toneDial = 1;
    std::uint8_t receiveFlag = 0;
    std::uint8_t lineRecords = 0;
    std::uint8_t coverIsFaxFile = 0;
    std::uint8_t initialised = 0;
    std::uint8_t atInitRate = 0;
    std::uint8_t blindDial = 0;
    std::uint8_t detectBusy = 1;
    char ecmWanted = '0';
    char resolution = ' ';
    char previousResolution = ' ';
    char faxAndData = '0';
    std::uint16_t replyWait = kReplyWait;
    std::uint16_t dataWait = kDataWait;
    std::uint16_t hangupCode = 0;
    std::uint16_t pageBufferCount = 0;
    std::uint16_t trainingCount = 0;
    std::uint16_t postPageTries = 0;
    std::uint32_t blockLength = 0;
    std::uint32_t dialWait = kDataWait;
    std::uint32_t answerOnRing = 1;
    std::uint32_t ringCounter = 0;
    std::uint32_t normalBaud = 0;
    std::uint32_t initBaud = 0;
    std::array<std::uint8_t, 4096> dataBuffer{};
    // The sender's open fax file (its header is the file's page count) and the header of the page
    // being sent.
    ov::docs::ApfReader faxFile;
    ov::docs::TFaxPageHeader pageHeader;
    Class2Names class2;
    std::string defaultInit = kDefaultInit;
    std::string modemInit;
    std::string dialPrefix;
    std::string response; // the line or frame being collected
    std::string fileName;
    ov::comm::EventTimer replyTimer;
    std::array<std::uint8_t, 8192> stagingBuffer{};
    std::uint8_t enhancedText = 0;
    FaxFont headerFont;
    FaxFont textFont;
};

inline int CreateModemRecord(FaxModemData*& record) {
    record = new FaxModemData;
    return 0;
}
inline void FreeModemRecord(FaxModemData* record) {
    delete record;
}

} // namespace ov::fax
