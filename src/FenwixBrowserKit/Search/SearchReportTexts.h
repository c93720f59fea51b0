#pragma once

#include <string_view>

// Every fixed text of the report's checks, in one place. Texts that are built
// around a value hold the pieces that go around it.
namespace Fenwix::SearchReportTexts {

// While the page's new document loads.
inline constexpr std::string_view LoadingPage = "Waiting for the page to load…";

// Search section.
inline constexpr std::string_view HTTPTitle = "HTTP ";
inline constexpr std::string_view HTTPDetail = "Search engines drop pages that answer with an error.";

inline constexpr std::string_view NoTitle = "No title";
inline constexpr std::string_view NoTitleDetail = "Add a <title>: it's the result's headline.";
inline constexpr std::string_view TitleTitle = "Title: ";
inline constexpr std::string_view CharactersSuffix = " characters";
inline constexpr std::string_view LongTitleDetail = "Results cut titles off around 60 characters: ";
inline constexpr std::string_view ShortTitleDetail = "Short titles rarely rank: ";

inline constexpr std::string_view NoDescription = "No meta description";
inline constexpr std::string_view NoDescriptionDetail =
    "Search engines will pick text from the page for the snippet.";
inline constexpr std::string_view DescriptionTitle = "Description: ";
inline constexpr std::string_view LongDescriptionDetail =
    "Results cut descriptions off around 160 characters.";
inline constexpr std::string_view ShortDescriptionDetail =
    "Short descriptions get replaced by text from the page.";

inline constexpr std::string_view NotIndexed = "Not indexed";
inline constexpr std::string_view NoindexIn = "noindex in ";
inline constexpr std::string_view RobotsMetaTag = "the robots meta tag";
inline constexpr std::string_view RobotsHeader = "the X-Robots-Tag header";
inline constexpr std::string_view NoindexSearchSuffix = ": this page stays out of search results.";
inline constexpr std::string_view Indexable = "Indexable";
inline constexpr std::string_view IndexableDetail =
    "No noindex in the robots meta tag or X-Robots-Tag header.";

inline constexpr std::string_view NoCanonical = "No canonical URL";
inline constexpr std::string_view NoCanonicalDetail =
    "A <link rel=canonical> says which address to rank when several show the same page.";
inline constexpr std::string_view CanonicalThisPage = "Canonical is this page";
inline constexpr std::string_view CanonicalElsewhere = "Canonical points elsewhere";

inline constexpr std::string_view H1Heading = " H1 heading";
inline constexpr std::string_view NoH1Detail = "One H1 should say what the page is about.";
inline constexpr std::string_view ManyH1Detail = "Use one H1; the rest as H2 and H3.";

inline constexpr std::string_view EveryImageHasAlt = "Every image has alt text";
inline constexpr std::string_view Of = " of ";
inline constexpr std::string_view ImagesWithoutAltSuffix = " images have no alt text";
inline constexpr std::string_view AltDetail =
    "Alt text is how search engines and screen readers understand images.";

inline constexpr std::string_view LanguageTitle = "Language: ";
inline constexpr std::string_view NoLanguage = "No language";
inline constexpr std::string_view LanguageDetail =
    "<html lang> tells search engines which audience the page is for.";

inline constexpr std::string_view NoViewport = "No viewport tag";
inline constexpr std::string_view NoViewportDetail = "Without it, the page isn't treated as mobile-friendly.";

inline constexpr std::string_view LanguageVersions = " language versions";

inline constexpr std::string_view NoStructuredData = "No structured data";
inline constexpr std::string_view NoStructuredDataDetail =
    "JSON-LD (schema.org) makes rich results possible.";
inline constexpr std::string_view StructuredData = "Structured data";
inline constexpr std::string_view InvalidJSONLD = "(invalid JSON-LD)";

inline constexpr std::string_view NoRobotsTxt = "No robots.txt";
inline constexpr std::string_view NoRobotsTxtDetail = "Every crawler may read every page.";
inline constexpr std::string_view RobotsLetsIn = "robots.txt lets search engines in";
inline constexpr std::string_view RobotsBlocks = "robots.txt blocks this page";
inline constexpr std::string_view ForGooglebotAt = "For Googlebot, at ";
inline constexpr std::string_view Googlebot = "Googlebot";

// AI & Answers section.
inline constexpr std::string_view CrawlersMayRead = "AI crawlers may read this page";
inline constexpr std::string_view CrawlersBlockedSuffix = " AI crawlers blocked";

inline constexpr std::string_view NoAI = "noai in the robots meta tag";
inline constexpr std::string_view NoAIDetail = "Asks AI tools not to use this page.";

inline constexpr std::string_view LlmsTxt = "llms.txt";
inline constexpr std::string_view NoLlmsTxt = "No llms.txt";
inline constexpr std::string_view NoLlmsTxtDetail = "/llms.txt gives AI tools a short guide to the site.";

inline constexpr std::string_view AnswerFriendly = "Answer-friendly structured data";
inline constexpr std::string_view NoAnswerFriendly = "No answer-friendly structured data";
inline constexpr std::string_view NoAnswerFriendlyDetail =
    "FAQPage, HowTo, Article or Product markup helps answer engines quote the page.";

inline constexpr std::string_view QuestionHeading = " question heading";
inline constexpr std::string_view QuestionHeadingsDetail =
    "Headings phrased as questions, answered right below, are what answer engines quote.";
inline constexpr std::string_view QuestionSeparator = " \u00b7 ";

inline constexpr std::string_view Words = " words";
inline constexpr std::string_view EnoughWordsDetail = "Enough text to be cited.";
inline constexpr std::string_view ThinPageDetail = "Thin pages are rarely cited.";

inline constexpr std::string_view NotIndexedAnswersDetail =
    "Answer engines that rely on search indexes won't find it.";

inline constexpr std::string_view ListSeparator = ", ";

} // namespace Fenwix::SearchReportTexts
