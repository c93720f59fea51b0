#include "companion/SiteProxy.h"

namespace Companion {

namespace {
constexpr const char* Established = "HTTP/1.1 200 Connection established\r\n\r\n";
constexpr int HttpPort = 80;
constexpr int HttpsPort = 443;
} // namespace

std::optional<std::string> ProxyHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0)
            return value;
    }
    return std::nullopt;
}

std::optional<ProxyHead> parseProxyHead(std::string_view text) {
    const size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos)
        return std::nullopt;
    ProxyHead head;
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

std::string plainAnswer(int status, const char* reason, const std::string& extraHeaders,
                        const std::string& body, bool closing) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + extraHeaders +
           "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + (closing ? "Connection: close\r\n" : "") + "\r\n" + body;
}

Platform::Task<bool> writeAll(GOutputStream* output, std::string bytes, GCancellable* cancellable) {
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        g_output_stream_write_all_async(output, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, cancellable,
                                        callback, data);
    });
    co_return g_output_stream_write_all_finish(output, result.get(), nullptr, nullptr);
}

// Only the dev sites are reachable: the proxies are no way into the rest of
// the computer's network.
Platform::Task<void> carryToSite(std::weak_ptr<char> alive, SiteDirectory directory, ProxyHead head,
                                 std::string rest, Platform::GRef<GIOStream> client,
                                 Platform::CancellationToken stop) {
    GOutputStream* toClient = g_io_stream_get_output_stream(client.get());
    const bool tunnel = head.method == "CONNECT";
    std::string host;
    int port = HttpPort;
    std::string originTarget = "/";
    if (tunnel) {
        const size_t colon = head.target.rfind(':');
        host = head.target.substr(0, colon);
        port = colon == std::string::npos ? 0 : std::atoi(head.target.c_str() + colon + 1);
    } else {
        auto uri = Platform::adoptGRef(g_uri_parse(head.target.c_str(), G_URI_FLAGS_ENCODED, nullptr));
        if (uri && g_uri_get_host(uri.get())) {
            host = g_uri_get_host(uri.get());
            port = g_uri_get_port(uri.get()) > 0 ? g_uri_get_port(uri.get()) : HttpPort;
            originTarget = std::string(*g_uri_get_path(uri.get()) ? g_uri_get_path(uri.get()) : "/") +
                           (g_uri_get_query(uri.get()) ? std::string("?") + g_uri_get_query(uri.get()) : "");
        }
    }
    // The sites answer plain HTTP on port 80 and, where a certificate can be
    // made for them, HTTPS on 443.
    Platform::GRef<GTlsCertificate> certificate;
    if (tunnel && port == HttpsPort && directory.certificate && directory.sitePort(host))
        certificate = directory.certificate(host);
    std::optional<int> sitePort;
    if (port == HttpPort || certificate)
        sitePort = directory.sitePort(host);
    if (!tunnel && !sitePort) {
        // After a 407, libsoup (3.2, under WebKit) sends the request again
        // with the proxy's own address as the target and the real one only
        // in "Host". The site is still checked; only a dev site is reached.
        if (auto named = head.header("Host"); named && !named->empty()) {
            std::string name = *named;
            if (auto colon = name.rfind(':');
                colon != std::string::npos && name.find(']') == std::string::npos)
                name.erase(colon);
            sitePort = directory.sitePort(name);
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
    Platform::GRef<GIOStream> browserSide = client;
    if (tunnel) {
        if (!co_await writeAll(toClient, Established, stop.cancellable()) || alive.expired())
            co_return;
        if (certificate) {
            // A browser starts its TLS only once the tunnel is answered.
            if (!rest.empty())
                co_return;
            Platform::GErrorOut error;
            browserSide = Platform::adoptGRef(
                g_tls_server_connection_new(client.get(), certificate.get(), error.out()));
            if (!browserSide)
                co_return;
            auto handshake = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
                g_tls_connection_handshake_async(G_TLS_CONNECTION(browserSide.get()), G_PRIORITY_DEFAULT,
                                                 stop.cancellable(), callback, data);
            });
            if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(browserSide.get()), handshake.get(),
                                                   nullptr) ||
                alive.expired())
                co_return;
        } else if (!rest.empty() && !co_await writeAll(toSite, std::move(rest), stop.cancellable())) {
            co_return;
        }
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
            browserSide.get(), G_IO_STREAM(site.get()),
            GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
            G_PRIORITY_DEFAULT, stop.cancellable(), callback, data);
    });
    g_io_stream_splice_finish(spliced.get(), nullptr);
}

} // namespace Companion
