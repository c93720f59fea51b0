#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {
class Settings;
}

namespace Fenwix {

// The colour of the application's icon, stored under "appIcon" as its raw
// value. Kiwi is the application's own icon; every other colour has an icon
// file "<Title>.png" (and "<Title>-Dark.png", read only by the launcher's
// helper) in the "AppIcons" folder of the application's resources; every
// colour has a preview "<Title>.png" in "AppIconPreviews".
enum class AppIconColor { Kiwi, Grape, Teal, Berry, Dandelion, Orange, Glacier, Flame };

namespace AppIcon {

constexpr const char* SettingsKey = "appIcon";
constexpr std::array<AppIconColor, 8> All{
    AppIconColor::Kiwi,      AppIconColor::Grape,  AppIconColor::Teal,    AppIconColor::Berry,
    AppIconColor::Dandelion, AppIconColor::Orange, AppIconColor::Glacier, AppIconColor::Flame};

// Exact and case-sensitive: "Kiwi" is no raw value.
std::optional<AppIconColor> parse(std::string_view raw);
std::string rawValue(AppIconColor color);
// The raw value capitalized: the caption and the files' base name.
std::string title(AppIconColor color);
// The stored choice: Kiwi when the key is absent or holds no raw value.
AppIconColor stored(const Platform::Settings& settings);

} // namespace AppIcon

} // namespace Fenwix
