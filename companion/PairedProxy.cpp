// The connections of the paired API: TLS with the API's certificate, then
// either a proxy request for a dev site (what a browser's relay carries) or
// anything else, which goes to the API's HTTP server.
#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "Platform/Task.h"
#include "companion/PairedApi.h"

namespace Companion {

namespace {

// A request head longer than this is not one a browser sends to a proxy.
constexpr gsize MaxHead = 16384;
constexpr const char* ProxyUser = "device";
constexpr const char* Established = "HTTP/1.1 200 Connection established\r\n\r\n";

std::string plainAnswer(int status, const char* reason, const std::string& extraHeaders,
                        const std::string& body, bool closing = true) {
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

bool isProxyRequest(std::string_view text) {
    const size_t space = text.find(' ');
    if (space == std::string_view::npos)
        return false;
    const std::string_view method = text.substr(0, space);
    const std::string_view target = text.substr(space + 1);
    return method == "CONNECT" || target.starts_with("http://");
}

// The pairing token of "Proxy-Authorization: Basic base64(device:token)".
std::string proxyToken(const Head& head) {
    auto given = head.header("Proxy-Authorization");
    if (!given || !given->starts_with("Basic "))
        return {};
    gsize size = 0;
    guchar* decoded = g_base64_decode(given->c_str() + 6, &size);
    const std::string credential(reinterpret_cast<const char*>(decoded), size);
    g_free(decoded);
    const std::string prefix = std::string(ProxyUser) + ":";
    return credential.starts_with(prefix) ? credential.substr(prefix.size()) : std::string();
}

Platform::Task<bool> writeAll(GOutputStream* output, std::string bytes, GCancellable* cancellable) {
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_output_stream_write_all_async(output, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, cancellable,
                                        callback, data);
    });
    co_return g_output_stream_write_all_finish(output, result.get(), nullptr, nullptr);
}

} // namespace

struct PairedApi::Connection {
    static Platform::Task<void> serve(std::weak_ptr<char> alive, PairedApi* api,
                                      Platform::GRef<GSocketConnection> tcp,
                                      Platform::GRef<GTlsCertificate> certificate,
                                      Platform::CancellationToken stop);
    static Platform::Task<void> proxy(std::weak_ptr<char> alive, PairedApi* api, Head head, std::string rest,
                                      Platform::GRef<GIOStream> client, Platform::CancellationToken stop);
};

void PairedApi::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* api = static_cast<PairedApi*>(data);
    Platform::spawn(Connection::serve(api->m_lifetime.watch(), api, Platform::retainGRef(connection),
                                      api->m_certificate, api->m_stop));
}

Platform::Task<void> PairedApi::Connection::serve(std::weak_ptr<char> alive, PairedApi* api,
                                                  Platform::GRef<GSocketConnection> tcp,
                                                  Platform::GRef<GTlsCertificate> certificate,
                                                  Platform::CancellationToken stop) {
    Platform::GErrorOut error;
    auto tls = Platform::adoptGRef(
        g_tls_server_connection_new(G_IO_STREAM(tcp.get()), certificate.get(), error.out()));
    if (!tls)
        co_return;
    auto handshake = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_tls_connection_handshake_async(G_TLS_CONNECTION(tls.get()), G_PRIORITY_DEFAULT, stop.cancellable(),
                                         callback, data);
    });
    if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(tls.get()), handshake.get(), nullptr) ||
        alive.expired())
        co_return;

    // The head is read first: it tells a proxy request from one for the API.
    // Whatever came with it is passed on before the rest is spliced.
    GInputStream* input = g_io_stream_get_input_stream(G_IO_STREAM(tls.get()));
    auto stream = Platform::retainGRef(G_IO_STREAM(tls.get()));
    std::string received;
    std::vector<char> buffer(MaxHead);
    while (true) {
        while (received.find("\r\n\r\n") == std::string::npos) {
            if (received.size() >= MaxHead)
                co_return;
            auto read = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
                g_input_stream_read_async(input, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT,
                                          stop.cancellable(), callback, data);
            });
            const gssize count = g_input_stream_read_finish(input, read.get(), nullptr);
            if (count <= 0 || alive.expired())
                co_return;
            received.append(buffer.data(), static_cast<size_t>(count));
        }
        if (!isProxyRequest(received))
            break;
        auto head = parseHead(received);
        if (!head)
            co_return;
        std::string rest = received.substr(head->length);
        if (!api->admits(proxyToken(*head))) {
            // The connection stays open for the request again with the credential:
            // libsoup sends that one on the same connection.
            if (!co_await writeAll(g_io_stream_get_output_stream(stream.get()),
                                   plainAnswer(407, "Proxy Authentication Required",
                                               "Proxy-Authenticate: Basic realm=\"Fenwix\"\r\n",
                                               "Pair this browser first.\n", false),
                                   stop.cancellable()) ||
                alive.expired())
                co_return;
            received = std::move(rest);
            continue;
        }
        co_await proxy(alive, api, std::move(*head), std::move(rest), stream, stop);
        co_return;
    }
    api->handOver(stream, std::move(received),
                  Platform::adoptGRef(g_socket_connection_get_local_address(tcp.get(), nullptr)),
                  Platform::adoptGRef(g_socket_connection_get_remote_address(tcp.get(), nullptr)));
}

