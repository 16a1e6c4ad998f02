#pragma once
// The modem record shared by both state machines, and the AT command layer beneath them: commands
// with their pauses and reply timer, response lines and their tests, the blocking command-and-wait
// used while a session is prepared, class detection, the Class 2 / 2.0 names, init strings, port
// rate switching and the hang-up sequences.
#include "fax_documents/apf_file.h"
#include "fax_transmission/class1_frames.h"
#include "fax_transmission/fax_session.h"
#include "fax_transmission/t30_params.h"
#include "platform/comm/clock.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ov::fax {

inline constexpr char kDefaultInit[] = "ATE0Q0V1X4S0=0S2=43";
inline constexpr std::uint16_t kReplyWait = 182;     // ticks, 10 s
inline constexpr std::uint16_t kDataWait = 1092;     // ticks, 60 s
inline constexpr std::size_t kMaxResponseLine = 129; // a longer line keeps its last 129 characters
// The page steps hand data over only while the port's output buffer has this much room.
inline constexpr std::size_t kOutputFreeLevel = 4096;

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

int CreateModemRecord(FaxModemData*& record);
void FreeModemRecord(FaxModemData* record);

// Commands: 0 or the first error of the port's character output.
int SendModemCommand(FaxEngineData* engine, std::string_view text);     // 100 ms pause, text, CR, arm
int SendModemCommandFast(FaxEngineData* engine, std::string_view text); // the same with 40 ms
int SendFrameReceive(FaxEngineData* engine);                            // "AT+FRH=3"
int SendFrameTransmit(FaxEngineData* engine);                           // "AT+FTH=3"
// Empties the response, resets the matchers, arms the main timer and the local reply timer.
void ArmReplyTimer(FaxEngineData* engine);
// Sends a command and waits for its answer while processing events (see the .cpp); true for "OK"
// or an information line followed by another line.
bool ModemCommandWait(FaxEngineData* engine, std::string_view text);

// The session's port when it is open, else nullptr.
ov::comm::ComDispatcher* ModemPort(const FaxEngineData* engine);
// Sets the port's dispatcher busy (no trigger dispatch) for a scope and gives it back its old
// state.
class BusyScope {
public:
    explicit BusyScope(FaxEngineData* engine);
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    ov::comm::ComDispatcher* dispatcher_ = nullptr;
    bool old_ = false;
};

// Collects a line into the response while handling events (as the blocking waits do); false when
// the local reply timer runs out first.
bool WaitModemLine(FaxEngineData* engine);
// The engine's pauses: `ms` on the engine's clock during which the port keeps moving data and
// events are handled, so that the user interface stays alive, while the dispatcher is busy, so
// that no trigger reaches a machine. Input that comes meanwhile waits for the state that reads it.
// Without an open port there is nothing to wait for.
void PauseMs(FaxEngineData* engine, std::int64_t ms);
// Collects lines for up to `ms` in the same way; true as soon as a line contains "OK".
bool WaitForOK(FaxEngineData* engine, std::int64_t ms);

// Tests of the collected response.
bool IsOK(const FaxEngineData* engine);
bool IsConnect(const FaxEngineData* engine);
bool IsNoCarrier(const FaxEngineData* engine);
bool IsError(const FaxEngineData* engine);
// The line is the modem's unsolicited "RING": a call comes in, whatever command is under way.
bool IsRing(const FaxEngineData* engine);
bool IsHangupResponse(const FaxEngineData* engine);
int ResponseNumber(const FaxEngineData* engine);
std::string StripResponsePrefix(std::string_view text);
std::string TrimStationID(std::string_view text);
// Takes waiting characters into the response until CR ends a non-empty line (true).
bool CollectLine(FaxEngineData* engine);
void DrainInput(FaxEngineData* engine);
std::uint8_t ReverseBits(std::uint8_t b);

// Class, dial mode, rates.
bool DetectFaxClass(FaxEngineData* engine, bool& class1, bool& class2, bool& class20, bool reset);
TFaxClass SetFaxClass(FaxEngineData* engine, TFaxClass faxClass);
void SetClass2Names(FaxEngineData* engine, bool class20);
void SetModemInit(FaxEngineData* engine, std::string_view text);
void SetBlindDial(FaxEngineData* engine, bool on);
void SetDetectBusy(FaxEngineData* engine, bool on);
void SetInitBaud(FaxEngineData* engine, std::uint32_t initBaud, std::uint32_t normalBaud, bool applyNow);
void SwitchBaudRate(FaxEngineData* engine, bool toNormal);
void SetEnhancedText(FaxEngineData* engine, bool on);
void SetHeaderFont(FaxEngineData* engine, const FaxFont& font);
void SetTextFont(FaxEngineData* engine, const FaxFont& font);

// The commands that set a Class 2 or 2.0 modem up, besides the class command (Class2Names).
enum class Class2Command : std::uint8_t {
    None,              // no command: the set-up is complete
    DataClass,         // "AT+FCLASS=0"
    ReceiveOn,         // "AT+FCR=1": the modem may receive
    LocalId,           // the local ID command with the own station ID in double quotes
    AnswerMode,        // "AT+FAA=1" when data calls are answered too (FaxAndData), else "AT+FAA=0"
    FlowControl,       // "AT+FLO=2": RTS/CTS flow control (Class 2.0)
    Reporting,         // "AT+FNR=1,1,1,0": the reports a session needs (Class 2.0)
    SessionParams,     // the session parameters command: the page's resolution and width, the rate
    Capabilities,      // the capabilities command: what we receive, with the ECM wanted
    CapabilitiesNoEcm, // the same without ECM
};

// The classes a set-up step is for.
inline constexpr std::uint8_t kForClass2 = 1;
inline constexpr std::uint8_t kForClass20 = 2;
inline constexpr std::uint8_t kForClass2And20 = kForClass2 | kForClass20;

// One step of a Class 2 / 2.0 set-up. In a machine's table `state` is the state that, when the
// command before has been answered with OK, sends this step's command.
struct Class2SetUpStep {
    std::uint8_t state;
    Class2Command command;
    std::uint8_t classes;
};

// The text of a set-up command for the session.
std::string Class2CommandText(const FaxEngineData* engine, Class2Command command);
// Sends the steps for the session's class one by one, each awaited (blocking); false at the first
// command not answered with OK.
bool SendClass2SetUp(FaxEngineData* engine, std::span<const Class2SetUpStep> steps);
// A machine's set-up state got its OK: sends the state's command and returns the state that waits
// for its answer (the next step for the session's class), or 0 when the state has no command
// because the set-up is complete.
std::uint8_t SendClass2SetUpStep(FaxEngineData* engine, std::span<const Class2SetUpStep> steps,
                                 std::uint8_t state);

// The init strings: ModemInit when set, then the default init string, each awaited; the modem
// counts as initialised once both were answered.
bool SendInitStrings(FaxEngineData* engine);

// The modem part of the prepare steps: port at 19200 with DTR and RTS on, class detection when
// asked for, init strings unless already initialised, the Class 2 names, the normal port rate.
// 0, or ecFaxBadModemResult when detection found no fax class or an init string failed. The Class 1
// speed query follows in the caller.
int InitializeModem(FaxEngineData* engine);

// Hang-up. Both return 0 when the modem went on-hook, or ecFaxBadModemResult (logged) when it
// could not be confirmed: no "OK" to the hang-up command and, where the line can tell, carrier
// still present.
int HangupByDtr(FaxEngineData* engine);
int HangupModem(FaxEngineData* engine);

} // namespace ov::fax
