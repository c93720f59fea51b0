#include "Support/LoopbackServer.h"

#include <libsoup/soup.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "Platform/Unicode.h"

namespace TestSupport {

using Platform::adoptGRef;
using Platform::GRef;
using Platform::retainGRef;
using Platform::SignalHandler;

namespace {

constexpr gsize relayChunk = 64 * 1024;
constexpr guint64 serverMaximumPayload = 256 * 1024 * 1024;

void require(bool ok, const char* what, GError* error = nullptr) {
    if (!ok) {
        std::fprintf(stderr, "LoopbackServer: %s failed: %s\n", what, error ? error->message : "");
        std::abort();
    }
}

// Splits "host/path" or "/path" and matches it against a request.
bool routeMatches(const std::string& route, const std::string& host, const std::string& path) {
    size_t slash = route.find('/');
    if (slash == std::string::npos)
        return false;
    std::string routeHost = Platform::Unicode::asciiLowercased(route.substr(0, slash));
    std::string routePath = route.substr(slash);
    if (!routeHost.empty() && routeHost != Platform::Unicode::asciiLowercased(host))
        return false;
    if (!routePath.empty() && routePath.back() == '*')
        return path.compare(0, routePath.size() - 1, routePath, 0, routePath.size() - 1) == 0;
    return routePath == path;
}

HttpRequest requestOf(SoupServerMessage* msg) {
    HttpRequest request;
    request.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    request.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    request.path = g_uri_get_path(uri);
    request.query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        request.headers.emplace_back(name, value);
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    auto bytes = adoptGRef(soup_message_body_flatten(body));
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    request.body.assign(data ? data : "", size);
    return request;
}

// Counts the client's pings in the raw byte stream (client frames are masked).
class FrameTap {
  public:
    // Returns how many pings the bytes completed.
    int feed(const guint8* data, size_t size) {
        int pings = 0;
        size_t at = 0;
        while (at < size) {
            if (m_skip > 0) {
                size_t take = std::min<uint64_t>(m_skip, size - at);
                m_skip -= take;
                at += take;
                continue;
            }
            m_header.push_back(data[at++]);
            if (m_header.size() < 2)
                continue;
            size_t lengthBytes = (m_header[1] & 0x7f) == 126 ? 2 : (m_header[1] & 0x7f) == 127 ? 8 : 0;
            size_t headerSize = 2 + lengthBytes + ((m_header[1] & 0x80) ? 4 : 0);
            if (m_header.size() < headerSize)
                continue;
            uint64_t length = m_header[1] & 0x7f;
            if (lengthBytes) {
                length = 0;
                for (size_t i = 0; i < lengthBytes; ++i)
                    length = (length << 8) | m_header[2 + i];
            }
            if ((m_header[0] & 0x0f) == 0x09)
                ++pings;
            m_skip = length;
            m_header.clear();
        }
        return pings;
    }

  private:
    std::vector<guint8> m_header;
    uint64_t m_skip = 0;
};

GRef<GIOStream> socketPairEnd(int fd) {
    GError* error = nullptr;
    auto socket = adoptGRef(g_socket_new_from_fd(fd, &error));
    require(socket != nullptr, "socket pair end", error);
    return adoptGRef(G_IO_STREAM(g_socket_connection_factory_create_connection(socket.get())));
}

} // namespace

struct LoopbackServer::Impl {
    GRef<GMainContext> context;
    GRef<SoupServer> server;
    std::thread thread;
    GRef<GMainLoop> loop;

    mutable std::mutex mutex;
    struct HttpRoute {
        std::string route;
        HttpHandler http; // or
        SoupHandler soup;
    };
    std::vector<HttpRoute> httpRoutes;
    std::vector<HttpRequest> requests;
    std::vector<std::pair<std::string, WebSocketHandler>> webSocketRoutes;
    std::vector<std::shared_ptr<ServerSocket>> sockets;

    static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data);
    void serveHttp(SoupServerMessage* msg, const HttpRequest& request);
    void upgrade(SoupServerMessage* msg, HttpRequest request, WebSocketHandler handler);
};

