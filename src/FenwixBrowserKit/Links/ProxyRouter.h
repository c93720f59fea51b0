#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Error.h"

namespace Fenwix {

// Whether `host` is one of `domains` or lies under one, ignoring case,
// brackets and leading and trailing dots. Empty domains hold no host.
bool hostUnderDomains(std::string_view host, const std::vector<std::string>& domains);

// A loopback HTTP proxy that sends the requests for the hosts of some domains
// on to another HTTP proxy (the way to a Mac's dev sites) and every other
// request straight to its host. WebKit's proxy settings can only exempt hosts
// from a proxy, never name the only ones that use it, so a data store whose
// proxy is for some domains alone points WebKit here.
//
// It answers CONNECT and requests in absolute form, only with its own
// credential (user "fenwix" and a random password, so that no other program
// of this computer borrows the credential it adds for the other proxy). A
// plain request goes on with "Connection: close": each connection carries one
// request, so no later request on it can miss the routing. The listener and
// every connection run on the router's own thread.
class ProxyRouter {
  public:
    // The proxy that takes the routed domains: "http://user:password@host:port".
    struct Upstream {
        std::string host;
        uint16_t port = 0;
        std::string user;
        std::string password;
        bool operator==(const Upstream&) const = default;
    };
    // The upstream of an "http://" proxy URL (its user and password unescaped); nothing for another scheme.
    static std::optional<Upstream> upstreamFromURL(const std::string& url);

    // Binds 127.0.0.1 on a port the system picks and starts serving.
    static Platform::Result<std::unique_ptr<ProxyRouter>> start(Upstream upstream,
                                                                std::vector<std::string> domains);
    // Stops listening and ends the connections under way.
    ~ProxyRouter();
    ProxyRouter(const ProxyRouter&) = delete;
    ProxyRouter& operator=(const ProxyRouter&) = delete;

    // Connections accepted from now on route with these.
    void update(Upstream upstream, std::vector<std::string> domains);

    uint16_t port() const;
    // The address a client uses, with the router's credential: "http://fenwix:…@127.0.0.1:port".
    std::string url() const;

    // How many router threads are still running.
    static int runningThreads();

    struct Core;

  private:
    explicit ProxyRouter(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    std::shared_ptr<Core> m_core;
};

} // namespace Fenwix
