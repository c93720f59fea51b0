// How a page navigates once a load started: policies, the retry of a typed
// address, failures, the dev sites' certificates, new windows and icons.
#include "FenwixBrowserKit/Page/PageNavigation.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <webkit/webkit.h>

#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"
#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Links/ProxyRouter.h"
#include "FenwixBrowserKit/Page/FaviconFetch.h"
#include "FenwixBrowserKit/Page/SiteTrustCheck.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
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

std::string htmlEscaped(const std::string& text) {
    Platform::GOwnedString escaped(g_markup_escape_text(text.c_str(), -1));
    return escaped.get();
}

// Errors of the way to a host (its name, a connection, a proxy), not of what it answered.
bool isNetworkFailure(const GError* error) {
    if (error->domain == G_RESOLVER_ERROR || error->domain == SOUP_SESSION_ERROR)
        return true;
    if (error->domain == G_IO_ERROR)
        return error->code != G_IO_ERROR_CANCELLED;
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT) ||
           g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED);
}

} // namespace

PageNavigation::FailureText PageNavigation::answeredDescription(const std::string& url, unsigned status,
                                                                const std::string& tld,
                                                                const std::string& mac) {
    const char* phrase = soup_status_get_phrase(status);
    const std::string statusText =
        std::to_string(status) + (phrase && *phrase ? std::string(" ") + phrase : "");
    auto host = Platform::WebURL::hostOf(url);
    const std::string who = host ? *host : url;
    FailureText text{statusText, who + " answered " + statusText + "."};
    // A dev site's name that is not one of the Mac's comes back forbidden.
    if (host && status >= 400 && status < 500 && hostUnderDomains(*host, {tld}))
        text.description +=
            " Is the name right? Develop \u25B8 Fenwix Sites\u2026 lists the dev sites of " + mac + ".";
    return text;
}

PageNavigation::FailureText PageNavigation::notRunningDescription(const std::string& host,
                                                                  const std::string& mac) {
    return {"Fenwix isn't running",
            "Fenwix isn't running, and the dev sites of " + mac + ", " + host +
                " among them, are reached through it. Start it with \u201Cfenwix serve\u201D in a terminal, "
                "then reload this page."};
}

std::string PageNavigation::failurePage(const FailureText& text) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"color-scheme\" "
           "content=\"light dark\"><title>" +
           htmlEscaped(text.heading) +
           "</title><style>body{font:15px/1.5 system-ui,sans-serif;margin:0;min-height:100vh;display:grid;"
           "place-items:center}main{max-width:34em;padding:2em}h1{font-size:1.4em;font-weight:600}</style>"
           "</head><body><main><h1>" +
           htmlEscaped(text.heading) + "</h1><p>" + htmlEscaped(text.description) +
           "</p></main></body></html>";
}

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
    const bool mainFrame = webkit_response_policy_decision_is_main_frame_main_resource(responseDecision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    // Only an HTTP answer has a status; other schemes answer 0.
    const unsigned status = headers ? webkit_uri_response_get_status_code(response) : 0;
    std::string disposition;
    if (headers)
        if (const char* value = soup_message_headers_get_one(headers, "Content-Disposition"))
            disposition = value;
    const bool attachment = Platform::Unicode::asciiLowercased(disposition).starts_with("attachment");
    const bool showable =
        webkit_response_policy_decision_is_mime_type_supported(responseDecision) && !attachment;
    // An error answer with an empty body shows nothing: the browser's page tells it instead.
    const bool empty = webkit_uri_response_get_content_length(response) == 0;
    const char* uri = webkit_uri_response_get_uri(response);
    if (mainFrame)
        m_mainStatus = status;
    // What answered with an error (or any status but a success) is no file:
    // the view shows what the server sent when it can, else nothing comes of
    // it; a main frame then tells the failure of its address.
    if (status && (status < 200 || status >= 300)) {
        if (showable && !empty) {
            if (mainFrame)
                noteDocumentResponse(response, status);
            webkit_policy_decision_use(decision);
            return true;
        }
        if (mainFrame) {
            noteDocumentResponse(response, status);
            m_refusedAnswer = RefusedAnswer{uri ? uri : "", status};
        }
        webkit_policy_decision_ignore(decision);
        return true;
    }
    // "No content" leaves the frame as it is, as a form posted to such an address does.
    if (status == 204 || status == 205) {
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (!showable) {
        // A tab agents work in saves nothing of a site they may not use.
        if (m_page.credentialsFenced() && !m_page.client().mayUseFrame(uri ? uri : ""))
            webkit_policy_decision_ignore(decision);
        else
            webkit_policy_decision_download(decision);
        return true;
    }
    if (mainFrame)
        noteDocumentResponse(response, status);
    webkit_policy_decision_use(decision);
    return true;
}

void PageNavigation::noteDocumentResponse(WebKitURIResponse* response, unsigned status) {
    DocumentResponse document;
    if (const char* uri = webkit_uri_response_get_uri(response))
        document.url = uri;
    if (const char* mime = webkit_uri_response_get_mime_type(response))
        document.mimeType = mime;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
        document.status = status;
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&iter, &name, &value))
            document.headers.emplace_back(name, value);
    }
    m_documentResponse = std::move(document);
}

