// The real fenwix-browser program under an agent of the stand-in's hub: the
// web process of the agent's page is killed, as a crash ends it, or stops
// answering. The agent's commands say so, the window keeps the page's title,
// and the agent's reload or navigate, or F5 in the window, brings the page back.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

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
constexpr const char* EndedByBrowser =
    "the page's web process was ended by the browser; reload the tab or navigate it to bring the page back";

// The real browser under the stand-in's hub, with an agent connected and two
// pages to load from a loopback server.
class WebProcessEndToEnd : public testing::Test {
  protected:
    void start() {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        server.serve("/shop", "<!doctype html><title>Shop</title><h1>Shop</h1>", "text/html");
        server.serve("/second", "<!doctype html><title>Second</title><h1>Second</h1>", "text/html");
        screen = TestSupport::ScreenPixels::open();
        ASSERT_TRUE(screen);
        browser = Platform::adoptGRef(TestSupport::startBrowser({}));
        ASSERT_TRUE(browser);
        TestSupport::watchEnd(browser.get(), ended);
        pid = std::stoi(g_subprocess_get_identifier(browser.get()));
        ASSERT_TRUE(runUntil([&] { return TestSupport::listedBrowsers().size() == 1; }, 60s,
                             "the browser at the hub"));
        browserID = TestSupport::listedBrowsers().front();
        agent = HubAgent::connect(standIn);
        ASSERT_TRUE(agent);
    }

    TestSupport::OwnSessionBus bus;
    StandIn standIn;
    TestSupport::LoopbackServer server;
    decltype(TestSupport::ScreenPixels::open()) screen;
    Platform::GRef<GSubprocess> browser;
    bool ended = false;
    int pid = 0;
    std::string browserID;
    decltype(HubAgent::connect(std::declval<StandIn&>())) agent;
    int64_t id = 0;
};

