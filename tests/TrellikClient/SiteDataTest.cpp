#include <atomic>

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

class SiteDataTest : public testing::Test {
  protected:
    SiteDataTest() {
        server.addHttpRoute("/page", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "text/html"}}, "<title>Page</title><p>page"};
        });
        server.addHttpRoute("/tracked", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "text/html"}}, "<script src='/tracker.js'></script>"};
        });
        server.addHttpRoute("/tracker.js", [this](const HttpRequest&) {
            ++trackerHits;
            return HttpResponse{200, {{"Content-Type", "text/javascript"}}, "0"};
        });
        client->install(web.configuration());
        client->attach(web.createView());
    }
    Platform::Result<JSONValue> execute(std::string method, JSONValue::Object params = {}) {
        return syncWait(client->execute(std::move(method), std::move(params)));
    }
    void open(const std::string& url) { ASSERT_TRUE(execute("navigate", {{"url", url}}).ok()) << url; }

    LoopbackServer server{LoopbackServerOptions{.ownThread = true}};
    WebViewFixture web{WebViewFixture::Options{.proxyPort = server.port()}};
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
    std::atomic<int> trackerHits{0};
};

TEST_F(SiteDataTest, SetCookieKeepsToThePagesSite) {
    const std::string outside = "set_cookie only sets cookies for the current page's site (";
    auto blank = execute("set_cookie", {{"name", "a"}, {"domain", "shop.app.test"}});
    EXPECT_EQ(blank.error().message, outside + "none)");
    open("http://shop.app.test/page");
    struct Case {
        JSONValue::Object params;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {{{"name", "a"}}, ""},
        {{{"name", "b"}, {"domain", ".app.test"}}, ""},
        {{{"name", "c"}, {"domain", "SHOP.app.test"}}, ""},
        {{{"name", "d"}, {"domain", "app.test"}}, outside + "shop.app.test)"},
        {{{"name", "e"}, {"domain", ".test"}}, outside + "shop.app.test)"},
        {{{"name", "f"}, {"domain", ".other.test"}}, outside + "shop.app.test)"},
        {{{"value", "x"}}, "set_cookie needs a name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Platform::Json::dump(JSONValue(c.params).toJson()).valueOr(""));
        auto answer = execute("set_cookie", c.params);
        if (c.error.empty())
            EXPECT_TRUE(answer.ok()) << answer.error().message;
        else
            EXPECT_EQ(answer.ok() ? "" : answer.error().message, c.error);
    }
    auto storage = execute("storage");
    ASSERT_TRUE(storage.ok());
    EXPECT_EQ(storage->member("cookies")->arrayValue()->size(), 3u);
    EXPECT_EQ(*execute("delete_cookie", {{"name", "b"}, {"domain", "app.test"}}),
              JSONValue(JSONValue::Object{{"deleted", 0}}));
    EXPECT_EQ(*execute("delete_cookie", {{"name", "b"}}), JSONValue(JSONValue::Object{{"deleted", 1}}));

    // A domain cookie for a public suffix would reach every site under it.
    open("http://shop.co.uk/page");
    EXPECT_EQ(execute("set_cookie", {{"name", "a"}, {"domain", ".co.uk"}}).error().message,
              outside + "shop.co.uk)");
    EXPECT_TRUE(execute("set_cookie", {{"name", "a"}}).ok());
}

TEST_F(SiteDataTest, SetCookieOnAnAddressTakesOnlyThatAddress) {
    const std::string outside = "set_cookie only sets cookies for the current page's site (";
    for (const char* page : {"http://127.0.0.1/page"}) {
        SCOPED_TRACE(page);
        open(page);
        std::string host = "127.0.0.1";
        struct Case {
            std::string domain;
            bool accepted;
        };
        const Case cases[] = {
            {"", true},    {host, true},        {".0.0.1", false}, {".0.1", false},
            {".1", false}, {"." + host, false}, {"0.0.1", false},  {":1", false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.domain);
            JSONValue::Object params{{"name", "n" + std::to_string(&c - cases)}};
            if (!c.domain.empty())
                params["domain"] = c.domain;
            auto answer = execute("set_cookie", params);
            if (c.accepted)
                EXPECT_TRUE(answer.ok()) << answer.error().message;
            else
                EXPECT_EQ(answer.ok() ? "" : answer.error().message, outside + host + ")");
        }
        auto storage = execute("storage");
        ASSERT_TRUE(storage.ok());
        for (const auto& cookie : *storage->member("cookies")->arrayValue())
            EXPECT_EQ(*cookie.member("domain")->stringValue(), host);
    }
}

TEST_F(SiteDataTest, BlockURLsBlocksReplacesAndReportsAFailingList) {
    open("http://app.test/tracked");
    EXPECT_EQ(trackerHits.load(), 1);
    auto blocked = execute("block_urls", {{"patterns", JSONValue(JSONValue::Array{"*/tracker.js", "", 5})}});
    ASSERT_TRUE(blocked.ok()) << blocked.error().message;
    EXPECT_EQ(*blocked,
              JSONValue(JSONValue::Object{{"blocking", JSONValue(JSONValue::Array{"*/tracker.js"})}}));
    open("http://app.test/tracked");
    EXPECT_EQ(trackerHits.load(), 1);

    auto failing = execute("block_urls", {{"patterns", JSONValue(JSONValue::Array{"*/caf\xC3\xA9*"})}});
    ASSERT_FALSE(failing.ok());
    EXPECT_FALSE(failing.error().message.empty());
    open("http://app.test/tracked");
    EXPECT_EQ(trackerHits.load(), 1);

    ASSERT_TRUE(execute("block_urls", {{"patterns", JSONValue(JSONValue::Array{"*/other*"})}}).ok());
    open("http://app.test/tracked");
    EXPECT_EQ(trackerHits.load(), 2);
    ASSERT_TRUE(execute("block_urls").ok());
}

} // namespace
