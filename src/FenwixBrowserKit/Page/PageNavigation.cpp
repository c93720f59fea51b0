// How a page navigates once a load started: policies, the retry of a typed
// address, failures, the dev sites' certificates, new windows and icons.
#include "FenwixBrowserKit/Page/PageNavigation.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <webkit/webkit.h>

#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"
#include "FenwixBrowserKit/Page/FaviconFetch.h"
#include "FenwixBrowserKit/Page/SiteTrustCheck.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/Log.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace Fenwix {

namespace {

// Whether a cache record's name (a host or a registrable domain) is the host's own.
bool recordBelongsTo(const std::string& name, const std::string& host) {
    return !name.empty() && (name == host || host.ends_with("." + name));
}

Platform::Task<void> purgeThenAllow(Platform::GRef<WebKitPolicyDecision> decision,
                                    Platform::GRef<WebKitWebsiteDataManager> manager,
                                    std::set<std::string> hosts) {
    const auto types = WebKitWebsiteDataTypes(
        WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE | WEBKIT_WEBSITE_DATA_DOM_CACHE);
    auto fetched = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_website_data_manager_fetch(manager.get(), types, nullptr, callback, data);
    });
    GList* records = webkit_website_data_manager_fetch_finish(manager.get(), fetched.get(), nullptr);
    GList* matching = nullptr;
    for (GList* item = records; item; item = item->next) {
        auto* record = static_cast<WebKitWebsiteData*>(item->data);
        const char* name = webkit_website_data_get_name(record);
        if (!name)
            continue;
        const auto lowered = Platform::Unicode::asciiLowercased(name);
        if (std::any_of(hosts.begin(), hosts.end(),
                        [&](const std::string& host) { return recordBelongsTo(lowered, host); }))
            matching = g_list_prepend(matching, record);
    }
    if (matching) {
        auto removed = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            webkit_website_data_manager_remove(manager.get(), types, matching, nullptr, callback, data);
        });
        webkit_website_data_manager_remove_finish(manager.get(), removed.get(), nullptr);
        g_list_free(matching);
    }
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    webkit_policy_decision_use(decision.get());
}

} // namespace

// The window is opened by loading its address as the person's own load, which
// WebKit lets reach any address: local files, extension pages, anything a
// scheme handler serves. A page could not navigate itself there, and a link
// of the page with target "_blank" cannot open one either (WebKit refuses it
// before asking for a window). Only the addresses a page may open in a new
// window are loaded: a web page, or an empty one.
std::optional<std::string> PageNavigation::windowURL(const char* uri) {
    if (!uri || !*uri)
        return std::nullopt;
    auto url = Platform::WebURL::parse(uri);
    if (!url)
        return std::nullopt;
    if ((url->scheme == "http" || url->scheme == "https") && !url->host.empty())
        return url->href;
    if (url->href == "about:blank")
        return url->href;
    return std::nullopt;
}

bool PageNavigation::decideAction(WebKitPolicyDecision* decision) {
    auto* inspector = m_page.inspectorIfMade();
    if (!inspector || !inspector->cacheDisabled() || !m_page.tools().devToolsVisible())
        return FALSE;
    // WebKitGTK does not tell a subframe's action from the main frame's: a
    // subframe's navigation purges its host too.
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto host = uri ? Platform::WebURL::hostOf(uri) : std::nullopt;
    WebKitNetworkSession* session = webkit_web_view_get_network_session(m_view);
    WebKitWebsiteDataManager* manager =
        session ? webkit_network_session_get_website_data_manager(session) : nullptr;
    if (!host || !manager)
        return FALSE;
    // The page's own host, and every host it has loaded from as DevTools
    // listed them (its styles, scripts and pictures from other sites): the
    // page's loads come from the servers again, other sites keep theirs.
    std::set<std::string> hosts{Platform::Unicode::asciiLowercased(*host)};
    for (const auto& [id, url] : inspector->resourceURLs())
        if (auto loaded = Platform::WebURL::hostOf(url))
            hosts.insert(Platform::Unicode::asciiLowercased(*loaded));
    Platform::spawn(
        purgeThenAllow(Platform::retainGRef(decision), Platform::retainGRef(manager), std::move(hosts)));
    return TRUE;
}

