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
typedef struct _WebKitURIResponse WebKitURIResponse;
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
    // How many documents of its sites the page has shown: one more at each
    // commit of a document a site sent with no error status (a reload too);
    // an error page, a download or a failed load adds none.
    uint64_t documentsShown() const { return m_documentsShown; }
    // Whether the document shown tells of a failure: the engine's page for a
    // load that failed, or what a site answered with an error status.
    bool showsFailure() const { return m_showsFailure; }

    // The address to load for a window the page opens: an http(s) address
    // or about:blank, as the engine reads it; none for any other.
    static std::optional<std::string> windowURL(const char* uri);

    // What a failure shown by the page says: the page's heading, and the
    // sentence that is also the page's load error.
    struct FailureText {
        std::string heading;
        std::string description;
    };
    // An answer with an error status that gave nothing to show, from `url`
    // of a page whose dev sites are under `tld` on the Mac named `mac`.
    static FailureText answeredDescription(const std::string& url, unsigned status, const std::string& tld,
                                           const std::string& mac);
    // A dev site of the Mac named `mac` that cannot be reached: its companion does not run.
    static FailureText notRunningDescription(const std::string& host, const std::string& mac);
    // The page that shows a failure at the failed address.
    static std::string failurePage(const FailureText& text);

  private:
    bool decideResponse(WebKitPolicyDecision* decision);
    void noteDocumentResponse(WebKitURIResponse* response, unsigned status);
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
    // Tells of a failed load of `url`: the text as the page's load error,
    // printed once after `code` (what failed and its number), and a page at
    // that address that says so.
    void fail(const std::string& url, const FailureText& text, const std::string& code);
    struct RefusedAnswer;
    // Tells a gateway's failure for `host`, a dev site: that the companion
    // does not run when its proxy cannot be reached, else what was answered.
    Platform::Task<void> tellGatewayFailure(RefusedAnswer refused, std::string host);

    WebKitPage& m_page;
    WebKitWebView* m_view = nullptr;
    // Reset first when this goes, so that nothing resumed meanwhile touches it.
    std::optional<Platform::Lifetime> m_lifetime{std::in_place};
    std::optional<std::string> m_loadError;
    std::optional<std::string> m_fallback;
    // The address whose failure WebKit is about to show as its own error page.
    std::optional<std::string> m_errorPageFor;
    // A main-frame answer with an error status and nothing the view can
    // show, refused so that it is told as a failure of its address.
    struct RefusedAnswer {
        std::string url;
        unsigned status = 0;
    };
    std::optional<RefusedAnswer> m_refusedAnswer;
    // The HTTP status of the main frame's answer in the load under way (0: none yet, or not HTTP).
    unsigned m_mainStatus = 0;
    bool m_loadIsErrorPage = false;
    uint64_t m_loadsStarted = 0;
    uint64_t m_documentsShown = 0;
    bool m_showsFailure = false;
    std::optional<std::string> m_faviconHost;
    std::optional<Platform::CancellationToken> m_faviconToken;
    std::optional<DocumentResponse> m_documentResponse;
    std::vector<Platform::SignalHandler> m_signals;
};

} // namespace Fenwix
