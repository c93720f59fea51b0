// The page object: construction, its web view, and keeping in step with it.
#include "FenwixBrowserKit/Page/WebKitPage.h"

#include <webkit/webkit.h>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/AddressBar.h"
#include "FenwixBrowserKit/Page/WebKitDownloads.h"
#include "FenwixBrowserKit/Session/AgentSites.h"
#include "FenwixBrowserKit/Widgets/Popovers.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
#include "Platform/WebURL.h"
#include "TrellikClient/ScriptBridge.h"
#include "TrellikClient/WebViewConfiguration.h"

namespace Fenwix {

namespace {

constexpr int64_t DefaultWidth = 1280;
constexpr int64_t DefaultHeight = 800;
// DevTools' in-page agent posts its protocol messages to this handler.
constexpr const char* InspectorHandler = "fenwixCDP";

std::optional<std::string> text(const char* value) {
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The page's own client command "screenshot": the "png" member of its answer.
Platform::Task<Platform::Result<std::string>> capturePNG(Trellik::TrellikClient& client,
                                                         std::weak_ptr<char> alive, bool fullPage) {
    if (alive.expired())
        co_return Platform::Error{"DevTools", 1, "couldn't take the screenshot"};
    Trellik::JSONValue::Object params{{"fullPage", Trellik::JSONValue(fullPage)}};
    auto result = co_await client.execute("screenshot", std::move(params));
    if (!result)
        co_return result.error();
    std::string png;
    if (const auto* object = result->objectValue())
        if (auto member = object->find("png"); member != object->end())
            if (const auto* text = member->second.stringValue())
                png = *text;
    co_return png;
}

} // namespace

WebKitPage::WebKitPage(FenwixLink& link, const FenwixInfo& info, Trellik::BrowserIdentity identity,
                       std::shared_ptr<WebKitDataStore> dataStore, std::string tabID, Services services,
                       Configure configure)
    : m_link(link), m_services(services), m_tabID(std::move(tabID)), m_dataStore(std::move(dataStore)),
      m_client(std::move(identity)), m_activity(signalChanged(), m_services.clock),
      m_tools(signalChanged(), m_client), m_navigation(*this), m_loads(m_services.clock) {
    Platform::assertMainThread("WebKitPage");
    if (!m_dataStore)
        m_dataStore = WebKitDataStore::ephemeral();
    m_tld = info.tld;
    setTrust(info.tld, info.caPEM);
    m_link.prepare(m_dataStore);
    // Downloads of a non-persistent store are private ones.
    WebKitDownloads::shared().watch(m_dataStore->session(), m_dataStore->isEphemeral());

    Trellik::WebViewConfiguration configuration(m_dataStore->session());
    webkit_settings_set_enable_fullscreen(configuration.settings(), TRUE);
    m_client.install(configuration);
    // DevTools' agent in every page. Its messages come through the relay of
    // their frame in the client's own world, where alone the handler exists,
    // so that a subframe cannot pass for the main frame.
    if (auto agent = DevToolsInspector::pageScript())
        webkit_user_content_manager_add_script(configuration.userContentManager(), agent.get());
    webkit_user_content_manager_register_script_message_handler(
        configuration.userContentManager(), InspectorHandler, Trellik::TrellikClient::contentWorld);
    struct Relay {
        std::weak_ptr<char> alive;
        WebKitPage* page;
    };
    m_signals.emplace_back(
        configuration.userContentManager(),
        g_signal_connect_data(
            configuration.userContentManager(), "script-message-received::fenwixCDP",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                auto* relay = static_cast<Relay*>(data);
                if (relay->alive.expired() || !relay->page->m_inspector ||
                    !relay->page->m_inspector->loaded())
                    return;
                auto json = Trellik::ScriptBridge::messageText(value, DevToolsInspector::MostRelayedLength);
                if (!json)
                    return;
                if (auto text = DevToolsInspector::relayedText(*json))
                    relay->page->m_inspector->fromPage(*text);
            }),
            new Relay{m_lifetime->watch(), this},
            [](gpointer data, GClosure*) { delete static_cast<Relay*>(data); }, GConnectFlags(0)));
    if (configure)
        configure(configuration);

