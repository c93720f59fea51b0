// Cookies, web storage and website data of the current page's site, seen
// through the commands and through the pages themselves. Every host name
// reaches the loopback server through the view's proxy.
#include <algorithm>

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

std::string dump(const JSONValue& value) {
    return Platform::Json::dump(value.toJson()).valueOr("(not JSON)");
}

class SiteStorageTest : public testing::Test {
  protected:
    SiteStorageTest() {
        server.addHttpRoute("/page", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "text/html"}}, "<title>Page</title><p>page"};
        });
        client->install(web.configuration());
        client->attach(web.createView());
    }
    Platform::Result<JSONValue> execute(std::string method, JSONValue::Object params = {}) {
        return callCommand(*client, std::move(method), std::move(params));
    }
    JSONValue ok(const std::string& method, JSONValue::Object params = {}) {
        return answerOf(*client, method, std::move(params));
    }
    void open(const std::string& host) {
        auto info = execute("navigate", {{"url", "http://" + host + "/page"}});
        ASSERT_TRUE(info.ok()) << host << ": " << info.error().message;
    }
    // The cookies "storage" lists, each as name@domain, in order.
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        auto storage = ok("storage");
        if (const auto* cookies = storage.member("cookies"); cookies && cookies->arrayValue())
            for (const auto& cookie : *cookies->arrayValue())
                names.push_back(*cookie.member("name")->stringValue() + "@" +
                                *cookie.member("domain")->stringValue());
        return names;
    }
    // What the page itself reads.
    std::string page(const std::string& expression) {
        auto result = web.runJavaScript("return " + expression);
        return result.ok() ? *result : "error: " + result.error().message;
    }

    LoopbackServer server{LoopbackServerOptions{.ownThread = true}};
    WebViewFixture web{WebViewFixture::Options{.proxyPort = server.port()}};
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
};

TEST_F(SiteStorageTest, SetCookieMakesTheCookieItsParametersDescribe) {
    open("shop.app.test");
    struct Case {
        const char* name;
        JSONValue::Object params;
        JSONValue cookie; // as "storage" then reports it
    };
    const Case cases[] = {
        {"only a name",
         {{"name", "a"}},
         JSONValue::Object{{"name", "a"},
                           {"value", ""},
                           {"domain", "shop.app.test"},
                           {"path", "/"},
                           {"secure", false},
                           {"httpOnly", false},
                           {"session", true}}},
        {"every member",
         {{"name", "b"},
          {"value", "v 1"},
          {"domain", ".app.test"},
          {"path", "/x"},
          {"secure", true},
          {"httpOnly", true},
          {"sameSite", "Strict"},
          {"expires", 1893456000}},
         JSONValue::Object{{"name", "b"},
                           {"value", "v 1"},
                           {"domain", ".app.test"},
                           {"path", "/x"},
                           {"secure", true},
                           {"httpOnly", true},
                           {"session", false},
                           {"expires", "2030-01-01T00:00:00Z"},
                           {"sameSite", "Strict"}}},
        {"members of other kinds",
         {{"name", "c"},
          {"value", 5},
          {"path", ""},
          {"secure", "true"},
          {"httpOnly", 1},
          {"expires", "1893456000"}},
         JSONValue::Object{{"name", "c"},
                           {"value", ""},
                           {"domain", "shop.app.test"},
                           {"path", "/"},
                           {"secure", false},
                           {"httpOnly", false},
                           {"session", true}}},
        {"a fraction of a second",
         {{"name", "d"}, {"sameSite", "Lax"}, {"expires", 1893456000.75}},
         JSONValue::Object{{"name", "d"},
                           {"value", ""},
                           {"domain", "shop.app.test"},
                           {"path", "/"},
                           {"secure", false},
                           {"httpOnly", false},
                           {"session", false},
                           {"expires", "2030-01-01T00:00:00Z"},
                           {"sameSite", "Lax"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok("set_cookie", c.params), JSONValue(JSONValue::Object{}));
        auto storage = ok("storage");
        const JSONValue* found = nullptr;
        for (const auto& cookie : *storage.member("cookies")->arrayValue())
            if (*cookie.member("name") == *c.cookie.member("name"))
                found = &cookie;
        ASSERT_TRUE(found) << dump(storage);
        JSONValue::Object reported = *found->objectValue();
        // Which policy a cookie set without one reports is the cookie store's.
        if (!c.cookie.member("sameSite"))
            reported.erase("sameSite");
        EXPECT_EQ(dump(JSONValue(reported)), dump(c.cookie));
    }
    // The page sees the cookies that are not HTTP-only on its path.
    EXPECT_EQ(page("document.cookie.split('; ').sort().join(';')"), "\"a=;c=;d=\"");
}

TEST_F(SiteStorageTest, SetCookieKeepsToTheCurrentSite) {
    const std::string outside = "set_cookie only sets cookies for the current page's site (";
    struct Case {
        const char* host;
        const char* domain;
        std::string error; // empty: accepted
    };
    const Case cases[] = {
        {"shop.app.test", "shop.app.test", ""},
        {"shop.app.test", "Shop.App.Test", ""},
        {"shop.app.test", ".shop.app.test", ""},
        {"shop.app.test", ".app.test", ""},
        {"shop.app.test", "app.test", outside + "shop.app.test)"},
        {"shop.app.test", ".test", outside + "shop.app.test)"},
        {"shop.app.test", "test", outside + "shop.app.test)"},
        {"shop.app.test", ".other.test", outside + "shop.app.test)"},
        {"shop.app.test", "op.app.test", outside + "shop.app.test)"},
        {"shop.app.test", ".hop.app.test", outside + "shop.app.test)"},
        {"SHOP.app.test", "example.com", outside + "shop.app.test)"},
        {"intranet", "intranet", ""},
        {"intranet", ".intranet", ""},
        {"intranet", "other", outside + "intranet)"},
    };
    std::string shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " on " + c.host);
        if (shown != c.host)
            open(shown = c.host);
        auto answer = execute("set_cookie", {{"name", "n"}, {"domain", c.domain}});
        if (c.error.empty())
            EXPECT_TRUE(answer.ok()) << answer.error().message;
        else
            EXPECT_EQ(answer.ok() ? std::string("(accepted)") : answer.error().message, c.error);
    }
    ok("navigate", {{"url", "about:blank"}});
    EXPECT_EQ(execute("set_cookie", {{"name", "n"}, {"domain", "shop.app.test"}}).error().message,
              outside + "none)");
    EXPECT_EQ(execute("set_cookie", {{"name", ""}}).error().message, "set_cookie needs a name");
}

