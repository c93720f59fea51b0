#include "FenwixBrowserKit/Pane/ToolsWidths.h"

#include <gtest/gtest.h>

#include <string>

namespace Fenwix {
namespace {

// Beside docked DevTools the pane has a minimum, an ideal and a maximum
// width: it gives way down to 220 when the tools pane is narrow, stands at
// 340 once DevTools has its 240, and grows with the room up to 560.
TEST(ToolsWidthsTest, ServerPaneWidthsBesideDevTools) {
    struct Case {
        int width;
        int devToolsMinimum;
        ToolsWidths widths;
    };
    const Case cases[] = {
        {300, 240, {240, 220}},   {460, 240, {240, 220}}, {520, 240, {240, 280}},
        {580, 240, {240, 340}},   {680, 240, {290, 390}}, {1020, 240, {460, 560}},
        {1600, 240, {1040, 560}}, {580, 300, {300, 280}}, {580, 100, {240, 340}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, DevTools at least " +
                     std::to_string(c.devToolsMinimum));
        EXPECT_EQ(toolsWidths(c.width, c.devToolsMinimum), c.widths);
    }
}

} // namespace
} // namespace Fenwix
