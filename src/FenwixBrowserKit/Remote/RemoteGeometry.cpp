#include "FenwixBrowserKit/Remote/RemoteGeometry.h"

#include <algorithm>

namespace Fenwix::RemoteGeometry {

Rect fittedRect(Size content, Size container) {
    // Written so that NaN fails the test too.
    if (!(content.width > 0) || !(content.height > 0) || !(container.width > 0) || !(container.height > 0))
        return {};
    const double scale = std::min(container.width / content.width, container.height / content.height);
    const double width = content.width * scale;
    const double height = content.height * scale;
    return {(container.width - width) * 0.5, (container.height - height) * 0.5, width, height};
}

std::optional<Point> pagePoint(Point point, Size view,
                               const std::optional<Trellik::ScreencastMetadata>& metadata) {
    if (!metadata || metadata->width <= 0 || metadata->height <= 0)
        return std::nullopt;
    const Size frame{double(metadata->width), double(metadata->height)};
    const Rect rect = fittedRect(frame, view);
    if (!(rect.width > 0) || !(rect.height > 0))
        return std::nullopt;
    if (!(point.x >= rect.x && point.x < rect.x + rect.width && point.y >= rect.y &&
          point.y < rect.y + rect.height))
        return std::nullopt;
    return Point{(point.x - rect.x) / rect.width * frame.width,
                 (point.y - rect.y) / rect.height * frame.height};
}

} // namespace Fenwix::RemoteGeometry
