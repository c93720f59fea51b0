#include "Fenwix_Browser/Model/AppIconColor.h"

#include "Platform/Settings.h"

namespace Fenwix::AppIcon {

namespace {

constexpr std::string_view Raw[] = {"kiwi",      "grape",  "teal",    "berry",
                                    "dandelion", "orange", "glacier", "flame"};

} // namespace

std::optional<AppIconColor> parse(std::string_view raw) {
    for (size_t i = 0; i < std::size(Raw); ++i) {
        if (Raw[i] == raw)
            return static_cast<AppIconColor>(i);
    }
    return std::nullopt;
}

std::string rawValue(AppIconColor color) {
    return std::string(Raw[static_cast<size_t>(color)]);
}

std::string title(AppIconColor color) {
    std::string text = rawValue(color);
    text[0] = char(text[0] - 'a' + 'A');
    return text;
}

AppIconColor stored(const Platform::Settings& settings) {
    auto raw = settings.get<std::string>(SettingsKey);
    return raw ? parse(*raw).value_or(AppIconColor::Kiwi) : AppIconColor::Kiwi;
}

} // namespace Fenwix::AppIcon
