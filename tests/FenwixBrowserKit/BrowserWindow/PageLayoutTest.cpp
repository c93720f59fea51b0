#include "FenwixBrowserKit/BrowserWindow/PageLayout.h"

#include <gtest/gtest.h>

namespace Fenwix {
namespace {

TEST(PageLayoutTest, PageAreaAndWindowSync) {
    using S = PageLayout::Split;
    struct Case {
        const char* name;
        bool devTools;
        bool pane;
        DevToolsDock dock;
        bool hasDevTools;
        bool hasPane;
        PageLayout layout;
        bool window;
    };
    const Case cases[] = {
        {"nothing shown", false, false, DevToolsDock::Bottom, true, true, {}, false},
        {"bottom, pane hidden",
         true,
         false,
         DevToolsDock::Bottom,
         true,
         true,
         {S::Stacked, false, true, false, 160, 160, 300},
         false},
        {"window, pane shown",
         true,
         true,
         DevToolsDock::Window,
         true,
         true,
         {S::Stacked, false, false, true, 160, 160, 300},
         true},
        {"window, pane hidden", true, false, DevToolsDock::Window, true, true, {}, true},
        {"pane left",
         false,
         true,
         DevToolsDock::Left,
         true,
         true,
         {S::SideBySide, true, false, true, 240, 260, 420},
         false},
        {"right with pane",
         true,
         true,
         DevToolsDock::Right,
         true,
         true,
         {S::SideBySide, false, true, true, 240, 260, 420},
         false},
        {"no DevTools view given", true, false, DevToolsDock::Right, false, true, {}, false},
        {"no DevTools view, window", true, false, DevToolsDock::Window, false, false, {}, false},
        {"no pane view given", false, true, DevToolsDock::Bottom, true, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pageLayout(c.devTools, c.pane, c.dock, c.hasDevTools, c.hasPane), c.layout);
        EXPECT_EQ(wantsDevToolsWindow(c.devTools, c.dock, c.hasDevTools, true), c.window);
        EXPECT_FALSE(wantsDevToolsWindow(c.devTools, c.dock, c.hasDevTools, false));
    }
}

} // namespace
} // namespace Fenwix
