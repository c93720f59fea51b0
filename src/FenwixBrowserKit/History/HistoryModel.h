#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "Platform/Clock.h"
#include "Platform/GLibPtr.h"

// What the history window shows, decided without any widget: the date range
// a choice admits, which log entries match, their grouping by day and the
// texts of headers, rows and the count. Days are the local time zone's
// calendar days, so one across a daylight-saving change lasts 23 or 25 hours.
namespace Fenwix::HistoryModel {

using Date = Platform::Clock::Date;

enum class Range { Today, Yesterday, Week, Month, All, Custom };
inline constexpr Range AllRanges[] = {Range::Today, Range::Yesterday, Range::Week,
                                      Range::Month, Range::All,       Range::Custom};

// "Today", "Yesterday", "Last 7 Days", "Last 30 Days", "All", "Custom".
const char* rangeTitle(Range range);
// Exactly one of the six titles, case and all; none for any other text.
std::optional<Range> rangeFromTitle(std::string_view title);

// A half-open interval: start <= date < end.
struct Interval {
    Date start;
    Date end;
    bool contains(Date date) const { return start <= date && date < end; }
    friend bool operator==(const Interval&, const Interval&) = default;
};

// `date` in the local time zone, to the microsecond; none where GLib cannot
// represent it.
Platform::GRef<GDateTime> localTime(Date date);
// The date of a GLib time, to the microsecond.
Date dateOf(GDateTime* time);

// The start of the local calendar day of `date`.
Date startOfDay(Date date);
// `days` calendar days after (or before) `date`, at the same local time of day.
Date addDays(Date date, int days);

// The dates that `range` admits at `now`; none for `All`. A custom range runs
// from the start of the earlier of `from` and `to` to the end of the later one.
std::optional<Interval> interval(Range range, Date from, Date to, Date now);

// A search text prepared once for many entries. The text counts exactly as
// typed (not trimmed); case is ignored, accents are not.
class Query {
  public:
    explicit Query(std::string text);
    bool empty() const { return m_text.empty(); }
    const std::string& text() const { return m_text; }
    bool foundIn(std::string_view haystack) const;

  private:
    std::string m_text;
    std::string m_folded;
    bool m_foldedIsAscii = true;
};

bool matches(const LogEntry& entry, const std::optional<Interval>& interval, const Query& query);

// The matching entries of a log kept oldest first, newest first.
std::vector<const LogEntry*> shownEntries(const std::vector<LogEntry>& log,
                                          const std::optional<Interval>& interval, const Query& query);

struct Day {
    // The start of the day.
    Date day;
    // Newest first.
    std::vector<const LogEntry*> entries;
};
// Entries grouped by their local day, latest day first, each day's entries
// in the order given.
std::vector<Day> days(const std::vector<const LogEntry*>& entries);

// "Today", "Yesterday", else the day in the locale's full date form
// ("Sunday, March 30, 2025"); `locale` none means the process's.
std::string dayTitle(Date day, Date now, const char* locale = nullptr);
// The time of day in the locale's short form ("14:05", "2:05 PM").
std::string timeText(Date date, const char* locale = nullptr);
// "1 visit", "0 visits", "12 visits".
std::string visitCount(size_t count);
// The title, else the address's host, else the address itself.
std::string displayTitle(const LogEntry& entry);
// What the list says when nothing is shown.
const char* emptyText(const Query& query);

} // namespace Fenwix::HistoryModel
