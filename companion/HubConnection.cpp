#include "companion/HubConnection.h"
#include "companion/CompanionError.h"

namespace Companion {

HubConnection::HubConnection(Platform::GRef<SoupSession> session,
                             Platform::GRef<SoupWebsocketConnection> connection)
    : m_session(std::move(session)), m_connection(std::move(connection)) {
    soup_websocket_connection_set_max_incoming_payload_size(m_connection.get(), MaxFrameSize);
    auto onMessage = +[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        if (type != SOUP_WEBSOCKET_DATA_TEXT)
            return;
        gsize size = 0;
        const char* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        static_cast<HubConnection*>(data)->m_incoming.push(std::string(bytes ? bytes : "", size));
    };
    auto onClosed = +[](SoupWebsocketConnection*, gpointer data) {
        static_cast<HubConnection*>(data)->m_incoming.close(Platform::errorOf(CompanionError::HubClosed));
    };
    m_message = Platform::SignalHandler(
        m_connection.get(), g_signal_connect(m_connection.get(), "message", G_CALLBACK(onMessage), this));
    m_closed = Platform::SignalHandler(
        m_connection.get(), g_signal_connect(m_connection.get(), "closed", G_CALLBACK(onClosed), this));
}

HubConnection::~HubConnection() {
    m_message.disconnect();
    m_closed.disconnect();
    close();
}

Platform::Task<Platform::Result<std::unique_ptr<HubConnection>>> HubConnection::open(std::string url,
                                                                                     bool offerCompression) {
    auto session = Platform::adoptGRef(soup_session_new());
    if (offerCompression)
        soup_session_add_feature_by_type(session.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
    SoupMessage* raw = soup_message_new("GET", url.c_str());
    if (!raw)
        co_return Platform::errorOf(CompanionError::NotAHubAddress, "Not a hub address: " + url);
    auto message = Platform::adoptGRef(raw);
    SoupSession* s = session.get();
    auto result = co_await Platform::gioAsync([s, raw](GAsyncReadyCallback callback, gpointer data) {
        soup_session_websocket_connect_async(s, raw, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr, callback,
                                             data);
    });
    Platform::GErrorOut error;
    SoupWebsocketConnection* connection = soup_session_websocket_connect_finish(s, result.get(), error.out());
    if (!connection) {
        guint status = soup_message_get_status(message.get());
        if (status == SOUP_STATUS_UNAUTHORIZED || status == SOUP_STATUS_FORBIDDEN)
            co_return Platform::errorOf(CompanionError::TokenRefused,
                                        "The hub refused the token (HTTP " + std::to_string(status) + ").");
        co_return error.toError();
    }
    co_return std::unique_ptr<HubConnection>(
        new HubConnection(std::move(session), Platform::adoptGRef(connection)));
}

void HubConnection::send(const Platform::Json::Value& frame) {
    if (!isOpen())
        return;
    soup_websocket_connection_send_text(
        m_connection.get(),
        frame.dump(-1, ' ', false, Platform::Json::Value::error_handler_t::replace).c_str());
}

void HubConnection::sendText(const std::string& text) {
    if (!isOpen())
        return;
    auto bytes = Platform::adoptGRef(g_bytes_new(text.data(), text.size()));
    soup_websocket_connection_send_message(m_connection.get(), SOUP_WEBSOCKET_DATA_TEXT, bytes.get());
}

Platform::Task<Platform::Result<Platform::Json::Value>> HubConnection::receive() {
    auto text = co_await m_incoming.next();
    CO_TRY(text);
    auto frame = Platform::Json::parse(text.value());
    CO_TRY(frame);
    co_return std::move(frame.value());
}

void HubConnection::close() {
    if (isOpen())
        soup_websocket_connection_close(m_connection.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
}

bool HubConnection::isOpen() const {
    return m_connection &&
           soup_websocket_connection_get_state(m_connection.get()) == SOUP_WEBSOCKET_STATE_OPEN;
}

} // namespace Companion
