/*
 * Turns a text file into fax raster rows, one row per call, through the callbacks handed to
 * InitFaxConverter. TextGetLine reads a line, cuts it at a form feed, expands its tabs and keeps
 * it in TextConverterData while CurrentRow counts through its raster rows. RasterizeTextLine draws
 * each row, either from the glyph table filled by LoadFaxFont or from a one-line picture drawn
 * with the font given to SetEnhancedFont. One of these two must have succeeded before rows are
 * fetched: until then GlyphRows is 0 and no pixel is drawn.
 */
#include "fax_documents/text_converter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <endian.h>
#include <fstream>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include "platform/core/data_root.h"
#include "platform/core/fax_errors.h"
#include "platform/core/file_names.h"
#include "platform/core/text_codec.h"

namespace ov::docs {

namespace {

// Where one glyph set lies in the font file and how its glyphs are packed. Glyph rows are padded
// to whole bytes, so bytesPerGlyph must equal bytesPerRow * rows: 2 * 8 = 16 for the small font, 3
// * 16 = 48 for the standard one.
struct FontLayout {
    std::size_t offset;
    std::uint32_t bytesPerGlyph, width, bytesPerRow, rows;
};
constexpr FontLayout kSmallFont{0, 16, 12, 2, 8};
constexpr FontLayout kStandardFont{4096, 48, 20, 3, 16};

// The stream is tested before anything in t changes, so a failed open leaves the previous reader
// and its position alone. On success CurrentRow = 0 makes the next TextGetLine call read a line.
// Font, tab stop and lines per page are kept from one file to the next.
int TextOpen(FaxConverterData& cvt, const std::string& fileName) {
    TextConverterData& t = TextData(cvt);
    auto stream = std::make_unique<std::ifstream>(fileName, std::ios::binary);
    if (!*stream) return fax::FaxIoError(errno, fax::ecFileNotFound);
    t.Reader = std::make_unique<TLineReader>(std::move(stream));
    t.LinesOnPage = 0;
    t.CurrentRow = 0;
    t.HasPending = false;
    t.PendingText.clear();
    t.TextLine.clear();
    return 0;
}

// Without a reader TextGetLine returns ecInvalidHandle. The font and the page settings stay for
// the next TextOpen.
void TextClose(FaxConverterData& cvt) {
    TextData(cvt).Reader.reset();
}

// Both divisions round down on their own, so part of a glyph in the margin is not counted: 1728
// pixels, a margin of 50 and 20-pixel glyphs give 86 - 2 = 84. With no bitmap font loaded the
// width is 0 and so is the result.
std::uint32_t MaxGlyphs(const FaxConverterData& cvt, const TextConverterData& t) {
    if (t.GlyphWidth == 0) return 0;
    const std::uint32_t all = cvt.ResWidth() / t.GlyphWidth;
    const std::uint32_t margin = cvt.LeftMargin() / t.GlyphWidth;
    return all > margin ? all - margin : 0;
}

// One raster row per call; a new text line is taken when the last one is done.
int TextGetLine(FaxConverterData& cvt, std::uint8_t* data, std::uint32_t& len, bool& endOfPage,
                bool& morePages) {
    TextConverterData& t = TextData(cvt);
    if (!t.Reader) return fax::ecInvalidHandle;
    if (t.CurrentRow == 0) {
        if (t.Reader->AtEof() && !t.HasPending) {
            // Only len is set here; data is not written, so the row is whatever the caller's
            // buffer held.
            if (cvt.CurrLine == 1) { // an empty page still gets one white line
                len = cvt.ResWidth() / 8;
                endOfPage = false;
                morePages = false;
                return 0;
            }
            endOfPage = true;
            morePages = false;
            return 0;
        }
        std::string line;
        bool afterFormFeed = false;
        if (t.HasPending) {
            // This text came in with an earlier line, so the progress counters are left as they
            // are.
            line = std::move(t.PendingText);
            t.PendingText.clear();
            t.HasPending = false;
            afterFormFeed = true;
        } else {
            line = t.Reader->ReadLine();
            cvt.BytesRead = t.Reader->ReadTotal();
            cvt.BytesToRead = t.Reader->FileSize();
        }
        if (const auto ff = line.find('\f'); ff != std::string::npos) {
            // Only the first form feed is split off; further ones are found when the pending text
            // is taken in turn, so "A\fB\fC" gives A, B and C on three pages. HasPending is needed
            // beside PendingText because a form feed at the very end of a line leaves an empty
            // rest that must still break the page.
            t.PendingText = line.substr(ff + 1, kMaxPendingText);
            t.HasPending = true;
            line.resize(ff);
        }
        t.CurrentRow = 1;
        t.TextLine = ExpandTabs(line, t.TabStop, kTextLineSize - 1);
        // Only the bitmap font is cut by glyph count. A system font has glyphs of differing
        // widths, and its line is clipped by the edge of the picture it is drawn into.
        if (!t.IsEnhanced) t.TextLine.resize(std::min<std::size_t>(t.TextLine.size(), MaxGlyphs(cvt, t)));
        ++t.LinesOnPage;
        if (afterFormFeed || (t.LinesPerPage > 0 && t.LinesOnPage > t.LinesPerPage)) {
            endOfPage = true;
            t.LinesOnPage = 1;
            if (afterFormFeed && t.TextLine.empty()) {
                // An empty line after a form feed is dropped: the next page begins with the
                // next line of the file.
                t.CurrentRow = 0;
                t.LinesOnPage = 0;
                morePages = !t.Reader->AtEof() || !t.PendingText.empty();
            } else {
                morePages = true; // the line just read opens the next page
            }
            return 0;
        }
    }
    RasterizeTextLine(cvt, t.TextLine, t.CurrentRow, data, kRasterBufferSize);
    // The system font delivers the full page width, the bitmap font just the bytes its glyphs
    // touch: 3 glyphs of 12 pixels are 36 pixels, so 5 bytes.
    if (t.IsEnhanced)
        len = cvt.ResWidth() / 8;
    else
        len = static_cast<std::uint32_t>((t.TextLine.size() * t.GlyphWidth + 7) / 8);
    // Past the last row the counter returns to 0 and the next call reads a new line. With no font
    // set GlyphRows is 0, so a text line still takes up one row.
    if (++t.CurrentRow > t.GlyphRows) t.CurrentRow = 0;
    endOfPage = false;
    morePages = true;
    return 0;
}

// Both kinds share the same callbacks; IsEnhanced alone selects how a row is drawn. It has to be
// set before data is moved into the converter.
std::unique_ptr<FaxConverterData> MakeTextConverter(bool enhanced) {
    auto data = std::make_unique<TextConverterData>();
    data->IsEnhanced = enhanced;
    return InitFaxConverter(std::move(data), TextGetLine, TextOpen, TextClose, "TXT");
}

// Glyph rows are gathered most significant bit first in a 64-bit accumulator and ORed into the
// buffer four bytes at a time.
template <std::uint32_t RowBytes>
void PackGlyphRows(const std::uint8_t* rowBase, std::uint32_t bytesPerGlyph, std::uint32_t width,
                   const unsigned char* text, std::size_t glyphs, std::uint8_t* out) {
    // For a width of 12 this is 0xFFF00000. Padding bits of the glyph row are masked off so that
    // they cannot OR into the next glyph.
    const std::uint32_t keep = ~(~std::uint32_t(0) >> width); // a glyph row's first pixels
    std::uint64_t acc = 0;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < glyphs; ++i) {
        const std::uint8_t* src = rowBase + text[i] * bytesPerGlyph;
        std::uint32_t g = std::uint32_t(src[0]) << 24;
        if constexpr (RowBytes > 1) g |= std::uint32_t(src[1]) << 16;
        if constexpr (RowBytes > 2) g |= std::uint32_t(src[2]) << 8;
        if constexpr (RowBytes > 3) g |= std::uint32_t(src[3]);
        // The glyph is placed right behind the bits still waiting. At most 31 wait at this point
        // and a glyph adds at most 32, so the 64-bit accumulator cannot overflow.
        acc |= (std::uint64_t(g & keep) << 32) >> bits;
        bits += width;
        if (bits >= 32) {
            std::uint32_t word;
            std::memcpy(&word, out, 4);
            // The first pixel must be the top bit of the byte at the lowest address, hence
            // big-endian order on any host. memcpy is used because out need not be aligned for a
            // 32-bit access.
            word |= htobe32(static_cast<std::uint32_t>(acc >> 32));
            std::memcpy(out, &word, 4);
            out += 4;
            acc <<= 32;
            bits -= 32;
        }
    }
    // Fewer than 32 bits remain. They go out byte by byte so that nothing behind the last pixel's
    // byte is touched: three 12-pixel glyphs leave 4 bits after one full word, which is one more
    // byte.
    for (std::uint32_t k = 0; k < (bits + 7) / 8; ++k)
        out[k] |= static_cast<std::uint8_t>(acc >> (56 - 8 * k));
}

void RasterizeBitmapFont(const TextConverterData& t, const std::string& text, std::uint32_t row,
                         std::uint8_t* buffer, std::size_t bufferSize) {
    if (t.GlyphWidth == 0 || t.GlyphWidth > 32 || t.BytesPerRow == 0) return;
    // Whole glyphs only, and never past the buffer.
    const std::size_t glyphs = std::min<std::size_t>(text.size(), bufferSize * 8 / t.GlyphWidth);
    // Points at the wanted row of glyph 0; adding character code * BytesPerGlyph then reaches the
    // same row of any glyph. Row 5 of the standard font starts 4 * 3 = 12 bytes into the glyph.
    const std::uint8_t* rowBase = t.FontBuffer + (row - 1) * t.BytesPerRow;
    const auto* chars = reinterpret_cast<const unsigned char*>(text.data());
    // The row size becomes a template argument so that the tests for it are settled at compile
    // time, not once per glyph. Four bytes are enough because wider glyphs than 32 pixels were
    // turned away above.
    switch (std::min<std::uint32_t>(t.BytesPerRow, 4)) {
    case 1:
        return PackGlyphRows<1>(rowBase, t.BytesPerGlyph, t.GlyphWidth, chars, glyphs, buffer);
    case 2:
        return PackGlyphRows<2>(rowBase, t.BytesPerGlyph, t.GlyphWidth, chars, glyphs, buffer);
    case 3:
        return PackGlyphRows<3>(rowBase, t.BytesPerGlyph, t.GlyphWidth, chars, glyphs, buffer);
    default:
        return PackGlyphRows<4>(rowBase, t.BytesPerGlyph, t.GlyphWidth, chars, glyphs, buffer);
    }
}

// Draws the whole text line once and packs it to one bit per pixel in BitmapBits, from which
// RasterizeEnhanced then serves the rows.
void DrawEnhancedLine(TextConverterData& t, const std::string& text) {
    t.LineBitmap.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read back.
        QPainter p(&t.LineBitmap);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setFont(t.EnhFont);
        p.setPen(Qt::black);
        // drawText takes the baseline, so moving down by the ascent puts the top of the font at
        // row 0.
        p.drawText(QPoint(0, QFontMetrics(t.EnhFont, &t.LineBitmap).ascent()), platform::FromCp1252(text));
    }
    const int w = t.LineBitmap.width();
    const int h = std::min<int>(t.LineBitmap.height(), static_cast<int>(t.GlyphRows));
    std::memset(t.BitmapBits.get(), 0, t.BitmapBufferSize);
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(t.LineBitmap.constScanLine(y));
        std::uint8_t* dst = t.BitmapBits.get() + static_cast<std::size_t>(y) * t.BitmapRowBytes;
        // Gray values below 128 count as black. Pixel 10 sets bit 0x80 >> 2 = 0x20 of byte 1.
        for (int x = 0; x < w; ++x)
            if (qGray(src[x]) < 128) dst[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
}

void RasterizeEnhanced(FaxConverterData& cvt, TextConverterData& t, const std::string& text,
                       std::uint32_t row, std::uint8_t* buffer, std::size_t bufferSize) {
    if (!t.BitmapBits || t.LineBitmap.isNull()) return;
    // The line is drawn only when row 1 is asked for; later rows read the stored bits and ignore
    // text. Rows of a new line must therefore start at 1, or the previous line's picture is used.
    if (row == 1) {
        DrawEnhancedLine(t, text);
        t.ReadOffset = 0;
    }
    const std::uint8_t* src = t.BitmapBits.get() + static_cast<std::size_t>(row - 1) * t.BitmapRowBytes;
    if (cvt.UseHighRes) {
        std::memcpy(buffer, src, std::min<std::size_t>(t.BitmapRowBytes, bufferSize));
    } else {
        // The left half of the row, every pixel doubled.
        const std::size_t pixels = std::min<std::size_t>(t.BitmapRowBytes * 8 / 2, bufferSize * 8 / 2);
        for (std::size_t x = 0; x < pixels; ++x)
            if (src[x / 8] & (0x80 >> (x % 8))) {
                // d is even, so the two output pixels always share a byte: source pixel 5 goes to
                // 10 and 11, which is mask 0x30 in byte 1.
                const std::size_t d = 2 * x;
                buffer[d / 8] |= static_cast<std::uint8_t>(0xC0 >> (d % 8));
            }
    }
    t.ReadOffset += t.BitmapRowBytes;
}

} // namespace