// The server side of one WebSocket. libsoup reads the client's bytes from a
// socket pair that we fill from the real connection, so that reading can pause (a
// peer that stops answering pings) and pings can be counted on the way.
struct ServerSocket::Io {
    std::weak_ptr<ServerSocket> owner;
    WebSocketHandler handler;
    GRef<GIOStream> stolen;
    // The two ends of the socket pair between our relay and libsoup.
    GRef<GIOStream> relayEnd;
    GRef<GIOStream> soupEnd;
    GRef<SoupWebsocketConnection> connection;
    SignalHandler messageHandler;
    SignalHandler closedHandler;
    GRef<GCancellable> cancellable = adoptGRef(g_cancellable_new());
    FrameTap tap;
    bool paused = false;
    bool busy = false; // a read or a relay write is under way
    bool ended = false;
    std::vector<GRef<GBytes>> held;

    using Weak = std::weak_ptr<ServerSocket>;

    void relay() {
        if (busy || ended)
            return;
        if (!paused && !held.empty()) {
            auto bytes = std::move(held.front());
            held.erase(held.begin());
            writeToLibsoup(std::move(bytes));
            return;
        }
        if (paused)
            return;
        busy = true;
        g_input_stream_read_bytes_async(g_io_stream_get_input_stream(stolen.get()), relayChunk,
                                        G_PRIORITY_DEFAULT, cancellable.get(), &Io::onRead, new Weak(owner));
    }

    static Io* lock(gpointer data, std::shared_ptr<ServerSocket>& keep) {
        auto* weak = static_cast<Weak*>(data);
        keep = weak->lock();
        delete weak;
        return keep && keep->m_io ? keep->m_io.get() : nullptr;
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        auto bytes = adoptGRef(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error));
        std::shared_ptr<ServerSocket> keep;
        Io* io = lock(data, keep);
        if (error)
            g_error_free(error);
        if (!io)
            return;
        io->busy = false;
        if (!bytes || g_bytes_get_size(bytes.get()) == 0) {
            // The client went away: let libsoup see the end of its input.
            io->ended = true;
            g_io_stream_close(io->relayEnd.get(), nullptr, nullptr);
            return;
        }
        gsize size = 0;
        auto* raw = static_cast<const guint8*>(g_bytes_get_data(bytes.get(), &size));
        if (int pings = io->tap.feed(raw, size)) {
            std::lock_guard lock(keep->m_mutex);
            keep->m_pings += pings;
        }
        io->held.push_back(std::move(bytes));
        io->relay();
    }

    void writeToLibsoup(GRef<GBytes> bytes) {
        busy = true;
        gsize size = 0;
        const void* data = g_bytes_get_data(bytes.get(), &size);
        auto* pending = new std::pair<Weak, GRef<GBytes>>(owner, std::move(bytes));
        g_output_stream_write_all_async(g_io_stream_get_output_stream(relayEnd.get()), data, size,
                                        G_PRIORITY_DEFAULT, cancellable.get(), &Io::onWritten, pending);
    }

    static void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<std::pair<Weak, GRef<GBytes>>*>(data);
        GError* error = nullptr;
        bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, &error);
        auto keep = pending->first.lock();
        delete pending;
        if (error)
            g_error_free(error);
        if (!keep || !keep->m_io)
            return;
        Io* io = keep->m_io.get();
        io->busy = false;
        if (!ok) {
            io->ended = true;
            return;
        }
        io->relay();
    }

    static void onMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
        auto* socket = static_cast<ServerSocket*>(data);
        gsize size = 0;
        auto* bytes = static_cast<const char*>(g_bytes_get_data(message, &size));
        WebSocketMessage received{type == SOUP_WEBSOCKET_DATA_TEXT, std::string(bytes ? bytes : "", size)};
        {
            std::lock_guard lock(socket->m_mutex);
            socket->m_received.push_back(received);
        }
        if (socket->m_io->handler.onMessage)
            socket->m_io->handler.onMessage(*socket, received);
    }

    static void onClosed(SoupWebsocketConnection* connection, gpointer data) {
        auto* socket = static_cast<ServerSocket*>(data);
        {
            std::lock_guard lock(socket->m_mutex);
            socket->m_closed = true;
            if (gushort code = soup_websocket_connection_get_close_code(connection))
                socket->m_closeCode = code;
        }
        socket->m_io->shutDown();
    }

    void shutDown() {
        ended = true;
        g_cancellable_cancel(cancellable.get());
        for (auto* stream : {stolen.get(), relayEnd.get(), soupEnd.get()}) {
            if (stream && !g_io_stream_is_closed(stream))
                g_io_stream_close(stream, nullptr, nullptr);
        }
    }
};

