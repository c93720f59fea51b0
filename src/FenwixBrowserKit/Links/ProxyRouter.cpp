#include "FenwixBrowserKit/Links/ProxyRouter.h"

#include <gio/gio.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "Platform/Task.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

constexpr const char* RouterUser = "fenwix";
// A request head longer than this is not one a browser sends to a proxy.
constexpr size_t MaxHead = 16384;
constexpr const char* Established = "HTTP/1.1 200 Connection established\r\n\r\n";
std::atomic<int> routerThreadCount{0};

std::string trimmedHost(std::string_view host) {
    while (!host.empty() && (host.front() == '.' || host.front() == '['))
        host.remove_prefix(1);
    while (!host.empty() && (host.back() == '.' || host.back() == ']'))
        host.remove_suffix(1);
    return Platform::Unicode::asciiLowercased(host);
}

std::string randomSecret() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::string basicCredential(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    Platform::GOwnedString encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size()));
    return std::string("Basic ") + encoded.get();
}

std::string answer(int status, const char* reason, const std::string& extraHeaders, const std::string& body,
                   bool closing) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + (closing ? "Connection: close\r\n" : "") + "\r\n" + body;
}

struct Head {
    std::string method;
    std::string target;
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers;
    size_t length = 0; // bytes up to and including the blank line

    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [key, value] : headers) {
            if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0)
                return value;
        }
        return std::nullopt;
    }
};

std::optional<Head> parseHead(std::string_view text) {
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    Head head;
    head.length = end + 4;
    std::string_view rest = text.substr(0, end + 2);
    size_t lineEnd = rest.find("\r\n");
    std::string_view line = rest.substr(0, lineEnd);
    const size_t space1 = line.find(' ');
    const size_t space2 = line.rfind(' ');
    if (space1 == std::string_view::npos || space2 == space1)
        return std::nullopt;
    head.method = line.substr(0, space1);
    head.target = line.substr(space1 + 1, space2 - space1 - 1);
    head.version = line.substr(space2 + 1);
    rest.remove_prefix(lineEnd + 2);
    while (!rest.empty()) {
        lineEnd = rest.find("\r\n");
        line = rest.substr(0, lineEnd);
        rest.remove_prefix(lineEnd + 2);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        std::string value(line.substr(colon + 1));
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t") + 1);
        head.headers.emplace_back(std::string(line.substr(0, colon)), std::move(value));
    }
    return head;
}

// Where one proxy request goes: its host and port, and for a plain request
// the target in origin form.
struct Destination {
    std::string host; // without brackets
    uint16_t port = 80;
    bool tunnel = false;
    std::string originTarget;

    // "host:port", an IPv6 address between brackets, as GSocketClient and CONNECT take it.
    std::string authority() const {
        return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    }
};

std::optional<std::pair<std::string, uint16_t>> splitAuthority(std::string_view text, uint16_t defaultPort) {
    std::string host;
    std::string_view portText;
    if (text.starts_with("[")) {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = text.rfind(':');
        host = text.substr(0, colon);
        if (colon != std::string_view::npos)
            portText = text.substr(colon + 1);
    }
    uint16_t port = defaultPort;
    if (!portText.empty()) {
        char* end = nullptr;
        const std::string digits(portText);
        const long value = std::strtol(digits.c_str(), &end, 10);
        if (*end != '\0' || value <= 0 || value > 65535)
            return std::nullopt;
        port = static_cast<uint16_t>(value);
    }
    if (host.empty())
        return std::nullopt;
    return std::make_pair(host, port);
}

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

std::optional<Destination> destinationOf(const Head& head, uint16_t ownPort,
                                         const std::optional<std::string>& refusedTarget) {
    Destination destination;
    if (head.method == "CONNECT") {
        auto authority = splitAuthority(head.target, 443);
        if (!authority)
            return std::nullopt;
        destination.tunnel = true;
        std::tie(destination.host, destination.port) = *authority;
        return destination;
    }
    // A WebSocket's handshake comes with its own scheme ("ws://host/path"):
    // a plain HTTP request all the same.
    auto uri = Platform::adoptGRef(g_uri_parse(head.target.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri || !g_uri_get_host(uri.get()) ||
        (g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "http") != 0 &&
         g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "ws") != 0))
        return std::nullopt;
    destination.host = g_uri_get_host(uri.get());
    destination.port = g_uri_get_port(uri.get()) > 0 ? static_cast<uint16_t>(g_uri_get_port(uri.get())) : 80;
    const char* path = g_uri_get_path(uri.get());
    destination.originTarget =
        std::string(path && *path ? path : "/") +
        (g_uri_get_query(uri.get()) ? std::string("?") + g_uri_get_query(uri.get()) : "");
    // After a 407, libsoup (3.2, under WebKit) sends the request again with
    // the proxy's own address as the target, path and all, and the real host
    // only in "Host": the target of the request that was refused is the one.
    if (isLoopbackHost(destination.host) && destination.port == ownPort) {
        if (refusedTarget && *refusedTarget != head.target) {
            Head first = head;
            first.target = *refusedTarget;
            return destinationOf(first, ownPort, std::nullopt);
        }
        auto named = head.header("Host");
        auto authority = named ? splitAuthority(*named, 80) : std::nullopt;
        if (!authority)
            return std::nullopt;
        std::tie(destination.host, destination.port) = *authority;
    }
    return destination;
}

