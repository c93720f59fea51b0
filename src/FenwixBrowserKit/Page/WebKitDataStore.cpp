#include "FenwixBrowserKit/Page/WebKitDataStore.h"

#include <webkit/webkit.h>

#include <algorithm>

#include "FenwixBrowserKit/Links/ProxyRouter.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"

namespace Fenwix {

WebKitDataStore::WebKitDataStore(Platform::GRef<WebKitNetworkSession> session)
    : m_session(std::move(session)) {}

WebKitDataStore::~WebKitDataStore() = default;

std::shared_ptr<WebKitDataStore> WebKitDataStore::persistent(const std::string& dataFolder,
                                                             const std::string& cacheFolder) {
    auto session = Platform::adoptGRef(webkit_network_session_new(dataFolder.c_str(), cacheFolder.c_str()));
    return std::shared_ptr<WebKitDataStore>(new WebKitDataStore(std::move(session)));
}

std::shared_ptr<WebKitDataStore> WebKitDataStore::ephemeral() {
    auto session = Platform::adoptGRef(webkit_network_session_new_ephemeral());
    return std::shared_ptr<WebKitDataStore>(new WebKitDataStore(std::move(session)));
}

std::shared_ptr<WebKitDataStore> WebKitDataStore::over(WebKitNetworkSession* session) {
    return std::shared_ptr<WebKitDataStore>(new WebKitDataStore(Platform::retainGRef(session)));
}

bool WebKitDataStore::isEphemeral() const {
    return webkit_network_session_is_ephemeral(m_session.get());
}

WebKitWebView* WebKitDataStore::pageViewToShareWith() const {
    for (auto it = m_pageViews.rbegin(); it != m_pageViews.rend(); ++it)
        if (!it->second || it->second())
            return it->first;
    return nullptr;
}

void WebKitDataStore::addPageView(WebKitWebView* view, std::function<bool()> answers) {
    m_pageViews.emplace_back(view, std::move(answers));
}

bool WebKitDataStore::removePageView(WebKitWebView* view) {
    std::erase_if(m_pageViews, [view](const auto& entry) { return entry.first == view; });
    return !m_pageViews.empty();
}

void WebKitDataStore::setProxy(std::optional<ProxyConfiguration> proxy) {
    Platform::assertMainThread("WebKitDataStore::setProxy");
    if (m_proxy == proxy)
        return;
    m_proxy = std::move(proxy);
    if (!m_proxy) {
        m_router.reset();
        webkit_network_session_set_proxy_settings(m_session.get(), WEBKIT_NETWORK_PROXY_MODE_DEFAULT,
                                                  nullptr);
        return;
    }
    auto upstream = m_proxy->matchDomains.empty() ? std::nullopt : ProxyRouter::upstreamFromURL(m_proxy->url);
    if (!upstream) {
        m_router.reset();
        applyProxySettings(m_proxy->url, m_proxy->ignoreHosts);
        return;
    }
    // WebKit's settings name the hosts that bypass a proxy, never the only
    // ones that use it: the router makes that choice per request.
    if (m_router) {
        m_router->update(std::move(*upstream), m_proxy->matchDomains);
        return;
    }
    auto router = ProxyRouter::start(std::move(*upstream), m_proxy->matchDomains);
    if (!router) {
        // Better every request through the proxy than none reaching the dev sites.
        Platform::log(Platform::LogLevel::Error,
                      "The proxy router couldn't start: " + router.error().message);
        applyProxySettings(m_proxy->url, m_proxy->ignoreHosts);
        return;
    }
    m_router = std::move(router).value();
    applyProxySettings(m_router->url(), m_proxy->ignoreHosts);
}

void WebKitDataStore::applyProxySettings(const std::string& url,
                                         const std::vector<std::string>& ignoreHosts) {
    std::vector<const char*> ignore;
    for (const auto& host : ignoreHosts)
        ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(url.c_str(), ignoreHosts.empty() ? nullptr : ignore.data());
    webkit_network_session_set_proxy_settings(m_session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

bool WebKitDataStore::allowCertificate(GTlsCertificate* certificate, const std::string& host) {
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    std::string bytes = der ? std::string(reinterpret_cast<const char*>(der->data), der->len) : std::string();
    if (der)
        g_byte_array_unref(der);
    if (!m_allowed.emplace(host, bytes).second)
        return false;
    webkit_network_session_allow_tls_certificate_for_host(m_session.get(), certificate, host.c_str());
    return true;
}

} // namespace Fenwix
