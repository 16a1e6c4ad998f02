#pragma once
// A clock for fast tests: pauses return at once, and every idle wait for input moves time on by a
// fixed step, so that a 10-second reply timeout passes in a few hundred real milliseconds.
#include "platform/comm/clock.h"

#include <atomic>

namespace ov::test {

class FakeClock : public ov::comm::Clock {
public:
    explicit FakeClock(std::int64_t idleStepMs = 20) : idleStep_(idleStepMs) {}
    std::int64_t NowMs() override { return now_.load(); }
    void SleepMs(std::int64_t ms) override {
        if (ms > 0) now_ += ms;
    }
    void Idled(std::int64_t) override { now_ += idleStep_; }
    void Advance(std::int64_t ms) { now_ += ms; }

private:
    std::atomic<std::int64_t> now_{1000000};
    std::int64_t idleStep_;
};

// Installs a FakeClock for the lifetime of the scope.
class FakeClockScope {
public:
    explicit FakeClockScope(std::int64_t idleStepMs = 20) : clock_(idleStepMs) {
        ov::comm::SetClock(&clock_);
    }
    ~FakeClockScope() { ov::comm::SetClock(nullptr); }
    FakeClock& clock() { return clock_; }

private:
    FakeClock clock_;
};

} // namespace ov::test
