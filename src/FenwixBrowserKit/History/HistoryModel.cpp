#include "FenwixBrowserKit/History/HistoryModel.h"

#include <glib.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace Fenwix::HistoryModel {

namespace {

using DateTime = Platform::GRef<GDateTime>;

DateTime localStartOfDay(GDateTime* time) {
    int year = 0, month = 0, day = 0;
    g_date_time_get_ymd(time, &year, &month, &day);
    return Platform::adoptGRef(g_date_time_new_local(year, month, day, 0, 0, 0));
}

icu::UnicodeString formatted(icu::DateFormat::EStyle dateStyle, icu::DateFormat::EStyle timeStyle, Date date,
                             const char* locale) {
    // Building a formatter reads the locale's data; the list asks for one per row.
    static std::map<std::tuple<int, int, std::string>, std::unique_ptr<icu::DateFormat>> cache;
    std::string name = locale ? locale : icu::Locale::getDefault().getName();
    auto& format = cache[{dateStyle, timeStyle, name}];
    if (!format) {
        icu::Locale icuLocale(name.c_str());
        if (dateStyle == icu::DateFormat::kNone)
            format.reset(icu::DateFormat::createTimeInstance(timeStyle, icuLocale));
        else
            format.reset(icu::DateFormat::createDateInstance(dateStyle, icuLocale));
    }
    icu::UnicodeString out;
    if (!format)
        return out;
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    format->format(static_cast<UDate>(millis), out);
    return out;
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

Platform::GRef<GDateTime> localTime(Date date) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(date.time_since_epoch()).count();
    auto seconds = micros / 1'000'000;
    auto rest = micros % 1'000'000;
    if (rest < 0) {
        rest += 1'000'000;
        --seconds;
    }
    auto utc = Platform::adoptGRef(g_date_time_new_from_unix_utc(seconds));
    if (!utc)
        return nullptr;
    auto withMicros = Platform::adoptGRef(g_date_time_add(utc.get(), rest));
    return Platform::adoptGRef(g_date_time_to_local(withMicros.get()));
}

Date dateOf(GDateTime* time) {
    auto seconds = g_date_time_to_unix(time);
    auto micros = g_date_time_get_microsecond(time);
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(seconds) +
                                                           std::chrono::microseconds(micros)));
}

const char* rangeTitle(Range range) {
    switch (range) {
    case Range::Today:
        return "Today";
    case Range::Yesterday:
        return "Yesterday";
    case Range::Week:
        return "Last 7 Days";
    case Range::Month:
        return "Last 30 Days";
    case Range::All:
        return "All";
    case Range::Custom:
        return "Custom";
    }
    return "All";
}

std::optional<Range> rangeFromTitle(std::string_view title) {
    for (Range range : AllRanges) {
        if (title == rangeTitle(range))
            return range;
    }
    return std::nullopt;
}

Date startOfDay(Date date) {
    DateTime local = localTime(date);
    if (!local)
        return date;
    DateTime start = localStartOfDay(local.get());
    return start ? dateOf(start.get()) : date;
}

Date addDays(Date date, int days) {
    DateTime local = localTime(date);
    if (!local)
        return date;
    auto moved = Platform::adoptGRef(g_date_time_add_days(local.get(), days));
    return moved ? dateOf(moved.get()) : date;
}

std::optional<Interval> interval(Range range, Date from, Date to, Date now) {
    Date today = startOfDay(now);
    switch (range) {
    case Range::Today:
        return Interval{today, addDays(today, 1)};
    case Range::Yesterday:
        return Interval{addDays(today, -1), today};
    case Range::Week:
        return Interval{addDays(today, -6), addDays(today, 1)};
    case Range::Month:
        return Interval{addDays(today, -29), addDays(today, 1)};
    case Range::All:
        return std::nullopt;
    case Range::Custom:
        return Interval{startOfDay(std::min(from, to)), addDays(startOfDay(std::max(from, to)), 1)};
    }
    return std::nullopt;
}

Query::Query(std::string text) : m_text(std::move(text)) {
    if (m_text.empty())
        return;
    m_folded = Platform::Unicode::nfc(Platform::Unicode::caseFolded(m_text));
    m_foldedIsAscii = Platform::Unicode::isAscii(m_folded);
}

bool Query::foundIn(std::string_view haystack) const {
    if (m_text.empty())
        return true;
    if (Platform::Unicode::isAscii(haystack)) {
        // A folded ASCII text is ASCII: it cannot hold anything else.
        return m_foldedIsAscii && Platform::Unicode::containsIgnoringAsciiCase(haystack, m_folded);
    }
    return Platform::Unicode::nfc(Platform::Unicode::caseFolded(haystack)).find(m_folded) !=
           std::string::npos;
}

bool matches(const LogEntry& entry, const std::optional<Interval>& interval, const Query& query) {
    if (interval && !interval->contains(entry.date))
        return false;
    return query.foundIn(entry.title) || query.foundIn(entry.url);
}

std::vector<const LogEntry*> shownEntries(const std::vector<LogEntry>& log,
                                          const std::optional<Interval>& interval, const Query& query) {
    std::vector<const LogEntry*> shown;
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (matches(*it, interval, query))
            shown.push_back(&*it);
    }
    return shown;
}

std::vector<Day> days(const std::vector<const LogEntry*>& entries) {
    std::vector<Day> groups;
    // Entries of one day mostly come together: the day's bounds are worked out
    // again only when an entry falls outside the last day seen.
    std::map<Date, size_t> index;
    std::optional<Interval> current;
    size_t currentGroup = 0;
    for (const LogEntry* entry : entries) {
        if (!current || !current->contains(entry->date)) {
            Date start = startOfDay(entry->date);
            current = Interval{start, addDays(start, 1)};
            auto [it, inserted] = index.try_emplace(start, groups.size());
            if (inserted)
                groups.push_back(Day{start, {}});
            currentGroup = it->second;
        }
        groups[currentGroup].entries.push_back(entry);
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Day& a, const Day& b) { return a.day > b.day; });
    return groups;
}

std::string dayTitle(Date day, Date now, const char* locale) {
    Date start = startOfDay(day);
    Date today = startOfDay(now);
    if (start == today)
        return "Today";
    if (start == addDays(today, -1))
        return "Yesterday";
    return utf8(formatted(icu::DateFormat::kFull, icu::DateFormat::kNone, day, locale));
}

std::string timeText(Date date, const char* locale) {
    return utf8(formatted(icu::DateFormat::kNone, icu::DateFormat::kShort, date, locale));
}

std::string visitCount(size_t count) {
    return std::to_string(count) + (count == 1 ? " visit" : " visits");
}

std::string displayTitle(const LogEntry& entry) {
    if (!entry.title.empty())
        return entry.title;
    if (auto parsed = Platform::WebURL::parse(entry.url); parsed && !parsed->host.empty())
        return parsed->host;
    return entry.url;
}

const char* emptyText(const Query& query) {
    return query.empty() ? "No history in this range." : "Nothing matches.";
}

} // namespace Fenwix::HistoryModel
