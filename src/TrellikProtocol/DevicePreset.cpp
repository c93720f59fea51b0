#include "TrellikProtocol/DevicePreset.h"

namespace Trellik {

namespace {

constexpr std::string_view PhoneUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/18.0 Mobile/15E148 Safari/604.1";
constexpr std::string_view TabletUserAgent =
    "Mozilla/5.0 (iPad; CPU OS 18_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 "
    "Mobile/15E148 Safari/604.1";

constexpr std::string_view DefaultPresetID = "desktop";
constexpr std::string_view ResetAlias = "reset";

} // namespace

const std::vector<DevicePreset>& DevicePreset::all() {
    // Built once, on first use; a function-local static is initialised once
    // even when several threads arrive together.
    static const std::vector<DevicePreset> presets{
        {"desktop", "Desktop", 1280, 800, std::nullopt},
        {"laptop", "Laptop", 1440, 900, std::nullopt},
        {"iphone", "iPhone", 393, 852, std::string(PhoneUserAgent)},
        {"iphone-pro-max", "iPhone Pro Max", 440, 956, std::string(PhoneUserAgent)},
        {"ipad", "iPad", 820, 1180, std::string(TabletUserAgent)},
        {"ipad-landscape", "iPad (landscape)", 1180, 820, std::string(TabletUserAgent)},
    };
    return presets;
}

std::optional<DevicePreset> DevicePreset::named(std::string_view id) {
    if (id.empty() || id == ResetAlias)
        id = DefaultPresetID;
    for (const auto& preset : all()) {
        if (preset.id == id)
            return preset;
    }
    return std::nullopt;
}

} // namespace Trellik
