#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <regex>
#include <string>

#include "FenwixBrowserKit/Search/SearchReport.h"

namespace Fenwix {
namespace {

using Group = SearchReport::RobotsGroup;
using Rule = SearchReport::RobotsRule;

TEST(RobotsRules, DecidesAsACrawlerWould) {
    struct Case {
        const char* name;
        std::optional<std::string> robots;
        const char* agent;
        const char* path;
        bool allowed;
    } cases[] = {
        {"no robots.txt", std::nullopt, "Googlebot", "/a", true},
        {"no User-agent line", "Disallow: /\nSitemap: /s.xml\n", "Googlebot", "/a", true},
        {"* disallows all, Googlebot", "User-agent: *\nDisallow: /\n", "Googlebot", "/", false},
        {"* disallows all, GPTBot", "User-agent: *\nDisallow: /\n", "GPTBot", "/a/b", false},
        {"* disallows all, Bytespider", "User-agent: *\nDisallow: /\n", "Bytespider", "/x", false},
        {"GPTBot group first, GPTBot", "User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n",
         "GPTBot", "/a", false},
        {"GPTBot group first, Googlebot", "User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n",
         "Googlebot", "/a", true},
        {"GPTBot group first, ClaudeBot", "User-agent: GPTBot\nDisallow: /\n\nUser-agent: *\nAllow: /\n",
         "ClaudeBot", "/a", true},
        {"googlebot follows only its own group",
         "User-agent: googlebot\nDisallow: /a\n\nUser-agent: *\nDisallow: /\n", "Googlebot", "/b", true},
        {"later groups for the same agent not merged",
         "User-agent: googlebot\nDisallow: /a\n\nUser-agent: googlebot\nDisallow: /b\n", "Googlebot", "/b",
         true},
        {"Allow and Disallow of equal length: Allow wins", "User-agent: *\nDisallow: /p\nAllow: /p\n",
         "Googlebot", "/p/x", true},
        {"Allow first, Disallow same length", "User-agent: *\nAllow: /p\nDisallow: /p\n", "Googlebot", "/p/x",
         true},
        {"longer Allow wins", "User-agent: *\nDisallow: /private\nAllow: /private/public\n", "Googlebot",
         "/private/public/a", true},
        {"shorter Disallow applies", "User-agent: *\nDisallow: /private\nAllow: /private/public\n",
         "Googlebot", "/private/a", false},
        {"/*.pdf$ blocks .pdf", "User-agent: *\nDisallow: /*.pdf$\n", "Googlebot", "/docs/a.pdf", false},
        {"/*.pdf$ lets .pdfx in", "User-agent: *\nDisallow: /*.pdf$\n", "Googlebot", "/docs/a.pdfx", true},
        {"inner $ is literal", "User-agent: *\nDisallow: /a$b\n", "Googlebot", "/a$b/c", false},
        {"inner $ is no anchor", "User-agent: *\nDisallow: /a$b\n", "Googlebot", "/ab", true},
        {"patterns are case-sensitive", "User-agent: *\nDisallow: /Admin\n", "Googlebot", "/admin", true},
        {"patterns are case-sensitive, same case", "User-agent: *\nDisallow: /Admin\n", "Googlebot",
         "/Admin/x", false},
        {"agent names compare whole", "User-agent: googlebot-image\nDisallow: /\n", "Googlebot", "/", true},
        {"agent names ignore case", "User-agent: GOOGLEBOT\nDisallow: /\n", "googleBot", "/", false},
        {"comment after a value", "User-agent: *\nDisallow: /x # private\n# only a comment\n", "Googlebot",
         "/x/y", false},
        {"comment after a value, other path", "User-agent: *\nDisallow: /x # private\n", "Googlebot", "/x%20",
         false},
        {"empty Disallow between two groups, a", "User-agent: a\nDisallow:\nUser-agent: b\nDisallow: /\n",
         "a", "/z", true},
        {"empty Disallow between two groups, b", "User-agent: a\nDisallow:\nUser-agent: b\nDisallow: /\n",
         "b", "/z", false},
        {"rules before any User-agent dropped", "Disallow: /\nUser-agent: *\nAllow: /a\n", "Googlebot", "/b",
         true},
        {"trailing User-agent allows its agents", "User-agent: *\nDisallow: /\nUser-agent: gptbot", "GPTBot",
         "/x", true},
        {"trailing User-agent leaves * alone", "User-agent: *\nDisallow: /\nUser-agent: gptbot", "Googlebot",
         "/x", false},
        {"CRLF lines", "User-agent: *\r\nDisallow: /x\r\n", "Googlebot", "/x", false},
        {"CRLF lines, other path", "User-agent: *\r\nDisallow: /x\r\n", "Googlebot", "/y", true},
        {"U+2028 breaks", "User-agent: *\u2028Disallow: /x", "Googlebot", "/x/1", false},
        {"U+2029, NEL, VT, FF and lone CR break",
         "User-agent: a\u2029Disallow: /1\u0085User-agent: b\vDisallow: /2\fUser-agent: c\rDisallow: /3", "c",
         "/3", false},
        {"empty rule path never matches", "User-agent: *\nAllow:\nDisallow: /\n", "Googlebot", "/", false},
        {"rule lengths count characters", "User-agent: *\nDisallow: /\u00e9*\nAllow: /*x\n", "Googlebot",
         "/\u00e9x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto groups = SearchReport::parseRobots(c.robots);
        EXPECT_EQ(SearchReport::robotsAllows(c.agent, c.path, groups), c.allowed);
    }
}

TEST(RobotsRules, ParsesLinesIntoGroups) {
    struct Case {
        const char* name;
        std::string robots;
        std::vector<Group> groups;
    } cases[] = {
        {"shared group, values lower-cased and trimmed of spaces and tabs",
         "User-agent: \tGPTBot \u3000\nuser-AGENT:ClaudeBot\nDISALLOW: /A b \nAllow :\t/c\n",
         {{{"gptbot", "claudebot"}, {{false, "/A b"}, {true, "/c"}}}}},
        {"leading colons passed over, later colons kept",
         "::User-agent: *\nDisallow: /a:b\n",
         {{{"*"}, {{false, "/a:b"}}}}},
        {"Allow: with nothing after it is an empty rule; User-agent: alone is ignored",
         "User-agent: a\nUser-agent:\nAllow:\n",
         {{{"a"}, {{true, ""}}}}},
        {"lines without a colon and unknown keys ignored; they keep the group open",
         "User-agent: a\nDisallow /x\nCrawl-delay: 5\nSitemap: https://s/x.xml\nUser-agent: b\nDisallow: "
         "/y\n",
         {{{"a", "b"}, {{false, "/y"}}}}},
        {"blank lines neither start nor end a group",
         "User-agent: a\n\n\nDisallow: /x\n\n",
         {{{"a"}, {{false, "/x"}}}}},
        {"a group without agents is dropped", "Allow: /x\nDisallow: /y\n", {}},
        {"comment-only and colon-only lines", "# hi\n:::\nUser-agent: a#b\n", {{{"a"}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchReport::parseRobots(c.robots), c.groups);
    }
    EXPECT_TRUE(SearchReport::parseRobots(std::nullopt).empty());
}

TEST(RobotsRules, MatchesWildcardsAndEndAnchors) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    } cases[] = {
        {"*", "", true},           {"*", "/x", true},         {"**", "/x", true},
        {"**", "", true},          {"/a*$", "/a", true},      {"/a*$", "/abc", true},
        {"/a*$", "/b", false},     {"$", "", true},           {"$", "/", false},
        {"/a$", "/a", true},       {"/a$", "/ab", false},     {"/a*b*c", "/aXbYc", true},
        {"/a*b*c", "/acb", false}, {"/a*b$", "/abab", true},  {"/*ab$", "/ab", true},
        {"/a*ab$", "/ab", false},  {"/a$b", "/a$b/c", true},  {"/a$b", "/ab", false},
        {"", "/x", true},          {"/x", "", false},         {"*$", "/anything", true},
        {"/a**b$", "/ab", true},   {"/a*a*a$", "/aa", false}, {"/a*a*a$", "/aaa", true},
        {"/.*", "/a", false},      {"/.*", "/./x", true},     {"/$$", "/$", true},
        {"/$$", "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.path);
        EXPECT_EQ(SearchReport::ruleMatches(c.pattern, c.path), c.matches);
    }
}

// The rule as a regular expression: escaped pieces joined by ".*", "^" in front
// and "$" behind when anchored. Recursive in std::regex, so short inputs only.
bool referenceMatches(std::string pattern, const std::string& path) {
    bool anchored = !pattern.empty() && pattern.back() == '$';
    if (anchored)
        pattern.pop_back();
    std::string expression = "^";
    for (char c : pattern) {
        if (c == '*') {
            expression += ".*";
            continue;
        }
        if (std::string_view(".^$|?+()[]{}\\").find(c) != std::string_view::npos)
            expression += '\\';
        expression += c;
    }
    if (anchored)
        expression += '$';
    return std::regex_search(path, std::regex(expression));
}

TEST(RobotsRules, MatcherAnswersAsTheRegularExpression) {
    std::mt19937 random(20261216);
    const std::string alphabet = "/ab.$*";
    auto randomText = [&](size_t maxLength) {
        std::string text(std::uniform_int_distribution<size_t>(0, maxLength)(random), ' ');
        for (char& c : text)
            c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        return text;
    };
    int matched = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string pattern = randomText(6);
        std::string path = randomText(8);
        bool expected = referenceMatches(pattern, path);
        matched += expected;
        ASSERT_EQ(SearchReport::ruleMatches(pattern, path), expected) << pattern << " ~ " << path;
    }
    // Both answers must be well represented for the comparison to mean anything.
    EXPECT_GT(matched, 1000);
    EXPECT_LT(matched, 19000);
}

TEST(RobotsRules, LongPathsNeedNoRecursion) {
    // A regular expression engine that recurses per character overflows the
    // stack on paths like these.
    std::string path = "/" + std::string(1'000'000, 'a');
    EXPECT_TRUE(SearchReport::ruleMatches("/*a*a$", path));
    EXPECT_FALSE(SearchReport::ruleMatches("/*b$", path));
    auto groups = SearchReport::parseRobots("User-agent: *\nDisallow: /*a$\n");
    EXPECT_FALSE(SearchReport::robotsAllows("Googlebot", path, groups));
}

TEST(RobotsRules, CrawlerTableHoldsElevenTokensInReportOrder) {
    ASSERT_EQ(SearchReport::aiCrawlers.size(), 11u);
    EXPECT_EQ(SearchReport::aiCrawlers.front().token, "GPTBot");
    EXPECT_EQ(SearchReport::aiCrawlers[7].token, "Google-Extended");
    EXPECT_EQ(SearchReport::aiCrawlers[7].label, "Gemini and AI Overviews training");
    EXPECT_EQ(SearchReport::aiCrawlers.back().token, "Bytespider");
}

} // namespace
} // namespace Fenwix
