#include <gtest/gtest.h>

#include "FenwixBrowserKit/Widgets/ClocheMark.h"

namespace {

using Fenwix::ClocheMark;

TEST(ClocheMarkTest, MeasuresFitTheShorterSideAndKeepALineOfOnePoint) {
    struct Case {
        double width, height;
        double centerX, centerY, side, outer, inner, dot, line;
    };
    const Case cases[] = {
        {17, 17, 8.5, 8.5, 17, 7.82, 5.1, 1.7, 1.53},
        {40, 20, 20, 10, 20, 9.2, 6, 2, 1.8},
        {20, 40, 10, 20, 20, 9.2, 6, 2, 1.8},
        // Under 1 / 0.09 points the rings keep a line of one point.
        {11, 11, 5.5, 5.5, 11, 5.06, 3.3, 1.1, 1},
        {8, 30, 4, 15, 8, 3.68, 2.4, 0.8, 1},
        {0, 0, 0, 0, 0, 0, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto g = ClocheMark::geometry(c.width, c.height);
        EXPECT_DOUBLE_EQ(g.centerX, c.centerX);
        EXPECT_DOUBLE_EQ(g.centerY, c.centerY);
        EXPECT_DOUBLE_EQ(g.side, c.side);
        EXPECT_NEAR(g.outerRadius, c.outer, 1e-9);
        EXPECT_NEAR(g.innerRadius, c.inner, 1e-9);
        EXPECT_NEAR(g.dotRadius, c.dot, 1e-9);
        EXPECT_NEAR(g.lineWidth, c.line, 1e-9);
    }
}

} // namespace
