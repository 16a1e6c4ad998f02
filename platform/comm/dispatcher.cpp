/*
 * Moves bytes between a serial device and two memory buffers and calls the registered handlers
 * when a trigger comes due. Socket notifiers and a 10 ms poll timer lead to Pump, which does the
 * reading and writing, and then to Dispatch, which picks the due triggers and sends them out
 * through Deliver. UpdateNotifiers decides after each step whether the timer and the write
 * notifier need to run. A handler may call back into the dispatcher, close it or destroy it, so
 * the delivery path checks for that after each call. The port list and the message hook are shared
 * by the whole process.
 */
#include "platform/comm/dispatcher.h"

#include "platform/core/atomic_file.h"
#include "platform/core/log.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <poll.h>

namespace ov::comm {
namespace {

// Dispatchers by handle; a destroyed one leaves a hole so that handles are never reused while a
// trigger message might still carry them.
std::vector<ComDispatcher*>& PortList() {
    // Built on first use, so a dispatcher made during static initialisation still finds the list
    // ready.
    static std::vector<ComDispatcher*> list;
    return list;
}

MessageHook& Hook() {
    static MessageHook hook;
    return hook;
}

// Limits for the in-memory trace and log between dumps; when one is passed the oldest part is
// dropped and about half the limit stays.
constexpr std::size_t kMaxTraceEntries = 1 << 20;
constexpr std::size_t kMaxLogEntries = 100000;
// Modem lines and timers raise no event on the descriptor, so this interval bounds how late such a
// trigger is noticed while the event loop runs.
constexpr int kPollIntervalMs = 10;

// Printable ASCII stands for itself and any other byte becomes two hex digits in brackets: 65
// gives "A", 13 gives "[0D]", 127 gives "[7F]".
std::string ByteText(unsigned char b) {
    if (b >= 32 && b < 127) return std::string(1, static_cast<char>(b));
    char buf[8];
    std::snprintf(buf, sizeof buf, "[%02X]", b);
    return buf;
}

} // namespace

ComDispatcher::ComDispatcher(QObject* parent) : QObject(parent) {
    auto& list = PortList();
    list.push_back(this);
    // The handle is the list position plus one, so the first dispatcher gets 1 and 0 never names
    // one.
    handle_ = static_cast<std::uint16_t>(list.size());
    poll_ = new QTimer(this);
    poll_->setInterval(kPollIntervalMs);
    connect(poll_, &QTimer::timeout, this, [this] { ProcessCommunications(); });
}

ComDispatcher::~ComDispatcher() {
    // Close comes first so that a trace or log still in memory reaches its file before the members
    // go.
    Close();
    auto& list = PortList();
    if (handle_ >= 1 && handle_ <= list.size()) list[handle_ - 1] = nullptr;
}

// Gives nullptr for 0, for a handle not yet given out and for one whose dispatcher was destroyed.
ComDispatcher* ComDispatcher::FromHandle(std::uint16_t handle) {
    auto& list = PortList();
    if (handle < 1 || handle > list.size()) return nullptr;
    return list[handle - 1];
}

ComDispatcher* ComDispatcher::FromLParam(std::int32_t lParam) {
    // The inverse of HandleParam: handle 3 travels as 0x00030000, and the shift brings back 3.
    return FromHandle(static_cast<std::uint16_t>(std::uint32_t(lParam) >> 16));
}

bool ComDispatcher::IsLive(const ComDispatcher* dispatcher) {
    if (!dispatcher) return false;
    auto& list = PortList();
    // Only compares addresses and never follows the pointer, so it can be asked about a dispatcher
    // that is already destroyed.
    return std::find(list.begin(), list.end(), dispatcher) != list.end();
}

int ComDispatcher::Open(const std::string& path, const LineSettings& settings, std::size_t inSize,
                        std::size_t outSize) {
    // The old notifiers must go before the device reopens, or they would watch a descriptor that
    // is no longer open. If the open then fails, the dispatcher stays closed.
    Close();
    int rc = device_.Open(path, settings);
    if (rc != 0) return rc;
    inSize_ = inSize;
    outSize_ = outSize;
    readNotifier_ = new QSocketNotifier(device_.Fd(), QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] {
        // Unread bytes before the pump; an unchanged count afterwards means the wake-up brought no
        // data, which on a hung-up line would repeat without end.
        std::size_t before = in_.size() - inHead_;
        Pump();
        if (in_.size() - inHead_ == before && device_.HungUp()) {
            // A hung-up line stays readable for ever: stop listening and poll it instead.
            platform::LogWarning("serial: " + device_.Path() + " has hung up");
            readNotifier_->setEnabled(false);
            UpdateNotifiers();
        }
        Dispatch();
    });
    writeNotifier_ = new QSocketNotifier(device_.Fd(), QSocketNotifier::Write, this);
    // A serial line can nearly always take output, so this notifier would fire continuously if it
    // were on with nothing queued.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { ProcessCommunications(); });
    UpdateNotifiers();
    return 0;
}

