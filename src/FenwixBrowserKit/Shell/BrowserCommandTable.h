#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Fenwix {

// What a command's handler does; the application's switch over it names
// every command, so a row without a handler does not compile quietly.
enum class CommandID {
    NewTab,
    NewPrivateWindow,
    ReopenClosedTab,
    Print,
    Settings,
    Close,
    Quit,
    ShowFavoritesBar,
    Downloads,
    Reload,
    ReloadFromOrigin,
    Stop,
    ActualSize,
    ZoomIn,
    ZoomOut,
    ToggleDevTools,
    DevToolsPosition,
    ToggleServerPane,
    FenwixSites,
    SearchSharing,
    Device,
    Appearance,
    PauseAgents,
    EmptyCaches,
    OpenFenwix,
    Back,
    Forward,
    ShowAllHistory,
    EditFavorites,
    Help,
    KeyboardShortcuts,
    SendFeedback,
    CheckForUpdates,
    FocusAddress,
    Find,
    FindNext,
    FindPrevious,
    StopOnEscape,
    ToggleFavorite,
    HelpBack,
    HelpForward,
};

// Where a command's keys work.
enum class CommandScope {
    // Application actions ("app."): keys in every window of the application,
    // taken before the focused widget.
    Application,
    // Actions of the browser window ("win."): they act on its front page.
    Window,
    // Keys that a widget of the browser window answers itself: the page
    // frame (only when the focused widget and the page leave the key), the
    // favorites star.
    WindowWidget,
    // Keys of the Help window, which come before the application's there.
    HelpWindow,
};

enum class CommandKind { Plain, Toggle, Choice };

// When a command can run; everything else is always enabled.
enum class CommandEnabling {
    Always,
    // Only while the front page has a dashboard to open.
    WithDashboard,
    // Only when the window can search its page.
    WithFind,
    // Only while the front page loads.
    WhileLoading,
    // Only in a build that can sign feedback (the row exists only then).
    WithFeedback,
};

// One command: its action, label, keys, where it is shown and when it runs.
struct BrowserCommand {
    CommandID id;
    // The full action name ("app.reload", "win.find", "help.back").
    std::string_view action;
    std::string_view label;
    // GTK accelerator strings; the first is the one menus and tooltips name.
    std::vector<std::string_view> accels;
    CommandScope scope;
    CommandKind kind;
    CommandEnabling enabling;
    // The menu-bar menu and the section inside it (sections are separated);
    // empty menu: `noMenu` says why the command has none.
    std::string_view menu;
    int section;
    std::string_view noMenu;
};

namespace BrowserCommandTable {

// Every command, in menu order: the menus' rows first, then the commands
// without a menu item.
const std::vector<BrowserCommand>& all();
const BrowserCommand& command(CommandID id);
// The row of a full action name, none for an unknown name.
const BrowserCommand* find(std::string_view action);
// The menus of the bar, in order.
const std::vector<std::string_view>& menus();
// The action name without its prefix ("reload" of "app.reload").
std::string_view actionName(const BrowserCommand& command);
// The prefix of the action ("app", "win", "help").
std::string_view actionPrefix(const BrowserCommand& command);

// The help page "Keyboard Shortcuts" in the help library's Markdown: every
// key of the table, each shown by `keyLabel` ("Ctrl+Shift+T"), grouped by
// where it works.
using KeyLabel = std::string (*)(std::string_view accel);
std::string shortcutsPage(KeyLabel keyLabel);

} // namespace BrowserCommandTable

} // namespace Fenwix