// The cast is unchecked: cvt must come from one of the two text converter init functions.
TextConverterData& TextData(FaxConverterData& cvt) {
    return static_cast<TextConverterData&>(*cvt.UserData);
}

std::unique_ptr<FaxConverterData> InitTextConverter() {
    return MakeTextConverter(false);
}

std::unique_ptr<FaxConverterData> InitTextExConverter() {
    return MakeTextConverter(true);
}

void DoneTextConverter(std::unique_ptr<FaxConverterData>& cvt) {
    DoneFaxConverter(cvt);
}

void DoneTextExConverter(std::unique_ptr<FaxConverterData>& cvt) {
    DoneFaxConverter(cvt);
}

void SetTabStop(FaxConverterData& cvt, std::uint32_t n) {
    if (n != 0) TextData(cvt).TabStop = n;
}

void SetLinesPerPage(FaxConverterData& cvt, std::uint32_t n) {
    TextData(cvt).LinesPerPage = n;
}

std::string ExpandTabs(const std::string& text, std::uint32_t tabStop, std::size_t maxLength) {
    // Prevents a division by zero below; a tab then becomes a single space.
    if (tabStop == 0) tabStop = 1;
    std::string out;
    out.reserve(std::min(maxLength, text.size()));
    for (char c : text) {
        if (out.size() >= maxLength) break;
        if (c == '\t') {
            // With tab stop 4, a tab at column 5 fills up to column 8 with 3 spaces, and one at
            // column 4 adds a full 4. The append is cut at maxLength, and the test at the loop's
            // start keeps its count from going negative.
            const std::size_t next = tabStop * (out.size() / tabStop + 1);
            out.append(std::min(next, maxLength) - out.size(), ' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string FaxFontPath() {
    const auto found = platform::FindFileNoCase(platform::ResourceDir(), kFaxFontFileName);
    return found ? found->string() : std::string();
}

int LoadFaxFont(FaxConverterData& cvt, const std::string& /*fontFile*/, std::uint32_t size, bool fine) {
    TextConverterData& t = TextData(cvt);
    const std::string path = FaxFontPath();
    if (path.empty()) return fax::ecFontFileNotFound;
    std::ifstream in(path, std::ios::binary);
    // One byte more than a valid file holds, so that a longer file fails the size test below just
    // as a shorter one does. Nothing in t has changed by then, and a font loaded earlier stays
    // usable.
    std::uint8_t file[kFaxFontFileSize + 1];
    in.read(reinterpret_cast<char*>(file), sizeof file);
    if (in.gcount() != static_cast<std::streamsize>(kFaxFontFileSize)) return fax::ecFontFileNotFound;

    const FontLayout& f = size == 48 ? kStandardFont : kSmallFont;
    std::memcpy(t.FontBuffer, file + f.offset, 256u * f.bytesPerGlyph);
    t.BytesPerGlyph = f.bytesPerGlyph;
    t.GlyphWidth = f.width;
    t.BytesPerRow = f.bytesPerRow;
    t.GlyphRows = f.rows;
    if (fine) {
        // From the last glyph to the first, so that no glyph is overwritten before it is read.
        for (int g = 255; g >= 0; --g) {
            for (int r = static_cast<int>(f.rows) - 1; r >= 0; --r) {
                const std::uint8_t* src = t.FontBuffer + g * f.bytesPerGlyph + r * f.bytesPerRow;
                std::uint8_t* dst = t.FontBuffer + g * 2 * f.bytesPerGlyph + 2 * r * f.bytesPerRow;
                // memmove is needed because source and destination are the same bytes for row 0 of
                // glyph 0. Elsewhere the copy lands higher up: row 0 of standard glyph 1 moves
                // from byte 48 to bytes 96 and 99.
                std::memmove(dst + f.bytesPerRow, src, f.bytesPerRow);
                std::memmove(dst, src, f.bytesPerRow);
            }
        }
        // BytesPerRow stays the same because only the height doubles: a standard glyph goes from
        // 48 bytes and 16 rows to 96 bytes and 32 rows.
        t.BytesPerGlyph *= 2;
        t.GlyphRows *= 2;
    }
    t.FontLoaded = true;
    return 0;
}

int SetEnhancedFont(FaxConverterData& cvt, const QFont& font, bool fine) {
    // Fonts need a GUI application; without one no system font can be drawn.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return fax::ecFaxConverterInitFail;
    TextConverterData& t = TextData(cvt);
    t.EnhFont = font;
    t.EnhFont.setStyleStrategy(QFont::NoAntialias);
    cvt.UseHighRes = fine;
    if (fine) {
        // A QFont has either a point size or a pixel size and reports -1 for the other, so the one
        // in use is doubled.
        if (t.EnhFont.pointSizeF() > 0)
            t.EnhFont.setPointSizeF(t.EnhFont.pointSizeF() * 2);
        else if (t.EnhFont.pixelSize() > 0)
            t.EnhFont.setPixelSize(t.EnhFont.pixelSize() * 2);
    }
    const int width =
        static_cast<int>(cvt.ResWidth() > cvt.LeftMargin() ? cvt.ResWidth() - cvt.LeftMargin() : 0);
    // The font is measured against an image of the same kind as LineBitmap, so that the height
    // fits what is later painted there.
    QImage probe(1, 1, QImage::Format_RGB32);
    const int height = QFontMetrics(t.EnhFont, &probe).height();
    // Rows are padded to whole 16-bit units: 1700 pixels take 107 units, or 214 bytes.
    const std::uint32_t rowBytes = static_cast<std::uint32_t>((width + 15) / 16 * 2);
    const std::uint64_t size = std::uint64_t(rowBytes) * static_cast<std::uint32_t>(std::max(height, 0));
    // Rows per text line are kept in one byte, so a taller font is refused like a wider one.
    if (size > kMaxEnhancedLineBytes || height > 255 || width == 0 || height <= 0)
        return fax::ecEnhFontTooBig;
    t.GlyphRows = static_cast<std::uint32_t>(height);
    t.LineBitmap = QImage(width, height, QImage::Format_RGB32);
    t.BitmapRowBytes = rowBytes;
    // A buffer of the same size is reused with its old contents, since DrawEnhancedLine clears it
    // before packing a line.
    if (size != t.BitmapBufferSize || !t.BitmapBits) {
        t.BitmapBits = std::make_unique<std::uint8_t[]>(size);
        t.BitmapBufferSize = static_cast<std::uint32_t>(size);
    }
    return 0;
}

void RasterizeTextLine(FaxConverterData& cvt, const std::string& text, std::uint32_t row,
                       std::uint8_t* buffer, std::size_t bufferSize) {
    TextConverterData& t = TextData(cvt);
    // Both drawing functions index with row - 1 and rely on this range test. GlyphRows describes
    // whichever font was set up last.
    if (row == 0 || row > t.GlyphRows) return;
    if (t.IsEnhanced)
        RasterizeEnhanced(cvt, t, text, row, buffer, bufferSize);
    else if (t.FontLoaded)
        RasterizeBitmapFont(t, text, row, buffer, bufferSize);
}

} // namespace ov::docs
