#include "TrellikProtocol/WebSocketTransport.h"

#include <libsoup/soup.h>

#include <vector>

#include "Platform/Unicode.h"

namespace Trellik {

using namespace Platform;

namespace {

constexpr const char* tokenQueryItem = "token";
constexpr const char* hiddenToken = "<hidden>";
constexpr size_t minimumBareTokenLength = 8;
// "Going away": the close code of close() and of a keepalive that got no pong.
constexpr gushort goingAwayCloseCode = 1001;
// libsoup 3.2 can only send pings on its own whole-second keepalive timer, which
// also never notices a missing pong; the public message call sends any opcode,
// so the keepalive sends its own pings and watches the "pong" signal.
constexpr int pingOpcode = 0x09;
constexpr const char* pingPayloadPrefix = "fenwix-keepalive-";

// Hides the hub token inside a text that is about to leave the transport:
// wherever it stands as the "token" query item of a URL, in plain or escaped
// form, and anywhere at all once it is long enough not to hit ordinary words.
std::string scrubbed(std::string text, const std::string& secret) {
    if (secret.empty())
        return text;
    auto replaceAll = [&text](const std::string& what, const std::string& with) {
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
            text.replace(at, what.size(), with);
    };
    GOwnedString escaped(g_uri_escape_string(secret.c_str(), nullptr, FALSE));
    const std::string item = std::string(tokenQueryItem) + "=";
    for (const std::string& form : {secret, std::string(escaped.get())}) {
        replaceAll(item + form, item + hiddenToken);
        if (form.size() >= minimumBareTokenLength)
            replaceAll(form, hiddenToken);
    }
    return text;
}

// A message as libsoup handed it over, held rather than copied until it is
// received: a message may be tens of megabytes, and several may wait.
struct Incoming {
    GRef<GBytes> bytes;             // none for a message that is not text
    std::optional<std::string> key; // what a newer text supersedes it by

    std::string_view view() const {
        gsize size = 0;
        auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
        return data ? std::string_view(data, size) : std::string_view();
    }
};

} // namespace

// Everything the socket's callbacks and the transport's tasks share. Callbacks
// get a raw pointer to it: they are disconnected when it goes away.
struct WebSocketTransport::State {
    std::string secret;
    uint64_t maximumMessageSize = 0;
    std::optional<Duration> pingInterval;
    Duration pongTimeout{0};

    CancellationToken handshake;
    CancellationToken keepaliveStop;
    bool connectDone = false;
    std::optional<Error> connectFailure;
    std::vector<Completion<bool>> connectWaiters;

    Channel<Incoming> incoming;
    // The first error the socket reported; a pending receive fails with it.
    std::optional<Error> socketError;
    bool closedLocally = false;
    uint64_t pingsSent = 0;
    SupersedeKey supersedeKey;
    uint64_t superseded = 0;

    // Declared before the handlers that refer to it: members die in reverse order.
    GRef<SoupWebsocketConnection> connection;
    SignalHandler messageHandler;
    SignalHandler errorHandler;
    SignalHandler closedHandler;

    Error error(const GErrorOut& gerror) const {
        Error e = gerror.toError();
        e.message = scrubbed(std::move(e.message), secret);
        return e;
    }
    Error endError() const { return socketError ? *socketError : errorOf(TransportError::Closed); }
    bool isOpen() const {
        return connection && !closedLocally &&
               soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN;
    }

    void finishConnecting(std::optional<Error> failure) {
        connectDone = true;
        connectFailure = std::move(failure);
        if (connectFailure)
            incoming.close(*connectFailure);
        for (auto& waiter : std::exchange(connectWaiters, {}))
            waiter.resolve(true);
    }

    void didConnect(GRef<SoupWebsocketConnection> opened, std::shared_ptr<State> self);

