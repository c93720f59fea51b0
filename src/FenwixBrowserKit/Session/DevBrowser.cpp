#include "FenwixBrowserKit/Session/DevBrowser.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "FenwixBrowserKit/Session/HubSession.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
#include "TrellikProtocol/BrowserMethod.h"

namespace Fenwix {

using Platform::Task;
using Trellik::AgentInfo;
using Trellik::Frame;
using Trellik::TabInfo;
using Trellik::TabOpened;

DevBrowser::DevBrowser(Dependencies deps, FenwixInfo info, Trellik::BrowserIdentity identity)
    : m_link(std::move(deps.link)), m_makePage(std::move(deps.makePage)), m_pause(deps.pause),
      m_clock(deps.clock), m_dataStore(std::move(deps.dataStore)), m_settings(deps.settings),
      m_dataFolder(std::move(deps.dataFolder)),
      m_historySettings(deps.history ? *deps.history : deps.settings), m_info(std::move(info)),
      m_identity(std::move(identity)) {
    m_identity.tabs = true;
}

std::shared_ptr<DevBrowser> DevBrowser::create(Dependencies deps, FenwixInfo info,
                                               Trellik::BrowserIdentity identity) {
    Platform::assertMainThread("DevBrowser");
    std::shared_ptr<DevBrowser> browser(
        new DevBrowser(std::move(deps), std::move(info), std::move(identity)));
    browser->makeTab(false);
    std::weak_ptr<DevBrowser> weak = browser;
    browser->m_pauseObserver = browser->m_pause.signalChanged().connect([weak] {
        if (auto self = weak.lock())
            self->onPauseChanged();
    });
    return browser;
}

Task<Platform::Result<std::shared_ptr<DevBrowser>>> DevBrowser::make(Dependencies deps,
                                                                     Trellik::BrowserIdentity identity) {
    auto info = co_await deps.link->refresh();
    CO_TRY(info);
    auto browser = create(std::move(deps), std::move(info).value(), std::move(identity));
    browser->startHub();
    co_return browser;
}

DevBrowser::~DevBrowser() {
    if (m_suggestions) {
        m_suggestions->setBrowser(nullptr);
        m_suggestions->setFavorites(nullptr);
        m_favoritesForSuggestions.disconnect();
        m_suggestions->setLink(nullptr);
    }
    m_pauseObserver.disconnect();
    if (m_hubTask)
        m_hubTask->cancel();
    m_observers.clear();
}

DevBrowserTab* DevBrowser::tab(const std::string& id) const {
    for (const auto& t : m_tabs) {
        if (t->tabID() == id)
            return t.get();
    }
    return nullptr;
}

DevBrowserTab& DevBrowser::activeTab() const {
    if (auto* t = tab(m_activeID))
        return *t;
    return *m_tabs.front();
}

std::string DevBrowser::agentKey(const AgentInfo& agent) {
    if (agent.session)
        return *agent.session;
    return agent.kind + "/" + agent.name.value_or("");
}

void DevBrowser::setTabs(std::vector<std::shared_ptr<DevBrowserTab>> tabs) {
    if (tabs == m_tabs)
        return;
    m_tabs = std::move(tabs);
    m_tabsChanged.emit();
    if (m_suggestions)
        m_suggestions->neighboursChanged();
}

void DevBrowser::setAgentConnected(bool connected) {
    if (connected == m_agentConnected)
        return;
    m_agentConnected = connected;
    m_agentConnectedChanged.emit();
}

void DevBrowser::setBrowserID(std::optional<std::string> id) {
    if (id == m_browserID)
        return;
    m_browserID = std::move(id);
}

std::shared_ptr<DevBrowserTab> DevBrowser::makeTab(bool isPrivate) {
    Platform::assertMainThread("DevBrowser");
    TabRequest request{"t" + std::to_string(m_nextTab++), isPrivate, m_info, m_identity,
                       isPrivate ? nullptr : m_dataStore};
    std::shared_ptr<DevBrowserTab> page = m_makePage(*m_link, request);
    std::weak_ptr<DevBrowser> weakSelf = weak_from_this();

    std::weak_ptr<DevBrowserTab> weakPage = page;
    page->openInNewTab = [weakSelf, weakPage, isPrivate](const std::string& url) {
        auto self = weakSelf.lock();
        auto opener = weakPage.lock();
        if (!self || !opener)
            return;
        auto opened = self->makeTab(isPrivate);
        // A window a page opens in a tab agents work in is such a tab too,
        // of the same owner: it loads once it is fenced.
        if (opener->credentialsFenced()) {
            if (auto owner = self->m_owners.find(opener->tabID()); owner != self->m_owners.end())
                self->m_owners[opened->tabID()] = owner->second;
            Platform::spawn(loadFenced(opened, url));
        } else {
            opened->load(url);
        }
        self->activate(opened->tabID());
        if (self->m_session)
            self->tabsEvent(self->visibleOpened(*opened, url, "page"));
    };
    if (!isPrivate) {
        page->onFavicon = [weakSelf](const std::string& data, const std::string& url) {
            if (auto self = weakSelf.lock())
                self->suggestions().setIcon(data, url);
        };
    }

    auto tabs = m_tabs;
    tabs.push_back(page);
    setTabs(std::move(tabs));
    observeTab(page);
    if (!isPrivate && m_session)
        m_session->attach(page, shared_from_this());
    if (auto observer = m_tabObserver.lock())
        observer->tabOpened(*this, *page);
    return page;
}

// Observation handlers only post work: the announce and record steps run
// after the change that started them, each on its own turn of the main loop.
void DevBrowser::observeTab(const std::shared_ptr<DevBrowserTab>& page) {
    std::weak_ptr<DevBrowser> weakSelf = weak_from_this();
    std::weak_ptr<DevBrowserTab> weakTab = page;
    auto announceLater = [weakSelf, weakTab] {
        Platform::postToMain([weakSelf, weakTab] {
            if (auto self = weakSelf.lock())
                self->announce(weakTab);
        });
    };
    auto recordLater = [weakSelf, weakTab] {
        Platform::postToMain([weakSelf, weakTab] {
            if (auto self = weakSelf.lock())
                self->record(weakTab);
        });
    };
    auto& connections = m_observers[page->tabID()];
    connections.add(page->signalChanged().connect([announceLater, recordLater](PageField field) {
        switch (field) {
        case PageField::Url:
            announceLater();
            break;
        case PageField::Title:
            announceLater();
            recordLater();
            break;
        case PageField::IsLoading:
            recordLater();
            announceLater();
            break;
        default:
            break;
        }
    }));
}

void DevBrowser::announce(const std::weak_ptr<DevBrowserTab>& weakTab) {
    if (m_session)
        tabsEvent(std::nullopt);
    if (m_suggestions)
        m_suggestions->neighboursChanged();
    auto page = weakTab.lock();
    auto observer = m_tabObserver.lock();
    if (page && observer)
        observer->tabChanged(*this, *page);
}

void DevBrowser::record(const std::weak_ptr<DevBrowserTab>& weakTab) {
    auto page = weakTab.lock();
    if (!page || page->isPrivate() || page->isLoading())
        return;
    // An error page, or what a site answered with an error status, is no
    // place to go back to: neither a visit nor a title for one.
    if (page->showsFailure())
        return;
    auto url = page->webViewURL();
    auto title = page->webViewTitle().value_or("");
    // A visit is one document shown (a reload is another): a download or a
    // failed load shows none. A title that comes with a new address (a page
    // that moved on by script) counts one too. A later title of the same page
    // retitles its visit without counting, so a page that retitles itself in
    // a loop stays one visit.
    auto& recorded = m_recorded[page->tabID()];
    const bool newVisit =
        std::exchange(recorded.documents, page->documentsShown()) != page->documentsShown() ||
        recorded.url != url;
    recorded.url = url;
    if (auto saved = newVisit ? suggestions().recordVisit(url, title) : suggestions().retitle(url, title);
        !saved)
        Platform::log(Platform::LogLevel::Warning,
                      "DevBrowser: couldn't save the history: " + saved.error().message);
    if (auto saved = favorites().updateTitles(url, title); !saved)
        Platform::log(Platform::LogLevel::Warning,
                      "DevBrowser: couldn't save the favorites: " + saved.error().message);
}

Favorites& DevBrowser::favorites() {
    if (!m_favorites)
        m_favorites = std::make_unique<Favorites>(m_settings, m_link->displayName());
    return *m_favorites;
}

AddressSuggestions& DevBrowser::suggestions() {
    if (!m_suggestions) {
        m_suggestions = std::make_unique<AddressSuggestions>(m_historySettings, m_dataFolder, m_clock,
                                                             m_link->displayName(), m_info.tld);
        m_suggestions->setBrowser(&m_tabsForSuggestions);
        m_suggestions->setLink(m_link.get());
        m_suggestions->setFavorites(&favorites());
        m_favoritesForSuggestions = favorites().signalItemsChanged().connect([this] {
            if (m_suggestions)
                m_suggestions->neighboursChanged();
        });
    }
    return *m_suggestions;
}

std::vector<OpenTabs::Tab> DevBrowser::TabsForSuggestions::openTabs() const {
    std::vector<Tab> tabs;
    for (const auto& t : m_browser.tabs())
        tabs.push_back(Tab{t->tabID(), t->webViewTitle().value_or(""), t->webViewURL(), t->isPrivate()});
    return tabs;
}

std::optional<TabOpened> DevBrowser::visibleOpened(const DevBrowserTab& page, const std::string& url,
                                                   const std::string& by) const {
    // A private tab is not announced at all; a tab on a site that agents may
    // not use is announced without its address, as the tab list shows it.
    if (page.isPrivate())
        return std::nullopt;
    std::string shown = url.empty() || page.mayUse(url) ? url : "";
    return TabOpened{page.tabID(), shown, by};
}

std::shared_ptr<DevBrowserTab> DevBrowser::openTab(std::optional<std::string> url, bool activateIt,
                                                   const std::string& opener, bool isPrivate) {
    auto page = makeTab(isPrivate);
    if (url)
        page->load(*url);
    if (activateIt)
        activate(page->tabID());
    if (m_session)
        tabsEvent(visibleOpened(*page, url.value_or(""), opener));
    return page;
}

void DevBrowser::activate(const std::string& tabID) {
    std::string previous = m_activeID;
    if (tabID != m_activeID) {
        m_activeID = tabID;
        m_activeChanged.emit();
    }
    if (m_session)
        pageEvent(previous, tabID);
    if (auto observer = m_tabObserver.lock()) {
        DevBrowserTab* before = tab(previous);
        observer->tabSelected(*this, activeTab(), before);
    }
}

void DevBrowser::select(const std::string& id) {
    if (!tab(id) || id == m_activeID)
        return;
    activate(id);
    if (m_session)
        tabsEvent(std::nullopt);
}

bool DevBrowser::closeTab(const std::string& id) {
    if (m_tabs.size() <= 1)
        return false;
    auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& t) { return t->tabID() == id; });
    if (it == m_tabs.end())
        return false;
    size_t index = static_cast<size_t>(it - m_tabs.begin());
    std::shared_ptr<DevBrowserTab> page = *it;
    auto tabs = m_tabs;
    tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(index));
    setTabs(std::move(tabs));

    if (auto url = page->url(); url && !page->isPrivate() && !page->isHeadless()) {
        m_closedTabs.push_back(*url);
        if (m_closedTabs.size() > MaxClosedTabs)
            m_closedTabs.erase(m_closedTabs.begin());
        m_closedTabsChanged.emit();
    }
    m_observers.erase(id);
    m_recorded.erase(id);
    m_personTabs.erase(id);
    if (m_waitingFront == id)
        m_waitingFront.reset();
    if (auto owner = m_owners.find(id); owner != m_owners.end()) {
        auto key = agentKey(owner->second);
        if (auto last = m_agentTabs.find(key); last != m_agentTabs.end() && last->second == id)
            m_agentTabs.erase(last);
        m_owners.erase(owner);
    }
    if (m_session)
        m_session->detach(id);
    if (auto observer = m_tabObserver.lock())
        observer->tabClosed(*this, *page);
    Platform::spawn(
        [](std::shared_ptr<DevBrowserTab> closing) -> Task<void> { co_await closing->shutDown(); }(page));
    if (id == m_activeID)
        activate(m_tabs[std::min(index, m_tabs.size() - 1)]->tabID());
    if (m_session)
        tabsEvent(std::nullopt);
    return true;
}

