// The window half of the Mac session: one window per tab of the dev browser,
// joined as window tabs, with selection and order kept in step both ways.

#include <algorithm>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Model/MacSession.h"

namespace Fenwix {

namespace {

bool contains(const std::vector<WindowKey>& keys, const WindowKey& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

} // namespace

std::optional<WindowKey> MacSession::firstVisible(const WindowKey& except, TabKind kind) const {
    for (const auto& key : m_order) {
        if (key != except && m_windows.exists(key) && m_windows.isVisible(key) &&
            m_windows.tabKind(key) == kind)
            return key;
    }
    return std::nullopt;
}

void MacSession::attach(const WindowKey& key) {
    if (contains(m_order, key))
        return;
    m_order.push_back(key);
    if (!m_leader)
        setLeader(key);
    m_windows.setTabKind(key, TabKind::Normal);
    // Only a group of normal tabs is joined, so that a group never mixes the two kinds.
    if (auto target = firstVisible(key, TabKind::Normal);
        target && !contains(m_windows.windowsInGroup(*target), key))
        m_windows.insertAfter(*target, key);
    if (m_windowsWanted > 0)
        setWindowsWanted(m_windowsWanted - 1);
    watchTabGroups();
    syncWindows();
    // A window given the active tab comes to the front: the pass that made the
    // tab active ran before its window existed (a link opened in a new tab).
    if (auto* given = tab(key); given && m_browser && given->tabID() == m_browser->activeID()) {
        m_windows.post([this, alive = m_lifetime.watch()] {
            if (!alive.expired())
                focusActiveTab();
        });
    }
}

void MacSession::windowClosed(const WindowKey& key) {
    std::optional<std::string> tabID;
    if (auto it = m_assignments.find(key); it != m_assignments.end()) {
        tabID = it->second;
        m_assignments.erase(it);
        m_assignmentsChanged.emit();
    }
    std::erase(m_order, key);
    if (m_leader == key)
        setLeader(m_order.empty() ? std::nullopt : std::optional<WindowKey>(m_order.front()));
    // The dev browser's last tab stays for a later window; while the previous
    // browser shuts down, closing windows closes no tab.
    if (!switching() && tabID && m_browser && m_browser->tabs().size() >= 2 && m_browser->tab(*tabID))
        m_browser->closeTab(*tabID);
    syncWindows();
}

void MacSession::windowBecameActive(const WindowKey& key) {
    auto it = m_assignments.find(key);
    if (it != m_assignments.end() && m_browser && m_browser->activeID() != it->second)
        m_browser->select(it->second);
    watchTabGroups();
}

void MacSession::watchTabGroups() {
    m_windows.post([this, alive = m_lifetime.watch()] {
        if (alive.expired())
            return;
        // Observations end with their groups: forget the ids of groups that went.
        std::erase_if(m_watchedGroups, [this](GroupID group) { return !m_windows.groupExists(group); });
        for (const auto& key : m_order) {
            auto group = m_windows.exists(key) ? m_windows.group(key) : std::nullopt;
            if (!group || m_watchedGroups.contains(*group))
                continue;
            m_watchedGroups.insert(*group);
            m_windows.observeGroup(*group, [this, alive](GroupID, std::vector<WindowKey>) {
                if (alive.expired())
                    return;
                m_windows.post([this, alive] {
                    if (!alive.expired())
                        adoptTabOrder();
                });
            });
        }
    });
}

DevBrowserTab* MacSession::tab(const WindowKey& key) const {
    auto it = m_assignments.find(key);
    if (it == m_assignments.end() || !m_browser)
        return nullptr;
    return m_browser->tab(it->second);
}

void MacSession::syncWindows() {
    std::vector<WindowKey> live;
    for (const auto& key : m_order) {
        if (m_windows.exists(key))
            live.push_back(key);
    }
    if (!m_browser) {
        if (!m_assignments.empty()) {
            m_assignments.clear();
            m_assignmentsChanged.emit();
        }
        setWindowsWanted(0);
        return;
    }
    std::vector<std::string> tabIDs;
    for (const auto& t : m_browser->tabs())
        tabIDs.push_back(t->tabID());
    std::map<WindowKey, std::string> kept;
    for (const auto& [key, id] : m_assignments) {
        if (contains(live, key) && std::find(tabIDs.begin(), tabIDs.end(), id) != tabIDs.end())
            kept.emplace(key, id);
    }
    std::vector<std::string> unassigned;
    for (const auto& id : tabIDs) {
        bool held =
            std::any_of(kept.begin(), kept.end(), [&](const auto& entry) { return entry.second == id; });
        if (!held)
            unassigned.push_back(id);
    }
    for (const auto& key : live) {
        if (kept.contains(key))
            continue;
        if (!unassigned.empty()) {
            bool isPrivate = m_windows.tabKind(key) == TabKind::Private;
            auto chosen = std::find_if(unassigned.begin(), unassigned.end(), [&](const std::string& id) {
                auto* t = m_browser->tab(id);
                return t && t->isPrivate() == isPrivate;
            });
            if (chosen == unassigned.end())
                chosen = unassigned.begin();
            kept.emplace(key, *chosen);
            unassigned.erase(chosen);
        } else if (live.size() >= 2) {
            // A surplus window closes on the next turn, if it is still surplus then.
            m_windows.post([this, alive = m_lifetime.watch(), key] {
                if (alive.expired() || !m_windows.exists(key) || m_assignments.contains(key))
                    return;
                size_t others = std::count_if(m_order.begin(), m_order.end(), [&](const WindowKey& k) {
                    return k != key && m_windows.exists(k);
                });
                if (others > 0)
                    m_windows.close(key);
            });
        }
    }
    if (kept != m_assignments) {
        m_assignments = std::move(kept);
        m_assignmentsChanged.emit();
    }
    setWindowsWanted(static_cast<int>(unassigned.size()));
    for (const auto& key : live)
        applyPrivacy(key);
}

void MacSession::applyPrivacy(const WindowKey& key) {
    if (!m_windows.exists(key))
        return;
    DevBrowserTab* page = tab(key);
    if (!page)
        return;
    const TabKind wanted = page->isPrivate() ? TabKind::Private : TabKind::Normal;
    if (m_windows.tabKind(key) == wanted)
        return;
    m_windows.setTabKind(key, wanted);
    if (m_windows.windowsInGroup(key).size() > 1)
        m_windows.moveToNewGroup(key);
    if (auto target = firstVisible(key, wanted))
        m_windows.insertAfter(*target, key);
    m_windows.present(key);
    watchTabGroups();
}

void MacSession::adoptTabOrder() {
    if (!m_browser)
        return;
    // A tab moved between groups changes both: the order is every group's
    // windows, the groups in the order they were made, each in its tab-bar order.
    std::map<GroupID, std::vector<WindowKey>> groups;
    for (const auto& key : m_order) {
        if (auto group = m_windows.exists(key) ? m_windows.group(key) : std::nullopt;
            group && !groups.contains(*group))
            groups.emplace(*group, m_windows.windowsInGroup(key));
    }
    std::vector<std::string> ids;
    for (const auto& [group, windows] : groups) {
        for (const auto& key : windows) {
            if (auto it = m_assignments.find(key); it != m_assignments.end())
                ids.push_back(it->second);
        }
    }
    m_browser->reorderTabs(ids);
}

void MacSession::follow(const std::shared_ptr<DevBrowser>& browser) {
    stopFollowing();
    // Only the tab ids and the active id matter: a pass runs on the next turn
    // after any number of changes.
    m_following.add(browser->signalTabsChanged().connect([this] { scheduleFollowPass(); }));
    m_following.add(browser->signalActiveChanged().connect([this] { scheduleFollowPass(); }));
}

void MacSession::stopFollowing() {
    m_following.clear();
}

void MacSession::scheduleFollowPass() {
    if (m_followPassScheduled)
        return;
    m_followPassScheduled = true;
    m_windows.post([this, alive = m_lifetime.watch(), browser = std::weak_ptr<DevBrowser>(m_browser)] {
        if (alive.expired())
            return;
        m_followPassScheduled = false;
        if (browser.expired() || browser.lock() != m_browser)
            return;
        syncWindows();
        focusActiveTab();
    });
}

void MacSession::focusActiveTab() {
    if (!m_browser)
        return;
    for (const auto& [key, id] : m_assignments) {
        if (id == m_browser->activeID()) {
            if (m_windows.exists(key) && !m_windows.isActive(key))
                m_windows.present(key);
            return;
        }
    }
}

} // namespace Fenwix
