#include "WebViewFixture.h"

#include <gtk/gtk.h>

#include "Support/MainLoop.h"

namespace PageTests {

TestServer::TestServer() {
    m_server = Platform::adoptGRef(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(m_server.get(), nullptr, onRequest, this, nullptr);
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    bool listening = soup_server_listen(m_server.get(), address, SoupServerListenOptions(0), &error);
    g_object_unref(address);
    g_object_unref(loopback);
    EXPECT_TRUE(listening) << (error ? error->message : "");
    g_clear_error(&error);
    GSList* uris = soup_server_get_uris(m_server.get());
    if (uris) {
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        m_base = text;
        g_free(text);
        if (!m_base.empty() && m_base.back() == '/')
            m_base.pop_back();
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestServer::~TestServer() {
    soup_server_disconnect(m_server.get());
}

void TestServer::route(const std::string& path, Handler handler) {
    m_routes[path] = std::move(handler);
}

void TestServer::serve(const std::string& path, std::string body, const std::string& contentType) {
    route(path, [body, contentType](SoupServerMessage* message) {
        soup_server_message_set_status(message, 200, nullptr);
        if (!contentType.empty())
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type",
                                         contentType.c_str());
        soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                 body.data(), body.size());
    });
}

std::string TestServer::url(const std::string& path) const {
    return m_base + path;
}

void TestServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                           gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    auto it = self->m_routes.find(path);
    if (it == self->m_routes.end()) {
        soup_server_message_set_status(message, 404, nullptr);
        return;
    }
    it->second(message);
}

WebViewTest::WebViewTest() {
    m_session = Platform::adoptGRef(webkit_network_session_new_ephemeral());
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", m_session.get(), nullptr));
    g_object_add_weak_pointer(G_OBJECT(m_view), reinterpret_cast<gpointer*>(&m_view));
    m_window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 600);
    gtk_window_set_child(GTK_WINDOW(m_window), GTK_WIDGET(m_view));
    gtk_window_present(GTK_WINDOW(m_window));
    m_loadChanged = {m_view,
                     g_signal_connect(m_view, "load-changed",
                                      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                          if (event == WEBKIT_LOAD_FINISHED)
                                              static_cast<WebViewTest*>(self)->m_loaded = true;
                                      }),
                                      this)};
}

WebViewTest::~WebViewTest() {
    destroyView();
}

void WebViewTest::destroyView() {
    m_loadChanged.disconnect();
    if (m_window) {
        gtk_window_destroy(GTK_WINDOW(std::exchange(m_window, nullptr)));
        EXPECT_TRUE(TestSupport::runUntil([&] { return m_view == nullptr; }, std::chrono::seconds(10),
                                          "the web view to be finalised"));
    }
}

void WebViewTest::loadHTML(const std::string& html, const char* baseURI) {
    m_loaded = false;
    webkit_web_view_load_html(m_view, html.c_str(), baseURI);
}

void WebViewTest::loadURI(const std::string& uri) {
    m_loaded = false;
    webkit_web_view_load_uri(m_view, uri.c_str());
}

bool WebViewTest::waitUntilLoaded() {
    return TestSupport::runUntil([&] { return m_loaded; }, std::chrono::seconds(20), "the page to load");
}

std::shared_ptr<std::optional<std::string>> WebViewTest::evaluate(const std::string& script) {
    auto result = std::make_shared<std::optional<std::string>>();
    auto* holder = new std::shared_ptr<std::optional<std::string>>(result);
    webkit_web_view_evaluate_javascript(
        m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* asyncResult, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::optional<std::string>>> holder(
                static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), asyncResult, &error);
            if (!value) {
                **holder = std::string("error: ") + (error ? error->message : "");
                g_clear_error(&error);
                return;
            }
            if (jsc_value_is_undefined(value)) {
                **holder = "undefined";
            } else {
                char* json = jsc_value_to_json(value, 0);
                **holder = json ? json : "undefined";
                g_free(json);
            }
            g_object_unref(value);
        },
        holder);
    return result;
}

std::string WebViewTest::evaluateNow(const std::string& script) {
    auto result = evaluate(script);
    if (!TestSupport::runUntil([&] { return result->has_value(); }, std::chrono::seconds(20),
                               "the script to answer"))
        return "timeout";
    return **result;
}

} // namespace PageTests
