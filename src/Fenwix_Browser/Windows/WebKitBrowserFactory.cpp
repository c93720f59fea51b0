#include "Fenwix_Browser/Windows/WebKitBrowserFactory.h"

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"

namespace Fenwix {

namespace {

constexpr const char* WebsiteDataFolder = "WebsiteData";

} // namespace

WebKitBrowserFactory::WebKitBrowserFactory(LinkServices& services, Platform::Settings& history,
                                           AgentPause& pause, Folders folders, Configure configure,
                                           Platform::Clock& pageClock)
    : m_services(services), m_history(history), m_pause(pause), m_folders(std::move(folders)),
      m_configure(std::move(configure)), m_pageClock(pageClock) {}

Platform::Task<Platform::Result<std::shared_ptr<DevBrowser>>>
WebKitBrowserFactory::make(Destination destination, Trellik::BrowserIdentity identity) {
    auto link = destination.makeLink(m_services);
    const std::string uuid = destination.uuid().text();
    auto store = WebKitDataStore::persistent((m_folders.data / WebsiteDataFolder / uuid).string(),
                                             (m_folders.cache / WebsiteDataFolder / uuid).string());
    DevBrowser::Dependencies deps{
        link,           WebKitPage::tabFactory({m_services.settings, m_pageClock}, m_configure),
        m_pause,        Platform::Clock::system(),
        store,          m_services.settings,
        m_folders.data, &m_history};
    co_return co_await DevBrowser::make(std::move(deps), std::move(identity));
}

} // namespace Fenwix
