#pragma once
// The cover page's geometry: the designer's page panel in screen pixels standing for the page in
// inches, and the output page the send-time renderer draws (854 pixels wide). The designer keeps
// one up to date; the renderer takes its page size and pixels per inch from it.
#include <cstdint>

namespace ov::cover {

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4), as every
// position and size of the cover pages rounds. Values beyond +-2^30 (and NaN: 0) saturate.
int Round(double v);

// Width of the rendered cover page in pixels.
inline constexpr int kOutputPageWidth = 854;

struct PageGeometry {
    int PanelWidth = 600;
    int PanelHeight = 776;
    double PageWidth = 8.5; // inches
    double PageHeight = 11.0;

    // Panel pixels per inch; 0 when the page size is 0.
    double PixelsPerInchX() const { return PageWidth == 0 ? 0 : PanelWidth / PageWidth; }
    double PixelsPerInchY() const { return PageHeight == 0 ? 0 : PanelHeight / PageHeight; }
    int InchesToPixelsX(double inches) const { return Round(inches * PixelsPerInchX()); }
    int InchesToPixelsY(double inches) const { return Round(inches * PixelsPerInchY()); }
    double PixelsToInchesX(int pixels) const { return PixelsPerInchX() == 0 ? 0 : pixels / PixelsPerInchX(); }
    double PixelsToInchesY(int pixels) const { return PixelsPerInchY() == 0 ? 0 : pixels / PixelsPerInchY(); }

    // Panel pixels to output pixels: 854 / panel width (0 for a panel of width 0).
    double OutputScale() const { return PanelWidth == 0 ? 0 : double(kOutputPageWidth) / PanelWidth; }
    int OutputWidth() const { return Round(OutputScale() * PanelWidth); }
    int OutputHeight() const { return Round(OutputScale() * PanelHeight); }
};

} // namespace ov::cover
