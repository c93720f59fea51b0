#include "FenwixBrowserKit/Search/SearchReport.h"

#include <glib.h>

#include <algorithm>
#include <cmath>

#include "FenwixBrowserKit/Search/SearchReportTexts.h"
#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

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

std::optional<std::string> parsedURL(std::string_view text) {
    std::string owned(text);
    auto uri = Platform::adoptGRef(g_uri_parse(owned.c_str(), URIFlags, nullptr));
    if (!uri)
        return std::nullopt;
    Platform::GOwnedString absolute(g_uri_to_string(uri.get()));
    return std::string(absolute.get());
}

std::string hostOf(const std::string& url) {
    auto uri = Platform::adoptGRef(g_uri_parse(url.c_str(), URIFlags, nullptr));
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    return host ? host : "";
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
    return SearchReport::Check{Uuid::random(), status, std::move(title), std::move(detail)};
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
    auto absoluteA = parsedURL(a);
    auto absoluteB = parsedURL(b);
    return trim(absoluteA ? *absoluteA : a) == trim(absoluteB ? *absoluteB : b);
}

std::optional<std::string> SearchReport::absoluteURL(std::string_view text, std::string_view base) {
    std::string ownedBase(base);
    std::string ownedText(text);
    Platform::GOwnedString resolved(
        g_uri_resolve_relative(ownedBase.c_str(), ownedText.c_str(), URIFlags, nullptr));
    if (!resolved)
        return std::nullopt;
    return parsedURL(resolved.get());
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

SearchReport SearchReport::build(const Json& result, std::optional<int64_t> status,
                                 std::optional<std::string> xRobotsTag) {
    namespace U = Platform::Unicode;

    // Step 1: the prepared values.
    std::string url = "about:blank";
    if (auto text = string("url", result))
        if (auto parsed = parsedURL(*text))
            url = *parsed;
    std::string path = string("path", result).value_or("/");
    auto title = string("title", result);
    auto description = string("description", result);
    std::string robotsMeta = U::lowercased(string("robots", result).value_or(""));
    std::string robotsHeader = U::lowercased(xRobotsTag.value_or(""));

    std::vector<Heading> headings;
    for (const Json& entry : list(result, "headings")) {
        if (!entry.is_array() || entry.size() != 2 || !entry[1].is_string())
            continue;
        auto level = wholeNumber(entry[0]);
        if (!entry[0].is_number() || !level)
            continue;
        headings.push_back(Heading{*level, entry[1].get<std::string>()});
    }

    std::vector<std::string> types;
    for (const Json& entry : list(result, "jsonLD"))
        if (entry.is_string())
            types.push_back(entry.get<std::string>());

    Tags social;
    for (const Json& entry : list(result, "social"))
        if (entry.is_array() && entry.size() == 2 && entry[0].is_string() && entry[1].is_string())
            social.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());

    auto robotsTxt = anyText(result, "robotsTxt");
    auto llmsTxt = anyText(result, "llmsTxt");
    bool metaNoindex = contains(robotsMeta, "noindex") || contains(robotsMeta, "none");
    bool noindex = metaNoindex || contains(robotsHeader, "noindex") || contains(robotsHeader, "none");
    auto groups = parseRobots(robotsTxt);

    // Code-point order: UTF-8 byte order is the same.
    std::vector<std::string> distinct = types;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    SearchReport report;
    report.url = url;
    auto& search = report.search;

    // Step 2: the Search checks.
    if (status && *status >= 400)
        search.push_back(
            check(Status::problem, cat(T::HTTPTitle, std::to_string(*status)), std::string(T::HTTPDetail)));

    if (!title) {
        search.push_back(check(Status::problem, std::string(T::NoTitle), std::string(T::NoTitleDetail)));
    } else {
        size_t n = characterCount(*title);
        std::string detail = n > 60   ? cat(T::LongTitleDetail, "\"", *title, "\"")
                             : n < 10 ? cat(T::ShortTitleDetail, "\"", *title, "\"")
                                      : *title;
        search.push_back(check(n >= 10 && n <= 60 ? Status::good : Status::warning,
                               cat(T::TitleTitle, std::to_string(n), T::CharactersSuffix),
                               std::move(detail)));
    }

    if (!description) {
        search.push_back(
            check(Status::warning, std::string(T::NoDescription), std::string(T::NoDescriptionDetail)));
    } else {
        size_t n = characterCount(*description);
        std::string detail = n > 160  ? std::string(T::LongDescriptionDetail)
                             : n < 50 ? std::string(T::ShortDescriptionDetail)
                                      : *description;
        search.push_back(check(n >= 50 && n <= 160 ? Status::good : Status::warning,
                               cat(T::DescriptionTitle, std::to_string(n), T::CharactersSuffix),
                               std::move(detail)));
    }

    if (noindex)
        search.push_back(check(
            Status::problem, std::string(T::NotIndexed),
            cat(T::NoindexIn, metaNoindex ? T::RobotsMetaTag : T::RobotsHeader, T::NoindexSearchSuffix)));
    else
        search.push_back(check(Status::good, std::string(T::Indexable), std::string(T::IndexableDetail)));

    if (auto canonical = string("canonical", result)) {
        auto parsed = parsedURL(*canonical);
        if (parsed && isSamePage(*parsed, url))
            search.push_back(check(Status::good, std::string(T::CanonicalThisPage), *canonical));
        else
            search.push_back(check(Status::info, std::string(T::CanonicalElsewhere), *canonical));
    } else {
        search.push_back(
            check(Status::warning, std::string(T::NoCanonical), std::string(T::NoCanonicalDetail)));
    }

    {
        std::vector<const Heading*> h1;
        for (const Heading& heading : headings)
            if (heading.level == 1)
                h1.push_back(&heading);
        int64_t n = static_cast<int64_t>(h1.size());
        std::string detail = n == 1   ? h1.front()->text
                             : n == 0 ? std::string(T::NoH1Detail)
                                      : std::string(T::ManyH1Detail);
        search.push_back(
            check(n == 1 ? Status::good : Status::warning, plural(n, T::H1Heading), std::move(detail)));
    }

    int64_t images = count(result, "images");
    int64_t withoutAlt = count(result, "imagesWithoutAlt");
    if (images > 0) {
        if (withoutAlt == 0)
            search.push_back(
                check(Status::good, std::string(T::EveryImageHasAlt), std::string(T::AltDetail)));
        else
            search.push_back(check(
                Status::warning,
                cat(std::to_string(withoutAlt), T::Of, std::to_string(images), T::ImagesWithoutAltSuffix),
                std::string(T::AltDetail)));
    }

    if (auto lang = string("lang", result))
        search.push_back(check(Status::good, cat(T::LanguageTitle, *lang), std::string(T::LanguageDetail)));
    else
        search.push_back(check(Status::warning, std::string(T::NoLanguage), std::string(T::LanguageDetail)));

    if (!string("viewport", result))
        search.push_back(
            check(Status::problem, std::string(T::NoViewport), std::string(T::NoViewportDetail)));

    {
        std::vector<std::string> languages;
        for (const Json& entry : list(result, "hreflang"))
            if (entry.is_string())
                languages.push_back(entry.get<std::string>());
        if (!languages.empty())
            search.push_back(check(Status::info, cat(std::to_string(languages.size()), T::LanguageVersions),
                                   joined(languages, T::ListSeparator)));
    }

    if (types.empty()) {
        search.push_back(
            check(Status::info, std::string(T::NoStructuredData), std::string(T::NoStructuredDataDetail)));
    } else {
        bool invalid = std::binary_search(distinct.begin(), distinct.end(), std::string(T::InvalidJSONLD));
        search.push_back(check(invalid ? Status::problem : Status::good, std::string(T::StructuredData),
                               joined(distinct, T::ListSeparator)));
    }

    if (!robotsTxt) {
        search.push_back(check(Status::info, std::string(T::NoRobotsTxt), std::string(T::NoRobotsTxtDetail)));
    } else {
        bool allowed = robotsAllows(T::Googlebot, path, groups);
        search.push_back(check(allowed ? Status::good : Status::problem,
                               std::string(allowed ? T::RobotsLetsIn : T::RobotsBlocks),
                               cat(T::ForGooglebotAt, path, ".")));
    }

    // Step 3: the AI & Answers checks.
    auto& answers = report.answers;
    {
        std::vector<std::string> tokens;
        std::vector<std::string> blocked;
        for (const Crawler& crawler : aiCrawlers) {
            tokens.emplace_back(crawler.token);
            if (!robotsAllows(crawler.token, path, groups))
                blocked.push_back(cat(crawler.token, " (", crawler.label, ")"));
        }
        if (blocked.empty())
            answers.push_back(
                check(Status::good, std::string(T::CrawlersMayRead), joined(tokens, T::ListSeparator)));
        else
            answers.push_back(check(blocked.size() == aiCrawlers.size() ? Status::problem : Status::warning,
                                    cat(std::to_string(blocked.size()), T::Of,
                                        std::to_string(aiCrawlers.size()), T::CrawlersBlockedSuffix),
                                    joined(blocked, T::ListSeparator)));
    }

    if (contains(robotsMeta, "noai") || contains(robotsMeta, "noimageai"))
        answers.push_back(check(Status::warning, std::string(T::NoAI), std::string(T::NoAIDetail)));

    if (llmsTxt)
        answers.push_back(check(Status::good, std::string(T::LlmsTxt), firstCharacters(*llmsTxt, 240)));
    else
        answers.push_back(check(Status::info, std::string(T::NoLlmsTxt), std::string(T::NoLlmsTxtDetail)));

    if (auto friendly = answerFriendlyTypes(distinct); !friendly.empty())
        answers.push_back(
            check(Status::good, std::string(T::AnswerFriendly), joined(friendly, T::ListSeparator)));
    else
        answers.push_back(
            check(Status::info, std::string(T::NoAnswerFriendly), std::string(T::NoAnswerFriendlyDetail)));

    if (auto questions = questionHeadings(headings); !questions.empty()) {
        std::vector<std::string> firstFive;
        for (size_t i = 0; i < questions.size() && i < 5; ++i)
            firstFive.push_back(questions[i].text);
        answers.push_back(check(Status::good,
                                plural(static_cast<int64_t>(questions.size()), T::QuestionHeading),
                                joined(firstFive, T::QuestionSeparator)));
    } else {
        answers.push_back(
            check(Status::info, plural(0, T::QuestionHeading), std::string(T::QuestionHeadingsDetail)));
    }

    int64_t words = count(result, "words");
    if (words >= 150)
        answers.push_back(
            check(Status::info, cat(std::to_string(words), T::Words), std::string(T::EnoughWordsDetail)));
    else
        answers.push_back(
            check(Status::warning, cat(std::to_string(words), T::Words), std::string(T::ThinPageDetail)));

    if (noindex)
        answers.push_back(
            check(Status::problem, std::string(T::NotIndexed), std::string(T::NotIndexedAnswersDetail)));

    // Step 4: the preview.
    std::string host = hostOf(url);
    Preview& preview = report.preview;
    preview.title = firstPresent({socialTag("og:title", social), socialTag("twitter:title", social), title})
                        .value_or(host);
    preview.description = firstPresent({socialTag("og:description", social),
                                        socialTag("twitter:description", social), description})
                              .value_or("");
    auto image = firstPresent({socialTag("og:image", social), socialTag("og:image:url", social),
                               socialTag("twitter:image", social)});
    if (image)
        preview.image = absoluteURL(*image, url);
    preview.siteName = socialTag("og:site_name", social).value_or(host);
    preview.url = url;
    preview.twitterCard = socialTag("twitter:card", social).value_or("");
    if (auto icon = string("icon", result))
        preview.icon = parsedURL(*icon);

    report.socialTags = std::move(social);
    return report;
}

} // namespace Fenwix
