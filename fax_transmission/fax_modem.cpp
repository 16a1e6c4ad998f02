/*
 * Talks to a fax modem in AT commands over the session's port: sends commands, gathers reply
 * lines, detects the fax class, sets the modem up and hangs up. A command goes out through
 * SendCommand, which arms the reply timers; CollectLine then builds the answer in the modem
 * record's response, where the Is... tests and the parsers read it. That one response is shared,
 * so whoever takes a line must clear it before the next is collected. The blocking waits keep
 * handling events while they run, and an event may close the port, so the code looks the port up
 * again after them. InitializeModem fixes the class before it sets the Class 2 names, since the
 * set-up commands and the hang-up test are built from those names.
 */
#include "fax_transmission/fax_modem.h"

#include "platform/core/log.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace ov::fax {
namespace {

using ov::comm::ComDispatcher;

// IsLive comes before IsOpen so that a pointer to a dispatcher that is gone is not called through.
// The result holds only until events are next handled; fetch it again after a pause or wait.
ComDispatcher* PortOf(const FaxEngineData* engine) {
    ComDispatcher* d = engine->session->dispatcher;
    return ComDispatcher::IsLive(d) && d->IsOpen() ? d : nullptr;
}

bool Contains(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
}

// The cast keeps characters from 128 up out of the blanks; as a signed char they would be negative
// and pass the test.
bool IsBlankOrControl(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlankOrControl(s.back()))
        s.remove_suffix(1);
    return s;
}

// The port is looked up after the pause, because the pause handles events that may close it. The
// first output error ends the command without its CR and without arming the reply timers, so the
// previous response is then still in place.
int SendCommand(FaxEngineData* engine, std::string_view text, int pauseMs) {
    PauseMs(engine, pauseMs);
    ComDispatcher* d = PortOf(engine);
    if (!d) return fax::ecDeviceWrite;
    for (char c : text) {
        int rc = d->PutChar(c);
        if (rc != 0) return rc;
    }
    int rc = d->PutChar('\r');
    if (rc != 0) return rc;
    ArmReplyTimer(engine);
    return 0;
}

// Collects into the response until a line is complete (true) or the local reply timer runs out,
// handling events and running the dispatcher's own processing meanwhile.
bool WaitLine(FaxEngineData* engine) {
    FaxModemData* m = engine->modem;
    for (;;) {
        // Collecting comes before the timer test, so a line that is already waiting counts even
        // when the timer has just run out.
        if (CollectLine(engine)) return true;
        if (ov::comm::TimerExpired(m->replyTimer)) return false;
        ov::comm::ProcessOneMessage();
        ComDispatcher* d = PortOf(engine);
        if (!d) return false; // the port was closed meanwhile
        d->ProcessCommunications();
        d->WaitForInput(2);
    }
}

} // namespace

ComDispatcher* ModemPort(const FaxEngineData* engine) {
    return PortOf(engine);
}

// Scopes may nest, as when a pause runs inside a blocking wait: the inner one saves "busy" and
// restores it, so dispatch resumes only when the outermost scope ends. Without an open port the
// scope does nothing.
BusyScope::BusyScope(FaxEngineData* engine) {
    if (ComDispatcher* d = PortOf(engine)) {
        dispatcher_ = d;
        old_ = d->SetEventBusy(true);
    }
}

BusyScope::~BusyScope() {
    // The dispatcher may have gone away while events were handled inside the scope, hence the test
    // before it is touched.
    if (ComDispatcher::IsLive(dispatcher_)) dispatcher_->SetEventBusy(old_);
}

bool WaitModemLine(FaxEngineData* engine) {
    return WaitLine(engine);
}

