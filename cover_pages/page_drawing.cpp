/*
 * Splits text into hard lines and works out where fields and pictures land on the page, rounding
 * with the shared page rule.
 */
#include "cover_pages/page_drawing.h"

#include "cover_pages/page_geometry.h"

#include <QPainter>

namespace ov::cover {

// The views point into the caller's text, which must outlive them. "a\r\n\nb" gives "a", "" and
// "b": CR LF counts as one break and the lone LF leaves an empty line.
std::vector<std::string_view> HardLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

void StretchDraw(QPainter& painter, const QRectF& target, const QImage& picture, const QRectF& page) {
    if (target.width() <= 0 || target.height() <= 0 || picture.isNull()) return;
    const QRectF shown = target.intersected(page);
    if (shown.isEmpty()) return;
    const double sx = picture.width() / target.width(), sy = picture.height() / target.height();
    const QRectF source((shown.left() - target.left()) * sx, (shown.top() - target.top()) * sy,
                        shown.width() * sx, shown.height() * sy);
    painter.drawImage(shown, picture, source);
}

// Rounds the edges, not the size, so fields that touch still touch when scaled. The sums are taken
// in double because L + W could overflow an int.
QRectF OutputRect(int L, int T, int W, int H, double s) {
    const QPointF top_left(Round(s * L), Round(s * T));
    const QPointF bottom_right(Round((double(L) + W) * s), Round((double(T) + H) * s));
    return QRectF(top_left, bottom_right);
}

} // namespace ov::cover
