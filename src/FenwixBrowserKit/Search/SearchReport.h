#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Json.h"
#include "Platform/Uuid.h"

namespace Fenwix {

// How search engines, answer engines and link-preview apps see one page: the
// checks of the Search and the AI & Answers sections, the share preview and
// the page's og: and twitter: tags. A plain value, built afresh each time.
//
// Everything here is pure and free of GTK and WebKit; collecting from a live
// page is `makeSearchReport` (SearchReportMake.h).
struct SearchReport {
    struct Check {
        enum class Status { good, warning, problem, info };
        Platform::Uuid id = Platform::Uuid::random();
        Status status = Status::info;
        std::string title;
        std::string detail;
    };

    struct Preview {
        std::string title;
        std::string description;
        std::optional<std::string> image;
        std::string siteName;
        std::string url;
        std::string twitterCard;
        std::optional<std::string> icon;
    };

    struct Heading {
        int64_t level = 0;
        std::string text;
        bool operator==(const Heading&) const = default;
    };

    struct RobotsRule {
        bool allow = false;
        std::string path;
        bool operator==(const RobotsRule&) const = default;
    };
    struct RobotsGroup {
        std::vector<std::string> agents;
        std::vector<RobotsRule> rules;
        bool operator==(const RobotsGroup&) const = default;
    };

    struct Crawler {
        std::string_view token;
        std::string_view label;
    };
    // The AI crawlers judged against robots.txt, in the order of the report.
    static const std::array<Crawler, 11> aiCrawlers;

    using Tags = std::vector<std::pair<std::string, std::string>>;

    // Absolute text of the reported document; "about:blank" when unknown.
    std::string url;
    std::vector<Check> search;
    std::vector<Check> answers;
    Preview preview;
    Tags socialTags;

    // The report of one collector result (a JSON object, though any value is
    // read), the main document's HTTP status and its X-Robots-Tag value.
    // Never fails: whatever is missing or malformed reads as absent.
    static SearchReport build(const Platform::Json::Value& result, std::optional<int64_t> status,
                              std::optional<std::string> xRobotsTag);

    // The collector's answer, as the engine's JSON text, read as an object;
    // absent for anything else. A lone surrogate (a cut through a surrogate
    // pair) and malformed UTF-8 read as U+FFFD rather than failing the read.
    static std::optional<Platform::Json::Value> readCollectorResult(std::string_view json);

    // The text under `key` when it is a non-empty text.
    static std::optional<std::string> string(std::string_view key, const Platform::Json::Value& result);
    // The content of the first tag named `name` (exactly), unless that content is empty.
    static std::optional<std::string> socialTag(std::string_view name, const Tags& tags);
    // Whether two absolute URL texts name the same page, ignoring "/" at both ends.
    static bool isSamePage(std::string_view a, std::string_view b);
    // `text` resolved against `base`; absent when either does not parse.
    static std::optional<std::string> absoluteURL(std::string_view text, std::string_view base);
    static std::vector<std::string> answerFriendlyTypes(const std::vector<std::string>& types);
    static std::vector<Heading> questionHeadings(const std::vector<Heading>& headings);

    // robots.txt read by the grouping, wildcard and longest-match rules of RFC
    // 9309, with only the first group naming an agent counting.
    static std::vector<RobotsGroup> parseRobots(const std::optional<std::string>& text);
    static bool robotsAllows(std::string_view agent, std::string_view path,
                             const std::vector<RobotsGroup>& groups);
    // A rule's pattern ("*" any run, a final "$" the end) against a path.
    static bool ruleMatches(std::string_view pattern, std::string_view path);
};

enum class SearchReportError { unreadable = 1 };
inline const char* errorDomain(SearchReportError) {
    return "SearchReport.ReportError";
}
inline const char* errorMessage(SearchReportError) {
    return "couldn't read the page";
}

// A count in user-perceived characters (grapheme clusters).
size_t characterCount(std::string_view text);

} // namespace Fenwix
