#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixRemote/Tunnel.h"
#include "Platform/Task.h"

namespace Fenwix {

// The link to a Mac reached over SSH. It keeps one tunnel to the Mac, opened
// on first need and again whenever the connection has dropped, and does all
// its work through it: the companion's tool and files over SSH commands, the
// hub through a forward of its port, and the pages through the tunnel's SOCKS
// proxy. Used on the main thread.
class RemoteFenwix final : public FenwixLink {
  public:
    // Opens the agent protocol's WebSocket for a hub URL and token; by default
    // a WebSocketTransport with a ping every 15 seconds and 10 seconds for each pong.
    using TransportFactory = std::function<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>(
        const std::string& url, const std::string& token)>;

    RemoteFenwix(std::string displayName, Tunnel::Target target, bool routesAllTraffic, SSHTrust trust,
                 TransportFactory openTransport = nullptr);
    ~RemoteFenwix() override;

    std::string displayName() const override { return m_displayName; }
    const Tunnel::Target& target() const { return m_target; }
    bool routesAllTraffic() const { return m_routesAllTraffic; }

    Platform::Task<Platform::Result<FenwixInfo>> refresh() override;
    const std::optional<FenwixInfo>& info() const override { return m_info; }
    void prepare(const std::shared_ptr<WebsiteDataStore>& store) override;
    Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
    transport(std::string path) override;
    Platform::Task<Platform::Result<std::string>> run(std::vector<std::string> arguments) override;
    Platform::Task<void> disconnect() override;

    // There is a tunnel and its SSH connection is up.
    bool isConnected() const;
    // The current tunnel, connecting a new one when there is none or it dropped.
    // Callers that ask while a connection is being made share its outcome.
    Platform::Task<Platform::Result<std::shared_ptr<Tunnel>>> ensureTunnel();

    // The shell line of a companion command: the tool with the arguments quoted
    // for the Mac's shell, and a marker line that brings back the exit status.
    static std::string commandLine(const std::vector<std::string>& arguments);
    // The tool's output before the last exit marker, or the failure its status
    // tells of; output without a marker as it is.
    static Platform::Result<std::string> parseMarkedOutput(const std::string& output,
                                                           const std::string& displayName);
    // The proxy of this link's pages for a tunnel's SOCKS port and password.
    static ProxyConfiguration proxyConfiguration(int socksPort, const std::string& password);
    // The route rule of the tunnel's SOCKS listener for the Mac's top-level domain.
    static Tunnel::AllowRule allowRule(const std::string& tld, bool routesAllTraffic);

  private:
    // One operation in progress whose outcome every caller that asked meanwhile shares.
    template <typename T> struct Flight {
        std::vector<Platform::Completion<T>> waiters;
        void settle(const Platform::Result<T>& result) {
            for (auto& waiter : waiters) {
                if (result)
                    waiter.resolve(result.value());
                else
                    waiter.fail(result.error());
            }
        }
    };

    void applyProxy(const std::shared_ptr<WebsiteDataStore>& store);
    void applyProxyToAllStores();
    Platform::Task<std::optional<std::string>> catCommand(std::shared_ptr<Tunnel> tunnel,
                                                          std::string relativePath);
    Platform::Task<Platform::Result<int>> forwardFor(std::shared_ptr<Tunnel> tunnel, int macPort);

    std::string m_displayName;
    Tunnel::Target m_target;
    bool m_routesAllTraffic;
    SSHTrust m_trust;
    TransportFactory m_openTransport;
    std::optional<FenwixInfo> m_info;
    std::shared_ptr<Tunnel> m_tunnel;
    // Mac port to local port: only the forwards of m_tunnel.
    std::map<int, int> m_forwards;
    std::shared_ptr<Flight<std::shared_ptr<Tunnel>>> m_connecting;
    std::map<int, std::shared_ptr<Flight<int>>> m_forwarding;
    std::vector<std::weak_ptr<WebsiteDataStore>> m_stores;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
