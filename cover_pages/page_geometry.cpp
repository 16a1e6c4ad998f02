#include "cover_pages/page_geometry.h"

#include <cmath>

namespace ov::cover {

int Round(double v) {
    constexpr double kLimit = 1 << 30;
    if (std::isnan(v)) return 0;
    if (v >= kLimit) return static_cast<int>(kLimit);
    if (v <= -kLimit) return -static_cast<int>(kLimit);
    // The default rounding mode rounds halves to even; nearbyint follows it.
    return static_cast<int>(std::nearbyint(v));
}

} // namespace ov::cover
