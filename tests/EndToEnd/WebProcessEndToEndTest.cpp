// The real fenwix-browser program under an agent of the stand-in's hub: the
// web process of the agent's page is killed, as a crash ends it. The agent's
// commands say so, the window keeps the page's title, and the agent's reload
// or navigate, or F5 in the window, brings the page back.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

#include "Platform/GLibPtr.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/ProcessTree.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::runUntil;

constexpr const char* Crashed =
    "the page's web process crashed; reload the tab or navigate it to bring the page back";

TEST(WebProcessEndToEnd, TheAgentIsToldThePageCrashedAndItsReloadOrNavigateBringsItBack) {
    TestSupport::OwnSessionBus bus;
    StandIn standIn;
    StandIn::putToolOnPath();
    ASSERT_TRUE(standIn.start());
    TestSupport::LoopbackServer server;
    server.serve("/shop", "<!doctype html><title>Shop</title><h1>Shop</h1>", "text/html");
    server.serve("/second", "<!doctype html><title>Second</title><h1>Second</h1>", "text/html");
    auto screen = TestSupport::ScreenPixels::open();
    ASSERT_TRUE(screen);

    auto browser = Platform::adoptGRef(TestSupport::startBrowser({}));
    ASSERT_TRUE(browser);
    bool ended = false;
    TestSupport::watchEnd(browser.get(), ended);
    const int pid = std::stoi(g_subprocess_get_identifier(browser.get()));
    ASSERT_TRUE(
        runUntil([&] { return TestSupport::listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
    const std::string browserID = TestSupport::listedBrowsers().front();
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    int64_t id = 0;
    auto call = [&](const std::string& method, Json params = Json::object()) {
        return HubAgent::call(*agent, ++id, browserID, method, std::move(params), "web-process");
    };
    auto title = [&] { return call("evaluate", {{"script", "return document.title"}}); };
    auto windowTitle = [&] {
        auto windows = screen->windowsOf(pid);
        return windows.size() == 1 ? windows.front().title : std::string();
    };
    auto crash = [&] {
        ASSERT_GT(TestSupport::signalWebProcesses(pid, SIGKILL), 0) << "no web process under the browser";
        Json answer;
        ASSERT_TRUE(runUntil(
            [&] {
                answer = title();
                return answer.value("error", "") == Crashed;
            },
            30s, "the agent told that the page crashed"))
            << answer.dump();
    };

    auto opened = call("navigate", {{"url", server.url("/shop")}});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    EXPECT_EQ(title()["result"]["value"], "Shop");
    ASSERT_TRUE(runUntil([&] { return windowTitle() == "Shop"; }, 30s, "the window titled after the page"));

    struct Case {
        const char* name;
        std::function<Json()> bringBack;
        const char* title;
    };
    const Case cases[] = {
        {"the agent's reload",
         [&] {
             return call("history", {{"action", "reload"}});
         },
         "Shop"},
        {"the agent's navigate",
         [&] {
             return call("navigate", {{"url", server.url("/second")}});
         },
         "Second"},
        {"F5 in the window",
         [&] {
             auto windows = screen->windowsOf(pid);
             EXPECT_EQ(windows.size(), 1u);
             if (windows.empty())
                 return Json();
             const std::string xdotool =
                 "xdotool windowfocus --sync " + std::to_string(windows.front().id) + " key F5 2>/dev/null";
             EXPECT_EQ(std::system(xdotool.c_str()), 0);
             return Json{{"result", Json::object()}};
         },
         "Second"},
    };
    std::string shown = "Shop";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(crash());
        // The tab keeps what it showed, in the agents' list and in the window.
        auto tabs = call("tabs");
        ASSERT_EQ(tabs["result"]["tabs"].size(), 1u) << tabs.dump();
        EXPECT_EQ(tabs["result"]["tabs"][0].value("title", ""), shown);
        EXPECT_EQ(windowTitle(), shown);
        TestSupport::saveScreenPicture(*screen, "end-to-end-page-stopped.png");

        auto back = c.bringBack();
        EXPECT_TRUE(back.contains("result")) << back.dump();
        Json answer;
        EXPECT_TRUE(runUntil(
            [&] {
                answer = title();
                return answer.contains("result") && answer["result"].value("value", "") == c.title;
            },
            30s, "the page back"))
            << answer.dump();
        shown = c.title;
    }

    g_subprocess_send_signal(browser.get(), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
}

} // namespace