void DevBrowser::personTyped(const std::string& tabID) {
    m_lastPersonKey = m_clock.now();
    m_lastPersonTab = tabID;
    if (tab(tabID))
        m_personTabs.insert(tabID);
}

bool DevBrowser::personTypingIn(const std::string& tabID) const {
    return m_lastPersonKey && m_clock.now() - *m_lastPersonKey < PersonPause && m_lastPersonTab == tabID;
}

bool DevBrowser::personBusy() const {
    if (m_lastPersonKey && m_clock.now() - *m_lastPersonKey < PersonPause)
        return true;
    return m_personHolding && m_personHolding();
}

void DevBrowser::activateForAgent(const std::string& tabID) {
    if (!personBusy()) {
        m_waitingFront.reset();
        activate(tabID);
        return;
    }
    // The latest request wins; it is looked at again until the person pauses.
    m_waitingFront = tabID;
    if (m_frontWatch)
        return;
    m_frontWatch = true;
    [](std::weak_ptr<DevBrowser> weak, Platform::Clock& clock) -> Task<void> {
        while (true) {
            co_await clock.sleep(std::chrono::milliseconds(250), std::nullopt);
            auto self = weak.lock();
            if (!self)
                co_return;
            if (!self->m_waitingFront) {
                self->m_frontWatch = false;
                co_return;
            }
            if (self->personBusy())
                continue;
            self->m_frontWatch = false;
            std::string id = *std::exchange(self->m_waitingFront, std::nullopt);
            if (self->tab(id) && id != self->m_activeID) {
                self->activate(id);
                if (self->m_session)
                    self->tabsEvent(std::nullopt);
            }
            co_return;
        }
    }(weak_from_this(), m_clock)
                                                                      .spawn();
}

