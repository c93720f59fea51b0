#include "FenwixBrowserKit/Shell/BrowserCommandTable.h"

#include <algorithm>

namespace Fenwix::BrowserCommandTable {

namespace {

using enum CommandID;
using enum CommandKind;
constexpr auto App = CommandScope::Application;
constexpr auto Win = CommandScope::Window;
constexpr auto Frame = CommandScope::WindowWidget;
constexpr auto HelpWin = CommandScope::HelpWindow;
constexpr auto Always = CommandEnabling::Always;

// The heading of the keys without a menu, by scope.
std::string_view scopeHeading(CommandScope scope) {
    switch (scope) {
    case CommandScope::Window:
    case CommandScope::WindowWidget:
        return "In a Browser Window";
    case CommandScope::HelpWindow:
        return "In the Help Window";
    case CommandScope::Application:
        break;
    }
    return "Everywhere";
}

} // namespace

const std::vector<BrowserCommand>& all() {
    // Beside the keys of the original menus, the ones this desktop's users
    // reach for first: Alt+arrows, F5, F12 and Ctrl+Shift+I, F1 for help and
    // Ctrl+? for the shortcuts window.
    // One row a line reads as the table it is.
    // clang-format off
    static const std::vector<BrowserCommand> rows{
        {NewTab, "app.new-window-for-tab", "New Tab", {"<Control>t"}, App, Plain, Always, "File", 0, {}},
        {NewPrivateWindow, "app.new-private-window", "New Private Window", {"<Control><Shift>n"}, App, Plain, Always,
         "File", 0, {}},
        {ReopenClosedTab, "app.reopen-closed-tab", "Reopen Closed Tab", {"<Control><Shift>t"}, App, Plain, Always,
         "File", 0, {}},
        {Print, "app.print", "Print\u2026", {"<Control>p"}, App, Plain, Always, "File", 1, {}},
        {Settings, "app.settings", "Settings\u2026", {"<Control>comma"}, App, Plain, Always, "File", 2, {}},
        {Close, "win.close-tab-window", "Close", {"<Control>w"}, Win, Plain, Always, "File", 3, {}},
        {Quit, "app.quit", "Quit", {"<Control>q"}, App, Plain, Always, "File", 3, {}},

        {ShowFavoritesBar, "app.show-favorites-bar", "Show Favorites Bar", {"<Control><Shift>b"}, App, Toggle, Always,
         "View", 0, {}},
        {Downloads, "app.downloads", "Downloads", {"<Control><Alt>l"}, App, Plain, Always, "View", 0, {}},
        {Reload, "app.reload", "Reload Page", {"<Control>r", "F5"}, App, Plain, Always, "View", 1, {}},
        {ReloadFromOrigin, "app.reload-from-origin", "Reload Page From Origin",
         {"<Control><Alt>r", "<Control>F5", "<Shift>F5"}, App, Plain, Always, "View", 1, {}},
        {Stop, "app.stop", "Stop", {"<Control>period"}, App, Plain, Always, "View", 1, {}},
        {ActualSize, "app.actual-size", "Actual Size", {"<Control>0"}, App, Plain, Always, "View", 2, {}},
        // Plus and minus also from the keypad; equal is plus without Shift.
        {ZoomIn, "app.zoom-in", "Zoom In", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}, App, Plain, Always,
         "View", 2, {}},
        {ZoomOut, "app.zoom-out", "Zoom Out", {"<Control>minus", "<Control>KP_Subtract"}, App, Plain, Always, "View", 2,
         {}},

        {ToggleDevTools, "app.toggle-devtools", "Show DevTools", {"<Control><Alt>i", "F12", "<Control><Shift>i"}, App,
         Plain, Always, "Develop", 0, {}},
        {DevToolsPosition, "app.devtools-dock", "DevTools Position", {}, App, Choice, Always, "Develop", 0, {}},
        {ToggleServerPane, "app.toggle-server-pane", "Show Server Pane", {}, App, Plain, Always, "Develop", 0, {}},
        {FenwixSites, "app.fenwix-sites", "Fenwix Sites\u2026", {"<Control><Shift>o"}, App, Plain, Always, "Develop", 1,
         {}},
        {SearchSharing, "app.search-sharing", "Search & Sharing\u2026", {}, App, Plain, Always, "Develop", 1, {}},
        {Device, "app.device", "Device", {}, App, Choice, Always, "Develop", 2, {}},
        {Appearance, "app.appearance", "Appearance", {}, App, Choice, Always, "Develop", 2, {}},
        {PauseAgents, "app.pause-agents", "Pause Agents", {}, App, Toggle, Always, "Develop", 3, {}},
        {EmptyCaches, "app.empty-caches", "Empty Caches", {"<Control><Alt>e"}, App, Plain, Always, "Develop", 3, {}},
        {OpenFenwix, "app.open-fenwix", "Open Fenwix", {"<Control><Shift>h"}, App, Plain,
         CommandEnabling::WithDashboard, "Develop", 4, {}},

        {Back, "app.back", "Back", {"<Control>bracketleft", "<Alt>Left"}, App, Plain, Always, "History", 0, {}},
        {Forward, "app.forward", "Forward", {"<Control>bracketright", "<Alt>Right"}, App, Plain, Always, "History", 0,
         {}},
        {ShowAllHistory, "app.show-all-history", "Show All History", {"<Control>y"}, App, Plain, Always, "History", 1,
         {}},

        {EditFavorites, "app.edit-favorites", "Edit Favorites", {"<Control><Alt>b"}, App, Plain, Always, "Bookmarks", 0,
         {}},

        {Help, "app.help", "Fenwix Browser Help", {"F1"}, App, Plain, Always, "Help", 0, {}},
        {KeyboardShortcuts, "app.shortcuts", "Keyboard Shortcuts", {"<Control>question"}, App, Plain, Always, "Help", 0,
         {}},
        {SendFeedback, "app.send-feedback", "Send Feedback\u2026", {}, App, Plain, CommandEnabling::WithFeedback, "Help",
         0, {}},
        {CheckForUpdates, "app.check-for-updates", "Check for Updates\u2026", {}, App, Plain, Always, "Help", 1, {}},

        {FocusAddress, "win.focus-address", "Address", {"<Control>l", "F6"}, Win, Plain, Always, {}, 0,
         "the address field is in every window's toolbar"},
        {Find, "win.find", "Find", {"<Control>f"}, Win, Plain, CommandEnabling::WithFind, {}, 0,
         "the find bar opens over the page"},
        {FindNext, "win.find-next", "Find Next", {"<Control>g"}, Win, Plain, CommandEnabling::WithFind, {}, 0,
         "the find bar's own button"},
        {FindPrevious, "win.find-previous", "Find Previous", {"<Control><Shift>g"}, Win, Plain,
         CommandEnabling::WithFind, {}, 0, "the find bar's own button"},
        {StopOnEscape, "shell.stop-loading", "Stop Loading", {"Escape"}, Frame, Plain, CommandEnabling::WhileLoading,
         {}, 0, "the key of \"Stop\" while a page loads, when the page and the focused field leave it"},
        {ToggleFavorite, "star.toggle", "Add to or Remove from Favorites", {"<Control>d"}, Frame, Plain, Always, {}, 0,
         "the star in the address field"},
        {HelpBack, "help.back", "Back", {"<Control>bracketleft"}, HelpWin, Plain, Always, {}, 0,
         "the Help window's Back button"},
        {HelpForward, "help.forward", "Forward", {"<Control>bracketright"}, HelpWin, Plain, Always, {}, 0,
         "the Help window's Forward button"},
    };
    // clang-format on
    return rows;
}

