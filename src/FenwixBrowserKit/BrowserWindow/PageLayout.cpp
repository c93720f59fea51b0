#include "FenwixBrowserKit/BrowserWindow/PageLayout.h"

namespace Fenwix {

PageLayout pageLayout(bool devToolsVisible, bool fenwixPaneVisible, DevToolsDock dock, bool hasDevTools,
                      bool hasServerPane) {
    PageLayout layout;
    layout.devTools = devToolsVisible && hasDevTools && dock != DevToolsDock::Window;
    layout.serverPane = fenwixPaneVisible && hasServerPane;
    if (!layout.devTools && !layout.serverPane)
        return layout;
    switch (dock) {
    case DevToolsDock::Left:
    case DevToolsDock::Right:
        layout.split = PageLayout::Split::SideBySide;
        layout.toolsFirst = dock == DevToolsDock::Left;
        layout.pageMinimum = 240;
        layout.toolsMinimum = 260;
        layout.toolsIdeal = 420;
        break;
    case DevToolsDock::Bottom:
    case DevToolsDock::Window:
        layout.split = PageLayout::Split::Stacked;
        layout.pageMinimum = 160;
        layout.toolsMinimum = 160;
        layout.toolsIdeal = 300;
        break;
    }
    return layout;
}

} // namespace Fenwix
