#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <mutex>

#include "ClientTestSupport.h"
#include "FenwixBrowserKit/Session/AgentSites.h"
#include "Support/LoopbackServer.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

const std::string SiteRefusal =
    "this browser doesn't let agents open %; the person using it can allow sites in its settings";
const std::string TabRefusal =
    "this tab is on a site this browser doesn't let agents use; navigate to a dev site, or ask "
    "the person to allow it in the browser's settings";

std::string siteRefusal(const std::string& site) {
    std::string text = SiteRefusal;
    return text.replace(text.find('%'), 1, site);
}

// Agents may use dev sites under .test, and nothing else.
bool devSitesOnly(const std::string& url) {
    auto parsed = parseURL(url);
    return parsed && parsed->host.size() > 5 && parsed->host.ends_with(".test");
}

class SiteRuleTest : public testing::Test {
  protected:
    SiteRuleTest() {
        client.install(web.configuration());
        client.attach(web.createView());
        client.setAgentsMayUse(devSitesOnly);
    }
    WebViewFixture web;
    TrellikClient client{testIdentity()};
};

TEST_F(SiteRuleTest, MayUse) {
    EXPECT_TRUE(client.mayUse(std::nullopt));
    EXPECT_TRUE(client.mayUse("about:blank"));
    EXPECT_TRUE(client.mayUse("http://app.test/"));
    EXPECT_FALSE(client.mayUse("https://example.com/"));
    EXPECT_FALSE(client.mayUse("about:blank#x"));
    client.setAgentsMayUse(nullptr);
    EXPECT_TRUE(client.mayUse("https://example.com/"));
}

TEST_F(SiteRuleTest, TheCheckBeforeEachHubCall) {
    struct Case {
        const char* name;
        const char* page; // the tab's current address; null: none
        const char* method;
        JSONValue::Object params;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"allowed tab", "http://app.test/", "page_info", {}, std::nullopt},
        {"refused tab", "https://example.com/", "page_info", {}, TabRefusal},
        {"refused tab, storage", "https://example.com/", "storage", {}, TabRefusal},
        {"refused tab, screencast_start", "https://example.com/", "screencast_start", {}, TabRefusal},
        {"page without address", nullptr, "evaluate", {}, std::nullopt},
        {"about:blank", "about:blank", "evaluate", {}, std::nullopt},
        {"exempt on a refused tab", "https://example.com/", "set_viewport", {}, std::nullopt},
        {"tabs on a refused tab", "https://example.com/", "tabs", {}, std::nullopt},
        {"history on a refused tab", "https://example.com/", "history", {}, std::nullopt},
        {"screencast_stop on a refused tab", "https://example.com/", "screencast_stop", {}, std::nullopt},
        {"navigate to a refused site from an allowed tab",
         "http://app.test/",
         "navigate",
         {{"url", "https://example.com/page"}},
         siteRefusal("example.com")},
        {"navigate to an allowed site from a refused tab",
         "https://example.com/",
         "navigate",
         {{"url", "http://shop.test/"}},
         std::nullopt},
        {"navigate with an empty url", "https://example.com/", "navigate", {{"url", ""}}, TabRefusal},
        {"navigate with a number as url", "https://example.com/", "navigate", {{"url", 5}}, TabRefusal},
        {"navigate with an unparsable url",
         "https://example.com/",
         "navigate",
         {{"url", "not a url"}},
         std::nullopt},
        {"navigate without url", "http://app.test/", "navigate", {}, std::nullopt},
        {"review of a refused site",
         "http://app.test/",
         "review",
         {{"url", "https://example.com/"}},
         siteRefusal("example.com")},
        {"url without host names the text",
         "http://app.test/",
         "navigate",
         {{"url", "data:text/plain,hi"}},
         siteRefusal("data:text/plain,hi")},
        {"new_tab without url", "https://example.com/", "new_tab", {}, std::nullopt},
        {"new_tab with a refused url",
         "http://app.test/",
         "new_tab",
         {{"url", "https://example.com/"}},
         siteRefusal("example.com")},
        {"unknown command", "https://example.com/", "fly", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.page)
            ASSERT_TRUE(web.loadHtml("<p>page</p>", c.page));
        else
            client.attach(nullptr);
        auto checked = client.checkSite(c.method, c.params);
        if (c.refusal) {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error().message, *c.refusal);
        } else {
            EXPECT_TRUE(checked.ok()) << checked.error().message;
        }
        client.attach(web.view());
    }

    client.setAgentsMayUse(nullptr);
    ASSERT_TRUE(web.loadHtml("<p>page</p>", "https://example.com/"));
    EXPECT_TRUE(client.checkSite("navigate", {{"url", "https://example.org/"}}).ok());
    EXPECT_TRUE(client.checkSite("evaluate", {}).ok());
}

TEST_F(SiteRuleTest, ARefusedCallIsAnsweredWithItsRefusal) {
    ASSERT_TRUE(web.loadHtml("<p>page</p>", "https://example.com/"));
    HubSide hub;
    auto loop = ServingLoop::start(client, hub.transport());
    Frame call = Frame::call(4, "page_info", JSONValue::Object{});
    hub.send(call);
    auto* result = hub.waitForResult(CallID(int64_t(4)));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, TabRefusal);
}

