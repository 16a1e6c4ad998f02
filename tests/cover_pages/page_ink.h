#pragma once
// Where a drawn cover page holds ink.
#include <QImage>
#include <algorithm>
#include <utility>

namespace ov::test {

inline bool Ink(const QImage& page, int x, int y) {
    return qGray(page.pixel(x, y)) < 128;
}

// First and last rows holding ink between rows `from` and `to`; {-1, -1} without ink.
inline std::pair<int, int> InkRows(const QImage& page, int from, int to) {
    int first = -1, last = -1;
    for (int y = std::max(from, 0); y < to && y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (Ink(page, x, y)) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

} // namespace ov::test
