#include "FenwixBrowserKit/Search/SearchReport.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "FenwixBrowserKit/Search/SearchReportTexts.h"
#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace Fenwix {

namespace T = SearchReportTexts;
using Json = Platform::Json::Value;
using Status = SearchReport::Check::Status;

size_t characterCount(std::string_view text) {
    return Platform::Unicode::graphemeClusters(text).size();
}

namespace {

// Page addresses arrive already percent-encoded; they are kept as they are.
constexpr GUriFlags URIFlags = G_URI_FLAGS_ENCODED;

std::optional<std::string> parsedAddress(std::string_view text) {
    std::string owned(text);
    auto uri = Platform::adoptGRef(g_uri_parse(owned.c_str(), URIFlags, nullptr));
    if (!uri)
        return std::nullopt;
    Platform::GOwnedString absolute(g_uri_to_string(uri.get()));
    return std::string(absolute.get());
}

const Json* member(const Json& result, std::string_view key) {
    if (!result.is_object())
        return nullptr;
    auto it = result.find(key);
    return it == result.end() ? nullptr : &*it;
}

// A number read as a whole number: the integer part of a finite value in range,
// 0 for anything else.
std::optional<int64_t> wholeNumber(const Json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t n = value.get<uint64_t>();
        return n <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(n)) : std::nullopt;
    }
    if (value.is_number_float()) {
        double d = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or above it is out of range.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

int64_t count(const Json& result, std::string_view key) {
    const Json* value = member(result, key);
    if (!value)
        return 0;
    return wholeNumber(*value).value_or(0);
}

const Json& list(const Json& result, std::string_view key) {
    static const Json empty = Json::array();
    const Json* value = member(result, key);
    return value && value->is_array() ? *value : empty;
}

std::optional<std::string> anyText(const Json& result, std::string_view key) {
    const Json* value = member(result, key);
    if (value && value->is_string())
        return value->get<std::string>();
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i)
            text += separator;
        text += items[i];
    }
    return text;
}

std::string plural(int64_t n, std::string_view noun) {
    std::string text = std::to_string(n);
    text += noun;
    if (n != 1)
        text += "s";
    return text;
}

template <typename... Pieces> std::string cat(const Pieces&... pieces) {
    std::string text;
    (text.append(pieces), ...);
    return text;
}

SearchReport::Check check(Status status, std::string title, std::string detail) {
    return SearchReport::Check{Platform::Uuid::random(), status, std::move(title), std::move(detail)};
}

std::optional<std::string> firstPresent(std::initializer_list<std::optional<std::string>> choices) {
    for (const auto& choice : choices)
        if (choice)
            return choice;
    return std::nullopt;
}

bool contains(const std::string& text, std::string_view needle) {
    return text.find(needle) != std::string::npos;
}

std::string firstCharacters(const std::string& text, size_t n) {
    auto clusters = Platform::Unicode::graphemeClusters(text);
    std::string cut;
    for (size_t i = 0; i < clusters.size() && i < n; ++i)
        cut += clusters[i];
    return cut;
}

std::optional<unsigned> hexUnit(std::string_view json, size_t at) {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u')
        return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        char c = json[i];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= unsigned(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

bool isHighSurrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Escapes of lone surrogates replaced by U+FFFD; pairs and everything else kept.
// Backslashes occur only inside JSON strings, each starting one escape.
std::string withoutLoneSurrogates(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size();) {
        if (json[i] != '\\') {
            out += json[i++];
            continue;
        }
        auto unit = hexUnit(json, i);
        if (!unit || !(isHighSurrogate(*unit) || isLowSurrogate(*unit))) {
            size_t length = unit ? 6 : std::min<size_t>(2, json.size() - i);
            out.append(json.substr(i, length));
            i += length;
            continue;
        }
        auto next = hexUnit(json, i + 6);
        if (isHighSurrogate(*unit) && next && isLowSurrogate(*next)) {
            out.append(json.substr(i, 12));
            i += 12;
            continue;
        }
        out += "\\ufffd";
        i += 6;
    }
    return out;
}

} // namespace