    // Closes with "going away" without waiting for the closing handshake. The
    // connection keeps itself referenced until libsoup reports it closed, so
    // that the close frame still goes out when the transport is gone.
    void closeSocket() {
        keepaliveStop.cancel();
        if (closedLocally)
            return;
        closedLocally = true;
        if (!connectDone) {
            handshake.cancel();
            finishConnecting(errorOf(TransportError::Closed));
            return;
        }
        if (connection &&
            soup_websocket_connection_get_state(connection.get()) == SOUP_WEBSOCKET_STATE_OPEN) {
            g_signal_connect(connection.get(), "closed",
                             G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer) { g_object_unref(c); }),
                             nullptr);
            g_object_ref(connection.get());
            soup_websocket_connection_close(connection.get(), goingAwayCloseCode, nullptr);
        }
        incoming.close(endError());
    }

    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        auto* state = static_cast<State*>(data);
        Incoming incoming{retainGRef(message), std::nullopt};
        const std::string_view text = incoming.view();
        // A binary message counts as text when it holds valid UTF-8.
        if (type != SOUP_WEBSOCKET_DATA_TEXT && !Unicode::isValidUtf8(text))
            incoming.bytes = nullptr;
        else if (state->supersedeKey)
            incoming.key = state->supersedeKey(text);
        if (incoming.key) {
            state->superseded += state->incoming.removeIf(
                [&incoming](const Incoming& waiting) { return waiting.key == incoming.key; });
        }
        state->incoming.push(std::move(incoming));
    }
    static void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (state->socketError)
            return;
        Error e = errorFromGError(error);
        e.message = scrubbed(std::move(e.message), state->secret);
        state->socketError = std::move(e);
    }
    static void onClosed(SoupWebsocketConnection*, gpointer data) {
        auto* state = static_cast<State*>(data);
        state->keepaliveStop.cancel();
        state->incoming.close(state->endError());
    }
};

namespace {

Task<void> connectSocket(std::weak_ptr<WebSocketTransport::State> weak, GRef<SoupSession> session,
                         GRef<SoupMessage> request, CancellationToken handshake);
Task<void> keepalive(std::shared_ptr<WebSocketTransport::State> state, WebSocketTransport::Duration interval,
                     WebSocketTransport::Duration timeout, CancellationToken stop);

} // namespace

void WebSocketTransport::State::didConnect(GRef<SoupWebsocketConnection> opened,
                                           std::shared_ptr<State> self) {
    connection = std::move(opened);
    // Set before control returns to the main loop, so no message is read under the default limit.
    soup_websocket_connection_set_max_incoming_payload_size(connection.get(), maximumMessageSize);
    messageHandler = SignalHandler(
        connection.get(), g_signal_connect(connection.get(), "message", G_CALLBACK(&State::onMessage), this));
    errorHandler = SignalHandler(
        connection.get(), g_signal_connect(connection.get(), "error", G_CALLBACK(&State::onError), this));
    closedHandler = SignalHandler(
        connection.get(), g_signal_connect(connection.get(), "closed", G_CALLBACK(&State::onClosed), this));
    finishConnecting(std::nullopt);
    if (pingInterval)
        spawn(keepalive(std::move(self), *pingInterval, pongTimeout, keepaliveStop));
}

namespace {

Task<void> connectSocket(std::weak_ptr<WebSocketTransport::State> weak, GRef<SoupSession> session,
                         GRef<SoupMessage> request, CancellationToken handshake) {
    auto result = co_await gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        soup_session_websocket_connect_async(session.get(), request.get(), nullptr, nullptr,
                                             G_PRIORITY_DEFAULT, handshake.cancellable(), callback, data);
    });
    GErrorOut error;
    auto connection =
        adoptGRef(soup_session_websocket_connect_finish(session.get(), result.get(), error.out()));
    auto state = weak.lock();
    if (!state || state->connectDone)
        co_return; // closed or destroyed meanwhile; dropping the connection ends it
    if (!connection) {
        state->finishConnecting(state->error(error));
        co_return;
    }
    state->didConnect(std::move(connection), state);
}

Task<void> pingTimer(Completion<bool> answer, WebSocketTransport::Duration timeout, CancellationToken stop) {
    co_await sleepFor(timeout, stop);
    answer.resolve(false);
}

struct PingWatch {
    Completion<bool> answer;
    std::string payload;

