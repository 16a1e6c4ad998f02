#pragma once
// Runs a step of a handler; an exception leaves a log line naming the step and goes no further.
#include "platform/core/log.h"

#include <exception>
#include <string>

namespace ov::app {

template <class F>
bool Guarded(const std::string& what, F&& step, platform::LogLevel level = platform::LogLevel::Warning) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        platform::Log(level, what + ": " + e.what());
    } catch (...) {
        platform::Log(level, what + ": unknown exception");
    }
    return false;
}

} // namespace ov::app