void PageNavigation::loadStarted() {
    ++m_loadsStarted;
    m_mainStatus = 0;
    m_refusedAnswer.reset();
    // A failure is shown as an error page loaded at the failed address; that
    // load is no navigation of the page's own and must not wipe the failure
    // it shows.
    if (auto failed = std::exchange(m_errorPageFor, std::nullopt)) {
        const char* uri = webkit_web_view_get_uri(m_view);
        if (uri && *failed == uri) {
            m_loadIsErrorPage = true;
            return;
        }
    }
    m_loadIsErrorPage = false;
    assignField(m_page.signalChanged(), m_loadError, std::optional<std::string>(), PageField::LoadError);
}

void PageNavigation::loadCommitted() {
    m_showsFailure = m_loadIsErrorPage || m_mainStatus >= 400;
    if (!m_showsFailure)
        ++m_documentsShown;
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
    const bool interrupted = g_error_matches(error, WEBKIT_POLICY_ERROR,
                                             WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // An answer refused for its error status ends its load this way; the
    // address it came from (after any redirect) then shows the failure.
    if (interrupted && m_refusedAnswer) {
        auto refused = std::move(*std::exchange(m_refusedAnswer, std::nullopt));
        // A gateway's failure for a dev site may be the way to the companion
        // failing, which the page's own proxy then tells as a bad gateway.
        auto host = Platform::WebURL::hostOf(refused.url);
        if (host && refused.status >= 502 && refused.status <= 504 &&
            hostUnderDomains(*host, {m_page.tld()})) {
            tellGatewayFailure(std::move(refused), *host).spawn();
            return true;
        }
        fail(refused.url,
             answeredDescription(refused.url, refused.status, m_page.tld(), m_page.link().displayName()),
             "HTTP " + std::to_string(refused.status));
        return true;
    }
    // A cancelled navigation is silent, and so is one that became a download.
    if (interrupted || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return false;
    if (m_fallback) {
        std::string retry = std::move(*m_fallback);
        m_fallback.reset();
        loadRequest(retry);
        return true;
    }
    const std::string url = failingURI ? failingURI : "";
    const std::string code =
        std::string(g_quark_to_string(error->domain)) + " " + std::to_string(error->code);
    // The dev sites are reached only through the companion: when the way
    // there fails, the companion is what is missing, whatever the network
    // layer says of the name.
    auto host = Platform::WebURL::hostOf(url);
    if (host && hostUnderDomains(*host, {m_page.tld()}) && isNetworkFailure(error)) {
        fail(url, notRunningDescription(*host, m_page.link().displayName()), code);
        return true;
    }
    std::optional<std::string> message = std::string(error->message ? error->message : "");
    assignField(m_page.signalChanged(), m_loadError, message, PageField::LoadError);
    if (failingURI)
        m_errorPageFor = url;
    Platform::log(Platform::LogLevel::Warning,
                  "WebKitPage: load failed: " + code + " " + *message + " " + Platform::loggableURL(url));
    return false;
}

Platform::Task<void> PageNavigation::tellGatewayFailure(RefusedAnswer refused, std::string host) {
    auto alive = m_lifetime->watch();
    const uint64_t load = m_loadsStarted;
    bool reached = true;
    const auto& info = m_page.link().info();
    if (auto upstream =
            info && info->devSitesProxy ? ProxyRouter::upstreamFromURL(*info->devSitesProxy) : std::nullopt) {
        auto client = Platform::adoptGRef(g_socket_client_new());
        g_socket_client_set_timeout(client.get(), 5);
        auto connected = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            g_socket_client_connect_to_host_async(client.get(), upstream->host.c_str(), upstream->port,
                                                  nullptr, callback, data);
        });
        auto connection = Platform::adoptGRef(
            g_socket_client_connect_to_host_finish(client.get(), connected.get(), nullptr));
        reached = connection != nullptr;
        if (connection)
            g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
    } else {
        reached = false;
    }
    // Another navigation since then shows what it shows.
    if (alive.expired() || load != m_loadsStarted)
        co_return;
    if (reached)
        fail(refused.url,
             answeredDescription(refused.url, refused.status, m_page.tld(), m_page.link().displayName()),
             "HTTP " + std::to_string(refused.status));
    else
        fail(refused.url, notRunningDescription(host, m_page.link().displayName()),
             "HTTP " + std::to_string(refused.status));
}

void PageNavigation::fail(const std::string& url, const FailureText& text, const std::string& code) {
    assignField(m_page.signalChanged(), m_loadError, std::optional<std::string>(text.description),
                PageField::LoadError);
    m_errorPageFor = url;
    Platform::log(Platform::LogLevel::Warning, "WebKitPage: load failed: " + code + " " + text.description +
                                                   " " + Platform::loggableURL(url));
    webkit_web_view_load_alternate_html(m_view, failurePage(text).c_str(), url.c_str(), nullptr);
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

// The tab is made once WebKit's "create" is over: a view made while the page
// that asks for a window is in it, beside that page's view, is taken by WebKit
// for the window asked for, and its pages then run with the asking page's
// content manager instead of their own: its scripts, its filters and its
// message handlers, so that every message of the new tab's pages reached the
// client of the tab that opened it.
void PageNavigation::openWindow(const std::string& url) {
    Platform::postToMain([alive = m_lifetime->watch(), this, url] {
        if (alive.expired())
            return;
        if (m_page.openInNewTab)
            m_page.openInNewTab(url);
        else
            loadRequest(url);
    });
}

} // namespace Fenwix
