#include <webkit/webkit.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"

namespace PageTests {
namespace {

using namespace std::chrono_literals;
using Fenwix::PageTools;
using Fenwix::WebKitPage;

class ToolsTest : public PageTest {
  protected:
    ToolsTest() { makePage(); }

    // Shows a document at `base` and waits for the page to follow. Whatever
    // the page then asks of that host (its icon) goes to a loopback proxy:
    // no name is ever looked up.
    void showAt(const std::string& base) {
        if (!m_proxy) {
            m_proxy = std::make_unique<TestSupport::LoopbackServer>();
            m_proxy->addHttpRoute("/*", [](const TestSupport::HttpRequest&) {
                return TestSupport::HttpResponse{404, {}, ""};
            });
        }
        store->setProxy(Fenwix::ProxyConfiguration{m_proxy->url(""), {}, {}});
        webkit_web_view_load_html(page().webView(), "<html><body>x</body></html>", base.c_str());
        TestSupport::runUntil([&] { return page().url() == base && !page().isLoading(); }, 10s,
                              "the page at " + base);
    }

  private:
    std::unique_ptr<TestSupport::LoopbackServer> m_proxy;
};

TEST_F(ToolsTest, FreeResizeRoundsClampsAndBecomesCustom) {
    page().tools().setPageSize(150.4, 9000.6);
    ASSERT_TRUE(page().tools().pageSize());
    EXPECT_EQ(*page().tools().pageSize(), (PageTools::PageSize{200, 8192}));
    EXPECT_EQ(page().tools().device(), "custom");
    // The same size again changes nothing, not even a device set meanwhile.
    page().applyViewport(393, 852);
    page().tools().setPageSize(393, 852);
    EXPECT_NE(page().tools().device(), "custom");
    page().tools().setPageSize(1024.5, 700);
    EXPECT_EQ(page().tools().pageSize()->width, 1025);
}

TEST_F(ToolsTest, AgentViewportsPickThePresetOfTheirSize) {
    auto answer = page().applyViewport(393, 852);
    EXPECT_EQ(answer.width, 393);
    auto presetDevice = page().tools().device();
    EXPECT_NE(presetDevice, "desktop");
    EXPECT_NE(presetDevice, "custom");
    page().applyViewport(1000, 700);
    EXPECT_EQ(page().tools().device(), presetDevice) << "an unknown size keeps the device";
    EXPECT_EQ(*page().tools().pageSize(), (PageTools::PageSize{1000, 700}));
    page().applyViewport(1280, 800);
    EXPECT_EQ(page().tools().device(), "desktop");
    EXPECT_FALSE(page().tools().pageSize());

    auto current = page().currentViewport();
    auto refused = page().applyViewport(0, 500);
    EXPECT_EQ(refused.width, current.width);
    EXPECT_EQ(refused.height, current.height);
    EXPECT_FALSE(page().tools().pageSize());

    // The host that sizes the page itself answers instead.
    page().resizeViewport = [](int64_t w, int64_t h) { return Trellik::Viewport{w / 2, h / 2}; };
    EXPECT_EQ(page().applyViewport(800, 600).width, 400);
    EXPECT_FALSE(page().tools().pageSize());
}

TEST_F(ToolsTest, TheClientsHooksDriveThePage) {
    auto hooks = page().client().hooks();
    EXPECT_EQ(hooks.setViewport(393, 852).width, 393);
    hooks.setColorScheme("dark");
    EXPECT_EQ(page().tools().colorScheme(), "dark");
    hooks.setColorScheme("Dark");
    EXPECT_EQ(page().tools().colorScheme(), "");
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
    TestSupport::LoopbackServer server;
    server.serve("/s",
                 "<style>@media (prefers-color-scheme: dark) { body { color: rgb(0, 0, 2) } }</style><p>x",
                 "text/html");
    ASSERT_TRUE(loadAndWait(server.url("/s")));
    auto seen = [&] {
        return evaluateNow("matchMedia('(prefers-color-scheme: dark)').matches + ' ' + "
                           "getComputedStyle(document.body).color");
    };
    const std::string system = seen();
    const std::string dark = "\"true rgb(0, 0, 2)\"", light = "\"false rgb(0, 0, 0)\"";
    page().tools().applyColorScheme("dark");
    EXPECT_EQ(seen(), dark);
    page().tools().applyColorScheme("light");
    EXPECT_EQ(seen(), light);
    page().tools().applyColorScheme("dark");
    ASSERT_TRUE(loadAndWait(server.url("/s?again")));
    EXPECT_EQ(seen(), dark) << "the next page too";
    page().tools().applyColorScheme("Dark");
    EXPECT_EQ(seen(), system);
}

TEST_F(ToolsTest, DeviceAndBlockingGoThroughTheClient) {
    auto device = TestSupport::syncWait(page().tools().setDevice("iphone"));
    EXPECT_TRUE(device.ok()) << device.error().message;
    EXPECT_EQ(page().tools().device(), "iphone");
    // A preset the client refuses leaves the page as it was.
    auto unknown = TestSupport::syncWait(page().tools().setDevice("toaster"));
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().message.rfind("no device toaster", 0), 0u) << unknown.error().message;
    EXPECT_EQ(page().tools().device(), "iphone");
    auto blocked = TestSupport::syncWait(page().tools().blockURLs({"  *ads*  ", "", "\t"}));
    EXPECT_TRUE(blocked.ok()) << blocked.error().message;
    EXPECT_EQ(page().tools().blockedPatterns(), std::vector<std::string>{"*ads*"});
}

TEST_F(ToolsTest, BlockingTrimsBlanksOfEveryKindButKeepsTheOrder) {
    struct Case {
        const char* what;
        std::vector<std::string> patterns;
        std::vector<std::string> kept;
    } cases[] = {
        {"spaces and tabs", {" \t*/ads/*\t ", "*.gif"}, {"*/ads/*", "*.gif"}},
        {"no-break and em spaces", {"\u00a0*/track*\u2003", "\u3000"}, {"*/track*"}},
        {"blanks inside stay", {"  a b  "}, {"a b"}},
        {"order kept", {"*z*", " ", "*a*"}, {"*z*", "*a*"}},
        {"nothing left", {"", " ", "\t\u00a0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto blocked = TestSupport::syncWait(page().tools().blockURLs(c.patterns));
        ASSERT_TRUE(blocked.ok()) << blocked.error().message;
        EXPECT_EQ(page().tools().blockedPatterns(), c.kept);
    }
}

TEST_F(ToolsTest, FindSearchesThePageIgnoringCase) {
    TestSupport::LoopbackServer server;
    server.serve("/a", "<html><body>Hello Fenwix</body></html>", "text/html");
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    EXPECT_TRUE(TestSupport::syncWait(page().find("", false)));
    EXPECT_TRUE(TestSupport::syncWait(page().find("fenwix", false)));
    EXPECT_TRUE(TestSupport::syncWait(page().find("HELLO", true)));
    EXPECT_FALSE(TestSupport::syncWait(page().find("absent words", false)));
    page().clearFind();
}

TEST_F(ToolsTest, ServerLogAsksForTheBrowserOrTheSite) {
    TestSupport::LoopbackServer server;
    server.serve("/a", "<html></html>", "text/html");
    auto none = TestSupport::syncWait(page().serverLog(300));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "Open a .test site to see its server log.");
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto outside = TestSupport::syncWait(page().serverLog(300));
    ASSERT_FALSE(outside.ok());
    EXPECT_TRUE(link.logRequests.empty());

    page().client().emit(Trellik::ClientEvent::Connected{"b3"});
    TestSupport::runUntil([&] { return page().activity().browserID().has_value(); });
    auto byBrowser = TestSupport::syncWait(page().serverLog(300));
    ASSERT_TRUE(byBrowser.ok());
    ASSERT_EQ(link.logRequests.size(), 1u);
    EXPECT_EQ(link.logRequests[0],
              std::make_tuple(std::optional<std::string>("b3"), std::optional<std::string>(), int64_t(300)));
}

TEST_F(ToolsTest, DeviceAndPageSizeMoveTogether) {
    using Size = std::optional<PageTools::PageSize>;
    struct Step {
        const char* what;
        std::function<void(WebKitPage&)> act;
        std::string device;
        Size pageSize;
    };
    auto device = [](const char* name) {
        return [name](WebKitPage& p) {
            auto set = TestSupport::syncWait(p.tools().setDevice(name));
            EXPECT_TRUE(set.ok()) << set.error().message;
        };
    };
    auto hook = [](int64_t w, int64_t h) {
        return [w, h](WebKitPage& p) { p.client().hooks().setViewport(w, h); };
    };
    const Step steps[] = {
        {"a preset sizes the page through the viewport hook", device("iphone"), "iphone",
         PageTools::PageSize{393, 852}},
        {"a free resize is custom", [](WebKitPage& p) { p.tools().setPageSize(500.5, 600); }, "custom",
         PageTools::PageSize{501, 600}},
        {"the hook at a preset's size picks it", hook(440, 956), "iphone-pro-max",
         PageTools::PageSize{440, 956}},
        {"the hook at another size keeps the device", hook(1000, 700), "iphone-pro-max",
         PageTools::PageSize{1000, 700}},
        {"reset is the desktop", device("reset"), "desktop", std::nullopt},
        {"another preset", device("ipad-landscape"), "ipad-landscape", PageTools::PageSize{1180, 820}},
        {"an empty name is the desktop", device(""), "desktop", std::nullopt},
        {"a preset as wide as a desktop", device("laptop"), "laptop", PageTools::PageSize{1440, 900}},
        {"the hook at the desktop's size", hook(1280, 800), "desktop", std::nullopt},
        {"a free resize again", [](WebKitPage& p) { p.tools().setPageSize(320, 480); }, "custom",
         PageTools::PageSize{320, 480}},
        {"the desktop by name", device("desktop"), "desktop", std::nullopt},
    };
    int deviceChanges = 0;
    page().signalChanged().connect(
        [&](Fenwix::PageField f) { deviceChanges += f == Fenwix::PageField::Device; });
    int expectedChanges = 0;
    std::string previous = page().tools().device();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act(page());
        EXPECT_EQ(page().tools().device(), step.device);
        EXPECT_EQ(page().tools().pageSize(), step.pageSize);
        expectedChanges += step.device != previous;
        previous = step.device;
        EXPECT_EQ(deviceChanges, expectedChanges) << "observers hear of real changes only";
    }
}

TEST_F(ToolsTest, ADevicesUserAgentReachesTheSite) {
    TestSupport::LoopbackServer server;
    // The page's title is the user agent the server saw.
    server.addHttpRoute("/ua", [](const TestSupport::HttpRequest& request) {
        return TestSupport::HttpResponse{200,
                                         {{"Content-Type", "text/html"}},
                                         "<html><head><title>" + request.header("User-Agent").value_or("") +
                                             "</title></head></html>"};
    });
    ASSERT_TRUE(loadAndWait(server.url("/ua")));
    TestSupport::runUntil([&] { return !page().title().empty(); }, 10s, "the first title");
    EXPECT_EQ(page().title().find("iPhone"), std::string::npos) << page().title();

    // The device reloads the page with its own agent.
    ASSERT_TRUE(TestSupport::syncWait(page().tools().setDevice("iphone")).ok());
    EXPECT_TRUE(TestSupport::runUntil([&] { return page().title().find("iPhone") != std::string::npos; }, 10s,
                                      "the phone's user agent"));
    ASSERT_TRUE(TestSupport::syncWait(page().tools().setDevice("desktop")).ok());
    EXPECT_TRUE(TestSupport::runUntil([&] { return page().title().find("iPhone") == std::string::npos; }, 10s,
                                      "the engine's own user agent again"));
}

TEST_F(ToolsTest, OnlyDarkAndLightAreColourSchemes) {
    struct Case {
        const char* scheme;
        const char* kept;
    } cases[] = {{"dark", "dark"}, {"light", "light"}, {"Dark", ""},  {"dark", "dark"},
                 {"", ""},         {"light", "light"}, {" dark", ""}, {"system", ""}};
    int changes = 0;
    page().signalChanged().connect(
        [&](Fenwix::PageField f) { changes += f == Fenwix::PageField::ColorScheme; });
    // The user's menu and an agent's command take the same way.
    for (bool byAgent : {false, true}) {
        page().tools().applyColorScheme("");
        changes = 0;
        int expected = 0;
        std::string previous;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(byAgent ? "agent: " : "menu: ") + c.scheme);
            if (byAgent) {
                Trellik::JSONValue::Object params{{"scheme", Trellik::JSONValue(std::string(c.scheme))}};
                auto answer = TestSupport::syncWait(page().execute("set_color_scheme", std::move(params)));
                ASSERT_TRUE(answer.ok()) << answer.error().message;
            } else {
                page().tools().applyColorScheme(c.scheme);
            }
            EXPECT_EQ(page().tools().colorScheme(), c.kept);
            expected += previous != c.kept;
            previous = c.kept;
            EXPECT_EQ(changes, expected);
        }
    }
}

