#include <glib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "FenwixBrowserKit/Pane/VitalsReport.h"
#include "Platform/Json.h"

namespace Fenwix {
namespace {

using Trellik::JSONValue;
using VitalsReport::Rating;
using VitalsReport::Tile;

JSONValue parsed(const char* json) {
    return JSONValue::fromJson(Platform::Json::Value::parse(json));
}

std::string size(uint64_t bytes) {
    char* text = g_format_size(bytes);
    std::string out = text;
    g_free(text);
    return out;
}

const Tile& tileNamed(const VitalsReport::Layout& layout, const std::string& label) {
    for (const auto& tile : *layout.tiles) {
        if (tile.label == label)
            return tile;
    }
    static const Tile none;
    ADD_FAILURE() << "no tile " << label;
    return none;
}

TEST(VitalsReportTest, TilesShowValueRatingAndSpokenLabel) {
    auto layout = VitalsReport::layout(parsed(R"({"vitals": {
        "lcp": {"ms": 2100.7, "rating": "good"},
        "cls": {"value": 0.25, "rating": "poor"},
        "fcp": {"ms": 300, "rating": "needs-improvement"},
        "ttfb": {"ms": 80.2}}})"));
    ASSERT_TRUE(layout.tiles);
    std::vector<std::string> order;
    for (const auto& tile : *layout.tiles)
        order.push_back(tile.label);
    EXPECT_EQ(order, (std::vector<std::string>{"LCP", "CLS", "INP", "FCP", "TTFB"}));
    struct Case {
        const char* label;
        Tile tile;
        const char* accessible;
    };
    const Case cases[] = {
        {"LCP",
         {"LCP", "Largest Contentful Paint", "2100 ms", "good", "2100 milliseconds", Rating::Good},
         "Largest Contentful Paint: 2100 milliseconds"},
        {"CLS",
         {"CLS", "Cumulative Layout Shift", "0.250", "poor", "0.250", Rating::Poor},
         "Cumulative Layout Shift: 0.250"},
        {"INP",
         {"INP", "Interaction to Next Paint", "\u2014", "not measured", "not measured", Rating::None},
         "Interaction to Next Paint: not measured"},
        {"FCP",
         {"FCP", "First Contentful Paint", "300 ms", "needs-improvement", "300 milliseconds", Rating::Middle},
         "First Contentful Paint: 300 milliseconds"},
        {"TTFB",
         {"TTFB", "Time to First Byte", "80 ms", "not measured", "80 milliseconds", Rating::None},
         "Time to First Byte: 80 milliseconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Tile& tile = tileNamed(layout, c.label);
        EXPECT_EQ(tile, c.tile);
        EXPECT_EQ(tile.accessibleLabel(), c.accessible);
    }
}

TEST(VitalsReportTest, OddVitalsNeverStopTheTiles) {
    struct Case {
        const char* what;
        const char* report;
        const char* label;
        const char* value;
        const char* rating;
        Rating colour;
    };
    const Case cases[] = {
        {"empty vitals", R"({"vitals": {}})", "LCP", "\u2014", "not measured", Rating::None},
        {"vitals of another kind", R"({"vitals": 3})", "CLS", "\u2014", "not measured", Rating::None},
        {"ms as text", R"({"vitals": {"inp": {"ms": "300", "rating": "good"}}})", "INP", "\u2014", "good",
         Rating::Good},
        {"a rating that is no text", R"({"vitals": {"inp": {"ms": 12, "rating": 1}}})", "INP", "12 ms",
         "not measured", Rating::None},
        {"a score under ms is not read", R"({"vitals": {"cls": {"ms": 0.2}}})", "CLS", "\u2014",
         "not measured", Rating::None},
        {"the fraction drops toward zero", R"({"vitals": {"lcp": {"ms": -1234.9}}})", "LCP", "-1234 ms",
         "not measured", Rating::None},
        {"a huge time is clamped", R"({"vitals": {"lcp": {"ms": 1e300}}})", "LCP", "9223372036854775807 ms",
         "not measured", Rating::None},
        {"a huge negative time is clamped", R"({"vitals": {"lcp": {"ms": -1e300}}})", "LCP",
         "-9223372036854775808 ms", "not measured", Rating::None},
        {"a score of 0.1", R"({"vitals": {"cls": {"value": 0.1, "rating": "good"}}})", "CLS", "0.100", "good",
         Rating::Good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto layout = VitalsReport::layout(parsed(c.report));
        ASSERT_TRUE(layout.tiles);
        ASSERT_EQ(layout.tiles->size(), 5u);
        const Tile& tile = tileNamed(layout, c.label);
        EXPECT_EQ(tile.valueText, c.value);
        EXPECT_EQ(tile.ratingText, c.rating);
        EXPECT_EQ(tile.rating, c.colour);
    }
}

TEST(VitalsReportTest, SectionsShowOnlyWhenTheReportHasThem) {
    using Lines = std::vector<VitalsReport::Line>;
    const Lines onlyLoad = {
        {"DNS", "0 ms"},      {"Connect", "0 ms"},         {"Request (to first byte)", "0 ms"},
        {"Response", "0 ms"}, {"DOM interactive", "0 ms"}, {"DOMContentLoaded", "0 ms"},
        {"Load", "950 ms"}};
    struct Case {
        const char* what;
        const char* report;
        bool tiles;
        std::optional<Lines> timing;
        std::optional<VitalsReport::Resources> resources;
        std::optional<std::string> longTasks;
    };
    const Case cases[] = {
        {"a null report", "null", false, std::nullopt, std::nullopt, std::nullopt},
        {"a report that is no object", "[1, 2]", false, std::nullopt, std::nullopt, std::nullopt},
        {"an empty report", "{}", false, std::nullopt, std::nullopt, std::nullopt},
        {"timing null", R"({"timing": null})", false, std::nullopt, std::nullopt, std::nullopt},
        {"timing with only load", R"({"timing": {"load": 950.9}})", false, onlyLoad, std::nullopt,
         std::nullopt},
        {"timing of another kind", R"({"timing": "soon"})", false,
         Lines{{"DNS", "0 ms"},
               {"Connect", "0 ms"},
               {"Request (to first byte)", "0 ms"},
               {"Response", "0 ms"},
               {"DOM interactive", "0 ms"},
               {"DOMContentLoaded", "0 ms"},
               {"Load", "0 ms"}},
         std::nullopt, std::nullopt},
        {"resources null", R"({"resources": null})", false, std::nullopt,
         VitalsReport::Resources{"0 requests, " + size(0) + " transferred", {}}, std::nullopt},
        {"types in code-point order", R"({"resources": {"count": 42.7, "bytes": 123456, "byType": {
            "script": {"count": 3, "bytes": 2000}, "css": {"count": 1}, "Img": {"bytes": 5e3, "count": "x"}}}})",
         false, std::nullopt,
         VitalsReport::Resources{"42 requests, " + size(123456) + " transferred",
                                 {"Img: 0, " + size(5000), "css: 1, " + size(0), "script: 3, " + size(2000)}},
         std::nullopt},
        {"byType that is no object", R"({"resources": {"count": 1, "byType": [1]}})", false, std::nullopt,
         VitalsReport::Resources{"1 requests, " + size(0) + " transferred", {}}, std::nullopt},
        {"no long tasks", R"({"longTasks": {"count": 0, "ms": 0}})", false, std::nullopt, std::nullopt,
         std::nullopt},
        {"a count under one", R"({"longTasks": {"count": 0.9, "ms": 50}})", false, std::nullopt, std::nullopt,
         std::nullopt},
        {"a count as text", R"({"longTasks": {"count": "2"}})", false, std::nullopt, std::nullopt,
         std::nullopt},
        {"fractions drop", R"({"longTasks": {"count": 2.9, "ms": 120.5}})", false, std::nullopt, std::nullopt,
         "2 long task(s), 120 ms blocked"},
        {"a missing ms", R"({"longTasks": {"count": 1}})", false, std::nullopt, std::nullopt,
         "1 long task(s), 0 ms blocked"},
        {"huge numbers are clamped", R"({"longTasks": {"count": 1e300, "ms": -1e300}})", false, std::nullopt,
         std::nullopt, "9223372036854775807 long task(s), -9223372036854775808 ms blocked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto layout = VitalsReport::layout(parsed(c.report));
        EXPECT_EQ(layout.tiles.has_value(), c.tiles);
        EXPECT_EQ(layout.timing, c.timing);
        EXPECT_EQ(layout.resources, c.resources);
        EXPECT_EQ(layout.longTasks, c.longTasks);
    }
}

