#pragma once
// Annotation marks on document pages: lines, highlights, rectangles, texts, notes and stamps drawn
// over a page without changing its pixels until they are burnt in. Each page keeps its marks in a
// private TIFF tag (kAnnotationTag), so they survive a save and a reload and travel with the page
// through every page operation. Marks are in page pixels; a mark belongs to a named group.
#include "platform/imaging/tiff_document.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QPainter;

namespace ov::imaging {

// The private tag (in the range TIFF keeps for private reusable tags) holding a page's marks.
inline constexpr std::uint32_t kAnnotationTag = 65100;
// Limits for marks read from files.
inline constexpr std::size_t kMaxAnnotationBytes = 8u << 20;
inline constexpr std::size_t kMaxMarksPerPage = 10000;
inline constexpr std::size_t kMaxMarkPoints = 100000;
inline constexpr std::size_t kMaxMarkText = 65536;

// The tool numbers of the edit control; a mark's type is the tool that drew it.
enum class MarkType : std::uint8_t {
    None = 0,
    Selection = 1,
    FreehandLine = 2,
    Highlighter = 3,
    StraightLine = 4,
    HollowRectangle = 5,
    FilledRectangle = 6,
    Text = 7,
    AttachANote = 8,
    TextFromFile = 9,
    RubberStamp = 10,
};
// True for the marks that carry a text (text, note, text from file, stamp).
bool IsTextMark(MarkType type);

struct Mark {
    MarkType type = MarkType::None;
    std::string group = "main";
    QRect bounds;                              // page pixels; for lines the rectangle the points span
    std::vector<QPoint> points;                // freehand and straight lines, page pixels
    QColor color = Qt::black;                  // line, fill or text colour
    QColor back_color = QColor(255, 255, 160); // a note's paper
    int line_width = 3;                        // page pixels
    QString text;
    QString font_family = "Sans Serif";
    int font_size = 12; // points at the page's resolution
    bool bold = false;

    // True when the page point lies on the mark (within `slack` pixels of a line).
    bool Hits(const QPoint& page_point, int slack = 4) const;
    // Moves the mark by an offset in page pixels.
    void Translate(const QPoint& offset);
    bool operator==(const Mark&) const = default;
};

// A new mark of a tool with the tool's usual look (highlighter yellow, stamps red...).
Mark NewMark(MarkType type);

// Marks <-> the bytes of the annotation tag (little-endian, field by field). Decoding checks every
// count and length against the data and the limits above: kErrCorrupt for damaged data,
// kErrTooLarge above the limits; `marks` is then empty.
std::string EncodeMarks(const std::vector<Mark>& marks);
int DecodeMarks(const std::string& data, std::vector<Mark>& marks);

// The annotation tag of every page of a TIFF file, in page order (empty for pages without marks).
int ReadAnnotationData(const std::filesystem::path& file, std::vector<std::string>& per_page);

// Draws marks with a painter whose coordinates are the page's pixels. Texts are drawn upright on
// pages whose pixels are not square. On a black-and-white page (`bilevel`) colours stay as they
// are on the screen; BurnInMarks turns them into black and white.
void PaintMarks(QPainter& painter, const std::vector<Mark>& marks, double x_resolution, double y_resolution,
                bool bilevel = false);

// Draws the marks into the page's pixels. A black-and-white page stays black and white: a pixel a
// mark covers becomes black when the mark's colour there is dark and white when it is light; the
// highlighter, which has no black-and-white form, becomes a half-tone dot pattern over the page.
// Pixels no mark touches keep their value.
void BurnInMarks(PageRaster& page, const std::vector<Mark>& marks);

} // namespace ov::imaging