ServerSocket::ServerSocket(GMainContext* context, HttpRequest handshake)
    : m_context(g_main_context_ref(context)), m_handshake(std::move(handshake)) {}

ServerSocket::~ServerSocket() {
    g_main_context_unref(m_context);
}

void ServerSocket::run(std::function<void(Io&)> action) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
    }
    std::weak_ptr<ServerSocket> weak = weak_from_this();
    Platform::postTo(m_context, [weak, action = std::move(action)] {
        if (auto socket = weak.lock(); socket && socket->m_io)
            action(*socket->m_io);
    });
}

void ServerSocket::sendText(std::string text) {
    run([text = std::move(text)](Io& io) {
        if (soup_websocket_connection_get_state(io.connection.get()) != SOUP_WEBSOCKET_STATE_OPEN)
            return;
        auto bytes = adoptGRef(g_bytes_new(text.data(), text.size()));
        soup_websocket_connection_send_message(io.connection.get(), SOUP_WEBSOCKET_DATA_TEXT, bytes.get());
    });
}

void ServerSocket::sendBinary(std::string data) {
    run([data = std::move(data)](Io& io) {
        if (soup_websocket_connection_get_state(io.connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_send_binary(io.connection.get(), data.data(), data.size());
    });
}

void ServerSocket::close(unsigned short code) {
    run([code](Io& io) {
        if (soup_websocket_connection_get_state(io.connection.get()) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(io.connection.get(), code, nullptr);
    });
}

void ServerSocket::pauseReading() {
    run([](Io& io) { io.paused = true; });
}

void ServerSocket::resumeReading() {
    run([](Io& io) {
        io.paused = false;
        io.relay();
    });
}

std::vector<WebSocketMessage> ServerSocket::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

int ServerSocket::pingsReceived() const {
    std::lock_guard lock(m_mutex);
    return m_pings;
}

bool ServerSocket::isClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

std::optional<int> ServerSocket::closeCode() const {
    std::lock_guard lock(m_mutex);
    return m_closeCode;
}

std::optional<std::string> HttpRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

void LoopbackServer::Impl::onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*,
                                     gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    HttpRequest request = requestOf(msg);
    std::optional<WebSocketHandler> webSocket;
    {
        std::lock_guard lock(impl->mutex);
        impl->requests.push_back(request);
        for (const auto& [route, handler] : impl->webSocketRoutes) {
            if (routeMatches(route, request.host, request.path)) {
                webSocket = handler;
                break;
            }
        }
    }
    if (webSocket && soup_websocket_server_check_handshake(msg, nullptr, nullptr, nullptr, nullptr)) {
        impl->upgrade(msg, std::move(request), std::move(*webSocket));
        return;
    }
    impl->serveHttp(msg, request);
}

void LoopbackServer::Impl::serveHttp(SoupServerMessage* msg, const HttpRequest& request) {
    std::optional<HttpRoute> handler;
    {
        std::lock_guard lock(mutex);
        for (const auto& route : httpRoutes) {
            if (routeMatches(route.route, request.host, request.path)) {
                handler = route;
                break;
            }
        }
    }
    if (handler && handler->soup) {
        handler->soup(msg);
        return;
    }
    HttpResponse response = handler ? handler->http(request) : HttpResponse{404, {}, "Not Found"};
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    soup_server_message_set_status(msg, response.status, nullptr);
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                             response.body.data(), response.body.size());
}

void LoopbackServer::Impl::upgrade(SoupServerMessage* msg, HttpRequest request, WebSocketHandler handler) {
    require(soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, nullptr),
            "WebSocket handshake");
    auto socket = std::shared_ptr<ServerSocket>(new ServerSocket(context.get(), std::move(request)));
    socket->m_io = std::make_unique<ServerSocket::Io>();
    socket->m_io->owner = socket;
    socket->m_io->handler = std::move(handler);
    {
        std::lock_guard lock(mutex);
        sockets.push_back(socket);
    }
    // The connection is ours once the 101 answer is written.
    struct Pending {
        std::shared_ptr<ServerSocket> socket;
    };
    g_signal_connect_data(
        msg, "wrote-informational", G_CALLBACK(+[](SoupServerMessage* message, gpointer data) {
            auto& socket = static_cast<Pending*>(data)->socket;
            if (!socket)
                return;
            ServerSocket::Io& io = *socket->m_io;
            GUri* uri = soup_server_message_get_uri(message);
            io.stolen = adoptGRef(soup_server_message_steal_connection(message));
            int fds[2];
            require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socket pair");
            io.relayEnd = socketPairEnd(fds[0]);
            io.soupEnd = socketPairEnd(fds[1]);
            auto forSoup = adoptGRef(g_simple_io_stream_new(g_io_stream_get_input_stream(io.soupEnd.get()),
                                                            g_io_stream_get_output_stream(io.stolen.get())));
            io.connection = adoptGRef(soup_websocket_connection_new(
                forSoup.get(), uri, SOUP_WEBSOCKET_CONNECTION_SERVER, nullptr, nullptr, nullptr));
            soup_websocket_connection_set_max_incoming_payload_size(io.connection.get(),
                                                                    serverMaximumPayload);
            io.messageHandler =
                SignalHandler(io.connection.get(),
                              g_signal_connect(io.connection.get(), "message",
                                               G_CALLBACK(&ServerSocket::Io::onMessage), socket.get()));
            io.closedHandler = SignalHandler(
                io.connection.get(), g_signal_connect(io.connection.get(), "closed",
                                                      G_CALLBACK(&ServerSocket::Io::onClosed), socket.get()));
            io.relay();
            auto keep = std::move(socket);
            if (io.handler.onOpen)
                io.handler.onOpen(*keep);
        }),
        new Pending{socket}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        GConnectFlags(0));
}

