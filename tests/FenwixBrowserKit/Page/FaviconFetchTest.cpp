#include "FenwixBrowserKit/Page/FaviconFetch.h"

#include <libsoup/soup.h>

#include <set>

#include "FenwixBrowserKit/Page/Favicon.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/WebViewFixture.h"

namespace Fenwix {
namespace {

using TestSupport::syncWait;

class FaviconFetchTest : public testing::Test {
  protected:
    FaviconFetchTest() {
        web.createView();
        // Each icon answers its own name as its body, unless the case marks it missing.
        for (const char* name : {"i16", "i32", "i192", "a", "b", "any", "shortcut", "touch"})
            icon("/" + std::string(name) + ".png", name, "image/png");
        icon("/favicon.ico", "ico", "image/x-icon");
        icon("/sheet.css", "css", "text/css");
        icon("/bare", "bare", "");
        icon("/big.png", std::string(Favicon::MaxIconBytes, 'b'), "image/png");
        icon("/toobig.png", std::string(Favicon::MaxIconBytes + 1, 't'), "image/png");
        server.addHttpRoute("/page", [this](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, page};
        });
    }

    void icon(const std::string& path, std::string body, std::string type) {
        server.addHttpRoute(path, [this, path, body, type](const TestSupport::HttpRequest&) {
            TestSupport::HttpResponse response{200, {{"Cache-Control", "no-store"}}, body};
            if (missing.count(path)) {
                response.status = 404;
                response.body.clear();
            } else if (!type.empty()) {
                response.headers.emplace_back("Content-Type", type);
            }
            return response;
        });
    }

    std::optional<std::string> fetch(const std::string& head) {
        page = "<html><head>" + head + "</head><body>page</body></html>";
        if (!web.loadURI(server.url("/page")))
            return "not loaded";
        auto bytes = syncWait(fetchFavicon(web.view()));
        if (!bytes)
            return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }

    TestSupport::WebViewFixture web;
    TestSupport::LoopbackServer server;
    std::string page;
    std::set<std::string> missing;
};

TEST_F(FaviconFetchTest, RanksIconsAndFallsThroughToTheSiteIcon) {
    const std::string sized = R"(<link rel="icon" sizes="16x16" href="/i16.png">)"
                              R"(<link rel="icon" sizes="32x32" href="/i32.png">)"
                              R"(<link rel="icon" sizes="192x192" href="i192.png">)";
    struct Case {
        const char* name;
        std::string head;
        std::set<std::string> missing;
        std::optional<std::string> icon;
    } cases[] = {
        {"closest to 32 wins", sized, {}, "i32"},
        {"then 16", sized, {"/i32.png"}, "i16"},
        {"then 192", sized, {"/i32.png", "/i16.png"}, "i192"},
        {"then the site icon", sized, {"/i32.png", "/i16.png", "/i192.png"}, "ico"},
        {"nothing usable", sized, {"/i32.png", "/i16.png", "/i192.png", "/favicon.ico"}, std::nullopt},
        {"unsized links keep document order",
         R"(<link rel="icon" href="/a.png"><link rel="icon" href="/b.png">)",
         {},
         "a"},
        {"sizes any before the site icon", R"(<link rel="icon" sizes="any" href="/any.png">)", {}, "any"},
        {"shortcut icon counts", R"(<link rel="Shortcut ICON" href="/shortcut.png">)", {}, "shortcut"},
        {"apple touch icon counts", R"(<link rel="APPLE-TOUCH-ICON" href="/touch.png">)", {}, "touch"},
        {"other rel does not", R"(<link rel="stylesheet icon-like" href="/a.png">)", {}, "ico"},
        {"style sheet type is skipped", R"(<link rel="icon" href="/sheet.css">)", {}, "ico"},
        {"no media type is used", R"(<link rel="icon" href="/bare">)", {}, "bare"},
        {"no icon links", "", {}, "ico"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        missing = c.missing;
        EXPECT_EQ(fetch(c.head), c.icon);
    }
}

TEST_F(FaviconFetchTest, SizeLimit) {
    auto exact = fetch(R"(<link rel="icon" href="/big.png">)");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->size(), size_t(Favicon::MaxIconBytes));
    EXPECT_EQ(fetch(R"(<link rel="icon" href="/toobig.png">)"), "ico");
}

Platform::Task<void> keepIcon(Platform::Task<std::optional<std::vector<uint8_t>>> fetch, bool* done,
                              std::optional<std::vector<uint8_t>>* icon) {
    *icon = co_await std::move(fetch);
    *done = true;
}

TEST_F(FaviconFetchTest, CancellingStopsAFetchThatHangs) {
    server.addSoupRoute("/hang.png", [](SoupServerMessage* message) { soup_server_message_pause(message); });
    page = R"(<html><head><link rel="icon" href="/hang.png"></head></html>)";
    ASSERT_TRUE(web.loadURI(server.url("/page")));
    Platform::CancellationToken token;
    bool done = false;
    std::optional<std::vector<uint8_t>> icon{std::vector<uint8_t>{1}};
    Platform::spawn(keepIcon(fetchFavicon(web.view(), token), &done, &icon));
    TestSupport::runFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(done);
    token.cancel();
    ASSERT_TRUE(TestSupport::runUntil([&] { return done; }, std::chrono::seconds(10), "the fetch to stop"));
    EXPECT_EQ(icon, std::nullopt);
}

TEST_F(FaviconFetchTest, PagesOffTheWebHaveNoIcon) {
    ASSERT_TRUE(web.loadHtml(R"(<link rel="icon" href="data:image/png;base64,AAAA">)", nullptr));
    EXPECT_EQ(syncWait(fetchFavicon(web.view())), std::nullopt);
}

} // namespace
} // namespace Fenwix
