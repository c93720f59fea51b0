#include "FenwixBrowserKit/BrowserWindow/DeviceFrame.h"

#include <cmath>

namespace Fenwix {

PageSize dragSize(const PageSize& start, double dx, double dy, ResizeHandle handle) {
    return {handle.horizontal ? start.width + 2 * dx : start.width,
            handle.vertical ? start.height + 2 * dy : start.height};
}

std::string sizeCaption(const PageSize& size) {
    auto whole = [](double v) { return std::to_string(static_cast<long long>(std::trunc(v))); };
    return whole(size.width) + " × " + whole(size.height);
}

const char* handleCursor(ResizeHandle handle) {
    if (handle.horizontal && handle.vertical)
        return "crosshair";
    return handle.horizontal ? "ew-resize" : "ns-resize";
}

} // namespace Fenwix