void ComDispatcher::Close() {
    if (!device_.IsOpen()) return;
    // Both dumps run only for an open port; a second Close returns above and writes nothing.
    if (tracing_) DumpTrace();
    if (logging_) DumpDispatchLog();
    // Close may be called from a handler that one of the notifiers is running.
    for (QSocketNotifier* n : {readNotifier_, writeNotifier_}) {
        // Disabled before the descriptor closes, and deleted later because the notifier's own
        // signal may still be on the stack.
        n->setEnabled(false);
        n->deleteLater();
    }
    readNotifier_ = nullptr;
    writeNotifier_ = nullptr;
    device_.Close();
    in_.clear();
    inHead_ = 0;
    // Output not yet handed to the driver is discarded here; a caller that needs it sent must wait
    // for OutBuffUsed to reach 0 first.
    out_.clear();
    outHead_ = 0;
    poll_->stop();
}

int ComDispatcher::SetModemLines(bool dtr, bool rts) {
    // Both lines are tried even if the first fails, and the first error is the one reported.
    int rc = device_.SetDtr(dtr);
    int rc2 = device_.SetRts(rts);
    return rc != 0 ? rc : rc2;
}

bool ComDispatcher::CheckDCD() {
    return (device_.ModemStatus() & msDCD) != 0;
}

int ComDispatcher::PutChar(char c) {
    return PutBlock(&c, 1);
}
int ComDispatcher::PutString(std::string_view text) {
    return PutBlock(text.data(), text.size());
}

int ComDispatcher::PutBlock(const void* data, std::size_t size) {
    if (!device_.IsOpen()) return fax::ecDeviceWrite;
    if (outHead_ > 0 && outHead_ == out_.size()) {
        out_.clear();
        outHead_ = 0;
    }
    out_.append(static_cast<const char*>(data), size);
    // Cleared just before the pump so that the result tells of this call's write and not an
    // earlier one. A result of 0 means the bytes were accepted or queued, not that they have left
    // the port.
    writeFailed_ = false;
    Pump();
    return writeFailed_ ? fax::ecDeviceWrite : 0;
}

std::size_t ComDispatcher::OutBuffUsed() {
    Pump();
    // Counts what the driver still holds as well as the own queue, so 0 means that neither reports
    // anything waiting.
    return (out_.size() - outHead_) + device_.DriverOutputQueued();
}

std::size_t ComDispatcher::OutBuffFree() {
    std::size_t used = OutBuffUsed();
    // The queue may outgrow outSize_, and the unsigned subtraction would wrap: with 9000 bytes
    // used of 8192 the answer is 0.
    return used >= outSize_ ? 0 : outSize_ - used;
}

void ComDispatcher::FlushOutBuffer() {
    out_.clear();
    outHead_ = 0;
    device_.FlushOutput();
    UpdateNotifiers();
}

