#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Links/SiteTrust.h"
#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "FenwixBrowserKit/Page/PageDialog.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebViewDialogs.h"
#include "FenwixBrowserKit/Session/DevBrowserTab.h"
#include "Platform/Clock.h"
#include "Platform/GLibPtr.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"
#include "TrellikClient/TrellikClient.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _GTlsCertificate GTlsCertificate;

namespace Trellik {
class WebViewConfiguration;
}

namespace Fenwix {

class FenwixLink;

// What an agent is doing on a page, as the window's status line shows it.
struct AgentStatus {
    std::optional<Trellik::AgentInfo> agent;
    Trellik::AgentState state = Trellik::AgentState::Idle;
    std::optional<std::string> note;
    // Present only while a call is working.
    std::optional<std::string> method;
    bool operator==(const AgentStatus&) const = default;

    // The display name of the agent, "An agent" when none was named.
    std::string agentName() const;
};

// The page members that a window observes beyond the BrowserPage properties.
enum class PageField {
    LoadError,
    AgentConnected,
    BrowserID,
    AgentActivity,
    LastAgentActivity,
    AgentStatus,
    Review,
    IsPrivate,
    Dialog,
    Device,
    PageSize,
    ColorScheme,
    BlockedPatterns,
    ConsoleLog,
    NetworkLog,
    DevToolsVisible,
    FenwixPaneVisible,
    SitesPanelVisible,
    SearchPanelVisible,
};

// One local browser tab: a WebKit web view with its in-page agent client.
// The window drives it through BrowserPage and its own members; the dev
// browser through DevBrowserTab; agents through its client. Observers hear
// of a change only when a value really changed. Main thread only.
//
// Everything the page hands out (web-view signal handlers, the client's
// rules and hooks, its tasks) refers to the page through its lifetime token
// and does nothing once the page is gone.
class WebKitPage final : public BrowserPage, public DevBrowserTab {
  public:
    struct Review {
        std::string url;
        std::string note; // never empty
        bool operator==(const Review&) const = default;
    };
    struct ConsoleEntry {
        std::string id; // a fresh UUID for every entry
        Platform::Clock::Date time;
        std::string level;
        std::string text;
    };
    struct LastActivity {
        std::string method;
        Platform::Clock::Date at;
        bool operator==(const LastActivity&) const = default;
    };
    struct PageSize {
        double width = 0;
        double height = 0;
        bool operator==(const PageSize&) const = default;
    };
    // The response of the main document.
    struct DocumentResponse {
        std::string url;
        std::string mimeType;
        std::optional<int64_t> status;
        std::vector<std::pair<std::string, std::string>> headers;
        bool operator==(const DocumentResponse&) const = default;
    };
    // Where the page gets what is not its own: the "agentSites" setting and the clock of its timers.
    struct Services {
        Platform::Settings& settings;
        Platform::Clock& clock = Platform::Clock::system();
    };
    using Configure = std::function<void(Trellik::WebViewConfiguration&)>;

    // The link must outlive the page. The data store is prepared by the link.
    WebKitPage(FenwixLink& link, const FenwixInfo& info, Trellik::BrowserIdentity identity,
               std::shared_ptr<WebKitDataStore> dataStore, std::string tabID, Services services,
               Configure configure = {});
    ~WebKitPage() override;
    WebKitPage(const WebKitPage&) = delete;
    WebKitPage& operator=(const WebKitPage&) = delete;

    // A page with its own hub connection, made after the link's info is refreshed.
    static Platform::Task<Platform::Result<std::unique_ptr<WebKitPage>>>
    standalone(FenwixLink& link, Trellik::BrowserIdentity identity, std::shared_ptr<WebKitDataStore> dataStore,
               Services services, Configure configure = {});
    // The dev browser's factory: a persistent store for a normal tab, a fresh
    // ephemeral one for a private tab.
    static TabFactory tabFactory(Services services, Configure configure = {});

    // Told when one of the members of PageField changed.
    sigc::signal<void(PageField)>& signalFieldChanged() { return m_fieldChanged; }

    // BrowserPage
    std::optional<std::string> url() const override { return m_url; }
    std::string title() const override { return m_title; }
    bool isLoading() const override { return m_isLoading; }
    bool canGoBack() const override { return m_canGoBack; }
    bool canGoForward() const override { return m_canGoForward; }
    std::string tld() const override { return m_tld; }
    std::string engine() const override { return "webkit"; }
    std::optional<std::vector<uint8_t>> favicon() const override { return m_favicon; }
    void load(const std::string& url) override;
    void open(const std::string& text) override;
    void goBack() override;
    void goForward() override;
    void reload() override;

