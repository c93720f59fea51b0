#pragma once

#include <filesystem>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "Platform/Clock.h"
#include "Platform/GLibPtr.h"

typedef struct _SoupSession SoupSession;

namespace Fenwix {

// The link to the companion on this computer: its tool for the info, sites
// and server log, its files when the tool cannot answer, and its hub's
// WebSocket directly. Opens nothing that needs closing. Where the companion
// serves its dev sites through a proxy of its own (its info's
// "devSitesProxy", since no resolver here knows their domain), the pages'
// stores send the requests of that domain, and only those, to it.
class LocalFenwix final : public FenwixLink {
  public:
    // `root` is the companion's data folder, which holds its three files;
    // `clock` times the tool's time limit.
    LocalFenwix(std::string displayName, std::filesystem::path root,
                Platform::Clock& clock = Platform::Clock::system());

    // The companion's data folder on Linux: $XDG_DATA_HOME/Fenwix.
    static std::filesystem::path defaultRoot();

    std::string displayName() const override { return m_displayName; }
    const std::filesystem::path& root() const { return m_root; }

    Platform::Task<Platform::Result<FenwixInfo>> refresh() override;
    const std::optional<FenwixInfo>& info() const override { return m_info; }
    void prepare(const std::shared_ptr<WebsiteDataStore>& store) override;
    Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
    transport(std::string path) override;
    Platform::Task<Platform::Result<std::string>> run(std::vector<std::string> arguments) override;
    Platform::Task<void> disconnect() override;

    // Asks the tool, else reads the files; stores the result as info() and gives it.
    Platform::Task<FenwixInfo> loadInfo();
    // A file under root() as UTF-8 text; nothing when missing, unreadable or not UTF-8.
    std::optional<std::string> readCompanionFile(const std::string& relativePath) const;

    // The proxy setting that `info` gives the pages' stores: the dev sites'
    // proxy for the info's domain, or none.
    static std::optional<ProxyConfiguration> proxyFor(const FenwixInfo& info);

  private:
    std::string m_displayName;
    std::filesystem::path m_root;
    Platform::Clock& m_clock;
    void applyProxyToAllStores();

    std::optional<FenwixInfo> m_info;
    // Every store handed to prepare(), while something else holds it.
    std::vector<std::weak_ptr<WebsiteDataStore>> m_stores;
    // The one HTTP session of this link's hub connections, made on first use.
    Platform::GRef<SoupSession> m_session;
    // Tasks resume after awaits only while the link lives.
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
