// The connections of the paired API: TLS with the API's certificate, then
// either a proxy request for a dev site (what a browser's relay carries) or
// anything else, which goes to the API's HTTP server.
#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

#include "Platform/Task.h"
#include "companion/PairedApi.h"
#include "companion/SiteProxy.h"

namespace Companion {

namespace {

constexpr gsize MaxHead = 16384;
constexpr const char* ProxyUser = "device";

// The pairing token of "Proxy-Authorization: Basic base64(device:token)".
std::string proxyToken(const ProxyHead& head) {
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

} // namespace

struct PairedApi::Connection {
    static Platform::Task<void> serve(std::weak_ptr<char> alive, PairedApi* api,
                                      Platform::GRef<GSocketConnection> tcp,
                                      Platform::GRef<GTlsCertificate> certificate,
                                      Platform::CancellationToken stop);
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
        auto head = parseProxyHead(received);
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
        SiteDirectory sites{[api](std::string_view host) { return api->sitePort(host); }, nullptr};
        co_await carryToSite(alive, std::move(sites), std::move(*head), std::move(rest), stream, stop);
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

} // namespace Companion
