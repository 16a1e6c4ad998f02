#pragma once
// The program folder, its working folders and the names of the documents in them.
#include <filesystem>
#include <string>

namespace ov::app {

// The program folder: the settings' ProgramDir, or the data root before the settings are read.
std::filesystem::path ProgramFolder();
// Empties the folder program folder + `name`: deletes the files in it (sub-folders and files that
// cannot be deleted stay), then removes the folder when it is empty. Failures are silent. A name
// that is empty, not a plain folder name, or leads outside the program folder empties nothing.
void ClearDataFolder(const std::string& name);
// The next free document file name (".tif") in "Copies" (copying), "Scanning" (scanning) or
// "SentFaxes" of the program folder; empty on failure (logged).
std::string NewDocumentFileName(bool copying, bool scanning);
// The TIFF document beside a fax file: its name with ".tif" for its extension.
std::string TiffTwin(const std::string& apf);

} // namespace ov::app