    // DevBrowserTab
    const std::string& tabID() const override { return m_tabID; }
    bool isPrivate() const override { return m_isPrivate; }
    std::optional<std::string> webViewURL() const override;
    std::optional<std::string> webViewTitle() const override;
    Trellik::Viewport viewSize() const override { return currentViewport(); }
    bool mayUse(const std::string& url) const override;
    bool isHeadless() const override { return m_client.identity().headless; }
    double pageZoom() const override;
    void setPageZoom(double factor) override;
    void reloadTab(bool fromOrigin) override { fromOrigin ? reloadFromOrigin() : reload(); }
    void historyBack() override { goBack(); }
    void historyForward() override { goForward(); }
    Platform::Task<void> shutDown() override;
    Platform::Task<void> serveAgent(std::shared_ptr<Trellik::TrellikTransport> transport) override;
    Platform::Task<Platform::Result<Trellik::JSONValue>> execute(const std::string& method,
                                                                 Trellik::JSONValue::Object params) override;
    Platform::Task<void> disconnectAgent() override;

    // Navigation state.
    const std::optional<std::string>& loadError() const { return m_loadError; }
    const std::optional<std::string>& fallback() const { return m_fallback; }
    const std::optional<std::string>& faviconHost() const { return m_faviconHost; }
    const std::optional<DocumentResponse>& documentResponse() const { return m_documentResponse; }
    const SiteTrust& trust() const { return m_trust; }
    void setPrivate(bool isPrivate);
    // The icon of the current site (the navigation sets it after each finished load).
    void setFavicon(std::optional<std::vector<uint8_t>> icon);

    // Agent activity.
    bool agentConnected() const { return m_agentConnected; }
    const std::optional<std::string>& browserID() const { return m_browserID; }
    const std::optional<std::string>& agentActivity() const { return m_agentActivity; }
    const std::optional<LastActivity>& lastAgentActivity() const { return m_lastAgentActivity; }
    const std::optional<AgentStatus>& agentStatus() const { return m_agentStatus; }
    const std::optional<Review>& review() const { return m_review; }
    const std::vector<ConsoleEntry>& consoleLog() const { return m_consoleLog; }
    const std::vector<Trellik::NetworkRequest>& networkLog() const { return m_networkLog; }
    const std::vector<Trellik::NetworkRequest>& resourceEntries() const { return m_resourceEntries; }
    int64_t callsInFlight() const { return m_callsInFlight; }
    const std::optional<AgentStatus>& hubSaid() const { return m_hubSaid; }
    void handle(const Trellik::TrellikClient::Event& event);
    void dismissReview();
    void clearLogs();
    static std::optional<std::string> activityPhrase(const AgentStatus& status);

    // The pending dialog the window answers.
    PendingDialog& dialogs() { return m_pendingDialog; }

    // Tools and emulation.
    const std::string& device() const { return m_device; }
    const std::optional<PageSize>& pageSize() const { return m_pageSize; }
    const std::string& colorScheme() const { return m_colorScheme; }
    const std::vector<std::string>& blockedPatterns() const { return m_blockedPatterns; }
    Platform::Task<Platform::Result<void>> setDevice(std::string name);
    void setPageSize(double width, double height);
    void applyColorScheme(const std::string& scheme);
    void setColorScheme(const std::string& scheme) { applyColorScheme(scheme); }
    Trellik::Viewport applyViewport(int64_t width, int64_t height);
    Trellik::Viewport currentViewport() const;
    Platform::Task<bool> find(std::string text, bool backwards);
    void clearFind();
    void print();
    Platform::Task<Platform::Result<void>> blockURLs(std::vector<std::string> patterns);
    Platform::Task<Platform::Result<AccessLog>> serverLog(int64_t lines);
    Platform::Task<Platform::Result<Trellik::JSONValue>> measurePerformance();
    void reloadFromOrigin();
    void reloadPage() { reload(); }
    void goBackCommand() { goBack(); }
    void goForwardCommand() { goForward(); }

    bool devToolsVisible() const { return m_devToolsVisible; }
    bool fenwixPaneVisible() const { return m_fenwixPaneVisible; }
    bool sitesPanelVisible() const { return m_sitesPanelVisible; }
    bool searchPanelVisible() const { return m_searchPanelVisible; }
    void setDevToolsVisible(bool visible);
    void setFenwixPaneVisible(bool visible);
    void setSitesPanelVisible(bool visible);
    void setSearchPanelVisible(bool visible);

    // Set by the page's owner.
    std::function<Trellik::Viewport(int64_t width, int64_t height)> resizeViewport;
    std::function<void(bool)> show;
    const std::function<void()>& close() const { return m_close; }
    void setClose(std::function<void()> close);

