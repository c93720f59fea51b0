#include "FenwixBrowserKit/History/HistoryModel.h"

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <cstdlib>
#include <ctime>

#include "Platform/Unicode.h"

using namespace Fenwix;
using namespace Fenwix::HistoryModel;
using namespace std::chrono;

namespace {

// Day arithmetic is local: the tests run in a zone with daylight saving time.
const bool berlin = [] {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    return true;
}();

// An instant given in UTC.
Date utc(int y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
    return Date(sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(mi) + seconds(s));
}

LogEntry entry(std::string url, std::string title, Date date) {
    return LogEntry{Platform::Uuid::random(), std::move(url), std::move(title), date};
}

// 15 June 2025, 12:00 in Berlin (summer time, UTC+2).
const Date june15 = utc(2025, 6, 15, 10);

} // namespace

TEST(HistoryModelTest, RangesAdmitTheirDaysAtEveryBoundary) {
    ASSERT_TRUE(berlin);
    struct Case {
        const char* name;
        Range range;
        Date now;
        Date date;
        bool shown;
        Date from = {};
        Date to = {};
    };
    const Case cases[] = {
        // The start of today (00:00 local) and one second before it.
        {"today at its start", Range::Today, june15, utc(2025, 6, 14, 22), true},
        {"today, a second before", Range::Today, june15, utc(2025, 6, 14, 21, 59, 59), false},
        {"today at its last second", Range::Today, june15, utc(2025, 6, 15, 21, 59, 59), true},
        {"today, tomorrow", Range::Today, june15, utc(2025, 6, 15, 22), false},
        {"yesterday at today's start", Range::Yesterday, june15, utc(2025, 6, 14, 22), false},
        {"yesterday, a second before today", Range::Yesterday, june15, utc(2025, 6, 14, 21, 59, 59), true},
        {"yesterday at its start", Range::Yesterday, june15, utc(2025, 6, 13, 22), true},
        {"yesterday, the day before", Range::Yesterday, june15, utc(2025, 6, 13, 21, 59, 59), false},
        // Six days ago at its start is in, the last second of seven days ago is out.
        {"week, six days ago", Range::Week, june15, utc(2025, 6, 8, 22), true},
        {"week, seven days ago", Range::Week, june15, utc(2025, 6, 8, 21, 59, 59), false},
        {"week, later today", Range::Week, june15, utc(2025, 6, 15, 21), true},
        {"month, 29 days ago", Range::Month, june15, utc(2025, 5, 16, 22), true},
        {"month, 30 days ago", Range::Month, june15, utc(2025, 5, 16, 21, 59, 59), false},
        {"all, long ago", Range::All, june15, utc(1999, 1, 1), true},
        // From after to: 10 March 00:00 up to 13 March 00:00 (winter time, UTC+1).
        {"custom reversed, first instant", Range::Custom, june15, utc(2025, 3, 9, 23), true,
         utc(2025, 3, 12, 17), utc(2025, 3, 10, 8)},
        {"custom reversed, before", Range::Custom, june15, utc(2025, 3, 9, 22, 59, 59), false,
         utc(2025, 3, 12, 17), utc(2025, 3, 10, 8)},
        {"custom reversed, last second", Range::Custom, june15, utc(2025, 3, 12, 22, 59, 59), true,
         utc(2025, 3, 12, 17), utc(2025, 3, 10, 8)},
        {"custom reversed, after", Range::Custom, june15, utc(2025, 3, 12, 23), false, utc(2025, 3, 12, 17),
         utc(2025, 3, 10, 8)},
        {"custom one day, in", Range::Custom, june15, utc(2025, 3, 11, 5), true, utc(2025, 3, 11, 20),
         utc(2025, 3, 11, 7)},
        {"custom one day, next day", Range::Custom, june15, utc(2025, 3, 11, 23), false, utc(2025, 3, 11, 20),
         utc(2025, 3, 11, 7)},
        // Spring forward on 30 March 2025: 02:00 CET became 03:00 CEST.
        {"spring today, before the change", Range::Today, utc(2025, 3, 30, 10), utc(2025, 3, 30, 0, 59, 59),
         true},
        {"spring today, after the change", Range::Today, utc(2025, 3, 30, 10), utc(2025, 3, 30, 1), true},
        {"spring today, its start", Range::Today, utc(2025, 3, 30, 10), utc(2025, 3, 29, 23), true},
        {"spring today, its end", Range::Today, utc(2025, 3, 30, 10), utc(2025, 3, 30, 22), false},
        {"spring today, before its end", Range::Today, utc(2025, 3, 30, 10), utc(2025, 3, 30, 21, 59, 59),
         true},
        {"spring yesterday, its start", Range::Yesterday, utc(2025, 3, 31, 10), utc(2025, 3, 29, 23), true},
        {"spring yesterday, before it", Range::Yesterday, utc(2025, 3, 31, 10), utc(2025, 3, 29, 22, 59, 59),
         false},
        {"spring yesterday, across the change", Range::Yesterday, utc(2025, 3, 31, 10), utc(2025, 3, 30, 1),
         true},
        {"spring yesterday, its end", Range::Yesterday, utc(2025, 3, 31, 10), utc(2025, 3, 30, 22), false},
        // Fall back on 26 October 2025: 03:00 CEST became 02:00 CET.
        {"fall today, its start", Range::Today, utc(2025, 10, 26, 11), utc(2025, 10, 25, 22), true},
        {"fall today, before the change", Range::Today, utc(2025, 10, 26, 11), utc(2025, 10, 26, 0, 59, 59),
         true},
        {"fall today, after the change", Range::Today, utc(2025, 10, 26, 11), utc(2025, 10, 26, 1), true},
        {"fall today, its last second", Range::Today, utc(2025, 10, 26, 11), utc(2025, 10, 26, 22, 59, 59),
         true},
        {"fall today, its end", Range::Today, utc(2025, 10, 26, 11), utc(2025, 10, 26, 23), false},
        {"fall yesterday, its start", Range::Yesterday, utc(2025, 10, 27, 11), utc(2025, 10, 25, 22), true},
        {"fall yesterday, its last second", Range::Yesterday, utc(2025, 10, 27, 11),
         utc(2025, 10, 26, 22, 59, 59), true},
        {"fall yesterday, today", Range::Yesterday, utc(2025, 10, 27, 11), utc(2025, 10, 26, 23), false},
        {"fall week across the change", Range::Week, utc(2025, 10, 27, 11), utc(2025, 10, 20, 22), true},
        {"fall week, a second before", Range::Week, utc(2025, 10, 27, 11), utc(2025, 10, 20, 21, 59, 59),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto span = interval(c.range, c.from, c.to, c.now);
        EXPECT_EQ(matches(entry("https://a.test/", "A", c.date), span, Query("")), c.shown);
    }
}

TEST(HistoryModelTest, DaysAcrossAChangeLast23Or25Hours) {
    struct Case {
        Range range;
        Date now;
        hours length;
    };
    const Case cases[] = {
        {Range::Today, utc(2025, 3, 30, 10), 23h},
        {Range::Yesterday, utc(2025, 3, 31, 10), 23h},
        {Range::Today, utc(2025, 10, 26, 11), 25h},
        {Range::Yesterday, utc(2025, 10, 27, 11), 25h},
        {Range::Today, june15, 24h},
        {Range::Week, utc(2025, 3, 31, 10), 7 * 24h - 1h},
        {Range::Month, utc(2025, 10, 27, 11), 30 * 24h + 1h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rangeTitle(c.range) + std::string(" ") +
                     std::to_string(c.now.time_since_epoch().count()));
        auto span = interval(c.range, {}, {}, c.now);
        ASSERT_TRUE(span);
        EXPECT_EQ(duration_cast<hours>(span->end - span->start), c.length);
    }
    EXPECT_FALSE(interval(Range::All, {}, {}, june15));
}

TEST(HistoryModelTest, RangeTitlesAreExact) {
    for (Range range : AllRanges)
        EXPECT_EQ(rangeFromTitle(rangeTitle(range)), range);
    EXPECT_EQ(rangeFromTitle("Last 7 Days"), Range::Week);
    EXPECT_FALSE(rangeFromTitle("today"));
    EXPECT_FALSE(rangeFromTitle("All "));
}

TEST(HistoryModelTest, QueriesMatchTitleOrAddressAsTyped) {
    struct Case {
        const char* title;
        const char* url;
        const char* query;
        bool matches;
    };
    const Case cases[] = {
        {"API docs", "https://api.test/", "DOCS", true},
        {"API docs", "https://api.test/", "", true},
        {"Home", "https://api.test/reference/v2", "https", true},
        {"Home", "https://api.test/reference/v2", "REFERENCE/V", true},
        {"Home", "https://api.test/reference/v2", "reference/v3", false},
        {"API docs", "https://api.test/", " docs", true},
        {"APIdocs", "https://api.test/docs", " docs", false},
        {"API docs", "https://api.test/", "docs ", false},
        {"API docs", "https://api.test/", "   ", false},
        {"Café menu", "https://cafe.test/", "CAFÉ", true},
        {"Cafe menu", "https://shop.test/", "café", false},
        {"Café menu", "https://shop.test/", "cafe", false},
        {"Cafe\xCC\x81 menu", "https://shop.test/", "café", true},
        {"Straße", "https://shop.test/", "STRASSE", true},
        {"Strasse", "https://shop.test/", "straße", true},
        {"Kelvin", "https://shop.test/",
         "\xE2\x84\xAA"
         "elvin",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " / " + c.query);
        EXPECT_EQ(matches(entry(c.url, c.title, june15), std::nullopt, Query(c.query)), c.matches);
    }
}

TEST(HistoryModelTest, PreparedQueryAgreesWithTheUnicodeRule) {
    const char* texts[] = {"API docs", "https://a.test/Straße",
                           "STRASSE",  "ss",
                           "Kelvin",   "\xE2\x84\xAA",
                           "café",     "Cafe\xCC\x81",
                           "ǅ",        "Ǆ",
                           "İstanbul", "istanbul",
                           " ",        ""};
    for (const char* haystack : texts) {
        for (const char* needle : texts) {
            SCOPED_TRACE(std::string(haystack) + " / " + needle);
            EXPECT_EQ(Query(needle).foundIn(haystack),
                      Platform::Unicode::containsCaseInsensitive(haystack, needle));
        }
    }
}

TEST(HistoryModelTest, ShownEntriesComeNewestFirstGroupedByDay) {
    // The log keeps its entries oldest first.
    std::vector<LogEntry> log{
        entry("https://a.test/1", "Old", utc(2025, 6, 12, 9)),
        entry("https://a.test/2", "Yesterday early", utc(2025, 6, 13, 22, 30)),
        entry("https://b.test/3", "Yesterday late", utc(2025, 6, 14, 21)),
        entry("https://a.test/4", "Today early", utc(2025, 6, 14, 22, 5)),
        entry("https://a.test/5", "Today late", utc(2025, 6, 15, 9)),
    };
    auto shown = shownEntries(log, std::nullopt, Query(""));
    auto groups = HistoryModel::days(shown);
    ASSERT_EQ(groups.size(), 3u);
    std::vector<std::vector<std::string>> titles;
    std::vector<std::string> headers;
    for (const auto& group : groups) {
        headers.push_back(dayTitle(group.day, june15, "en_US"));
        titles.emplace_back();
        for (const auto* e : group.entries)
            titles.back().push_back(e->title);
    }
    EXPECT_EQ(headers, (std::vector<std::string>{"Today", "Yesterday", "Thursday, June 12, 2025"}));
    EXPECT_EQ(titles, (std::vector<std::vector<std::string>>{
                          {"Today late", "Today early"}, {"Yesterday late", "Yesterday early"}, {"Old"}}));
    EXPECT_EQ(groups[0].day, utc(2025, 6, 14, 22));

    // Only matching entries are shown and counted.
    auto filtered = shownEntries(log, interval(Range::Yesterday, {}, {}, june15), Query("B.TEST"));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0]->title, "Yesterday late");
}