TEST_F(ToolsTest, BlockedURLsNeverReachTheServer) {
    TestSupport::LoopbackServer server;
    std::vector<std::string> requested;
    server.addHttpRoute("/page", [&](const TestSupport::HttpRequest&) {
        requested.push_back("/page");
        return TestSupport::HttpResponse{200,
                                         {{"Content-Type", "text/html"}},
                                         "<html><head><script src='/ads/banner.js'></script><script "
                                         "src='/app.js'></script></head><body></body></html>"};
    });
    for (const char* script : {"/ads/banner.js", "/app.js"}) {
        server.addHttpRoute(script, [&requested, script](const TestSupport::HttpRequest&) {
            requested.push_back(script);
            return TestSupport::HttpResponse{
                200,
                {{"Content-Type", "text/javascript"}},
                "document.title = (document.title ? document.title + ' ' : '') + '" + std::string(script) +
                    "';"};
        });
    }
    auto blocked = TestSupport::syncWait(page().tools().blockURLs({" */ads/* ", "\t"}));
    ASSERT_TRUE(blocked.ok()) << blocked.error().message;
    EXPECT_EQ(page().tools().blockedPatterns(), std::vector<std::string>{"*/ads/*"});
    ASSERT_TRUE(loadAndWait(server.url("/page")));
    TestSupport::runUntil([&] { return page().title() == "/app.js"; }, 10s, "the page's own script");
    EXPECT_EQ(requested, (std::vector<std::string>{"/page", "/app.js"}));

    // An empty list lifts the blocking.
    ASSERT_TRUE(TestSupport::syncWait(page().tools().blockURLs({})).ok());
    EXPECT_TRUE(page().tools().blockedPatterns().empty());
    requested.clear();
    page().reloadFromOrigin();
    TestSupport::runUntil([&] { return page().title() == "/ads/banner.js /app.js"; }, 10s, "both scripts");
    EXPECT_NE(std::find(requested.begin(), requested.end(), "/ads/banner.js"), requested.end());
}

