#pragma once
// The "start with the desktop session" entry: an XDG autostart file
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) named "orvanefax.desktop".
#include <filesystem>

namespace ov::app {

std::filesystem::path AutoStartFile();
// Both log a warning and do nothing else when the folder or file cannot be written.
void AddAutoStartEntry();
void RemoveAutoStartEntry();

} // namespace ov::app