std::optional<Json> SearchReport::readCollectorResult(std::string_view json) {
    std::string text = withoutLoneSurrogates(json);
    if (!Platform::Unicode::isValidUtf8(text))
        text = Platform::Unicode::fromCodePoints(Platform::Unicode::codePoints(text));
    auto parsed = Platform::Json::parse(text);
    if (!parsed || !parsed.value().is_object())
        return std::nullopt;
    return std::move(parsed.value());
}

std::optional<std::string> SearchReport::string(std::string_view key, const Json& result) {
    auto text = anyText(result, key);
    if (!text || text->empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> SearchReport::socialTag(std::string_view name, const Tags& tags) {
    for (const auto& [tagName, content] : tags)
        if (tagName == name)
            return content.empty() ? std::nullopt : std::optional<std::string>(content);
    return std::nullopt;
}

bool SearchReport::isSamePage(std::string_view a, std::string_view b) {
    auto trim = [](std::string_view text) {
        size_t begin = text.find_first_not_of('/');
        if (begin == std::string_view::npos)
            return std::string_view();
        size_t end = text.find_last_not_of('/');
        return text.substr(begin, end - begin + 1);
    };
    auto absoluteA = parsedAddress(a);
    auto absoluteB = parsedAddress(b);
    return trim(absoluteA ? *absoluteA : a) == trim(absoluteB ? *absoluteB : b);
}

std::optional<std::string> SearchReport::absoluteURL(std::string_view text, std::string_view base) {
    std::string ownedBase(base);
    std::string ownedText(text);
    Platform::GOwnedString resolved(
        g_uri_resolve_relative(ownedBase.c_str(), ownedText.c_str(), URIFlags, nullptr));
    if (!resolved)
        return std::nullopt;
    return parsedAddress(resolved.get());
}

std::vector<std::string> SearchReport::answerFriendlyTypes(const std::vector<std::string>& types) {
    static constexpr std::string_view Friendly[] = {"FAQPage",  "HowTo",        "QAPage",
                                                    "Question", "Article",      "BlogPosting",
                                                    "Product",  "Organization", "BreadcrumbList"};
    std::vector<std::string> kept;
    for (const std::string& type : types)
        if (std::find(std::begin(Friendly), std::end(Friendly), type) != std::end(Friendly))
            kept.push_back(type);
    return kept;
}

std::vector<SearchReport::Heading> SearchReport::questionHeadings(const std::vector<Heading>& headings) {
    std::vector<Heading> kept;
    for (const Heading& heading : headings) {
        // Only a "?" that is a character of its own ends a question; one with
        // a combining mark on it is another character.
        if (heading.text.empty() || heading.text.back() != '?')
            continue;
        auto clusters = Platform::Unicode::graphemeClusters(heading.text);
        if (!clusters.empty() && clusters.back() == "?")
            kept.push_back(heading);
    }
    return kept;
}

namespace {

using Check = SearchReport::Check;
using Heading = SearchReport::Heading;

// What the collector found, read once for every check.
struct PageFacts {
    std::string url = "about:blank";
    std::string path;
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::string robotsMeta;
    std::vector<Heading> headings;
    std::vector<std::string> types;
    // The JSON-LD types once each, in code-point order.
    std::vector<std::string> distinctTypes;
    SearchReport::Tags social;
    std::optional<std::string> robotsTxt;
    std::optional<std::string> llmsTxt;
    bool metaNoindex = false;
    bool noindex = false;
    std::vector<SearchReport::RobotsGroup> groups;
};

std::vector<Heading> readHeadings(const Json& result) {
    std::vector<Heading> headings;
    for (const Json& entry : list(result, "headings")) {
        if (!entry.is_array() || entry.size() != 2 || !entry[1].is_string())
            continue;
        auto level = wholeNumber(entry[0]);
        if (!entry[0].is_number() || !level)
            continue;
        headings.push_back(Heading{*level, entry[1].get<std::string>()});
    }
    return headings;
}

PageFacts readFacts(const Json& result, const std::optional<std::string>& xRobotsTag) {
    namespace U = Platform::Unicode;
    PageFacts facts;
    if (auto text = SearchReport::string("url", result))
        if (auto parsed = parsedAddress(*text))
            facts.url = *parsed;
    facts.path = SearchReport::string("path", result).value_or("/");
    facts.title = SearchReport::string("title", result);
    facts.description = SearchReport::string("description", result);
    facts.robotsMeta = U::lowercased(SearchReport::string("robots", result).value_or(""));
    std::string robotsHeader = U::lowercased(xRobotsTag.value_or(""));
    facts.headings = readHeadings(result);

    for (const Json& entry : list(result, "jsonLD"))
        if (entry.is_string())
            facts.types.push_back(entry.get<std::string>());

    for (const Json& entry : list(result, "social"))
        if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string())
            facts.social.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());

    facts.robotsTxt = anyText(result, "robotsTxt");
    facts.llmsTxt = anyText(result, "llmsTxt");
    facts.metaNoindex = contains(facts.robotsMeta, "noindex") || contains(facts.robotsMeta, "none");
    facts.noindex = facts.metaNoindex || contains(robotsHeader, "noindex") || contains(robotsHeader, "none");
    facts.groups = SearchReport::parseRobots(facts.robotsTxt);

    // Code-point order: UTF-8 byte order is the same.
    facts.distinctTypes = facts.types;
    auto& distinct = facts.distinctTypes;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return facts;
}

Check titleCheck(const std::optional<std::string>& title) {
    if (!title)
        return check(Status::problem, std::string(T::NoTitle), std::string(T::NoTitleDetail));
    size_t n = characterCount(*title);
    std::string detail = n > 60   ? cat(T::LongTitleDetail, "\"", *title, "\"")
                         : n < 10 ? cat(T::ShortTitleDetail, "\"", *title, "\"")
                                  : *title;
    return check(n >= 10 && n <= 60 ? Status::good : Status::warning,
                 cat(T::TitleTitle, std::to_string(n), T::CharactersSuffix), std::move(detail));
}

Check descriptionCheck(const std::optional<std::string>& description) {
    if (!description)
        return check(Status::warning, std::string(T::NoDescription), std::string(T::NoDescriptionDetail));
    size_t n = characterCount(*description);
    std::string detail = n > 160  ? std::string(T::LongDescriptionDetail)
                         : n < 50 ? std::string(T::ShortDescriptionDetail)
                                  : *description;
    return check(n >= 50 && n <= 160 ? Status::good : Status::warning,
                 cat(T::DescriptionTitle, std::to_string(n), T::CharactersSuffix), std::move(detail));
}

Check indexingCheck(const PageFacts& facts) {
    if (facts.noindex)
        return check(Status::problem, std::string(T::NotIndexed),
                     cat(T::NoindexIn, facts.metaNoindex ? T::RobotsMetaTag : T::RobotsHeader,
                         T::NoindexSearchSuffix));
    return check(Status::good, std::string(T::Indexable), std::string(T::IndexableDetail));
}

Check canonicalCheck(const Json& result, const std::string& url) {
    auto canonical = SearchReport::string("canonical", result);
    if (!canonical)
        return check(Status::warning, std::string(T::NoCanonical), std::string(T::NoCanonicalDetail));
    auto parsed = parsedAddress(*canonical);
    if (parsed && SearchReport::isSamePage(*parsed, url))
        return check(Status::good, std::string(T::CanonicalThisPage), *canonical);
    return check(Status::info, std::string(T::CanonicalElsewhere), *canonical);
}

Check h1Check(const std::vector<Heading>& headings) {
    std::vector<const Heading*> h1;
    for (const Heading& heading : headings)
        if (heading.level == 1)
            h1.push_back(&heading);
    int64_t n = static_cast<int64_t>(h1.size());
    std::string detail = n == 1   ? h1.front()->text
                         : n == 0 ? std::string(T::NoH1Detail)
                                  : std::string(T::ManyH1Detail);
    return check(n == 1 ? Status::good : Status::warning, plural(n, T::H1Heading), std::move(detail));
}

// None for a page without images.
std::optional<Check> altCheck(const Json& result) {
    int64_t images = count(result, "images");
    int64_t withoutAlt = count(result, "imagesWithoutAlt");
    if (images <= 0)
        return std::nullopt;
    if (withoutAlt == 0)
        return check(Status::good, std::string(T::EveryImageHasAlt), std::string(T::AltDetail));
    return check(Status::warning,
                 cat(std::to_string(withoutAlt), T::Of, std::to_string(images), T::ImagesWithoutAltSuffix),
                 std::string(T::AltDetail));
}

Check languageCheck(const Json& result) {
    if (auto lang = SearchReport::string("lang", result))
        return check(Status::good, cat(T::LanguageTitle, *lang), std::string(T::LanguageDetail));
    return check(Status::warning, std::string(T::NoLanguage), std::string(T::LanguageDetail));
}

// None for a page without language versions.
std::optional<Check> languageVersionsCheck(const Json& result) {
    std::vector<std::string> languages;
    for (const Json& entry : list(result, "hreflang"))
        if (entry.is_string())
            languages.push_back(entry.get<std::string>());
    if (languages.empty())
        return std::nullopt;
    return check(Status::info, cat(std::to_string(languages.size()), T::LanguageVersions),
                 joined(languages, T::ListSeparator));
}

Check structuredDataCheck(const PageFacts& facts) {
    if (facts.types.empty())
        return check(Status::info, std::string(T::NoStructuredData), std::string(T::NoStructuredDataDetail));
    const auto& distinct = facts.distinctTypes;
    bool invalid = std::binary_search(distinct.begin(), distinct.end(), std::string(T::InvalidJSONLD));
    return check(invalid ? Status::problem : Status::good, std::string(T::StructuredData),
                 joined(distinct, T::ListSeparator));
}

Check robotsTxtCheck(const PageFacts& facts) {
    if (!facts.robotsTxt)
        return check(Status::info, std::string(T::NoRobotsTxt), std::string(T::NoRobotsTxtDetail));
    bool allowed = SearchReport::robotsAllows(T::Googlebot, facts.path, facts.groups);
    return check(allowed ? Status::good : Status::problem,
                 std::string(allowed ? T::RobotsLetsIn : T::RobotsBlocks),
                 cat(T::ForGooglebotAt, facts.path, "."));
}

std::vector<Check> searchChecks(const PageFacts& facts, const Json& result, std::optional<int64_t> status) {
    std::vector<Check> search;
    auto add = [&](std::optional<Check> found) {
        if (found)
            search.push_back(std::move(*found));
    };
    if (status && *status >= 400)
        add(check(Status::problem, cat(T::HTTPTitle, std::to_string(*status)), std::string(T::HTTPDetail)));
    add(titleCheck(facts.title));
    add(descriptionCheck(facts.description));
    add(indexingCheck(facts));
    add(canonicalCheck(result, facts.url));
    add(h1Check(facts.headings));
    add(altCheck(result));
    add(languageCheck(result));
    if (!SearchReport::string("viewport", result))
        add(check(Status::problem, std::string(T::NoViewport), std::string(T::NoViewportDetail)));
    add(languageVersionsCheck(result));
    add(structuredDataCheck(facts));
    add(robotsTxtCheck(facts));
    return search;
}

Check crawlersCheck(const PageFacts& facts) {
    const auto& crawlers = SearchReport::aiCrawlers;
    std::vector<std::string> tokens;
    std::vector<std::string> blocked;
    for (const SearchReport::Crawler& crawler : crawlers) {
        tokens.emplace_back(crawler.token);
        if (!SearchReport::robotsAllows(crawler.token, facts.path, facts.groups))
            blocked.push_back(cat(crawler.token, " (", crawler.label, ")"));
    }
    if (blocked.empty())
        return check(Status::good, std::string(T::CrawlersMayRead), joined(tokens, T::ListSeparator));
    return check(
        blocked.size() == crawlers.size() ? Status::problem : Status::warning,
        cat(std::to_string(blocked.size()), T::Of, std::to_string(crawlers.size()), T::CrawlersBlockedSuffix),
        joined(blocked, T::ListSeparator));
}

Check llmsTxtCheck(const std::optional<std::string>& llmsTxt) {
    if (llmsTxt)
        return check(Status::good, std::string(T::LlmsTxt), firstCharacters(*llmsTxt, 240));
    return check(Status::info, std::string(T::NoLlmsTxt), std::string(T::NoLlmsTxtDetail));
}

Check answerFriendlyCheck(const std::vector<std::string>& distinctTypes) {
    if (auto friendly = SearchReport::answerFriendlyTypes(distinctTypes); !friendly.empty())
        return check(Status::good, std::string(T::AnswerFriendly), joined(friendly, T::ListSeparator));
    return check(Status::info, std::string(T::NoAnswerFriendly), std::string(T::NoAnswerFriendlyDetail));
}

Check questionsCheck(const std::vector<Heading>& headings) {
    auto questions = SearchReport::questionHeadings(headings);
    if (questions.empty())
        return check(Status::info, plural(0, T::QuestionHeading), std::string(T::QuestionHeadingsDetail));
    std::vector<std::string> firstFive;
    for (size_t i = 0; i < questions.size() && i < 5; ++i)
        firstFive.push_back(questions[i].text);
    return check(Status::good, plural(static_cast<int64_t>(questions.size()), T::QuestionHeading),
                 joined(firstFive, T::QuestionSeparator));
}

Check wordsCheck(const Json& result) {
    int64_t words = count(result, "words");
    if (words >= 150)
        return check(Status::info, cat(std::to_string(words), T::Words), std::string(T::EnoughWordsDetail));
    return check(Status::warning, cat(std::to_string(words), T::Words), std::string(T::ThinPageDetail));
}

std::vector<Check> answerChecks(const PageFacts& facts, const Json& result) {
    std::vector<Check> answers;
    answers.push_back(crawlersCheck(facts));
    if (contains(facts.robotsMeta, "noai") || contains(facts.robotsMeta, "noimageai"))
        answers.push_back(check(Status::warning, std::string(T::NoAI), std::string(T::NoAIDetail)));
    answers.push_back(llmsTxtCheck(facts.llmsTxt));
    answers.push_back(answerFriendlyCheck(facts.distinctTypes));
    answers.push_back(questionsCheck(facts.headings));
    answers.push_back(wordsCheck(result));
    if (facts.noindex)
        answers.push_back(
            check(Status::problem, std::string(T::NotIndexed), std::string(T::NotIndexedAnswersDetail)));
    return answers;
}

SearchReport::Preview sharePreview(const PageFacts& facts, const Json& result) {
    const auto& social = facts.social;
    auto tag = [&](std::string_view name) { return SearchReport::socialTag(name, social); };
    // The page's own address, as the engine serialised it: its host as shown.
    std::string host = Platform::WebURL::hostOf(facts.url).value_or("");
    SearchReport::Preview preview;
    preview.title = firstPresent({tag("og:title"), tag("twitter:title"), facts.title}).value_or(host);
    preview.description =
        firstPresent({tag("og:description"), tag("twitter:description"), facts.description}).value_or("");
    auto image = firstPresent({tag("og:image"), tag("og:image:url"), tag("twitter:image")});
    if (image)
        preview.image = SearchReport::absoluteURL(*image, facts.url);
    preview.siteName = tag("og:site_name").value_or(host);
    preview.url = facts.url;
    preview.twitterCard = tag("twitter:card").value_or("");
    if (auto icon = SearchReport::string("icon", result))
        preview.icon = parsedAddress(*icon);
    return preview;
}

} // namespace

SearchReport SearchReport::build(const Json& result, std::optional<int64_t> status,
                                 std::optional<std::string> xRobotsTag) {
    PageFacts facts = readFacts(result, xRobotsTag);
    SearchReport report;
    report.url = facts.url;
    report.search = searchChecks(facts, result, status);
    report.answers = answerChecks(facts, result);
    report.preview = sharePreview(facts, result);
    report.socialTags = std::move(facts.social);
    return report;
}

} // namespace Fenwix