bool ComDispatcher::CharReady() {
    // The device is read only when the buffer is empty, which keeps reading character by character
    // cheap.
    if (inHead_ < in_.size()) return true;
    Pump();
    return inHead_ < in_.size();
}

int ComDispatcher::GetChar(char& c) {
    if (!CharReady()) return fax::ecDeviceRead;
    // Taking a character only moves the head index; the string is emptied once the last one is
    // gone, so nothing is shifted per call.
    c = in_[inHead_++];
    if (inHead_ == in_.size()) {
        in_.clear();
        inHead_ = 0;
    }
    return 0;
}

bool ComDispatcher::PeekChar(char& c, std::size_t offset) {
    // Pumps once if the wanted place is beyond the buffer; false then means it has not arrived
    // yet, and nothing is taken.
    if (inHead_ + offset >= in_.size()) Pump();
    if (inHead_ + offset >= in_.size()) return false;
    c = in_[inHead_ + offset];
    return true;
}

std::size_t ComDispatcher::InBuffUsed() {
    Pump();
    return in_.size() - inHead_;
}

void ComDispatcher::FlushInBuffer() {
    device_.FlushInput();
    in_.clear();
    inHead_ = 0;
}

int ComDispatcher::ChangeLengthTrigger(std::size_t length) {
    // A length of 0 is treated as 1, so a data trigger always needs at least one waiting byte.
    lengthTrigger_ = length == 0 ? 1 : length;
    return 0;
}

// Freed slots are used before the list grows, so a removed trigger's handle may come back for a
// new one, perhaps of another kind. The limit is checked only when the list would grow.
int ComDispatcher::AddTrigger(Trigger::Kind kind) {
    for (std::size_t i = 0; i < triggers_.size(); ++i) {
        if (triggers_[i].kind == Trigger::Kind::Free) {
            triggers_[i] = Trigger{kind};
            return static_cast<int>(i + 1);
        }
    }
    if (static_cast<int>(triggers_.size()) >= maxTriggers_) return fax::ecNoMoreTriggers;
    triggers_.push_back(Trigger{kind});
    return static_cast<int>(triggers_.size());
}

ComDispatcher::Trigger* ComDispatcher::FindTrigger(int handle, bool timer) {
    if (handle < 1 || handle > static_cast<int>(triggers_.size())) return nullptr;
    Trigger& t = triggers_[handle - 1];
    if (t.kind == Trigger::Kind::Free) return nullptr;
    // Timer and status triggers share one range of handles; this keeps a timer call from touching
    // a status trigger and the reverse.
    if ((t.kind == Trigger::Kind::Timer) != timer) return nullptr;
    return &t;
}

int ComDispatcher::AddTimerTrigger() {
    return AddTrigger(Trigger::Kind::Timer);
}

int ComDispatcher::RemoveTimerTrigger(int handle) {
    Trigger* t = FindTrigger(handle, true);
    if (!t) return fax::ecBadArgument;
    *t = Trigger{};
    return 0;
}

int ComDispatcher::SetTimerTrigger(int handle, std::int64_t ticks, bool activate) {
    Trigger* t = FindTrigger(handle, true);
    if (!t) return fax::ecBadArgument;
    t->armed = activate;
    // Negative ticks count as 0, which makes the timer due at the next dispatch. Setting an armed
    // timer again replaces its old expiry.
    t->expireTicks = NowTicks() + std::max<std::int64_t>(ticks, 0);
    UpdateNotifiers();
    return 0;
}

int ComDispatcher::AddStatusTrigger(StatusTriggerKind kind) {
    switch (kind) {
    case StatusTriggerKind::OutputFree:
        return AddTrigger(Trigger::Kind::OutputFree);
    case StatusTriggerKind::OutputUsed:
        return AddTrigger(Trigger::Kind::OutputUsed);
    case StatusTriggerKind::ModemStatus:
        return AddTrigger(Trigger::Kind::ModemStatus);
    }
    return fax::ecBadArgument;
}