void PauseMs(FaxEngineData* engine, std::int64_t ms) {
    if (ms <= 0) return;
    FaxStepGuard guard(engine);
    BusyScope busy(engine);
    ov::comm::Clock& clock = ov::comm::CurrentClock();
    const std::int64_t until = clock.NowMs() + ms;
    // The time left is recomputed from the clock in each round, so slices that overrun do not add
    // up. A 100 ms pause whose first 2 ms slice really took 7 ms goes on with 93 ms, not 98.
    for (std::int64_t left = ms; left > 0; left = until - clock.NowMs()) {
        ComDispatcher* d = PortOf(engine);
        if (!d) return;
        const int step = static_cast<int>(std::min<std::int64_t>(left, 2));
        d->ProcessCommunications();
        if (d->CharReady())
            clock.SleepMs(step); // what came waits for the state that reads it
        else
            d->WaitForInput(step);
        ov::comm::ProcessOneMessage();
    }
}

// Runs on a timer of its own and leaves the reply timers alone. Whatever the response held is
// dropped first, and so is each complete line without "OK", such as an echoed "ATH0". On success
// the "OK" line stays in the response.
bool WaitForOK(FaxEngineData* engine, std::int64_t ms) {
    FaxStepGuard guard(engine);
    BusyScope busy(engine);
    FaxModemData* m = engine->modem;
    ov::comm::EventTimer timer;
    ov::comm::NewTimer(timer, ov::comm::MsToTicks(ms));
    m->response.clear();
    for (;;) {
        ComDispatcher* d = PortOf(engine);
        if (!d) return false;
        d->ProcessCommunications();
        if (CollectLine(engine)) {
            if (IsOK(engine)) return true;
            m->response.clear();
            continue;
        }
        if (ov::comm::TimerExpired(timer)) return false;
        d->WaitForInput(2);
        ov::comm::ProcessOneMessage();
    }
}

int SendModemCommand(FaxEngineData* engine, std::string_view text) {
    return SendCommand(engine, text, 100);
}
int SendModemCommandFast(FaxEngineData* engine, std::string_view text) {
    return SendCommand(engine, text, 40);
}
int SendFrameReceive(FaxEngineData* engine) {
    return SendCommand(engine, "AT+FRH=3", 40);
}
int SendFrameTransmit(FaxEngineData* engine) {
    return SendCommand(engine, "AT+FTH=3", 40);
}

// Two timers get the same wait: the port's trigger wakes a state machine, while the local timer is
// what the blocking loops poll, since no trigger is dispatched while they hold the port busy.
// Clearing the response also discards a partly collected line, so call this only when a new answer
// is expected.
void ArmReplyTimer(FaxEngineData* engine) {
    FaxModemData* m = engine->modem;
    m->response.clear();
    m->collector.Reset();
    ComDispatcher* d = engine->session->dispatcher;
    if (engine->session->mainTimer > 0 && ComDispatcher::IsLive(d))
        d->SetTimerTrigger(engine->session->mainTimer, m->replyWait, true);
    ov::comm::NewTimer(m->replyTimer, m->replyWait);
}

// False means that the send failed, no line came in time, or the modem said ERROR. After true, the
// response holds either the OK line or the information line, so a caller that needs a real OK must
// still test with IsOK.
bool ModemCommandWait(FaxEngineData* engine, std::string_view text) {
    FaxStepGuard guard(engine);
    FaxModemData* m = engine->modem;
    if (SendModemCommand(engine, text) != 0) return false;
    ArmReplyTimer(engine);
    BusyScope busy(engine);
    bool result = false;
    for (;;) {
        // CollectLine appends to what is there; without this, an echo or "RING" would become the
        // start of the answer and spoil the exact comparison below.
        m->response.clear();
        if (!WaitLine(engine)) {
            DrainInput(engine);
            return false;
        }
        if (m->response != text && !IsRing(engine)) break;
        // The modem's echo of the command, or a ring of a call that comes in meanwhile: the
        // answer follows, with a reply wait of its own.
        ov::comm::NewTimer(m->replyTimer, m->replyWait);
    }
    if (IsError(engine)) {
        result = false;
    } else if (IsOK(engine)) {
        result = true;
    } else {
        // An information line: wait for the final line as a line of its own (otherwise its "OK"
        // could arrive after the drain below and be taken as the answer to the next command),
        // then leave the information line in the response for the caller (class or speed list).
        std::string info = m->response;
        m->response.clear();
        ov::comm::NewTimer(m->replyTimer, m->replyWait);
        // Only the arrival of a second line is judged here, not its text. For "AT+FCLASS=?"
        // answered by "0,1,2" and then "OK", the result is true and "0,1,2" is put back as the
        // response.
        result = WaitLine(engine);
        m->response = info;
    }
    DrainInput(engine);
    return result;
}

