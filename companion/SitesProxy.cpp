#include "companion/SitesProxy.h"

#include "Platform/Files.h"
#include "companion/DevSites.h"
#include "companion/SiteProxy.h"

namespace Companion {

namespace {
constexpr size_t MaxHead = 16384;
constexpr const char* AuthorityName = "Fenwix Stand-in Development CA";
} // namespace

Platform::Result<std::unique_ptr<SitesProxy>> SitesProxy::start(DataFolder folder, const DevSites& sites) {
    std::unique_ptr<SitesProxy> proxy(new SitesProxy(std::move(folder), sites));
    auto authority =
        CertificateAuthority::loadOrMake(proxy->m_folder.authorityFolder().string(), AuthorityName);
    TRY(authority);
    proxy->m_authority = std::move(authority).value();
    // The file browsers trust is the authority that signs the sites' certificates.
    auto published = Platform::Files::read(proxy->m_folder.certificateFile());
    if (!published || published.value() != proxy->m_authority.certificatePem) {
        if (auto written = Platform::Files::writeAtomically(proxy->m_folder.certificateFile(),
                                                            proxy->m_authority.certificatePem);
            !written)
            return written.takeError();
    }
    if (auto listening = proxy->listen(); !listening)
        return listening.takeError();
    return proxy;
}

SitesProxy::~SitesProxy() {
    m_stop.cancel();
    if (m_service) {
        g_signal_handlers_disconnect_by_data(m_service.get(), this);
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    }
}

std::string SitesProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// The port of the last run when it is free, else one the system picks, which is kept for the next.
Platform::Result<void> SitesProxy::listen() {
    uint16_t kept = 0;
    if (auto saved = Platform::Files::readJson(m_folder.sitesProxyPortFile());
        saved && saved->is_object() && saved->contains("port") && (*saved)["port"].is_number_integer()) {
        const auto port = (*saved)["port"].get<int64_t>();
        if (port > 0 && port <= 65535)
            kept = static_cast<uint16_t>(port);
    }
    auto loopback = Platform::adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    std::vector<uint16_t> ports;
    if (kept)
        ports.push_back(kept);
    ports.push_back(0);
    for (uint16_t port : ports) {
        auto service = Platform::adoptGRef(g_socket_service_new());
        auto address = Platform::adoptGRef(g_inet_socket_address_new(loopback.get(), port));
        GSocketAddress* effective = nullptr;
        Platform::GErrorOut error;
        if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                           G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &effective,
                                           error.out())) {
            if (port == 0)
                return error.toError();
            continue; // taken meanwhile: the address changes this once
        }
        m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
        g_object_unref(effective);
        m_service = std::move(service);
        break;
    }
    g_signal_connect(m_service.get(), "incoming", G_CALLBACK(&SitesProxy::onIncoming), this);
    g_socket_service_start(m_service.get());
    if (m_port != kept) {
        if (auto written = Platform::Files::writeJson(m_folder.sitesProxyPortFile(), {{"port", m_port}});
            !written)
            return written.takeError();
    }
    return {};
}

Platform::GRef<GTlsCertificate> SitesProxy::certificate(const std::string& host) {
    std::string key = Platform::GOwnedString(g_ascii_strdown(host.c_str(), -1)).get();
    if (auto found = m_certificates.find(key); found != m_certificates.end())
        return found->second;
    auto pem = m_authority.issueServerPem({key});
    if (!pem)
        return {};
    auto certificate = Platform::adoptGRef(g_tls_certificate_new_from_pem(pem->c_str(), -1, nullptr));
    if (certificate)
        m_certificates.emplace(key, certificate);
    return certificate;
}

void SitesProxy::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* proxy = static_cast<SitesProxy*>(data);
    Platform::spawn(serve(proxy->m_lifetime.watch(), proxy, Platform::retainGRef(connection), proxy->m_stop));
}

Platform::Task<void> SitesProxy::serve(std::weak_ptr<char> alive, SitesProxy* proxy,
                                       Platform::GRef<GSocketConnection> connection,
                                       Platform::CancellationToken stop) {
    auto stream = Platform::retainGRef(G_IO_STREAM(connection.get()));
    GInputStream* input = g_io_stream_get_input_stream(stream.get());
    std::string received;
    std::vector<char> buffer(MaxHead);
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
    auto head = parseProxyHead(received);
    if (!head || !isProxyRequest(received)) {
        co_await writeAll(g_io_stream_get_output_stream(stream.get()),
                          plainAnswer(400, "Bad Request", "", "This is the dev sites' proxy.\n"),
                          stop.cancellable());
        co_return;
    }
    std::string rest = received.substr(head->length);
    SiteDirectory sites{[proxy](std::string_view host) { return proxy->m_sites.portForHost(host); },
                        [proxy](const std::string& host) { return proxy->certificate(host); }};
    co_await carryToSite(alive, std::move(sites), std::move(*head), std::move(rest), stream, stop);
}

} // namespace Companion
