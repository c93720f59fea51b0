#include "Fenwix_Browser/Model/AccentChoice.h"

#include <cmath>

namespace Fenwix::Accent {

namespace {

struct Row {
    AccentChoice choice;
    std::string_view raw;
    std::optional<AccentColor> color;
};

// The icon colours are the application's own; the named colours are fixed
// sRGB values of ours, close to the platform palettes of those names
// (graphite is their gray).
constexpr Row Rows[] = {
    {AccentChoice::System, "system", std::nullopt},
    {AccentChoice::Kiwi, "kiwi", AccentColor{134, 194, 50}},
    {AccentChoice::Grape, "grape", AccentColor{125, 129, 240}},
    {AccentChoice::Teal, "teal", AccentColor{16, 150, 140}},
    {AccentChoice::Berry, "berry", AccentColor{227, 51, 110}},
    {AccentChoice::Dandelion, "dandelion", AccentColor{245, 197, 24}},
    {AccentChoice::Orange, "orange", AccentColor{245, 124, 31}},
    {AccentChoice::Glacier, "glacier", AccentColor{0, 173, 216}},
    {AccentChoice::Flame, "flame", AccentColor{205, 59, 44}},
    {AccentChoice::Blue, "blue", AccentColor{0, 122, 255}},
    {AccentChoice::Purple, "purple", AccentColor{175, 82, 222}},
    {AccentChoice::Pink, "pink", AccentColor{255, 45, 85}},
    {AccentChoice::Red, "red", AccentColor{255, 59, 48}},
    {AccentChoice::Green, "green", AccentColor{52, 199, 89}},
    {AccentChoice::Graphite, "graphite", AccentColor{142, 142, 147}},
};

const Row& row(AccentChoice choice) {
    return Rows[static_cast<size_t>(choice)];
}

double linear(uint8_t component) {
    const double c = component / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

std::optional<AccentChoice> parse(std::string_view raw) {
    for (const auto& r : Rows) {
        if (r.raw == raw)
            return r.choice;
    }
    return std::nullopt;
}

AccentChoice stored(const std::optional<std::string>& raw) {
    return raw ? parse(*raw).value_or(AccentChoice::System) : AccentChoice::System;
}

std::string rawValue(AccentChoice choice) {
    return std::string(row(choice).raw);
}

std::string title(AccentChoice choice) {
    std::string text = rawValue(choice);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = char(text[0] - 'a' + 'A');
    return text;
}

std::optional<AccentColor> color(AccentChoice choice) {
    return row(choice).color;
}

AccentColor foreground(AccentColor background) {
    const double luminance = 0.2126 * linear(background.red) + 0.7152 * linear(background.green) +
                             0.0722 * linear(background.blue);
    // White text, as on the theme's own blue, unless the colour is light
    // (kiwi, dandelion, green), where white would fade.
    const bool dark = luminance > 0.4;
    return dark ? AccentColor{0, 0, 0} : AccentColor{255, 255, 255};
}

} // namespace Fenwix::Accent
