#pragma once
// Text to fax pages: the line reader, tab expansion, page breaks by line count and form feed,
// and the two ways of drawing a text line: the program's bitmap fax font, or a system font.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <QFont>
#include <QImage>

#include "fax_documents/fax_converter.h"
#include "fax_documents/line_reader.h"

namespace ov::docs {

enum class TFaxFont { ffStandard, ffSmall };

// The fax font file: 16384 bytes, small glyphs (12 x 8) at 0, standard glyphs (20 x 16) at 4096.
inline constexpr const char* kFaxFontFileName = "VEVOZ.ADA";
inline constexpr std::size_t kFaxFontFileSize = 16384;
inline constexpr std::size_t kFontBufferSize = 24576; // 256 glyphs of the fine standard font
inline constexpr std::size_t kTextLineSize = 256;     // characters, the terminator included
inline constexpr std::size_t kMaxPendingText = 255;
// A system font needs at most this many bytes for one text line.
inline constexpr std::size_t kMaxEnhancedLineBytes = 65536;

struct TextConverterData : ConverterUserData {
    bool IsEnhanced = false;
    std::uint32_t TabStop = 4;
    std::uint32_t LinesPerPage = 0; // 0: no automatic page break
    std::unique_ptr<TLineReader> Reader;
    std::uint32_t LinesOnPage = 0;
    std::uint32_t CurrentRow = 0; // raster row (from 1) of TextLine to produce next; 0: read a line
    std::string TextLine;         // after tab expansion, at most 255 characters
    std::string PendingText;      // the rest of a line after a form feed
    bool HasPending = false;
    // Font metrics: bytes per glyph, glyph width, bytes per glyph row, rows per glyph (for a
    // system font: rows per text line).
    std::uint32_t BytesPerGlyph = 0;
    std::uint32_t GlyphWidth = 0;
    std::uint32_t BytesPerRow = 0;
    std::uint32_t GlyphRows = 0;
    bool FontLoaded = false;
    std::uint8_t FontBuffer[kFontBufferSize] = {};
    // System font: the line picture (one text line high) and its bits, 1 = black.
    QFont EnhFont;
    QImage LineBitmap;
    std::uint32_t BitmapRowBytes = 0;
    std::uint32_t BitmapBufferSize = 0;
    std::unique_ptr<std::uint8_t[]> BitmapBits;
    std::uint32_t ReadOffset = 0;
};

// Converters for text in the bitmap fax font and in a system font (default extension "TXT",
// tab stop 4).
std::unique_ptr<FaxConverterData> InitTextConverter();
std::unique_ptr<FaxConverterData> InitTextExConverter();
void DoneTextConverter(std::unique_ptr<FaxConverterData>& cvt);
void DoneTextExConverter(std::unique_ptr<FaxConverterData>& cvt);

TextConverterData& TextData(FaxConverterData& cvt);

// Ignored when n is 0.
void SetTabStop(FaxConverterData& cvt, std::uint32_t n);
void SetLinesPerPage(FaxConverterData& cvt, std::uint32_t n);

// Loads the glyphs of the size asked for (48: standard, anything else: small) from the fax font
// installed with the program; fine doubles every glyph row. The file name is not used. Returns 0
// or -8052.
int LoadFaxFont(FaxConverterData& cvt, const std::string& fontFile, std::uint32_t size, bool fine);
// Uses a system font (point size doubled at fine resolution). Returns 0, or -8055 when one text
// line would need more than 65536 bytes or more than 255 rows.
int SetEnhancedFont(FaxConverterData& cvt, const QFont& font, bool fine);

// Puts raster row `row` (from 1) of the text into the buffer from its first pixel: the bitmap
// font ORs glyph bits into it, a system font copies the row. Rows beyond the line's height leave
// the buffer unchanged, and nothing is written past bufferSize bytes.
void RasterizeTextLine(FaxConverterData& cvt, const std::string& text, std::uint32_t row,
                       std::uint8_t* buffer, std::size_t bufferSize);

// Expands tabs to the next multiple of tabStop (columns from 0); the result is cut at maxLength.
std::string ExpandTabs(const std::string& text, std::uint32_t tabStop, std::size_t maxLength);

// The fax font file installed with the program, found without regard to case.
std::string FaxFontPath();

} // namespace ov::docs
