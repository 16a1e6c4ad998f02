#pragma once
// Drawing helpers shared by the send-time renderer and the designer's page drawing.
#include <QImage>
#include <QRectF>
#include <string_view>
#include <vector>

class QPainter;

namespace ov::cover {

// A text's hard lines, split at CR LF, CR or LF; a break at the very end adds no line.
std::vector<std::string_view> HardLines(std::string_view text);

// Draws `picture` stretched into `target`, only the part that falls on `page`: a damaged template
// may put a field far outside it, and the painter is never asked for more than the page.
void StretchDraw(QPainter& painter, const QRectF& target, const QImage& picture, const QRectF& page);

// The rectangle a field of panel pixels (L, T, W, H) covers on the page at output scale `s`:
// (round(L s), round(T s)) to (round((L + W) s), round((T + H) s)).
QRectF OutputRect(int L, int T, int W, int H, double s);

} // namespace ov::cover
