// The agents' fence in every state a page can be in: while a load is under
// way, across redirects, failures and history, while the page moves itself on
// during a call, and with frames of other sites. Two loopback servers stand
// for the two kinds of site: 127.0.0.1, a dev host agents may use, and
// 127.0.0.2, which the rule refuses. Calls come over a transport, as the hub's
// do, so that each one is checked before it runs.

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <libsoup/soup.h>

#include <mutex>

#include "ClientTestSupport.h"
#include "FenwixBrowserKit/Session/AgentSites.h"
#include "Platform/Settings.h"
#include "Platform/Unicode.h"
#include "Support/LoopbackPeers.h"
#include "Support/LoopbackServer.h"
#include "TrellikClient/ScriptBridge.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

const std::string TabRefusal = "this tab is on a site this browser doesn't let agents use; navigate to a dev "
                               "site, or ask the person to allow it in the browser's settings";
const std::string EarlierPageRefusal =
    "the earlier page is on a site this browser doesn't let agents use; "
    "navigate to a dev site, or ask the person to allow it in the browser's "
    "settings";
const std::string LaterPageRefusal =
    "the later page is on a site this browser doesn't let agents use; navigate "
    "to a dev site, or ask the person to allow it in the browser's settings";
const std::string FramesRefusal =
    "this page has a frame on a site this browser doesn't let agents use, so it can't be captured; navigate "
    "to "
    "a page without it, or ask the person to allow the site in the browser's settings";
const std::string DocumentChanged =
    "the page moved on to another document before the command could run in it; run it again";

const char* const SecretPage = "<title>Secret B</title><p>the secret text</p>"
                               "<script>localStorage.k = 'secret-storage';</script>";

// Requests whose answers wait until the test lets them go.
class HeldAnswers {
  public:
    explicit HeldAnswers(LoopbackServer& server) : m_server(server) {}
    SoupHandler handler() {
        return [this](SoupServerMessage* message) {
            std::lock_guard lock(m_mutex);
            soup_server_message_pause(message);
            m_held.push_back(message);
        };
    }
    size_t held() const {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    void release(const std::string& html) {
        m_server.invoke([&] {
            std::lock_guard lock(m_mutex);
            for (auto* message : std::exchange(m_held, {})) {
                soup_server_message_set_status(message, 200, nullptr);
                soup_message_headers_set_content_type(soup_server_message_get_response_headers(message),
                                                      "text/html", nullptr);
                soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                         html.data(), html.size());
                soup_server_message_unpause(message);
            }
        });
    }

  private:
    LoopbackServer& m_server;
    mutable std::mutex m_mutex;
    std::vector<SoupServerMessage*> m_held;
};

// What a call answered: its result, or its error text.
struct Answer {
    std::optional<JSONValue> result;
    std::optional<std::string> error;
    std::string member(const char* name) const {
        const auto* value = result ? result->member(name) : nullptr;
        return value && value->stringValue() ? *value->stringValue() : std::string("(none)");
    }
};

// A client on a real web view that an in-memory hub calls, with the
// allowed-sites rule of dev sites under ".test" and the sites the settings name.
class AgentCalls : public testing::Test {
  protected:
    explicit AgentCalls(WebViewFixture::Options options) : web(options) {
        // Going back and forward asks the server again, as it does for a page
        // that leaves nothing in the back-forward cache.
        webkit_settings_set_enable_page_cache(web.configuration().settings(), FALSE);
        client.install(web.configuration());
        client.attach(web.createView());
        client.setAgentsMayUse(
            [this](const std::string& url) { return Fenwix::AgentSites::allows(url, "test", *settings); });
        EXPECT_TRUE(hub.waitFor("hello"));
    }
    ~AgentCalls() override {
        // WebKit holds the view for a script call until it answers, and it
        // answers a call whose document went away only when its web process
        // ends, as the page's owner ends it when it lets the page go.
        if (web.view())
            webkit_web_view_terminate_web_process(web.view());
    }

