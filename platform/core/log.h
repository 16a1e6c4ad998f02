#pragma once
// One log for the whole program: every failure that is not shown to the user leaves a line here.
#include <filesystem>
#include <string_view>

namespace ov::platform {

enum class LogLevel { Debug, Info, Warning, Error };

void Log(LogLevel level, std::string_view text);
inline void LogInfo(std::string_view text) { Log(LogLevel::Info, text); }
inline void LogWarning(std::string_view text) { Log(LogLevel::Warning, text); }
inline void LogError(std::string_view text) { Log(LogLevel::Error, text); }

// Also append every line to this file (empty path: stderr only).
void SetLogFile(const std::filesystem::path& file);

} // namespace ov::platform
