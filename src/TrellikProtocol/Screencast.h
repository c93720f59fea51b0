#pragma once

#include <cstdint>
#include <optional>

#include "Platform/Json.h"
#include "TrellikProtocol/JSONValue.h"

namespace Trellik {

// What a viewer asks of a stream of page images. Nothing is clamped here:
// the client's screencast applies its own bounds.
struct ScreencastOptions {
    std::optional<int64_t> maxWidth;  // device pixels
    std::optional<int64_t> maxHeight; // device pixels
    std::optional<int64_t> quality;   // JPEG quality in percent
    std::optional<int64_t> everyNthFrame;

    // Reads the four keys of a call's params: a JSON number is truncated
    // toward zero; any other kind, a missing key, and a number beyond the
    // signed 64-bit range leave the member absent. Never fails.
    static ScreencastOptions fromParams(const JSONValue::Object& params);
    // The present members as numbers under their keys.
    JSONValue::Object params() const;
    // The larger size and quality and the smaller pacing divisor of the two;
    // a member present on one side only keeps that side's value.
    ScreencastOptions merged(const ScreencastOptions& other) const;

    static constexpr auto jsonFields() {
        using S = ScreencastOptions;
        return std::tuple{Platform::Json::field("maxWidth", &S::maxWidth),
                          Platform::Json::field("maxHeight", &S::maxHeight),
                          Platform::Json::field("quality", &S::quality),
                          Platform::Json::field("everyNthFrame", &S::everyNthFrame)};
    }
    friend bool operator==(const ScreencastOptions&, const ScreencastOptions&) = default;
};

// What accompanies each streamed image. Sizes are in points, the page's
// viewport units, which are also the units of input event positions.
struct ScreencastMetadata {
    int64_t width = 0;
    int64_t height = 0;
    double deviceScaleFactor = 0; // device pixels per point
    double scrollX = 0;
    double scrollY = 0;
    double timestamp = 0; // milliseconds since 1970-01-01 00:00 UTC

    static constexpr auto jsonFields() {
        using S = ScreencastMetadata;
        return std::tuple{Platform::Json::field("width", &S::width),
                          Platform::Json::field("height", &S::height),
                          Platform::Json::field("deviceScaleFactor", &S::deviceScaleFactor),
                          Platform::Json::field("scrollX", &S::scrollX),
                          Platform::Json::field("scrollY", &S::scrollY),
                          Platform::Json::field("timestamp", &S::timestamp)};
    }
    friend bool operator==(const ScreencastMetadata&, const ScreencastMetadata&) = default;
};

} // namespace Trellik
