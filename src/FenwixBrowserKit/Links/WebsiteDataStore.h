#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Fenwix {

// How a data store's pages reach the network: through a proxy on 127.0.0.1
// (SOCKS5 over SSH, or HTTP CONNECT over pinned TLS), or directly.
struct ProxyConfiguration {
    // "socks5://user:password@127.0.0.1:port" or "http://user:password@127.0.0.1:port";
    // the password part is percent-encoded and never printed.
    std::string url;
    // Hosts that bypass the proxy.
    std::vector<std::string> ignoreHosts;
    // When not empty, only hosts equal to or under one of these domains use
    // the proxy (a paired Mac's proxy policy); all others go directly.
    std::vector<std::string> matchDomains;
    bool operator==(const ProxyConfiguration&) const = default;
};

// A destination's website data store (cookies, caches, proxy), as the
// companion links see it. The page engine implements it over a WebKit network
// session; the links only set its proxy, so they stay free of WebKit.
class WebsiteDataStore {
  public:
    virtual ~WebsiteDataStore() = default;
    virtual void setProxy(std::optional<ProxyConfiguration> proxy) = 0;
};

} // namespace Fenwix