bool IsOK(const FaxEngineData* engine) {
    return Contains(engine->modem->response, "OK");
}
bool IsConnect(const FaxEngineData* engine) {
    return Contains(engine->modem->response, "CONNECT");
}
// Just the tail of "NO CARRIER" is matched, so a line that lost its first characters, such as
// "ARRIER", still counts.
bool IsNoCarrier(const FaxEngineData* engine) {
    return Contains(engine->modem->response, "RRIER");
}
bool IsError(const FaxEngineData* engine) {
    return Contains(engine->modem->response, "ERROR");
}
// The whole line must match, unlike in the tests above: the command wait skips such a line, and an
// answer that merely contains the word must not be skipped.
bool IsRing(const FaxEngineData* engine) {
    return engine->modem->response == "RING";
}

// An empty word is found in any text, so without the first test every response would pass as a
// hang-up until SetClass2Names has run.
bool IsHangupResponse(const FaxEngineData* engine) {
    const std::string& word = engine->modem->class2.hangupWord;
    return !word.empty() && Contains(engine->modem->response, word);
}

// Reads at most three characters after the first colon, once leading spaces are skipped: "+FHNG:
// 25" gives 25. A missing colon, nothing after it or a character that is not a digit gives 0,
// which the caller cannot tell from a reported 0.
int ResponseNumber(const FaxEngineData* engine) {
    const std::string& r = engine->modem->response;
    std::size_t colon = r.find(':');
    if (colon == std::string::npos) return 0;
    std::string_view rest = std::string_view(r).substr(colon + 1);
    while (!rest.empty() && rest.front() == ' ')
        rest.remove_prefix(1);
    std::string_view digits = rest.substr(0, 3);
    while (!digits.empty() && digits.back() == ' ')
        digits.remove_suffix(1);
    int n = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The first colon is the preferred cut, and '=' is used only when there is none: "+FCLASS: 0,1,2"
// becomes "0,1,2". Text with neither comes back merely trimmed and limited to 128 characters.
std::string StripResponsePrefix(std::string_view text) {
    std::string_view s = Trim(text).substr(0, 128);
    std::size_t cut = s.find(':');
    if (cut == std::string_view::npos) cut = s.find('=');
    if (cut != std::string_view::npos) s.remove_prefix(cut + 1);
    return std::string(Trim(s));
}

// The opening quote is blanked and then trimmed, while the closing one goes with all trailing
// characters that are not letters or digits: "\"AB 12 \"" becomes "AB 12". A leading '+' is kept.
std::string TrimStationID(std::string_view text) {
    std::string s(Trim(text));
    if (!s.empty() && s.front() == '"') s.front() = ' ';
    while (!s.empty() && !std::isalnum(static_cast<unsigned char>(s.back())))
        s.pop_back();
    return std::string(Trim(s));
}

// A partial line stays in the response between calls, so a line may arrive over several passes.
// Control characters are dropped, so the LF of a CR LF never starts the next line, and a CR with
// nothing before it is skipped. A line that is too long loses its oldest characters, which keeps a
// result word at its end readable.
bool CollectLine(FaxEngineData* engine) {
    ComDispatcher* d = PortOf(engine);
    if (!d) return false;
    std::string& line = engine->modem->response;
    char c;
    while (d->GetChar(c) == 0) {
        if (c == '\r') {
            if (!line.empty()) return true;
            continue;
        }
        if (static_cast<unsigned char>(c) < 32) continue;
        if (line.size() >= kMaxResponseLine) line.erase(0, 1);
        line += c;
    }
    return false;
}

void DrainInput(FaxEngineData* engine) {
    ComDispatcher* d = PortOf(engine);
    if (!d) return;
    char c;
    while (d->GetChar(c) == 0) {
    }
}

// Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x03 becomes 0xC0; applying it twice gives
// the byte back.
std::uint8_t ReverseBits(std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r = static_cast<std::uint8_t>(r | (0x80u >> i));
    return r;
}

bool DetectFaxClass(FaxEngineData* engine, bool& class1, bool& class2, bool& class20, bool reset) {
    FaxStepGuard guard(engine);
    class1 = class2 = class20 = false;
    BusyScope busy(engine);
    if (reset) {
        bool ok = false;
        // The second attempt is made only when the first answer was an information line without
        // "OK". Silence or ERROR makes ModemCommandWait fail and ends the detection at once, with
        // all three flags false.
        for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
            if (!ModemCommandWait(engine, engine->modem->defaultInit)) return false;
            ok = IsOK(engine);
        }
        if (!ok) return false;
    }
    if (!ModemCommandWait(engine, "AT+FCLASS=?")) return false;
    std::string classes = StripResponsePrefix(engine->modem->response);
    class1 = Contains(classes, "1");
    // "2.0" itself contains a "2", so once it is listed the plain class is looked for as "2,".
    // "0,1,2,2.0" sets all three flags, while "0,1,2.0" leaves class2 false.
    if (Contains(classes, "2.0")) {
        class20 = true;
        class2 = Contains(classes, "2,");
    } else {
        class2 = Contains(classes, "2");
    }
    return true;
}

