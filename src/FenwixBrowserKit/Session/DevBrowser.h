#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowserTab.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "FenwixBrowserKit/Stores/Favorites.h"
#include "FenwixBrowserKit/Stores/OpenTabs.h"
#include "Platform/Clock.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"
#include "TrellikProtocol/Frame.h"

namespace Fenwix {

class HubSession;

// The opener agents hear for a tab the person opened.
inline constexpr const char* UserOpener = "user";

// The model of one destination Mac's browser: its tabs, the front tab, the
// recently closed tabs, which agent owns which tab, and its session with the
// Mac's agent hub. Main thread only. Always held in a shared_ptr: its tasks
// hold it weakly.
class DevBrowser : public std::enable_shared_from_this<DevBrowser> {
  public:
    static constexpr size_t MaxClosedTabs = 20;

    struct Dependencies {
        std::shared_ptr<FenwixLink> link;
        TabFactory makePage;
        AgentPause& pause;
        Platform::Clock& clock = Platform::Clock::system();
        std::shared_ptr<WebsiteDataStore> dataStore;
        // Where the Mac's history and favorites are kept: the settings and the
        // application's data folder (absent: the log lives in memory only).
        Platform::Settings& settings;
        std::optional<std::filesystem::path> dataFolder;
        // The visit lists and the names of the History files. Pages add to
        // them, so they live apart from `settings`: a page's activity never
        // puts the person's own settings at risk. Null: `settings`.
        Platform::Settings* history = nullptr;
    };

    // Refreshes the link, constructs the browser with that info and starts the hub connection.
    static Platform::Task<Platform::Result<std::shared_ptr<DevBrowser>>>
    make(Dependencies deps, Trellik::BrowserIdentity identity);
    // Constructs the browser (first tab, pause observer) without starting the hub connection.
    static std::shared_ptr<DevBrowser> create(Dependencies deps, FenwixInfo info,
                                              Trellik::BrowserIdentity identity);
    ~DevBrowser();

    DevBrowser(const DevBrowser&) = delete;
    DevBrowser& operator=(const DevBrowser&) = delete;

    const std::vector<std::shared_ptr<DevBrowserTab>>& tabs() const { return m_tabs; }
    const std::string& activeID() const { return m_activeID; }
    bool agentConnected() const { return m_agentConnected; }
    const std::optional<std::string>& browserID() const { return m_browserID; }
    const std::vector<std::string>& closedTabs() const { return m_closedTabs; }
    const std::map<std::string, Trellik::AgentInfo>& owners() const { return m_owners; }
    const FenwixInfo& info() const { return m_info; }
    const Trellik::BrowserIdentity& identity() const { return m_identity; }
    FenwixLink& link() const { return *m_link; }
    // The application's pause switch, which this browser follows.
    AgentPause& pause() const { return m_pause; }
    bool hasSession() const { return m_session != nullptr; }

    DevBrowserTab* tab(const std::string& id) const;
    DevBrowserTab& activeTab() const;

    std::shared_ptr<DevBrowserTab> makeTab(bool isPrivate);
    // `opener` is who opened the tab, as agents hear it: UserOpener for the person.
    std::shared_ptr<DevBrowserTab> openTab(std::optional<std::string> url, bool activate,
                                           const std::string& opener, bool isPrivate = false);
    void activate(const std::string& tabID);
    void select(const std::string& id);
    bool closeTab(const std::string& id);
    std::shared_ptr<DevBrowserTab> reopenClosedTab();
    void reorderTabs(const std::vector<std::string>& ids);

    void setTabObserver(std::weak_ptr<TabObserver> observer);

    // The Mac's visit history and suggestions, and its favorites, made on first use.
    AddressSuggestions& suggestions();
    Favorites& favorites();

    // The tab summaries that agents see, made for one calling agent (which
    // sets `mine`) or for none.
    std::vector<Trellik::TabInfo> tabList(const std::optional<Trellik::AgentInfo>& agent) const;
    void tabsEvent(std::optional<Trellik::TabOpened> opened);
    void pageEvent(const std::string& fromID, const std::string& toID);

    // The hub connection.
    void startHub();
    Platform::Task<void> shutDown();

    // The person at the keyboard, as the windows tell it. While the person
    // types (until PersonPause after the last key) or holds a popover, menu
    // or dialog open, a tab an agent opens or selects waits behind the front
    // tab and comes forward afterwards: an agent never takes the keys.
    static constexpr std::chrono::milliseconds PersonPause{2000};
    // A key the person typed or a click they made in the tab (its page or its address field).
    void personTyped(const std::string& tabID);
    // Whether a popover, menu or dialog of the person's is open (set by the windows).
    void setPersonHolding(std::function<bool()> holding) { m_personHolding = std::move(holding); }
    bool personBusy() const;
    // Whether the person's last key or click, less than PersonPause ago, was in the tab.
    bool personTypingIn(const std::string& tabID) const;
    // Whether the person has typed or clicked in the tab: it is theirs, not an agent's to take or close.
    bool personUses(const std::string& tabID) const { return m_personTabs.contains(tabID); }
    // The front tab an agent asked for: now, or once the person pauses.
    void activateForAgent(const std::string& tabID);
    const std::optional<std::string>& waitingFront() const { return m_waitingFront; }

