#pragma once
// Icons from the desktop's icon theme, with the program's own where the theme has none.
#include <QIcon>
#include <QString>
#include <filesystem>

namespace ov::desktop {

// The theme's icon named `theme_name` (freedesktop icon names such as "document-print"); without
// a theme, or one that lacks it, the program's own: `fallback` + "-24.png" and "-48.png".
QIcon ThemeIcon(const QString& theme_name, const std::filesystem::path& fallback);

} // namespace ov::desktop
