#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FenwixBrowserKit/Links/WebsiteDataStore.h"
#include "FenwixBrowserKit/Page/CredentialFence.h"
#include "Platform/GLibPtr.h"

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

// A destination's website data store over one WebKit network session: the
// cookies, caches and proxy that its pages share. Links set its proxy; pages
// are made over its session. Main thread only.
class ProxyRouter;

class WebKitDataStore final : public WebsiteDataStore {
  public:
    // A store kept on disk under the two folders.
    static std::shared_ptr<WebKitDataStore> persistent(const std::string& dataFolder,
                                                       const std::string& cacheFolder);
    // A store that keeps nothing once its pages are gone (private pages).
    static std::shared_ptr<WebKitDataStore> ephemeral();
    // A store over an existing session.
    static std::shared_ptr<WebKitDataStore> over(WebKitNetworkSession* session);

    WebKitNetworkSession* session() const { return m_session.get(); }
    bool isEphemeral() const;

    ~WebKitDataStore() override;

    // A proxy with match domains is reached through a router of the store's
    // own, which sends only those domains' requests to it.
    void setProxy(std::optional<ProxyConfiguration> proxy) override;
    const std::optional<ProxyConfiguration>& proxy() const { return m_proxy; }
    // That router, while the proxy has match domains.
    const ProxyRouter* router() const { return m_router.get(); }

    // Accepts `certificate` for `host` on this session from now on. Answers
    // false when exactly this certificate was already accepted for the host,
    // so that a caller that retries a load after accepting does it once.
    bool allowCertificate(GTlsCertificate* certificate, const std::string& host);

    // The web views of the store's open pages. A page's view is made beside
    // one of them, so that the pages of one store share a web process
    // (each process costs tens of megabytes); pages of different stores, a
    // private page's among them, never share one. Never beside a view whose
    // process does not answer: the new page would hang with it.
    WebKitWebView* pageViewToShareWith() const;
    // Counts the view of an open page (which keeps a reference to it) until
    // it is removed; `answers` says whether its web process answers now.
    void addPageView(WebKitWebView* view, std::function<bool()> answers);
    // Forgets the view; answers whether another open page's view is left,
    // which may run in the same web process.
    bool removePageView(WebKitWebView* view);

    // What keeps the person's credentials of this session off the tabs agents work in.
    CredentialFence& credentialFence() const { return *m_credentialFence; }

  private:
    explicit WebKitDataStore(Platform::GRef<WebKitNetworkSession> session);
    void applyProxySettings(const std::string& url, const std::vector<std::string>& ignoreHosts);
    Platform::GRef<WebKitNetworkSession> m_session;
    std::optional<ProxyConfiguration> m_proxy;
    std::unique_ptr<ProxyRouter> m_router;
    std::set<std::pair<std::string, std::string>> m_allowed; // host, certificate DER
    std::vector<std::pair<WebKitWebView*, std::function<bool()>>> m_pageViews;
    std::shared_ptr<CredentialFence> m_credentialFence = std::make_shared<CredentialFence>();
};

} // namespace Fenwix
