#pragma once
// The data root's upkeep at start-up, while this program holds the data root's lock: what the
// program keeps there is private to the user, and what an interrupted run left behind goes.
#include <filesystem>
#include <string>

namespace ov::app {

// Takes group and other access away from `root` and from every folder and file in it (files
// from older versions, or copied in with open modes, become 0600 and folders 0700), and removes
// the temporary files that an earlier run left when it ended in the middle of writing: files of
// the shapes IsStaleTemporaryName knows, and the files in the "Temp" folder. Only files last
// changed before `run_started` (this run's start) go: nothing this run writes. Links are neither
// followed nor changed.
void TidyDataRoot(const std::filesystem::path& root, std::filesystem::file_time_type run_started);

// When this process began (taken as the program is loaded).
std::filesystem::file_time_type RunStarted();

// True for the name of a temporary file of the program's own: "." + a file's name + "." + six
// letters or digits (a file written whole beside its name: a rewrite, a print job's document, a
// TIFF document, a download), a history archive's name ("SentFaxes.zip", "RecvFaxes.zip") + "." +
// six letters or digits (an archive being written), and ".ov-unzip-" + six letters or digits (a
// file being extracted).
bool IsStaleTemporaryName(const std::string& name);

} // namespace ov::app
