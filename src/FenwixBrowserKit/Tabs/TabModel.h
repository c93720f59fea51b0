#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Session/AgentStatus.h"

// The decisions of the tabbed presentation (one window holding every tab of a
// dev browser behind a strip of chips), kept apart from the widgets so that
// each can be checked without a display.
namespace Fenwix::TabModel {

// The title of a tab without a page, and of the command that opens one.
inline constexpr const char* NewTabTitle = "New Tab";
// What a private tab's mark says.
inline constexpr const char* PrivateTabHelp = "Private tab";

// The page's title when it is not empty (as it is, untrimmed); else the host
// of its address; else "New Tab".
std::string tabTitle(const std::string& title, const std::optional<std::string>& url);

// A chip is never narrower or wider than these (GTK widgets have no maximum
// width, so the chip clamps its own natural width).
constexpr int ChipMinimumWidth = 90;
constexpr int ChipMaximumWidth = 220;
constexpr int ChipRadius = 7;
constexpr int FaviconSize = 14;
// The agent's mark is drawn smaller than in the toolbar.
constexpr double AgentMarkScale = 0.8;
int clampChipWidth(int natural);

// What stands before a chip's title, the first that applies.
enum class StatusMark { None, Agent, Spinner, Favicon };

// The chip's outline: drawn in the agent's tint, the accent colour, the
// secondary colour, or not at all.
struct ChipBorder {
    enum class Colour { Clear, Secondary, Accent, Tint };
    Colour colour = Colour::Clear;
    // Tint only.
    std::optional<Tint> tint;
    double opacity = 1;
    int width = 1;
    bool operator==(const ChipBorder&) const = default;
};
constexpr double SecondaryBorderOpacity = 0.25;

// What one chip is drawn from.
struct ChipState {
    std::string title;
    std::optional<std::string> url;
    bool isPrivate = false;
    bool isLoading = false;
    bool hasFavicon = false;
    std::optional<AgentStatus> status;
    bool active = false;
    bool closable = false;
    bool hovering = false;
};

// What one chip shows.
struct ChipLook {
    std::string title;
    bool privateMark = false;
    StatusMark mark = StatusMark::None;
    // The title in the primary style (else the secondary one).
    bool titlePrimary = false;
    bool closeButton = false;
    // The window's background fills the chip.
    bool filled = false;
    ChipBorder border;
    std::string accessibleLabel;
    bool selected = false;
    bool operator==(const ChipLook&) const = default;
};
ChipLook chipLook(const ChipState& state);

// Working or waiting, with or without an agent named.
bool agentBusy(const std::optional<AgentStatus>& status);
StatusMark statusMark(const std::optional<AgentStatus>& status, bool isLoading, bool hasFavicon);
ChipBorder chipBorder(const std::optional<AgentStatus>& status, bool active);
// The title, then ", " and the status text whenever there is a status (idle too).
std::string chipAccessibleLabel(const std::string& title, const std::optional<AgentStatus>& status);

// One row of the tab list.
struct ListRow {
    std::string title;
    // The address as a caption, when the page has one.
    std::optional<std::string> caption;
    bool privateMark = false;
    bool checkmark = false;
    // The row's "Close" button: only while the browser has 2 tabs or more.
    bool closeButton = false;
    bool operator==(const ListRow&) const = default;
};
ListRow listRow(const std::string& title, const std::optional<std::string>& url, bool isPrivate, bool active,
                size_t tabCount);

// The window's hidden tab commands with their keys, in order.
enum class Command { NewTab, CloseTab, NewPrivateTab, ReopenClosedTab, Print, NextTab, PreviousTab };
struct CommandEntry {
    Command command;
    // The action's name and the command's title.
    const char* name;
    const char* title;
    // A shortcut trigger as GTK parses it; alternatives separated by "|".
    const char* trigger;
};
const std::vector<CommandEntry>& commands();
const CommandEntry& commandEntry(Command command);
// "Close Tab" only while there are 2 tabs or more; "Reopen Closed Tab" only
// while a closed tab is recorded; the others always.
bool commandEnabled(Command command, size_t tabCount, size_t closedCount);

// The index of the tab `offset` steps from the active one, wrapping around at
// both ends; none when the active id names no tab.
std::optional<size_t> cycleTarget(const std::vector<std::string>& tabIDs, const std::string& activeID,
                                  long offset);

} // namespace Fenwix::TabModel