PageNavigation::~PageNavigation() {
    m_lifetime.reset();
    if (m_faviconToken)
        m_faviconToken->cancel();
}

void PageNavigation::connect(WebKitWebView* view) {
    m_view = view;
    m_signals.emplace_back(
        view, g_signal_connect(view, "decide-policy",
                               G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                                   // Actions are allowed, WebKit's own answer. One that asks
                                   // to be performed as a download (a link of the page's own
                                   // origin with a "download" attribute) becomes a download
                                   // in WebKit itself once allowed: WebKitGTK's navigation
                                   // action does not tell which actions ask that.
                                   if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
                                       return static_cast<PageNavigation*>(self)->decideAction(decision);
                                   if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
                                       return FALSE;
                                   return static_cast<PageNavigation*>(self)->decideResponse(decision);
                               }),
                               this));
    m_signals.emplace_back(
        view, g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                   auto* navigation = static_cast<PageNavigation*>(self);
                                   switch (event) {
                                   case WEBKIT_LOAD_STARTED:
                                       navigation->loadStarted();
                                       break;
                                   case WEBKIT_LOAD_COMMITTED:
                                       navigation->loadCommitted();
                                       break;
                                   case WEBKIT_LOAD_FINISHED:
                                       navigation->loadFinished();
                                       break;
                                   default:
                                       break;
                                   }
                               }),
                               this));
    m_signals.emplace_back(
        view, g_signal_connect(view, "load-failed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                              gpointer self) -> gboolean {
                                   // A retry must not be replaced by WebKit's error page; otherwise it shows.
                                   return static_cast<PageNavigation*>(self)->loadFailed(error, uri);
                               }),
                               this));
    m_signals.emplace_back(
        view, g_signal_connect(view, "load-failed-with-tls-errors",
                               G_CALLBACK(+[](WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                                              GTlsCertificateFlags, gpointer self) -> gboolean {
                                   return static_cast<PageNavigation*>(self)->tlsFailed(uri, certificate);
                               }),
                               this));
    m_signals.emplace_back(
        view, g_signal_connect(view, "create",
                               G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action,
                                              gpointer self) -> GtkWidget* {
                                   WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                                   const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
                                   if (auto url = windowURL(uri))
                                       static_cast<PageNavigation*>(self)->openWindow(*url);
                                   // The page never makes a second web view.
                                   return nullptr;
                               }),
                               this));
}

void PageNavigation::disconnect() {
    m_signals.clear();
    if (m_faviconToken)
        m_faviconToken->cancel();
}

bool PageNavigation::decideResponse(WebKitPolicyDecision* decision) {
    auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
    std::string disposition;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response))
        if (const char* value = soup_message_headers_get_one(headers, "Content-Disposition"))
            disposition = value;
    if (!webkit_response_policy_decision_is_mime_type_supported(responseDecision) ||
        Platform::Unicode::asciiLowercased(disposition).starts_with("attachment")) {
        // A tab agents work in saves nothing of a site they may not use.
        const char* uri = webkit_uri_response_get_uri(response);
        if (m_page.credentialsFenced() && !m_page.client().mayUseFrame(uri ? uri : ""))
            webkit_policy_decision_ignore(decision);
        else
            webkit_policy_decision_download(decision);
        return true;
    }
    if (webkit_response_policy_decision_is_main_frame_main_resource(responseDecision)) {
        DocumentResponse document;
        if (const char* uri = webkit_uri_response_get_uri(response))
            document.url = uri;
        if (const char* mime = webkit_uri_response_get_mime_type(response))
            document.mimeType = mime;
        if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
            document.status = webkit_uri_response_get_status_code(response);
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, headers);
            const char* name = nullptr;
            const char* value = nullptr;
            while (soup_message_headers_iter_next(&iter, &name, &value))
                document.headers.emplace_back(name, value);
        }
        m_documentResponse = std::move(document);
    }
    webkit_policy_decision_use(decision);
    return true;
}

