/*
 * Gives the local time from a replaceable function; the mutex stays locked while that function
 * runs, so it must not call back in here.
 */
#include "app_core/clock.h"

#include <mutex>

namespace ov::app {
namespace {
std::mutex g_mutex;
std::function<QDateTime()> g_clock;
} // namespace

QDateTime CurrentDateTime() {
    std::lock_guard lock(g_mutex);
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

void SetClockForTesting(std::function<QDateTime()> clock) {
    std::lock_guard lock(g_mutex);
    g_clock = std::move(clock);
}

} // namespace ov::app
