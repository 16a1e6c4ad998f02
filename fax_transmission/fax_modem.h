#pragma once
// The AT command layer beneath both state machines, over the modem record (fax_modem_data.h):
// commands with their pauses and reply timer, response lines and their tests, the blocking
// command-and-wait used while a session is prepared, class detection, the Class 2 / 2.0 names,
// init strings, port rate switching and the hang-up sequences.
#include "fax_transmission/fax_modem_data.h"
#include "fax_transmission/fax_session.h"
#include "platform/comm/dispatcher.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ov::fax {

inline constexpr std::size_t kMaxResponseLine = 129; // a longer line keeps its last 129 characters
// The page steps hand data over only while the port's output buffer has this much room.
inline constexpr std::size_t kOutputFreeLevel = 4096;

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