TEST(VitalsReportTest, NumbersBeyondRangeOrNotFiniteAreClampedNotCast) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    struct Case {
        double value;
        int64_t whole;
    };
    const Case cases[] = {
        {std::nan(""), 0},
        {inf, max},
        {-inf, min},
        {1e300, max},
        {-1e300, min},
        {9.3e18, max},
        {-9223372036854775808.0, min},
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {9.2e18, 9200000000000000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(VitalsReport::wholeNumber(c.value), c.whole);
    }
    // A whole report of such numbers still lays out, NaN included (JSON cannot carry it).
    JSONValue::Object vitals{{"lcp", JSONValue(JSONValue::Object{{"ms", std::nan("")}})},
                             {"cls", JSONValue(JSONValue::Object{{"value", inf}})}};
    JSONValue::Object resources{{"count", -inf}, {"bytes", std::nan("")}};
    auto layout = VitalsReport::layout(JSONValue(JSONValue::Object{
        {"vitals", JSONValue(std::move(vitals))}, {"resources", JSONValue(std::move(resources))}}));
    EXPECT_EQ(tileNamed(layout, "LCP").valueText, "0 ms");
    EXPECT_EQ(tileNamed(layout, "CLS").valueText, "inf");
    ASSERT_TRUE(layout.resources);
    EXPECT_EQ(layout.resources->summary, std::to_string(min) + " requests, " + size(0) + " transferred");
}

} // namespace
} // namespace Fenwix
