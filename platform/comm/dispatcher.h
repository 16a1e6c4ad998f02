#pragma once
// The serial dispatcher: one per open port. It owns the device, buffers both directions (the output
// queue grows rather than dropping bytes), and delivers triggers to the registered handlers on the
// thread that owns it (the UI thread): data waiting, timers run out, output buffer free or drained,
// modem status lines changed. Received data is always dispatched before timers, so a reply that is
// already waiting is never taken for a timeout.
#include "platform/comm/clock.h"
#include "platform/comm/serial_device.h"

#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace ov::comm {

// Trigger messages. The word parameter is the trigger's handle (0 for data); the long parameter
// carries the dispatcher's port handle in its high 16 bits.
inline constexpr std::uint32_t kTriggerAvail = 0x7E01;
inline constexpr std::uint32_t kTriggerTimer = 0x7E02;
inline constexpr std::uint32_t kTriggerStatus = 0x7E03;

using TriggerHandler = void (*)(std::uint32_t message, std::uint32_t wParam, std::int32_t lParam);

enum class StatusTriggerKind {
    OutputFree,  // fires once the output buffer has at least `value` bytes free
    OutputUsed,  // fires once the output buffer holds at most `value` bytes
    ModemStatus, // fires when a status line in the mask `value` (msCTS, msDSR, msRing, msDCD) changes
};

// Dispatch log entry types; the fax engine logs its machine steps as dltFax.
inline constexpr int dltTrigger = 1;
inline constexpr int dltUser = 10;
inline constexpr int dltFax = 11;

inline constexpr int kUserDataPointers = 10; // indices 1..10
inline constexpr int kDefaultMaxTriggers = 20;
// The size at which the trace and the dispatch log files are rolled over (a call adds about 50 KB).
inline constexpr std::uintmax_t kMaxCommFileBytes = 4u << 20;

class ComDispatcher : public QObject {
    Q_OBJECT
public:
    explicit ComDispatcher(QObject* parent = nullptr);
    ~ComDispatcher() override;

    // Opens the device; the buffers' sizes are what OutBuffFree and the output triggers count
    // against (the output queue itself grows as needed). 0 or a negative code.
    int Open(const std::string& path, const LineSettings& settings, std::size_t inSize = 8192,
             std::size_t outSize = 8192);
    // Writes the trace and dispatch log when they are on, then closes the device. Triggers and
    // handlers are kept, so a reopened port carries on.
    void Close();
    bool IsOpen() const { return device_.IsOpen(); }
    SerialDevice& Device() { return device_; }

    // The port list: each dispatcher has a handle from 1 up; trigger messages carry it.
    std::uint16_t ComHandle() const { return handle_; }
    std::int32_t HandleParam() const { return static_cast<std::int32_t>(std::uint32_t(handle_) << 16); }
    static ComDispatcher* FromHandle(std::uint16_t handle);
    static ComDispatcher* FromLParam(std::int32_t lParam);
    // False once the dispatcher has been destroyed.
    static bool IsLive(const ComDispatcher* dispatcher);

    // Line settings.
    int SetBaud(int baud) { return device_.SetBaud(baud); }
    int Baud() const { return device_.Baud(); }
    int EnableSWFlow() { return device_.SetSoftwareFlow(true); }
    int DisableSWFlow() { return device_.SetSoftwareFlow(false); }
    int SetHardwareFlow(bool on) { return device_.SetHardwareFlow(on); }
    int SetModemLines(bool dtr, bool rts);
    int SetDtr(bool on) { return device_.SetDtr(on); }
    int SetRts(bool on) { return device_.SetRts(on); }
    bool ModemLinesAvailable() const { return device_.ModemLinesAvailable(); }
    // Carrier present. Without modem lines the carrier is unknown and reported absent.
    bool CheckDCD();

    // Output. Each returns 0 or a negative code (port not open, device write error).
    int PutChar(char c);
    int PutString(std::string_view text);
    int PutBlock(const void* data, std::size_t size);
    std::size_t OutBuffUsed();
    std::size_t OutBuffFree();
    std::size_t OutSize() const { return outSize_; }
    std::size_t InSize() const { return inSize_; }
    void FlushOutBuffer();

