#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Search/SearchReportMake.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/TempDir.h"
#include "TrellikScripts/TrellikScripts.h"

namespace {

using namespace std::chrono_literals;
using Fenwix::SearchReport;
using TestSupport::HttpRequest;
using TestSupport::HttpResponse;
using Json = Platform::Json::Value;

const char* statusName(SearchReport::Check::Status s) {
    switch (s) {
    case SearchReport::Check::Status::good:
        return "good";
    case SearchReport::Check::Status::warning:
        return "warning";
    case SearchReport::Check::Status::problem:
        return "problem";
    case SearchReport::Check::Status::info:
        return "info";
    }
    return "?";
}

// The whole report but its random ids, one line per item.
std::string render(const SearchReport& report) {
    std::string text = "url " + report.url + "\n";
    for (const auto& [name, checks] :
         {std::pair{"search", &report.search}, std::pair{"answers", &report.answers}}) {
        text += std::string(name) + "\n";
        for (const auto& check : *checks)
            text += std::string("  ") + statusName(check.status) + " | " + check.title + " | " +
                    check.detail + "\n";
    }
    const auto& p = report.preview;
    text += "preview " + p.title + " | " + p.description + " | " + p.image.value_or("-") + " | " +
            p.siteName + " | " + p.url + " | " + p.twitterCard + " | " + p.icon.value_or("-") + "\n";
    for (const auto& [name, content] : report.socialTags)
        text += "tag " + name + " = " + content + "\n";
    return text;
}

HttpResponse html(std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return HttpResponse{200, std::move(headers), std::move(body)};
}
HttpResponse plain(std::string body) {
    return HttpResponse{200, {{"Content-Type", "text/plain"}}, std::move(body)};
}

std::string words(int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += "word ";
    return text;
}

const std::string GoodPage = R"(<!doctype html><html lang="en"><head>
<title>Search fixture: a good page</title>
<meta name="description" content="A page that search engines, answer engines and previews all read well, for tests.">
<meta name="viewport" content="width=device-width">
<link rel="canonical" href="/good/">
<link rel="alternate" hreflang="de" href="/de/good">
<link rel="icon" href="/favicon.png">
<meta property="og:title" content="Good page">
<meta property="og:image" content="/img/card.png">
<meta name="twitter:card" content="summary_large_image">
<script type="application/ld+json">{"@context": "https://schema.org", "@type": "FAQPage"}</script>
</head><body><h1>Good page</h1><h2>What is this page?</h2><p>)" +
                             words(160) + R"(</p><img src="/a.png" alt="A"></body></html>)";

class SearchReportMakeTest : public PageTests::PageTest {
  protected:
    SearchReportMakeTest() {
        server.addHttpRoute("app.test/good", [](const HttpRequest&) { return html(GoodPage); });
        server.addHttpRoute("app.test/robots.txt", [](const HttpRequest&) {
            return plain("User-agent: *\nAllow: /\nDisallow: /private\n");
        });
        server.addHttpRoute("app.test/llms.txt",
                            [](const HttpRequest&) { return plain("# App\nA test site.\n"); });
        server.addHttpRoute("empty.test/",
                            [](const HttpRequest&) { return html("<html><body></body></html>"); });
        server.addHttpRoute("blocked.test/", [](const HttpRequest&) {
            return html(
                "<html lang=\"en\"><head><title>Blocked page for tests</title></head><body><h1>Blocked</h1>"
                "</body></html>",
                {{"X-RoBoTs-TaG", "noindex"}});
        });
        server.addHttpRoute("blocked.test/robots.txt",
                            [](const HttpRequest&) { return plain("User-agent: *\nDisallow: /\n"); });
        makePage();
        store->setProxy(Fenwix::ProxyConfiguration{server.url(""), {}, {}});
    }

    Platform::Result<SearchReport> reportOn(const std::string& url) {
        EXPECT_TRUE(loadAndWait(url));
        return TestSupport::syncWait(Fenwix::makeSearchReport(page()));
    }
    Json collectorResult(const std::string& url) {
        EXPECT_TRUE(loadAndWait(url));
        return collectorResult();
    }
    Json collectorResult() {
        auto result =
            TestSupport::syncWait(Fenwix::collectSearchData(page(), Trellik::TrellikScripts::searchReport()));
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
        return result.ok() ? result.value() : Json();
    }

    TestSupport::LoopbackServer server{{.ownThread = true}};
};

