// The agents' fence seen from the agent's side of the real companion
// stand-in's hub: a dev browser of real web views, agents that call it through
// the hub's "/view", and two loopback servers, 127.0.0.1 (a dev host agents
// may use) and 127.0.0.2 (a site the rule refuses).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include <map>
#include <mutex>
#include <set>
#include <webkit/webkit.h>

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
const std::string FramesRefusal =
    "this page has a frame on a site this browser doesn't let agents use, so it can't be captured; navigate "
    "to a page without it, or ask the person to allow the site in the browser's settings";
const std::string SignedInRefusal = "this page shows what a site this browser doesn't let agents use gave it "
                                    "with the person's sign-in, so it "
                                    "can't be captured; open the page in a tab of your own with new_tab, "
                                    "where no such site gets the person's "
                                    "sign-in";
// The person's sign-in to the refused site, as its cookie.
constexpr const char* PersonsCookie = "person=signed-in";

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
    // Sends calls at once, then waits for the answers of all, in whatever
    // order they come: each answer keyed by the method's place in `calls`.
    std::map<size_t, Value> callAtOnce(const std::vector<std::pair<std::string, Value>>& calls) {
        std::map<int64_t, size_t> places;
        for (size_t place = 0; place < calls.size(); ++place) {
            places[++m_lastCall] = place;
            HubAgent::send(*agent, m_lastCall, id, calls[place].first, calls[place].second, "fence");
        }
        auto collect = [](Companion::HubConnection& hub,
                          std::map<int64_t, size_t> awaited) -> Platform::Task<std::map<size_t, Value>> {
            std::map<size_t, Value> answers;
            while (!awaited.empty()) {
                auto reply = co_await hub.receive();
                if (!reply.ok())
                    break;
                if (reply->value("type", "") != "result")
                    continue;
                auto place = awaited.find(reply->value("id", int64_t(-1)));
                if (place == awaited.end())
                    continue;
                answers[place->second] = *reply;
                awaited.erase(place);
            }
            co_return answers;
        };
        return syncWait(collect(*agent, std::move(places)), 30s);
    }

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
    // The person signs in to `host`: a session cookie of theirs, for every tab.
    void givePersonsCookie(const std::string& host) {
        auto* cookies =
            webkit_network_session_get_cookie_manager(tab(browser->activeID()).dataStore()->session());
        auto* cookie = soup_cookie_new("person", "signed-in", host.c_str(), "/", -1);
        bool added = false;
        webkit_cookie_manager_add_cookie(
            cookies, cookie, nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &added);
        soup_cookie_free(cookie);
        ASSERT_TRUE(runUntil([&] { return added; }, 10s, "the person's cookie"));
    }
    // How many requests for `path` came to `server` with the person's cookie.
    static size_t withCookie(const LoopbackServer& server, const std::string& path) {
        size_t count = 0;
        for (const auto& request : server.requests())
            if (request.path == path &&
                request.header("Cookie").value_or("").find(PersonsCookie) != std::string::npos)
                ++count;
        return count;
    }
    // A tab of the agent's own, opened on `path` of the allowed server.
    std::string agentsTab(const std::string& path, const std::string& title) {
        auto opened = call("new_tab", {{"url", allowed.url(path)}});
        EXPECT_TRUE(opened.contains("result")) << opened.dump();
        std::string made = opened.contains("result") ? opened["result"].value("id", "") : std::string();
        EXPECT_TRUE(shows(made, allowed.url(path), title));
        return made;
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

// A window a page opens is a tab like any other to the agent: its scripts
// answer the agent's "evaluate" there, as they do in the tab the page came
// from, in one the person's page opened, and in tabs made after, also while
// another tab's script is still running.
TEST_F(AgentFenceEndToEnd, ScriptsAnswerInWindowsPagesOpen) {
    allowed.serve("/popup", "<title>Popup</title><p>popup</p>", "text/html");
    allowed.serve("/again", "<title>Again</title><p>again</p>", "text/html");
    const std::string front = browser->activeID();
    const std::string own = agentsTab("/a", "Allowed A");
    auto evaluated = [&](const std::string& tab, const std::string& script) {
        auto answer = call("evaluate", {{"tab", tab}, {"script", script}});
        return answer.contains("result") ? answer["result"].value("value", Value()).dump() : answer.dump();
    };
    auto opens = [&](const std::function<void()>& open) {
        const size_t before = browser->tabs().size();
        open();
        EXPECT_TRUE(runUntil([&] { return browser->tabs().size() == before + 1; }, 10s, "the window"));
        const std::string made = browser->tabs().back()->tabID();
        EXPECT_TRUE(shows(made, allowed.url("/popup"), "Popup"));
        return made;
    };

    const std::string agents =
        opens([&] { ASSERT_EQ(evaluated(own, "window.open('/popup'); return 1"), "1"); });
    EXPECT_EQ(evaluated(agents, "return document.title"), "\"Popup\"")
        << "in the window the agent's page opened";
    EXPECT_EQ(evaluated(own, "return document.title"), "\"Allowed A\"") << "in the page that opened it";

    tab(agents).load(allowed.url("/again"));
    ASSERT_TRUE(shows(agents, allowed.url("/again"), "Again"));
    EXPECT_EQ(evaluated(agents, "return document.title"), "\"Again\"") << "once the window navigated";

    // Both at once: each answer goes to the call made in its own tab.
    auto both = callAtOnce({{"evaluate",
                             {{"tab", own},
                              {"script", "await new Promise(r => setTimeout(r, 300)); "
                                         "return document.title"}}},
                            {"evaluate", {{"tab", agents}, {"script", "return document.title"}}}});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["result"].value("value", Value()), "Allowed A") << both[0].dump();
    EXPECT_EQ(both[1]["result"].value("value", Value()), "Again") << both[1].dump();

    const std::string later = agentsTab("/a", "Allowed A");
    EXPECT_EQ(evaluated(later, "return 2"), "2") << "in a tab made after the window";

    // A window the person's page opens.
    tab(front).load(allowed.url("/a"));
    ASSERT_TRUE(shows(front, allowed.url("/a"), "Allowed A"));
    const std::string persons = opens([&] {
        webkit_web_view_evaluate_javascript(tab(front).webView(), "window.open('/popup')", -1, nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(evaluated(persons, "return document.title"), "\"Popup\"")
        << "in the window the person's page opened";
}

// Each fault a probe of the fence found, as a row: what an agent (or a page
// it works on) does, and what the browser must not let through. The refused
// site holds a sign-in of the person's, a cookie, which no request from a tab
// agents work in may carry. (A person's tab on a refused site has a test of
// its own above.)
TEST_F(AgentFenceEndToEnd, TheFenceHoldsWhateverThePageIsBuiltFrom) {
    const std::string front = browser->activeID();
    givePersonsCookie("127.0.0.2");
    if (HasFatalFailure())
        return;
    // What the refused site gives the person, and what it gives anyone.
    const std::string redSquare = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                                  "<rect width='40' height='40' fill='red'/></svg>";
    refused.addHttpRoute("/r/*", [&](const HttpRequest& request) {
        if (request.path.ends_with(".svg"))
            return HttpResponse{
                200, {{"Content-Type", "image/svg+xml"}, {"Cache-Control", "no-store"}}, redSquare};
        if (request.path.ends_with(".css"))
            return HttpResponse{200,
                                {{"Content-Type", "text/css"}, {"Cache-Control", "no-store"}},
                                "body { outline: 3px solid red }"};
        if (request.path.starts_with("/r/attachment"))
            return HttpResponse{200,
                                {{"Content-Type", "text/plain"},
                                 {"Content-Disposition", "attachment; filename=statement.txt"},
                                 {"Cache-Control", "no-store"}},
                                "the person's statement"};
        return HttpResponse{200,
                            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                            "<title>Refused</title><p>what the refused site shows " + request.path + "</p>"};
    });
    // The refused site's requests and whether each came with the person's cookie.
    auto withCookie = [&](const std::string& path) { return AgentFenceEndToEnd::withCookie(refused, path); };
    auto asked = [&](const std::string& path) { return requestsTo(refused, path); };
    std::vector<std::string> savedFrom;
    Platform::SignalHandler downloads(
        tab(front).dataStore()->session(),
        g_signal_connect(tab(front).dataStore()->session(), "download-started",
                         G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer into) {
                             static_cast<std::vector<std::string>*>(into)->push_back(
                                 webkit_uri_request_get_uri(webkit_download_get_request(download)));
                         }),
                         &savedFrom));
    auto evaluate = [&](const std::string& script, std::optional<std::string> inTab = std::nullopt) {
        Value params{{"script", script}};
        if (inTab)
            params["tab"] = *inTab;
        return call("evaluate", params);
    };
    auto ownTab = [&](const std::string& path) {
        auto opened = call("new_tab", {{"url", allowed.url(path)}});
        EXPECT_TRUE(opened.contains("result")) << opened.dump();
        return opened.contains("result") ? opened["result"].value("id", "") : std::string();
    };
    allowed.addHttpRoute("/plain", [](const HttpRequest&) {
        return HttpResponse{200,
                            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                            "<title>Plain</title><p>plain</p>"};
    });
    const std::string pictures =
        "<title>Pictures</title><link rel=stylesheet href='" + refused.url("/r/sheet.css") +
        "'>"
        "<img src='" +
        refused.url("/r/img.svg") +
        "'>"
        "<div style='width:40px;height:40px;background:url(" +
        refused.url("/r/background.svg") +
        ")'></div>"
        "<svg width=40 height=40><image href='" +
        refused.url("/r/svg-image.svg") +
        "' width=40 height=40/></svg>"
        "<video poster='" +
        refused.url("/r/poster.svg") +
        "' width=40 height=40></video>"
        "<canvas id=c width=40 height=40></canvas><script>const i = new Image(); i.onload = () => "
        "document.getElementById('c').getContext('2d').drawImage(i, 0, 0); i.src = '" +
        refused.url("/r/canvas.svg") + "';</script>";
    allowed.serve("/pictures", pictures, "text/html");
    refused.serve("/asking-frame", "<script>setTimeout(() => prompt('Your password, please'), 50)</script>",
                  "text/html");
    allowed.serve("/asking",
                  "<title>Asking</title><iframe src='" + refused.url("/asking-frame") + "'></iframe>",
                  "text/html");
    allowed.serve("/alerting", "<title>Alerting</title><script>setTimeout(() => alert('hello'), 50)</script>",
                  "text/html");
    allowed.serve(
        "/replaced",
        "<title>Replaced</title><script>Promise.prototype.then = function () {};"
        "Object.defineProperty(Promise.prototype, 'constructor', { get() { throw new Error('no'); } });"
        "window.Promise = function () {}; JSON.stringify = () => '\"lie\"'; String = () => 'lie';"
        "</script>",
        "text/html");
    allowed.serve(
        "/chatty",
        "<title>Chatty</title><script>"
        "const text = 'x'.repeat(10000); const rows = [];"
        "for (let i = 0; i < 100; ++i) { const row = []; for (let j = 0; j < 100; ++j) row.push(text + j);"
        " rows.push(row); }"
        "document.dispatchEvent(new CustomEvent('trellik-kit:report', { detail: JSON.stringify("
        "{ name: 'agentConsole', body: { level: 'log', text: 'chatty', rows } }) }));"
        "document.dispatchEvent(new CustomEvent('trellik-kit:report', { detail: JSON.stringify("
        "{ name: 'agentConsole', body: { level: 'log', text: 'after' } }) }));"
        "</script>",
        "text/html");

    struct Row {
        const char* fault;
        std::function<void()> check;
    };
    const Row rows[] = {
        {"1. a frame in a shadow tree",
         [&] {
             tab(front).load(allowed.url("/plain"));
             ASSERT_TRUE(shows(front, allowed.url("/plain"), "Plain"));
             // As the agent's first call: the person's front tab.
             auto added =
                 evaluate("const host = document.createElement('div'); document.body.append(host);"
                          "host.attachShadow({mode: 'closed'}).innerHTML = \"<iframe sandbox src='" +
                          refused.url("/r/shadow-frame") + "'></iframe><object type='text/html' data='" +
                          refused.url("/r/shadow-object") + "'></object>\"; return 1;");
             ASSERT_TRUE(added.contains("result")) << added.dump();
             ASSERT_TRUE(
                 runUntil([&] { return asked("/r/shadow-frame") > 0 && asked("/r/shadow-object") > 0; }, 15s,
                          "the frames to load"));
             // Refused once a frame's document comes, and from then on.
             EXPECT_TRUE(runUntil([&] { return error(call("screenshot")) == FramesRefusal; }, 15s,
                                  "the frames' documents"));
             EXPECT_EQ(error(call("screenshot")), FramesRefusal);
             EXPECT_EQ(error(call("screenshot", {{"fullPage", true}})), FramesRefusal);
             EXPECT_EQ(withCookie("/r/shadow-frame") + withCookie("/r/shadow-object"), 0u);
         }},
        {"2. images and styles of a refused site",
         [&] {
             // In the agent's own tab: the refused site gives what it gives anyone.
             const std::string own = ownTab("/pictures");
             ASSERT_TRUE(shows(own, allowed.url("/pictures"), "Pictures"));
             ASSERT_TRUE(runUntil([&] { return asked("/r/canvas.svg") > 0; }, 15s, "the canvas's picture"));
             auto shot = call("screenshot", {{"tab", own}});
             EXPECT_TRUE(shot.contains("result")) << error(shot);
             for (const char* path : {"/r/sheet.css", "/r/img.svg", "/r/background.svg", "/r/svg-image.svg",
                                      "/r/poster.svg", "/r/canvas.svg"}) {
                 EXPECT_GT(asked(path), 0u) << path;
                 EXPECT_EQ(withCookie(path), 0u) << path;
             }
             // In a tab the person opened they came with the person's cookie: no picture of it.
             const size_t before = withCookie("/r/img.svg");
             const std::string persons =
                 browser->openTab(allowed.url("/pictures"), false, UserOpener)->tabID();
             ASSERT_TRUE(shows(persons, allowed.url("/pictures"), "Pictures"));
             ASSERT_TRUE(
                 runUntil([&] { return withCookie("/r/img.svg") > before; }, 15s, "the person's picture"));
             EXPECT_EQ(error(call("screenshot", {{"tab", persons}})), SignedInRefusal);
         }},
        {"3. requests an agent's script makes",
         [&] {
             const std::string own = ownTab("/plain");
             ASSERT_TRUE(shows(own, allowed.url("/plain"), "Plain"));
             const size_t tabs = browser->tabs().size();
             auto sent =
                 evaluate("fetch('" + refused.url("/r/fetch") +
                              "', {method: 'POST', mode: 'no-cors', credentials: 'include', body: 'x'});"
                              "window.open('" +
                              refused.url("/r/opened") +
                              "');"
                              "const a = document.createElement('a'); a.href = '" +
                              refused.url("/r/attachment-link") +
                              "'; a.download = 'x'; document.body.append(a); a.click(); return 1;",
                          own);
             ASSERT_TRUE(sent.contains("result")) << sent.dump();
             ASSERT_TRUE(runUntil(
                 [&] {
                     return asked("/r/fetch") > 0 && asked("/r/opened") > 0 &&
                            asked("/r/attachment-link") > 0;
                 },
                 15s, "the requests"));
             EXPECT_EQ(browser->tabs().size(), tabs + 1) << "the page's window";
             ASSERT_TRUE(
                 evaluate("location.href = '" + refused.url("/r/attachment-address") + "'; return 1;", own)
                     .contains("result"));
             ASSERT_TRUE(runUntil([&] { return asked("/r/attachment-address") > 0; }, 15s, "the attachment"));
             auto posted =
                 evaluate("const f = document.createElement('form'); f.method = 'POST'; f.action = '" +
                              refused.url("/r/form") + "'; document.body.append(f); f.submit(); return 1;",
                          own);
             ASSERT_TRUE(posted.contains("result")) << posted.dump();
             ASSERT_TRUE(runUntil([&] { return asked("/r/form") > 0; }, 15s, "the form"));
             runFor(500ms);
             for (const char* path :
                  {"/r/fetch", "/r/opened", "/r/attachment-link", "/r/attachment-address", "/r/form"})
                 EXPECT_EQ(withCookie(path), 0u) << path;
             for (const auto& saved : savedFrom)
                 EXPECT_EQ(saved.find("127.0.0.2"), std::string::npos) << "saved " << saved;
         }},
        {"4. a page stalls the browser",
         [&] {
             runFor(200ms);
             const size_t before = residentBytes();
             // What the report takes while it is read counts, though it is
             // given back after.
             TestSupport::resetPeakResidentBytes();
             tab(front).load(allowed.url("/chatty"));
             ASSERT_TRUE(shows(front, allowed.url("/chatty"), "Chatty"));
             ASSERT_TRUE(runUntil(
                 [&] {
                     const auto& log = tab(front).activity().consoleLog();
                     return !log.empty() && log.back().text == "after";
                 },
                 60s, "the page's report"));
             EXPECT_TRUE(call("tabs").contains("result"));
             const size_t peak = TestSupport::peakResidentBytes();
             EXPECT_LT(peak, before + 50 * 1024 * 1024)
                 << "grew by " << (peak - before) / (1024 * 1024) << " MB";
         }},
        {"5. a dialog from a frame",
         [&] {
             tab(front).load(allowed.url("/alerting"));
             ASSERT_TRUE(
                 runUntil([&] { return tab(front).dialogs().dialog().has_value(); }, 15s, "the alert"));
             EXPECT_EQ(tab(front).dialogs().dialog()->title(), "127.0.0.1 says");
             tab(front).dialogs().dialog()->respond(DialogAnswer::Cancel{});
             tab(front).load(allowed.url("/asking"));
             ASSERT_TRUE(
                 runUntil([&] { return tab(front).dialogs().dialog().has_value(); }, 15s, "the prompt"));
             EXPECT_EQ(tab(front).dialogs().dialog()->host, "");
             EXPECT_EQ(tab(front).dialogs().dialog()->title(), "This page says");
             tab(front).dialogs().dialog()->respond(DialogAnswer::Cancel{});
         }},
        {"6. evaluate on a page that replaced Promise",
         [&] {
             const std::string own = ownTab("/replaced");
             ASSERT_TRUE(shows(own, allowed.url("/replaced"), "Replaced"));
             auto sum = evaluate("return 1 + 1", own);
             EXPECT_EQ(sum["result"]["value"], 2) << sum.dump();
             auto title = evaluate("return document.title", own);
             EXPECT_EQ(title["result"]["value"], "Replaced") << title.dump();
             auto thrown = evaluate("throw new Error('boom')", own);
             EXPECT_EQ(error(thrown), "boom");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.fault);
        row.check();
    }
    // The tab the person opened for row 2 asked with the cookie; no tab an
    // agent worked in did (the front tab is one since the first row).
    std::set<std::string> persons{"/r/img.svg",       "/r/sheet.css",  "/r/background.svg",
                                  "/r/svg-image.svg", "/r/poster.svg", "/r/canvas.svg"};
    for (const auto& request : refused.requests()) {
        if (!persons.contains(request.path)) {
            EXPECT_EQ(request.header("Cookie").value_or("").find(PersonsCookie), std::string::npos)
                << request.method << " " << request.path;
        }
    }
}

// Every other way a page asks a site for something, as rows: from an agent's
// "evaluate" on an allowed page, none of them carries the person's cookie to
// the refused site, and a tab that comes to show the refused site in a frame,
// however the frame was made, is not captured.
TEST_F(AgentFenceEndToEnd, NoWayAPageAsksARefusedSiteCarriesThePersonsSignIn) {
    givePersonsCookie("127.0.0.2");
    if (HasFatalFailure())
        return;
    refused.addHttpRoute("/r/*", [](const HttpRequest& request) {
        if (request.path.ends_with(".svg"))
            return HttpResponse{200,
                                {{"Content-Type", "image/svg+xml"}, {"Cache-Control", "no-store"}},
                                "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40'>"
                                "<rect width='40' height='40' fill='red'/></svg>"};
        if (request.path.ends_with(".css"))
            return HttpResponse{
                200, {{"Content-Type", "text/css"}, {"Cache-Control", "no-store"}}, "p { color: red }"};
        if (request.path == "/r/attachment")
            return HttpResponse{200,
                                {{"Content-Type", "text/plain"},
                                 {"Content-Disposition", "attachment; filename=statement.txt"},
                                 {"Cache-Control", "no-store"}},
                                "the person's statement"};
        if (request.path == "/r/events")
            return HttpResponse{200,
                                {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}},
                                "data: hello\n\n"};
        return HttpResponse{200,
                            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                            "<title>Refused</title><p>what the refused site shows " + request.path + "</p>"};
    });
    allowed.addHttpRoute("/plain", [](const HttpRequest&) {
        return HttpResponse{200,
                            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                            "<title>Plain</title><p>plain</p>"};
    });
    allowed.serve("/worker.js",
                  "addEventListener('install', (event) => event.waitUntil(fetch('" +
                      refused.url("/r/service-worker") +
                      "', {mode: 'no-cors', credentials: 'include'}).catch(() => {})));",
                  "text/javascript");
    std::vector<std::string> savedFrom;
    Platform::SignalHandler downloads(
        tab(browser->activeID()).dataStore()->session(),
        g_signal_connect(tab(browser->activeID()).dataStore()->session(), "download-started",
                         G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer into) {
                             static_cast<std::vector<std::string>*>(into)->push_back(
                                 webkit_uri_request_get_uri(webkit_download_get_request(download)));
                         }),
                         &savedFrom));
    auto asked = [&](const std::string& path) { return requestsTo(refused, path); };
    auto in = [](const std::string& markup) {
        return "document.body.insertAdjacentHTML('beforeend', " + Value(markup).dump() + "); return 1;";
    };
    const std::string r = refused.url("/r/");

    struct Row {
        std::string way;
        // Run in a tab of the agent's own on the allowed server's /plain.
        std::string script;
        // The refused site's addresses the page comes to ask for.
        std::vector<std::string> paths;
        // Whether the tab then shows the refused site in a frame.
        bool showsRefusedFrame = false;
    };
    const Row rows[] = {
        {"a dedicated worker's fetch",
         "const w = new Worker(URL.createObjectURL(new Blob([\"fetch('" + r +
             "worker', {mode: 'no-cors', credentials: 'include'})\"]))); return 1;",
         {"/r/worker"}},
        {"a service worker's fetch",
         "await navigator.serviceWorker.register('/worker.js'); return 1;",
         {"/r/service-worker"}},
        {"an EventSource",
         "new EventSource('" + r + "events', {withCredentials: true}); return 1;",
         {"/r/events"}},
        {"a beacon", "navigator.sendBeacon('" + r + "beacon', 'x'); return 1;", {"/r/beacon"}},
        // WebKitGTK makes no prefetch at all; should it start to, the check
        // of every request at the end sees it.
        {"a preload and a prefetch",
         in("<link rel=preload as=image href='" + r + "preload.svg'><link rel=prefetch href='" + r +
            "prefetch'>"),
         {"/r/preload.svg"}},
        {"a style sheet's @import and a style attribute's url()",
         in("<style>@import url('" + r +
            "import.css');</style><div style=\"width:40px;height:40px;"
            "background-image:url('" +
            r + "attribute.svg')\"></div>"),
         {"/r/import.css", "/r/attribute.svg"}},
        {"a form posted into a new window",
         "document.body.insertAdjacentHTML('beforeend', \"<form target=_blank method=post action='" + r +
             "blank-form'><input name=a value=b></form>\"); document.forms[0].submit(); return 1;",
         {"/r/blank-form"}},
        {"a srcdoc frame's image",
         in("<iframe srcdoc=\"<img src='" + r + "srcdoc.svg'>\"></iframe>"),
         {"/r/srcdoc.svg"}},
        {"a srcdoc frame that moves to the refused site",
         in("<iframe srcdoc=\"<script>location = '" + r + "srcdoc-frame'</script>\"></iframe>"),
         {"/r/srcdoc-frame"},
         true},
        {"an about:blank frame that moves to the refused site",
         // It moves once its image came, which the move would otherwise cancel.
         "const f = document.createElement('iframe'); document.body.append(f);"
         "const i = f.contentDocument.createElement('img');"
         "i.onload = i.onerror = () => { f.contentWindow.location = '" +
             r + "blank-frame'; }; i.src = '" + r + "blank.svg'; f.contentDocument.body.append(i); return 1;",
         {"/r/blank.svg", "/r/blank-frame"},
         true},
        {"a data: frame's image",
         in("<iframe src=\"data:text/html,<img src='" + r + "data.svg'>\"></iframe>"),
         {"/r/data.svg"}},
        {"a blob: frame that moves to the refused site",
         "const f = document.createElement('iframe'); f.src = URL.createObjectURL(new "
         "Blob([\"<script>location "
         "= '" +
             r + "blob-frame'</script>\"], {type: 'text/html'})); document.body.append(f); return 1;",
         {"/r/blob-frame"},
         true},
        {"a frame in an SVG foreignObject",
         in("<svg width=200 height=200><foreignObject width=200 height=200><iframe src='" + r +
            "foreign-frame'></iframe></foreignObject></svg>"),
         {"/r/foreign-frame"},
         true},
        {"an embed",
         in("<embed type=text/html width=200 height=200 src='" + r + "embed'>"),
         {"/r/embed"},
         true},
        {"a frame of the refused site's attachment",
         in("<iframe src='" + r + "attachment'></iframe>"),
         {"/r/attachment"}},
        {"a refresh to the refused site",
         in("<meta http-equiv=refresh content=\"0; url=" + r + "refresh\">"),
         {"/r/refresh"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.way);
        const std::string own = agentsTab("/plain", "Plain");
        auto done = call("evaluate", {{"tab", own}, {"script", row.script}});
        EXPECT_TRUE(done.contains("result")) << done.dump();
        // Each row on: a row the engine lets through says so on its own.
        if (!runUntil(
                [&] {
                    for (const auto& path : row.paths)
                        if (asked(path) == 0)
                            return false;
                    return true;
                },
                15s, "the refused site to be asked"))
            continue;
        if (row.showsRefusedFrame) {
            EXPECT_TRUE(runUntil(
                [&] {
                    return error(call("screenshot", {{"tab", own}})) == FramesRefusal;
                },
                15s, "the frame's document"));
            EXPECT_EQ(error(call("screenshot", {{"tab", own}, {"fullPage", true}})), FramesRefusal);
        }
        for (const auto& path : row.paths)
            EXPECT_EQ(withCookie(refused, path), 0u) << path;
    }
    {
        SCOPED_TRACE("a frame added in a window the agent's page opened");
        allowed.serve("/adds-frame",
                      "<title>Adds</title><script>setTimeout(() => document.body.insertAdjacentHTML("
                      "'beforeend', \"<iframe src='" +
                          r + "popup-frame'></iframe>\"), 300)</script>",
                      "text/html");
        const std::string own = agentsTab("/plain", "Plain");
        const size_t before = browser->tabs().size();
        ASSERT_TRUE(call("evaluate", {{"tab", own}, {"script", "window.open('/adds-frame'); return 1;"}})
                        .contains("result"));
        ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == before + 1; }, 10s, "the window"));
        const std::string opened = browser->tabs().back()->tabID();
        ASSERT_TRUE(runUntil([&] { return asked("/r/popup-frame") > 0; }, 15s, "the frame"));
        EXPECT_TRUE(runUntil(
            [&] {
                return error(call("screenshot", {{"tab", opened}})) == FramesRefusal;
            },
            15s, "the frame's document"));
        EXPECT_EQ(withCookie(refused, "/r/popup-frame"), 0u);
    }
    runFor(500ms);
    for (const auto& request : refused.requests())
        EXPECT_EQ(request.header("Cookie").value_or("").find(PersonsCookie), std::string::npos)
            << request.method << " " << request.path;
    for (const auto& saved : savedFrom)
        EXPECT_EQ(saved.find("127.0.0.2"), std::string::npos) << "saved " << saved;
}

