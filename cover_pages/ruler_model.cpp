/*
 * Turns a ruler's length, unit, orientation and scroll offset into the marks to draw. The setters
 * store a value and report whether it changed; those that alter the length in pixels or inches
 * also rerun Recompute, which keeps both scale factors in step with it. Items and MarkLines only
 * read this state and subtract the offset last, so scrolling needs no new scale.
 */
#include "cover_pages/ruler_model.h"

#include "cover_pages/page_geometry.h"

#include <algorithm>
#include <cmath>

namespace ov::cover {

double InchesToMillimetres(double inches) {
    return inches / 39.37 * 1000;
}

void RulerModel::Recompute() {
    if (inches_ == 0) {
        pixels_per_inch_ = pixels_per_cm_ = 0;
        return;
    }
    pixels_per_inch_ = pixels_ / inches_;
    // With the defaults, 8.5 inches are about 215.9 mm, so 600 pixels give about 27.8 pixels per
    // centimetre.
    pixels_per_cm_ = pixels_ / (InchesToMillimetres(inches_) / 10);
}

// Replaces both lengths, so a caller with its own values must set them after this call; unit,
// offset and marks stay.
bool RulerModel::SetHorizontal(bool horizontal) {
    if (horizontal == horizontal_) return false;
    horizontal_ = horizontal;
    pixels_ = horizontal ? 600 : 900;
    inches_ = horizontal ? 8.5 : 11.0;
    Recompute();
    return true;
}

bool RulerModel::SetPixels(int pixels) {
    if (pixels == pixels_ || pixels == 0) return false;
    pixels_ = pixels;
    Recompute();
    return true;
}

bool RulerModel::SetInches(double inches) {
    if (inches == inches_ || inches == 0) return false;
    inches_ = inches;
    Recompute();
    return true;
}

bool RulerModel::SetRulerMetric(bool metric) {
    if (metric == metric_) return false;
    metric_ = metric;
    return true;
}

bool RulerModel::SetOffset(int offset) {
    if (offset == offset_) return false;
    offset_ = offset;
    return true;
}

bool RulerModel::SetRulerMarks(int mark1, int mark2) {
    mark1 = std::max(mark1, -1);
    mark2 = std::max(mark2, -1);
    if (mark1 == mark1_ && mark2 == mark2_) return false;
    mark1_ = mark1;
    mark2_ = mark2;
    return true;
}

std::vector<RulerItem> RulerModel::Items() const {
    std::vector<RulerItem> items;
    // Inches: tenths, "+" every 5, a number every 10. Centimetres: quarters, "+" every 2, a
    // number every 4.
    const int per_unit = metric_ ? 4 : 10;
    const int half = metric_ ? 2 : 5;
    const double steps = metric_ ? InchesToMillimetres(inches_) / 10 * 4 : inches_ * 10;
    const double unit_pixels = metric_ ? pixels_per_cm_ : pixels_per_inch_;
    // 8.5 inches give 85 steps, or 86 quarter centimetres. A negative or non-finite length gives
    // none, and the cap keeps the cast to int in range.
    const int n = std::isfinite(steps) ? int(std::clamp(std::trunc(steps), 0.0, 1e6)) : 0;
    for (int i = 1; i <= n; ++i) {
        RulerItem item;
        item.step = i;
        item.position = Round(i * unit_pixels / per_unit) - offset_;
        const int p = item.position;
        if (p <= 0) continue;
        // Whole units are tested first, because each multiple of per_unit is also a multiple of
        // half.
        if (i % per_unit == 0) {
            item.kind = RulerItem::Kind::Number;
            item.text = QString::number(i / per_unit);
            const bool one_digit = item.text.size() == 1;
            if (horizontal_)
                item.at =
                    metric_ ? QPoint(one_digit ? p - 2 : p - 5, 1) : QPoint(one_digit ? p - 3 : p - 7, 1);
            else
                item.at = QPoint(one_digit ? 4 : 1, p - 6);
        } else if (i % half == 0) {
            item.kind = RulerItem::Kind::Plus;
            item.text = "+";
            item.at = horizontal_ ? QPoint(metric_ ? p - 2 : p - 3, 1) : QPoint(4, p - 7);
        } else {
            item.kind = RulerItem::Kind::Tick;
            item.at = horizontal_ ? QPoint(p, 8) : QPoint(7, p);
        }
        items.push_back(item);
    }
    return items;
}

std::vector<int> RulerModel::MarkLines() const {
    std::vector<int> lines;
    for (int m : {mark1_, mark2_})
        if (m - offset_ >= 0) lines.push_back(m - offset_);
    return lines;
}

} // namespace ov::cover
