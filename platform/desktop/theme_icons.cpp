/*
 * Prefers the desktop theme's icon and otherwise builds one icon from two PNG files whose names
 * start with the fallback path.
 */
#include "platform/desktop/theme_icons.h"

namespace ov::desktop {

QIcon ThemeIcon(const QString& theme_name, const std::filesystem::path& fallback) {
    if (QIcon::hasThemeIcon(theme_name)) return QIcon::fromTheme(theme_name);
    QIcon own;
    for (const char* size : {"-24.png", "-48.png"})
        own.addFile(QString::fromStdString(fallback.string() + size));
    return own;
}

} // namespace ov::desktop
