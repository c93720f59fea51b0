#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "FenwixRemote/KeyStore.h"
#include "FenwixRemote/KnownHosts.h"
#include "FenwixRemote/SOCKSRules.h"
#include "FenwixRemote/TunnelError.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

namespace Fenwix {

class TunnelEngine;

// What a tunnel needs to log in: the browser's identity and the host-key pins.
// Both outlive every tunnel (the application owns them).
struct SSHTrust {
    KeyStore& keys;
    KnownHosts& knownHosts;
};

// One SSH connection to a Mac with the loopback listeners built on it: the
// SOCKS5 proxy of the Mac's pages and the forwards of the Mac's TCP ports.
// Its connection, listeners, channels and relays all run on one thread of its
// own; freeing the tunnel ends that thread and everything still open on it.
// The operations are awaited on the main thread.
class Tunnel : public std::enable_shared_from_this<Tunnel> {
  public:
    struct Target {
        std::string host;
        int port = 22;
        std::string username;
        bool operator==(const Target&) const = default;
    };
    using AllowRule = std::function<SOCKSRoute(const std::string& host)>;

    static std::shared_ptr<Tunnel> create(Target target, SSHTrust trust);
    ~Tunnel();
    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    // Logs in over SSH, checking the host key against its pin, and opens the
    // SOCKS listener. Call once.
    Platform::Task<Platform::Result<void>> connect();
    // The SSH connection is up. Safe from any thread.
    bool isConnected() const;
    // Runs a shell line on the Mac; its standard output, or an error when it
    // exits with another status than 0.
    Platform::Task<Platform::Result<std::string>> exec(std::string line);
    // A listener on 127.0.0.1 whose connections reach 127.0.0.1:`port` on the
    // Mac: on the same port number when that is free here, else on any.
    Platform::Task<Platform::Result<int>> forward(int port);
    // Closes the listeners and the SSH connection. Never fails; stopping twice
    // does nothing more.
    Platform::Task<void> stop();

    // Which hosts SOCKS clients may reach, and how; at first no host at all.
    // Safe from any thread.
    void setAllowRule(AllowRule rule);
    SOCKSRoute route(const std::string& host) const;
    bool allows(const std::string& host) const { return route(host) != SOCKSRoute::Refuse; }

    const Target& target() const { return m_target; }
    std::optional<int> socksPort() const;
    // The SOCKS password: base64 of 32 random bytes, new for every tunnel.
    const std::string& socksPassword() const { return m_socksPassword; }

  private:
    Tunnel(Target target, SSHTrust trust);
    template <typename T> class LoopCall;

    Target m_target;
    SSHTrust m_trust;
    std::string m_socksPassword;
    mutable std::mutex m_allowLock;
    AllowRule m_allowRule;
    std::atomic<int> m_socksPort{0};
    bool m_connectCalled = false;
    std::unique_ptr<TunnelEngine> m_engine;
};

} // namespace Fenwix
