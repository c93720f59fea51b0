#include "FenwixBrowserKit/BrowserWindow/DeviceFrame.h"

#include <gtest/gtest.h>

namespace Fenwix {
namespace {

TEST(DeviceFrameTest, DragArithmetic) {
    const ResizeHandle right{true, false};
    const ResizeHandle bottom{false, true};
    const ResizeHandle corner{true, true};
    struct Case {
        const char* name;
        PageSize start;
        double dx, dy;
        ResizeHandle handle;
        PageSize asked;
    };
    const Case cases[] = {
        {"right +50 on 390", {390, 844}, 50, 0, right, {490, 844}},
        {"right dragged straight down", {390, 844}, 0, 80, right, {390, 844}},
        {"bottom up below 200", {390, 300}, 0, -80, bottom, {390, 140}},
        {"corner", {390, 844}, 10, -20, corner, {410, 804}},
        {"back to the start", {390, 844}, 0, 0, corner, {390, 844}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dragSize(c.start, c.dx, c.dy, c.handle), c.asked);
    }
    EXPECT_STREQ(handleCursor(right), "ew-resize");
    EXPECT_STREQ(handleCursor(bottom), "ns-resize");
    EXPECT_STREQ(handleCursor(corner), "crosshair");
    EXPECT_EQ(sizeCaption({393.9, 852.2}), "393 × 852");
    EXPECT_EQ(sizeCaption({200, 200}), "200 × 200");
}

} // namespace
} // namespace Fenwix