    // Input.
    bool CharReady();
    // 0 and the next character, or fax::ecDeviceRead when none is waiting.
    int GetChar(char& c);
    // Looks at the character `offset` places ahead without taking it.
    bool PeekChar(char& c, std::size_t offset = 0);
    std::size_t InBuffUsed();
    void FlushInBuffer();

    // Triggers. Handles are 1..max for timer and status triggers together; no free slot gives -5001.
    int ChangeLengthTrigger(std::size_t length);
    int AddTimerTrigger();
    int RemoveTimerTrigger(int handle);
    int SetTimerTrigger(int handle, std::int64_t ticks, bool activate);
    int AddStatusTrigger(StatusTriggerKind kind);
    int RemoveStatusTrigger(int handle);
    int SetStatusTrigger(int handle, std::uint32_t value, bool activate);
    void SetMaxTriggers(int count) { maxTriggers_ = count; }
    int RegisterEventTriggerHandler(TriggerHandler handler);
    int DeregisterEventTriggerHandler(TriggerHandler handler);
    bool HandlerRegistered(TriggerHandler handler) const;

    // While busy no trigger reaches a handler; triggers that come due meanwhile are delivered
    // after the flag is cleared. Returns the previous state.
    bool SetEventBusy(bool busy);
    bool EventBusy() const { return busy_; }

    void SetDataPointer(void* data, int index);
    void* GetDataPointer(int index) const;

    // One pass of the dispatcher: move bytes between the buffers and the device, then deliver the
    // triggers that are due (unless busy or already inside a delivery).
    void ProcessCommunications();
    // Waits up to `ms` real milliseconds for input; when none came, the clock is told it idled.
    void WaitForInput(int ms);

    // Protocol trace of every byte in and out ("FAXCOMM.TRC") and the dispatch log ("FAXCOMM.LOG").
    // Both are appended to their files at Close and by the Dump calls. A file that has reached
    // kMaxCommFileBytes is renamed to its name + ".1" first (one previous copy is kept).
    void SetTracing(bool on, const std::string& file);
    void SetLogging(bool on, const std::string& file);
    bool Tracing() const { return tracing_; }
    bool Logging() const { return logging_; }
    void AddDispatchLogEntry(int type, int subtype, std::uint32_t data, std::string_view text = {});
    int DumpTrace();
    int DumpDispatchLog();

private:
    struct Trigger {
        enum class Kind { Free, Timer, OutputFree, OutputUsed, ModemStatus } kind = Kind::Free;
        bool armed = false;
        std::int64_t expireTicks = 0;
        std::uint32_t value = 0;
        unsigned lastStatus = 0;
    };
    struct TraceEntry {
        bool out;
        unsigned char byte;
    };
    struct LogEntry {
        std::int64_t ticks;
        int type;
        int subtype;
        std::uint32_t data;
        std::string text;
    };

    int AddTrigger(Trigger::Kind kind);
    Trigger* FindTrigger(int handle, bool timer);
    void Pump();
    void Dispatch();
    // Calls every handler; false when this dispatcher was destroyed meanwhile.
    bool Deliver(std::uint32_t message, std::uint32_t wParam);
    void UpdateNotifiers();
    void Trace(bool out, const char* data, std::size_t size);

    SerialDevice device_;
    std::uint16_t handle_ = 0;
    std::size_t inSize_ = 8192;
    std::size_t outSize_ = 8192;
    std::string in_;
    std::size_t inHead_ = 0;
    std::string out_;
    std::size_t outHead_ = 0;
    bool writeFailed_ = false;
    std::size_t lengthTrigger_ = 1;
    std::vector<Trigger> triggers_;
    int maxTriggers_ = kDefaultMaxTriggers;
    std::vector<TriggerHandler> handlers_;
    std::array<void*, kUserDataPointers + 1> data_{};
    bool busy_ = false;
    int dispatching_ = 0;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QTimer* poll_ = nullptr;
    bool tracing_ = false;
    bool logging_ = false;
    std::string traceFile_;
    std::string logFile_;
    std::vector<TraceEntry> trace_;
    std::vector<LogEntry> log_;
};

// Handles one round of waiting events for a blocking wait (by default QCoreApplication::processEvents).
// Tests replace it to act as a user would in the middle of a wait. Returns the previous hook.
using MessageHook = std::function<void()>;
MessageHook SetMessageHook(MessageHook hook);
void ProcessOneMessage();

} // namespace ov::comm
