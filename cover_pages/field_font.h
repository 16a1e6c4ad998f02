#pragma once
// A text field's font record as a Qt font and colour, and back.
#include "cover_pages/cover_template.h"

#include <QColor>
#include <QFont>

namespace ov::cover {

// 0x00BBGGRR as it stands; a system-colour reference 0x800000nn as the colour the system palette
// gives colour nn on a white sheet (window text black, and so on). Fields are drawn on paper, so
// the classic light palette is used whatever the desktop's theme is.
QColor TemplateColour(std::uint32_t colour);
// 0x00BBGGRR of a colour.
std::uint32_t ColourRef(const QColor& colour);

// Logical dots per inch of the screen the designer shows fonts on (96 without a screen); stored
// pixel heights are screen pixels at this resolution.
double ScreenDpi();

// Largest character height in pixels a template may ask for (more is taken as this).
inline constexpr int kMaxFontPixels = 1000;

// The font of a record: face name, styles exactly as stored, and its size from either the stored
// pixel height (`height_last`: the send-time renderer) or the point size (the designer).
QFont FontFromRecord(const FieldFontRecord& record, bool height_last);
// Fills the face name, point size, pixel height (screen pixels, negative: without internal
// leading), pitch and styles of `record` from `font`; charset and colour stay.
void StoreFont(const QFont& font, FieldFontRecord& record);

} // namespace ov::cover
