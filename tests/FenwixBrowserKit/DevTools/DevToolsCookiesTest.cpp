#include "FenwixBrowserKit/DevTools/DevToolsCookies.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

namespace Cookies = Fenwix::DevToolsCookies;
using nlohmann::json;

namespace {

Cookies::Cookie cookie(const char* domain, const char* path = "/", bool secure = false) {
    Cookies::Cookie made(soup_cookie_new("n", "v", domain, path, -1));
    soup_cookie_set_secure(made.get(), secure);
    return made;
}

} // namespace

TEST(DevToolsCookies, DomainMatches) {
    struct Case {
        const char* domain;
        const char* host;
        bool loose;
        bool strict;
    } cases[] = {
        {".example.com", "example.com", true, true},
        {".example.com", "shop.example.com", true, true},
        {".EXAMPLE.com", "shop.example.com", true, true},
        {"shop.example.com", "shop.example.com", true, true},
        {"example.com", "shop.example.com", false, false},
        {".other.com", "shop.example.com", false, false},
        {".ample.com", "example.com", false, false},
        {".test", "app.test", true, false},
        {".test", "test", true, true},
        {"localhost", "localhost", true, true},
        {".", "app.test", false, false},
        {".example.com", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " on " + c.host);
        auto made = cookie(c.domain);
        EXPECT_EQ(Cookies::domainMatches(made.get(), c.host, true), c.loose);
        EXPECT_EQ(Cookies::domainMatches(made.get(), c.host, false), c.strict);
    }
}

TEST(DevToolsCookies, AppliesTo) {
    struct Case {
        const char* domain;
        const char* path;
        bool secure;
        const char* url;
        bool applies;
    } cases[] = {
        {".example.com", "/", false, "http://shop.example.com/a", true},
        {".example.com", "/", false, "http://example.com/", true},
        {"shop.example.com", "/", false, "http://SHOP.example.com/", true},
        {"example.com", "/", false, "http://shop.example.com/", false},
        {".example.com", "/a", false, "http://example.com/ab", true},
        {".example.com", "/a", false, "http://example.com/b", false},
        {".example.com", "/", false, "http://example.com", true},
        {".example.com", "/", true, "http://example.com/", false},
        {".example.com", "/", true, "https://example.com/", true},
        {".example.com", "/", false, "mailto:someone", false},
        {".example.com", "/", false, "not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + c.path + " for " + c.url);
        auto made = cookie(c.domain, c.path, c.secure);
        EXPECT_EQ(Cookies::appliesTo(made.get(), c.url), c.applies);
    }
}

TEST(DevToolsCookies, MadeCookiesReadBack) {
    struct Case {
        const char* name;
        json params;
        std::optional<std::string> page;
        json expected; // members checked; null: no cookie
    } cases[] = {
        {"host-only from the page",
         {{"name", "sid"}, {"value", "abc"}},
         "http://localhost:8080/a",
         {{"domain", "localhost"},
          {"path", "/"},
          {"expires", -1},
          {"session", true},
          {"size", 6},
          {"sameSite", "None"},
          {"secure", false},
          {"sourceScheme", "NonSecure"}}},
        {"url gives the default domain",
         {{"name", "n"}, {"url", "https://shop.example.com/x"}},
         "http://other.test/",
         {{"domain", "shop.example.com"}, {"value", ""}}},
        {"explicit domain, path and flags",
         {{"name", "name"},
          {"value", "val"},
          {"domain", ".example.com"},
          {"path", "/a"},
          {"secure", true},
          {"httpOnly", true},
          {"sameSite", "Lax"},
          {"expires", 1800000000.5}},
         "https://shop.example.com/",
         {{"domain", ".example.com"},
          {"path", "/a"},
          {"secure", true},
          {"httpOnly", true},
          {"sameSite", "Lax"},
          {"expires", 1800000000.5},
          {"session", false},
          {"size", 7},
          {"sourceScheme", "Secure"},
          {"priority", "Medium"},
          {"sameParty", false},
          {"sourcePort", -1}}},
        {"strict same-site",
         {{"name", "n"}, {"sameSite", "STRICT"}},
         "http://a.test/",
         {{"sameSite", "Strict"}}},
        {"none same-site", {{"name", "n"}, {"sameSite", "None"}}, "http://a.test/", {{"sameSite", "None"}}},
        {"expires 0 is a session cookie",
         {{"name", "n"}, {"expires", 0}},
         "http://a.test/",
         {{"expires", -1}, {"session", true}}},
        {"negative expires is a session cookie",
         {{"name", "n"}, {"expires", -5}},
         "http://a.test/",
         {{"expires", -1}, {"session", true}}},
        {"huge expires is a session cookie",
         {{"name", "n"}, {"expires", 1e300}},
         "http://a.test/",
         {{"expires", -1}, {"session", true}}},
        {"wrong types count as absent",
         {{"name", 5}, {"value", true}, {"path", ""}, {"url", 3}},
         "http://a.test/",
         {{"name", ""}, {"value", ""}, {"path", "/"}, {"domain", "a.test"}}},
        {"no domain at all", {{"name", "n"}}, std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = Cookies::makeCookie(c.params, c.page);
        if (c.expected.is_null()) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        json object = Cookies::protocolCookie(made.get());
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(object[key], value) << key;
        EXPECT_EQ(object.size(), 14u);
    }
}

TEST(DevToolsCookies, SizeCountsUTF8Bytes) {
    Cookies::Cookie made(soup_cookie_new("\xC3\xA9t\xC3\xA9", "abc", "a.test", "/", -1));
    EXPECT_EQ(Cookies::protocolCookie(made.get())["size"], 8);
    Cookies::Cookie four(soup_cookie_new("abcd", "xyz", "a.test", "/", -1));
    EXPECT_EQ(Cookies::protocolCookie(four.get())["size"], 7);
}

TEST(DevToolsCookies, MaySet) {
    struct Case {
        const char* domain;
        const char* host;
        bool allowed;
    } cases[] = {
        {"app.test", "app.test", true},
        {".app.test", "shop.app.test", true},
        {".test", "app.test", false},
        {".co.uk", "shop.co.uk", false},
        {".github.io", "me.github.io", false},
        {"me.github.io", "me.github.io", true},
        {".example.com", "shop.example.com", true},
        {"other.com", "shop.example.com", false},
        {"127.0.0.1", "127.0.0.1", true},
        {".0.0.1", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.domain) + " on " + c.host);
        auto made = cookie(c.domain);
        EXPECT_EQ(Cookies::maySet(made.get(), c.host), c.allowed);
    }
}