std::shared_ptr<DevBrowserTab> DevBrowser::reopenClosedTab() {
    if (m_closedTabs.empty())
        return nullptr;
    std::string url = m_closedTabs.back();
    m_closedTabs.pop_back();
    m_closedTabsChanged.emit();
    auto page = makeTab(false);
    page->load(url);
    activate(page->tabID());
    if (m_session)
        tabsEvent(visibleOpened(*page, url, "user"));
    return page;
}

void DevBrowser::reorderTabs(const std::vector<std::string>& ids) {
    std::vector<std::shared_ptr<DevBrowserTab>> ordered;
    for (const auto& id : ids) {
        auto it = std::find_if(m_tabs.begin(), m_tabs.end(), [&](const auto& t) { return t->tabID() == id; });
        if (it != m_tabs.end() && std::find(ordered.begin(), ordered.end(), *it) == ordered.end())
            ordered.push_back(*it);
    }
    for (const auto& t : m_tabs) {
        if (std::find(ordered.begin(), ordered.end(), t) == ordered.end())
            ordered.push_back(t);
    }
    if (ordered == m_tabs)
        return;
    setTabs(std::move(ordered));
    if (m_session)
        tabsEvent(std::nullopt);
}

void DevBrowser::setTabObserver(std::weak_ptr<TabObserver> observer) {
    m_tabObserver = std::move(observer);
    auto current = m_tabObserver.lock();
    if (!current)
        return;
    for (const auto& t : m_tabs)
        current->tabOpened(*this, *t);
    current->tabSelected(*this, activeTab(), nullptr);
}

