#include <gtest/gtest.h>

#include <set>
#include <string>

#include "FenwixBrowserKit/Search/SearchReport.h"
#include "Platform/Unicode.h"

namespace Fenwix {
namespace {

using Json = Platform::Json::Value;
using Status = SearchReport::Check::Status;

enum class Section { search, answers };

const char* name(Status s) {
    switch (s) {
    case Status::good:
        return "good";
    case Status::warning:
        return "warning";
    case Status::problem:
        return "problem";
    case Status::info:
        return "info";
    }
    return "?";
}

// A page that passes every check; each case changes a part of it.
Json goodPage() {
    return Json::parse(R"({
        "url": "https://example.test/page",
        "path": "/page",
        "title": "A page about good things",
        "description": "A description of the page that is long enough to be shown whole.",
        "robots": "index, follow",
        "canonical": "https://example.test/page",
        "lang": "en",
        "viewport": "width=device-width",
        "hreflang": [],
        "headings": [[1, "Good things"], [2, "Why?"]],
        "images": 2,
        "imagesWithoutAlt": 0,
        "words": 400,
        "jsonLD": ["FAQPage"],
        "social": [],
        "icon": null,
        "robotsTxt": "User-agent: *\nAllow: /\n",
        "llmsTxt": "# Example\n"
    })");
}

const std::string AllCrawlers =
    "GPTBot, OAI-SearchBot, ChatGPT-User, ClaudeBot, Claude-SearchBot, Claude-User, "
    "PerplexityBot, Google-Extended, Applebot-Extended, CCBot, Bytespider";

std::string headingsOf(int questions) {
    Json list = Json::array({Json::array({1, "Top"})});
    for (int i = 1; i <= questions; ++i)
        list.push_back(Json::array({2, "Q" + std::to_string(i) + "?"}));
    return list.dump();
}

TEST(SearchReportBuild, ChecksFollowTheirRules) {
    struct Case {
        const char* name;
        std::string fragment; // merged into the good page; null removes a key
        std::optional<int64_t> status;
        std::optional<std::string> header;
        Section section;
        Status status_;
        std::string title;
        std::string detail;
    } cases[] = {
        {"title of 9",
         R"({"title": "Nine char"})",
         200,
         {},
         Section::search,
         Status::warning,
         "Title: 9 characters",
         "Short titles rarely rank: \"Nine char\""},
        {"title of 10",
         R"({"title": "Ten chars!"})",
         200,
         {},
         Section::search,
         Status::good,
         "Title: 10 characters",
         "Ten chars!"},
        {"title of 60 with one emoji cluster",
         R"({"title": ")" + std::string(58, 'a') + "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" + R"(b"})",
         200,
         {},
         Section::search,
         Status::good,
         "Title: 60 characters",
         std::string(58, 'a') + "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd" + "b"},
        {"title of 61",
         R"({"title": ")" + std::string(61, 'a') + R"("})",
         200,
         {},
         Section::search,
         Status::warning,
         "Title: 61 characters",
         "Results cut titles off around 60 characters: \"" + std::string(61, 'a') + "\""},
        {"empty title",
         R"({"title": ""})",
         200,
         {},
         Section::search,
         Status::problem,
         "No title",
         "Add a <title>: it's the result's headline."},
        {"description of 49",
         R"({"description": ")" + std::string(49, 'd') + R"("})",
         200,
         {},
         Section::search,
         Status::warning,
         "Description: 49 characters",
         "Short descriptions get replaced by text from the page."},
        {"description of 50",
         R"({"description": ")" + std::string(50, 'd') + R"("})",
         200,
         {},
         Section::search,
         Status::good,
         "Description: 50 characters",
         std::string(50, 'd')},
        {"description of 160",
         R"({"description": ")" + std::string(160, 'd') + R"("})",
         200,
         {},
         Section::search,
         Status::good,
         "Description: 160 characters",
         std::string(160, 'd')},
        {"description of 161",
         R"({"description": ")" + std::string(161, 'd') + R"("})",
         200,
         {},
         Section::search,
         Status::warning,
         "Description: 161 characters",
         "Results cut descriptions off around 160 characters."},
        {"no description",
         R"({"description": null})",
         200,
         {},
         Section::search,
         Status::warning,
         "No meta description",
         "Search engines will pick text from the page for the snippet."},
        {"status 400",
         "{}",
         400,
         {},
         Section::search,
         Status::problem,
         "HTTP 400",
         "Search engines drop pages that answer with an error."},
        {"robots meta NOINDEX, FOLLOW",
         R"({"robots": "NOINDEX, FOLLOW"})",
         200,
         {},
         Section::search,
         Status::problem,
         "Not indexed",
         "noindex in the robots meta tag: this page stays out of search results."},
        {"robots meta NOINDEX, FOLLOW, answers",
         R"({"robots": "NOINDEX, FOLLOW"})",
         200,
         {},
         Section::answers,
         Status::problem,
         "Not indexed",
         "Answer engines that rely on search indexes won't find it."},
        {"header googlebot: noindex", "{}", 200, "googlebot: noindex", Section::search, Status::problem,
         "Not indexed", "noindex in the X-Robots-Tag header: this page stays out of search results."},
        {"robots meta none",
         R"({"robots": "none"})",
         200,
         {},
         Section::search,
         Status::problem,
         "Not indexed",
         "noindex in the robots meta tag: this page stays out of search results."},
        {"indexable", "{}", 200, "max-snippet: 50", Section::search, Status::good, "Indexable",
         "No noindex in the robots meta tag or X-Robots-Tag header."},
        {"canonical with a trailing slash",
         R"({"canonical": "https://example.test/page/"})",
         200,
         {},
         Section::search,
         Status::good,
         "Canonical is this page",
         "https://example.test/page/"},
        {"canonical with another query",
         R"({"canonical": "https://example.test/page?x=1"})",
         200,
         {},
         Section::search,
         Status::info,
         "Canonical points elsewhere",
         "https://example.test/page?x=1"},
        {"canonical with a fragment",
         R"({"canonical": "https://example.test/page#top"})",
         200,
         {},
         Section::search,
         Status::info,
         "Canonical points elsewhere",
         "https://example.test/page#top"},
        {"unparsable canonical",
         R"({"canonical": "http://[::1"})",
         200,
         {},
         Section::search,
         Status::info,
         "Canonical points elsewhere",
         "http://[::1"},
        {"no canonical",
         R"({"canonical": null})",
         200,
         {},
         Section::search,
         Status::warning,
         "No canonical URL",
         "A <link rel=canonical> says which address to rank when several show the same page."},
        {"no H1",
         R"({"headings": [[2, "Sub"]]})",
         200,
         {},
         Section::search,
         Status::warning,
         "0 H1 headings",
         "One H1 should say what the page is about."},
        {"one H1", "{}", 200, {}, Section::search, Status::good, "1 H1 heading", "Good things"},
        {"two H1",
         R"({"headings": [[1, "A"], [1, "B"]]})",
         200,
         {},
         Section::search,
         Status::warning,
         "2 H1 headings",
         "Use one H1; the rest as H2 and H3."},
        {"1 of 3 images without alt",
         R"({"images": 3, "imagesWithoutAlt": 1})",
         200,
         {},
         Section::search,
         Status::warning,
         "1 of 3 images have no alt text",
         "Alt text is how search engines and screen readers understand images."},
        {"every image has alt",
         "{}",
         200,
         {},
         Section::search,
         Status::good,
         "Every image has alt text",
         "Alt text is how search engines and screen readers understand images."},
        {"language",
         "{}",
         200,
         {},
         Section::search,
         Status::good,
         "Language: en",
         "<html lang> tells search engines which audience the page is for."},
        {"no language",
         R"({"lang": ""})",
         200,
         {},
         Section::search,
         Status::warning,
         "No language",
         "<html lang> tells search engines which audience the page is for."},
        {"empty viewport content",
         R"({"viewport": ""})",
         200,
         {},
         Section::search,
         Status::problem,
         "No viewport tag",
         "Without it, the page isn't treated as mobile-friendly."},
        {"one hreflang",
         R"({"hreflang": ["de-CH"]})",
         200,
         {},
         Section::search,
         Status::info,
         "1 language versions",
         "de-CH"},
        {"two hreflang",
         R"({"hreflang": ["en", "fr"]})",
         200,
         {},
         Section::search,
         Status::info,
         "2 language versions",
         "en, fr"},
        {"JSON-LD Product, Article, Product",
         R"({"jsonLD": ["Product", "Article", "Product"]})",
         200,
         {},
         Section::search,
         Status::good,
         "Structured data",
         "Article, Product"},
        {"JSON-LD Product, Article, Product, answers",
         R"({"jsonLD": ["Product", "Article", "Product"]})",
         200,
         {},
         Section::answers,
         Status::good,
         "Answer-friendly structured data",
         "Article, Product"},
        {"invalid JSON-LD first",
         R"j({"jsonLD": ["WebPage", "(invalid JSON-LD)"]})j",
         200,
         {},
         Section::search,
         Status::problem,
         "Structured data",
         "(invalid JSON-LD), WebPage"},
        {"no JSON-LD",
         R"({"jsonLD": []})",
         200,
         {},
         Section::search,
         Status::info,
         "No structured data",
         "JSON-LD (schema.org) makes rich results possible."},
        {"no answer-friendly types",
         R"({"jsonLD": ["WebPage"]})",
         200,
         {},
         Section::answers,
         Status::info,
         "No answer-friendly structured data",
         "FAQPage, HowTo, Article or Product markup helps answer engines quote the page."},
        {"empty robots.txt, search",
         R"({"robotsTxt": ""})",
         200,
         {},
         Section::search,
         Status::good,
         "robots.txt lets search engines in",
         "For Googlebot, at /page."},
        {"empty robots.txt, answers",
         R"({"robotsTxt": ""})",
         200,
         {},
         Section::answers,
         Status::good,
         "AI crawlers may read this page",
         AllCrawlers},
        {"no robots.txt",
         R"({"robotsTxt": null})",
         200,
         {},
         Section::search,
         Status::info,
         "No robots.txt",
         "Every crawler may read every page."},
        {"robots.txt blocks Googlebot",
         R"({"robotsTxt": "User-agent: *\nDisallow: /pa"})",
         200,
         {},
         Section::search,
         Status::problem,
         "robots.txt blocks this page",
         "For Googlebot, at /page."},
        {"11 crawlers blocked",
         R"({"robotsTxt": "User-agent: *\nDisallow: /"})",
         200,
         {},
         Section::answers,
         Status::problem,
         "11 of 11 AI crawlers blocked",
         "GPTBot (OpenAI training), OAI-SearchBot (ChatGPT search), ChatGPT-User (ChatGPT reading on "
         "request), "
         "ClaudeBot (Anthropic training), Claude-SearchBot (Claude search), Claude-User (Claude reading on "
         "request), PerplexityBot (Perplexity search), Google-Extended (Gemini and AI Overviews training), "
         "Applebot-Extended (Apple Intelligence training), CCBot (Common Crawl), Bytespider (ByteDance)"},
        {"10 crawlers blocked",
         R"({"robotsTxt": "User-agent: GPTBot\nAllow: /\n\nUser-agent: *\nDisallow: /"})",
         200,
         {},
         Section::answers,
         Status::warning,
         "10 of 11 AI crawlers blocked",
         "OAI-SearchBot (ChatGPT search), ChatGPT-User (ChatGPT reading on request), "
         "ClaudeBot (Anthropic training), Claude-SearchBot (Claude search), Claude-User (Claude reading on "
         "request), PerplexityBot (Perplexity search), Google-Extended (Gemini and AI Overviews training), "
         "Applebot-Extended (Apple Intelligence training), CCBot (Common Crawl), Bytespider (ByteDance)"},
        {"noai",
         R"({"robots": "noai, noimageai"})",
         200,
         {},
         Section::answers,
         Status::warning,
         "noai in the robots meta tag",
         "Asks AI tools not to use this page."},
        {"llms.txt cut to 240 characters",
         R"({"llmsTxt": ")" + std::string(300, 'l') + R"("})",
         200,
         {},
         Section::answers,
         Status::good,
         "llms.txt",
         std::string(240, 'l')},
        {"empty llms.txt is present",
         R"({"llmsTxt": ""})",
         200,
         {},
         Section::answers,
         Status::good,
         "llms.txt",
         ""},
        {"no llms.txt",
         R"({"llmsTxt": null})",
         200,
         {},
         Section::answers,
         Status::info,
         "No llms.txt",
         "/llms.txt gives AI tools a short guide to the site."},
        {"one question heading",
         R"({"headings": )" + headingsOf(1) + "}",
         200,
         {},
         Section::answers,
         Status::good,
         "1 question heading",
         "Q1?"},
        {"six question headings, five listed",
         R"({"headings": )" + headingsOf(6) + "}",
         200,
         {},
         Section::answers,
         Status::good,
         "6 question headings",
         "Q1? \u00b7 Q2? \u00b7 Q3? \u00b7 Q4? \u00b7 Q5?"},
        {"no question headings",
         R"({"headings": [[1, "Top"]]})",
         200,
         {},
         Section::answers,
         Status::info,
         "0 question headings",
         "Headings phrased as questions, answered right below, are what answer engines quote."},
        {"149 words",
         R"({"words": 149})",
         200,
         {},
         Section::answers,
         Status::warning,
         "149 words",
         "Thin pages are rarely cited."},
        {"150 words",
         R"({"words": 150})",
         200,
         {},
         Section::answers,
         Status::info,
         "150 words",
         "Enough text to be cited."},
        {"words as a fraction",
         R"({"words": 150.9})",
         200,
         {},
         Section::answers,
         Status::info,
         "150 words",
         "Enough text to be cited."},
        {"words out of range",
         R"({"words": 1e300})",
         200,
         {},
         Section::answers,
         Status::warning,
         "0 words",
         "Thin pages are rarely cited."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json result = goodPage();
        result.merge_patch(Json::parse(c.fragment));
        SearchReport report = SearchReport::build(result, c.status, c.header);
        const auto& checks = c.section == Section::search ? report.search : report.answers;
        auto found =
            std::find_if(checks.begin(), checks.end(), [&](const auto& k) { return k.title == c.title; });
        ASSERT_NE(found, checks.end()) << c.title;
        EXPECT_STREQ(name(found->status), name(c.status_));
        EXPECT_EQ(found->detail, c.detail);
    }
}

TEST(SearchReportBuild, RowsWithoutACheck) {
    struct Case {
        const char* name;
        const char* fragment;
        std::optional<int64_t> status;
        const char* titlePart; // no check of either section has it in its title
    } cases[] = {
        {"no status code", "{}", std::nullopt, "HTTP"},
        {"status 399", "{}", 399, "HTTP"},
        {"no images", R"({"images": 0, "imagesWithoutAlt": 0})", 200, "alt text"},
        {"a viewport tag", "{}", 200, "viewport"},
        {"no hreflang", "{}", 200, "language versions"},
        {"no noai", "{}", 200, "noai"},
        {"indexable", "{}", 200, "Not indexed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json result = goodPage();
        result.merge_patch(Json::parse(c.fragment));
        SearchReport report = SearchReport::build(result, c.status, std::nullopt);
        for (const auto* checks : {&report.search, &report.answers})
            for (const auto& k : *checks)
                EXPECT_EQ(k.title.find(c.titlePart), std::string::npos) << k.title;
    }
}

TEST(SearchReportBuild, GoodPageListsEveryCheckInOrder) {
    SearchReport report = SearchReport::build(goodPage(), 200, std::nullopt);
    std::vector<std::string> search, answers;
    for (const auto& k : report.search)
        search.push_back(k.title);
    for (const auto& k : report.answers)
        answers.push_back(k.title);
    EXPECT_EQ(search, (std::vector<std::string>{"Title: 24 characters", "Description: 64 characters",
                                                "Indexable", "Canonical is this page", "1 H1 heading",
                                                "Every image has alt text", "Language: en", "Structured data",
                                                "robots.txt lets search engines in"}));
    EXPECT_EQ(answers, (std::vector<std::string>{"AI crawlers may read this page", "llms.txt",
                                                 "Answer-friendly structured data", "1 question heading",
                                                 "400 words"}));
    std::set<std::string> ids;
    for (const auto* checks : {&report.search, &report.answers})
        for (const auto& k : *checks)
            ids.insert(k.id.text());
    EXPECT_EQ(ids.size(), report.search.size() + report.answers.size());
}

TEST(SearchReportBuild, AnyResultShapeGivesAFullReport) {
    for (const char* text :
         {"null", "[]", "[1, 2]", "\"text\"", "{}",
          R"({"url": 5, "headings": {"a": 1}, "jsonLD": "Article", "social": [["og:title"]],
                                 "images": "3", "words": [], "robotsTxt": 7, "canonical": false})"}) {
        SCOPED_TRACE(text);
        SearchReport report = SearchReport::build(Json::parse(text), std::nullopt, std::nullopt);
        EXPECT_EQ(report.url, "about:blank");
        std::vector<std::string> search;
        for (const auto& k : report.search)
            search.push_back(k.title);
        EXPECT_EQ(search,
                  (std::vector<std::string>{"No title", "No meta description", "Indexable",
                                            "No canonical URL", "0 H1 headings", "No language",
                                            "No viewport tag", "No structured data", "No robots.txt"}));
        ASSERT_EQ(report.answers.size(), 5u);
        EXPECT_EQ(report.answers.back().title, "0 words");
        EXPECT_EQ(report.preview.title, "");
        EXPECT_EQ(report.preview.url, "about:blank");
    }
}

TEST(SearchReportBuild, HeadingsAndTagsSkipMalformedEntries) {
    Json result = Json::parse(R"({
        "url": "https://example.test/",
        "headings": [[1, "One"], [1], ["1", "Text level"], [1, 2], [1.0, "Float level"], [1, "x", 3]],
        "social": [["og:title", "T"], ["og:x"], ["og:y", 1], ["twitter:card", "summary"]]
    })");
    SearchReport report = SearchReport::build(result, std::nullopt, std::nullopt);
    auto h1 = std::find_if(report.search.begin(), report.search.end(),
                           [](const auto& k) { return k.title.find("H1") != std::string::npos; });
    ASSERT_NE(h1, report.search.end());
    EXPECT_EQ(h1->title, "2 H1 headings");
    EXPECT_EQ(report.socialTags, (SearchReport::Tags{{"og:title", "T"}, {"twitter:card", "summary"}}));
}

TEST(SearchReportBuild, PreviewChoosesItsFields) {
    struct Case {
        const char* name;
        const char* result;
        SearchReport::Preview preview;
    } cases[] = {
        {"relative og:image resolved, tags preferred",
         R"({"url": "https://example.test/a/page?q=1", "title": "Title", "description": "Desc",
             "social": [["og:title", "OG"], ["twitter:title", "TW"], ["og:description", "OGD"],
                        ["og:image", "../img/a.png"], ["og:site_name", "Site"], ["twitter:card", "summary"]],
             "icon": "https://example.test/icon.png"})",
         {"OG", "OGD", "https://example.test/img/a.png", "Site", "https://example.test/a/page?q=1", "summary",
          "https://example.test/icon.png"}},
        {"no tags and no title: the host",
         R"({"url": "https://example.test:8443/x"})",
         {"example.test", "", std::nullopt, "example.test", "https://example.test:8443/x", "", std::nullopt}},
        {"empty og:title followed by a filled one",
         R"({"url": "https://example.test/", "title": "Page title",
             "social": [["og:title", ""], ["og:title", "Second"], ["twitter:image", "https://cdn.test/i.png"]]})",
         {"Page title", "", "https://cdn.test/i.png", "example.test", "https://example.test/", "",
          std::nullopt}},
        {"twitter tags after empty og tags",
         R"({"url": "https://example.test/", "description": "Meta",
             "social": [["og:title", ""], ["twitter:title", "TW"], ["og:image", ""], ["og:image:url", "/u.png"]]})",
         {"TW", "Meta", "https://example.test/u.png", "example.test", "https://example.test/", "",
          std::nullopt}},
        {"unparsable image and icon",
         R"({"url": "https://example.test/", "social": [["og:image", "http://[::1"]], "icon": "not a url"})",
         {"example.test", "", std::nullopt, "example.test", "https://example.test/", "", std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = SearchReport::build(Json::parse(c.result), std::nullopt, std::nullopt).preview;
        EXPECT_EQ(p.title, c.preview.title);
        EXPECT_EQ(p.description, c.preview.description);
        EXPECT_EQ(p.image, c.preview.image);
        EXPECT_EQ(p.siteName, c.preview.siteName);
        EXPECT_EQ(p.url, c.preview.url);
        EXPECT_EQ(p.twitterCard, c.preview.twitterCard);
        EXPECT_EQ(p.icon, c.preview.icon);
    }
}

