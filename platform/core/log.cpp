/*
 * Formats each message as one timestamped line and writes it to stderr, to an optional file, or to
 * both, with one mutex guarding the writes and the file handle.
 */
#include "platform/core/log.h"

#include "platform/core/atomic_file.h"

#include <QDateTime>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace ov::platform {
namespace {
std::mutex g_mutex;
std::FILE* g_file = nullptr;

const char* LevelName(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    }
    return "?";
}
} // namespace

void Log(LogLevel level, std::string_view text) {
    std::string line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
    line += ' ';
    line += LevelName(level);
    line += ": ";
    line += text;
    line += '\n';
    std::lock_guard lock(g_mutex);
    // Debug and Info reach stderr only when the variable is set, even to an empty value; the file
    // takes every level.
    if (level >= LogLevel::Warning || std::getenv("OV_LOG_VERBOSE")) std::fputs(line.c_str(), stderr);
    if (g_file) {
        std::fputs(line.c_str(), g_file);
        // Flushing each line keeps it from being lost in the buffer if the program crashes.
        std::fflush(g_file);
    }
}

void SetLogFile(const std::filesystem::path& file) {
    // Held across close and reopen, so no Log call can write to a closed handle.
    std::lock_guard lock(g_mutex);
    if (g_file) std::fclose(g_file);
    g_file = file.empty() ? nullptr : AppendToPrivateFile(file);
}

} // namespace ov::platform