const BrowserCommand& command(CommandID id) {
    const auto& rows = all();
    return *std::find_if(rows.begin(), rows.end(), [id](const BrowserCommand& row) { return row.id == id; });
}

const BrowserCommand* find(std::string_view action) {
    const auto& rows = all();
    auto it = std::find_if(rows.begin(), rows.end(),
                           [action](const BrowserCommand& row) { return row.action == action; });
    return it == rows.end() ? nullptr : &*it;
}

const std::vector<std::string_view>& menus() {
    static const std::vector<std::string_view> names{"File",    "View",      "Develop",
                                                     "History", "Bookmarks", "Help"};
    return names;
}

std::string_view actionName(const BrowserCommand& command) {
    const auto dot = command.action.find('.');
    return dot == std::string_view::npos ? command.action : command.action.substr(dot + 1);
}

std::string_view actionPrefix(const BrowserCommand& command) {
    const auto dot = command.action.find('.');
    return dot == std::string_view::npos ? std::string_view{} : command.action.substr(0, dot);
}

std::string shortcutsPage(KeyLabel keyLabel) {
    std::string page = "Every key the browser answers to, from the same table as its menus.\n";
    std::string_view heading;
    for (const auto& row : all()) {
        if (row.accels.empty())
            continue;
        const std::string_view group = row.menu.empty() ? scopeHeading(row.scope) : row.menu;
        if (group != heading) {
            heading = group;
            page += "\n## ";
            page += group;
            page += "\n\n| Keys | What they do |\n|:---|:---|\n";
        }
        page += "| ";
        for (size_t i = 0; i < row.accels.size(); ++i) {
            if (i > 0)
                page += ", ";
            page += "`" + keyLabel(row.accels[i]) + "`";
        }
        page += " | ";
        page += row.label;
        page += " |\n";
    }
    page +=
        "\n:::note[In the help window]\n"
        "Type in **Search help** to filter the pages by their titles, descriptions and texts. The search "
        "ignores letter case and the spaces around what you type.\n"
        ":::\n\n"
        "Links between help pages open in the same window; **Back** and **Forward** in its header bar walk "
        "through the pages you have read.\n";
    return page;
}

} // namespace Fenwix::BrowserCommandTable