void PairedApi::handOver(Platform::GRef<GIOStream> stream, std::string received,
                         Platform::GRef<GSocketAddress> local, Platform::GRef<GSocketAddress> remote) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        g_io_stream_close(stream.get(), nullptr, nullptr);
        return;
    }
    auto ours = Platform::adoptGRef(g_socket_new_from_fd(fds[0], nullptr));
    auto theirs = Platform::adoptGRef(g_socket_new_from_fd(fds[1], nullptr));
    if (!ours || !theirs) {
        if (!ours)
            ::close(fds[0]);
        if (!theirs)
            ::close(fds[1]);
        g_io_stream_close(stream.get(), nullptr, nullptr);
        return;
    }
    auto near = Platform::adoptGRef(g_socket_connection_factory_create_connection(ours.get()));
    auto far = Platform::adoptGRef(g_socket_connection_factory_create_connection(theirs.get()));
    // At most one head: it fits in the socket pair's buffer, so this never blocks.
    if (!g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(near.get())), received.data(),
                                   received.size(), nullptr, nullptr, nullptr)) {
        g_io_stream_close(stream.get(), nullptr, nullptr);
        return;
    }
    g_io_stream_splice_async(
        stream.get(), G_IO_STREAM(near.get()),
        GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
        G_PRIORITY_DEFAULT, m_stop.cancellable(), nullptr, nullptr);
    soup_server_accept_iostream(m_server.get(), G_IO_STREAM(far.get()), local.get(), remote.get(), nullptr);
}

// Only the Mac's own dev sites are reachable, and only with a pairing token:
// the proxy is no way into the rest of the Mac's network.
Platform::Task<void> PairedApi::Connection::proxy(std::weak_ptr<char> alive, PairedApi* api, Head head,
                                                  std::string rest, Platform::GRef<GIOStream> client,
                                                  Platform::CancellationToken stop) {
    GOutputStream* toClient = g_io_stream_get_output_stream(client.get());
    const bool tunnel = head.method == "CONNECT";
    std::string host;
    int port = 80;
    std::string originTarget = "/";
    if (tunnel) {
        const size_t colon = head.target.rfind(':');
        host = head.target.substr(0, colon);
        if (colon == std::string::npos || std::atoi(head.target.c_str() + colon + 1) != 80)
            host.clear(); // the stand-in's sites speak plain HTTP on port 80 only
    } else {
        auto uri = Platform::adoptGRef(g_uri_parse(head.target.c_str(), G_URI_FLAGS_ENCODED, nullptr));
        if (uri && g_uri_get_host(uri.get())) {
            host = g_uri_get_host(uri.get());
            port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : 80;
            originTarget = std::string(*g_uri_get_path(uri.get()) ? g_uri_get_path(uri.get()) : "/") +
                           (g_uri_get_query(uri.get()) ? std::string("?") + g_uri_get_query(uri.get()) : "");
        }
    }
    auto sitePort = port == 80 ? api->sitePort(host) : std::nullopt;
    if (!tunnel && !sitePort) {
        // After a 407, libsoup (3.2, under WebKit) sends the request again
        // with the proxy's own address as the target and the real one only
        // in "Host". The site is still checked; only a dev site is reached.
        if (auto named = head.header("Host"); named && !named->empty()) {
            std::string name = *named;
            if (auto colon = name.rfind(':');
                colon != std::string::npos && name.find(']') == std::string::npos)
                name.erase(colon);
            sitePort = api->sitePort(name);
        }
    }
    if (!sitePort) {
        co_await writeAll(toClient, plainAnswer(403, "Forbidden", "", "Not a dev site of this Mac.\n"),
                          stop.cancellable());
        g_io_stream_close(client.get(), nullptr, nullptr);
        co_return;
    }
    auto socketClient = Platform::adoptGRef(g_socket_client_new());
    auto connected = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_socket_client_connect_to_host_async(socketClient.get(), "127.0.0.1",
                                              static_cast<guint16>(*sitePort), stop.cancellable(), callback,
                                              data);
    });
    auto site = Platform::adoptGRef(
        g_socket_client_connect_to_host_finish(socketClient.get(), connected.get(), nullptr));
    if (alive.expired())
        co_return;
    if (!site) {
        co_await writeAll(toClient, plainAnswer(502, "Bad Gateway", "", "The dev site isn't answering.\n"),
                          stop.cancellable());
        g_io_stream_close(client.get(), nullptr, nullptr);
        co_return;
    }
    // The head is answered here; what came after it (a tunnel's first bytes,
    // a body) goes to the site first, then the rest is spliced.
    GOutputStream* toSite = g_io_stream_get_output_stream(G_IO_STREAM(site.get()));
    if (tunnel) {
        if (!co_await writeAll(toClient, Established, stop.cancellable()))
            co_return;
        if (!rest.empty() && !co_await writeAll(toSite, std::move(rest), stop.cancellable()))
            co_return;
    } else {
        // One request per connection: the site closes after its answer, and the splice with it.
        std::string forwarded = head.method + " " + originTarget + " " + head.version + "\r\n";
        for (const auto& [name, value] : head.headers) {
            const std::string lower = Platform::GOwnedString(g_ascii_strdown(name.c_str(), -1)).get();
            if (lower == "proxy-authorization" || lower == "proxy-connection" || lower == "connection" ||
                lower == "keep-alive")
                continue;
            forwarded += name + ": " + value + "\r\n";
        }
        forwarded += "Connection: close\r\n\r\n" + rest;
        if (!co_await writeAll(toSite, std::move(forwarded), stop.cancellable()))
            co_return;
    }
    auto spliced = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_io_stream_splice_async(
            client.get(), G_IO_STREAM(site.get()),
            GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
            G_PRIORITY_DEFAULT, stop.cancellable(), callback, data);
    });
    g_io_stream_splice_finish(spliced.get(), nullptr);
}

} // namespace Companion
