#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace Trellik {

// One of the agent commands. A command's position is its index, by which the
// in-page client's dispatch is keyed, so the order never changes. Converts to
// its enumerator, so it can be switched on and compared.
class BrowserMethod {
  public:
    enum Value {
        Navigate,
        PageInfo,
        PageContent,
        Evaluate,
        Screenshot,
        Interactions,
        Elements,
        WaitFor,
        History,
        SetViewport,
        SetMedia,
        SetColorScheme,
        SetDevice,
        Review,
        Dom,
        Element,
        Highlight,
        Storage,
        SetCookie,
        DeleteCookie,
        EditStorage,
        ClearSiteData,
        Performance,
        BlockURLs,
        Close,
        ScreencastStart,
        ScreencastStop,
        DispatchInput,
        Tabs,
        NewTab,
        SelectTab,
        CloseTab,
    };
    static constexpr size_t Count = 32;

    constexpr BrowserMethod(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    constexpr size_t index() const { return static_cast<size_t>(m_value); }
    // The wire name: the text a "call" frame carries as its "method".
    constexpr std::string_view rawValue() const { return WireNames[index()]; }

    // The command whose wire name is exactly `name` (case-sensitive); absent for any other text.
    static constexpr std::optional<BrowserMethod> fromRawValue(std::string_view name) {
        for (size_t i = 0; i < Count; ++i) {
            if (WireNames[i] == name)
                return BrowserMethod(static_cast<Value>(i));
        }
        return std::nullopt;
    }

    // Every command, in index order.
    static constexpr std::array<BrowserMethod, Count> allCases() {
        return []<size_t... I>(std::index_sequence<I...>) {
            return std::array<BrowserMethod, Count>{BrowserMethod(static_cast<Value>(I))...};
        }
        (std::make_index_sequence<Count>{});
    }

  private:
    static constexpr std::array<std::string_view, Count> WireNames{
        "navigate",         "page_info",        "page_content",   "evaluate",   "screenshot",
        "interactions",     "elements",         "wait_for",       "history",    "set_viewport",
        "set_media",        "set_color_scheme", "set_device",     "review",     "dom",
        "element",          "highlight",        "storage",        "set_cookie", "delete_cookie",
        "edit_storage",     "clear_site_data",  "performance",    "block_urls", "close",
        "screencast_start", "screencast_stop",  "dispatch_input", "tabs",       "new_tab",
        "select_tab",       "close_tab",
    };

    Value m_value;
};

// The wire name of a command: `methodName(BrowserMethod::Tabs)` is "tabs".
constexpr std::string_view methodName(BrowserMethod method) {
    return method.rawValue();
}

} // namespace Trellik

template <> struct std::hash<Trellik::BrowserMethod> {
    size_t operator()(Trellik::BrowserMethod method) const noexcept {
        return std::hash<size_t>{}(method.index());
    }
};
