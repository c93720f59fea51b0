#include "TrellikClient/WebViewConfiguration.h"

#include <webkit/webkit.h>

namespace Trellik {

WebViewConfiguration::WebViewConfiguration(WebKitNetworkSession* session)
    : m_userContentManager(Platform::adoptGRef(webkit_user_content_manager_new())),
      m_networkSession(Platform::retainGRef(session ? session : webkit_network_session_get_default())),
      m_settings(Platform::adoptGRef(webkit_settings_new())) {}

Platform::GRef<WebKitWebView> WebViewConfiguration::createWebView(WebKitWebView* sharingProcessWith) const {
    // A related view of another session would put the new view in that session.
    if (sharingProcessWith &&
        webkit_web_view_get_network_session(sharingProcessWith) != m_networkSession.get())
        sharingProcessWith = nullptr;
    // A related view brings its session along; WebKit refuses (loudly) a
    // session given beside it, even the same one.
    auto* view =
        sharingProcessWith
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_userContentManager.get(),
                           "settings", m_settings.get(), "related-view", sharingProcessWith, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_userContentManager.get(),
                           "network-session", m_networkSession.get(), "settings", m_settings.get(), nullptr);
    auto made = Platform::retainGRef(WEBKIT_WEB_VIEW(view));
    for (const auto& tell : m_whenMade)
        tell(made.get());
    return made;
}

} // namespace Trellik
