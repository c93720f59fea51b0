// What a page sees of the emulated colour scheme and media type: its
// matchMedia answers and the styles its own prefers-color-scheme rules give,
// in the page shown and in every document loaded afterwards.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

// Each rule gives one element a colour of its own, so that every way a
// style sheet can depend on the scheme shows in one computed colour.
const char* const SchemePage = R"HTML(<!doctype html><title>Scheme</title>
<style>
  #inline { color: rgb(0, 0, 1) }
  @media (prefers-color-scheme: dark) { #inline { color: rgb(0, 0, 2) } }
  @media screen and (prefers-color-scheme: light) { #light { color: rgb(0, 0, 3) } }
  @supports (display: block) { @media (prefers-color-scheme: dark) { #nested { color: rgb(0, 0, 4) } } }
</style>
<link rel="stylesheet" href="/linked.css">
<link rel="stylesheet" href="/whole.css" media="(prefers-color-scheme: dark)">
<body><p id="inline">a</p><p id="light">b</p><p id="nested">c</p><p id="linked">d</p><p id="whole">e</p>
<p id="imported">f</p>
<script>
  window.early = matchMedia('(prefers-color-scheme: dark)').matches;
  window.earlyColor = getComputedStyle(document.getElementById('inline')).color;
</script>
<iframe id="frame" src="/frame"></iframe></body>)HTML";

const char* const LinkedCSS = R"CSS(@import url(/imported.css) (prefers-color-scheme: dark);
@media (prefers-color-scheme: dark) { #linked { color: rgb(0, 0, 5) } })CSS";

class PageEmulationTest : public testing::Test {
  protected:
    PageEmulationTest() {
        auto route = [&](const char* path, const char* type, std::string body) {
            server.addHttpRoute(path, [type, body](const HttpRequest&) {
                return HttpResponse{200, {{"Content-Type", type}}, body};
            });
        };
        route("/scheme", "text/html", SchemePage);
        route("/linked.css", "text/css", LinkedCSS);
        route("/whole.css", "text/css", "#whole { color: rgb(0, 0, 6) }");
        route("/imported.css", "text/css", "#imported { color: rgb(0, 0, 7) }");
        route("/frame", "text/html", "<title>Frame</title><p>frame");
        // The page engine's colour-scheme hook hands the scheme to the client's emulation.
        client->setHooks(TrellikClient::Hooks(
            {}, [this](const std::string& scheme) { client->emulateColorScheme(scheme); }));
        client->install(web.configuration());
        client->attach(web.createView());
    }

    JSONValue ok(const std::string& method, JSONValue::Object params = {}) {
        return answerOf(*client, method, std::move(params));
    }
    void open(const std::string& path) {
        ok("navigate", {{"url", server.url(path)}});
        // The frame and the style sheets have loaded when the page's load has ended.
        ASSERT_TRUE(waitForTitle(web.view(), "Scheme"));
    }
    std::string page(const std::string& expression) {
        auto result = web.runJavaScript("return " + expression);
        return result.ok() ? *result : "error: " + result.error().message;
    }
    std::string colorOf(const char* id) {
        return page(std::string("getComputedStyle(document.getElementById('") + id + "')).color");
    }

    std::string frameDark() {
        return page("document.getElementById('frame').contentWindow"
                    ".matchMedia('(prefers-color-scheme: dark)').matches");
    }
    // What the page sees, in one line, for comparing with what it should see.
    std::string seen() {
        return "dark " + page("matchMedia('(prefers-color-scheme: dark)').matches") + ", light " +
               page("matchMedia('(prefers-color-scheme:LIGHT)').matches") + ", inline " + colorOf("inline") +
               ", light rule " + colorOf("light") + ", nested " + colorOf("nested") + ", linked " +
               colorOf("linked") + ", whole sheet " + colorOf("whole") + ", imported " + colorOf("imported");
    }
    static std::string expected(bool dark) {
        const char* black = "\"rgb(0, 0, 0)\"";
        return std::string("dark ") + (dark ? "true" : "false") + ", light " + (dark ? "false" : "true") +
               ", inline " + (dark ? "\"rgb(0, 0, 2)\"" : "\"rgb(0, 0, 1)\"") + ", light rule " +
               (dark ? black : "\"rgb(0, 0, 3)\"") + ", nested " + (dark ? "\"rgb(0, 0, 4)\"" : black) +
               ", linked " + (dark ? "\"rgb(0, 0, 5)\"" : black) + ", whole sheet " +
               (dark ? "\"rgb(0, 0, 6)\"" : black) + ", imported " + (dark ? "\"rgb(0, 0, 7)\"" : black);
    }

    LoopbackServer server;
    WebViewFixture web;
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
};

TEST_F(PageEmulationTest, TheColourSchemeReachesMatchMediaAndThePagesStyleSheets) {
    open("/scheme");
    const bool systemDark = page("matchMedia('(prefers-color-scheme: dark)').matches") == "true";
    ASSERT_EQ(seen(), expected(systemDark)) << "the page before any emulation";
    struct Case {
        const char* scheme;
        bool dark;
    };
    const Case cases[] = {
        {"dark", true},   {"light", false}, {"dark", true},
        {"", systemDark}, {"light", false}, {"Dark", systemDark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("scheme \"") + c.scheme + "\"");
        ok("set_color_scheme", {{"scheme", c.scheme}});
        EXPECT_EQ(seen(), expected(c.dark)) << "the page shown";
        EXPECT_EQ(frameDark(), c.dark ? "true" : "false") << "a frame of the page shown";
        open("/scheme");
        EXPECT_EQ(seen(), expected(c.dark)) << "the next document";
        EXPECT_EQ(page("window.early"), c.dark ? "true" : "false") << "the page's own first script";
        EXPECT_EQ(page("window.earlyColor"), c.dark ? "\"rgb(0, 0, 2)\"" : "\"rgb(0, 0, 1)\"");
        EXPECT_EQ(frameDark(), c.dark ? "true" : "false") << "a frame of the next document";
    }
}

TEST(PageEmulationBeforeAttachTest, ASchemeAppliedBeforeTheViewExistsReachesItsPages) {
    LoopbackServer server;
    server.addHttpRoute("/scheme", [](const HttpRequest&) {
        return HttpResponse{200, {{"Content-Type", "text/html"}}, SchemePage};
    });
    WebViewFixture web;
    TrellikClient client(testIdentity());
    client.install(web.configuration());
    client.emulateColorScheme("dark");
    client.attach(web.createView());
    ASSERT_TRUE(web.loadURI(server.url("/scheme")));
    EXPECT_EQ(web.runJavaScript("return window.early").valueOr("?"), "true");
}

TEST_F(PageEmulationTest, SheetsThatArriveLaterFollowTheScheme) {
    open("/scheme");
    ok("set_color_scheme", {{"scheme", "dark"}});
    ASSERT_EQ(
        page("(() => { const style = document.createElement('style');"
             " style.textContent = '@media (prefers-color-scheme: dark) { #light { color: rgb(9, 9, 9) } }';"
             " document.head.appendChild(style); return 1; })()"),
        "1");
    EXPECT_EQ(colorOf("light"), "\"rgb(9, 9, 9)\"");
    ok("set_color_scheme", {{"scheme", ""}});
    EXPECT_NE(colorOf("light"), "\"rgb(9, 9, 9)\"");
}

TEST_F(PageEmulationTest, MediaTypeAndColourSchemeHoldTogether) {
    open("/scheme");
    auto matches = [&](const char* query) {
        return page(std::string("matchMedia('") + query + "').matches");
    };
    ok("set_media", {{"media", "print"}});
    ok("set_color_scheme", {{"scheme", "dark"}});
    EXPECT_EQ(matches("print"), "true");
    EXPECT_EQ(matches("screen"), "false");
    EXPECT_EQ(matches("(prefers-color-scheme: dark)"), "true");
    EXPECT_EQ(page("matchMedia('print').media"), "\"print\"");

    ok("set_media", {{"media", ""}});
    EXPECT_EQ(matches("print"), "false");
    EXPECT_EQ(matches("screen"), "true");
    EXPECT_EQ(matches("(prefers-color-scheme: dark)"), "true") << "clearing the media type keeps the scheme";

    ok("set_media", {{"media", "print"}});
    ok("set_color_scheme", {{"scheme", "light"}});
    open("/scheme");
    EXPECT_EQ(matches("print"), "true");
    EXPECT_EQ(matches("(prefers-color-scheme: light)"), "true");
    ok("set_media", {});
    ok("set_color_scheme", {});
    EXPECT_EQ(matches("screen"), "true");
    EXPECT_EQ(page("String(window.matchMedia).includes('[native code]')"), "true")
        << "without emulation the page has the engine's own matchMedia";
}

} // namespace
