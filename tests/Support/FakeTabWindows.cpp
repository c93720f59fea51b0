#include "Support/FakeTabWindows.h"

#include <algorithm>

#include "Platform/Uuid.h"

namespace TestSupport {

using Fenwix::GroupID;
using Fenwix::TabKind;
using Fenwix::WindowKey;

bool FakeTabWindows::isVisible(const WindowKey& key) const {
    auto it = m_windows.find(key);
    return it != m_windows.end() && m_groups.at(it->second.group).visible;
}

bool FakeTabWindows::isActive(const WindowKey& key) const {
    auto it = m_windows.find(key);
    return it != m_windows.end() && m_activeGroup == it->second.group &&
           m_groups.at(it->second.group).selected == key;
}

std::optional<TabKind> FakeTabWindows::tabKind(const WindowKey& key) const {
    auto it = m_windows.find(key);
    return it == m_windows.end() ? std::nullopt : std::optional<TabKind>(it->second.kind);
}

void FakeTabWindows::setTabKind(const WindowKey& key, TabKind kind) {
    if (auto it = m_windows.find(key); it != m_windows.end())
        it->second.kind = kind;
}

std::optional<GroupID> FakeTabWindows::group(const WindowKey& key) const {
    auto it = m_windows.find(key);
    return it == m_windows.end() ? std::nullopt : std::optional<GroupID>(it->second.group);
}

std::vector<WindowKey> FakeTabWindows::windowsInGroup(const WindowKey& key) const {
    auto it = m_windows.find(key);
    return it == m_windows.end() ? std::vector<WindowKey>() : m_groups.at(it->second.group).pages;
}

GroupID FakeTabWindows::newGroup(bool visible) {
    GroupID id = m_nextGroup++;
    m_groups[id].visible = visible;
    m_groupOrder.push_back(id);
    return id;
}

void FakeTabWindows::notify(GroupID group) {
    auto it = m_groups.find(group);
    if (it == m_groups.end() || !it->second.observer)
        return;
    auto observer = it->second.observer; // the call may end the group
    observer(group, it->second.pages);
}

void FakeTabWindows::select(GroupID group, const WindowKey& key) {
    auto& g = m_groups.at(group);
    if (g.selected == key)
        return;
    g.selected = key;
    if (m_activeGroup == group && m_events)
        m_events->windowBecameActive(key);
}

void FakeTabWindows::setActiveGroup(std::optional<GroupID> group, bool deferred) {
    if (group == m_activeGroup)
        return;
    m_activeGroup = group;
    if (!group)
        return;
    // The window system tells of the activation later.
    auto announce = [this, id = *group] {
        auto it = m_groups.find(id);
        if (m_activeGroup == id && it != m_groups.end() && it->second.selected && m_events)
            m_events->windowBecameActive(*it->second.selected);
    };
    if (deferred)
        post(announce);
    else
        announce();
}

void FakeTabWindows::detach(const WindowKey& key) {
    GroupID from = m_windows.at(key).group;
    auto& g = m_groups.at(from);
    auto at = std::find(g.pages.begin(), g.pages.end(), key);
    size_t index = size_t(at - g.pages.begin());
    g.pages.erase(at);
    if (g.pages.empty()) {
        m_groups.erase(from);
        std::erase(m_groupOrder, from);
        if (m_activeGroup == from)
            m_activeGroup.reset();
        return;
    }
    // The neighbour shown in its place is no choice of the user's: it does
    // not select its tab (the dev browser decides what comes to the front).
    if (g.selected == key)
        g.selected = g.pages[std::min(index, g.pages.size() - 1)];
    notify(from);
}

void FakeTabWindows::place(const WindowKey& key, GroupID to, size_t index) {
    auto& window = m_windows.at(key);
    if (window.group == to) {
        auto& pages = m_groups.at(to).pages;
        pages.erase(std::find(pages.begin(), pages.end(), key));
        pages.insert(pages.begin() + std::min(index, pages.size()), key);
        notify(to);
        return;
    }
    if (window.group != 0)
        detach(key);
    window.group = to;
    auto& g = m_groups.at(to);
    g.pages.insert(g.pages.begin() + std::min(index, g.pages.size()), key);
    if (!g.selected)
        g.selected = key;
    notify(to);
}

void FakeTabWindows::insertAfter(const WindowKey& target, const WindowKey& window) {
    if (!exists(target) || !exists(window) || target == window)
        return;
    GroupID to = m_windows.at(target).group;
    auto& pages = m_groups.at(to).pages;
    size_t after = size_t(std::find(pages.begin(), pages.end(), target) - pages.begin()) + 1;
    if (m_windows.at(window).group == to && after > 0) {
        auto current = size_t(std::find(pages.begin(), pages.end(), window) - pages.begin());
        if (current < after)
            --after;
    }
    place(window, to, after);
}

void FakeTabWindows::moveToNewGroup(const WindowKey& key) {
    if (!exists(key))
        return;
    bool visible = isVisible(key);
    place(key, newGroup(visible), 0);
}

void FakeTabWindows::present(const WindowKey& key) {
    if (!exists(key))
        return;
    GroupID g = m_windows.at(key).group;
    m_groups.at(g).visible = true;
    if (m_activeGroup == g) {
        select(g, key);
        return;
    }
    m_groups.at(g).selected = key;
    setActiveGroup(g, true);
}

void FakeTabWindows::close(const WindowKey& key) {
    if (!exists(key))
        return;
    if (m_events)
        m_events->windowWillClose(key);
    if (!exists(key))
        return;
    detach(key);
    m_windows.erase(key);
}

void FakeTabWindows::vanish(const WindowKey& key) {
    if (!exists(key))
        return;
    detach(key);
    m_windows.erase(key);
}

void FakeTabWindows::openWindow() {
    WindowKey key = Platform::Uuid::random().text();
    ++m_opened;
    auto normalGroup = [this](GroupID id) {
        const auto& g = m_groups.at(id);
        return g.visible && std::all_of(g.pages.begin(), g.pages.end(), [this](const WindowKey& page) {
                   return m_windows.at(page).kind == TabKind::Normal;
               });
    };
    std::optional<GroupID> target;
    if (m_activeGroup && normalGroup(*m_activeGroup))
        target = m_activeGroup;
    for (GroupID id : m_groupOrder) {
        if (!target && normalGroup(id))
            target = id;
    }
    bool joined = target.has_value();
    GroupID g = joined ? *target : newGroup(false);
    m_windows[key] = Window{TabKind::Normal, 0};
    place(key, g, m_groups.at(g).pages.size());
    if (m_events)
        m_events->windowOpened(key);
    if (!exists(key))
        return;
    if (!joined || !isVisible(key))
        present(key);
}

void FakeTabWindows::observeGroup(GroupID group, GroupObserver observer) {
    if (auto it = m_groups.find(group); it != m_groups.end())
        it->second.observer = std::move(observer);
}

size_t FakeTabWindows::drain(size_t limit) {
    size_t ran = 0;
    while (!m_queue.empty() && ran < limit) {
        auto step = std::move(m_queue.front());
        m_queue.pop_front();
        step();
        ++ran;
    }
    return ran;
}

void FakeTabWindows::userSelect(const WindowKey& key) {
    present(key);
}

void FakeTabWindows::userActivate(const WindowKey& key) {
    if (exists(key))
        setActiveGroup(m_windows.at(key).group, true);
}

void FakeTabWindows::userMove(const WindowKey& key, size_t index) {
    if (exists(key))
        place(key, m_windows.at(key).group, index);
}

void FakeTabWindows::keepKindsApart(const WindowKey& key) {
    const auto& window = m_windows.at(key);
    const auto& pages = m_groups.at(window.group).pages;
    bool mixed = std::any_of(pages.begin(), pages.end(),
                             [&](const WindowKey& page) { return m_windows.at(page).kind != window.kind; });
    if (!mixed)
        return;
    for (GroupID id : m_groupOrder) {
        const auto& g = m_groups.at(id);
        if (id == window.group || !g.visible)
            continue;
        if (std::all_of(g.pages.begin(), g.pages.end(),
                        [&](const WindowKey& page) { return m_windows.at(page).kind == window.kind; })) {
            place(key, id, g.pages.size());
            return;
        }
    }
    place(key, newGroup(true), 0);
}

void FakeTabWindows::userDrop(const WindowKey& key, const WindowKey& target) {
    if (!exists(key) || !exists(target))
        return;
    insertAfter(target, key);
    keepKindsApart(key);
}

void FakeTabWindows::userDragOut(const WindowKey& key) {
    if (!exists(key))
        return;
    place(key, newGroup(true), 0);
    present(key);
}

void FakeTabWindows::userCloseGroup(const WindowKey& key) {
    for (const auto& page : windowsInGroup(key))
        close(page);
}

std::vector<std::vector<WindowKey>> FakeTabWindows::groups() const {
    std::vector<std::vector<WindowKey>> out;
    for (GroupID id : m_groupOrder)
        out.push_back(m_groups.at(id).pages);
    return out;
}

std::optional<WindowKey> FakeTabWindows::activeWindow() const {
    if (!m_activeGroup)
        return std::nullopt;
    return m_groups.at(*m_activeGroup).selected;
}

size_t FakeTabWindows::observerCount() const {
    return std::count_if(m_groups.begin(), m_groups.end(),
                         [](const auto& entry) { return bool(entry.second.observer); });
}

} // namespace TestSupport
