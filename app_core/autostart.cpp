/*
 * Adds or removes one desktop file in the user's autostart folder. Both operations take the path
 * from AutoStartFile, so they meet at the same file while the environment stays the same, and an
 * empty path makes them return without a log line. Adding writes the complete text anew, so a
 * repeated call also refreshes the program path.
 */
#include "app_core/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include "platform/core/atomic_file.h"
#include "platform/core/log.h"

namespace ov::app {
namespace fs = std::filesystem;

namespace {

fs::path ConfigHome() {
    // A variable that is set but empty counts as unset, and the next choice is tried.
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && *v) return v;
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
    return {};
}

// The installed program; a program run from its build folder starts itself from there.
fs::path ProgramFile() {
    std::error_code ec;
    if (fs::exists(OV_INSTALLED_PROGRAM, ec)) return OV_INSTALLED_PROGRAM;
    // This link names the running executable whatever the working directory is; if it cannot be
    // read, the installed path is used after all.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(OV_INSTALLED_PROGRAM) : self;
}

// A desktop entry's Exec argument in double quotes, with its reserved characters escaped.
std::string QuoteExec(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        // Inside double quotes these four would end or alter the argument: a$b becomes a\$b.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

fs::path AutoStartFile() {
    fs::path home = ConfigHome();
    return home.empty() ? fs::path() : home / "autostart" / "orvanefax.desktop";
}

void AddAutoStartEntry() {
    const fs::path file = AutoStartFile();
    if (file.empty()) return;
    // Folders made here are 0700, as the desktop's own folders under the config home are.
    std::error_code ec;
    if (!platform::CreatePrivateDirectories(file.parent_path(), ec)) {
        platform::LogWarning("Cannot write the autostart entry " + file.string() + ": " + ec.message());
        return;
    }
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Orvane Fax 2000\n"
                              "Exec=" +
                              QuoteExec(ProgramFile().string()) +
                              "\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    if (!platform::ReplaceFileContents(file, entry))
        platform::LogWarning("Cannot write the autostart entry " + file.string() + ": " +
                             std::strerror(errno));
}

void RemoveAutoStartEntry() {
    const fs::path file = AutoStartFile();
    if (file.empty()) return;
    std::error_code ec;
    // A missing file is no error for fs::remove, so removing the entry twice logs nothing.
    fs::remove(file, ec);
    if (ec) platform::LogWarning("Cannot remove the autostart entry " + file.string() + ": " + ec.message());
}

} // namespace ov::app
