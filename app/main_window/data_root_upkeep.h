#pragma once
// The data root's upkeep at start-up, while this program holds the data root's lock: what an
// interrupted run left behind goes, and folders an older version left open are closed once.
// Only the program's own folders and files are touched: what a user keeps in the data root (their
// folders, their files, an exchange folder shared with others) stays as it is.
#include <filesystem>

namespace ov::app {

// In the folders the program keeps in `root` (the root itself, "Data", "SentFaxes", "Temp", ...;
// not their sub-folders) removes the temporary files an earlier run left when it ended in the
// middle of writing: files whose names platform::IsTemporaryName knows, and the files in "Temp".
// Only files last changed before `run_started` (this run's start) go: nothing this run writes.
// When no run of this version has locked `root` before (its lock file is missing or new), its
// own folders below the root lose group and other access. Links are neither followed nor changed.
void TidyDataRoot(const std::filesystem::path& root, std::filesystem::file_time_type run_started);

// When this process began (taken as the program is loaded).
std::filesystem::file_time_type RunStarted();

} // namespace ov::app
