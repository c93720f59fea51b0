#pragma once

#include <utility>

#include <sigc++/signal.h>

namespace Fenwix {

// The observed members of a page. A page has one change signal, which names
// the member that changed; every observer (window, dev browser, tests)
// listens to it and reads the members it cares about.
enum class PageField {
    // What every page shows: the web view's address, title and state.
    Url,
    Title,
    IsLoading,
    CanGoBack,
    CanGoForward,
    Tld,
    Favicon,
    LoadError,
    // The page's web process ended, or a load started a new one.
    WebProcessEnd,
    // The page's web process stopped answering or answers again, or the person chose to wait for it.
    WebProcessAnswering,
    IsPrivate,
    Dialog,
    // Agent activity.
    AgentConnected,
    BrowserID,
    AgentActivity,
    LastAgentActivity,
    AgentStatus,
    Review,
    ConsoleLog,
    NetworkLog,
    // Tools and emulation.
    Device,
    PageSize,
    ColorScheme,
    BlockedPatterns,
    DevToolsVisible,
    FenwixPaneVisible,
    SitesPanelVisible,
    SearchPanelVisible,
};

using PageChangeSignal = sigc::signal<void(PageField)>;

// Stores `value` in `member` and tells the observers, only when the value
// differs from the stored one. Returns whether it did.
template <typename T> bool assignField(PageChangeSignal& changed, T& member, T value, PageField field) {
    if (member == value)
        return false;
    member = std::move(value);
    changed.emit(field);
    return true;
}

} // namespace Fenwix