TEST_F(SearchReportMakeTest, GoldenReports) {
    struct Case {
        const char* url;
        const char* golden;
    } cases[] = {
        {"http://app.test/good", R"(url http://app.test/good
search
  good | Title: 27 characters | Search fixture: a good page
  good | Description: 81 characters | A page that search engines, answer engines and previews all read well, for tests.
  good | Indexable | No noindex in the robots meta tag or X-Robots-Tag header.
  good | Canonical is this page | http://app.test/good/
  good | 1 H1 heading | Good page
  good | Every image has alt text | Alt text is how search engines and screen readers understand images.
  good | Language: en | <html lang> tells search engines which audience the page is for.
  info | 1 language versions | de
  good | Structured data | FAQPage
  good | robots.txt lets search engines in | For Googlebot, at /good.
answers
  good | AI crawlers may read this page | GPTBot, OAI-SearchBot, ChatGPT-User, ClaudeBot, Claude-SearchBot, Claude-User, PerplexityBot, Google-Extended, Applebot-Extended, CCBot, Bytespider
  good | llms.txt | # App
A test site.

  good | Answer-friendly structured data | FAQPage
  good | 1 question heading | What is this page?
  info | 166 words | Enough text to be cited.
preview Good page | A page that search engines, answer engines and previews all read well, for tests. | http://app.test/img/card.png | app.test | http://app.test/good | summary_large_image | http://app.test/favicon.png
tag og:title = Good page
tag og:image = /img/card.png
tag twitter:card = summary_large_image
)"},
        {"http://empty.test/", R"(url http://empty.test/
search
  problem | No title | Add a <title>: it's the result's headline.
  warning | No meta description | Search engines will pick text from the page for the snippet.
  good | Indexable | No noindex in the robots meta tag or X-Robots-Tag header.
  warning | No canonical URL | A <link rel=canonical> says which address to rank when several show the same page.
  warning | 0 H1 headings | One H1 should say what the page is about.
  warning | No language | <html lang> tells search engines which audience the page is for.
  problem | No viewport tag | Without it, the page isn't treated as mobile-friendly.
  info | No structured data | JSON-LD (schema.org) makes rich results possible.
  info | No robots.txt | Every crawler may read every page.
answers
  good | AI crawlers may read this page | GPTBot, OAI-SearchBot, ChatGPT-User, ClaudeBot, Claude-SearchBot, Claude-User, PerplexityBot, Google-Extended, Applebot-Extended, CCBot, Bytespider
  info | No llms.txt | /llms.txt gives AI tools a short guide to the site.
  info | No answer-friendly structured data | FAQPage, HowTo, Article or Product markup helps answer engines quote the page.
  info | 0 question headings | Headings phrased as questions, answered right below, are what answer engines quote.
  warning | 0 words | Thin pages are rarely cited.
preview empty.test |  | - | empty.test | http://empty.test/ |  | -
)"},
        {"http://blocked.test/", R"(url http://blocked.test/
search
  good | Title: 22 characters | Blocked page for tests
  warning | No meta description | Search engines will pick text from the page for the snippet.
  problem | Not indexed | noindex in the X-Robots-Tag header: this page stays out of search results.
  warning | No canonical URL | A <link rel=canonical> says which address to rank when several show the same page.
  good | 1 H1 heading | Blocked
  good | Language: en | <html lang> tells search engines which audience the page is for.
  problem | No viewport tag | Without it, the page isn't treated as mobile-friendly.
  info | No structured data | JSON-LD (schema.org) makes rich results possible.
  problem | robots.txt blocks this page | For Googlebot, at /.
answers
  problem | 11 of 11 AI crawlers blocked | GPTBot (OpenAI training), OAI-SearchBot (ChatGPT search), ChatGPT-User (ChatGPT reading on request), ClaudeBot (Anthropic training), Claude-SearchBot (Claude search), Claude-User (Claude reading on request), PerplexityBot (Perplexity search), Google-Extended (Gemini and AI Overviews training), Applebot-Extended (Apple Intelligence training), CCBot (Common Crawl), Bytespider (ByteDance)
  info | No llms.txt | /llms.txt gives AI tools a short guide to the site.
  info | No answer-friendly structured data | FAQPage, HowTo, Article or Product markup helps answer engines quote the page.
  info | 0 question headings | Headings phrased as questions, answered right below, are what answer engines quote.
  warning | 1 words | Thin pages are rarely cited.
  problem | Not indexed | Answer engines that rely on search indexes won't find it.
preview Blocked page for tests |  | - | blocked.test | http://blocked.test/ |  | -
)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto report = reportOn(c.url);
        ASSERT_TRUE(report.ok()) << report.error().message;
        EXPECT_EQ(render(report.value()), c.golden);
    }
}

