#include "FenwixBrowserKit/BrowserWindow/HomeAction.h"

#include <gtest/gtest.h>

namespace Fenwix {
namespace {

TEST(HomeActionTest, DashboardChoice) {
    auto info = [](std::optional<std::string> controlPlane) {
        FenwixInfo i;
        i.controlPlane = std::move(controlPlane);
        return std::optional<FenwixInfo>(i);
    };
    using K = DashboardChoice::Kind;
    struct Case {
        const char* name;
        std::optional<FenwixInfo> info;
        bool thisComputer;
        bool installed;
        DashboardChoice choice;
    };
    const Case cases[] = {
        {"dashboard address",
         info("http://127.0.0.1:7300/dash"),
         false,
         false,
         {K::Load, "http://127.0.0.1:7300/dash"}},
        {"dashboard wins on this computer",
         info("https://fenwix.test/"),
         true,
         true,
         {K::Load, "https://fenwix.test/"}},
        {"script address from a paired Mac", info("javascript:alert(1)"), false, false, {}},
        {"script address on this computer", info("javascript:alert(1)"), true, true, {K::OpenCompanion, ""}},
        {"file address", info("file:///etc/passwd"), false, false, {}},
        {"this computer, installed", info(std::nullopt), true, true, {K::OpenCompanion, ""}},
        {"this computer, not installed", info(std::nullopt), true, false, {}},
        {"no info yet", std::nullopt, true, true, {K::OpenCompanion, ""}},
        {"paired Mac without one", info(std::nullopt), false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dashboardChoice(c.info, c.thisComputer, c.installed), c.choice);
    }
}

} // namespace
} // namespace Fenwix
