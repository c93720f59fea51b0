#include "Support/WebViewFixture.h"

#include <webkit/webkit.h>

#include "Platform/Task.h"
#include "Support/MainLoop.h"

namespace TestSupport {

WebViewFixture::WebViewFixture(Options options)
    : m_options(std::move(options)),
      m_session(m_options.session ? Platform::retainGRef(m_options.session)
                                  : Platform::adoptGRef(webkit_network_session_new_ephemeral())) {
    std::string proxy = m_options.proxy;
    if (m_options.proxyPort)
        proxy = "http://127.0.0.1:" + std::to_string(*m_options.proxyPort);
    if (!proxy.empty() && !m_options.session) {
        auto* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
        webkit_network_session_set_proxy_settings(m_session.get(), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                  settings);
        webkit_network_proxy_settings_free(settings);
    }
    m_configuration = std::make_unique<Trellik::WebViewConfiguration>(m_session.get());
}

WebViewFixture::~WebViewFixture() {
    destroyView();
}

WebKitWebView* WebViewFixture::createView() {
    auto view = m_configuration->createWebView();
    if (m_options.context)
        view = Platform::retainGRef(WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", m_options.context, "user-content-manager",
            m_configuration->userContentManager(), "network-session", m_configuration->networkSession(),
            "settings", m_configuration->settings(), nullptr)));
    m_view = view.get();
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(m_window), m_options.width, m_options.height);
    gtk_window_set_child(GTK_WINDOW(m_window), GTK_WIDGET(m_view));
    gtk_window_present(GTK_WINDOW(m_window));
    m_loadHandler = Platform::SignalHandler(
        m_view, g_signal_connect(m_view, "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                     if (event == WEBKIT_LOAD_FINISHED)
                                         static_cast<WebViewFixture*>(self)->m_loadFinished = true;
                                 }),
                                 this));
    m_failureHandler = Platform::SignalHandler(
        m_view, g_signal_connect(m_view, "load-failed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, const char* uri,
                                                GError* error, gpointer self) {
                                     static_cast<WebViewFixture*>(self)->m_loadError =
                                         std::string(uri ? uri : "") + ": " + (error ? error->message : "");
                                     return FALSE;
                                 }),
                                 this));
    runUntil([&] { return gtk_widget_get_width(GTK_WIDGET(m_view)) > 0; }, 10s, "the view to get its size");
    return m_view;
}

void WebViewFixture::startLoadingHtml(const std::string& html, const char* baseURI) {
    m_loadFinished = false;
    m_loadError.reset();
    webkit_web_view_load_html(m_view, html.c_str(), baseURI);
}

void WebViewFixture::startLoadingURI(const std::string& uri) {
    m_loadFinished = false;
    m_loadError.reset();
    webkit_web_view_load_uri(m_view, uri.c_str());
}

bool WebViewFixture::waitUntilLoaded(const std::string& what) {
    return runUntil([&] { return m_loadFinished; }, 20s, what);
}

bool WebViewFixture::loadHtml(const std::string& html, const char* baseURI) {
    startLoadingHtml(html, baseURI);
    return waitUntilLoaded(std::string("the page at ") + (baseURI ? baseURI : "about:blank") + " to load");
}

bool WebViewFixture::loadURI(const std::string& uri) {
    startLoadingURI(uri);
    return waitUntilLoaded(uri + " to load");
}

Platform::Result<std::string> WebViewFixture::runJavaScript(const std::string& body, const char* world) {
    WebKitWebView* view = m_view;
    auto call = [](WebKitWebView* view, std::string body,
                   const char* world) -> Platform::Task<Platform::Result<std::string>> {
        auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, world, nullptr,
                                                           nullptr, callback, data);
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
    m_failureHandler.disconnect();
    gtk_window_destroy(GTK_WINDOW(std::exchange(m_window, nullptr)));
    runUntil([&] { return m_view == nullptr; }, 10s,
             "the web view to be finalised (something still holds it)");
}

PendingScript evaluate(WebKitWebView* view, const std::string& expression) {
    auto pending = std::make_shared<std::optional<std::string>>();
    webkit_web_view_evaluate_javascript(
        view, expression.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* asyncResult, gpointer data) {
            std::unique_ptr<PendingScript> holder(static_cast<PendingScript*>(data));
            Platform::GErrorOut error;
            auto value = Platform::adoptGRef(webkit_web_view_evaluate_javascript_finish(
                WEBKIT_WEB_VIEW(source), asyncResult, error.out()));
            if (!value) {
                **holder = std::string("error: ") + (error ? error.get()->message : "");
                return;
            }
            Platform::GOwnedString json(
                jsc_value_is_undefined(value.get()) ? nullptr : jsc_value_to_json(value.get(), 0));
            **holder = json ? json.get() : "undefined";
        },
        new PendingScript(pending));
    return pending;
}

std::string evaluateNow(WebKitWebView* view, const std::string& expression) {
    auto pending = evaluate(view, expression);
    if (!runUntil([&] { return pending->has_value(); }, 20s, "the script to answer"))
        return "timeout";
    return **pending;
}

bool waitForTitle(WebKitWebView* view, const std::string& title) {
    return runUntil(
        [&] {
            const char* current = webkit_web_view_get_title(view);
            return current && title == current;
        },
        10s, "the title " + title);
}

} // namespace TestSupport
