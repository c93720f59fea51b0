#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"
#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Links/SiteTrust.h"
#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "FenwixBrowserKit/Page/PageActivity.h"
#include "FenwixBrowserKit/Page/PageDialog.h"
#include "FenwixBrowserKit/Page/PageLoads.h"
#include "FenwixBrowserKit/Page/PageNavigation.h"
#include "FenwixBrowserKit/Page/PageTools.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebProcessWatch.h"
#include "FenwixBrowserKit/Page/WebViewDialogs.h"
#include "FenwixBrowserKit/Session/DevBrowserTab.h"
#include "Platform/Clock.h"
#include "Platform/GLibPtr.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"
#include "TrellikClient/TrellikClient.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Trellik {
class WebViewConfiguration;
}

namespace Fenwix {

class FenwixLink;

// One local browser tab: a WebKit web view with its in-page agent client.
// The window drives it through BrowserPage and its own members; the dev
// browser through DevBrowserTab; agents through its client. Observers hear
// of a change through the one signal signalChanged(), only when a value
// really changed. Main thread only.
//
// The page keeps what follows its web view; each other concern keeps its
// state in a collaborator of its own, which the page's members below reach:
// navigation (PageNavigation), agent activity (PageActivity), the developer's
// tools and emulation (PageTools), dialogs (PendingDialog, WebViewDialogs)
// and downloads (WebKitDownloads).
//
// Everything the page hands out (web-view signal handlers, the client's
// rules and hooks, its tasks) refers to the page, or to the collaborator that
// handed it out, through a lifetime token and does nothing once that is gone.
class WebKitPage final : public BrowserPage, public DevBrowserTab {
  public:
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
    standalone(FenwixLink& link, Trellik::BrowserIdentity identity,
               std::shared_ptr<WebKitDataStore> dataStore, Services services, Configure configure = {});
    // The dev browser's factory: a persistent store for a normal tab, a fresh
    // ephemeral one for a private tab.
    static TabFactory tabFactory(Services services, Configure configure = {});

    // The page's one change signal (BrowserPage's and DevBrowserTab's): names the member that changed.
    PageChangeSignal& signalChanged() override { return BrowserPage::signalChanged(); }

    // BrowserPage
    std::optional<std::string> url() const override { return m_url; }
    std::string title() const override { return m_title; }
    bool isLoading() const override { return m_isLoading; }
    uint64_t documentsShown() const override { return m_navigation.documentsShown(); }
    bool showsFailure() const override { return m_navigation.showsFailure(); }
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
    std::optional<std::string> shownURL() const override { return m_client.shownURL(); }
    std::optional<std::string> webViewTitle() const override;
    Trellik::Viewport viewSize() const override { return currentViewport(); }
    bool mayUse(const std::string& url) const override;
    bool isHeadless() const override { return m_client.identity().headless; }
    Platform::Task<Platform::Result<void>> fenceCredentials() override;
    bool credentialsFenced() const override { return m_credentialsFenced; }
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

    // Why the page's web process ended, until a load starts a new one; none
    // while it runs. Meanwhile the page keeps its last address and title.
    const std::optional<Trellik::WebProcessEnd>& webProcessEnd() const { return m_webProcessEnd; }
    // Whether the page's web process answers: false while a script of this
    // page, or of another page in the same process, keeps it busy for
    // seconds. It answers again when the script ends, or once the process
    // is ended.
    bool webProcessAnswering() const;
    // The person chose to wait for a process that does not answer, for a while.
    bool webProcessWaitedOn() const;
    void waitForWebProcess();
    // Ends the page's web process, and with it every page that runs in it:
    // each then stops and offers to reload.
    void endWebProcess();

    // Navigation state.
    PageNavigation& navigation() { return m_navigation; }
    const PageNavigation& navigation() const { return m_navigation; }
    const SiteTrust& trust() const { return m_trust; }
    const std::shared_ptr<WebKitDataStore>& dataStore() const { return m_dataStore; }
    void setPrivate(bool isPrivate);
    // The icon of the current site (the navigation sets it after each finished load).
    void setFavicon(std::optional<std::vector<uint8_t>> icon);