// Two applies close together: whatever order they end in, the patterns the
// page lists are the ones that block.
TEST_F(ToolsTest, OverlappingAppliesListWhatBlocks) {
    TestSupport::LoopbackServer server{TestSupport::LoopbackServerOptions{.ownThread = true}};
    std::mutex mutex;
    std::map<std::string, int> hits;
    server.addHttpRoute("/page", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{
            200,
            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
            "<script src='/r/tracker.js'></script><script src='/r/banner.js'></script>"
            "<script src='/r/app.js'></script>"};
    });
    // The page's own last script sets the title, so the test knows when a load has run its scripts.
    server.addHttpRoute("/r/*", [&](const TestSupport::HttpRequest& request) {
        std::lock_guard lock(mutex);
        int count = ++hits[request.path];
        return TestSupport::HttpResponse{
            200,
            {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-store"}},
            request.path == "/r/app.js" ? "document.title = 'app " + std::to_string(count) + "';" : "0"};
    });
    auto count = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        return hits[path];
    };
    // Whether a fresh load of the page fetches each of the two scripts (1) or not (0).
    auto fetched = [&] {
        int tracker = count("/r/tracker.js"), banner = count("/r/banner.js");
        evaluateNow("document.title = 'reloading'");
        EXPECT_TRUE(
            TestSupport::runUntil([&] { return page().title() == "reloading"; }, 10s, "the old title"));
        page().reloadFromOrigin();
        EXPECT_TRUE(TestSupport::runUntil([&] { return page().title().starts_with("app "); }, 10s,
                                          "the page's own script"));
        return std::vector<int>{std::min(1, count("/r/tracker.js") - tracker),
                                std::min(1, count("/r/banner.js") - banner)};
    };
    ASSERT_TRUE(loadAndWait(server.url("/page")));
    struct Case {
        const char* what;
        std::vector<std::string> first;
        std::vector<std::string> second;
        std::vector<int> fetched;
    };
    const Case cases[] = {
        {"a list, then none", {"*/tracker.js"}, {}, {1, 1}},
        {"a list, then another", {"*/tracker.js"}, {"*banner*"}, {1, 0}},
        {"none, then a list", {}, {"*banner*"}, {1, 0}},
        {"a list, then both", {"*banner*"}, {"*banner*", "*tracker*"}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto first = page().tools().blockURLs(c.first);
        auto second = page().tools().blockURLs(c.second);
        first.start();
        second.start();
        ASSERT_TRUE(
            TestSupport::runUntil([&] { return first.isDone() && second.isDone(); }, 20s, "both applies"));
        EXPECT_TRUE(first.takeResult().ok());
        EXPECT_TRUE(second.takeResult().ok());
        EXPECT_EQ(page().tools().blockedPatterns(), c.second);
        EXPECT_EQ(fetched(), c.fetched);
    }
}

