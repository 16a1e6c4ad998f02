/*
 * Finds the program folder, empties its working folders and picks names for new documents. Both
 * the emptying and the naming start from ProgramFolder, so they follow the settings as soon as
 * ProgramDir is filled in.
 */
#include "app/program_folder.h"

#include "app/guarded.h"
#include "app_core/clock.h"
#include "app_core/data_files.h"
#include "app_core/settings.h"
#include "platform/core/atomic_file.h"
#include "platform/core/data_root.h"
#include "platform/core/file_names.h"
#include "platform/core/log.h"

#include <cstdio>

namespace ov::app {
namespace fs = std::filesystem;

std::string TiffTwin(const std::string& apf) {
    return fs::path(apf).replace_extension(".tif").string();
}

fs::path ProgramFolder() {
    const std::string& dir = Globals().ProgramDir;
    return dir.empty() ? platform::DataRoot() : fs::path(dir);
}

void ClearDataFolder(const std::string& name) {
    fs::path root = ProgramFolder();
    auto base = platform::SafeBaseName(name);
    // A name that the base-name helper would change is refused rather than corrected. The root
    // must be absolute, because a relative one would make the deletion depend on the current
    // directory.
    if (!base || *base != name || !root.is_absolute()) {
        platform::LogWarning("Not a working folder to empty: \"" + name + "\"");
        return;
    }
    fs::path folder = root / name;
    if (!platform::IsInside(root, folder)) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Each entry has its own error code: a file that cannot be deleted must not set the one
        // that ends the loop.
        std::error_code entry_ec;
        // Sub-folders stay; a link is removed itself, never what it points to.
        if (it->symlink_status(entry_ec).type() == fs::file_type::directory) continue;
        fs::remove(it->path(), entry_ec);
    }
    fs::remove(folder, ec); // only when it is empty now
}

std::string NewDocumentFileName(bool copying, bool scanning) {
    std::string name;
    Guarded(
        "Naming a new document",
        [&] {
            const char* folder_name = copying ? "Copies" : scanning ? "Scanning" : "SentFaxes";
            const char* prefix = copying ? "Copy" : scanning ? "Scan" : "Fax";
            const fs::path folder = ProgramFolder() / folder_name;
            std::error_code made;
            // The exception leaves `name` empty, which is what tells the caller that no name was
            // found.
            if (!platform::CreatePrivateDirectories(folder, made))
                throw fs::filesystem_error("cannot create", folder, made);
            int n = NextDocumentFileNumber();
            // The number stored is the one the search starts from. If it is 7 and the names with
            // 00007 and 00008 are taken, the document gets 00009 while 7 stays stored.
            StoreDocumentFileNumber(n);
            const std::string day = DayKey(CurrentDateTime().date());
            for (;; ++n) {
                char number[16];
                std::snprintf(number, sizeof number, "%05d", n);
                fs::path candidate = folder / (std::string(prefix) + day + number + ".tif");
                // A print job's APF file lives beside its TIFF file under the same name: neither
                // may be taken over.
                std::error_code ec;
                if (fs::exists(candidate, ec) ||
                    fs::exists(fs::path(candidate).replace_extension(".apf"), ec))
                    continue;
                name = candidate.string();
                break;
            }
        },
        platform::LogLevel::Error);
    return name;
}

} // namespace ov::app