LoopbackServer::LoopbackServer(LoopbackServerOptions options) : m_options(std::move(options)) {
    if (m_options.https && m_options.certificatePem.empty())
        m_certificates = TestCertificates::make(m_options.certificateHosts);
    m_impl = std::make_unique<Impl>();
    if (!m_options.ownThread) {
        m_impl->context = retainGRef(g_main_context_default());
        start();
        return;
    }
    m_impl->context = adoptGRef(g_main_context_new());
    m_impl->loop = adoptGRef(g_main_loop_new(m_impl->context.get(), FALSE));
    std::mutex readyMutex;
    std::condition_variable readyChanged;
    bool ready = false;
    m_impl->thread = std::thread([&] {
        g_main_context_push_thread_default(m_impl->context.get());
        start();
        // Ready only once the loop runs: a quit from the destructor that came
        // before g_main_loop_run would be forgotten by it, and join would wait
        // for ever (a server made and dropped at once, on a busy machine).
        Platform::postTo(m_impl->context.get(), [&] {
            std::lock_guard lock(readyMutex);
            ready = true;
            readyChanged.notify_one();
        });
        g_main_loop_run(m_impl->loop.get());
        stop();
        g_main_context_pop_thread_default(m_impl->context.get());
    });
    std::unique_lock lock(readyMutex);
    readyChanged.wait(lock, [&] { return ready; });
}

LoopbackServer::~LoopbackServer() {
    if (m_impl->thread.joinable()) {
        g_main_loop_quit(m_impl->loop.get());
        m_impl->thread.join();
    } else {
        stop();
    }
}

