#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Fenwix {

// An sRGB colour, each component 0…255, opaque.
struct AccentColor {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    bool operator==(const AccentColor&) const = default;
};

// The accent colour of the browser's windows, stored under "accentColor" as
// its raw value: the system's accent, the eight colours the application icon
// comes in, or one of six named colours. Anything else reads as `System`.
enum class AccentChoice {
    System,
    Kiwi,
    Grape,
    Teal,
    Berry,
    Dandelion,
    Orange,
    Glacier,
    Flame,
    Blue,
    Purple,
    Pink,
    Red,
    Green,
    Graphite,
};

namespace Accent {

constexpr const char* SettingsKey = "accentColor";

// Every choice, in the order the picker shows them.
constexpr std::array<AccentChoice, 15> All{
    AccentChoice::System, AccentChoice::Kiwi,      AccentChoice::Grape,    AccentChoice::Teal,
    AccentChoice::Berry,  AccentChoice::Dandelion, AccentChoice::Orange,   AccentChoice::Glacier,
    AccentChoice::Flame,  AccentChoice::Blue,      AccentChoice::Purple,   AccentChoice::Pink,
    AccentChoice::Red,    AccentChoice::Green,     AccentChoice::Graphite,
};

// Exact and case-sensitive: "System" is no raw value.
std::optional<AccentChoice> parse(std::string_view raw);
// What a stored value means: no value, or one that does not parse, is `System`.
AccentChoice stored(const std::optional<std::string>& raw);
std::string rawValue(AccentChoice choice);
// "System", else the raw value with its first letter upper-cased ("Graphite").
std::string title(AccentChoice choice);
// None for `System`, whose colour is the theme's own.
std::optional<AccentColor> color(AccentChoice choice);
// The text colour on the accent: black on a light colour, white on a dark one.
AccentColor foreground(AccentColor background);

} // namespace Accent

} // namespace Fenwix
