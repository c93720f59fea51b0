#pragma once

#include <array>
#include <utility>

namespace Fenwix {

// The spider mark of the Search & Sharing button, as shapes.
struct MarkPoint {
    double x = 0;
    double y = 0;
};
struct MarkRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
struct SpiderGeometry {
    double lineWidth = 0;
    MarkPoint hub;
    // Left legs top to bottom, then right legs top to bottom.
    std::array<std::pair<MarkPoint, MarkPoint>, 8> legs; // knee, foot
    MarkRect body;                                       // the ellipse's bounds
    MarkRect head;                                       // the circle's bounds
};
// The mark drawn into a canvas of `width` × `height`, centred at the size of
// the shorter side.
SpiderGeometry spiderGeometry(double width, double height);

} // namespace Fenwix
