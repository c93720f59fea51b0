#include "HttpsTestServer.h"

#include <gtest/gtest.h>

namespace TestSupport {

HttpsTestServer::HttpsTestServer(const std::string& pem) {
    Platform::GErrorOut error;
    auto certificate = Platform::adoptGRef(g_tls_certificate_new_from_pem(pem.c_str(), -1, error.out()));
    if (!certificate)
        ADD_FAILURE() << "bad test certificate: " << error.toError().message;
    m_server = Platform::adoptGRef(
        static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "tls-certificate", certificate.get(), nullptr)));
    soup_server_add_handler(m_server.get(), nullptr, &HttpsTestServer::onRequest, this, nullptr);
}

HttpsTestServer::~HttpsTestServer() { soup_server_disconnect(m_server.get()); }

uint16_t HttpsTestServer::listen(const std::string& address, uint16_t port) {
    auto inet = Platform::adoptGRef(g_inet_address_new_from_string(address.c_str()));
    auto socketAddress = Platform::adoptGRef(g_inet_socket_address_new(inet.get(), port));
    Platform::GErrorOut error;
    if (!soup_server_listen(m_server.get(), socketAddress.get(), SOUP_SERVER_LISTEN_HTTPS, error.out()))
        return 0;
    GSList* uris = soup_server_get_uris(m_server.get());
    uint16_t bound = 0;
    for (GSList* l = uris; l; l = l->next) {
        auto* uri = static_cast<GUri*>(l->data);
        if (g_strcmp0(g_uri_get_host(uri), address.c_str()) == 0 && (port == 0 || g_uri_get_port(uri) == port))
            bound = static_cast<uint16_t>(g_uri_get_port(uri));
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return bound;
}

void HttpsTestServer::route(const std::string& path, Handler handler) { m_routes[path] = std::move(handler); }

void HttpsTestServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                                gpointer data) {
    auto* self = static_cast<HttpsTestServer*>(data);
    Request request;
    request.method = soup_server_message_get_method(message);
    request.path = path;
    GUri* uri = soup_server_message_get_uri(message);
    if (const char* q = g_uri_get_query(uri))
        request.query = q;
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    if (body && body->data)
        request.body.assign(body->data, static_cast<size_t>(body->length));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name;
    const char* value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        request.headers[name] = value;
    self->m_requests.push_back(request);

    auto route = self->m_routes.find(request.path);
    Response response = route == self->m_routes.end() ? Response{404, "{\"error\":\"no such route\"}"}
                                                      : route->second(request);
    soup_server_message_set_status(message, response.status, nullptr);
    soup_server_message_set_response(message, response.contentType.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
}

SilentListener::SilentListener(const std::string& address, uint16_t port) {
    m_service = Platform::adoptGRef(g_socket_service_new());
    auto inet = Platform::adoptGRef(g_inet_address_new_from_string(address.c_str()));
    auto socketAddress = Platform::adoptGRef(g_inet_socket_address_new(inet.get(), port));
    GSocketAddress* effective = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), socketAddress.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, nullptr))
        return;
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    g_object_unref(effective);
    g_signal_connect(m_service.get(), "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
                         static_cast<SilentListener*>(self)->m_connections.push_back(
                             Platform::retainGRef(connection));
                         return TRUE;
                     }),
                     this);
    g_socket_service_start(m_service.get());
}

SilentListener::~SilentListener() {
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    g_signal_handlers_disconnect_by_data(m_service.get(), this);
}

uint16_t listenOnBothLoopbacks(const std::function<uint16_t()>& first, const std::function<bool(uint16_t)>& second) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        uint16_t port = first();
        if (port && second(port))
            return port;
    }
    ADD_FAILURE() << "no port free on both 127.0.0.1 and ::1";
    return 0;
}

} // namespace TestSupport
