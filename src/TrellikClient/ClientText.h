#pragma once

#include <string>
#include <string_view>

// Texts and text helpers shared by the client's command files.
namespace Trellik {

inline constexpr std::string_view NoWebView = "no web view is attached";

// WebKit's getters answer null for "none": an empty text then.
inline std::string text(const char* value) {
    return value ? value : "";
}

} // namespace Trellik