// A given class is stored without asking the modem. Detection resets the modem with the default
// init string and takes the highest class offered: 2.0, then 2, then 1. A failure stores
// fcUnknown, which makes InitializeModem detect again next time.
TFaxClass SetFaxClass(FaxEngineData* engine, TFaxClass faxClass) {
    if (faxClass != fcDetect) {
        engine->session->faxClass = faxClass;
        return faxClass;
    }
    bool c1 = false, c2 = false, c20 = false;
    TFaxClass found = fcUnknown;
    if (DetectFaxClass(engine, c1, c2, c20, true)) {
        if (c20)
            found = fcClass2_0;
        else if (c2)
            found = fcClass2;
        else if (c1)
            found = fcClass1;
    }
    engine->session->faxClass = found;
    return found;
}

void SetClass2Names(FaxEngineData* engine, bool class20) {
    Class2Names& n = engine->modem->class2;
    // The limit of 13 characters just fits the longest name, "AT+FCLASS=2.0"; a longer one would
    // be cut silently.
    auto cmd = [](std::string_view word) { return std::string("AT+F").append(word).substr(0, 13); };
    auto resp = [](std::string_view word) { return std::string("+F").append(word).substr(0, 13); };
    n.classCmd = cmd(class20 ? "CLASS=2.0" : "CLASS=2");
    n.paramsCmd = cmd(class20 ? "IS" : "DIS");
    n.localIdCmd = cmd(class20 ? "LI" : "LID");
    n.capsCmd = cmd(class20 ? "CC" : "DCC");
    n.connectResp = resp(class20 ? "CO" : "CON");
    n.remoteCapsResp = resp(class20 ? "IS" : "DIS");
    n.negotiatedResp = resp(class20 ? "CS" : "DCS");
    n.tsiResp = resp(class20 ? "TI" : "TSI");
    n.csiResp = resp(class20 ? "CI" : "CSI");
    n.pageStatusResp = resp(class20 ? "PS" : "PTS");
    n.hangupWord = class20 ? "FHS" : "FHNG";
}