TEST_F(ToolsTest, ServerLogAsksForTheBrowserOrTheDevSite) {
    using Request = std::tuple<std::optional<std::string>, std::optional<std::string>, int64_t>;
    // Cases run in order on one page until one asks for a fresh page.
    struct Case {
        const char* what;
        bool freshPage;
        const char* tld;
        std::optional<std::string> shown; // the document's address, none to keep what is shown
        std::optional<std::string> browser;
        std::optional<Request> asked; // none: the hint
    } cases[] = {
        {"no document", true, "test", std::nullopt, std::nullopt, std::nullopt},
        {"a dev site", false, "test", "http://shop.test/", std::nullopt, Request{std::nullopt, "shop", 300}},
        {"a sub-domain of a dev site", false, "test", "http://api.shop.test/", std::nullopt,
         Request{std::nullopt, "api.shop", 300}},
        {"the domain itself", false, "test", "http://test/", std::nullopt, std::nullopt},
        {"the browser wins", false, "test", "http://shop.test/", "b3", Request{"b3", std::nullopt, 300}},
        {"no document, another domain", true, "dev", std::nullopt, std::nullopt, std::nullopt},
        {"a dev site of another domain", false, "dev", "http://shop.dev/", std::nullopt,
         Request{std::nullopt, "shop", 300}},
        {"a site outside the domain", false, "dev", "http://shop.test/", std::nullopt, std::nullopt},
        {"the browser anywhere", true, "test", std::nullopt, "b4", Request{"b4", std::nullopt, 300}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.freshPage)
            makePage(testInfo(c.tld));
        link.logRequests.clear();
        if (c.shown)
            showAt(*c.shown);
        if (c.browser) {
            page().client().emit(Trellik::ClientEvent::Connected{*c.browser});
            TestSupport::runUntil([&] { return page().activity().browserID() == c.browser; }, 5s,
                                  "the browser id");
        }
        auto log = TestSupport::syncWait(page().serverLog(300));
        if (!c.asked) {
            ASSERT_FALSE(log.ok());
            EXPECT_EQ(log.error().message, std::string("Open a .") + c.tld + " site to see its server log.");
            EXPECT_TRUE(link.logRequests.empty());
            continue;
        }
        ASSERT_TRUE(log.ok()) << log.error().message;
        ASSERT_EQ(link.logRequests.size(), 1u);
        EXPECT_EQ(link.logRequests[0], *c.asked);
    }

    // The link's own failure reaches the caller as it is.
    Platform::Error tooOld{"FenwixCLI", 0,
                           "This Mac's Fenwix can't share its server log yet. It needs Fenwix 2.0."};
    link.logError = tooOld;
    auto failed = TestSupport::syncWait(page().serverLog(300));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), tooOld);
}

TEST_F(ToolsTest, PanelFlagsAreIndependent) {
    page().tools().setDevToolsVisible(true);
    page().tools().setSitesPanelVisible(true);
    EXPECT_TRUE(page().tools().devToolsVisible());
    EXPECT_TRUE(page().tools().sitesPanelVisible());
    EXPECT_FALSE(page().tools().fenwixPaneVisible());
    EXPECT_FALSE(page().tools().searchPanelVisible());
    EXPECT_FALSE(page().isHeadless());
}

} // namespace
} // namespace PageTests