int ComDispatcher::RemoveStatusTrigger(int handle) {
    Trigger* t = FindTrigger(handle, false);
    if (!t) return fax::ecBadArgument;
    *t = Trigger{};
    return 0;
}

int ComDispatcher::SetStatusTrigger(int handle, std::uint32_t value, bool activate) {
    Trigger* t = FindTrigger(handle, false);
    if (!t) return fax::ecBadArgument;
    t->armed = activate;
    t->value = value;
    // The present state of the watched lines is the baseline, so only a change after this call
    // fires the trigger.
    if (t->kind == Trigger::Kind::ModemStatus) t->lastStatus = device_.ModemStatus() & value;
    UpdateNotifiers();
    return 0;
}

int ComDispatcher::RegisterEventTriggerHandler(TriggerHandler handler) {
    if (!handler) return fax::ecBadArgument;
    // Registering a handler twice keeps one entry and still returns 0, so one deregistration
    // removes it.
    if (!HandlerRegistered(handler)) handlers_.push_back(handler);
    return 0;
}

int ComDispatcher::DeregisterEventTriggerHandler(TriggerHandler handler) {
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it == handlers_.end()) return fax::ecBadArgument;
    handlers_.erase(it);
    return 0;
}

bool ComDispatcher::HandlerRegistered(TriggerHandler handler) const {
    return std::find(handlers_.begin(), handlers_.end(), handler) != handlers_.end();
}

bool ComDispatcher::SetEventBusy(bool busy) {
    bool old = busy_;
    busy_ = busy;
    // Whatever came due while busy is delivered from the event loop, not from inside the caller.
    if (old && !busy) QTimer::singleShot(0, this, [this] { ProcessCommunications(); });
    return old;
}

void ComDispatcher::SetDataPointer(void* data, int index) {
    // Index 0 is left unused; the array has one extra element so that 1 to 10 index it directly.
    if (index >= 1 && index <= kUserDataPointers) data_[index] = data;
}

void* ComDispatcher::GetDataPointer(int index) const {
    return index >= 1 && index <= kUserDataPointers ? data_[index] : nullptr;
}

// Reads until the device has nothing more, then writes until the queue is empty or the driver is
// full. It calls no handler, so the query methods can use it without triggers firing inside them.
void ComDispatcher::Pump() {
    if (!device_.IsOpen()) return;
    char buf[4096];
    for (;;) {
        long n = device_.Read(buf, sizeof buf);
        // Data after a hang-up means the line is alive again, so the notifier switched off in
        // Open's read handler goes back on.
        if (n > 0 && readNotifier_ && !readNotifier_->isEnabled()) readNotifier_->setEnabled(true);
        if (n <= 0) break;
        Trace(false, buf, static_cast<std::size_t>(n));
        if (inHead_ > 0 && inHead_ == in_.size()) {
            in_.clear();
            inHead_ = 0;
        }
        in_.append(buf, static_cast<std::size_t>(n));
    }
    while (outHead_ < out_.size()) {
        long n = device_.Write(out_.data() + outHead_, out_.size() - outHead_);
        if (n < 0) {
            platform::LogWarning("serial: write to " + device_.Path() + " failed; output dropped");
            writeFailed_ = true;
            // The whole queue is dropped after a write error, otherwise each later pump would try
            // the same bytes again.
            out_.clear();
            outHead_ = 0;
            break;
        }
        // The driver is full; the rest stays queued and the write notifier resumes it.
        if (n == 0) break;
        Trace(true, out_.data() + outHead_, static_cast<std::size_t>(n));
        outHead_ += static_cast<std::size_t>(n);
    }
    if (outHead_ == out_.size()) {
        out_.clear();
        outHead_ = 0;
    }
    UpdateNotifiers();
}

