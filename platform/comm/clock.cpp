/*
 * Routes all time reading and sleeping through one replaceable process-wide clock, with timers
 * kept as start and expiry ticks on it. Replacing the clock while a timer runs would compare ticks
 * counted from different starting points.
 */
#include "platform/comm/clock.h"

#include <chrono>
#include <thread>

namespace ov::comm {
namespace {
Clock* g_clock = nullptr;

SystemClock& TheSystemClock() {
    static SystemClock clock;
    return clock;
}
} // namespace

std::int64_t SystemClock::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::SleepMs(std::int64_t ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

Clock& CurrentClock() {
    return g_clock ? *g_clock : TheSystemClock();
}
void SetClock(Clock* clock) {
    g_clock = clock;
}

std::int64_t NowTicks() {
    // Rounds down: 1000 ms is 18 ticks.
    return MsToTicks(CurrentClock().NowMs());
}
void DelayMs(std::int64_t ms) {
    CurrentClock().SleepMs(ms);
}
void DelayTicks(std::int64_t ticks) {
    CurrentClock().SleepMs(TicksToMs(ticks));
}

void NewTimer(EventTimer& timer, std::int64_t ticks) {
    timer.startTicks = NowTicks();
    timer.expireTicks = timer.startTicks + ticks;
}

bool TimerExpired(const EventTimer& timer) {
    // The expiry tick itself counts as expired, so a timer of zero ticks has run out at once.
    return NowTicks() >= timer.expireTicks;
}
std::int64_t ElapsedTime(const EventTimer& timer) {
    return NowTicks() - timer.startTicks;
}

} // namespace ov::comm
