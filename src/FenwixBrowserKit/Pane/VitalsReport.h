#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TrellikProtocol/JSONValue.h"

// The vitals view's reading of the page's "performance" report: which parts
// show and every text they show. Members of the wrong kind count as missing;
// nothing in a report stops the rest from showing.
namespace Fenwix::VitalsReport {

// Rating colours: "good" green, "poor" red, any other text orange, none dim.
enum class Rating { Good, Poor, Middle, None };

struct Tile {
    std::string label;       // "LCP"
    std::string title;       // "Largest Contentful Paint", also the tooltip
    std::string valueText;   // "2100 ms", "0.250" or "—"
    std::string ratingText;  // the rating as it came, or "not measured"
    std::string spokenValue; // "2100 milliseconds", "0.250" or "not measured"
    Rating rating = Rating::None;

    // What assistive technology reads: "Largest Contentful Paint: 2100 milliseconds".
    std::string accessibleLabel() const { return title + ": " + spokenValue; }
    bool operator==(const Tile&) const = default;
};

struct Line {
    std::string label;
    std::string value;
    bool operator==(const Line&) const = default;
};

struct Resources {
    std::string summary;                // "42 requests, 1.2 kB transferred"
    std::vector<std::string> typeLines; // "css: 2, 3.1 kB", in code-point order of the types
    bool operator==(const Resources&) const = default;
};

struct Layout {
    // The five tiles, present when the report has "vitals" of any kind.
    std::optional<std::vector<Tile>> tiles;
    // The seven "Load" rows, present when "timing" is there and not null.
    std::optional<std::vector<Line>> timing;
    // Present when "resources" is there, null included.
    std::optional<Resources> resources;
    // "2 long task(s), 120 ms blocked", present when the count makes a whole number above 0.
    std::optional<std::string> longTasks;
    bool operator==(const Layout&) const = default;
};

Layout layout(const Trellik::JSONValue& report);

// A number made whole by dropping the fraction. NaN gives 0 and values beyond
// the 64-bit range give its ends: a plain cast of those is undefined.
int64_t wholeNumber(double value);
// A byte count in the platform's file-size wording (GLib's, in SI units).
std::string byteCount(double bytes);

} // namespace Fenwix::VitalsReport