void ComDispatcher::UpdateNotifiers() {
    if (writeNotifier_) writeNotifier_->setEnabled(outHead_ < out_.size());
    bool armed = std::any_of(triggers_.begin(), triggers_.end(), [](const Trigger& t) { return t.armed; });
    bool readLost = readNotifier_ && !readNotifier_->isEnabled();
    // Polling is needed while a trigger is armed, while the read notifier is off after a hang-up,
    // or while unread input waits for a handler, since the notifier does not report bytes already
    // taken from the device.
    bool wanted = device_.IsOpen() && (armed || readLost || (inHead_ < in_.size() && !handlers_.empty()));
    if (wanted && !poll_->isActive()) poll_->start();
    if (!wanted && poll_->isActive()) poll_->stop();
}

void ComDispatcher::ProcessCommunications() {
    Pump();
    Dispatch();
}

bool ComDispatcher::Deliver(std::uint32_t message, std::uint32_t wParam) {
    // Becomes null if a handler destroys this dispatcher; after that no member may be touched.
    QPointer<ComDispatcher> self(this);
    // A copy, because a handler may register or deregister others during the loop. One removed by
    // an earlier handler is skipped by the check below.
    std::vector<TriggerHandler> handlers = handlers_;
    for (TriggerHandler h : handlers) {
        if (!self) return false;
        if (!HandlerRegistered(h)) continue;
        if (logging_) AddDispatchLogEntry(dltTrigger, static_cast<int>(message & 0xFF), wParam);
        h(message, wParam, HandleParam());
    }
    return !self.isNull();
}

void ComDispatcher::Dispatch() {
    // The dispatching_ test stops a handler that runs the event loop from receiving nested
    // triggers.
    if (busy_ || dispatching_ > 0 || handlers_.empty() || !device_.IsOpen()) return;
    QPointer<ComDispatcher> self(this);
    ++dispatching_;
    auto done = [&] {
        if (self) {
            --dispatching_;
            UpdateNotifiers();
        }
    };
    // Data first: a reply already waiting must reach the handler before its reply timer does.
    for (int round = 0; round < 1000 && !busy_ && !handlers_.empty(); ++round) {
        // Keeps delivering while the handlers take bytes and enough remain. With 10 bytes waiting,
        // a length of 1 and a handler that takes 4 at a time, it is called at 10, 6 and 2. It
        // stops when the count has not fallen, and the round limit keeps a steady stream from
        // starving the timers.
        std::size_t before = in_.size() - inHead_;
        if (before == 0 || before < lengthTrigger_) break;
        if (!Deliver(kTriggerAvail, 0)) return;
        std::size_t after = in_.size() - inHead_;
        if (after == 0 || after >= before) break;
    }
    std::int64_t now = NowTicks();
    for (std::size_t i = 0; i < triggers_.size() && !busy_; ++i) {
        Trigger& t = triggers_[i];
        if (t.kind != Trigger::Kind::Timer || !t.armed || t.expireTicks > now) continue;
        // Disarmed before the call so that the handler can arm the same timer again. The handler
        // may also add triggers and move the vector, so t must not be used after Deliver.
        t.armed = false;
        if (!Deliver(kTriggerTimer, static_cast<std::uint32_t>(i + 1))) return;
    }
    for (std::size_t i = 0; i < triggers_.size() && !busy_; ++i) {
        Trigger& t = triggers_[i];
        if (!t.armed) continue;
        bool due = false;
        switch (t.kind) {
        case Trigger::Kind::OutputFree:
            due = OutBuffFree() >= t.value;
            break;
        case Trigger::Kind::OutputUsed:
            due = OutBuffUsed() <= t.value;
            break;
        case Trigger::Kind::ModemStatus: {
            unsigned status = device_.ModemStatus() & t.value;
            due = status != t.lastStatus;
            // Stored on every pass, so the next comparison is against the latest state and not the
            // one at arming.
            t.lastStatus = status;
            break;
        }
        default:
            break;
        }
        if (!due) continue;
        // Status triggers fire once, like timers, and must be set again by whoever wants the next
        // event.
        triggers_[i].armed = false;
        if (!Deliver(kTriggerStatus, static_cast<std::uint32_t>(i + 1))) return;
    }
    done();
}

