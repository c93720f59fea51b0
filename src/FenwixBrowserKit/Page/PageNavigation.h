#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FenwixBrowserKit/DevTools/DocumentResponse.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _GError GError;
typedef struct _GTlsCertificate GTlsCertificate;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

class WebKitPage;

// How one page navigates once a load has started: the navigation policies
// (downloads among them), the one retry of a typed address, failures, the
// dev sites' certificates, new windows and the site's icon after each load.
// Keeps the navigation's own state; the page's address and title follow the
// web view in the page itself. Main thread only; made by its page, which
// outlives it.
class PageNavigation {
  public:
    // The response of the main document.
    using DocumentResponse = Fenwix::DocumentResponse;

    explicit PageNavigation(WebKitPage& page) : m_page(page) {}
    PageNavigation(const PageNavigation&) = delete;
    PageNavigation& operator=(const PageNavigation&) = delete;
    ~PageNavigation();

    // Follows the page's web view from now on.
    void connect(WebKitWebView* view);
    // Stops following it (its signals) and ends the icon fetch under way.
    void disconnect();

    const std::optional<std::string>& loadError() const { return m_loadError; }
    const std::optional<std::string>& fallback() const { return m_fallback; }
    // Arms (or, with none, disarms) the one retry of a typed address.
    void setFallback(std::optional<std::string> url) { m_fallback = std::move(url); }
    const std::optional<std::string>& faviconHost() const { return m_faviconHost; }
    const std::optional<DocumentResponse>& documentResponse() const { return m_documentResponse; }

    // The address to load for a window the page opens: an http(s) address
    // or about:blank, as the engine reads it; none for any other.
    static std::optional<std::string> windowURL(const char* uri);

  private:
    bool decideResponse(WebKitPolicyDecision* decision);
    // While DevTools shows with its cache disabled, a navigation waits until
    // the cached records of its host are removed.
    bool decideAction(WebKitPolicyDecision* decision);
    void loadStarted();
    void loadCommitted();
    void loadFinished();
    bool loadFailed(const GError* error, const char* failingURI);
    bool tlsFailed(const char* failingURI, GTlsCertificate* certificate);
    void openWindow(const std::string& url);
    void loadRequest(const std::string& url);

    WebKitPage& m_page;
    WebKitWebView* m_view = nullptr;
    // Reset first when this goes, so that nothing resumed meanwhile touches it.
    std::optional<Platform::Lifetime> m_lifetime{std::in_place};
    std::optional<std::string> m_loadError;
    std::optional<std::string> m_fallback;
    // The address whose failure WebKit is about to show as its own error page.
    std::optional<std::string> m_errorPageFor;
    std::optional<std::string> m_faviconHost;
    std::optional<Platform::CancellationToken> m_faviconToken;
    std::optional<DocumentResponse> m_documentResponse;
    std::vector<Platform::SignalHandler> m_signals;
};

} // namespace Fenwix
