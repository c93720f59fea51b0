// A dev browser for this computer with real web views, connected to the real
// companion stand-in, driven by agents through the hub's "/view" endpoint.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "WelcomedBrowser.h"
#include "companion/HubConnection.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

class DevBrowserEndToEnd : public WelcomedBrowserTest {
  protected:
    std::unique_ptr<Companion::HubConnection> agent() { return HubAgent::connect(standIn); }

    // One call addressed to the browser, as an agent in `session`.
    static Value call(Companion::HubConnection& agent, int64_t id, const std::string& browserID,
                      const std::string& method, Value params, const std::string& session) {
        return HubAgent::call(agent, id, browserID, method, std::move(params), session);
    }
};

} // namespace

TEST_F(DevBrowserEndToEnd, AgentsDriveTheirOwnTabsThroughTheHub) {
    auto first = agent();
    auto second = agent();
    ASSERT_TRUE(first && second);
    const std::string id = *browser->browserID();

    auto sum = call(*first, 1, id, "evaluate", {{"script", "return 1 + 1"}}, "agent-a");
    ASSERT_TRUE(sum.contains("result")) << sum.dump();
    EXPECT_EQ(sum["result"]["value"], 2);

    // Each agent opens a tab of its own; later unnamed calls land there.
    auto openedA = call(*first, 2, id, "new_tab", Value::object(), "agent-a");
    auto openedB = call(*second, 3, id, "new_tab", Value::object(), "agent-b");
    ASSERT_TRUE(openedA.contains("result") && openedB.contains("result")) << openedA.dump() << openedB.dump();
    std::string tabA = openedA["result"].value("id", "");
    std::string tabB = openedB["result"].value("id", "");
    EXPECT_NE(tabA, tabB);
    // Nobody types here: each new tab comes to the front as it opens, and
    // one opened with "activate": false stays behind.
    EXPECT_TRUE(openedA["result"].value("active", false)) << openedA.dump();
    EXPECT_TRUE(openedB["result"].value("active", false)) << openedB.dump();
    EXPECT_EQ(browser->activeID(), tabB);

    auto markA = call(*first, 4, id, "evaluate", {{"script", "window.owner = 'a'; return 'a'"}}, "agent-a");
    auto markB = call(*second, 5, id, "evaluate", {{"script", "window.owner = 'b'; return 'b'"}}, "agent-b");
    EXPECT_EQ(markA["result"]["value"], "a") << markA.dump();
    EXPECT_EQ(markB["result"]["value"], "b") << markB.dump();
    auto readA = call(*first, 6, id, "evaluate", {{"script", "return window.owner"}}, "agent-a");
    EXPECT_EQ(readA["result"]["value"], "a") << readA.dump();

    auto tabs = call(*first, 7, id, "tabs", Value::object(), "agent-a");
    ASSERT_TRUE(tabs.contains("result")) << tabs.dump();
    int mine = 0;
    for (const auto& tab : tabs["result"]["tabs"])
        mine += tab.value("mine", false) ? 1 : 0;
    EXPECT_EQ(mine, 1);

    // The last tab cannot be closed; the agent's own tab can.
    auto closed = call(*first, 8, id, "close_tab", {{"id", tabA}}, "agent-a");
    EXPECT_TRUE(closed.contains("result")) << closed.dump();
    EXPECT_EQ(browser->tabs().size(), 2u);

    const std::string front = browser->activeID();
    auto behind = call(*second, 9, id, "new_tab", {{"activate", false}}, "agent-b");
    ASSERT_TRUE(behind.contains("result")) << behind.dump();
    EXPECT_FALSE(behind["result"].value("active", true)) << behind.dump();
    EXPECT_EQ(browser->activeID(), front);
}

TEST_F(DevBrowserEndToEnd, NavigateLoadsADevSite) {
    auto connection = agent();
    ASSERT_TRUE(connection);
    const std::string id = *browser->browserID();
    // The stand-in serves its dev sites on loopback; agents may use loopback hosts.
    auto result = syncWait(link->sites());
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_FALSE(result->empty());
    auto address = result->front().address;
    ASSERT_TRUE(address.has_value());
    auto nav = call(*connection, 1, id, "navigate", {{"url", *address}}, "agent-n");
    ASSERT_TRUE(nav.contains("result")) << nav.dump();
    auto title = call(*connection, 2, id, "evaluate", {{"script", "return document.title"}}, "agent-n");
    ASSERT_TRUE(title.contains("result")) << title.dump();
    EXPECT_TRUE(title["result"]["value"].is_string()) << title.dump();
    EXPECT_FALSE(title["result"]["value"].get<std::string>().empty()) << title.dump();
}

TEST_F(DevBrowserEndToEnd, AViewerWatchesTheFrontTabStreamWhileTheHubAcknowledges) {
    // A tab's page is drawn only inside a window, as the browser shows it.
    auto* page = dynamic_cast<WebKitPage*>(browser->tabs().front().get());
    ASSERT_TRUE(page);
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(page->webView()));
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(GTK_WIDGET(page->webView())) > 0; }));

    auto viewer = agent();
    ASSERT_TRUE(viewer);
    const std::string id = *browser->browserID();
    // A page that changes all the time, so every tick has a new picture.
    auto animated =
        call(*viewer, 1, id, "evaluate",
             {{"script", "let n = 0; setInterval(() => document.body.textContent = ++n, 10); return 0"}},
             "viewer");
    ASSERT_TRUE(animated.contains("result")) << animated.dump();

    viewer->send({{"type", "subscribe"}, {"id", 2}, {"browser", id}, {"screencast", {{"maxWidth", 320}}}});
    // More than two frames can only come when the hub's acknowledgements
    // reach the tab that streams.
    std::vector<int64_t> ids;
    while (ids.size() < 5) {
        auto received = syncWait(viewer->receive(), 30s);
        ASSERT_TRUE(received.ok()) << received.error().message;
        if (received->value("type", "") != "screencast_frame")
            continue;
        EXPECT_EQ(received->value("browser", ""), id);
        EXPECT_EQ((*received)["metadata"].value("width", 0), 640);
        ids.push_back(received->value("frameId", int64_t(0)));
    }
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], ids[i - 1] + 1);

    viewer->send({{"type", "unsubscribe"}, {"id", 3}, {"browser", id}});
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}
