// The agents' fence seen from the agent's side of the real companion
// stand-in's hub: a dev browser of real web views, agents that call it through
// the hub's "/view", and two loopback servers, 127.0.0.1 (a dev host agents
// may use) and 127.0.0.2 (a site the rule refuses).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <map>
#include <mutex>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/ResidentMemory.h"
#include "WelcomedBrowser.h"
#include "companion/HubConnection.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::HttpRequest;
using TestSupport::HttpResponse;
using TestSupport::LoopbackServer;
using TestSupport::LoopbackServerOptions;
using TestSupport::residentBytes;
using TestSupport::runFor;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

const std::string TabRefusal = "this tab is on a site this browser doesn't let agents use; navigate to a dev "
                               "site, or ask the person to allow it in the browser's settings";
const std::string EarlierPageRefusal =
    "the earlier page is on a site this browser doesn't let agents use; "
    "navigate to a dev site, or ask the person to allow it in the browser's "
    "settings";
const std::string NotYourTab =
    "that tab is on a site this browser doesn't let agents use, and it isn't yours; "
    "open a tab of your own with new_tab";

// Each tab in a window of its own, as the application shows them.
class TabWindows : public TabObserver {
  public:
    ~TabWindows() override {
        for (auto& [tab, window] : m_windows)
            gtk_window_destroy(GTK_WINDOW(window));
    }
    void tabOpened(DevBrowser&, DevBrowserTab& tab) override {
        auto* page = dynamic_cast<WebKitPage*>(&tab);
        if (!page)
            return;
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(page->webView()));
        gtk_window_present(GTK_WINDOW(window));
        m_windows[&tab] = window;
    }
    void tabClosed(DevBrowser&, DevBrowserTab& tab) override {
        if (auto it = m_windows.find(&tab); it != m_windows.end()) {
            gtk_window_destroy(GTK_WINDOW(it->second));
            m_windows.erase(it);
        }
    }
    void tabSelected(DevBrowser&, DevBrowserTab&, DevBrowserTab*) override {}
    void tabChanged(DevBrowser&, DevBrowserTab&) override {}

  private:
    std::map<DevBrowserTab*, GtkWidget*> m_windows;
};

