#pragma once

#include <functional>
#include <vector>

#include "Platform/GLibPtr.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace Trellik {

// What a web view is made from. WebKitGTK takes the user content manager,
// the network session and the settings only when the view is constructed,
// so everything that must be in place before the view exists (user scripts,
// script worlds, message handlers) is added here first and the view is
// created from it afterwards.
//
// Each configuration has a user content manager of its own: script messages
// do not say which view sent them, so a manager shared by two views would
// hand one page's reports to the other page's client.
class WebViewConfiguration {
  public:
    // A new content manager and settings over the given network session
    // (WebKit's default session when null).
    explicit WebViewConfiguration(WebKitNetworkSession* session = nullptr);

    WebKitUserContentManager* userContentManager() const { return m_userContentManager.get(); }
    WebKitNetworkSession* networkSession() const { return m_networkSession.get(); }
    WebKitSettings* settings() const { return m_settings.get(); }

    // Runs `made` with each view made from this configuration, as it is
    // made: for what needs the view itself (a handler that compares with its
    // address), where the rest is in place before it exists.
    void whenViewMade(std::function<void(WebKitWebView*)> made) { m_whenMade.push_back(std::move(made)); }

    // A new view over this configuration; the caller owns the returned
    // (sunk) reference. Made beside `sharingProcessWith` (a live view over
    // the same network session), WebKit runs it in that view's web process
    // instead of starting another.
    Platform::GRef<WebKitWebView> createWebView(WebKitWebView* sharingProcessWith = nullptr) const;

  private:
    Platform::GRef<WebKitUserContentManager> m_userContentManager;
    Platform::GRef<WebKitNetworkSession> m_networkSession;
    Platform::GRef<WebKitSettings> m_settings;
    std::vector<std::function<void(WebKitWebView*)>> m_whenMade;
};

} // namespace Trellik
