#include "PageFixture.h"
#include "Support/MainLoop.h"
#include "WebViewFixture.h"

namespace PageTests {
namespace {

using namespace std::chrono_literals;
using Fenwix::WebKitPage;

class ToolsTest : public PageTest {
  protected:
    ToolsTest() { makePage(); }
};

TEST_F(ToolsTest, FreeResizeRoundsClampsAndBecomesCustom) {
    page().setPageSize(150.4, 9000.6);
    ASSERT_TRUE(page().pageSize());
    EXPECT_EQ(*page().pageSize(), (WebKitPage::PageSize{200, 8192}));
    EXPECT_EQ(page().device(), "custom");
    // The same size again changes nothing, not even a device set meanwhile.
    page().applyViewport(393, 852);
    page().setPageSize(393, 852);
    EXPECT_NE(page().device(), "custom");
    page().setPageSize(1024.5, 700);
    EXPECT_EQ(page().pageSize()->width, 1025);
}

TEST_F(ToolsTest, AgentViewportsPickThePresetOfTheirSize) {
    auto answer = page().applyViewport(393, 852);
    EXPECT_EQ(answer.width, 393);
    auto presetDevice = page().device();
    EXPECT_NE(presetDevice, "desktop");
    EXPECT_NE(presetDevice, "custom");
    page().applyViewport(1000, 700);
    EXPECT_EQ(page().device(), presetDevice) << "an unknown size keeps the device";
    EXPECT_EQ(*page().pageSize(), (WebKitPage::PageSize{1000, 700}));
    page().applyViewport(1280, 800);
    EXPECT_EQ(page().device(), "desktop");
    EXPECT_FALSE(page().pageSize());

    auto current = page().currentViewport();
    auto refused = page().applyViewport(0, 500);
    EXPECT_EQ(refused.width, current.width);
    EXPECT_EQ(refused.height, current.height);
    EXPECT_FALSE(page().pageSize());

    // The host that sizes the page itself answers instead.
    page().resizeViewport = [](int64_t w, int64_t h) { return Trellik::Viewport{w / 2, h / 2}; };
    EXPECT_EQ(page().applyViewport(800, 600).width, 400);
    EXPECT_FALSE(page().pageSize());
}

TEST_F(ToolsTest, TheClientsHooksDriveThePage) {
    auto hooks = page().client().hooks();
    EXPECT_EQ(hooks.setViewport(393, 852).width, 393);
    hooks.setColorScheme("dark");
    EXPECT_EQ(page().colorScheme(), "dark");
    hooks.setColorScheme("Dark");
    EXPECT_EQ(page().colorScheme(), "");
    bool shown = false;
    page().show = [&](bool flag) { shown = flag; };
    hooks.show(true);
    EXPECT_TRUE(shown);

    EXPECT_FALSE(page().client().hooks().close);
    int closed = 0;
    page().setClose([&] { ++closed; });
    page().client().hooks().close();
    EXPECT_EQ(closed, 1);
    page().setClose(nullptr);
    EXPECT_FALSE(page().client().hooks().close);

    releasePage();
    EXPECT_EQ(hooks.setViewport(393, 852).width, 0) << "a gone page answers 0 by 0";
}

// The page's own prefers-color-scheme queries follow the scheme the page applies.
TEST_F(ToolsTest, TheColourSchemeReachesThePagesMediaQueries) {
    TestServer server;
    server.serve("/s", "<style>@media (prefers-color-scheme: dark) { body { color: rgb(0, 0, 2) } }</style><p>x",
                 "text/html");
    ASSERT_TRUE(loadAndWait(server.url("/s")));
    auto seen = [&] {
        return evaluateNow("matchMedia('(prefers-color-scheme: dark)').matches + ' ' + "
                           "getComputedStyle(document.body).color");
    };
    const std::string system = seen();
    const std::string dark = "\"true rgb(0, 0, 2)\"", light = "\"false rgb(0, 0, 0)\"";
    page().applyColorScheme("dark");
    EXPECT_EQ(seen(), dark);
    page().applyColorScheme("light");
    EXPECT_EQ(seen(), light);
    page().setColorScheme("dark");
    ASSERT_TRUE(loadAndWait(server.url("/s?again")));
    EXPECT_EQ(seen(), dark) << "the next page too";
    page().applyColorScheme("Dark");
    EXPECT_EQ(seen(), system);
}

TEST_F(ToolsTest, DeviceAndBlockingGoThroughTheClient) {
    auto device = TestSupport::syncWait(page().setDevice("iphone"));
    EXPECT_TRUE(device.ok()) << device.error().message;
    EXPECT_EQ(page().device(), "iphone");
    // A preset the client refuses leaves the page as it was.
    auto unknown = TestSupport::syncWait(page().setDevice("toaster"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message.rfind("no device toaster", 0), 0u) << unknown.error().message;
    EXPECT_EQ(page().device(), "iphone");
    auto blocked = TestSupport::syncWait(page().blockURLs({"  *ads*  ", "", "\t"}));
    EXPECT_TRUE(blocked.ok()) << blocked.error().message;
    EXPECT_EQ(page().blockedPatterns(), std::vector<std::string>{"*ads*"});
}

TEST_F(ToolsTest, FindSearchesThePageIgnoringCase) {
    TestServer server;
    server.serve("/a", "<html><body>Hello Fenwix</body></html>", "text/html");
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    EXPECT_TRUE(TestSupport::syncWait(page().find("", false)));
    EXPECT_TRUE(TestSupport::syncWait(page().find("fenwix", false)));
    EXPECT_TRUE(TestSupport::syncWait(page().find("HELLO", true)));
    EXPECT_FALSE(TestSupport::syncWait(page().find("absent words", false)));
    page().clearFind();
}

TEST_F(ToolsTest, ServerLogAsksForTheBrowserOrTheSite) {
    TestServer server;
    server.serve("/a", "<html></html>", "text/html");
    auto none = TestSupport::syncWait(page().serverLog(300));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "Open a .test site to see its server log.");
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto outside = TestSupport::syncWait(page().serverLog(300));
    ASSERT_FALSE(outside.ok());
    EXPECT_TRUE(link.logRequests.empty());

    page().client().emit(Trellik::ClientEvent::Connected{"b3"});
    TestSupport::runUntil([&] { return page().browserID().has_value(); });
    auto byBrowser = TestSupport::syncWait(page().serverLog(300));
    ASSERT_TRUE(byBrowser.ok());
    ASSERT_EQ(link.logRequests.size(), 1u);
    EXPECT_EQ(link.logRequests[0], std::make_tuple(std::optional<std::string>("b3"), std::optional<std::string>(),
                                                   int64_t(300)));
}

TEST_F(ToolsTest, PanelFlagsAreIndependent) {
    page().setDevToolsVisible(true);
    page().setSitesPanelVisible(true);
    EXPECT_TRUE(page().devToolsVisible());
    EXPECT_TRUE(page().sitesPanelVisible());
    EXPECT_FALSE(page().fenwixPaneVisible());
    EXPECT_FALSE(page().searchPanelVisible());
    EXPECT_FALSE(page().isHeadless());
}

} // namespace
} // namespace PageTests
