#pragma once

#include <optional>

#include "TrellikProtocol/Screencast.h"

// Where a remote browser's frame sits in its view and which page point a
// point of the view stands for. Sizes and points of the view are GTK logical
// pixels; page points are in the units of the screencast metadata's size.
namespace Fenwix::RemoteGeometry {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// `content` scaled to fit `container` with its aspect ratio kept, centred;
// the zero rectangle when a side of either is not greater than 0.
Rect fittedRect(Size content, Size container);

// The page point under `point` of a view of `view` size that draws a frame
// described by `metadata`; none without a frame size, or when the point lies
// outside the drawn frame (its far edges are outside).
std::optional<Point> pagePoint(Point point, Size view,
                               const std::optional<Trellik::ScreencastMetadata>& metadata);

} // namespace Fenwix::RemoteGeometry
