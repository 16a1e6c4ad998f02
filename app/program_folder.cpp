#include "app/program_folder.h"

#include "app_core/settings.h"
#include "platform/core/data_root.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"

namespace ov::app {
namespace fs = std::filesystem;

fs::path ProgramFolder() {
    const std::string& dir = Globals().ProgramDir;
    return dir.empty() ? platform::DataRoot() : fs::path(dir);
}

void ClearDataFolder(const std::string& name) {
    fs::path root = ProgramFolder();
    auto base = platform::SafeBaseName(name);
    if (!base || *base != name || !root.is_absolute()) {
        platform::LogWarning("Not a working folder to empty: \"" + name + "\"");
        return;
    }
    fs::path folder = root / name;
    if (!platform::IsInside(root, folder)) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // Sub-folders stay; a link is removed itself, never what it points to.
        if (it->symlink_status(entry_ec).type() == fs::file_type::directory) continue;
        fs::remove(it->path(), entry_ec);
    }
    fs::remove(folder, ec); // only when it is empty now
}

} // namespace ov::app