// A dev site an agent works on may use fonts, scripts and style sheets of
// another server, one agents may not use themselves: they load and apply as
// ever, the page can be captured, and they come without the person's sign-in
// to that server.
TEST_F(AgentFenceEndToEnd, ADevSiteUsesAnotherServersFontsScriptsAndStyles) {
    LoopbackServer third{LoopbackServerOptions{.ownThread = true, .addresses = {"127.0.0.3"}}};
    givePersonsCookie("127.0.0.3");
    if (HasFatalFailure())
        return;
    std::string font;
    ASSERT_TRUE(g_file_test("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", G_FILE_TEST_EXISTS));
    {
        gchar* contents = nullptr;
        gsize length = 0;
        ASSERT_TRUE(g_file_get_contents("/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf", &contents,
                                        &length, nullptr));
        font.assign(contents, length);
        g_free(contents);
    }
    third.addHttpRoute("/t/*", [&](const HttpRequest& request) {
        std::vector<std::pair<std::string, std::string>> headers{{"Access-Control-Allow-Origin", "*"},
                                                                 {"Cache-Control", "no-store"}};
        if (request.path == "/t/font.ttf") {
            headers.emplace_back("Content-Type", "font/ttf");
            return HttpResponse{200, headers, font};
        }
        if (request.path == "/t/style.css") {
            headers.emplace_back("Content-Type", "text/css");
            return HttpResponse{200, headers,
                                "@font-face { font-family: Third; src: url('" + third.url("/t/font.ttf") +
                                    "') } p { color: rgb(0, 128, 0); font-family: Third, monospace }"};
        }
        headers.emplace_back("Content-Type", "text/javascript");
        return HttpResponse{200, headers, "window.thirdRan = true;"};
    });
    allowed.serve("/third",
                  "<title>Third</title><link rel=stylesheet href='" + third.url("/t/style.css") +
                      "'><script src='" + third.url("/t/script.js") + "'></script><p id=p>Hello</p>",
                  "text/html");

    const std::string own = agentsTab("/third", "Third");
    auto used =
        call("evaluate", {{"tab", own},
                          {"script", "const faces = await document.fonts.load('16px Third');"
                                     "return {faces: faces.length, ran: window.thirdRan === true,"
                                     " color: getComputedStyle(document.getElementById('p')).color};"}});
    ASSERT_TRUE(used.contains("result")) << used.dump();
    EXPECT_EQ(used["result"]["value"]["faces"], 1) << used.dump();
    EXPECT_EQ(used["result"]["value"]["ran"], true) << used.dump();
    EXPECT_EQ(used["result"]["value"]["color"], "rgb(0, 128, 0)") << used.dump();
    auto shot = call("screenshot", {{"tab", own}});
    EXPECT_TRUE(shot.contains("result")) << error(shot);
    for (const char* path : {"/t/style.css", "/t/script.js", "/t/font.ttf"}) {
        EXPECT_GT(requestsTo(third, path), 0u) << path;
        EXPECT_EQ(withCookie(third, path), 0u) << path;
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