void LoopbackServer::start() {
    m_impl->server = adoptGRef(soup_server_new("server-header", "FenwixLoopback", nullptr));
    GError* error = nullptr;
    if (m_options.https) {
        std::string pem = m_options.certificatePem.empty()
                              ? m_certificates.serverPem + m_certificates.serverKeyPem
                              : m_options.certificatePem;
        auto certificate = adoptGRef(g_tls_certificate_new_from_pem(pem.c_str(), -1, &error));
        require(certificate != nullptr, "server certificate", error);
        soup_server_set_tls_certificate(m_impl->server.get(), certificate.get());
    }
    soup_server_add_handler(m_impl->server.get(), nullptr, &Impl::onRequest, m_impl.get(), nullptr);
    require(!m_options.addresses.empty(), "an address to listen on");
    auto listenOptions = m_options.https ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0);
    auto listenAt = [&](const std::string& host, uint16_t port, GError** failure) {
        auto address = adoptGRef(g_inet_socket_address_new_from_string(host.c_str(), port));
        require(address != nullptr, "a loopback address");
        return soup_server_listen(m_impl->server.get(), address.get(), listenOptions, failure);
    };
    // The first address picks the port; the others must have it free too.
    for (int attempt = 0;; ++attempt) {
        require(listenAt(m_options.addresses.front(), 0, &error), "listen", error);
        GSList* uris = soup_server_get_uris(m_impl->server.get());
        require(uris != nullptr, "listening address");
        m_port = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        bool all = true;
        for (size_t i = 1; i < m_options.addresses.size() && all; ++i) {
            all = listenAt(m_options.addresses[i], m_port, &error);
            if (!all && attempt == 20)
                require(false, "listen at one port on every address", error);
            g_clear_error(&error);
        }
        if (all)
            return;
        soup_server_disconnect(m_impl->server.get());
    }
}

// Runs on the server's context: the libsoup objects die where they lived.
void LoopbackServer::stop() {
    std::vector<std::shared_ptr<ServerSocket>> sockets;
    {
        std::lock_guard lock(m_impl->mutex);
        sockets = m_impl->sockets;
    }
    for (auto& socket : sockets) {
        if (socket->m_io) {
            socket->m_io->shutDown();
            socket->m_io.reset();
        }
        std::lock_guard lock(socket->m_mutex);
        socket->m_stopped = true;
    }
    soup_server_disconnect(m_impl->server.get());
    m_impl->server.reset();
    // Let the cancelled reads and closes report back before the server's own
    // context goes. The main context is not drained here: it stays, the
    // socket callbacks hold only weak references, and draining it would run
    // every other callback queued there (a page's change notifications, say)
    // from this destructor, after the caller's locals they write to are gone.
    if (!m_options.ownThread)
        return;
    for (int i = 0; i < 100 && g_main_context_pending(m_impl->context.get()); ++i)
        g_main_context_iteration(m_impl->context.get(), FALSE);
}

void LoopbackServer::addHttpRoute(std::string route, HttpHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->httpRoutes.push_back({std::move(route), std::move(handler), {}});
}

void LoopbackServer::addSoupRoute(std::string route, SoupHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->httpRoutes.push_back({std::move(route), {}, std::move(handler)});
}

void LoopbackServer::serve(std::string route, std::string body, const std::string& contentType) {
    HttpResponse response{200, {}, std::move(body)};
    if (!contentType.empty())
        response.headers.emplace_back("Content-Type", contentType);
    addHttpRoute(std::move(route), [response](const HttpRequest&) { return response; });
}

std::vector<HttpRequest> LoopbackServer::requests() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->requests;
}

SoupServer* LoopbackServer::soupServer() const {
    return m_impl->server.get();
}

void LoopbackServer::addWebSocketRoute(std::string route, WebSocketHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->webSocketRoutes.emplace_back(std::move(route), std::move(handler));
}

namespace {
// The authority of a URL at the first address (an IPv6 one in brackets).
std::string authorityOf(const std::string& address, uint16_t port) {
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}
} // namespace

std::string LoopbackServer::url(const std::string& path) const {
    return std::string(m_options.https ? "https" : "http") + "://" +
           authorityOf(m_options.addresses.front(), m_port) + path;
}

std::string LoopbackServer::webSocketUrl(const std::string& path) const {
    return std::string(m_options.https ? "wss" : "ws") + "://" +
           authorityOf(m_options.addresses.front(), m_port) + path;
}

std::vector<std::shared_ptr<ServerSocket>> LoopbackServer::sockets() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->sockets;
}

void LoopbackServer::invoke(const std::function<void()>& fn) {
    if (!m_impl->thread.joinable()) {
        fn();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    Platform::postTo(m_impl->context.get(), [&] {
        fn();
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

} // namespace TestSupport
