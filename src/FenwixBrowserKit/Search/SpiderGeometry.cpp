#include "FenwixBrowserKit/Search/SpiderGeometry.h"

#include <algorithm>

namespace Fenwix {

SpiderGeometry spiderGeometry(double width, double height) {
    const double s = std::min(width, height);
    const double cx = width / 2;
    const double cy = height / 2;
    // Knee and foot of the left legs, top to bottom, as fractions of s from the centre.
    static constexpr double left[4][4] = {
        {-0.26, -0.26, -0.36, -0.46},
        {-0.32, -0.08, -0.46, -0.20},
        {-0.32, 0.10, -0.46, 0.24},
        {-0.24, 0.26, -0.32, 0.46},
    };
    SpiderGeometry g;
    g.lineWidth = 0.065 * s;
    g.hub = {cx, cy + 0.02 * s};
    for (int i = 0; i < 4; ++i) {
        g.legs[i] = {{cx + left[i][0] * s, cy + left[i][1] * s}, {cx + left[i][2] * s, cy + left[i][3] * s}};
        g.legs[i + 4] = {{cx - left[i][0] * s, cy + left[i][1] * s},
                         {cx - left[i][2] * s, cy + left[i][3] * s}};
    }
    g.body = {cx - 0.13 * s, cy - 0.02 * s, 0.26 * s, 0.32 * s};
    g.head = {cx - 0.09 * s, cy - 0.20 * s, 0.18 * s, 0.18 * s};
    return g;
}

} // namespace Fenwix