TEST_F(SearchReportMakeTest, CollectorReadsThePage) {
    server.addHttpRoute("rows.test/", [](const HttpRequest&) {
        return html(R"(<html><head><title>Rows</title>
<meta property="og:Title" content="Mixed">
<meta NAME="Description" content="">
<script type="application/ld+json">{bad</script>
<script type="Application/LD+JSON">{"@graph": [{"@type": "Article", "author": {"@type": "Person", "name": "A"}},
  {"@type": ["Person", "Thing"]}]}</script>
</head><body><img src="x" alt=""><img src="y" alt="y"><img src="z"></body></html>)");
    });
    server.addHttpRoute("rows.test/robots.txt",
                        [](const HttpRequest&) { return plain(std::string(300'000, 'r')); });
    Json result = collectorResult("http://rows.test/");
    EXPECT_EQ(result["social"], Json::parse(R"([["og:title", "Mixed"]])"));
    EXPECT_EQ(result["description"], "");
    EXPECT_EQ(result["jsonLD"], Json::parse(R"j(["(invalid JSON-LD)", "Article", "Person", "Thing"])j"));
    EXPECT_EQ(result["images"], 3);
    EXPECT_EQ(result["imagesWithoutAlt"], 1);
    EXPECT_EQ(result["canonical"], nullptr);
    EXPECT_EQ(result["robotsTxt"], std::string(200'000, 'r'));
    EXPECT_EQ(result["llmsTxt"], nullptr); // 404
    EXPECT_EQ(result["headings"], Json::array());
    EXPECT_EQ(result["lang"], "");
}

// Many servers answer every path with their own page, or send a missing file
// on to it: robots.txt and llms.txt are read only when the answer is a text
// file of their own, never that page (a page with no HTML type included).
TEST_F(SearchReportMakeTest, AnAnswerThatIsAPageIsNoTextFile) {
    const std::string app = "<!doctype html><html><head><title>App</title></head><body>App</body></html>";
    server.addHttpRoute("spa.test/*", [&](const HttpRequest&) { return html(app); });
    server.addHttpRoute("untyped.test/*", [&](const HttpRequest& request) {
        if (request.path == "/")
            return html(app);
        return HttpResponse{200, {}, "\n  <HTML><body>App</body></HTML>"};
    });
    server.addHttpRoute("moved.test/*", [&](const HttpRequest& request) {
        if (request.path == "/")
            return html(app);
        return HttpResponse{302, {{"Location", "/"}}, ""};
    });
    server.addHttpRoute("texts.test/*", [&](const HttpRequest& request) {
        if (request.path == "/robots.txt")
            return plain("User-agent: *\nAllow: /\n");
        if (request.path == "/llms.txt")
            return HttpResponse{200, {{"Content-Type", "text/markdown"}}, "# Texts\n<b>bold</b>\n"};
        return html(app);
    });
    struct Case {
        const char* url;
        Json robots;
        Json llms;
    } cases[] = {
        {"http://spa.test/", nullptr, nullptr},
        {"http://untyped.test/", nullptr, nullptr},
        {"http://moved.test/", nullptr, nullptr},
        {"http://texts.test/", "User-agent: *\nAllow: /\n", "# Texts\n<b>bold</b>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Json result = collectorResult(c.url);
        EXPECT_EQ(result["robotsTxt"], c.robots);
        EXPECT_EQ(result["llmsTxt"], c.llms);
    }
    auto report = reportOn("http://spa.test/");
    ASSERT_TRUE(report.ok()) << report.error().message;
    const std::string shown = render(report.value());
    EXPECT_NE(shown.find("info | No llms.txt"), std::string::npos) << shown;
    EXPECT_NE(shown.find("info | No robots.txt"), std::string::npos) << shown;
}

TEST_F(SearchReportMakeTest, FetchesCarryNoCookiesAndRunOneAfterTheOther) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::optional<std::string>> cookies;
    server.addHttpRoute("cut.test/", [](const HttpRequest&) {
        return html("<html><head><link rel=\"canonical\" href=\"\"></head><body><p>text</p></body></html>",
                    {{"Set-Cookie", "session=1; Path=/"}});
    });
    server.addHttpRoute("cut.test/robots.txt", [&](const HttpRequest& request) {
        std::unique_lock lock(mutex);
        events.push_back("robots asked");
        cookies.push_back(request.header("Cookie"));
        // A second fetch started before this one is answered would show up here.
        changed.wait_for(lock, 500ms, [&] { return events.size() > 1; });
        events.push_back("robots answered");
        // An emoji across the cut: the cut keeps only its first half.
        return plain(std::string(199'999, 'a') + "\xf0\x9f\x98\x80" + "tail");
    });
    server.addHttpRoute("cut.test/llms.txt", [&](const HttpRequest& request) {
        std::lock_guard lock(mutex);
        events.push_back("llms asked");
        cookies.push_back(request.header("Cookie"));
        changed.notify_all();
        return plain("");
    });

    ASSERT_TRUE(loadAndWait("http://cut.test/"));
    ASSERT_EQ(evaluateNow("document.cookie"), "\"session=1\"");
    auto report = TestSupport::syncWait(Fenwix::makeSearchReport(page()));
    ASSERT_TRUE(report.ok()) << report.error().message;
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, (std::vector<std::string>{"robots asked", "robots answered", "llms asked"}));
        EXPECT_EQ(cookies, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    }
    auto find = [&](const std::vector<SearchReport::Check>& checks, const std::string& title) {
        for (const auto& check : checks)
            if (check.title == title)
                return check.detail;
        return std::string("(none)");
    };
    // href="" resolves to the page itself.
    EXPECT_EQ(find(report.value().search, "Canonical is this page"), "http://cut.test/");
    EXPECT_EQ(find(report.value().search, "robots.txt lets search engines in"), "For Googlebot, at /.");
    EXPECT_EQ(find(report.value().answers, "llms.txt"), ""); // present and empty

    Json result = collectorResult(); // of the same document
    std::string robots = result["robotsTxt"].get<std::string>();
    EXPECT_EQ(robots.size(), 199'999u + 3);
    EXPECT_TRUE(robots.ends_with("a\xef\xbf\xbd")); // the lone half reads as U+FFFD
}

TEST_F(SearchReportMakeTest, PageOwnGlobalsDoNotReachTheCollector) {
    auto before = reportOn("http://app.test/good");
    ASSERT_TRUE(before.ok());
    evaluateNow("window.fetch = () => { throw new Error('page fetch'); };"
                "document.querySelectorAll = () => [];"
                "JSON.parse = () => ({});"
                "Array.prototype.push = function () { return 0; };"
                "'replaced'");
    auto after = TestSupport::syncWait(Fenwix::makeSearchReport(page()));
    ASSERT_TRUE(after.ok()) << after.error().message;
    EXPECT_EQ(render(after.value()), render(before.value()));
}

TEST_F(SearchReportMakeTest, FileDocumentsHaveNoStatus) {
    TestSupport::TempDir folder;
    std::ofstream(folder / "page.html")
        << "<html><head><title>From a file</title></head><body></body></html>";
    std::string url = "file://" + (folder / "page.html").string();
    auto report = reportOn(url);
    ASSERT_TRUE(report.ok()) << report.error().message;
    ASSERT_TRUE(page().navigation().documentResponse());
    EXPECT_EQ(page().navigation().documentResponse()->status, std::nullopt);
    EXPECT_EQ(report.value().search.front().title, "Title: 11 characters");
    EXPECT_EQ(report.value().search.back().title, "No robots.txt");
}

TEST_F(SearchReportMakeTest, ScriptFailuresAndUnreadableResults) {
    ASSERT_TRUE(loadAndWait("http://empty.test/"));
    auto thrown =
        TestSupport::syncWait(Fenwix::makeSearchReport(page(), "throw new Error('collector broke');"));
    ASSERT_FALSE(thrown.ok());
    EXPECT_NE(thrown.error().message.find("collector broke"), std::string::npos) << thrown.error().message;

    for (const char* script : {"return [1];", "return null;", "return 5;", "return 'text';", ""}) {
        SCOPED_TRACE(script);
        auto result = TestSupport::syncWait(Fenwix::makeSearchReport(page(), script));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(Platform::errorIs(result.error(), Fenwix::SearchReportError::unreadable));
        EXPECT_EQ(result.error().message, "couldn't read the page");
    }
}

} // namespace