TEST(SearchReportBuild, ValueFunctions) {
    Json result = Json::parse(R"({"a": "x", "empty": "", "n": 3, "null": null, "list": ["x"]})");
    EXPECT_EQ(SearchReport::string("a", result), "x");
    for (const char* key : {"empty", "n", "null", "list", "missing"})
        EXPECT_EQ(SearchReport::string(key, result), std::nullopt) << key;

    SearchReport::Tags tags{{"og:title", ""}, {"og:title", "later"}, {"og:url", "u"}};
    EXPECT_EQ(SearchReport::socialTag("og:title", tags), std::nullopt);
    EXPECT_EQ(SearchReport::socialTag("og:url", tags), "u");
    EXPECT_EQ(SearchReport::socialTag("OG:URL", tags), std::nullopt);

    EXPECT_TRUE(SearchReport::isSamePage("https://a.test/x/", "https://a.test/x"));
    EXPECT_FALSE(SearchReport::isSamePage("https://a.test/x?y", "https://a.test/x"));
    EXPECT_FALSE(SearchReport::isSamePage("https://a.test/x", "http://a.test/x"));

    EXPECT_EQ(SearchReport::absoluteURL("b/c", "https://a.test/x/y"), "https://a.test/x/b/c");
    EXPECT_EQ(SearchReport::absoluteURL("//cdn.test/i", "https://a.test/"), "https://cdn.test/i");
    EXPECT_EQ(SearchReport::absoluteURL("i.png", "no base"), std::nullopt);
    EXPECT_EQ(SearchReport::absoluteURL("http://[::1", "https://a.test/"), std::nullopt);

    EXPECT_EQ(SearchReport::answerFriendlyTypes({"article", "Article", "WebPage", "HowTo", "BreadcrumbList"}),
              (std::vector<std::string>{"Article", "HowTo", "BreadcrumbList"}));

    std::vector<SearchReport::Heading> headings{
        {1, "Why?"}, {3, "How? Not this"}, {2, "What ?"}, {2, "Cut off at 140 units"}, {2, "Accent ?\u0301"}};
    EXPECT_EQ(SearchReport::questionHeadings(headings),
              (std::vector<SearchReport::Heading>{{1, "Why?"}, {2, "What ?"}}));
}

