#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Support/TempDir.h"
#include "TrellikClient/WebViewConfiguration.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace TestSupport {

// A real WebKitGTK web view for a test: private XDG folders, an ephemeral
// network session and a window of its own on the test's display. With a
// proxy port every host name (app.test, other.test) reaches the loopback
// server on that port, so nothing leaves loopback and no hosts file is
// touched. The configuration is ready before the view exists, so a test can
// install what must be in place first. At teardown the view must be
// finalised: anything that still holds it is a leak the test reports.
//
//   WebViewFixture web;                          // or web{{.proxyPort = server.port()}}
//   client.install(web.configuration());         // before the view exists
//   web.createView();
//   ASSERT_TRUE(web.loadHtml("<p>page</p>", "http://app.test/"));
//   auto answer = web.runJavaScript("return document.title;");
class WebViewFixture {
  public:
    struct Options {
        // Every request goes through the HTTP proxy at 127.0.0.1:<proxyPort>.
        std::optional<uint16_t> proxyPort;
        // Or through this proxy (socks5://user:password@127.0.0.1:1080).
        std::string proxy;
        int width = 800;
        int height = 600;
        // The network session of a data store under test instead of a fresh
        // ephemeral one (no proxy is set on it then).
        WebKitNetworkSession* session = nullptr;
        // The web context of the view (its web processes' settings) instead of WebKit's default one.
        WebKitWebContext* context = nullptr;
    };
    explicit WebViewFixture(Options options);
    WebViewFixture() : WebViewFixture(Options{}) {}
    ~WebViewFixture();
    WebViewFixture(const WebViewFixture&) = delete;
    WebViewFixture& operator=(const WebViewFixture&) = delete;

    Trellik::WebViewConfiguration& configuration() { return *m_configuration; }
    WebKitNetworkSession* session() const { return m_session.get(); }
    // Makes the view from the configuration and shows it in its window.
    WebKitWebView* createView();
    WebKitWebView* view() const { return m_view; }

    // Start a load and wait until it has finished (or failed). A null base
    // URI loads the HTML as about:blank.
    bool loadHtml(const std::string& html, const char* baseURI);
    bool loadURI(const std::string& uri);
    // Start a load without waiting, for a test that must act while the page
    // loads (answer a sign-in, look at a request); waitUntilLoaded() then
    // waits for its end.
    void startLoadingHtml(const std::string& html, const char* baseURI);
    void startLoadingURI(const std::string& uri);
    bool waitUntilLoaded(const std::string& what = "the page to load");
    // Why the last load failed ("uri: message"), or nothing when it did not.
    const std::optional<std::string>& loadError() const { return m_loadError; }

    // Runs a script as the body of an async function in the page's own world
    // (or the named script world) and answers its result as JSON text, or the
    // exception's message.
    Platform::Result<std::string> runJavaScript(const std::string& body, const char* world = nullptr);

    // Closes the window and checks that the view was finalised.
    void destroyView();

  private:
    Options m_options;
    PrivateXdgDirs m_xdg;
    Platform::GRef<WebKitNetworkSession> m_session;
    std::unique_ptr<Trellik::WebViewConfiguration> m_configuration;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr; // weak: cleared when the view is finalised
    Platform::SignalHandler m_loadHandler;
    Platform::SignalHandler m_failureHandler;
    bool m_loadFinished = false;
    std::optional<std::string> m_loadError;
};

// A script expression evaluated in the page's world of `view`, still under
// way: it holds the value as JSON text once it has come ("undefined" for no
// value, "error: <message>" for an exception). Tests whose script waits on
// something (a dialog the test answers) look at it later.
using PendingScript = std::shared_ptr<std::optional<std::string>>;
PendingScript evaluate(WebKitWebView* view, const std::string& expression);
// The same, waited for; "timeout" when no answer came.
std::string evaluateNow(WebKitWebView* view, const std::string& expression);

// Waits until the view shows `title`: WebKit may tell the title after the load has finished.
bool waitForTitle(WebKitWebView* view, const std::string& title);

} // namespace TestSupport