std::vector<TabInfo> DevBrowser::tabList(const std::optional<AgentInfo>& agent) const {
    std::vector<TabInfo> list;
    for (const auto& t : m_tabs) {
        if (t->isPrivate())
            continue;
        TabInfo info;
        info.id = t->tabID();
        std::string url = t->shownURL().value_or("");
        if (t->mayUse(url)) {
            info.url = url;
            info.title = t->webViewTitle().value_or("");
        }
        info.loading = t->isLoading();
        info.active = t->tabID() == m_activeID;
        auto owner = m_owners.find(t->tabID());
        if (owner != m_owners.end())
            info.agent = owner->second;
        if (agent)
            info.mine = owner != m_owners.end() && agentKey(owner->second) == agentKey(*agent);
        list.push_back(std::move(info));
    }
    return list;
}

void DevBrowser::tabsEvent(std::optional<TabOpened> opened) {
    if (!m_session || !m_session->welcomed())
        return;
    m_session->send(Frame::tabs(tabList(std::nullopt), std::move(opened)));
}

void DevBrowser::pageEvent(const std::string& fromID, const std::string& toID) {
    if (!m_session || !m_session->welcomed())
        return;
    auto* to = tab(toID);
    if (!to)
        return;
    std::string url = to->shownURL().value_or("");
    std::string title = to->webViewTitle().value_or("");
    if (to->isPrivate() || !to->mayUse(url)) {
        url.clear();
        title.clear();
    }
    m_session->send(Frame::page(url, title, to->isLoading()));
    if (m_session->screencast) {
        std::weak_ptr<DevBrowserTab> from;
        std::weak_ptr<DevBrowserTab> target;
        for (const auto& t : m_tabs) {
            if (t->tabID() == fromID)
                from = t;
            if (t->tabID() == toID)
                target = t;
        }
        m_session->screencastTab = toID;
        Platform::spawn(moveScreencast(from, target, *m_session->screencast));
    }
}