// Whether the request asks to switch protocols (a WebSocket's handshake):
// its "Upgrade" must reach the server, and the connection then carries the
// new protocol both ways until one side ends it.
bool asksUpgrade(const Head& head) {
    auto upgrade = head.header("Upgrade");
    auto connection = head.header("Connection");
    if (!upgrade || upgrade->empty() || !connection)
        return false;
    for (std::string_view rest = *connection; !rest.empty();) {
        const size_t comma = rest.find(',');
        std::string token(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        token.erase(0, token.find_first_not_of(" \t"));
        token.erase(token.find_last_not_of(" \t") + 1);
        if (g_ascii_strcasecmp(token.c_str(), "upgrade") == 0)
            return true;
    }
    return false;
}

// The head that goes on: hop-by-hop and proxy headers dropped, one request
// per connection (or the upgrade it asks for), and the credential of the
// next proxy when there is one.
std::string forwardedHead(const Head& head, const std::string& requestTarget,
                          const std::optional<std::string>& credential) {
    const bool upgrade = asksUpgrade(head);
    std::string text = head.method + " " + requestTarget + " " + head.version + "\r\n";
    for (const auto& [name, value] : head.headers) {
        const std::string key = Platform::Unicode::asciiLowercased(name);
        if (key == "proxy-authorization" || key == "proxy-connection" || key == "connection" ||
            key == "keep-alive" || (key == "upgrade" && !upgrade))
            continue;
        text += name + ": " + value + "\r\n";
    }
    if (credential)
        text += "Proxy-Authorization: " + *credential + "\r\n";
    if (upgrade)
        text += "Connection: Upgrade\r\n";
    else if (!head.method.empty() && head.method != "CONNECT")
        text += "Connection: close\r\n";
    return text + "\r\n";
}

Platform::Task<bool> writeAll(GOutputStream* output, std::string bytes, GCancellable* cancellable) {
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_output_stream_write_all_async(output, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, cancellable,
                                        callback, data);
    });
    co_return g_output_stream_write_all_finish(output, result.get(), nullptr, nullptr);
}

} // namespace

bool hostUnderDomains(std::string_view host, const std::vector<std::string>& domains) {
    const std::string h = trimmedHost(host);
    if (h.empty())
        return false;
    for (const auto& domain : domains) {
        const std::string d = trimmedHost(domain);
        if (d.empty())
            continue;
        if (h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.'))
            return true;
    }
    return false;
}

std::optional<ProxyRouter::Upstream> ProxyRouter::upstreamFromURL(const std::string& url) {
    auto uri = Platform::adoptGRef(g_uri_parse(url.c_str(), G_URI_FLAGS_HAS_PASSWORD, nullptr));
    if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "http") != 0 || !g_uri_get_host(uri.get()) ||
        g_uri_get_port(uri.get()) <= 0)
        return std::nullopt;
    Upstream upstream;
    upstream.host = g_uri_get_host(uri.get());
    upstream.port = static_cast<uint16_t>(g_uri_get_port(uri.get()));
    if (const char* user = g_uri_get_user(uri.get()))
        upstream.user = user;
    if (const char* password = g_uri_get_password(uri.get()))
        upstream.password = password;
    return upstream;
}

struct ProxyRouter::Core : std::enable_shared_from_this<ProxyRouter::Core> {
    Platform::GRef<GMainContext> context = Platform::adoptGRef(g_main_context_new());
    Platform::GRef<GMainLoop> loop = Platform::adoptGRef(g_main_loop_new(context.get(), FALSE));
    std::string password = randomSecret();
    uint16_t boundPort = 0;

