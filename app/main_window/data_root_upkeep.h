#pragma once
// The data root's upkeep at start-up, while this program holds the data root's lock: what the
// program keeps there is private to the user, and what an interrupted run left behind goes.
#include <filesystem>
#include <string>

namespace ov::app {

// Takes group and other access away from `root` and from every folder and file in it (files
// from older versions, or copied in with open modes, become 0600 and folders 0700), and removes
// the temporary files of rewrites that never finished. Links are neither followed nor changed.
void TidyDataRoot(const std::filesystem::path& root);

// True for the name of a temporary file that a rewrite of one of the program's own files leaves
// when the program ends in the middle: "." + the file's name + "." + six letters or digits.
bool IsStaleTemporaryName(const std::string& name);

} // namespace ov::app