void ComDispatcher::WaitForInput(int ms) {
    if (CharReady() || !device_.IsOpen()) return;
    pollfd p{device_.Fd(), POLLIN, 0};
    int n = ::poll(&p, 1, ms);
    if (n <= 0 || !(p.revents & POLLIN)) {
        // Nothing came, so the clock is told of the full wait; the same holds below when the line
        // was readable but gave no bytes.
        CurrentClock().Idled(ms);
        return;
    }
    Pump();
    if (inHead_ >= in_.size()) CurrentClock().Idled(ms);
}

void ComDispatcher::Trace(bool out, const char* data, std::size_t size) {
    if (!tracing_) return;
    for (std::size_t i = 0; i < size; ++i)
        trace_.push_back({out, static_cast<unsigned char>(data[i])});
    // Keeps the newest 524288 entries once there are more than 1048576, so trimming is rare and
    // not done for each byte.
    if (trace_.size() > kMaxTraceEntries) trace_.erase(trace_.begin(), trace_.end() - kMaxTraceEntries / 2);
}

void ComDispatcher::SetTracing(bool on, const std::string& file) {
    tracing_ = on;
    traceFile_ = file;
    // Turning tracing off discards what has not been dumped, so call DumpTrace first to keep it.
    // SetLogging behaves the same way.
    if (!on) trace_.clear();
}

void ComDispatcher::SetLogging(bool on, const std::string& file) {
    logging_ = on;
    logFile_ = file;
    if (!on) log_.clear();
}

void ComDispatcher::AddDispatchLogEntry(int type, int subtype, std::uint32_t data, std::string_view text) {
    if (!logging_) return;
    if (log_.size() >= kMaxLogEntries) log_.erase(log_.begin(), log_.begin() + kMaxLogEntries / 2);
    log_.push_back({NowTicks(), type, subtype, data, std::string(text)});
}

int ComDispatcher::DumpTrace() {
    if (traceFile_.empty()) return fax::ecBadArgument;
    std::FILE* f = ov::platform::AppendToRolledFile(traceFile_, kMaxCommFileBytes);
    if (!f) return fax::ecAccessDenied;
    // One line per run of bytes in one direction.
    std::size_t i = 0;
    while (i < trace_.size()) {
        bool out = trace_[i].out;
        std::string line = out ? "Write: " : "Read : ";
        // A line starts with 7 characters and closes once it reaches 100, so a long run continues
        // on a new line with the same prefix. Writing "ATZ" and a carriage return gives "Write:
        // ATZ[0D]".
        while (i < trace_.size() && trace_[i].out == out && line.size() < 100)
            line += ByteText(trace_[i++].byte);
        line += '\n';
        std::fputs(line.c_str(), f);
    }
    // Emptied so that the next dump appends only newer bytes; if the file could not be opened the
    // entries are kept.
    trace_.clear();
    bool ok = std::fclose(f) == 0;
    return ok ? 0 : fax::ecDeviceWrite;
}

int ComDispatcher::DumpDispatchLog() {
    if (logFile_.empty()) return fax::ecBadArgument;
    std::FILE* f = ov::platform::AppendToRolledFile(logFile_, kMaxCommFileBytes);
    if (!f) return fax::ecAccessDenied;
    for (const LogEntry& e : log_) {
        std::fprintf(f, "%10lld  type %2d  sub %4d  data %8u  %s\n", static_cast<long long>(e.ticks), e.type,
                     e.subtype, e.data, e.text.c_str());
    }
    log_.clear();
    bool ok = std::fclose(f) == 0;
    return ok ? 0 : fax::ecDeviceWrite;
}

MessageHook SetMessageHook(MessageHook hook) {
    // The old hook is handed back so that the caller can restore it; an empty hook brings back the
    // default event processing.
    MessageHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}

void ProcessOneMessage() {
    if (Hook()) {
        Hook()();
        return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace ov::comm