    const auto& viewport = m_client.identity().viewport;
    m_initialSize =
        viewport.width > 0 && viewport.height > 0 ? viewport : Trellik::Viewport{DefaultWidth, DefaultHeight};
    m_webView = configuration.createWebView(m_dataStore->pageViewToShareWith());
    // Only a script dialog makes a process wait on the person; a process
    // still to start (a view that never loaded) has nothing to answer.
    m_processWatch = std::make_unique<WebProcessWatch>(
        m_webView.get(),
        [this] {
            return !m_webProcessEnd && !m_pendingDialog.dialog() && webkit_web_view_get_uri(m_webView.get());
        },
        [this] { notifyChanged(PageField::WebProcessAnswering); });
    m_dataStore->addPageView(m_webView.get(), [this] { return webProcessAnswering(); });
    gtk_widget_set_hexpand(GTK_WIDGET(m_webView.get()), TRUE);
    gtk_widget_set_vexpand(GTK_WIDGET(m_webView.get()), TRUE);
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(m_webView.get()), TRUE);
    // For the back and forward swipe WebKit pictures the page at each
    // navigation, through the view's window: a view in no window (a tab whose
    // window closed with a load in flight, a tab on its way to another window)
    // crashed it there. The swipe needs a window anyway.
    auto followWindow = +[](GtkWidget* view, GParamSpec*, gpointer) {
        GtkRoot* root = gtk_widget_get_root(view);
        webkit_settings_set_enable_back_forward_navigation_gestures(
            webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), root && GTK_IS_WINDOW(root));
    };
    followWindow(GTK_WIDGET(m_webView.get()), nullptr, nullptr);
    m_signals.emplace_back(m_webView.get(), g_signal_connect(m_webView.get(), "notify::root",
                                                             G_CALLBACK(followWindow), nullptr));

    auto alive = m_lifetime->watch();
    m_client.setAgentsMayUse([alive, this](const std::string& url) {
        return !alive.expired() && AgentSites::allows(url, m_tld, m_services.settings);
    });
    m_client.setReportsFrom([alive, this](const Trellik::SecurityOrigin& origin) {
        return !alive.expired() && reportsFrom(origin);
    });
    // The client sees every policy decision before the navigation makes it.
    m_client.attach(m_webView.get());
    m_navigation.connect(m_webView.get());
    m_loads.connect(m_webView.get());
    m_webViewDialogs = std::make_unique<WebViewDialogs>(m_webView.get(), m_pendingDialog, isHeadless());
    // A tab agents work in signs in to no site they may not use; a sign-in
    // anywhere else first keeps such tabs off that site.
    m_webViewDialogs->maySignIn = [alive, this](const std::string& host) {
        return !alive.expired() &&
               (!m_credentialsFenced ||
                AgentSites::matches(host, m_tld, AgentSites::patterns(m_services.settings)));
    };
    // WebKitGTK does not say which frame asks: the page's host only when no
    // frame of its document is of another origin, else the dialog names
    // nobody. Never WebKit's own address, which a load under way has
    // already moved to its next page.
    m_webViewDialogs->askerHost = [alive, this]() -> std::string {
        if (alive.expired() || m_client.hasForeignFrames())
            return {};
        auto shown = m_client.shownURL();
        return shown ? Platform::WebURL::hostOf(*shown).value_or("") : "";
    };
    m_webViewDialogs->beforeSignIn = [store = m_dataStore](std::string host) {
        return store->credentialFence().signingIn(std::move(host));
    };
    m_pendingDialog.signalChanged().connect([this] { notifyChanged(PageField::Dialog); });
    installHooks();
    observeWebView();
    m_activity.listen(m_client);
    m_loads.onChange = [alive, this](const PageLoads::Entry& entry) {
        if (!alive.expired() && m_inspector)
            m_inspector->loadChanged(entry.load);
    };
}

DevToolsInspector& WebKitPage::inspector() {
    Platform::assertMainThread("WebKitPage::inspector");
    if (m_inspector)
        return *m_inspector;
    auto alive = m_lifetime->watch();
    auto capture = [alive, this](bool fullPage) { return capturePNG(m_client, alive, fullPage); };
    m_inspector = DevToolsInspector::make(m_webView.get(), std::move(capture), m_services.clock);
    m_inspector->setLoads(
        [alive, this]() {
            std::vector<NetworkLoad> loads;
            if (alive.expired())
                return loads;
            loads.reserve(m_loads.entries().size());
            for (const auto& entry : m_loads.entries())
                loads.push_back(entry->load);
            return loads;
        },
        [alive, this](int64_t number) {
            const auto* entry = alive.expired() ? nullptr : m_loads.find(number);
            return entry ? entry->resource : Platform::GRef<WebKitWebResource>();
        });
    return *m_inspector;
}