    // The page's own hub connection: replaces a running one.
    void connectToHub();
    bool hasHubConnection() const { return m_hubToken.has_value(); }
    // The hub connection's steps: it was lost; the companion's current info arrived with a transport.
    void noteHubLost();
    void adoptCompanion(const FenwixInfo& info);

    WebKitWebView* webView() const { return m_webView.get(); }
    Trellik::TrellikClient& client() { return m_client; }
    FenwixLink& link() { return m_link; }
    // The size the web view was made for: the identity's viewport, or 1280 by 800.
    Trellik::Viewport initialSize() const { return m_initialSize; }

  private:
    template <typename T> bool assign(T& member, T value, PageField field) {
        if (member == value)
            return false;
        member = std::move(value);
        m_fieldChanged.emit(field);
        return true;
    }
    template <typename T> bool assign(T& member, T value, PageProperty property) {
        if (member == value)
            return false;
        member = std::move(value);
        notifyChanged(property);
        return true;
    }
    void setTrust(const std::string& tld, const std::optional<std::string>& caPEM);
    void loadRequest(const std::string& url);
    void syncFromWebView();
    void observeWebView();

    // Navigation (WebKitPageNavigation.cpp).
    void connectNavigation();
    bool decideResponse(WebKitPolicyDecision* decision);
    void loadStarted();
    void loadCommitted();
    void loadFinished();
    bool loadFailed(const GError* error, const char* failingURI);
    bool tlsFailed(const char* failingURI, GTlsCertificate* certificate);
    void openWindow(const std::string& url);

    // Agent activity (WebKitPageAgent.cpp).
    void listenToClient();
    void setAgentStatus(std::optional<AgentStatus> status);
    void noteCallStarted(const std::string& method, const std::optional<Trellik::AgentInfo>& agent);
    void noteCallFinished(const std::string& method);
    void startSettle();
    void expireActivity(const std::string& method);
    void noteNetwork(const Trellik::NetworkRequest& request);
    bool reportsFrom(const Trellik::SecurityOrigin& origin) const;

    // Tools (WebKitPageTools.cpp).
    void installHooks();

    // Reset first when the page goes, so that nothing resumed meanwhile touches it.
    std::optional<Platform::Lifetime> m_lifetime{std::in_place};
    FenwixLink& m_link;
    Services m_services;
    std::string m_tabID;
    std::shared_ptr<WebKitDataStore> m_dataStore;
    sigc::signal<void(PageField)> m_fieldChanged;

    std::optional<std::string> m_url;
    std::string m_title;
    std::optional<std::vector<uint8_t>> m_favicon;
    std::optional<std::string> m_faviconHost;
    bool m_isLoading = false;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    std::string m_tld{FenwixInfo::DefaultTLD};
    std::optional<std::string> m_loadError;
    bool m_agentConnected = false;
    std::optional<std::string> m_browserID;
    std::optional<std::string> m_agentActivity;
    // Activities not expired yet, oldest first: when each expires and its method.
    std::deque<std::pair<Platform::Clock::Instant, std::string>> m_activityExpiries;
    std::optional<LastActivity> m_lastAgentActivity;
    std::optional<AgentStatus> m_agentStatus;
    int64_t m_callsInFlight = 0;
    std::optional<Platform::CancellationToken> m_statusTimer;
    std::optional<AgentStatus> m_hubSaid;
    std::optional<Review> m_review;
    bool m_isPrivate = false;
    std::string m_device = "desktop";
    std::optional<PageSize> m_pageSize;
    std::string m_colorScheme;
    std::vector<std::string> m_blockedPatterns;
    std::vector<ConsoleEntry> m_consoleLog;
    std::vector<Trellik::NetworkRequest> m_networkLog;
    bool m_devToolsVisible = false;
    bool m_fenwixPaneVisible = false;
    bool m_sitesPanelVisible = false;
    bool m_searchPanelVisible = false;
    std::function<void()> m_close;
    SiteTrust m_trust;
    std::optional<std::string> m_fallback;
    // The address whose failure WebKit is about to show as its own error page.
    std::optional<std::string> m_errorPageFor;
    std::optional<Platform::CancellationToken> m_hubToken;
    std::optional<Platform::CancellationToken> m_faviconToken;
    std::optional<DocumentResponse> m_documentResponse;
    std::vector<Trellik::NetworkRequest> m_resourceEntries;
    Trellik::Viewport m_initialSize;

    Trellik::TrellikClient m_client;
    Platform::GRef<WebKitWebView> m_webView;
    std::vector<Platform::SignalHandler> m_signals;
    PendingDialog m_pendingDialog;
    std::unique_ptr<WebViewDialogs> m_webViewDialogs;
};

} // namespace Fenwix
