#include "FenwixBrowserKit/Tabs/TabModel.h"

#include <algorithm>

#include "Platform/WebURL.h"

namespace Fenwix::TabModel {

std::string tabTitle(const std::string& title, const std::optional<std::string>& url) {
    if (!title.empty())
        return title;
    if (url) {
        if (auto parsed = Platform::WebURL::parse(*url); parsed && !parsed->host.empty())
            return parsed->host;
    }
    return NewTabTitle;
}

int clampChipWidth(int natural) {
    return std::clamp(natural, ChipMinimumWidth, ChipMaximumWidth);
}

bool agentBusy(const std::optional<AgentStatus>& status) {
    return status && isActive(*status);
}

StatusMark statusMark(const std::optional<AgentStatus>& status, bool isLoading, bool hasFavicon) {
    if (status && status->state != Trellik::AgentState::Idle)
        return StatusMark::Agent;
    if (isLoading)
        return StatusMark::Spinner;
    if (hasFavicon)
        return StatusMark::Favicon;
    return StatusMark::None;
}

ChipBorder chipBorder(const std::optional<AgentStatus>& status, bool active) {
    if (agentBusy(status)) {
        if (auto tint = statusTint(status))
            return ChipBorder{ChipBorder::Colour::Tint, tint, 1, 2};
        return ChipBorder{ChipBorder::Colour::Accent, std::nullopt, 1, 2};
    }
    if (active)
        return ChipBorder{ChipBorder::Colour::Secondary, std::nullopt, SecondaryBorderOpacity, 1};
    return ChipBorder{ChipBorder::Colour::Clear, std::nullopt, 1, 1};
}

std::string chipAccessibleLabel(const std::string& title, const std::optional<AgentStatus>& status) {
    if (!status)
        return title;
    return title + ", " + agentStatusText(*status);
}

ChipLook chipLook(const ChipState& state) {
    ChipLook look;
    look.title = tabTitle(state.title, state.url);
    look.privateMark = state.isPrivate;
    look.mark = statusMark(state.status, state.isLoading, state.hasFavicon);
    look.titlePrimary = state.active;
    look.closeButton = state.closable && (state.active || state.hovering);
    look.filled = state.active;
    look.border = chipBorder(state.status, state.active);
    look.accessibleLabel = chipAccessibleLabel(look.title, state.status);
    look.selected = state.active;
    return look;
}

ListRow listRow(const std::string& title, const std::optional<std::string>& url, bool isPrivate, bool active,
                size_t tabCount) {
    return ListRow{tabTitle(title, url), url, isPrivate, active, tabCount >= 2};
}

const std::vector<CommandEntry>& commands() {
    // With Shift held most layouts turn the bracket keys into braces: both
    // names are accepted, whichever the layout delivers.
    static const std::vector<CommandEntry> entries{
        {Command::NewTab, "new-tab", "New Tab", "<Control>t"},
        {Command::CloseTab, "close-tab", "Close Tab", "<Control>w"},
        {Command::NewPrivateTab, "new-private-tab", "New Private Tab", "<Control><Shift>n"},
        {Command::ReopenClosedTab, "reopen-closed-tab", "Reopen Closed Tab", "<Control><Shift>t"},
        {Command::Print, "print", "Print", "<Control>p"},
        {Command::NextTab, "next-tab", "Next Tab", "<Control><Shift>bracketright|<Control><Shift>braceright"},
        {Command::PreviousTab, "previous-tab", "Previous Tab",
         "<Control><Shift>bracketleft|<Control><Shift>braceleft"},
    };
    return entries;
}

const CommandEntry& commandEntry(Command command) {
    const auto& all = commands();
    return *std::find_if(all.begin(), all.end(), [&](const CommandEntry& e) { return e.command == command; });
}

bool commandEnabled(Command command, size_t tabCount, size_t closedCount) {
    switch (command) {
    case Command::CloseTab:
        return tabCount >= 2;
    case Command::ReopenClosedTab:
        return closedCount > 0;
    default:
        return true;
    }
}

std::optional<size_t> cycleTarget(const std::vector<std::string>& tabIDs, const std::string& activeID,
                                  long offset) {
    auto it = std::find(tabIDs.begin(), tabIDs.end(), activeID);
    if (it == tabIDs.end())
        return std::nullopt;
    const long n = static_cast<long>(tabIDs.size());
    const long i = static_cast<long>(it - tabIDs.begin());
    return static_cast<size_t>(((i + offset) % n + n) % n);
}

} // namespace Fenwix::TabModel
