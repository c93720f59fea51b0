#include "FenwixBrowserKit/Pane/ToolsWidths.h"

#include <algorithm>

namespace Fenwix {

ToolsWidths toolsWidths(int width, int devToolsMinimum) {
    const int devToolsLeast = std::max(devToolsMinimum, ToolsWidths::DevToolsMinimum);
    int extra = std::max(0, width - devToolsLeast - ToolsWidths::PaneMinimum);
    int pane = ToolsWidths::PaneMinimum;
    const int towardIdeal = std::min(extra, ToolsWidths::PaneIdeal - ToolsWidths::PaneMinimum);
    pane += towardIdeal;
    extra -= towardIdeal;
    pane = std::min(ToolsWidths::PaneMaximum, pane + extra / 2);
    return {std::max(devToolsLeast, width - pane), pane};
}

} // namespace Fenwix