// Upper-casing comes before the prefix test, so "at&f" is not given a second "AT". The limit holds
// after the prefix too: 40 characters without "AT" lose their last two. An empty text stays empty,
// and SendInitStrings then skips it.
void SetModemInit(FaxEngineData* engine, std::string_view text) {
    std::string s(text.substr(0, 40));
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!s.empty() && s.rfind("AT", 0) != 0) s = ("AT" + s).substr(0, 40);
    engine->modem->modemInit = s;
}

namespace {
// Blind dialling gives X3 with busy detection and X1 without; otherwise it is X4 and X2. The
// record's initial settings give X4, matching kDefaultInit. Only the string changes here: a modem
// already marked initialised does not get it from InitializeModem.
void RewriteDefaultInit(FaxModemData* m) {
    char digit = m->blindDial ? (m->detectBusy ? '3' : '1') : (m->detectBusy ? '4' : '2');
    m->defaultInit = std::string("ATE0Q0V1X") + digit + "S0=0S2=43";
}
} // namespace

void SetBlindDial(FaxEngineData* engine, bool on) {
    engine->modem->blindDial = on;
    RewriteDefaultInit(engine->modem);
}

void SetDetectBusy(FaxEngineData* engine, bool on) {
    engine->modem->detectBusy = on;
    RewriteDefaultInit(engine->modem);
}

void SetInitBaud(FaxEngineData* engine, std::uint32_t initBaud, std::uint32_t normalBaud, bool applyNow) {
    FaxModemData* m = engine->modem;
    ComDispatcher* d = PortOf(engine);
    m->initBaud = initBaud;
    // The port's current rate has to be read before the switch below changes it. With no open
    // port, a normal rate of 0 stays 0.
    m->normalBaud = (normalBaud == 0 && d) ? static_cast<std::uint32_t>(d->Baud()) : normalBaud;
    if (applyNow && d) SwitchBaudRate(engine, false);
}

// atInitRate records which of the two rates is in use, so a configured rate is set only on a
// change of direction. With initBaud at 0 there is no switching and the port stays at 19200. The
// pause of 9 ticks is about half a second (182 ticks are 10 s), and the port is looked up again
// after it.
void SwitchBaudRate(FaxEngineData* engine, bool toNormal) {
    FaxModemData* m = engine->modem;
    ComDispatcher* d = PortOf(engine);
    if (!d) return;
    d->SetBaud(19200);
    if (m->initBaud == 0) return;
    if (toNormal && m->atInitRate) {
        PauseMs(engine, ov::comm::TicksToMs(9));
        if ((d = PortOf(engine)) == nullptr) return;
        if (d->SetBaud(static_cast<int>(m->normalBaud)) != 0)
            platform::LogWarning("fax: the port does not take " + std::to_string(m->normalBaud) + " bit/s");
        m->atInitRate = 0;
    } else if (!toNormal && !m->atInitRate) {
        PauseMs(engine, ov::comm::TicksToMs(9));
        if ((d = PortOf(engine)) == nullptr) return;
        if (d->SetBaud(static_cast<int>(m->initBaud)) != 0)
            platform::LogWarning("fax: the port does not take " + std::to_string(m->initBaud) + " bit/s");
        m->atInitRate = 1;
    }
}

void SetEnhancedText(FaxEngineData* engine, bool on) {
    engine->modem->enhancedText = on;
}
void SetHeaderFont(FaxEngineData* engine, const FaxFont& font) {
    engine->modem->headerFont = font;
}
void SetTextFont(FaxEngineData* engine, const FaxFont& font) {
    engine->modem->textFont = font;
}

