#include "FenwixBrowserKit/Pane/VitalsReport.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Platform/GLibPtr.h"

namespace Fenwix::VitalsReport {

namespace {

using Trellik::JSONValue;

struct VitalKind {
    const char* key;
    const char* label;
    const char* title;
    bool milliseconds; // else the unitless score under "value"
};

constexpr VitalKind Vitals[] = {
    {"lcp", "LCP", "Largest Contentful Paint", true},  {"cls", "CLS", "Cumulative Layout Shift", false},
    {"inp", "INP", "Interaction to Next Paint", true}, {"fcp", "FCP", "First Contentful Paint", true},
    {"ttfb", "TTFB", "Time to First Byte", true},
};

constexpr std::pair<const char*, const char*> TimingRows[] = {
    {"dns", "DNS"},
    {"connect", "Connect"},
    {"request", "Request (to first byte)"},
    {"response", "Response"},
    {"domInteractive", "DOM interactive"},
    {"domContentLoaded", "DOMContentLoaded"},
    {"load", "Load"},
};

constexpr const char* NotMeasured = "not measured";

std::optional<double> number(const JSONValue* value) {
    return value ? value->numberValue() : std::nullopt;
}

const JSONValue* member(const JSONValue* value, const char* key) {
    return value ? value->member(key) : nullptr;
}

double numberOr0(const JSONValue* value) {
    return number(value).value_or(0);
}

Tile tile(const VitalKind& kind, const JSONValue& vitals) {
    Tile tile{kind.label, kind.title, "\u2014", NotMeasured, NotMeasured, Rating::None};
    const JSONValue* vital = vitals.member(kind.key);
    if (!vital)
        return tile;
    if (auto value = number(vital->member(kind.milliseconds ? "ms" : "value"))) {
        if (kind.milliseconds) {
            std::string whole = std::to_string(wholeNumber(*value));
            tile.valueText = whole + " ms";
            tile.spokenValue = whole + " milliseconds";
        } else {
            // Sized first: a huge score has hundreds of digits.
            std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, "%.3f", *value)), '\0');
            std::snprintf(text.data(), text.size() + 1, "%.3f", *value);
            tile.valueText = text;
            tile.spokenValue = text;
        }
    }
    if (const JSONValue* rating = vital->member("rating"); rating && rating->stringValue()) {
        const std::string& said = *rating->stringValue();
        tile.ratingText = said;
        tile.rating = said == "good" ? Rating::Good : said == "poor" ? Rating::Poor : Rating::Middle;
    }
    return tile;
}

} // namespace

int64_t wholeNumber(double value) {
    if (std::isnan(value))
        return 0;
    // 2^63 is the first double beyond the range; the lowest value is -2^63 itself.
    constexpr double Beyond = 9223372036854775808.0;
    if (value >= Beyond)
        return std::numeric_limits<int64_t>::max();
    if (value < -Beyond)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

std::string byteCount(double bytes) {
    const int64_t whole = std::max<int64_t>(0, wholeNumber(bytes));
    const Platform::GOwnedString text(g_format_size(static_cast<guint64>(whole)));
    return text.get();
}

Layout layout(const JSONValue& report) {
    Layout out;
    if (const JSONValue* vitals = report.member("vitals")) {
        out.tiles.emplace();
        for (const auto& kind : Vitals)
            out.tiles->push_back(tile(kind, *vitals));
    }
    if (const JSONValue* timing = report.member("timing"); timing && !timing->isNull()) {
        out.timing.emplace();
        for (const auto& [key, label] : TimingRows)
            out.timing->push_back(
                {label, std::to_string(wholeNumber(numberOr0(timing->member(key)))) + " ms"});
    }
    if (const JSONValue* resources = report.member("resources")) {
        Resources section;
        section.summary = std::to_string(wholeNumber(numberOr0(resources->member("count")))) + " requests, " +
                          byteCount(numberOr0(resources->member("bytes"))) + " transferred";
        // A std::map keeps its keys in byte order, which for UTF-8 is code-point order.
        if (const JSONValue* byType = resources->member("byType"); byType && byType->objectValue()) {
            for (const auto& [type, entry] : *byType->objectValue())
                section.typeLines.push_back(type + ": " +
                                            std::to_string(wholeNumber(numberOr0(entry.member("count")))) +
                                            ", " + byteCount(numberOr0(entry.member("bytes"))));
        }
        out.resources = std::move(section);
    }
    const JSONValue* longTasks = report.member("longTasks");
    if (auto count = number(member(longTasks, "count")); count && wholeNumber(*count) > 0)
        out.longTasks = std::to_string(wholeNumber(*count)) + " long task(s), " +
                        std::to_string(wholeNumber(numberOr0(longTasks->member("ms")))) + " ms blocked";
    return out;
}

} // namespace Fenwix::VitalsReport