Task<void> DevBrowser::moveScreencast(std::weak_ptr<DevBrowserTab> from, std::weak_ptr<DevBrowserTab> to,
                                      Trellik::JSONValue::Object params) {
    if (auto previous = from.lock())
        (void)co_await previous->execute(
            std::string(Trellik::methodName(Trellik::BrowserMethod::ScreencastStop)), {});
    if (auto next = to.lock())
        (void)co_await next->execute(
            std::string(Trellik::methodName(Trellik::BrowserMethod::ScreencastStart)), std::move(params));
}

void DevBrowser::assign(const std::string& tabID, const AgentInfo& agent) {
    m_owners[tabID] = agent;
    m_agentTabs[agentKey(agent)] = tabID;
    // An agent's own tab is fenced for its life; its calls that load or act
    // in it wait for that themselves.
    for (const auto& t : m_tabs)
        if (t->tabID() == tabID && !t->credentialsFenced())
            Platform::spawn([](std::shared_ptr<DevBrowserTab> owned) -> Task<void> {
                if (auto fenced = co_await owned->fenceCredentials(); !fenced)
                    Platform::log(Platform::LogLevel::Warning, "DevBrowser: " + fenced.error().message);
            }(t));
}

Task<void> DevBrowser::loadFenced(std::weak_ptr<DevBrowserTab> weak, std::string url) {
    auto tab = weak.lock();
    if (!tab)
        co_return;
    auto fenced = co_await tab->fenceCredentials();
    if (!fenced) {
        Platform::log(Platform::LogLevel::Warning, "DevBrowser: " + fenced.error().message);
        co_return;
    }
    tab->load(url);
}

std::optional<std::string> DevBrowser::lastTab(const AgentInfo& agent) const {
    auto it = m_agentTabs.find(agentKey(agent));
    if (it == m_agentTabs.end() || !tab(it->second))
        return std::nullopt;
    return it->second;
}

void DevBrowser::onPauseChanged() {
    if (m_pause.isPaused() && m_session)
        m_session->close();
}

} // namespace Fenwix