// SetClass2Names must have run, or the commands built from names would begin at their '='. For
// Class 2 with resolution '1', a page that is not wide, ecmWanted '0' and rate digit r,
// SessionParams gives "AT+FDIS=1,r,0,2,0,0,0,0".
std::string Class2CommandText(const FaxEngineData* engine, Class2Command command) {
    const FaxModemData* m = engine->modem;
    const Class2Names& n = m->class2;
    const char rate = Class2RateDigit(m->t30.desiredRate);
    switch (command) {
    case Class2Command::None:
        return {};
    case Class2Command::DataClass:
        return "AT+FCLASS=0";
    case Class2Command::ReceiveOn:
        return "AT+FCR=1";
    case Class2Command::LocalId:
        return n.localIdCmd + "=\"" + engine->session->stationID + "\"";
    case Class2Command::AnswerMode:
        // The std::string is needed: adding a char to a plain literal would move the pointer
        // instead of appending.
        return std::string("AT+FAA=") + (m->faxAndData == '1' ? '1' : '0');
    case Class2Command::FlowControl:
        return "AT+FLO=2";
    case Class2Command::Reporting:
        return "AT+FNR=1,1,1,0";
    case Class2Command::SessionParams:
        return n.paramsCmd + "=" + (m->resolution == '1' ? '1' : '0') + "," + rate +
               (m->pageHeader.Wide() ? ",1" : ",0") + ",2,0," + m->ecmWanted + ",0,0";
    case Class2Command::Capabilities:
    case Class2Command::CapabilitiesNoEcm: {
        const char ecm = command == Class2Command::Capabilities && m->ecmWanted == '1' ? '1' : '0';
        return n.capsCmd + "=1," + rate + ",0,2,0," + ecm + ",0,0";
    }
    }
    return {};
}

namespace {
// A session of any other class matches no step, so SendClass2SetUp then sends nothing and returns
// true.
bool ForSessionClass(const FaxEngineData* engine, const Class2SetUpStep& step) {
    const std::uint8_t c = engine->session->faxClass;
    return (c == fcClass2 && (step.classes & kForClass2)) ||
           (c == fcClass2_0 && (step.classes & kForClass20));
}
} // namespace

bool SendClass2SetUp(FaxEngineData* engine, std::span<const Class2SetUpStep> steps) {
    for (const Class2SetUpStep& step : steps) {
        if (step.command == Class2Command::None || !ForSessionClass(engine, step)) continue;
        if (!ModemCommandWait(engine, Class2CommandText(engine, step.command))) return false;
    }
    return true;
}

// Given the steps A (both classes), B (Class 2.0 only) and C (None, both classes), a Class 2
// session in state A sends A's command and gets C back; C then returns 0. The closing None step
// therefore needs class bits, or it would never be returned. The class of the current step is not
// tested, so the first state must suit the session.
std::uint8_t SendClass2SetUpStep(FaxEngineData* engine, std::span<const Class2SetUpStep> steps,
                                 std::uint8_t state) {
    std::size_t i = 0;
    while (i < steps.size() && steps[i].state != state)
        ++i;
    if (i == steps.size() || steps[i].command == Class2Command::None) return 0;
    SendModemCommand(engine, Class2CommandText(engine, steps[i].command));
    for (++i; i < steps.size(); ++i)
        if (ForSessionClass(engine, steps[i])) return steps[i].state;
    return 0;
}

// The default string goes last so that its settings win over the user's: V1 makes the modem answer
// in words, which the response tests look for, and E0 turns the echo off.
bool SendInitStrings(FaxEngineData* engine) {
    FaxModemData* m = engine->modem;
    if (!m->modemInit.empty() && !ModemCommandWait(engine, m->modemInit)) return false;
    if (!ModemCommandWait(engine, m->defaultInit)) return false;
    m->initialised = 1;
    return true;
}

