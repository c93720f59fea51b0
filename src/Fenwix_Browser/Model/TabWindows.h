#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Fenwix {

// A browser window names itself towards the Mac session by a key that it
// keeps for its life (a UUID text); deferred work names windows by key only.
using WindowKey = std::string;
// A tab group (one group window) by an id that is never reused.
using GroupID = uint64_t;

// Which tabs a window may share a group window with: a group only ever holds
// windows of one kind, so private and normal tabs never share a window.
enum class TabKind { Normal, Private };

// What a window layer reports to the Mac session.
class TabWindowEvents {
  public:
    virtual ~TabWindowEvents() = default;
    // A new window exists and knows its key (the root view learned its window).
    virtual void windowOpened(const WindowKey& key) = 0;
    // The window is about to close; it still exists during the call.
    virtual void windowWillClose(const WindowKey& key) = 0;
    // The window became the active one: the selected tab of the active group window.
    virtual void windowBecameActive(const WindowKey& key) = 0;
};

// Browser windows joined as window tabs: every window is one tab of a group,
// shown by the group's tab bar (shown for one tab too). The libadwaita layer
// makes a window an AdwTabPage of a group window; the tests' fake keeps it all
// in memory. Main thread only; a key whose window has gone answers as absent.
class TabWindowLayer {
  public:
    using GroupObserver = std::function<void(GroupID group, std::vector<WindowKey> windows)>;

    virtual ~TabWindowLayer() = default;

    virtual void setEvents(TabWindowEvents* events) = 0;

    virtual bool exists(const WindowKey& key) const = 0;
    // Its group window is shown.
    virtual bool isVisible(const WindowKey& key) const = 0;
    // It is the selected tab of the active group window.
    virtual bool isActive(const WindowKey& key) const = 0;
    // The kind of group windows it may join; setting it moves no tab.
    virtual std::optional<TabKind> tabKind(const WindowKey& key) const = 0;
    virtual void setTabKind(const WindowKey& key, TabKind kind) = 0;

    virtual std::optional<GroupID> group(const WindowKey& key) const = 0;
    virtual bool groupExists(GroupID group) const = 0;
    // The windows of the key's group in tab-bar order; empty when it has gone.
    virtual std::vector<WindowKey> windowsInGroup(const WindowKey& key) const = 0;
    // Moves `window` into the group of `target`, right after it.
    virtual void insertAfter(const WindowKey& target, const WindowKey& window) = 0;
    // Takes the window out of its group into a group window of its own.
    virtual void moveToNewGroup(const WindowKey& key) = 0;

    // Selects the window's tab and presents its group window.
    virtual void present(const WindowKey& key) = 0;
    // Closes the window: windowWillClose first, then the tab goes.
    virtual void close(const WindowKey& key) = 0;
    // Opens one new window (a tab of the front group of normal tabs, else a
    // group window of its own); it reports itself with windowOpened.
    virtual void openWindow() = 0;

    // Calls `observer` whenever a window joins, leaves or moves within the
    // group; the observation ends with the group.
    virtual void observeGroup(GroupID group, GroupObserver observer) = 0;

    // Runs `step` on a later turn of the main loop.
    virtual void post(std::function<void()> step) = 0;
    // The person asked for a tab whose address field takes the keys once it
    // shows: what they type in the front window meanwhile is kept for it.
    virtual void holdKeysForNewTab() {}
};

} // namespace Fenwix