    // libsoup 3.2 passes the pong's payload as a GByteArray, whatever its
    // documentation says of GBytes.
    static void onPong(SoupWebsocketConnection*, GByteArray* payload, gpointer data) {
        auto* watch = static_cast<PingWatch*>(data);
        std::string_view received(payload ? reinterpret_cast<const char*>(payload->data) : "",
                                  payload ? payload->len : 0);
        if (received == watch->payload)
            watch->answer.resolve(true);
    }
    static void onClosed(SoupWebsocketConnection*, gpointer data) {
        static_cast<PingWatch*>(data)->answer.resolve(false);
    }
};

// Sends one ping and resumes with whether its pong came within the timeout.
// The first of pong, time-out and socket end decides; later ones do nothing.
Task<bool> pingAnswered(GRef<SoupWebsocketConnection> connection, std::string payload,
                        WebSocketTransport::Duration timeout, CancellationToken stop) {
    PingWatch watch{Completion<bool>(), std::move(payload)};
    SignalHandler pong(connection.get(),
                       g_signal_connect(connection.get(), "pong", G_CALLBACK(&PingWatch::onPong), &watch));
    SignalHandler closed(connection.get(), g_signal_connect(connection.get(), "closed",
                                                            G_CALLBACK(&PingWatch::onClosed), &watch));
    auto bytes = adoptGRef(g_bytes_new(watch.payload.data(), watch.payload.size()));
    soup_websocket_connection_send_message(connection.get(), static_cast<SoupWebsocketDataType>(pingOpcode),
                                           bytes.get());
    spawn(pingTimer(watch.answer, timeout, stop));
    auto answered = co_await watch.answer.wait();
    co_return answered.ok() && answered.value();
}

// Holds the shared state, not the transport, and stops as soon as the
// transport is closed or destroyed, also in the middle of a sleep.
Task<void> keepalive(std::shared_ptr<WebSocketTransport::State> state, WebSocketTransport::Duration interval,
                     WebSocketTransport::Duration timeout, CancellationToken stop) {
    while (!stop.isCancelled()) {
        co_await sleepFor(interval, stop);
        if (stop.isCancelled() || !state->isOpen())
            co_return;
        std::string payload = pingPayloadPrefix + std::to_string(++state->pingsSent);
        bool answered = co_await pingAnswered(state->connection, std::move(payload), timeout, stop);
        if (stop.isCancelled())
            co_return;
        if (!answered) {
            state->closeSocket();
            co_return;
        }
    }
}

Task<Result<void>> waitConnected(std::shared_ptr<WebSocketTransport::State> state) {
    if (!state->connectDone) {
        Completion<bool> done;
        state->connectWaiters.push_back(done);
        (void)co_await done.wait();
    }
    if (state->connectFailure)
        co_return *state->connectFailure;
    co_return Result<void>();
}

Task<Result<void>> sendOn(std::shared_ptr<WebSocketTransport::State> state, std::string text) {
    auto ready = co_await waitConnected(state);
    CO_TRY(ready);
    if (!state->isOpen())
        co_return state->endError();
    // libsoup refuses text frames that are not UTF-8 (with a critical warning).
    if (!Unicode::isValidUtf8(text))
        co_return errorOf(TransportError::NotUTF8);
    auto bytes = adoptGRef(g_bytes_new(text.data(), text.size()));
    // libsoup queues the frame and writes it in order from the main loop; it
    // reports no per-message completion, and a later write failure ends the
    // socket, which the next receive reports.
    soup_websocket_connection_send_message(state->connection.get(), SOUP_WEBSOCKET_DATA_TEXT, bytes.get());
    co_return Result<void>();
}

Task<Result<std::string>> receiveFrom(std::shared_ptr<WebSocketTransport::State> state) {
    auto ready = co_await waitConnected(state);
    CO_TRY(ready);
    // Messages that arrived before close() are not handed out after it.
    if (state->closedLocally)
        co_return state->endError();
    auto next = co_await state->incoming.next();
    CO_TRY(next);
    if (!next->bytes)
        co_return TransportError::NotText;
    co_return std::string(next->view());
}

GRef<SoupMessage> requestFor(const std::string& url) {
    return adoptGRef(soup_message_new(SOUP_METHOD_GET, url.c_str()));
}

} // namespace