WebKitPage::~WebKitPage() {
    m_lifetime.reset();
    m_agentSitesWatch.disconnect();
    m_dataStore->credentialFence().release(webkit_web_view_get_user_content_manager(m_webView.get()));
    // Tasks of the page stop at their next step; these end the ones that wait.
    if (m_hubToken)
        m_hubToken->cancel();
    if (m_webViewDialogs)
        m_webViewDialogs->shutDown();
    // The view's owner (its window) may let it go only after the page, and
    // WebKit's own pending work (a script call, a load) can hold it past
    // both. A view left without its page and window that way is still sent
    // the web process's messages, and WebKit crashes handling them. A page
    // alone in its store therefore ends its web process itself: WebKit then
    // fails what is pending at once and the view goes with its last owner.
    // Nothing of the page hears of that ending. Other open pages of the store
    // may run in the same process, and ending it would end theirs: the view
    // only stops its load then, and the process answers what is pending.
    // A process that does not answer is ended all the same: its other pages
    // are as frozen as this one, which it may never let go of; ended, they
    // offer to reload, and nothing keeps spinning for a tab that is gone.
    const bool answering = webProcessAnswering();
    m_processWatch.reset();
    m_navigation.disconnect();
    m_loads.disconnect();
    m_signals.clear();
    if (m_dataStore->removePageView(m_webView.get()) && answering)
        webkit_web_view_stop_loading(m_webView.get());
    else
        webkit_web_view_terminate_web_process(m_webView.get());
}

bool WebKitPage::webProcessAnswering() const {
    return !m_processWatch || m_processWatch->answering();
}

bool WebKitPage::webProcessWaitedOn() const {
    return m_processWatch && m_processWatch->waitedOn();
}

void WebKitPage::waitForWebProcess() {
    if (m_processWatch)
        m_processWatch->wait();
}

void WebKitPage::endWebProcess() {
    webkit_web_view_terminate_web_process(m_webView.get());
}

void WebKitPage::setTrust(const std::string& tld, const std::optional<std::string>& caPEM) {
    std::optional<Certificate> anchor;
    if (caPEM)
        anchor = certificateFromPEM(*caPEM);
    m_trust = SiteTrust{tld, std::move(anchor)};
}

void WebKitPage::setPrivate(bool isPrivate) {
    assign(m_isPrivate, isPrivate, PageField::IsPrivate);
}

// Default cache policy; WebKitGTK's own time-out stands in for the 60
// seconds, as its requests take none.
void WebKitPage::load(const std::string& url) {
    Platform::assertMainThread("WebKitPage::load");
    m_navigation.setFallback(std::nullopt);
    webkit_web_view_load_uri(m_webView.get(), url.c_str());
}

void WebKitPage::open(const std::string& text) {
    auto url = AddressBar::url(text, m_tld);
    if (!url)
        return;
    load(*url);
    m_navigation.setFallback(AddressBar::fallback(*url, text, m_tld));
}

void WebKitPage::goBack() {
    if (webkit_web_view_can_go_back(m_webView.get()))
        webkit_web_view_go_back(m_webView.get());
}

void WebKitPage::goForward() {
    if (webkit_web_view_can_go_forward(m_webView.get()))
        webkit_web_view_go_forward(m_webView.get());
}

bool WebKitPage::reloadNeedsAddress() const {
    return m_webProcessEnd && m_url &&
           !webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(m_webView.get()));
}

// A view whose web process ended reloads its history's current entry in a new process.
void WebKitPage::reload() {
    if (reloadNeedsAddress())
        load(*m_url);
    else
        webkit_web_view_reload(m_webView.get());
}

void WebKitPage::reloadFromOrigin() {
    if (reloadNeedsAddress())
        load(*m_url);
    else
        webkit_web_view_reload_bypass_cache(m_webView.get());
}

double WebKitPage::pageZoom() const {
    return webkit_web_view_get_zoom_level(m_webView.get());
}