void PageNavigation::loadStarted() {
    // WebKit shows a failure as an error page loaded at the failed address;
    // that load is no navigation of the page's own and must not wipe the
    // failure it shows.
    if (auto failed = std::exchange(m_errorPageFor, std::nullopt)) {
        const char* uri = webkit_web_view_get_uri(m_view);
        if (uri && *failed == uri)
            return;
    }
    assignField(m_page.signalChanged(), m_loadError, std::optional<std::string>(), PageField::LoadError);
}

void PageNavigation::loadCommitted() {
    // DevTools forgets the old document's protocol state and loads before anything else.
    m_page.loads().documentCommitted();
    if (auto* inspector = m_page.inspectorIfMade())
        inspector->reset();
    const char* uri = webkit_web_view_get_uri(m_view);
    auto host = uri ? Platform::WebURL::hostOf(uri) : std::nullopt;
    if (host != m_faviconHost)
        m_page.setFavicon(std::nullopt);
    m_faviconHost = host;
}

namespace {

Platform::Task<void> fetchIcon(WebKitPage* page, std::weak_ptr<char> alive,
                               std::optional<std::string> notedHost, Platform::CancellationToken token) {
    auto icon = co_await fetchFavicon(page->webView(), token);
    if (alive.expired() || token.isCancelled())
        co_return;
    const char* uri = webkit_web_view_get_uri(page->webView());
    if ((uri ? Platform::WebURL::hostOf(uri) : std::nullopt) != notedHost)
        co_return;
    page->setFavicon(icon);
    if (icon && uri && *uri && page->onFavicon)
        page->onFavicon(std::string(icon->begin(), icon->end()), uri);
}

} // namespace

void PageNavigation::loadFinished() {
    const char* uri = webkit_web_view_get_uri(m_view);
    auto noted = uri ? Platform::WebURL::hostOf(uri) : std::nullopt;
    Platform::CancellationToken token;
    m_faviconToken = token;
    fetchIcon(&m_page, m_lifetime->watch(), std::move(noted), token).spawn();
}

bool PageNavigation::loadFailed(const GError* error, const char* failingURI) {
    if (!error)
        return false;
    // A cancelled navigation is silent, and so is one that became a download.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return false;
    if (m_fallback) {
        std::string retry = std::move(*m_fallback);
        m_fallback.reset();
        loadRequest(retry);
        return true;
    }
    std::optional<std::string> message = std::string(error->message ? error->message : "");
    assignField(m_page.signalChanged(), m_loadError, message, PageField::LoadError);
    if (failingURI)
        m_errorPageFor = std::string(failingURI);
    Platform::log(Platform::LogLevel::Warning,
                  "WebKitPage: load failed: " + std::string(g_quark_to_string(error->domain)) + " " +
                      std::to_string(error->code) + " " + *message + " " +
                      Platform::loggableURL(failingURI ? failingURI : ""));
    return false;
}

// WebKitGTK has no per-connection trust callback: a certificate it does not
// trust fails the load with the certificate. A dev site's certificate that
// chains to the companion's authority is then accepted for its host on the
// page's session and the load is made again.
bool PageNavigation::tlsFailed(const char* failingURI, GTlsCertificate* certificate) {
    auto host = failingURI ? Platform::WebURL::hostOf(failingURI) : std::nullopt;
    if (!host || !certificate)
        return false;
    if (evaluateSiteTrust(m_page.trust(), certificate, *host) != SiteTrustVerdict::Trusted)
        return false;
    if (!m_page.dataStore()->allowCertificate(certificate, *host))
        return false;
    loadRequest(failingURI);
    return true;
}

// Every request the page loads itself: default cache policy; WebKitGTK's own
// time-out stands in for the 60 seconds, as its requests take none.
void PageNavigation::loadRequest(const std::string& url) {
    webkit_web_view_load_uri(m_view, url.c_str());
}

void PageNavigation::openWindow(const std::string& url) {
    if (m_page.openInNewTab)
        m_page.openInNewTab(url);
    else
        loadRequest(url);
}

} // namespace Fenwix