    // Agent bookkeeping.
    void assign(const std::string& tabID, const Trellik::AgentInfo& agent);
    std::optional<std::string> lastTab(const Trellik::AgentInfo& agent) const;
    static std::string agentKey(const Trellik::AgentInfo& agent);

    // Observers of the model.
    sigc::signal<void()>& signalTabsChanged() { return m_tabsChanged; }
    sigc::signal<void()>& signalActiveChanged() { return m_activeChanged; }
    sigc::signal<void()>& signalAgentConnectedChanged() { return m_agentConnectedChanged; }
    sigc::signal<void()>& signalClosedTabsChanged() { return m_closedTabsChanged; }

  private:
    // The address suggestions see the tabs through this.
    class TabsForSuggestions final : public OpenTabs {
      public:
        explicit TabsForSuggestions(DevBrowser& browser) : m_browser(browser) {}
        std::vector<Tab> openTabs() const override;
        std::string activeID() const override { return m_browser.activeID(); }
        bool hasTab(const std::string& tabID) const override { return m_browser.tab(tabID) != nullptr; }
        void select(const std::string& tabID) override { m_browser.select(tabID); }

      private:
        DevBrowser& m_browser;
    };

    friend class HubSession;
    friend class CommandRouter;
    DevBrowser(Dependencies deps, FenwixInfo info, Trellik::BrowserIdentity identity);

    void setAgentConnected(bool connected);
    void setBrowserID(std::optional<std::string> id);
    void setTabs(std::vector<std::shared_ptr<DevBrowserTab>> tabs);
    void observeTab(const std::shared_ptr<DevBrowserTab>& tab);
    void announce(const std::weak_ptr<DevBrowserTab>& tab);
    void record(const std::weak_ptr<DevBrowserTab>& tab);
    void onPauseChanged();
    std::optional<Trellik::TabOpened> visibleOpened(const DevBrowserTab& tab, const std::string& url,
                                                    const std::string& by) const;
    void endSession(const std::shared_ptr<HubSession>& session);

    static Platform::Task<void> hubLoop(std::weak_ptr<DevBrowser> weak, Platform::CancellationToken cancel);
    static Platform::Task<bool> serve(std::shared_ptr<DevBrowser> self,
                                      std::shared_ptr<Trellik::TrellikTransport> transport);
    Platform::Task<void> handleFrame(Trellik::Frame frame, std::shared_ptr<HubSession> session);
    // Fences the tab, then loads `url` in it.
    static Platform::Task<void> loadFenced(std::weak_ptr<DevBrowserTab> tab, std::string url);
    static Platform::Task<void> moveScreencast(std::weak_ptr<DevBrowserTab> from,
                                               std::weak_ptr<DevBrowserTab> to,
                                               Trellik::JSONValue::Object params);

    std::shared_ptr<FenwixLink> m_link;
    TabFactory m_makePage;
    AgentPause& m_pause;
    Platform::Clock& m_clock;
    std::shared_ptr<WebsiteDataStore> m_dataStore;
    Platform::Settings& m_settings;
    std::optional<std::filesystem::path> m_dataFolder;
    Platform::Settings& m_historySettings;
    TabsForSuggestions m_tabsForSuggestions{*this};
    std::unique_ptr<Favorites> m_favorites;
    std::unique_ptr<AddressSuggestions> m_suggestions;
    Platform::ScopedConnection m_favoritesForSuggestions;

    std::vector<std::shared_ptr<DevBrowserTab>> m_tabs;
    std::string m_activeID = "t1";
    bool m_agentConnected = false;
    std::optional<std::string> m_browserID;
    FenwixInfo m_info;
    Trellik::BrowserIdentity m_identity;
    int64_t m_nextTab = 1;
    std::optional<Platform::CancellationToken> m_hubTask;
    std::shared_ptr<HubSession> m_session;
    std::map<std::string, Platform::ConnectionSet> m_observers;
    // Per tab: how many documents it had shown when the last visit was
    // counted, and the address of that visit.
    struct Recorded {
        uint64_t documents = 0;
        std::optional<std::string> url;
    };
    std::map<std::string, Recorded> m_recorded;
    Platform::ScopedConnection m_pauseObserver;
    std::weak_ptr<TabObserver> m_tabObserver;
    std::vector<std::string> m_closedTabs;
    std::map<std::string, Trellik::AgentInfo> m_owners;
    std::map<std::string, std::string> m_agentTabs;
    std::set<std::string> m_personTabs;
    std::optional<Platform::Clock::Instant> m_lastPersonKey;
    std::string m_lastPersonTab;
    std::function<bool()> m_personHolding;
    std::optional<std::string> m_waitingFront;
    bool m_frontWatch = false;

    sigc::signal<void()> m_tabsChanged;
    sigc::signal<void()> m_activeChanged;
    sigc::signal<void()> m_agentConnectedChanged;
    sigc::signal<void()> m_closedTabsChanged;
};

} // namespace Fenwix
