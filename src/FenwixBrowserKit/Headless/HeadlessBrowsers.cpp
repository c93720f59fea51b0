#include "FenwixBrowserKit/Headless/HeadlessBrowsers.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/PageSizeLimits.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"

namespace Fenwix {

namespace {

constexpr const char* Device = "mac";
constexpr const char* TabID = "t1";

Platform::Task<void> shutDownAndRelease(std::unique_ptr<WebKitPage> page) {
    co_await page->shutDown();
}

} // namespace

Trellik::Viewport boundedViewport(int64_t width, int64_t height) {
    // An agent's size goes to a real window: a huge one would ask the display
    // server and the web engine for surfaces they cannot give.
    auto fit = [](int64_t value, double low, double high) {
        return static_cast<int64_t>(std::clamp<double>(static_cast<double>(value), low, high));
    };
    return {fit(width, PageSizeLimits::MinWidth, PageSizeLimits::MaxWidth),
            fit(height, PageSizeLimits::MinHeight, PageSizeLimits::MaxHeight)};
}

HeadlessBrowsers::HeadlessBrowsers(WebKitPage::Services services) : m_services(services) {}

HeadlessBrowsers::~HeadlessBrowsers() {
    m_windows.clear();
    m_open.clear();
    endActivity();
}

WebKitPage* HeadlessBrowsers::openPage(const std::string& name, FenwixLink& link, const FenwixInfo& info,
                                       std::optional<std::string> platform, std::optional<std::string> model,
                                       std::optional<std::string> clientVersion) {
    if (name.empty())
        return nullptr;
    if (auto it = m_open.find(name); it != m_open.end())
        return it->second.get();

    Trellik::BrowserIdentity identity;
    identity.name = name;
    identity.device = Device;
    identity.platform = std::move(platform);
    identity.model = std::move(model);
    identity.clientVersion = std::move(clientVersion);
    identity.remote = false;
    identity.headless = true;
    identity.tabs = false;
    identity.viewport = {DefaultWidth, DefaultHeight};

    auto page = std::make_unique<WebKitPage>(link, info, std::move(identity), WebKitDataStore::ephemeral(),
                                             TabID, m_services);
    auto window = std::make_unique<OffscreenWindow>(GTK_WIDGET(page->webView()), DefaultWidth, DefaultHeight);

    auto alive = m_lifetime.watch();
    page->resizeViewport = [this, alive, name](int64_t width, int64_t height) -> Trellik::Viewport {
        auto size = boundedViewport(width, height);
        if (alive.expired())
            return size;
        if (auto* offscreen = this->window(name))
            offscreen->setContentSize(static_cast<int>(size.width), static_cast<int>(size.height));
        return size;
    };
    page->setClose([this, alive, name] {
        if (!alive.expired())
            closePage(name);
    });

    WebKitPage* result = page.get();
    m_open.emplace(name, std::move(page));
    m_windows.emplace(name, std::move(window));
    if (!m_activity)
        beginActivity();
    result->connectToHub();
    return result;
}

void HeadlessBrowsers::closePage(std::string name) {
    auto it = m_open.find(name);
    if (it == m_open.end())
        return;
    auto page = std::move(it->second);
    m_open.erase(it);
    if (auto w = m_windows.find(name); w != m_windows.end()) {
        w->second->orderOut();
        m_windows.erase(w);
    }
    // The page goes once it has shut down; nobody waits for that here.
    Platform::spawn(shutDownAndRelease(std::move(page)));
    if (m_open.empty() && m_activity)
        endActivity();
    if (onClose)
        onClose(name);
}

void HeadlessBrowsers::closeAll() {
    while (!m_open.empty())
        closePage(m_open.begin()->first);
}

WebKitPage* HeadlessBrowsers::page(const std::string& name) const {
    auto it = m_open.find(name);
    return it == m_open.end() ? nullptr : it->second.get();
}

OffscreenWindow* HeadlessBrowsers::window(const std::string& name) const {
    auto it = m_windows.find(name);
    return it == m_windows.end() ? nullptr : it->second.get();
}

void HeadlessBrowsers::beginActivity() {
    // Linux throttles no application for being unseen; what can end the
    // pages is the application quitting when its last visible window goes,
    // so the application is held while headless pages are open.
    if (auto* application = g_application_get_default()) {
        m_heldApplication = Platform::retainGRef(application);
        g_application_hold(application);
    }
    m_activity = true;
}

void HeadlessBrowsers::endActivity() {
    if (!m_activity)
        return;
    if (auto application = std::move(m_heldApplication))
        g_application_release(application.get());
    m_activity = false;
}

} // namespace Fenwix
