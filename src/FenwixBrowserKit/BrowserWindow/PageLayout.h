#pragma once

#include "FenwixBrowserKit/DevTools/DevToolsDock.h"

namespace Fenwix {

// How the page area is split between the page and the tools pane (docked
// DevTools, the server pane), from what is shown and where DevTools docks.
struct PageLayout {
    enum class Split { None, SideBySide, Stacked };
    Split split = Split::None;
    // The tools pane comes first (left of the page).
    bool toolsFirst = false;
    // What the tools pane holds.
    bool devTools = false;
    bool serverPane = false;
    // Size requests: the page's minimum and the pane's minimum along the split,
    // and the pane's size at first.
    int pageMinimum = 0;
    int toolsMinimum = 0;
    int toolsIdeal = 0;
    bool operator==(const PageLayout&) const = default;
};
// `hasDevTools` and `hasServerPane`: whether the provider gives those views;
// a view it does not give counts as hidden.
PageLayout pageLayout(bool devToolsVisible, bool fenwixPaneVisible, DevToolsDock dock, bool hasDevTools,
                      bool hasServerPane);

} // namespace Fenwix