    // The loads of the shown document, as the engine reports them.
    PageLoads& loads() { return m_loads; }
    const PageLoads& loads() const { return m_loads; }

    // Agent activity.
    PageActivity& activity() { return m_activity; }
    const PageActivity& activity() const { return m_activity; }

    // The pending dialog the window answers.
    PendingDialog& dialogs() { return m_pendingDialog; }

    // Tools and emulation.
    PageTools& tools() { return m_tools; }
    const PageTools& tools() const { return m_tools; }
    Trellik::Viewport applyViewport(int64_t width, int64_t height);
    Trellik::Viewport currentViewport() const;
    Platform::Task<bool> find(std::string text, bool backwards);
    void clearFind();
    void print();
    Platform::Task<Platform::Result<AccessLog>> serverLog(int64_t lines);
    Platform::Task<Platform::Result<Trellik::JSONValue>> measurePerformance();
    void reloadFromOrigin();
    // Stops the load in progress, if any.
    void stopLoading() override;
    // Empties the memory, disk, offline-application and DOM caches of the
    // page's own network session, of every site and time; cookies and
    // storage stay. Other sessions (other destinations, other private tabs)
    // keep theirs. Reports nothing.
    void emptyCaches();

    // The page's DevTools, made on first use and kept for the page's life.
    DevToolsInspector& inspector();
    DevToolsInspector* inspectorIfMade() const { return m_inspector.get(); }

    // Set by the page's owner.
    std::function<Trellik::Viewport(int64_t width, int64_t height)> resizeViewport;
    // The size the page is given when it has no emulated size, by the view that shows it.
    std::function<std::optional<Trellik::Viewport>()> fullViewport;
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
        return assignField(signalChanged(), member, std::move(value), field);
    }
    void setTrust(const std::string& tld, const std::optional<std::string>& caPEM);
    void syncFromWebView();
    void observeWebView();
    void closeEngineMenus();
    void webProcessEnded(Trellik::WebProcessEnd end);
    // Whether a reload would find nothing to load: the view's process ended
    // and its history has no current entry (its page came from no load).
    bool reloadNeedsAddress() const;
    bool reportsFrom(const Trellik::SecurityOrigin& origin) const;
    // The sites agents may use, as the credential fence reads them.
    CredentialFence::Sites agentSites() const;
    // The client's rules and hooks (WebKitPageTools.cpp).
    void installHooks();

    // Reset first when the page goes, so that nothing resumed meanwhile touches it.
    std::optional<Platform::Lifetime> m_lifetime{std::in_place};
    FenwixLink& m_link;
    Services m_services;
    std::string m_tabID;
    std::shared_ptr<WebKitDataStore> m_dataStore;

    // What follows the web view.
    std::optional<std::string> m_url;
    std::string m_title;
    std::optional<std::vector<uint8_t>> m_favicon;
    bool m_isLoading = false;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    std::optional<Trellik::WebProcessEnd> m_webProcessEnd;
    std::string m_tld{FenwixInfo::DefaultTLD};
    SiteTrust m_trust;
    bool m_isPrivate = false;
    std::function<void()> m_close;
    bool m_credentialsFenced = false;
    Platform::ScopedConnection m_agentSitesWatch;
    std::optional<Platform::CancellationToken> m_hubToken;
    Trellik::Viewport m_initialSize;

    Trellik::TrellikClient m_client;
    PageActivity m_activity;
    PageTools m_tools;
    Platform::GRef<WebKitWebView> m_webView;
    std::vector<Platform::SignalHandler> m_signals;
    PageNavigation m_navigation;
    PageLoads m_loads;
    PendingDialog m_pendingDialog;
    std::unique_ptr<WebViewDialogs> m_webViewDialogs;
    std::shared_ptr<DevToolsInspector> m_inspector;
    // Last: it goes first, before anything it asks about.
    std::unique_ptr<WebProcessWatch> m_processWatch;
};

} // namespace Fenwix