TEST(HistoryModelTest, DaysOutOfOrderStillGroupOnce) {
    // A log whose dates are not in order (the clock was set back) still gives one group per day.
    std::vector<LogEntry> log{
        entry("https://a.test/", "Mon", utc(2025, 6, 9, 10)),
        entry("https://a.test/", "Wed", utc(2025, 6, 11, 10)),
        entry("https://a.test/", "Mon again", utc(2025, 6, 9, 11)),
    };
    auto groups = HistoryModel::days(shownEntries(log, std::nullopt, Query("")));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].entries.size(), 1u);
    EXPECT_EQ(groups[1].entries.size(), 2u);
    EXPECT_EQ(groups[1].entries[0]->title, "Mon again");
}

TEST(HistoryModelTest, TextsOfCountsTitlesAndTimes) {
    EXPECT_EQ(visitCount(0), "0 visits");
    EXPECT_EQ(visitCount(1), "1 visit");
    EXPECT_EQ(visitCount(12), "12 visits");

    struct Case {
        const char* url;
        const char* title;
        const char* shown;
    };
    const Case cases[] = {
        {"https://docs.test/a", "Docs", "Docs"},
        {"https://docs.test/a", "", "docs.test"},
        {"about:blank", "", "about:blank"},
        {"data:text/plain,hi", "", "data:text/plain,hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(displayTitle(entry(c.url, c.title, june15)), c.shown);
    }

    EXPECT_EQ(dayTitle(utc(2025, 6, 10, 8), june15, "de_DE"), "Dienstag, 10. Juni 2025");
    EXPECT_EQ(dayTitle(utc(2025, 6, 13, 22, 30), june15, "de_DE"), "Yesterday");
    // 14:05 in Berlin.
    EXPECT_EQ(timeText(utc(2025, 6, 15, 12, 5), "de_DE"), "14:05");
    EXPECT_STREQ(emptyText(Query("")), "No history in this range.");
    EXPECT_STREQ(emptyText(Query(" ")), "Nothing matches.");
}