// Detection and the init strings run at 19200, and the switch to the normal rate comes last, when
// no more answers are awaited here. The names are only stored; the class command itself is not
// sent. Once initialised is set, later calls skip the init strings.
int InitializeModem(FaxEngineData* engine) {
    FaxStepGuard guard(engine);
    FaxModemData* m = engine->modem;
    ComDispatcher* d = PortOf(engine);
    if (!d) return ecFaxBadModemResult;
    d->SetBaud(19200);
    d->SetModemLines(true, true);
    TFaxClass cls = static_cast<TFaxClass>(engine->session->faxClass);
    if (cls == fcUnknown) cls = fcDetect;
    if (cls == fcDetect) {
        cls = SetFaxClass(engine, fcDetect);
        if (cls == fcUnknown) return ecFaxBadModemResult;
    }
    if (!m->initialised && !SendInitStrings(engine)) return ecFaxBadModemResult;
    if (cls == fcClass2) SetClass2Names(engine, false);
    if (cls == fcClass2_0) SetClass2Names(engine, true);
    SwitchBaudRate(engine, true);
    return 0;
}

// Holds DTR and RTS low for 500 ms, then raises them and gives the modem another 500 ms. The lines
// are raised even when dropping them failed, and the first error is returned. A 0 says only that
// the port took both changes; HangupModem checks the carrier itself.
int HangupByDtr(FaxEngineData* engine) {
    ComDispatcher* d = PortOf(engine);
    if (!d) return fax::ecDeviceWrite;
    d->FlushInBuffer();
    d->FlushOutBuffer();
    int rc = d->SetModemLines(false, false);
    PauseMs(engine, 500);
    int rc2 = (d = PortOf(engine)) ? d->SetModemLines(true, true) : fax::ecDeviceWrite;
    PauseMs(engine, 500);
    return rc != 0 ? rc : rc2;
}

namespace {
// "+++" between two guard times; the modem's "OK" to it is taken here, so that it is not
// mistaken for the answer to the command that follows.
void EscapeToCommandMode(FaxEngineData* engine) {
    PauseMs(engine, 1000);
    if (ComDispatcher* d = PortOf(engine)) d->PutString("+++");
    // This wait doubles as the guard time after "+++" and ends early on "OK". Its result is
    // ignored because the callers judge by what follows.
    WaitForOK(engine, 1000);
}
} // namespace

int HangupModem(FaxEngineData* engine) {
    FaxStepGuard guard(engine);
    ComDispatcher* d = PortOf(engine);
    if (!d) return ecFaxBadModemResult;
    bool onHook = false;
    // With carrier present the modem is taken to be in data mode, where "ATH0" would go to the far
    // side as data, so the escape comes first.
    if (d->CheckDCD()) {
        EscapeToCommandMode(engine);
        SendModemCommand(engine, "ATH0");
        onHook = WaitForOK(engine, 1000);
        if ((d = PortOf(engine)) == nullptr) return ecFaxBadModemResult;
        d->FlushInBuffer();
        // In this branch the carrier decides, not the "OK": if it has gone, the modem is on-hook
        // even when ATH0 was not answered; if it is still there, DTR is dropped and the carrier
        // tested once more.
        if (d->CheckDCD()) {
            HangupByDtr(engine);
            if ((d = PortOf(engine)) == nullptr) return ecFaxBadModemResult;
            onHook = !d->CheckDCD();
        } else {
            onHook = true;
        }
    } else {
        SendModemCommand(engine, "ATH0");
        // Without carrier there is no line signal to judge by, so only an "OK" can confirm the
        // hang-up.
        onHook = WaitForOK(engine, 1000);
        if ((d = PortOf(engine)) == nullptr) return ecFaxBadModemResult;
        d->FlushInBuffer();
        if (!onHook) {
            // No answer to ATH0: the modem may still be in data mode. Escape to command mode,
            // drop DTR, and ask once more.
            EscapeToCommandMode(engine);
            HangupByDtr(engine);
            SendModemCommand(engine, "ATH0");
            onHook = WaitForOK(engine, 1000);
            if ((d = PortOf(engine)) == nullptr) return ecFaxBadModemResult;
            d->FlushInBuffer();
        }
    }
    if (onHook) return 0;
    platform::LogError("fax: the modem did not confirm the hang-up; the line may still be off-hook");
    return ecFaxBadModemResult;
}

} // namespace ov::fax
