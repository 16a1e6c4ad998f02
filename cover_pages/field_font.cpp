#include "cover_pages/field_font.h"

#include "cover_pages/page_geometry.h"
#include "platform/core/text_codec.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <array>

namespace ov::cover {
namespace {

// Resolution of the pixel heights of a template without one: 8 points are 11 pixels.
constexpr double kDefaultDpi = 96;

// The classic system palette by system colour index (0x00RRGGBB here).
constexpr std::array<std::uint32_t, 31> kSystemColours = {
    0xC0C0C0, // scroll bar
    0x008080, // desktop
    0x000080, // active caption
    0x808080, // inactive caption
    0xC0C0C0, // menu
    0xFFFFFF, // window
    0x000000, // window frame
    0x000000, // menu text
    0x000000, // window text
    0xFFFFFF, // caption text
    0xC0C0C0, // active border
    0xC0C0C0, // inactive border
    0x808080, // application workspace
    0x000080, // highlight
    0xFFFFFF, // highlight text
    0xC0C0C0, // button face
    0x808080, // button shadow
    0x808080, // grey text
    0x000000, // button text
    0xC0C0C0, // inactive caption text
    0xFFFFFF, // button highlight
    0x000000, // 3D dark shadow
    0xDFDFDF, // 3D light
    0x000000, // tooltip text
    0xFFFFE1, // tooltip background
    0x000000, // (unused)
    0x0000FF, // hot-tracked item
    0x1084D0, // active caption gradient
    0xB5B5B5, // inactive caption gradient
    0x000080, // menu highlight
    0xC0C0C0, // menu bar
};

} // namespace

double ScreenDpi() {
    const QScreen* screen = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    return screen && screen->logicalDotsPerInchY() > 0 ? screen->logicalDotsPerInchY() : kDefaultDpi;
}

QColor TemplateColour(std::uint32_t colour) {
    if ((colour & 0xFF000000u) == 0x80000000u) {
        const std::uint32_t index = colour & 0xFFFFFFu;
        return index < kSystemColours.size() ? QColor::fromRgb(kSystemColours[index]) : QColor(Qt::black);
    }
    return QColor(int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF));
}

std::uint32_t ColourRef(const QColor& colour) {
    const QColor c = colour.toRgb();
    return std::uint32_t(c.red()) | std::uint32_t(c.green()) << 8 | std::uint32_t(c.blue()) << 16;
}

QFont FontFromRecord(const FieldFontRecord& record, bool height_last) {
    QFont font(platform::FromCp1252(record.Name));
    font.setBold(record.Bold);
    font.setItalic(record.Italic);
    font.setUnderline(record.Underline);
    font.setStrikeOut(record.StrikeOut);
    if (record.Pitch == 2) font.setFixedPitch(true);
    const int points = std::clamp(record.Size, 1, kMaxFontPixels);
    if (!height_last || record.Height == 0) {
        font.setPointSizeF(points);
        if (height_last) font.setPixelSize(Round(points * kDefaultDpi / 72));
        return font;
    }
    // A negative height is the character height alone; a positive one the whole cell, leading
    // included, which is scaled down to the character height this font has for it.
    double pixels = record.Height < 0 ? -double(record.Height) : double(record.Height);
    pixels = std::min(pixels, double(kMaxFontPixels));
    if (record.Height > 0) {
        font.setPixelSize(100);
        const double cell = QFontMetricsF(font).height();
        if (cell > 0) pixels = pixels * 100 / cell;
    }
    font.setPixelSize(std::clamp(Round(pixels), 1, kMaxFontPixels));
    return font;
}

void StoreFont(const QFont& font, FieldFontRecord& record) {
    record.Name = platform::ToCp1252(font.family());
    if (record.Name.size() > 255) record.Name.resize(255);
    const double dpi = ScreenDpi();
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72 / dpi;
    record.Size = Round(points);
    record.Height = font.pixelSize() > 0 ? -font.pixelSize() : -Round(points * dpi / 72);
    record.Pitch = font.fixedPitch() ? 2 : 0;
    record.Bold = font.bold();
    record.Italic = font.italic();
    record.Underline = font.underline();
    record.StrikeOut = font.strikeOut();
}

} // namespace ov::cover