TEST_F(SiteRuleTest, APageAgentsMayNotUseIsReportedBlankToTheHubOnly) {
    EventLog events(client.events());
    HubSide hub;
    auto loop = ServingLoop::start(client, hub.transport());
    ASSERT_TRUE(hub.waitFor("hello"));
    size_t before = hub.frames().size();
    ASSERT_TRUE(web.loadHtml("<title>Secret</title>", "https://example.com/account"));

    auto page = events.waitFor<ClientEvent::Page>(
        [](const auto& p) { return p.title == "Secret" && !p.loading; }, "the real page event");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->url, "https://example.com/account");
    runUntil(
        [&] {
            for (size_t i = before; i < hub.frames().size(); ++i)
                if (hub.frames()[i].type == "page" && hub.frames()[i].loading == false)
                    return true;
            return false;
        },
        10s, "a page frame after the load");
    for (size_t i = before; i < hub.frames().size(); ++i) {
        const auto& frame = hub.frames()[i];
        if (frame.type != "page")
            continue;
        EXPECT_EQ(frame.url, "");
        EXPECT_EQ(frame.title, "");
        EXPECT_TRUE(frame.loading);
    }
}

} // namespace

// The check and the engine read a named URL alike: whatever the check lets
// through, the web view then loads from the host the check judged; whatever it
// refuses, the engine would have loaded from a host the rule refuses.
class SiteCheckAgainstTheEngineTest : public testing::Test {
  protected:
    SiteCheckAgainstTheEngineTest() {
        server.addHttpRoute("/*", [this](const HttpRequest& request) {
            std::lock_guard lock(mutex);
            hosts.push_back(request.host);
            return HttpResponse{200, {{"Content-Type", "text/html"}}, "<title>Page</title><p>page"};
        });
        client.install(web.configuration());
        client.attach(web.createView());
        client.setAgentsMayUse(
            [this](const std::string& url) { return Fenwix::AgentSites::allows(url, "test", *settings); });
    }
    std::vector<std::string> takeHosts() {
        std::lock_guard lock(mutex);
        return std::exchange(hosts, {});
    }

    LoopbackServer server{LoopbackServerOptions{.ownThread = true}};
    WebViewFixture web{WebViewFixture::Options{.proxyPort = server.port()}};
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    TrellikClient client{testIdentity()};
    std::mutex mutex;
    std::vector<std::string> hosts;
};

TEST_F(SiteCheckAgainstTheEngineTest, TheCheckJudgesTheHostTheEngineLoads) {
    const std::string p = std::to_string(server.port());
    struct Case {
        std::string url;
        bool passes;       // the check lets the call through
        std::string loads; // the host the engine then asks for; empty: none
    };
    const Case cases[] = {
        // A backslash ends the authority: the host is what stands before it.
        {"http://[::ffff:127.0.0.1]:" + p + "\\@127.0.0.1:" + p + "/x", false, "::ffff:7f00:1"},
        {"http://example.com\\@127.0.0.1:" + p + "/x", false, "example.com"},
        {"http://app.test\\@example.com:" + p + "/x", true, "app.test"},
        {"http:\\\\app.test:" + p + "\\x", true, "app.test"},
        {"http://127.0.0.1:" + p + "@example.com:" + p + "/x", false, "example.com"},
        {"http://example.com:" + p + "@127.0.0.1:" + p + "/x", true, "127.0.0.1"},
        // Percent-encoded "@": in user info it stays there; in the host the URL is void.
        {"http://example.com%40x@app.test:" + p + "/x", true, "app.test"},
        {"http://example.com%40app.test:" + p + "/x", true, ""},
        // Tabs and line breaks inside the host vanish.
        {"http://exam\tple.com:" + p + "/x", false, "example.com"},
        {"http://app.te\nst:" + p + "/x", true, "app.test"},
        // IPv4 number forms and IPv6-mapped IPv4.
        {"http://0x7f.0.0.1:" + p + "/x", true, "127.0.0.1"},
        {"http://0177.0.0.1:" + p + "/x", true, "127.0.0.1"},
        {"http://2130706433:" + p + "/x", true, "127.0.0.1"},
        {"http://0x0a.0.0.1:" + p + "/x", false, "10.0.0.1"},
        {"http://[::ffff:127.0.0.1]:" + p + "/x", false, "::ffff:7f00:1"},
        // Capitals in the scheme and host.
        {"HTTP://APP.TEST:" + p + "/x", true, "app.test"},
        {"HTTP://EXAMPLE.COM:" + p + "/x", false, "example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto checked = client.checkSite("navigate", {{"url", c.url}});
        EXPECT_EQ(checked.ok(), c.passes) << (checked.ok() ? "" : checked.error().message);
        takeHosts();
        if (checked.ok()) {
            auto answer = callCommand(client, "navigate", {{"url", c.url}});
            EXPECT_EQ(answer.ok(), !c.loads.empty()) << (answer.ok() ? "" : answer.error().message);
        } else {
            // What the engine would have loaded had the check let it through.
            web.loadURI(c.url);
        }
        auto received = takeHosts();
        if (c.loads.empty()) {
            EXPECT_TRUE(received.empty()) << received.front();
            continue;
        }
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.front(), c.loads);
        EXPECT_EQ(Fenwix::AgentSites::matches(received.front(), "test", {}), c.passes);
        ASSERT_TRUE(web.loadHtml("<p>between</p>", "about:blank"));
    }
}

TEST_F(SiteCheckAgainstTheEngineTest, LocalFilesAreRefusedWhateverTheHost) {
    for (const char* url :
         {"file:///etc/hostname", "file://localhost/etc/hostname", "FILE://127.0.0.1/etc/hostname",
          "file://app.test/etc/hostname", "file:/etc/hostname"}) {
        SCOPED_TRACE(url);
        for (const char* method : {"navigate", "review", "new_tab"}) {
            auto checked = client.checkSite(method, {{"url", url}});
            EXPECT_FALSE(checked.ok()) << method;
        }
    }
}
