#include "FenwixBrowserKit/Links/LocalFenwix.h"

#include "FenwixBrowserKit/Links/FenwixCLI.h"
#include "Platform/Files.h"
#include "Platform/MainContext.h"
#include "Platform/Unicode.h"
#include "TrellikProtocol/WebSocketTransport.h"

#include <libsoup/soup.h>

namespace Fenwix {

namespace {
constexpr const char* HubFile = "Run/devbrowser.json";
constexpr const char* ConfigFile = "Config/fenwix.json";
constexpr const char* CertificateFile = "Config/devsites/CA/fenwix-ca.pem";
constexpr std::chrono::milliseconds HubPingInterval{15'000};
constexpr std::chrono::milliseconds HubPongTimeout{10'000};
} // namespace

LocalFenwix::LocalFenwix(std::string displayName, std::filesystem::path root, Platform::Clock& clock)
    : m_displayName(std::move(displayName)), m_root(std::move(root)), m_clock(clock) {}

std::filesystem::path LocalFenwix::defaultRoot() {
    return Platform::Files::dataHome() / "Fenwix";
}

std::optional<std::string> LocalFenwix::readCompanionFile(const std::string& relativePath) const {
    auto text = Platform::Files::read(m_root / std::filesystem::path(relativePath));
    if (!text || !Platform::Unicode::isValidUtf8(text.value()))
        return std::nullopt;
    return std::move(text.value());
}

Platform::Task<FenwixInfo> LocalFenwix::loadInfo() {
    auto alive = m_lifetime.watch();
    auto output =
        co_await FenwixCLI::runProcess(FenwixCLI::infoCommandLine(), FenwixCLI::InfoTimeLimit, m_clock);
    std::optional<FenwixInfo> fromTool;
    if (output)
        fromTool = FenwixInfo::fromOutputJSON(output.value());
    if (alive.expired())
        co_return fromTool.value_or(FenwixInfo{});
    // The tool's answer is taken whole; the files only stand in when it has none.
    FenwixInfo info = fromTool
                          ? std::move(*fromTool)
                          : FenwixInfo::fromFiles(readCompanionFile(HubFile), readCompanionFile(ConfigFile),
                                                  readCompanionFile(CertificateFile));
    const bool proxyChanged = !m_info || proxyFor(*m_info) != proxyFor(info);
    m_info = info;
    // A companion that started again may serve its sites at another address.
    if (proxyChanged)
        applyProxyToAllStores();
    co_return info;
}

Platform::Task<Platform::Result<FenwixInfo>> LocalFenwix::refresh() {
    co_return co_await loadInfo();
}

std::optional<ProxyConfiguration> LocalFenwix::proxyFor(const FenwixInfo& info) {
    if (!info.devSitesProxy)
        return std::nullopt;
    return ProxyConfiguration{*info.devSitesProxy, {}, {info.tld}};
}

void LocalFenwix::prepare(const std::shared_ptr<WebsiteDataStore>& store) {
    Platform::assertMainThread("LocalFenwix::prepare");
    std::erase_if(m_stores, [](const auto& weak) { return weak.expired(); });
    bool known = false;
    for (const auto& weak : m_stores)
        known = known || weak.lock() == store;
    if (!known)
        m_stores.push_back(store);
    // Without a dev sites' proxy the store stays as it is; a later load that finds one reaches it.
    if (auto proxy = m_info ? proxyFor(*m_info) : std::nullopt)
        store->setProxy(std::move(proxy));
}

void LocalFenwix::applyProxyToAllStores() {
    for (const auto& weak : m_stores) {
        if (auto store = weak.lock())
            store->setProxy(proxyFor(*m_info));
    }
}

Platform::Task<Platform::Result<std::string>> LocalFenwix::run(std::vector<std::string> arguments) {
    co_return co_await FenwixCLI::run(std::move(arguments));
}

Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
LocalFenwix::transport(std::string path) {
    auto alive = m_lifetime.watch();
    FenwixInfo info = co_await loadInfo();
    if (alive.expired())
        co_return Platform::errorOf(Platform::CancelError::Cancelled);
    auto url = info.hubURL(path);
    if (!url || !info.hub)
        co_return FenwixLinkError::DevBrowsersOff;
    if (!m_session)
        m_session = Platform::adoptGRef(soup_session_new());
    auto transport =
        Trellik::WebSocketTransport::open(*url, info.hub->token, m_session, HubPingInterval, HubPongTimeout);
    CO_TRY(transport);
    co_return std::shared_ptr<Trellik::TrellikTransport>(std::move(transport.value()));
}

Platform::Task<void> LocalFenwix::disconnect() {
    co_return;
}

} // namespace Fenwix
