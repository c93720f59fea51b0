#include "TrellikProtocol/Screencast.h"

#include <algorithm>
#include <string_view>

namespace Trellik {

namespace {

constexpr std::string_view MaxWidthKey = "maxWidth";
constexpr std::string_view MaxHeightKey = "maxHeight";
constexpr std::string_view QualityKey = "quality";
constexpr std::string_view EveryNthFrameKey = "everyNthFrame";

std::optional<int64_t> integerParam(const JSONValue::Object& params, std::string_view key) {
    auto it = params.find(std::string(key));
    if (it == params.end())
        return std::nullopt;
    return it->second.intValue();
}

void putParam(JSONValue::Object& params, std::string_view key, const std::optional<int64_t>& value) {
    if (value)
        params.emplace(std::string(key), JSONValue(*value));
}

template <typename Pick>
std::optional<int64_t> combine(const std::optional<int64_t>& a, const std::optional<int64_t>& b, Pick pick) {
    if (a && b)
        return pick(*a, *b);
    return a ? a : b;
}

} // namespace

ScreencastOptions ScreencastOptions::fromParams(const JSONValue::Object& params) {
    return {.maxWidth = integerParam(params, MaxWidthKey),
            .maxHeight = integerParam(params, MaxHeightKey),
            .quality = integerParam(params, QualityKey),
            .everyNthFrame = integerParam(params, EveryNthFrameKey)};
}

JSONValue::Object ScreencastOptions::params() const {
    JSONValue::Object params;
    putParam(params, MaxWidthKey, maxWidth);
    putParam(params, MaxHeightKey, maxHeight);
    putParam(params, QualityKey, quality);
    putParam(params, EveryNthFrameKey, everyNthFrame);
    return params;
}

ScreencastOptions ScreencastOptions::merged(const ScreencastOptions& other) const {
    auto larger = [](int64_t a, int64_t b) { return std::max(a, b); };
    auto smaller = [](int64_t a, int64_t b) { return std::min(a, b); };
    return {.maxWidth = combine(maxWidth, other.maxWidth, larger),
            .maxHeight = combine(maxHeight, other.maxHeight, larger),
            .quality = combine(quality, other.quality, larger),
            .everyNthFrame = combine(everyNthFrame, other.everyNthFrame, smaller)};
}

} // namespace Trellik