TEST_F(WebProcessEndToEnd, TheAgentIsToldThePageCrashedAndItsReloadOrNavigateBringsItBack) {
    ASSERT_NO_FATAL_FAILURE(start());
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

// The results of the calls `ids`, in whatever order they come; fewer when the connection fails.
Platform::Task<std::map<int64_t, Json>> resultsOf(Companion::HubConnection& agent, std::set<int64_t> ids) {
    std::map<int64_t, Json> got;
    while (got.size() < ids.size()) {
        auto reply = co_await agent.receive();
        if (!reply.ok())
            break;
        const int64_t answered = reply->value("id", int64_t(-1));
        if (reply->value("type", "") == "result" && ids.contains(answered))
            got[answered] = *reply;
    }
    co_return got;
}

// A script of the agent's page that never ends holds the page's web process.
// The agent's other calls go on: the browser's own commands answer, and a new
// tab runs in a process of its own and loads. The person sees that the page
// does not answer, and Stop Page stops it: the call that waited on it is told
// so, and a reload brings the page back. A tab that does not answer closes.
TEST_F(WebProcessEndToEnd, APageThatDoesNotAnswerHoldsNothingElseAndThePersonCanStopIt) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto call = [&](const std::string& method, Json params = Json::object()) {
        return HubAgent::call(*agent, ++id, browserID, method, std::move(params), "hung-page");
    };
    auto hang = [&](const std::string& tab) {
        HubAgent::send(*agent, ++id, browserID, "evaluate", {{"script", "while (true) {}"}, {"tab", tab}},
                       "hung-page");
        return id;
    };
    auto windowTitle = [&] {
        auto windows = screen->windowsOf(pid);
        return windows.size() == 1 ? windows.front().title : std::string();
    };
    // The notice's Stop Page button, the one thing drawn in the theme's destructive red.
    const TestSupport::ScreenPixels::Colour stopRed{0xe0, 0x1b, 0x24};
    auto stopButtonShown = [&] { return screen->grab() && screen->count(stopRed, 2) > 40; };

    ASSERT_TRUE(TestSupport::xdotool("mousemove 0 0"));
    auto opened = call("navigate", {{"url", server.url("/shop")}});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    ASSERT_TRUE(runUntil([&] { return windowTitle() == "Shop"; }, 30s, "the window titled after the page"));
    auto tabs = call("tabs");
    ASSERT_EQ(tabs["result"]["tabs"].size(), 1u) << tabs.dump();
    const std::string hungTab = tabs["result"]["tabs"][0].value("id", "");

    const int64_t waiting = hang(hungTab);
    ASSERT_TRUE(runUntil(stopButtonShown, 60s, "the person told the page doesn't answer"));
    TestSupport::saveScreenPicture(*screen, "end-to-end-page-not-answering.png");

    auto fresh = call("new_tab", {{"url", server.url("/second")}});
    ASSERT_TRUE(fresh.contains("result")) << fresh.dump();
    EXPECT_EQ(fresh["result"].value("loading", true), false) << fresh.dump();
    const std::string freshTab = fresh["result"].value("id", "");
    auto title = call("evaluate", {{"script", "return document.title"}, {"tab", freshTab}});
    EXPECT_EQ(title["result"]["value"], "Second") << title.dump();
    tabs = call("tabs");
    EXPECT_EQ(tabs["result"]["tabs"].size(), 2u) << tabs.dump();
    auto selected = call("select_tab", {{"id", hungTab}});
    EXPECT_EQ(selected["result"].value("id", ""), hungTab) << selected.dump();

    // The person stops the page from its notice.
    ASSERT_TRUE(runUntil(stopButtonShown, 30s, "the notice in front"));
    int64_t sumX = 0;
    int64_t sumY = 0;
    int64_t red = 0;
    for (int y = 0; y < screen->height(); y += 2)
        for (int x = 0; x < screen->width(); x += 2)
            if (screen->pixel(x, y) == stopRed) {
                sumX += x;
                sumY += y;
                ++red;
            }
    ASSERT_GT(red, 0);
    ASSERT_TRUE(TestSupport::xdotool("mousemove " + std::to_string(sumX / red) + " " +
                                     std::to_string(sumY / red) + " click 1"));
    auto stopped = HubAgent::result(*agent, waiting);
    EXPECT_EQ(stopped.value("error", ""), EndedByBrowser) << stopped.dump();
    auto after = call("evaluate", {{"script", "return document.title"}, {"tab", hungTab}});
    EXPECT_EQ(after.value("error", ""), EndedByBrowser) << after.dump();
    EXPECT_EQ(windowTitle(), "Shop");
    EXPECT_TRUE(runUntil([&] { return !stopButtonShown(); }, 30s, "the notice gone"));
    TestSupport::saveScreenPicture(*screen, "end-to-end-page-stopped-by-person.png");
    auto back = call("history", {{"action", "reload"}, {"tab", hungTab}});
    EXPECT_TRUE(back.contains("result")) << back.dump();
    Json answer;
    EXPECT_TRUE(runUntil(
        [&] {
            answer = call("evaluate", {{"script", "return document.title"}, {"tab", hungTab}});
            return answer.contains("result") && answer["result"].value("value", "") == "Shop";
        },
        30s, "the page back"))
        << answer.dump();

    // A tab that does not answer closes, and what waited on it is told.
    const int64_t closing = hang(hungTab);
    ASSERT_TRUE(runUntil(stopButtonShown, 60s, "the notice again"));
    HubAgent::send(*agent, ++id, browserID, "close_tab", {{"id", hungTab}}, "hung-page");
    // Either may come first.
    auto answers = TestSupport::syncWait(resultsOf(*agent, {closing, id}), 30s);
    auto closed = answers[id];
    ASSERT_TRUE(closed.contains("result")) << closed.dump();
    EXPECT_EQ(closed["result"]["tabs"].size(), 1u) << closed.dump();
    EXPECT_TRUE(answers[closing].contains("error")) << answers[closing].dump();
    title = call("evaluate", {{"script", "return document.title"}, {"tab", freshTab}});
    EXPECT_EQ(title["result"]["value"], "Second") << title.dump();

    g_subprocess_send_signal(browser.get(), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
}

} // namespace