    std::mutex lock; // guards the routing below and `threadEnded`
    Upstream upstream;
    std::vector<std::string> domains;
    bool threadEnded = false;

    // Router thread only from here on.
    Platform::GRef<GSocketService> service;
    Platform::CancellationToken stop;
    bool stopped = false;
    int connections = 0;

    bool post(std::function<void()> fn) {
        std::lock_guard guard(lock);
        if (threadEnded)
            return false;
        Platform::postTo(context.get(), std::move(fn));
        return true;
    }

    std::pair<Upstream, std::vector<std::string>> routing() {
        std::lock_guard guard(lock);
        return {upstream, domains};
    }

    Platform::Result<uint16_t> bind() {
        service = Platform::adoptGRef(g_socket_service_new());
        auto loopback = Platform::adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto address = Platform::adoptGRef(g_inet_socket_address_new(loopback.get(), 0));
        GSocketAddress* effective = nullptr;
        Platform::GErrorOut error;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                           G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &effective,
                                           error.out()))
            return error.toError();
        const auto bound = Platform::adoptGRef(effective);
        boundPort = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
        g_signal_connect(
            service.get(), "incoming",
            G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
                auto* core = static_cast<Core*>(data);
                if (!core->stopped)
                    Platform::spawn(serve(core->shared_from_this(), Platform::retainGRef(connection)));
                return TRUE;
            }),
            this);
        g_socket_service_start(service.get());
        return boundPort;
    }

    void run(std::promise<Platform::Result<uint16_t>>& bound) {
        g_main_context_push_thread_default(context.get());
        auto result = bind();
        const bool ok = result.ok();
        bound.set_value(std::move(result));
        if (ok)
            g_main_loop_run(loop.get());
        if (service) {
            g_signal_handlers_disconnect_by_data(service.get(), this);
            g_socket_service_stop(service.get());
            g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
            service.reset();
        }
        {
            std::lock_guard guard(lock);
            threadEnded = true;
        }
        // Lets the cancelled connections finish their callbacks.
        while (g_main_context_iteration(context.get(), FALSE)) {
        }
        g_main_context_pop_thread_default(context.get());
    }

    void stopNow() {
        if (stopped)
            return;
        stopped = true;
        if (service) {
            g_socket_service_stop(service.get());
            g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
        }
        stop.cancel();
        quitWhenIdle();
    }

    void quitWhenIdle() {
        if (stopped && connections == 0)
            g_main_loop_quit(loop.get());
    }

    bool admits(const Head& head) const {
        auto given = head.header("Proxy-Authorization");
        if (!given || !given->starts_with("Basic ") || password.empty())
            return false;
        gsize size = 0;
        const Platform::GOwnedString decoded(
            reinterpret_cast<char*>(g_base64_decode(given->c_str() + 6, &size)));
        const std::string pair(decoded.get(), size);
        const std::string expected = std::string(RouterUser) + ":" + password;
        return pair.size() == expected.size() &&
               CRYPTO_memcmp(pair.data(), expected.data(), pair.size()) == 0;
    }

    static Platform::Task<void> serve(std::shared_ptr<Core> core, Platform::GRef<GSocketConnection> client);
    static Platform::Task<void> route(std::shared_ptr<Core> core, Platform::GRef<GSocketConnection> client);
};

Platform::Task<void> ProxyRouter::Core::serve(std::shared_ptr<Core> core,
                                              Platform::GRef<GSocketConnection> client) {
    ++core->connections;
    co_await route(core, client);
    g_io_stream_close(G_IO_STREAM(client.get()), nullptr, nullptr);
    --core->connections;
    core->quitWhenIdle();
}

