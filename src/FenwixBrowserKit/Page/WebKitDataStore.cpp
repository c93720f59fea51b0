#include "FenwixBrowserKit/Page/WebKitDataStore.h"

#include <webkit/webkit.h>

#include "Platform/MainContext.h"

namespace Fenwix {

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

void WebKitDataStore::setProxy(std::optional<ProxyConfiguration> proxy) {
    Platform::assertMainThread("WebKitDataStore::setProxy");
    if (m_proxy == proxy)
        return;
    m_proxy = std::move(proxy);
    if (!m_proxy) {
        webkit_network_session_set_proxy_settings(m_session.get(), WEBKIT_NETWORK_PROXY_MODE_DEFAULT,
                                                  nullptr);
        return;
    }
    // WebKit's proxy settings know ignored hosts but not a list of the only
    // domains that use the proxy; matchDomains is therefore not applied here.
    std::vector<const char*> ignore;
    for (const auto& host : m_proxy->ignoreHosts)
        ignore.push_back(host.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(
        m_proxy->url.c_str(), m_proxy->ignoreHosts.empty() ? nullptr : ignore.data());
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