void WebKitPage::setPageZoom(double factor) {
    webkit_web_view_set_zoom_level(m_webView.get(), factor);
}

// WebKit empties a view's address and title when its web process ends: the
// page's own, kept from before, stand for them until a load starts a new one.
std::optional<std::string> WebKitPage::webViewURL() const {
    if (m_webProcessEnd)
        return m_url;
    auto uri = text(webkit_web_view_get_uri(m_webView.get()));
    if (uri && uri->empty())
        return std::nullopt;
    return uri;
}

std::optional<std::string> WebKitPage::webViewTitle() const {
    if (m_webProcessEnd)
        return m_title.empty() ? std::nullopt : std::optional<std::string>(m_title);
    return text(webkit_web_view_get_title(m_webView.get()));
}

bool WebKitPage::mayUse(const std::string& url) const {
    return m_client.mayUse(url);
}

// The five properties the page copies; each notification only schedules the
// copy, so one change that fires several of them is copied on the main loop.
void WebKitPage::observeWebView() {
    static constexpr const char* properties[] = {"notify::uri", "notify::title", "notify::is-loading"};
    auto onNotify = +[](GObject*, GParamSpec*, gpointer self) {
        auto* page = static_cast<WebKitPage*>(self);
        Platform::postToMain([alive = page->m_lifetime->watch(), page] {
            if (!alive.expired())
                page->syncFromWebView();
        });
    };
    for (const char* property : properties)
        m_signals.emplace_back(m_webView.get(),
                               g_signal_connect(m_webView.get(), property, G_CALLBACK(onNotify), this));
    // Back and forward availability changes with the history list.
    WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(m_webView.get());
    m_signals.emplace_back(
        list, g_signal_connect(list, "changed",
                               G_CALLBACK(+[](WebKitBackForwardList*, gpointer, GList*, gpointer self) {
                                   auto* page = static_cast<WebKitPage*>(self);
                                   Platform::postToMain([alive = page->m_lifetime->watch(), page] {
                                       if (!alive.expired())
                                           page->syncFromWebView();
                                   });
                               }),
                               this));
    // Told before WebKit empties the view's address and title: they are kept from here on.
    m_signals.emplace_back(
        m_webView.get(),
        g_signal_connect(
            m_webView.get(), "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                static_cast<WebKitPage*>(self)->webProcessEnded(Trellik::webProcessEndOf(int(reason)));
            }),
            this));
    // A load is what starts a new web process.
    m_signals.emplace_back(
        m_webView.get(),
        g_signal_connect(m_webView.get(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                             auto* page = static_cast<WebKitPage*>(self);
                             if (event == WEBKIT_LOAD_STARTED)
                                 page->assign(page->m_webProcessEnd, std::optional<Trellik::WebProcessEnd>(),
                                              PageField::WebProcessEnd);
                             // A load may move the page to another process, which the old one's question
                             // never reaches.
                             if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED)
                                 if (page->m_processWatch)
                                     page->m_processWatch->forgetQuestion();
                             if (event == WEBKIT_LOAD_COMMITTED)
                                 page->closeEngineMenus();
                         }),
                         this));
}

void WebKitPage::closeEngineMenus() {
    // The engine's own menus over the page (its context menu, a select's
    // list) are popovers of the view and act on the document they were
    // opened for: when another document takes its place, say one an agent
    // loaded under the person's open menu, they go with the old one.
    closePopoversIn(GTK_WIDGET(m_webView.get()));
}

void WebKitPage::webProcessEnded(Trellik::WebProcessEnd end) {
    // What the view showed last, before WebKit's notifications of its emptying are copied.
    syncFromWebView();
    assign(m_webProcessEnd, std::optional<Trellik::WebProcessEnd>(end), PageField::WebProcessEnd);
    if (m_processWatch)
        m_processWatch->forgetQuestion();
    if (m_inspector)
        m_inspector->pageEnded();
}

void WebKitPage::syncFromWebView() {
    assign(m_url, webViewURL(), PageField::Url);
    assign(m_title, webViewTitle().value_or(""), PageField::Title);
    assign(m_isLoading, bool(webkit_web_view_is_loading(m_webView.get())), PageField::IsLoading);
    assign(m_canGoBack, bool(webkit_web_view_can_go_back(m_webView.get())), PageField::CanGoBack);
    assign(m_canGoForward, bool(webkit_web_view_can_go_forward(m_webView.get())), PageField::CanGoForward);
}

