#pragma once

namespace Fenwix {

// The docked DevTools and the server pane side by side in the tools pane.
struct ToolsWidths {
    static constexpr int DevToolsMinimum = 240;
    static constexpr int PaneMinimum = 220;
    static constexpr int PaneIdeal = 340;
    static constexpr int PaneMaximum = 560;
    int devTools = 0;
    int pane = 0;
    bool operator==(const ToolsWidths&) const = default;
};
// How `width` is shared: each view gets at least its minimum (DevTools'
// being `devToolsMinimum`, never less than its own 240); room beyond that
// brings the pane to its ideal width first, and what is left is shared
// equally until the pane reaches its maximum; the rest goes to DevTools.
ToolsWidths toolsWidths(int width, int devToolsMinimum = ToolsWidths::DevToolsMinimum);

} // namespace Fenwix