class AgentFenceEndToEnd : public WelcomedBrowserTest {
  protected:
    void SetUp() override {
        WelcomedBrowserTest::SetUp();
        if (HasFatalFailure())
            return;
        browser->setTabObserver(windows);
        refused.addHttpRoute("/secret", [](const HttpRequest&) {
            return HttpResponse{200,
                                {{"Content-Type", "text/html"},
                                 {"Set-Cookie", "secret=b-cookie"},
                                 {"Cache-Control", "no-store"}},
                                "<title>Secret B</title><p>the secret text</p>"};
        });
        allowed.addHttpRoute("/a", [](const HttpRequest&) {
            return HttpResponse{200,
                                {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                                "<title>Allowed A</title><p>allowed text</p>"};
        });
        allowed.serve("/to-secret", "<script>location = '" + refused.url("/secret") + "'</script>",
                      "text/html");
        allowed.addSoupRoute("/slow", [this](SoupServerMessage* message) {
            std::lock_guard lock(m_mutex);
            soup_server_message_pause(message);
            m_held.push_back(message);
        });
        agent = HubAgent::connect(standIn);
        ASSERT_TRUE(agent);
        id = *browser->browserID();
    }
    void TearDown() override {
        releaseSlow();
        WelcomedBrowserTest::TearDown();
        windows.reset();
    }

    Value call(const std::string& method, Value params = Value::object(),
               const std::string& session = "fence") {
        return HubAgent::call(*agent, ++m_lastCall, id, method, std::move(params), session);
    }
    static std::string error(const Value& answer) { return answer.value("error", "(answered)"); }

    WebKitPage& tab(const std::string& tabID) {
        auto* page = dynamic_cast<WebKitPage*>(browser->tab(tabID));
        EXPECT_TRUE(page) << tabID;
        return *page;
    }
    // Whether the tab comes to show the page at `url`, titled `title`: WebKit
    // gives the view a load's address before the load has started.
    bool shows(const std::string& tabID, const std::string& url, const std::string& title) {
        return runUntil(
            [&] {
                auto* page = browser->tab(tabID);
                return page && page->webViewURL() == url && page->webViewTitle() == title &&
                       !page->isLoading();
            },
            15s, tabID + " to show " + url);
    }
    size_t requestsTo(const LoopbackServer& server, const std::string& path) const {
        size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
    size_t heldSlow() {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    void releaseSlow() {
        allowed.invoke([&] {
            std::lock_guard lock(m_mutex);
            for (auto* message : std::exchange(m_held, {})) {
                static const std::string html = "<title>Allowed slow</title><p>arrived</p>";
                soup_server_message_set_status(message, 200, nullptr);
                soup_message_headers_set_content_type(soup_server_message_get_response_headers(message),
                                                      "text/html", nullptr);
                soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                         html.data(), html.size());
                soup_server_message_unpause(message);
            }
        });
    }

    LoopbackServer allowed{LoopbackServerOptions{.ownThread = true}};
    LoopbackServer refused{LoopbackServerOptions{.ownThread = true, .addresses = {"127.0.0.2"}}};
    std::shared_ptr<TabWindows> windows = std::make_shared<TabWindows>();
    std::unique_ptr<Companion::HubConnection> agent;
    std::string id;

  private:
    int64_t m_lastCall = 0;
    std::mutex m_mutex;
    std::vector<SoupServerMessage*> m_held;
};

TEST_F(AgentFenceEndToEnd, ARefusedPageStaysRefusedWhileTheAgentsLoadIsPending) {
    // The agent's own tab, whose page moves itself to the refused site.
    auto opened = call("new_tab", {{"url", allowed.url("/to-secret")}});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    std::string own = opened["result"].value("id", "");
    ASSERT_TRUE(shows(own, refused.url("/secret"), "Secret B"));
    EXPECT_EQ(error(call("page_content")), TabRefusal);

    // A watcher of the browser: what the hub is told of its page.
    auto watcher = HubAgent::connect(standIn);
    ASSERT_TRUE(watcher);
    watcher->send({{"type", "subscribe"}, {"id", 1}, {"browser", id}});
    std::vector<Value> reports;
    Platform::spawn([](Companion::HubConnection& from, std::vector<Value>& into) -> Platform::Task<void> {
        while (true) {
            auto frame = co_await from.receive();
            if (!frame.ok())
                co_return;
            if (frame->value("type", "") == "page")
                into.push_back(*frame);
        }
    }(*watcher, reports));

    // The agent leaves for a dev site that answers slowly.
    HubAgent::send(*agent, 100, id, "navigate", {{"url", allowed.url("/slow")}}, "fence");
    ASSERT_TRUE(runUntil([&] { return heldSlow() == 1; }, 15s, "the slow page to be asked for"));
    ASSERT_EQ(tab(own).webViewURL(), allowed.url("/slow"));

    for (const char* method : {"page_content", "screenshot", "storage", "elements"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(error(call(method, {{"selector", "p"}})), TabRefusal);
    }
    EXPECT_EQ(error(call("evaluate", {{"script", "return document.title"}})), TabRefusal);
    EXPECT_EQ(error(call("page_info")), TabRefusal);
    auto tabs = call("tabs");
    for (const auto& listed : tabs["result"]["tabs"]) {
        EXPECT_EQ(listed["url"].get<std::string>().find("127.0.0.2"), std::string::npos) << listed.dump();
        EXPECT_NE(listed["title"], "Secret B") << listed.dump();
    }
    auto list = syncWait(StandIn::runTool({"browsers", "list"}), 60s);
    EXPECT_EQ(list.out.find("Secret B"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("127.0.0.2"), std::string::npos) << list.out;
    for (const auto& report : reports) {
        EXPECT_NE(report.value("title", ""), "Secret B") << report.dump();
        EXPECT_EQ(report.value("url", "").find("127.0.0.2"), std::string::npos) << report.dump();
    }

    releaseSlow();
    auto arrived = HubAgent::result(*agent, 100);
    ASSERT_TRUE(arrived.contains("result")) << arrived.dump();
    EXPECT_EQ(arrived["result"]["url"], allowed.url("/slow"));
    EXPECT_EQ(call("page_content")["result"]["text"], "arrived");
}

TEST_F(AgentFenceEndToEnd, APersonsTabOnARefusedSiteIsNotTakenOver) {
    const std::string front = browser->activeID();
    tab(front).load(refused.url("/secret"));
    ASSERT_TRUE(shows(front, refused.url("/secret"), "Secret B"));
    const size_t asked = requestsTo(refused, "/secret");

    EXPECT_EQ(error(call("navigate", {{"tab", front}, {"url", allowed.url("/a")}})), NotYourTab);
    EXPECT_EQ(error(call("history", {{"tab", front}, {"action", "reload"}})), NotYourTab);
    // A call without an agent goes to the front tab, and is no owner of it either.
    agent->send({{"type", "call"},
                 {"id", 500},
                 {"browser", id},
                 {"method", "navigate"},
                 {"params", {{"url", allowed.url("/a")}}}});
    EXPECT_EQ(error(HubAgent::result(*agent, 500)), NotYourTab);
    // Nor is it closed (another tab is there, so it could be) or changed in
    // how it shows its page or what it loads.
    const std::string other = browser->openTab(allowed.url("/a"), false, Fenwix::UserOpener)->tabID();
    ASSERT_TRUE(shows(other, allowed.url("/a"), "Allowed A"));
    const size_t tabs = browser->tabs().size();
    struct Change {
        const char* method;
        Value params;
    };
    const Change changes[] = {
        {"close_tab", {{"id", front}}},
        {"close", {{"tab", front}}},
        {"block_urls", {{"tab", front}, {"patterns", Value::array({"*"})}}},
        {"set_device", {{"tab", front}, {"preset", "iphone"}}},
        {"set_device", {{"tab", front}, {"userAgent", "agent"}}},
        {"set_viewport", {{"tab", front}, {"width", 300}, {"height", 300}}},
        {"set_color_scheme", {{"tab", front}, {"scheme", "dark"}}},
        {"set_media", {{"tab", front}, {"media", "print"}}},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.method);
        EXPECT_EQ(error(call(change.method, change.params)), NotYourTab);
    }
    EXPECT_EQ(browser->tabs().size(), tabs);
    ASSERT_TRUE(browser->tab(front));
    runFor(500ms);
    EXPECT_EQ(requestsTo(refused, "/secret"), asked) << "the refused site was asked for its page again";
    EXPECT_EQ(tab(front).webViewURL(), refused.url("/secret"));

    // Once the person has moved on, the tab's history still does not lead there.
    tab(front).load(allowed.url("/a"));
    ASSERT_TRUE(shows(front, allowed.url("/a"), "Allowed A"));
    EXPECT_EQ(error(call("history", {{"tab", front}, {"action", "back"}})), EarlierPageRefusal);
    runFor(300ms);
    EXPECT_EQ(requestsTo(refused, "/secret"), asked);
    EXPECT_EQ(tab(front).webViewURL(), allowed.url("/a"));
}

TEST_F(AgentFenceEndToEnd, WindowsAPageOpensAreWebPagesOnly) {
    allowed.serve("/opened", "<title>Opened</title><p>opened</p>", "text/html");
    auto opened = call("new_tab", {{"url", allowed.url("/a")}});
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    const std::string own = opened["result"].value("id", "");

    struct Case {
        std::string name;
        std::string url;
        bool opens;
        std::string title;
    };
    const Case cases[] = {
        {"a local file", "file:///etc/passwd", false},
        {"an extension's page", "fenwix-extension://aaaabbbbccccddddeeeeffffgggghhhh/options.html?x=1",
         false},
        {"a data page", "data:text/html,<p>data</p>", false},
        {"a dev site", allowed.url("/opened"), true, "Opened"},
        {"a refused site", refused.url("/secret"), true, "Secret B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = browser->tabs().size();
        auto done = call("evaluate",
                         {{"tab", own}, {"script", "window.open(" + Value(c.url).dump() + "); return 1"}});
        ASSERT_TRUE(done.contains("result")) << done.dump();
        if (!c.opens) {
            runFor(500ms);
            EXPECT_EQ(browser->tabs().size(), before);
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == before + 1; }, 10s, "the new tab"));
        const std::string made = browser->tabs().back()->tabID();
        ASSERT_TRUE(shows(made, c.url, c.title));
        auto read = call("page_content", {{"tab", made}});
        if (c.url == refused.url("/secret"))
            EXPECT_EQ(error(read), TabRefusal) << "a tab an agent's script opened on a refused site";
        else
            EXPECT_EQ(read["result"].value("text", ""), "opened") << read.dump();
    }
}

TEST_F(AgentFenceEndToEnd, ReportsAPageForgesDoNotFillTheBrowsersMemory) {
    const std::string front = browser->activeID();
    tab(front).load(refused.url("/secret"));
    ASSERT_TRUE(shows(front, refused.url("/secret"), "Secret B"));
    runFor(200ms);
    const size_t before = residentBytes();
    auto sent = syncWait(tab(front).client().execute("evaluate", {{"script", R"(
        const text = "x".repeat(5 * 1024 * 1024);
        for (let i = 0; i < 300; ++i)
            document.dispatchEvent(new CustomEvent("trellik-kit:report",
                { detail: JSON.stringify({ name: "agentConsole", body: { level: "log", text: text + i } }) }));
        return 300;)"}}),
                         120s);
    ASSERT_TRUE(sent.ok()) << sent.error().message;
    ASSERT_TRUE(
        runUntil([&] { return tab(front).activity().consoleLog().size() >= 300; }, 120s, "the 300 reports"));
    runFor(200ms);
    const size_t after = residentBytes();
    EXPECT_LT(after, before + 50 * 1024 * 1024) << "grew by " << (after - before) / (1024 * 1024) << " MB";
    EXPECT_LE(tab(front).activity().consoleLog().back().text.size(), 10010u);
}

} // namespace
