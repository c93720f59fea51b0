#include "FenwixBrowserKit/Links/RemoteFenwix.h"
#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"

#include <glib.h>

#include <libsoup/soup.h>

#include "FenwixBrowserKit/Links/FenwixCLI.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "TrellikProtocol/WebSocketTransport.h"

namespace Fenwix {

namespace {

// Where the tool lives on a Mac, searched before the login shell's PATH.
constexpr std::string_view MacToolSearchPath =
    "/usr/local/bin:/Applications/Fenwix.app/Contents/Resources/bin";
// The companion's data folder on the Mac, as the Mac's shell expands it.
constexpr std::string_view CompanionRoot = "\"$HOME/Library/Application Support/Fenwix\"";
constexpr std::string_view ExitMarker = "; echo \"\n__exit=$?\"";
constexpr std::string_view MarkerLine = "\n__exit=";
constexpr std::string_view ProxyUser = "fenwix-browser";

std::string toolLine(const std::vector<std::string>& arguments) {
    std::string line = "PATH=\"" + std::string(MacToolSearchPath) + ":$PATH\" fenwix";
    for (const auto& argument : arguments)
        line += " " + FenwixCLI::quote(argument);
    return line + " 2>/dev/null";
}

const std::string& infoLine() {
    static const std::string line = toolLine(std::vector<std::string>{"browsers", "info", "--json"});
    return line;
}

std::string trimmed(const std::string& text, const char* characters) {
    auto first = text.find_first_not_of(characters);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::optional<int> urlPort(const std::string& url) {
    auto parsed = Platform::adoptGRef(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed)
        return std::nullopt;
    int port = g_uri_get_port(parsed.get());
    if (port <= 0)
        return std::nullopt;
    return port;
}

// The forward listens on this computer's loopback address, whatever host name
// the companion wrote into its hub address.
std::optional<std::string> onLoopback(const std::string& url) {
    auto parsed = Platform::adoptGRef(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!parsed)
        return std::nullopt;
    auto local = Platform::adoptGRef(
        g_uri_build(G_URI_FLAGS_NONE, g_uri_get_scheme(parsed.get()), g_uri_get_userinfo(parsed.get()),
                    "127.0.0.1", g_uri_get_port(parsed.get()), g_uri_get_path(parsed.get()),
                    g_uri_get_query(parsed.get()), g_uri_get_fragment(parsed.get())));
    const Platform::GOwnedString text(g_uri_to_string(local.get()));
    return std::string(text.get());
}

Platform::Error gone() {
    return Platform::errorOf(Platform::CancelError::Cancelled);
}

RemoteFenwix::TransportFactory webSocketTransports() {
    return [session = Platform::adoptGRef(soup_session_new())](
               const std::string& url,
               const std::string& token) -> Platform::Result<std::shared_ptr<Trellik::TrellikTransport>> {
        auto transport = Trellik::WebSocketTransport::open(url, token, session, std::chrono::seconds(15),
                                                           std::chrono::seconds(10));
        TRY(transport);
        return std::shared_ptr<Trellik::TrellikTransport>(std::move(transport).value());
    };
}

} // namespace

RemoteFenwix::RemoteFenwix(std::string displayName, Tunnel::Target target, bool routesAllTraffic,
                           SSHTrust trust, TransportFactory openTransport)
    : m_displayName(std::move(displayName)), m_target(std::move(target)),
      m_routesAllTraffic(routesAllTraffic), m_trust(trust),
      m_openTransport(openTransport ? std::move(openTransport) : webSocketTransports()) {}

RemoteFenwix::~RemoteFenwix() = default;

std::string RemoteFenwix::commandLine(const std::vector<std::string>& arguments) {
    return toolLine(arguments) + std::string(ExitMarker);
}

Platform::Result<std::string> RemoteFenwix::parseMarkedOutput(const std::string& output,
                                                              const std::string& displayName) {
    auto marker = output.rfind(MarkerLine);
    if (marker == std::string::npos)
        return output;
    std::string status = trimmed(output.substr(marker + MarkerLine.size()), " \t\r\n");
    if (status == "0")
        return trimmed(output.substr(0, marker), "\r\n");
    return Platform::errorOf(FenwixCLI::Failure::Failed,
                             "fenwix exited with " + status + " on " + displayName);
}

ProxyConfiguration RemoteFenwix::proxyConfiguration(int socksPort, const std::string& password) {
    const Platform::GOwnedString escaped(g_uri_escape_string(password.c_str(), nullptr, FALSE));
    std::string url = "socks5://" + std::string(ProxyUser) + ":" + escaped.get() +
                      "@127.0.0.1:" + std::to_string(socksPort);
    return ProxyConfiguration{url, {}};
}

Tunnel::AllowRule RemoteFenwix::allowRule(const std::string& tld, bool routesAllTraffic) {
    return
        [tld, routesAllTraffic](const std::string& host) { return socksRoute(host, tld, routesAllTraffic); };
}

bool RemoteFenwix::isConnected() const {
    return m_tunnel && m_tunnel->isConnected();
}

Platform::Task<Platform::Result<std::shared_ptr<Tunnel>>> RemoteFenwix::ensureTunnel() {
    Platform::assertMainThread("RemoteFenwix::ensureTunnel");
    if (m_tunnel && m_tunnel->isConnected())
        co_return m_tunnel;
    if (m_connecting) {
        Platform::Completion<std::shared_ptr<Tunnel>> shared;
        m_connecting->waiters.push_back(shared);
        co_return co_await shared.wait();
    }
    auto alive = m_lifetime.watch();
    auto flight = std::make_shared<Flight<std::shared_ptr<Tunnel>>>();
    m_connecting = flight;
    auto tunnel = Tunnel::create(m_target, m_trust);
    auto connected = co_await tunnel->connect();
    if (alive.expired()) {
        flight->settle(gone());
        co_return gone();
    }
    m_connecting.reset();
    if (!connected) {
        flight->settle(connected.error());
        co_return connected.takeError();
    }
    // The tunnel it replaces, if any, closes when its last user lets go.
    m_tunnel = tunnel;
    m_forwards.clear();
    m_forwarding.clear();
    if (m_info)
        tunnel->setAllowRule(allowRule(m_info->tld, m_routesAllTraffic));
    applyProxyToAllStores();
    flight->settle(tunnel);
    co_return tunnel;
}

Platform::Task<std::optional<std::string>> RemoteFenwix::catCommand(std::shared_ptr<Tunnel> tunnel,
                                                                    std::string relativePath) {
    auto text =
        co_await tunnel->exec("cat " + std::string(CompanionRoot) + "/" + relativePath + " 2>/dev/null");
    if (!text)
        co_return std::nullopt;
    co_return std::move(text).value();
}

Platform::Task<Platform::Result<FenwixInfo>> RemoteFenwix::refresh() {
    auto alive = m_lifetime.watch();
    auto tunnel = co_await ensureTunnel();
    CO_TRY(tunnel);
    if (alive.expired())
        co_return gone();
    // Unchanged, without the exit marker: the SSH command fails on a bad status.
    auto output = co_await tunnel.value()->exec(infoLine());
    std::optional<FenwixInfo> info;
    if (output)
        info = FenwixInfo::fromOutputJSON(output.value());
    if (!info) {
        auto hub = co_await catCommand(tunnel.value(), "Run/devbrowser.json");
        auto config = co_await catCommand(tunnel.value(), "Config/fenwix.json");
        auto ca = co_await catCommand(tunnel.value(), "Config/devsites/CA/fenwix-ca.pem");
        info = FenwixInfo::fromFiles(hub, config, ca);
    }
    if (alive.expired())
        co_return gone();
    m_info = *info;
    tunnel.value()->setAllowRule(allowRule(info->tld, m_routesAllTraffic));
    co_return *info;
}

void RemoteFenwix::prepare(const std::shared_ptr<WebsiteDataStore>& store) {
    Platform::assertMainThread("RemoteFenwix::prepare");
    std::erase_if(m_stores, [](const auto& weak) { return weak.expired(); });
    bool known = false;
    for (const auto& weak : m_stores)
        known = known || weak.lock() == store;
    if (!known)
        m_stores.push_back(store);
    applyProxy(store);
}

void RemoteFenwix::applyProxy(const std::shared_ptr<WebsiteDataStore>& store) {
    if (!m_tunnel || !m_info)
        return;
    auto port = m_tunnel->socksPort();
    if (!port)
        return;
    store->setProxy(proxyConfiguration(*port, m_tunnel->socksPassword()));
}

void RemoteFenwix::applyProxyToAllStores() {
    for (const auto& weak : m_stores)
        if (auto store = weak.lock())
            applyProxy(store);
}

Platform::Task<Platform::Result<int>> RemoteFenwix::forwardFor(std::shared_ptr<Tunnel> tunnel, int macPort) {
    if (tunnel == m_tunnel) {
        if (auto found = m_forwards.find(macPort); found != m_forwards.end())
            co_return found->second;
        if (auto pending = m_forwarding.find(macPort); pending != m_forwarding.end()) {
            Platform::Completion<int> shared;
            pending->second->waiters.push_back(shared);
            co_return co_await shared.wait();
        }
    }
    auto alive = m_lifetime.watch();
    auto flight = std::make_shared<Flight<int>>();
    if (tunnel == m_tunnel)
        m_forwarding[macPort] = flight;
    auto local = co_await tunnel->forward(macPort);
    if (alive.expired()) {
        flight->settle(gone());
        co_return gone();
    }
    // A forward belongs to the tunnel that made it; the link may have moved on.
    if (tunnel == m_tunnel) {
        if (auto pending = m_forwarding.find(macPort);
            pending != m_forwarding.end() && pending->second == flight)
            m_forwarding.erase(pending);
        if (local)
            m_forwards[macPort] = local.value();
    }
    flight->settle(local);
    co_return local;
}

Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
RemoteFenwix::transport(std::string path) {
    auto alive = m_lifetime.watch();
    auto info = co_await refresh();
    CO_TRY(info);
    auto url = info.value().hubURL(path);
    if (!url || !info.value().hub)
        co_return FenwixLinkError::DevBrowsersOff;
    auto macPort = urlPort(*url);
    if (!macPort)
        co_return FenwixLinkError::DevBrowsersOff;
    if (alive.expired())
        co_return gone();
    auto tunnel = co_await ensureTunnel();
    CO_TRY(tunnel);
    if (alive.expired())
        co_return gone();
    auto local = co_await forwardFor(tunnel.value(), *macPort);
    CO_TRY(local);
    if (alive.expired())
        co_return gone();
    auto localURL = info.value().hubURL(path, local.value());
    std::optional<std::string> hubAddress = localURL ? onLoopback(*localURL) : std::nullopt;
    if (!hubAddress)
        co_return FenwixLinkError::DevBrowsersOff;
    co_return m_openTransport(*hubAddress, info.value().hub->token);
}

Platform::Task<Platform::Result<std::string>> RemoteFenwix::run(std::vector<std::string> arguments) {
    auto alive = m_lifetime.watch();
    auto tunnel = co_await ensureTunnel();
    CO_TRY(tunnel);
    if (alive.expired())
        co_return gone();
    std::string displayName = m_displayName;
    auto output = co_await tunnel.value()->exec(commandLine(arguments));
    CO_TRY(output);
    co_return parseMarkedOutput(output.value(), displayName);
}

Platform::Task<void> RemoteFenwix::disconnect() {
    auto tunnel = std::exchange(m_tunnel, nullptr);
    m_forwards.clear();
    m_forwarding.clear();
    if (tunnel)
        co_await tunnel->stop();
}

} // namespace Fenwix
