#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Links/PairedMac.h"
#include "FenwixBrowserKit/Links/PinnedTrust.h"
#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Platform/Settings.h"

namespace Fenwix {

class PairedMacFinder;

// Which traffic of a paired Mac's pages goes through its relay: the host
// suffixes in `domains`, or everything when `all`.
struct ProxyPolicy {
    std::vector<std::string> domains;
    bool all = false;

    // The policy an "/info" body carries; never empty: without one, the tld.
    static ProxyPolicy fromInfoJSON(const Platform::Json::Value& body, std::string_view tld);
    // The one-line label the application shows ("Everything", "Dev sites (.test), example.com").
    std::string summary(std::string_view tld) const;
    bool operator==(const ProxyPolicy&) const = default;
};

// The link to a Mac paired over the network. The companion there is reached
// only through its HTTPS API, pinned to its certificate authority, with the
// pairing token (read from the keychain at each use) as bearer credential.
// Every refresh probes all the Mac's known addresses at once and keeps the
// first in a fixed order of preference; pages reach the Mac's dev sites
// through an HTTP CONNECT proxy on 127.0.0.1 carried by a TLS relay.
//
// Used on the main context; its tasks hold its state, not the link.
class PairedFenwix final : public FenwixLink {
public:
    // `finder` and `settings` outlive the link (the application's own).
    PairedFenwix(PairedMac mac, TokenStore tokens, PairedMacFinder& finder, Platform::Settings& settings,
                 Platform::Clock& clock = Platform::Clock::system());
    ~PairedFenwix() override;

    std::string displayName() const override;
    Platform::Task<Platform::Result<FenwixInfo>> refresh() override;
    const std::optional<FenwixInfo>& info() const override;
    void prepare(const std::shared_ptr<WebsiteDataStore>& store) override;
    Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>> transport(std::string path) override;
    Platform::Task<Platform::Result<std::string>> run(std::vector<std::string> arguments) override;
    Platform::Task<Platform::Result<std::vector<FenwixSite>>> sites() override;
    Platform::Task<Platform::Result<AccessLog>> accessLog(std::optional<std::string> browser,
                                                          std::optional<std::string> site, int64_t lines) override;
    Platform::Task<void> disconnect() override;

    // Ends the pairing on this device: deletes the token and the remembered hosts.
    void forget();
    std::optional<ProxyPolicy> proxyPolicy() const;
    // The host that won the last refresh, and the relay's port while one runs.
    std::optional<std::string> host() const;
    std::optional<uint16_t> relayPort() const;
    const PairedMac& mac() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace Fenwix
