#pragma once

#include <deque>
#include <map>

#include "Fenwix_Browser/Model/TabWindows.h"

namespace Fenwix {

// The tab-window layer in memory, for tests and benchmarks: groups, their
// visibility and the key window, with the user's own moves (clicking a tab,
// dragging it, closing it). Steps that a real window system defers (a group
// window becoming active, work posted to a later turn) wait in a queue until
// drain() runs them, so tests see each turn.
class FakeTabWindows final : public TabWindowLayer {
  public:
    void setEvents(TabWindowEvents* events) override { m_events = events; }

    bool exists(const WindowKey& key) const override { return m_windows.contains(key); }
    bool isVisible(const WindowKey& key) const override;
    bool isKey(const WindowKey& key) const override;
    std::string tabbingIdentifier(const WindowKey& key) const override;
    void setTabbingIdentifier(const WindowKey& key, const std::string& identifier) override;
    std::optional<GroupID> group(const WindowKey& key) const override;
    bool groupExists(GroupID group) const override { return m_groups.contains(group); }
    std::vector<WindowKey> tabbedWindows(const WindowKey& key) const override;
    void addTabbedWindow(const WindowKey& target, const WindowKey& window) override;
    void removeFromGroup(const WindowKey& key) override;
    void makeKeyAndOrderFront(const WindowKey& key) override;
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
    std::optional<WindowKey> keyWindow() const;
    size_t observerCount() const;
    size_t opened() const { return m_opened; }

  private:
    struct Window {
        std::string identifier = NormalTabbing;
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
    void setKeyGroup(std::optional<GroupID> group, bool deferred);
    void select(GroupID group, const WindowKey& key);
    void keepKindsApart(const WindowKey& key);

    TabWindowEvents* m_events = nullptr;
    std::map<WindowKey, Window> m_windows;
    std::map<GroupID, Group> m_groups;
    std::vector<GroupID> m_groupOrder;
    GroupID m_nextGroup = 1;
    std::optional<GroupID> m_keyGroup;
    std::deque<std::function<void()>> m_queue;
    size_t m_opened = 0;
};

} // namespace Fenwix