Platform::Task<void> ProxyRouter::Core::route(std::shared_ptr<Core> core,
                                              Platform::GRef<GSocketConnection> client) {
    GCancellable* cancellable = core->stop.cancellable();
    GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(client.get()));
    GOutputStream* toClient = g_io_stream_get_output_stream(G_IO_STREAM(client.get()));
    std::string received;
    std::vector<char> buffer(MaxHead);
    std::optional<Head> head;
    std::optional<std::string> refusedTarget;
    while (true) {
        while (received.find("\r\n\r\n") == std::string::npos) {
            if (received.size() >= MaxHead)
                co_return;
            auto read = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
                g_input_stream_read_async(input, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT,
                                          cancellable, callback, data);
            });
            const gssize count = g_input_stream_read_finish(input, read.get(), nullptr);
            if (count <= 0)
                co_return;
            received.append(buffer.data(), static_cast<size_t>(count));
        }
        head = parseHead(received);
        if (!head) {
            co_await writeAll(toClient, answer(400, "Bad Request", "", "Not a proxy request.\n", true),
                              cancellable);
            co_return;
        }
        received.erase(0, head->length);
        if (core->admits(*head))
            break;
        // The connection stays open for the same request with the credential.
        if (!refusedTarget)
            refusedTarget = head->target;
        if (!co_await writeAll(toClient,
                               answer(407, "Proxy Authentication Required",
                                      "Proxy-Authenticate: Basic realm=\"Fenwix\"\r\n", "", false),
                               cancellable))
            co_return;
    }
    auto destination = destinationOf(*head, core->boundPort, refusedTarget);
    if (!destination) {
        co_await writeAll(toClient, answer(400, "Bad Request", "", "Not a proxy request.\n", true),
                          cancellable);
        co_return;
    }
    auto [upstream, domains] = core->routing();
    const bool routed = hostUnderDomains(destination->host, domains);

    auto socketClient = Platform::adoptGRef(g_socket_client_new());
    // Direct means direct: the system's proxy settings are not this store's.
    g_socket_client_set_enable_proxy(socketClient.get(), FALSE);
    const std::string to =
        routed ? Destination{upstream.host, upstream.port}.authority() : destination->authority();
    auto connected = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_socket_client_connect_to_host_async(socketClient.get(), to.c_str(), 80, cancellable, callback,
                                              data);
    });
    auto server = Platform::adoptGRef(
        g_socket_client_connect_to_host_finish(socketClient.get(), connected.get(), nullptr));
    if (!server) {
        if (!g_cancellable_is_cancelled(cancellable))
            co_await writeAll(toClient, answer(502, "Bad Gateway", "", "Couldn't reach " + to + ".\n", true),
                              cancellable);
        co_return;
    }
    GOutputStream* toServer = g_io_stream_get_output_stream(G_IO_STREAM(server.get()));
    std::string first;
    if (routed) {
        // The next proxy gets the request whole, with its own credential.
        const std::string target = destination->tunnel
                                       ? destination->authority()
                                       : "http://" + destination->authority() + destination->originTarget;
        const bool hasCredential = !upstream.user.empty() || !upstream.password.empty();
        first = forwardedHead(*head, target,
                              hasCredential ? std::optional(basicCredential(upstream.user, upstream.password))
                                            : std::nullopt);
    } else if (destination->tunnel) {
        if (!co_await writeAll(toClient, Established, cancellable))
            co_return;
    } else {
        first = forwardedHead(*head, destination->originTarget, std::nullopt);
    }
    first += received;
    if (!first.empty() && !co_await writeAll(toServer, std::move(first), cancellable))
        co_return;
    auto spliced = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_io_stream_splice_async(
            G_IO_STREAM(client.get()), G_IO_STREAM(server.get()),
            GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
            G_PRIORITY_DEFAULT, cancellable, callback, data);
    });
    g_io_stream_splice_finish(spliced.get(), nullptr);
}

Platform::Result<std::unique_ptr<ProxyRouter>> ProxyRouter::start(Upstream upstream,
                                                                  std::vector<std::string> domains) {
    auto core = std::make_shared<Core>();
    core->upstream = std::move(upstream);
    core->domains = std::move(domains);
    auto bound = std::make_shared<std::promise<Platform::Result<uint16_t>>>();
    auto future = bound->get_future();
    // The thread holds the core until its loop ends: after the router is
    // stopped and its last connection has ended.
    ++routerThreadCount;
    std::thread([core, bound]() {
        pthread_setname_np(pthread_self(), "proxy-router");
        core->run(*bound);
        --routerThreadCount;
    }).detach();
    auto result = future.get();
    TRY(result);
    return std::unique_ptr<ProxyRouter>(new ProxyRouter(std::move(core)));
}

ProxyRouter::~ProxyRouter() {
    m_core->post([core = m_core]() { core->stopNow(); });
}

void ProxyRouter::update(Upstream upstream, std::vector<std::string> domains) {
    std::lock_guard guard(m_core->lock);
    m_core->upstream = std::move(upstream);
    m_core->domains = std::move(domains);
}

uint16_t ProxyRouter::port() const {
    return m_core->boundPort;
}

std::string ProxyRouter::url() const {
    return std::string("http://") + RouterUser + ":" + m_core->password +
           "@127.0.0.1:" + std::to_string(m_core->boundPort);
}

int ProxyRouter::runningThreads() {
    return routerThreadCount.load();
}

} // namespace Fenwix