void WebKitPage::setFavicon(std::optional<std::vector<uint8_t>> icon) {
    assign(m_favicon, std::move(icon), PageField::Favicon);
}

CredentialFence::Sites WebKitPage::agentSites() const {
    return {m_tld, AgentSites::patterns(m_services.settings)};
}

Platform::Task<Platform::Result<void>> WebKitPage::fenceCredentials() {
    if (m_credentialsFenced)
        co_return Platform::Result<void>{};
    auto alive = m_lifetime->watch();
    auto store = m_dataStore;
    auto manager = Platform::retainGRef(webkit_web_view_get_user_content_manager(m_webView.get()));
    auto fenced = co_await store->credentialFence().fence(manager.get(), agentSites());
    if (alive.expired())
        co_return Platform::errorOf(Trellik::CommandError::Failed, "the tab was closed");
    if (!fenced) {
        Platform::log(Platform::LogLevel::Warning,
                      "WebKitPage: couldn't keep the person's credentials off the tab: " +
                          fenced.error().message);
        co_return Platform::errorOf(
            Trellik::CommandError::Failed,
            "the browser couldn't keep the person's sign-ins from this tab, so agents "
            "can't act in it");
    }
    m_client.noteCredentialsFenced();
    if (!std::exchange(m_credentialsFenced, true)) {
        // The person's allowed sites change: the tab follows them.
        m_agentSitesWatch = m_services.settings.observe(AgentSites::SettingsKey, [alive, this] {
            if (alive.expired())
                return;
            Platform::spawn([](std::shared_ptr<WebKitDataStore> store,
                               CredentialFence::Sites sites) -> Platform::Task<void> {
                if (auto updated = co_await store->credentialFence().update(std::move(sites)); !updated)
                    Platform::log(Platform::LogLevel::Warning,
                                  "WebKitPage: couldn't follow the allowed sites: " +
                                      updated.error().message);
            }(m_dataStore, agentSites()));
        });
    }
    co_return Platform::Result<void>{};
}

bool WebKitPage::reportsFrom(const Trellik::SecurityOrigin& origin) const {
    return AgentSites::matches(origin.host, m_tld, AgentSites::patterns(m_services.settings));
}

Platform::Task<void> WebKitPage::serveAgent(std::shared_ptr<Trellik::TrellikTransport> transport) {
    (void)co_await m_client.run(std::move(transport));
}

Platform::Task<Platform::Result<Trellik::JSONValue>> WebKitPage::execute(const std::string& method,
                                                                         Trellik::JSONValue::Object params) {
    return m_client.execute(method, std::move(params));
}

Platform::Task<void> WebKitPage::disconnectAgent() {
    if (m_hubToken) {
        m_hubToken->cancel();
        m_hubToken.reset();
    }
    m_client.disconnect();
    co_return;
}

Platform::Task<void> WebKitPage::shutDown() {
    Platform::assertMainThread("WebKitPage::shutDown");
    if (m_hubToken) {
        m_hubToken->cancel();
        m_hubToken.reset();
    }
    // A dialog still waiting would keep WebKit's request, and with it the
    // web view, alive: it is answered "cancel".
    m_webViewDialogs->shutDown();
    m_pendingDialog.cancel();
    m_client.disconnect();
    m_activity.noteDisconnected();
    co_return;
}

TabFactory WebKitPage::tabFactory(Services services, Configure configure) {
    return
        [services, configure](FenwixLink& link, const TabRequest& request) -> std::shared_ptr<DevBrowserTab> {
            std::shared_ptr<WebKitDataStore> store;
            if (!request.isPrivate)
                store = std::dynamic_pointer_cast<WebKitDataStore>(request.dataStore);
            // A private tab, or a store that is not WebKit's, gets a store of its own that keeps nothing.
            if (!store)
                store = WebKitDataStore::ephemeral();
            auto page = std::make_shared<WebKitPage>(link, request.info, request.identity, std::move(store),
                                                     request.tabID, services, configure);
            page->setPrivate(request.isPrivate);
            return page;
        };
}

} // namespace Fenwix
