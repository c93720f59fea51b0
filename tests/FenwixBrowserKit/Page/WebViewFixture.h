#pragma once

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Platform/GLibPtr.h"

namespace PageTests {

// An HTTP server on 127.0.0.1 at a port the system picks, served from the
// test's own main loop. Routes map a path to a handler; others answer 404.
class TestServer {
  public:
    using Handler = std::function<void(SoupServerMessage*)>;
    TestServer();
    ~TestServer();
    void route(const std::string& path, Handler handler);
    // A route that answers `body` with status 200 and `contentType` (none when empty).
    void serve(const std::string& path, std::string body, const std::string& contentType);
    std::string url(const std::string& path) const;
    SoupServer* server() const { return m_server.get(); }

  private:
    static void onRequest(SoupServer*, SoupServerMessage*, const char* path, GHashTable*, gpointer self);
    Platform::GRef<SoupServer> m_server;
    std::map<std::string, Handler> m_routes;
    std::string m_base;
};

// A real web view in a window, on an ephemeral network session, that must be
// finalised when the test ends.
class WebViewTest : public testing::Test {
  protected:
    WebViewTest();
    ~WebViewTest() override;

    WebKitWebView* view() const { return m_view; }
    WebKitNetworkSession* session() const { return m_session.get(); }
    void loadHTML(const std::string& html, const char* baseURI);
    void loadURI(const std::string& uri);
    bool waitUntilLoaded();
    // Starts a script; its result arrives as JSON text ("undefined" for no value, "error: …" on failure).
    std::shared_ptr<std::optional<std::string>> evaluate(const std::string& script);
    std::string evaluateNow(const std::string& script);
    // Lets the view go and waits until WebKit has finalised it.
    void destroyView();

  private:
    Platform::GRef<WebKitNetworkSession> m_session;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    bool m_loaded = false;
    Platform::SignalHandler m_loadChanged;
};

} // namespace PageTests
