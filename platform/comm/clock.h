#pragma once
// Time for the serial dispatcher and the fax engine: 55-ms ticks for triggers and reply waits,
// milliseconds for short busy pauses. The clock is process-wide and replaceable, so that tests
// can run minute-long modem timeouts in a fraction of a second.
#include <cstdint>

namespace ov::comm {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary fixed start; never goes backwards.
    virtual std::int64_t NowMs() = 0;
    // A busy pause: returns after the clock has moved on by `ms`.
    virtual void SleepMs(std::int64_t ms) = 0;
    // Called after a wait for input that lasted `ms` real milliseconds without any input arriving.
    virtual void Idled(std::int64_t ms) = 0;
};

// The real clock: std::chrono::steady_clock and real sleeps.
class SystemClock : public Clock {
public:
    std::int64_t NowMs() override;
    void SleepMs(std::int64_t ms) override;
    void Idled(std::int64_t) override {}
};

// The clock every dispatcher and the fax engine use. Without a call to SetClock it is a SystemClock.
Clock& CurrentClock();
// Installs another clock (nullptr: back to the system clock). The caller keeps ownership.
void SetClock(Clock* clock);

// A tick is 92/1675 s (about 54.9 ms): seconds x 1675 div 92, so 182 ticks are 10 s, 1092 ticks 60 s.
constexpr std::int64_t SecsToTicks(std::int64_t seconds) {
    return seconds * 1675 / 92;
}
// Back to whole seconds, to the nearest: TicksToSecs(SecsToTicks(s)) is s.
constexpr std::int64_t TicksToSecs(std::int64_t ticks) {
    return (ticks * 92 + 837) / 1675;
}
constexpr std::int64_t TicksToMs(std::int64_t ticks) {
    return ticks * 92000 / 1675;
}
constexpr std::int64_t MsToTicks(std::int64_t ms) {
    return ms * 1675 / 92000;
}

// Ticks of the current clock.
std::int64_t NowTicks();
// Busy pauses on the current clock (no events are processed meanwhile).
void DelayMs(std::int64_t ms);
void DelayTicks(std::int64_t ticks);

// A local timer of a blocking wait: started with a length in ticks, expired once it has run out.
struct EventTimer {
    std::int64_t startTicks = 0;
    std::int64_t expireTicks = 0;
};
void NewTimer(EventTimer& timer, std::int64_t ticks);
bool TimerExpired(const EventTimer& timer);
// Ticks since the timer was started.
std::int64_t ElapsedTime(const EventTimer& timer);

} // namespace ov::comm
