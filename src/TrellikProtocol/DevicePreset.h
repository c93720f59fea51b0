#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Json.h"

namespace Trellik {

// A viewport size and user agent that device emulation offers, identified by
// `id`. Texts compare exactly: preset identifiers are not prose.
struct DevicePreset {
    std::string id; // lower case, unique within the table
    std::string name;
    int64_t width = 0;  // points
    int64_t height = 0; // points
    // Absent: the page keeps the web engine's default user agent.
    std::optional<std::string> userAgent;

    // The built-in table. Menus list it in this order, and a search by size
    // takes the first match, so the order is part of the contract.
    static const std::vector<DevicePreset>& all();
    // The built-in preset whose id is exactly `id` (the empty text and "reset"
    // mean "desktop"); absent when none matches.
    static std::optional<DevicePreset> named(std::string_view id);

    static constexpr auto jsonFields() {
        using Platform::Json::field;
        return std::tuple{field("id", &DevicePreset::id), field("name", &DevicePreset::name),
                          field("width", &DevicePreset::width), field("height", &DevicePreset::height),
                          field("userAgent", &DevicePreset::userAgent)};
    }
    friend bool operator==(const DevicePreset&, const DevicePreset&) = default;
};

} // namespace Trellik