    // Sends a call as the hub does.
    int64_t send(const std::string& method, JSONValue::Object params = {}) {
        hub.send(Frame::call(++m_lastID, method, JSONValue(std::move(params))));
        return m_lastID;
    }
    Answer answerTo(int64_t id, std::chrono::milliseconds deadline = 10s) {
        const Frame* found = nullptr;
        runUntil(
            [&] {
                for (const auto& frame : hub.frames())
                    if (frame.type == "result" && frame.id && *frame.id == CallID(id))
                        return (found = &frame) != nullptr;
                return false;
            },
            deadline, "the answer to call " + std::to_string(id));
        if (!found)
            return Answer{std::nullopt, std::string("(no answer)")};
        return Answer{found->result, found->error};
    }
    Answer call(const std::string& method, JSONValue::Object params = {}) {
        return answerTo(send(method, std::move(params)));
    }
    static size_t requestsTo(const LoopbackServer& server, const std::string& path) {
        size_t count = 0;
        for (const auto& request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
    // Whether the view comes to show the page at `url`, titled `title`:
    // WebKit gives the view a load's address before the load has started.
    bool waitUntilShown(const std::string& url, const std::string& title) {
        return runUntil(
            [&] {
                const char* shown = webkit_web_view_get_uri(web.view());
                const char* named = webkit_web_view_get_title(web.view());
                return shown && url == shown && named && title == named &&
                       !webkit_web_view_is_loading(web.view());
            },
            10s, url + " to be shown");
    }

    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    WebViewFixture web;
    TrellikClient client{testIdentity()};
    HubSide hub;
    ServingLoop loop = ServingLoop::start(client, hub.transport());

  private:
    int64_t m_lastID = 0;
};

class FenceTest : public AgentCalls {
  protected:
    FenceTest() : AgentCalls({}) {
        refused.addHttpRoute("/secret", [](const HttpRequest&) {
            return HttpResponse{200,
                                {{"Content-Type", "text/html"},
                                 {"Set-Cookie", "secret=b-cookie"},
                                 {"Cache-Control", "no-store"}},
                                SecretPage};
        });
        allowed.serve("/a", "<title>Allowed A</title><p>allowed text</p>", "text/html");
        allowed.addHttpRoute("/a-again", [](const HttpRequest&) {
            return HttpResponse{200,
                                {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                                "<title>Allowed again</title><p>again</p>"};
        });
        allowed.addSoupRoute("/slow", slow.handler());
    }
    ~FenceTest() override {
        // A load still held would keep the view's page busy at teardown.
        slow.release("<title>released</title>");
    }

    LoopbackServer allowed{LoopbackServerOptions{.ownThread = true}};
    LoopbackServer refused{LoopbackServerOptions{.ownThread = true, .addresses = {"127.0.0.2"}}};
    HeldAnswers slow{allowed};
};

// Hosts of one site, one allowed and one not, which WebKit keeps in one web
// process: a page that moves from one to the other replaces its document in
// the process that runs the agent's scripts.
struct ProxiedSites {
    // Every host the view asks for, as its proxy; made before the view.
    LoopbackServer sites{LoopbackServerOptions{.ownThread = true}};
};
class SameSiteFenceTest : public ProxiedSites, public AgentCalls {
  protected:
    SameSiteFenceTest() : AgentCalls({.proxyPort = sites.port()}) {
        EXPECT_TRUE(settings->set("agentSites", std::vector<std::string>{"app.example.com"}).ok());
        sites.serve("shop.example.com/secret", SecretPage, "text/html");
        sites.serve("app.example.com/a", "<title>Allowed A</title><p>allowed text</p>", "text/html");
    }
};

TEST_F(FenceTest, ARefusedPageStaysRefusedWhileAnAllowedLoadIsPending) {
    ASSERT_TRUE(web.loadURI(refused.url("/secret")));
    ASSERT_EQ(call("page_content").error, TabRefusal) << "idle on the refused page";

    // An agent leaves for a dev site that answers slowly: until that page
    // replaces the refused one, the refused one is what the tab shows.
    size_t reports = hub.frames().size();
    int64_t leaving = send("navigate", {{"url", allowed.url("/slow")}});
    ASSERT_TRUE(runUntil([&] { return slow.held() == 1; }, 10s, "the slow page to be asked for"));
    ASSERT_EQ(webkit_web_view_get_uri(web.view()), allowed.url("/slow")) << "WebKit's own address moved on";

    struct Case {
        const char* method;
        JSONValue::Object params;
    };
    const Case refusedCalls[] = {
        {"page_content", {}},
        {"page_info", {}},
        {"evaluate", {{"script", "return location.href + document.body.innerText"}}},
        {"screenshot", {}},
        {"storage", {}},
        {"edit_storage", {{"action", "set"}, {"key", "k"}, {"value", "planted"}}},
        {"set_cookie", {{"name", "planted"}, {"value", "1"}}},
        {"delete_cookie", {{"name", "secret"}}},
        {"elements", {{"selector", "p"}}},
        {"dispatch_input", {{"events", JSONValue(JSONValue::Array{})}}},
    };
    for (const auto& c : refusedCalls) {
        SCOPED_TRACE(c.method);
        auto answer = call(c.method, c.params);
        EXPECT_EQ(answer.error, TabRefusal);
        EXPECT_FALSE(answer.result) << answer.member("text");
    }
    auto tabs = call("tabs");
    ASSERT_TRUE(tabs.result && tabs.result->member("tabs"));
    const auto& tab = tabs.result->member("tabs")->arrayValue()->front();
    EXPECT_EQ(*tab.member("url")->stringValue(), "");
    EXPECT_EQ(*tab.member("title")->stringValue(), "");
    for (size_t i = reports; i < hub.frames().size(); ++i) {
        const auto& frame = hub.frames()[i];
        if (frame.type != "page")
            continue;
        SCOPED_TRACE("page report " + std::to_string(i));
        EXPECT_EQ(frame.url, "");
        EXPECT_EQ(frame.title, "");
    }

    // Once the dev site's page is shown, the agent works on it.
    slow.release("<title>Allowed slow</title><p>arrived</p>");
    auto arrived = answerTo(leaving);
    EXPECT_EQ(arrived.member("url"), allowed.url("/slow"));
    EXPECT_EQ(arrived.member("title"), "Allowed slow");
    EXPECT_EQ(call("page_content").member("text"), "arrived");
}

TEST_F(FenceTest, FailedLoadsOnARefusedSiteNameNoAddress) {
    // A port nothing listens on, and a server whose certificate nobody trusts.
    const uint16_t closed = unusedLoopbackPort();
    LoopbackServer untrusted{
        LoopbackServerOptions{.https = true, .ownThread = true, .addresses = {"127.0.0.2"}}};
    untrusted.serve("/token", "<p>tls</p>", "text/html");
    const std::string nowhere = "http://127.0.0.2:" + std::to_string(closed) + "/token?x=SECRET";
    allowed.addHttpRoute("/to-nowhere", [&](const HttpRequest&) {
        return HttpResponse{302, {{"Location", nowhere}}, ""};
    });
    allowed.addHttpRoute("/to-untrusted", [&](const HttpRequest&) {
        return HttpResponse{302, {{"Location", untrusted.url("/token?x=SECRET")}}, ""};
    });
    // A page that answers once and redirects to nowhere from then on.
    std::atomic<bool> flipped = false;
    allowed.addHttpRoute("/flip", [&](const HttpRequest&) {
        if (flipped)
            return HttpResponse{302, {{"Location", nowhere}, {"Cache-Control", "no-store"}}, ""};
        return HttpResponse{200,
                            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                            "<title>Flip</title><p>flip</p>"};
    });

    auto noAddressIn = [&](const Answer& answer) {
        ASSERT_TRUE(answer.error);
        EXPECT_EQ(*answer.error, TabRefusal);
        EXPECT_EQ(answer.error->find("SECRET"), std::string::npos);
        EXPECT_EQ(answer.error->find("127.0.0.2"), std::string::npos);
    };
    {
        SCOPED_TRACE("navigate, redirected to a closed port of a refused site");
        noAddressIn(call("navigate", {{"url", allowed.url("/to-nowhere")}}));
    }
    {
        SCOPED_TRACE("navigate, redirected to a refused site whose certificate is not trusted");
        noAddressIn(call("navigate", {{"url", allowed.url("/to-untrusted")}}));
    }
    // The same through the tab's history: pages of a dev site that now send
    // their visitors to the refused address.
    ASSERT_TRUE(web.loadURI(allowed.url("/flip")));
    ASSERT_TRUE(web.loadURI(allowed.url("/a")));
    flipped = true;
    {
        SCOPED_TRACE("back");
        noAddressIn(call("history", {{"action", "back"}}));
    }
    ASSERT_TRUE(web.loadURI(allowed.url("/a")));
    flipped = false;
    ASSERT_TRUE(web.loadURI(allowed.url("/flip")));
    flipped = true;
    {
        SCOPED_TRACE("reload");
        noAddressIn(call("history", {{"action", "reload"}}));
    }
    flipped = false;
    ASSERT_TRUE(web.loadURI(allowed.url("/a")));
    ASSERT_TRUE(web.loadURI(allowed.url("/flip")));
    webkit_web_view_go_back(web.view());
    ASSERT_TRUE(waitUntilShown(allowed.url("/a"), "Allowed A"));
    flipped = true;
    {
        SCOPED_TRACE("forward");
        noAddressIn(call("history", {{"action", "forward"}}));
    }
}

TEST_F(FenceTest, RedirectsAreJudgedWhereTheyLand) {
    allowed.addHttpRoute("/to-secret", [&](const HttpRequest&) {
        return HttpResponse{302, {{"Location", refused.url("/secret")}}, ""};
    });
    refused.addHttpRoute("/to-allowed", [&](const HttpRequest&) {
        return HttpResponse{302, {{"Location", allowed.url("/a")}}, ""};
    });
    refused.addHttpRoute("/to-slow", [&](const HttpRequest&) {
        return HttpResponse{302, {{"Location", allowed.url("/slow")}}, ""};
    });

    // From a dev site to a refused one: the agent learns nothing of where it landed.
    auto landed = call("navigate", {{"url", allowed.url("/to-secret")}});
    ASSERT_TRUE(landed.result) << landed.error.value_or("");
    EXPECT_EQ(landed.member("url"), "");
    EXPECT_EQ(landed.member("title"), "");
    EXPECT_EQ(call("page_content").error, TabRefusal);

    // From a refused site to a dev site: the dev site's page is the agent's to use.
    web.startLoadingURI(refused.url("/to-allowed"));
    ASSERT_TRUE(waitUntilShown(allowed.url("/a"), "Allowed A"));
    auto info = call("page_info");
    EXPECT_EQ(info.member("url"), allowed.url("/a"));
    EXPECT_EQ(info.member("title"), "Allowed A");
    EXPECT_EQ(call("page_content").member("text"), "allowed text");

    // From a refused page through a refused site's redirect to a dev site
    // that answers slowly: the refused page is shown until the dev site's
    // page replaces it.
    ASSERT_TRUE(web.loadURI(refused.url("/secret")));
    web.startLoadingURI(refused.url("/to-slow"));
    ASSERT_TRUE(runUntil([&] { return slow.held() == 1; }, 10s, "the slow page to be asked for"));
    ASSERT_EQ(webkit_web_view_get_uri(web.view()), allowed.url("/slow")) << "WebKit's own address moved on";
    auto pending = call("page_content");
    EXPECT_EQ(pending.error, TabRefusal);
    EXPECT_FALSE(pending.result) << pending.member("text");
    slow.release("<title>Allowed slow</title><p>arrived</p>");
    ASSERT_TRUE(waitUntilShown(allowed.url("/slow"), "Allowed slow"));
    EXPECT_EQ(call("page_content").member("text"), "arrived");
}

TEST_F(FenceTest, HistoryAndDevicesNeverAskARefusedSiteForAPage) {
    ASSERT_TRUE(web.loadURI(refused.url("/secret")));
    ASSERT_TRUE(web.loadURI(allowed.url("/a-again")));
    const size_t asked = requestsTo(refused, "/secret");

    EXPECT_EQ(call("history", {{"action", "back"}}).error, EarlierPageRefusal);
    EXPECT_EQ(webkit_web_view_get_uri(web.view()), allowed.url("/a-again"));

    // The person goes back; the agent may leave the refused page, but not
    // have it asked for again.
    webkit_web_view_go_back(web.view());
    ASSERT_TRUE(waitUntilShown(refused.url("/secret"), "Secret B"));
    const size_t shown = requestsTo(refused, "/secret");
    EXPECT_EQ(call("history", {{"action", "reload"}}).error, TabRefusal);
    auto device = call("set_device", {{"preset", "iphone"}});
    EXPECT_TRUE(device.result) << device.error.value_or("");
    runFor(500ms);
    EXPECT_EQ(requestsTo(refused, "/secret"), shown) << "no new request to the refused site";
    EXPECT_GE(shown, asked);

    auto forward = call("history", {{"action", "forward"}});
    ASSERT_TRUE(forward.result) << forward.error.value_or("");
    EXPECT_EQ(forward.member("url"), allowed.url("/a-again"));
    EXPECT_EQ(requestsTo(refused, "/secret"), shown);

    // Between two refused entries there is nothing for history to do.
    ASSERT_TRUE(web.loadURI(refused.url("/secret")));
    webkit_web_view_go_back(web.view());
    ASSERT_TRUE(waitUntilShown(allowed.url("/a-again"), "Allowed again"));
    EXPECT_EQ(call("history", {{"action", "forward"}}).error, LaterPageRefusal);
}

TEST_F(SameSiteFenceTest, WorkThatOutlivesItsDocumentEndsWithIt) {
    // Pages that move themselves on a moment after they are shown.
    sites.serve("app.example.com/leave-for-secret",
                "<title>Leaving</title><p>leaving</p><script>setTimeout(() => location = "
                "'http://shop.example.com/secret', 300)</script>",
                "text/html");
    sites.serve("app.example.com/leave-for-a",
                "<title>Leaving</title><p>leaving</p><script>setTimeout(() => location = '/a', 300)</script>",
                "text/html");
    struct Case {
        const char* name;
        const char* page;
        const char* method;
        JSONValue::Object params;
        const std::string& answer;
    };
    const Case cases[] = {
        {"wait_for, to a refused site",
         "/leave-for-secret",
         "wait_for",
         {{"text", "secret"}, {"timeout", 20000}},
         TabRefusal},
        {"evaluate, to a refused site",
         "/leave-for-secret",
         "evaluate",
         {{"script", "await new Promise(r => setTimeout(r, 5000)); return document.body.innerText"}},
         TabRefusal},
        {"wait_for, to another page of the site",
         "/leave-for-a",
         "wait_for",
         {{"text", "never"}, {"timeout", 20000}},
         DocumentChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = std::string("http://app.example.com") + c.page;
        web.startLoadingURI(page);
        ASSERT_TRUE(waitUntilShown(page, "Leaving"));
        auto answer = call(c.method, c.params);
        EXPECT_EQ(answer.error, c.answer);
        EXPECT_FALSE(answer.result);
    }
}

TEST_F(FenceTest, FramesOfRefusedSitesAreNeverCaptured) {
    LoopbackServer other{LoopbackServerOptions{.ownThread = true}};
    other.serve("/frame", "<p>another dev site</p>", "text/html");
    refused.serve(
        "/framed",
        "<p id=inside>inside</p><script>addEventListener('click', () => fetch('/clicked'));</script>",
        "text/html");
    const std::string frame =
        "<iframe id=f style='position:absolute;left:0;top:0;width:400px;height:300px' src='";
    allowed.serve("/with-refused", "<body style='margin:0'>" + frame + refused.url("/framed") + "'></iframe>",
                  "text/html");
    allowed.serve("/with-sandboxed",
                  "<body style='margin:0'><iframe sandbox='allow-scripts' src='" + refused.url("/framed") +
                      "'></iframe>",
                  "text/html");
    allowed.serve("/with-allowed",
                  "<body style='margin:0'><iframe src='" + other.url("/frame") +
                      "'></iframe><iframe srcdoc='<p>x'>"
                      "</iframe><iframe src='about:blank'></iframe>",
                  "text/html");

    // Frames of dev sites, of the page itself and empty ones are captured as before.
    ASSERT_TRUE(web.loadURI(allowed.url("/with-allowed")));
    auto shot = call("screenshot");
    EXPECT_TRUE(shot.result) << shot.error.value_or("");

    for (const char* page : {"/with-refused", "/with-sandboxed"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(web.loadURI(allowed.url(page)));
        ASSERT_TRUE(runUntil([&] { return requestsTo(refused, "/framed") > 0; }, 10s, "the frame to load"));
        EXPECT_EQ(call("screenshot").error, FramesRefusal);
        EXPECT_EQ(call("screenshot", {{"fullPage", true}}).error, FramesRefusal);
    }

    // No command reads inside the frame, and input does not reach into it.
    ASSERT_TRUE(web.loadURI(allowed.url("/with-refused")));
    ASSERT_TRUE(runUntil([&] { return requestsTo(refused, "/framed") >= 3; }, 10s, "the frame to load"));
    auto read = call("evaluate", {{"script", "return document.getElementById('f').contentDocument"}});
    ASSERT_TRUE(read.result) << read.error.value_or("");
    EXPECT_TRUE(read.result->member("value")->isNull());
    auto mouse = [](const char* type) {
        return JSONValue(JSONValue::Object{{"kind", "mouse"},
                                           {"type", type},
                                           {"x", 100},
                                           {"y", 100},
                                           {"button", "left"},
                                           {"clickCount", 1}});
    };
    auto clicked = call("dispatch_input",
                        {{"events", JSONValue(JSONValue::Array{mouse("pressed"), mouse("released")})}});
    EXPECT_TRUE(clicked.result) << clicked.error.value_or("");

    // A screencast sends nothing while the frame is there, and the page once it is gone.
    size_t before = hub.frames().size();
    EXPECT_TRUE(call("screencast_start").result);
    auto pictures = [&] {
        size_t count = 0;
        for (size_t i = before; i < hub.frames().size(); ++i)
            count += hub.frames()[i].type == "screencast_frame" ? 1 : 0;
        return count;
    };
    runFor(1500ms);
    EXPECT_EQ(pictures(), 0u);
    EXPECT_EQ(requestsTo(refused, "/clicked"), 0u) << "the click reached into the frame";
    EXPECT_TRUE(call("evaluate", {{"script", "document.getElementById('f').remove()"}}).result);
    EXPECT_TRUE(runUntil([&] { return pictures() > 0; }, 10s, "a picture of the page without the frame"));
    EXPECT_TRUE(call("screenshot").result);
    EXPECT_TRUE(call("screencast_stop").result);
}

TEST_F(FenceTest, FramesAreJudgedWhereverThePageHidesThem) {
    refused.serve("/framed", "<p>refused frame</p>", "text/html");
    LoopbackServer other{LoopbackServerOptions{.ownThread = true}};
    other.serve("/holder", "<iframe src='" + refused.url("/framed") + "'></iframe>", "text/html");
    // The page listens to every message it gets, as a page that wants to
    // learn how the browser looks at it would.
    allowed.serve("/plain",
                  "<title>Plain</title><p>plain</p><script>window.heard = [];"
                  "addEventListener('message', (e) => heard.push(JSON.stringify(e.data)), true);</script>",
                  "text/html");
    const std::string frame = "<iframe src='" + refused.url("/framed") + "'></iframe>";
    const std::string attach = "const host = document.createElement('div'); document.body.append(host);";
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"in a closed shadow root",
         attach + "host.attachShadow({mode: 'closed'}).innerHTML = \"" + frame + "\";"},
        {"in nested open shadow roots",
         attach +
             "const inner = document.createElement('div'); host.attachShadow({mode: 'open'}).append(inner);"
             "inner.attachShadow({mode: 'open'}).innerHTML = \"" +
             frame + "\";"},
        {"sandboxed, in a shadow root",
         attach + "host.attachShadow({mode: 'open'}).innerHTML = \"<iframe sandbox src='" +
             refused.url("/framed") + "'></iframe>\";"},
        {"an object, in a shadow root",
         attach + "host.attachShadow({mode: 'closed'}).innerHTML = \"<object type='text/html' data='" +
             refused.url("/framed") + "'></object>\";"},
        {"an embed, in a shadow root",
         attach + "host.attachShadow({mode: 'closed'}).innerHTML = \"<embed type='text/html' src='" +
             refused.url("/framed") + "'>\";"},
        {"inside a frame of a dev site",
         attach + "host.attachShadow({mode: 'closed'}).innerHTML = \"<iframe src='" + other.url("/holder") +
             "'></iframe>\";"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(web.loadURI(allowed.url("/plain")));
        const size_t asked = requestsTo(refused, "/framed");
        auto added = call("evaluate", {{"script", c.script + " return 1;"}});
        ASSERT_TRUE(added.result) << added.error.value_or("");
        ASSERT_TRUE(
            runUntil([&] { return requestsTo(refused, "/framed") > asked; }, 10s, "the frame to load"));
        // From its request on, whether the frame has been painted yet or not:
        // a load of the refused site first, the frame once its document comes.
        std::optional<std::string> refusal;
        ASSERT_TRUE(runUntil(
            [&] {
                auto shot = call("screenshot");
                EXPECT_TRUE(shot.error) << "a picture of the page with the frame";
                refusal = shot.error;
                return !refusal || *refusal == FramesRefusal;
            },
            10s, "the frame's document"));
        EXPECT_EQ(call("screenshot", {{"fullPage", true}}).error, FramesRefusal);
        // The check asks the page nothing.
        auto heard = call("evaluate", {{"script", "return heard.join(' ')"}});
        ASSERT_TRUE(heard.result) << heard.error.value_or("");
        EXPECT_EQ(*heard.result->member("value"), JSONValue("")) << "the page heard the browser's question";
    }

    // A screencast sends no picture of such a page, and sends the next one.
    ASSERT_TRUE(web.loadURI(allowed.url("/plain")));
    size_t before = hub.frames().size();
    auto pictures = [&] {
        size_t count = 0;
        for (size_t i = before; i < hub.frames().size(); ++i)
            count += hub.frames()[i].type == "screencast_frame" ? 1 : 0;
        return count;
    };
    EXPECT_TRUE(call("screencast_start").result);
    ASSERT_TRUE(runUntil([&] { return pictures() > 0; }, 10s, "a picture of the plain page"));
    const size_t asked = requestsTo(refused, "/framed");
    ASSERT_TRUE(call("evaluate", {{"script", cases[0].script + " return 1;"}}).result);
    ASSERT_TRUE(runUntil([&] { return requestsTo(refused, "/framed") > asked; }, 10s, "the frame to load"));
    runFor(300ms);
    before = hub.frames().size();
    for (const auto& frame : hub.frames())
        if (frame.type == "screencast_frame" && frame.frameId)
            hub.send(Frame::screencastAck(*frame.frameId));
    runFor(1500ms);
    EXPECT_EQ(pictures(), 0u);
    ASSERT_TRUE(web.loadURI(allowed.url("/plain")));
    EXPECT_TRUE(runUntil([&] { return pictures() > 0; }, 10s, "a picture of the next document"));
    EXPECT_TRUE(call("screencast_stop").result);

    // A page WebKit kept whole comes back with its frames, and WebKit
    // decides on none of them again.
    webkit_settings_set_enable_page_cache(web.configuration().settings(), TRUE);
    allowed.serve("/with-frame", "<title>With frame</title>" + frame, "text/html");
    ASSERT_TRUE(web.loadURI(allowed.url("/with-frame")));
    ASSERT_TRUE(runUntil([&] { return requestsTo(refused, "/framed") > asked; }, 10s, "the frame to load"));
    EXPECT_EQ(call("screenshot").error, FramesRefusal);
    ASSERT_TRUE(web.loadURI(allowed.url("/a")));
    EXPECT_TRUE(call("screenshot").result);
    const size_t kept = requestsTo(refused, "/framed");
    webkit_web_view_go_back(web.view());
    ASSERT_TRUE(waitUntilShown(allowed.url("/with-frame"), "With frame"));
    EXPECT_EQ(requestsTo(refused, "/framed"), kept) << "the page was loaded again, not kept";
    EXPECT_EQ(call("screenshot").error, FramesRefusal);
}

TEST_F(FenceTest, TheGuardLetsAScriptRunOnlyInTheDocumentJudged) {
    LoopbackServer other{LoopbackServerOptions{.ownThread = true}};
    other.serve("/other", "<p>other</p>", "text/html");
    refused.addHttpRoute("/sandboxed", [](const HttpRequest&) {
        return HttpResponse{
            200,
            {{"Content-Type", "text/html"}, {"Content-Security-Policy", "sandbox allow-scripts"}},
            "<p>sandboxed</p>"};
    });
    struct Case {
        const char* name;
        std::optional<std::string> judged;
        std::string document;
        bool runs;
    };
    const Case cases[] = {
        {"the judged document", allowed.url("/a"), allowed.url("/a"), true},
        {"another page of its origin", allowed.url("/a"), allowed.url("/a-again"), true},
        {"another origin", allowed.url("/a"), refused.url("/secret"), false},
        {"the same host on another port", allowed.url("/a"), other.url("/other"), false},
        {"an empty document", allowed.url("/a"), "about:blank", true},
        {"no document judged, in an empty one", std::nullopt, "about:blank", true},
        {"no document judged, in a site", std::nullopt, refused.url("/secret"), false},
        {"a data page judged, in a sandboxed site", "data:text/html,<p>x", refused.url("/sandboxed"), false},
        {"a data page judged, in one", "data:text/html,<p>x", "data:text/html,<p>y", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        web.startLoadingURI(c.document);
        ASSERT_TRUE(web.waitUntilLoaded());
        auto ran = web.runJavaScript(TrellikClient::documentGuard(c.judged) + "return 'ran'");
        if (c.runs) {
            EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error().message);
        } else {
            ASSERT_FALSE(ran.ok()) << *ran;
            EXPECT_EQ(ran.error().message, "trellik-kit: not the document that was checked");
        }
    }
}

TEST_F(FenceTest, TheBrowserBoundsEveryReportThatReachesIt) {
    // Reports as they reach the browser from a frame's relay, whatever the relay let through.
    EventLog events(client.events());
    ScriptBridge bridge(client, client.lifetime());
    auto post = [&](std::string_view handler, const Platform::Json::Value& body) {
        Platform::Json::Value message{{"frame", {{"main", true}}}, {"body", body}};
        bridge.receive(handler, message.dump());
    };
    post("agentConsole", {{"level", std::string(100, 'x')}, {"text", std::string(100000, 'y')}});
    Platform::Json::Value headers = Platform::Json::Value::object();
    for (int i = 0; i < 300; ++i)
        headers["h" + std::to_string(i)] = std::string(2000, 'v');
    post(
        "agentNetwork",
        {{"id", "n1"}, {"url", "http://127.0.0.1/" + std::string(50000, 'u')}, {"responseHeaders", headers}});
    Platform::Json::Value few = Platform::Json::Value::object();
    for (int i = 0; i < 120; ++i)
        few["h" + std::to_string(i)] = "v";
    post("agentNetwork", {{"id", "n2"}, {"url", "http://127.0.0.1/few"}, {"responseHeaders", few}});

    auto console =
        events.waitFor<ClientEvent::Console>([](const auto&) { return true; }, "the console report");
    ASSERT_TRUE(console);
    EXPECT_EQ(console->text, std::string(10000, 'y') + "…");
    EXPECT_EQ(console->level, std::string(16, 'x') + "…");
    auto large = events.waitFor<ClientEvent::Network>([](const auto& e) { return e.request.id == "n1"; },
                                                      "the large request");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->request.url, "http://127.0.0.1/" + std::string(10000 - 17, 'u') + "…");
    EXPECT_FALSE(large->request.responseHeaders) << "over 64 KB: no headers";
    auto small = events.waitFor<ClientEvent::Network>([](const auto& e) { return e.request.id == "n2"; },
                                                      "the small request");
    ASSERT_TRUE(small && small->request.responseHeaders);
    EXPECT_EQ(small->request.responseHeaders->size(), 100u);
}

TEST_F(FenceTest, ReportsAreBoundedWhateverThePageSends) {
    EventLog events(client.events());
    ASSERT_TRUE(web.loadURI(allowed.url("/a")));
    // The page sends reports of its own through the channel of the page-world scripts.
    auto sent = web.runJavaScript(R"(
        const send = (name, body) => document.dispatchEvent(new CustomEvent("trellik-kit:report",
            { detail: JSON.stringify({ name, body }) }));
        send("agentConsole", { level: "x".repeat(100), text: "é".repeat(100000) });
        const headers = {};
        for (let i = 0; i < 300; ++i)
            headers["h" + i] = "v".repeat(20000);
        send("agentNetwork", { id: "n".repeat(20000), url: "http://127.0.0.1/" + "u".repeat(50000),
                               requestHeaders: headers, responseBody: "b".repeat(1000000) });
        return 1;)");
    ASSERT_TRUE(sent.ok()) << sent.error().message;

    auto console =
        events.waitFor<ClientEvent::Console>([](const auto&) { return true; }, "the console report");
    ASSERT_TRUE(console);
    std::string cut;
    for (int i = 0; i < 10000; ++i)
        cut += "é";
    EXPECT_EQ(console->text, cut + "…");
    EXPECT_EQ(Platform::Unicode::codePoints(console->level).size(), 17u);
    auto network =
        events.waitFor<ClientEvent::Network>([](const auto&) { return true; }, "the network report");
    ASSERT_TRUE(network);
    EXPECT_EQ(network->request.url.size(), 10000u + std::string("…").size());
    EXPECT_EQ(network->request.id.size(), 10000u + std::string("…").size());
    // What is left of a request that size goes without its headers and bodies.
    EXPECT_FALSE(network->request.requestHeaders);
    EXPECT_FALSE(network->request.responseBody);
}

} // namespace

namespace {

// Moves the view into a stack whose front page is something else, as a
// window's tab view holds a tab an agent opened behind the person's.
void putBehindAnotherPage(WebKitWebView* webView) {
    GtkWidget* view = GTK_WIDGET(webView);
    GtkWidget* window = gtk_widget_get_ancestor(view, GTK_TYPE_WINDOW);
    g_object_ref(view);
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    GtkWidget* stack = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(stack), gtk_label_new("the person's tab"), "front");
    gtk_stack_add_named(GTK_STACK(stack), view, "agent");
    g_object_unref(view);
    gtk_stack_set_visible_child_name(GTK_STACK(stack), "front");
    gtk_window_set_child(GTK_WINDOW(window), stack);
}

} // namespace

TEST_F(FenceTest, AnAgentsPicturesOfATabInTheBackgroundAreAnswered) {
    putBehindAnotherPage(web.view());
    ASSERT_TRUE(web.loadURI(allowed.url("/a")));
    ASSERT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(web.view())));
    for (int round = 0; round < 3; ++round)
        for (bool fullPage : {false, true}) {
            SCOPED_TRACE(std::string(fullPage ? "whole page" : "visible area") + ", round " +
                         std::to_string(round));
            auto shot = call("screenshot", {{"fullPage", fullPage}});
            ASSERT_TRUE(shot.result) << shot.error.value_or("");
            ASSERT_TRUE(shot.result->member("png"));
        }
    size_t before = hub.frames().size();
    EXPECT_TRUE(call("screencast_start").result);
    EXPECT_TRUE(runUntil(
        [&] {
            for (size_t i = before; i < hub.frames().size(); ++i)
                if (hub.frames()[i].type == "screencast_frame")
                    return true;
            return false;
        },
        10s, "a picture of the tab in the background"));
    EXPECT_TRUE(call("screencast_stop").result);
}