TEST(SearchReportBuild, ReportErrorReadsAsItsText) {
    Platform::Error error = Platform::errorOf(SearchReportError::unreadable);
    EXPECT_EQ(error.message, "couldn't read the page");
    EXPECT_TRUE(Platform::errorIs(error, SearchReportError::unreadable));
}

} // namespace
} // namespace Fenwix

namespace Fenwix {
namespace {

TEST(SearchReportCollectorResult, ReadsObjectsOnlyAndMendsLoneSurrogates) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<std::string> robotsTxt; // absent: not an object
    } cases[] = {
        {"an object", R"({"robotsTxt": "a"})", "a"},
        {"a pair kept", R"({"robotsTxt": "x\ud83d\ude00"})", "x\U0001F600"},
        {"a lone high surrogate at the cut", R"({"robotsTxt": "x\ud83d"})", "x\uFFFD"},
        {"a lone low surrogate", R"({"robotsTxt": "\ude00y"})", "\uFFFDy"},
        {"two high surrogates", R"({"robotsTxt": "\ud83d\ud83d\ude00"})", "\uFFFD\U0001F600"},
        {"an escaped backslash before u", R"({"robotsTxt": "\\ud83d"})", "\\ud83d"},
        {"upper-case escapes", R"({"robotsTxt": "\uD83D!"})", "\uFFFD!"},
        {"raw malformed UTF-8", "{\"robotsTxt\": \"a\xed\xa0\xbd\"}", std::nullopt},
        {"an array", "[1]", std::nullopt},
        {"null", "null", std::nullopt},
        {"a text", "\"x\"", std::nullopt},
        {"nothing", "", std::nullopt},
        {"broken JSON", "{\"a\":", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = SearchReport::readCollectorResult(c.json);
        if (std::string_view(c.name) == "raw malformed UTF-8") {
            ASSERT_TRUE(result);
            EXPECT_TRUE(Platform::Unicode::isValidUtf8((*result)["robotsTxt"].get<std::string>()));
            continue;
        }
        ASSERT_EQ(result.has_value(), c.robotsTxt.has_value());
        if (result) {
            EXPECT_EQ((*result)["robotsTxt"], *c.robotsTxt);
        }
    }
}

} // namespace
} // namespace Fenwix