WebSocketTransport::WebSocketTransport(const std::string& url, GRef<SoupSession> session,
                                       uint64_t maximumMessageSize, std::optional<Duration> pingInterval,
                                       Duration pongTimeout)
    : WebSocketTransport(requestFor(url), std::move(session), maximumMessageSize, pingInterval, pongTimeout,
                         std::string()) {}

WebSocketTransport::WebSocketTransport(GRef<SoupMessage> request, GRef<SoupSession> session,
                                       uint64_t maximumMessageSize, std::optional<Duration> pingInterval,
                                       Duration pongTimeout)
    : WebSocketTransport(std::move(request), std::move(session), maximumMessageSize, pingInterval,
                         pongTimeout, std::string()) {}

WebSocketTransport::WebSocketTransport(GRef<SoupMessage> request, GRef<SoupSession> session,
                                       uint64_t maximumMessageSize, std::optional<Duration> pingInterval,
                                       Duration pongTimeout, std::string secret)
    : m_state(std::make_shared<State>()) {
    m_state->secret = std::move(secret);
    m_state->maximumMessageSize = maximumMessageSize;
    m_state->pingInterval = pingInterval;
    m_state->pongTimeout = pongTimeout;
    if (!request) {
        m_state->finishConnecting(errorOf(TransportError::BadAddress));
        return;
    }
    // No compression: libsoup checks the size limit on a message as it comes
    // over the wire, so a compressed one could inflate past it unchecked.
    soup_message_disable_feature(request.get(), SOUP_TYPE_WEBSOCKET_EXTENSION_MANAGER);
    spawn(connectSocket(m_state, std::move(session), std::move(request), m_state->handshake));
}

// Nobody can use the socket any more: end it as close() does rather than
// leave it open without an owner.
WebSocketTransport::~WebSocketTransport() {
    m_state->closeSocket();
}

Result<std::string> WebSocketTransport::urlWithToken(const std::string& url, const std::string& token) {
    // Encoded parsing keeps the existing query exactly as written.
    constexpr auto flags = G_URI_FLAGS_ENCODED;
    GErrorOut error;
    GUri* parsed = g_uri_parse(url.c_str(), flags, error.out());
    if (!parsed) {
        Error e = error.toError();
        e.message = scrubbed(std::move(e.message), token);
        return e;
    }
    auto uri = adoptGRef(parsed);
    GOwnedString escaped(g_uri_escape_string(token.c_str(), nullptr, FALSE));
    std::string query = g_uri_get_query(uri.get()) ? g_uri_get_query(uri.get()) : "";
    if (!query.empty())
        query += '&';
    query += std::string(tokenQueryItem) + "=" + escaped.get();
    auto rebuilt = adoptGRef(g_uri_build(
        flags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()), g_uri_get_host(uri.get()),
        g_uri_get_port(uri.get()), g_uri_get_path(uri.get()), query.c_str(), g_uri_get_fragment(uri.get())));
    GOwnedString text(g_uri_to_string(rebuilt.get()));
    return std::string(text.get());
}

Result<std::shared_ptr<WebSocketTransport>>
WebSocketTransport::open(const std::string& url, const std::string& token, GRef<SoupSession> session,
                         std::optional<Duration> pingInterval, Duration pongTimeout) {
    auto full = urlWithToken(url, token);
    TRY(full);
    auto request = requestFor(full.value());
    if (!request)
        return errorOf(TransportError::BadHubAddress);
    return std::shared_ptr<WebSocketTransport>(new WebSocketTransport(
        std::move(request), std::move(session), linkMaximumMessageSize, pingInterval, pongTimeout, token));
}

Task<Result<void>> WebSocketTransport::send(std::string text) {
    return sendOn(m_state, std::move(text));
}

Task<Result<std::string>> WebSocketTransport::receive() {
    return receiveFrom(m_state);
}

void WebSocketTransport::close() {
    m_state->closeSocket();
}

void WebSocketTransport::setSupersedeKey(SupersedeKey key) {
    m_state->supersedeKey = std::move(key);
}

uint64_t WebSocketTransport::supersededTexts() const {
    return m_state->superseded;
}

} // namespace Trellik
