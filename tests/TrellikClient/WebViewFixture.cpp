#include "TrellikClient/WebViewFixture.h"

#include <webkit/webkit.h>

#include "Platform/Task.h"
#include "Support/MainLoop.h"

namespace TestSupport {

WebViewFixture::WebViewFixture(Options options)
    : m_options(options)
    , m_session(Platform::adoptGRef(webkit_network_session_new_ephemeral())) {
    if (m_options.proxyPort) {
        std::string proxy = "http://127.0.0.1:" + std::to_string(*m_options.proxyPort);
        auto* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
        webkit_network_session_set_proxy_settings(m_session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
        webkit_network_proxy_settings_free(settings);
    }
    m_configuration = std::make_unique<Trellik::WebViewConfiguration>(m_session.get());
}

WebViewFixture::~WebViewFixture() { destroyView(); }

WebKitWebView* WebViewFixture::createView() {
    auto view = m_configuration->createWebView();
    m_view = view.get();
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_options.width, m_options.height);
    gtk_window_set_child(GTK_WINDOW(m_window), GTK_WIDGET(m_view));
    gtk_window_present(GTK_WINDOW(m_window));
    m_loadHandler = Platform::SignalHandler(
        m_view, g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                     if (event == WEBKIT_LOAD_FINISHED)
                                         static_cast<WebViewFixture*>(self)->m_loadFinished = true;
                                 }),
                                 this));
    runUntil([&] { return gtk_widget_get_width(GTK_WIDGET(m_view)) > 0; }, 10s, "the view to get its size");
    return m_view;
}

bool WebViewFixture::waitForLoad(const char* what) {
    return runUntil([&] { return m_loadFinished; }, 20s, what);
}

bool WebViewFixture::loadHtml(const std::string& html, const std::string& baseURI) {
    m_loadFinished = false;
    webkit_web_view_load_html(m_view, html.c_str(), baseURI.c_str());
    return waitForLoad(("the page at " + baseURI + " to load").c_str());
}

bool WebViewFixture::loadURI(const std::string& uri) {
    m_loadFinished = false;
    webkit_web_view_load_uri(m_view, uri.c_str());
    return waitForLoad((uri + " to load").c_str());
}

Platform::Result<std::string> WebViewFixture::runJavaScript(const std::string& body, const char* world) {
    WebKitWebView* view = m_view;
    auto call = [](WebKitWebView* view, std::string body,
                   const char* world) -> Platform::Task<Platform::Result<std::string>> {
        auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
                                                           callback, data);
        });
        Platform::GErrorOut error;
        auto value = Platform::adoptGRef(
            webkit_web_view_call_async_javascript_function_finish(view, result.get(), error.out()));
        if (!value)
            co_return error.toError();
        Platform::GOwnedString json(jsc_value_to_json(value.get(), 0));
        co_return std::string(json ? json.get() : "null");
    };
    return syncWait(call(view, body, world));
}

void WebViewFixture::destroyView() {
    if (!m_window)
        return;
    m_loadHandler.disconnect();
    gtk_window_destroy(GTK_WINDOW(std::exchange(m_window, nullptr)));
    runUntil([&] { return m_view == nullptr; }, 10s, "the web view to be finalised (something still holds it)");
}

} // namespace TestSupport
