#include "TrellikClient/WebViewConfiguration.h"

#include <webkit/webkit.h>

namespace Trellik {

WebViewConfiguration::WebViewConfiguration(WebKitNetworkSession* session)
    : m_userContentManager(Platform::adoptGRef(webkit_user_content_manager_new())),
      m_networkSession(Platform::retainGRef(session ? session : webkit_network_session_get_default())),
      m_settings(Platform::adoptGRef(webkit_settings_new())) {}

Platform::GRef<WebKitWebView> WebViewConfiguration::createWebView() const {
    auto* view =
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_userContentManager.get(),
                     "network-session", m_networkSession.get(), "settings", m_settings.get(), nullptr);
    return Platform::retainGRef(WEBKIT_WEB_VIEW(view));
}

} // namespace Trellik
