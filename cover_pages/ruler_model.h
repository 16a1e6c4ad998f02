#pragma once
// What a designer ruler shows: tick marks in inches (tenths, "+" at halves, whole inches numbered)
// or in centimetres (quarters, "+" at halves, whole centimetres numbered) over a length given in
// pixels and in inches, shifted left (up) by the page's scroll offset, and two position marks.
#include <QPoint>
#include <QString>
#include <vector>

namespace ov::cover {

// 39.37 inches to the metre: InchesToMillimetres(1) is 25.4000508.
double InchesToMillimetres(double inches);

inline constexpr int kRulerThickness = 16;

struct RulerItem {
    enum class Kind { Tick, Plus, Number };
    Kind kind = Kind::Tick;
    int step = 0;     // i, from 1
    int position = 0; // p: the step's pixel along the ruler, offset taken off
    QPoint at;        // the tick's pixel, or the text's top-left corner
    QString text;     // "+" or the number
};

class RulerModel {
public:
    RulerModel() = default; // horizontal: 600 pixels for 8.5 inches

    int Pixels() const { return pixels_; }
    double Inches() const { return inches_; }
    bool Metric() const { return metric_; }
    bool Horizontal() const { return horizontal_; }
    int Offset() const { return offset_; }
    int Mark1() const { return mark1_; }
    int Mark2() const { return mark2_; }
    double PixelsPerInch() const { return pixels_per_inch_; }
    double PixelsPerCm() const { return pixels_per_cm_; }

    // Each returns true when something changed (the ruler then repaints).
    // A new orientation takes its defaults: 600 pixels for 8.5 inches across, 900 for 11.0 down.
    bool SetHorizontal(bool horizontal);
    bool SetPixels(int pixels);    // 0 is ignored
    bool SetInches(double inches); // 0 is ignored
    bool SetRulerMetric(bool metric);
    bool SetOffset(int offset);
    // Values below -1 become -1 (not shown).
    bool SetRulerMarks(int mark1, int mark2);

    // The steps drawn, in order; only those with a position above 0.
    std::vector<RulerItem> Items() const;
    // The lines of the marks: their pixel along the ruler (offset taken off); only those >= 0.
    std::vector<int> MarkLines() const;

private:
    void Recompute();

    int pixels_ = 600;
    double inches_ = 8.5;
    bool metric_ = false;
    bool horizontal_ = true;
    int offset_ = 0;
    int mark1_ = -1, mark2_ = -1;
    double pixels_per_inch_ = 600 / 8.5;
    double pixels_per_cm_ = 600 / (InchesToMillimetres(8.5) / 10);
};

} // namespace ov::cover
