#include "FenwixBrowserKit/BrowserWindow/ControlLabels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Fenwix {
namespace {

TEST(ControlLabelsTest, PartsDeviceAndScheme) {
    std::vector<std::string> ids;
    for (const auto& part : controlParts())
        ids.push_back(part.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"agents", "sites", "device", "appearance", "search", "server",
                                             "devTools"}));

    struct Case {
        const char* device;
        const char* label;
        const char* symbol;
    };
    const Case cases[] = {
        {"iphone", "iPhone", "iphone"},
        {"iphone-pro-max", "iPhone Pro Max", "iphone"},
        {"ipad-landscape", "iPad (landscape)", "ipad"},
        {"laptop", "Laptop", "laptopcomputer"},
        {"desktop", "Desktop", "desktopcomputer"},
        {"custom", "Desktop", "desktopcomputer"},
        {"", "Desktop", "desktopcomputer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(deviceLabel(c.device), c.label);
        EXPECT_EQ(deviceSymbol(c.device), c.symbol);
        EXPECT_EQ(deviceHelp(c.device),
                  std::string("Device: viewport size and user agent (") + c.label + ")");
    }
    EXPECT_EQ(schemeSymbol("dark"), "moon.fill");
    EXPECT_EQ(schemeSymbol("light"), "sun.max.fill");
    EXPECT_EQ(schemeSymbol(""), "circle.lefthalf.filled");
    EXPECT_EQ(schemeSymbol("sepia"), "circle.lefthalf.filled");
    EXPECT_EQ(devToolsHelp(true), "Hide DevTools");
}

} // namespace
} // namespace Fenwix
