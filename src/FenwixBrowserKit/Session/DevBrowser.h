#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowserTab.h"
#include "Platform/Clock.h"
#include "Platform/Task.h"
#include "TrellikProtocol/Frame.h"

namespace Fenwix {

class HubSession;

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
        // The Mac's history and favorites; none for a browser that keeps no history.
        std::shared_ptr<TabRecorder> recorder;
    };

    // Refreshes the link, constructs the browser with that info and starts the hub connection.
    static Platform::Task<Platform::Result<std::shared_ptr<DevBrowser>>> make(Dependencies deps,
                                                                             Trellik::BrowserIdentity identity);
    // Constructs the browser (first tab, pause observer) without starting the hub connection.
    static std::shared_ptr<DevBrowser> create(Dependencies deps, FenwixInfo info, Trellik::BrowserIdentity identity);
    ~DevBrowser();

    DevBrowser(const DevBrowser&) = delete;
    DevBrowser& operator=(const DevBrowser&) = delete;

    const std::vector<std::shared_ptr<DevBrowserTab>>& tabs() const { return m_tabs; }
    const std::string& activeID() const { return m_activeID; }
    bool agentConnected() const { return m_agentConnected; }
    const std::optional<std::string>& browserID() const { return m_browserID; }
    const std::vector<std::string>& closedTabs() const { return m_closedTabs; }
    const std::map<std::string, Trellik::AgentInfo>& owners() const { return m_owners; }
    const std::map<std::string, std::string>& agentTabs() const { return m_agentTabs; }
    const FenwixInfo& info() const { return m_info; }
    const Trellik::BrowserIdentity& identity() const { return m_identity; }
    FenwixLink& link() const { return *m_link; }
    bool hasSession() const { return m_session != nullptr; }

    DevBrowserTab* tab(const std::string& id) const;
    DevBrowserTab& activeTab() const;

    std::shared_ptr<DevBrowserTab> makeTab(bool isPrivate);
    std::shared_ptr<DevBrowserTab> openTab(std::optional<std::string> url, bool activate, const std::string& opener,
                                           bool isPrivate = false);
    void activate(const std::string& tabID);
    void select(const std::string& id);
    bool closeTab(const std::string& id);
    std::shared_ptr<DevBrowserTab> reopenClosedTab();
    void reorderTabs(const std::vector<std::string>& ids);

    void setTabObserver(std::weak_ptr<TabObserver> observer);

    // The tab summaries that agents see, made for one calling agent (which
    // sets `mine`) or for none.
    std::vector<Trellik::TabInfo> tabList(const std::optional<Trellik::AgentInfo>& agent) const;
    void tabsEvent(std::optional<Trellik::TabOpened> opened);
    void pageEvent(const std::string& fromID, const std::string& toID);

    // The hub connection.
    void startHub();
    Platform::Task<void> shutDown();

    // Agent bookkeeping.
    void assign(const std::string& tabID, const Trellik::AgentInfo& agent);
    std::optional<std::string> lastTab(const Trellik::AgentInfo& agent) const;
    static std::string agentKey(const Trellik::AgentInfo& agent);

    // Observers of the model.
    sigc::signal<void()>& signalTabsChanged() { return m_tabsChanged; }
    sigc::signal<void()>& signalActiveChanged() { return m_activeChanged; }
    sigc::signal<void()>& signalAgentConnectedChanged() { return m_agentConnectedChanged; }
    sigc::signal<void()>& signalBrowserIDChanged() { return m_browserIDChanged; }
    sigc::signal<void()>& signalClosedTabsChanged() { return m_closedTabsChanged; }
    sigc::signal<void()>& signalOwnersChanged() { return m_ownersChanged; }

private:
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
    static Platform::Task<void> moveScreencast(std::weak_ptr<DevBrowserTab> from, std::weak_ptr<DevBrowserTab> to,
                                               Trellik::JSONValue::Object params);

    std::shared_ptr<FenwixLink> m_link;
    TabFactory m_makePage;
    AgentPause& m_pause;
    Platform::Clock& m_clock;
    std::shared_ptr<WebsiteDataStore> m_dataStore;
    std::shared_ptr<TabRecorder> m_recorder;

    std::vector<std::shared_ptr<DevBrowserTab>> m_tabs;
    std::string m_activeID = "t1";
    bool m_agentConnected = false;
    std::optional<std::string> m_browserID;
    FenwixInfo m_info;
    Trellik::BrowserIdentity m_identity;
    int64_t m_nextTab = 1;
    std::optional<Platform::CancellationToken> m_hubTask;
    std::shared_ptr<HubSession> m_session;
    std::map<std::string, std::vector<sigc::connection>> m_observers;
    sigc::connection m_pauseObserver;
    std::weak_ptr<TabObserver> m_tabObserver;
    std::vector<std::string> m_closedTabs;
    std::map<std::string, Trellik::AgentInfo> m_owners;
    std::map<std::string, std::string> m_agentTabs;

    sigc::signal<void()> m_tabsChanged;
    sigc::signal<void()> m_activeChanged;
    sigc::signal<void()> m_agentConnectedChanged;
    sigc::signal<void()> m_browserIDChanged;
    sigc::signal<void()> m_closedTabsChanged;
    sigc::signal<void()> m_ownersChanged;
};

} // namespace Fenwix
