#pragma once

#include <deque>
#include <map>

#include "Fenwix_Browser/Model/TabWindows.h"

namespace TestSupport {

// The tab-window layer in memory, for tests and benchmarks: groups, their
// visibility and the active window, with the user's own moves (clicking a tab,
// dragging it, closing it). Steps that a real window system defers (a group
// window becoming active, work posted to a later turn) wait in a queue until
// drain() runs them, so tests see each turn.
class FakeTabWindows final : public Fenwix::TabWindowLayer {
  public:
    using GroupID = Fenwix::GroupID;
    using TabKind = Fenwix::TabKind;
    using TabWindowEvents = Fenwix::TabWindowEvents;
    using WindowKey = Fenwix::WindowKey;

    void setEvents(TabWindowEvents* events) override { m_events = events; }

    bool exists(const WindowKey& key) const override { return m_windows.contains(key); }
    bool isVisible(const WindowKey& key) const override;
    bool isActive(const WindowKey& key) const override;
    std::optional<TabKind> tabKind(const WindowKey& key) const override;
    void setTabKind(const WindowKey& key, TabKind kind) override;
    std::optional<GroupID> group(const WindowKey& key) const override;
    bool groupExists(GroupID group) const override { return m_groups.contains(group); }
    std::vector<WindowKey> windowsInGroup(const WindowKey& key) const override;
    void insertAfter(const WindowKey& target, const WindowKey& window) override;
    void moveToNewGroup(const WindowKey& key) override;
    void present(const WindowKey& key) override;
    void close(const WindowKey& key) override;
    void openWindow() override;
    void observeGroup(GroupID group, GroupObserver observer) override;
    void post(std::function<void()> step) override { m_queue.push_back(std::move(step)); }

    // Runs the queued steps, and those they queue, until none is left; gives how many ran.
    // A bound stops a loop that never settles.
    size_t drain(size_t limit = 10'000);
    size_t pending() const { return m_queue.size(); }

    // The user's moves.
    void userSelect(const WindowKey& key);
    void userActivate(const WindowKey& key);
    void userMove(const WindowKey& key, size_t index);
    void userDrop(const WindowKey& key, const WindowKey& target);
    void userDragOut(const WindowKey& key);
    void userCloseGroup(const WindowKey& key);
    // A window that goes without a close notice (its process crashed, say).
    void vanish(const WindowKey& key);

    // What a person sees: the groups, each as its windows in tab order.
    std::vector<std::vector<WindowKey>> groups() const;
    std::optional<WindowKey> activeWindow() const;
    size_t observerCount() const;
    size_t opened() const { return m_opened; }

  private:
    struct Window {
        TabKind kind = TabKind::Normal;
        GroupID group = 0;
    };
    struct Group {
        std::vector<WindowKey> pages;
        std::optional<WindowKey> selected;
        bool visible = false;
        GroupObserver observer;
    };

    GroupID newGroup(bool visible);
    // Moves a page into a group at an index; an emptied group goes. Tells both groups' observers.
    void place(const WindowKey& key, GroupID to, size_t index);
    void detach(const WindowKey& key);
    void notify(GroupID group);
    void setActiveGroup(std::optional<GroupID> group, bool deferred);
    void select(GroupID group, const WindowKey& key);
    void keepKindsApart(const WindowKey& key);

    TabWindowEvents* m_events = nullptr;
    std::map<WindowKey, Window> m_windows;
    std::map<GroupID, Group> m_groups;
    std::vector<GroupID> m_groupOrder;
    GroupID m_nextGroup = 1;
    std::optional<GroupID> m_activeGroup;
    std::deque<std::function<void()>> m_queue;
    size_t m_opened = 0;
};

} // namespace TestSupport