TEST_F(SiteStorageTest, StorageAndDeleteCookieSeeOnlyTheCurrentSite) {
    open("other.test");
    ok("set_cookie", {{"name", "sid"}});
    open("shop.app.test");
    ok("set_cookie", {{"name", "sid"}});
    ok("set_cookie", {{"name", "sid"}, {"domain", ".app.test"}, {"path", "/x"}});
    ok("set_cookie", {{"name", "keep"}, {"domain", ".shop.app.test"}});
    ok("set_cookie", {{"name", "lang"}, {"value", "en"}});
    ASSERT_EQ(page("localStorage.setItem('k', 'v')"), "null");
    auto storage = ok("storage");
    EXPECT_EQ(*storage.member("origin"), JSONValue("http://shop.app.test"));
    EXPECT_EQ(dump(*storage.member("localStorage")), R"({"k":"v"})");
    EXPECT_EQ(dump(*storage.member("sessionStorage")), "{}");
    auto sorted = [](std::vector<std::string> list) {
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_EQ(sorted(listed()), (std::vector<std::string>{"keep@.shop.app.test", "lang@shop.app.test",
                                                          "sid@.app.test", "sid@shop.app.test"}));

    struct Case {
        const char* name;
        JSONValue::Object params;
        int deleted;
    };
    const Case cases[] = {
        {"a domain without its dot matches no domain cookie", {{"name", "sid"}, {"domain", "app.test"}}, 0},
        {"the domain cookie by its own domain", {{"name", "sid"}, {"domain", ".app.test"}}, 1},
        {"no params match only nameless cookies", {}, 0},
        {"names match exactly", {{"name", "SID"}}, 0},
        {"a name of another kind reads as empty", {{"name", 5}}, 0},
        {"a name without domain, whatever the path", {{"name", "sid"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok("delete_cookie", c.params), JSONValue(JSONValue::Object{{"deleted", c.deleted}}));
    }
    EXPECT_EQ(sorted(listed()), (std::vector<std::string>{"keep@.shop.app.test", "lang@shop.app.test"}));
    open("other.test");
    EXPECT_EQ(listed(), std::vector<std::string>{"sid@other.test"}) << "another site's cookie stays";

    ok("navigate", {{"url", "about:blank"}});
    auto blank = ok("storage");
    EXPECT_EQ(dump(*blank.member("cookies")), "[]");
    EXPECT_EQ(ok("delete_cookie", {{"name", "sid"}}), JSONValue(JSONValue::Object{{"deleted", 0}}));
}

TEST_F(SiteStorageTest, EditStoragePassesItsArgumentsAndChangesThePagesStorage) {
    open("shop.app.test");
    struct Case {
        const char* name;
        JSONValue::Object params;
        std::string answer;     // JSON text, or the failure's text
        const char* localValue; // localStorage 'k' afterwards, as JSON text
    };
    const Case cases[] = {
        {"set",
         {{"action", "set"}, {"key", "k"}, {"value", "v"}},
         R"({"action":"set","area":"local","key":"k","value":"v"})",
         "\"v\""},
        {"only a key: local area, empty action",
         {{"key", "k"}},
         "storage action is set, remove or clear, not \"\"",
         "\"v\""},
        {"an empty area stays empty",
         {{"area", ""}, {"action", "set"}, {"key", "k"}, {"value", "w"}},
         "storage area is local or session, not \"\"",
         "\"v\""},
        {"an area of another kind is local",
         {{"area", 1}, {"action", "set"}, {"key", "k"}, {"value", 7}},
         R"({"action":"set","area":"local","key":"k","value":""})",
         "\"\""},
        {"session",
         {{"area", "session"}, {"action", "set"}, {"key", "s"}, {"value", "1"}},
         R"({"action":"set","area":"session","key":"s","value":"1"})",
         "\"\""},
        {"remove",
         {{"action", "remove"}, {"key", "k"}},
         R"({"action":"remove","area":"local","key":"k"})",
         "null"},
        {"clear",
         {{"area", "session"}, {"action", "clear"}},
         R"({"action":"clear","area":"session","removed":1})",
         "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = execute("edit_storage", c.params);
        if (c.answer.starts_with("{")) {
            ASSERT_TRUE(answer.ok()) << answer.error().message;
            EXPECT_EQ(*answer, JSONValue::fromJson(*Platform::Json::parse(c.answer))) << dump(*answer);
        } else {
            EXPECT_EQ(answer.ok() ? dump(*answer) : answer.error().message, c.answer);
        }
        EXPECT_EQ(page("localStorage.getItem('k')"), c.localValue);
    }
    EXPECT_EQ(page("sessionStorage.length"), "0");
}

TEST_F(SiteStorageTest, ClearSiteDataRemovesTheSitesDataAndNoOtherSites) {
    auto fill = [&](const std::string& host) {
        open(host);
        ok("set_cookie", {{"name", "c"}, {"value", host}});
        ASSERT_EQ(page("(localStorage.setItem('l', location.host), sessionStorage.setItem('s', 1), null)"),
                  "null");
    };
    fill("other.test");
    fill("shop.app.test");
    ok("set_cookie", {{"name", "parent"}, {"domain", ".app.test"}});

    ok("navigate", {{"url", "about:blank"}});
    EXPECT_EQ(ok("clear_site_data"), JSONValue(JSONValue::Object{{"cleared", 0}}));

    open("shop.app.test");
    ASSERT_EQ(page("localStorage.getItem('l')"), "\"shop.app.test\"");
    auto cleared = ok("clear_site_data");
    // WebKitGTK groups a site's data under its registrable domain: shop.app.test
    // and app.test are one record, "app.test".
    EXPECT_EQ(cleared, JSONValue(JSONValue::Object{{"cleared", 1}}));
    EXPECT_EQ(page("document.cookie"), "\"\"");
    EXPECT_EQ(page("localStorage.length"), "0");
    EXPECT_EQ(page("sessionStorage.length"), "0");
    EXPECT_TRUE(listed().empty());
    open("shop.app.test");
    EXPECT_EQ(page("localStorage.getItem('l')"), "null") << "a new document finds nothing stored either";

    open("other.test");
    EXPECT_EQ(listed(), std::vector<std::string>{"c@other.test"});
    EXPECT_EQ(page("localStorage.getItem('l')"), "\"other.test\"");
}

} // namespace
