#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"

#include "FenwixBrowserKit/Extensions/WebExtensions.h"

namespace Fenwix {

// ExtensionTab

WebExtensionWindow* ExtensionTab::window() {
    return &m_bridge.window();
}

std::optional<size_t> ExtensionTab::indexInWindow() {
    auto page = m_page.lock();
    auto browser = m_bridge.browser();
    if (!page || !browser)
        return std::nullopt;
    const auto& tabs = browser->tabs();
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i] == page)
            return i;
    return std::nullopt;
}

std::optional<std::string> ExtensionTab::title() {
    auto page = m_page.lock();
    return page ? page->webViewTitle() : std::nullopt;
}

std::optional<std::string> ExtensionTab::url() {
    auto page = m_page.lock();
    return page ? page->webViewURL() : std::nullopt;
}

bool ExtensionTab::isLoadingComplete() {
    auto page = m_page.lock();
    return page ? !page->isLoading() : true;
}

bool ExtensionTab::isSelected() {
    auto page = m_page.lock();
    auto browser = m_bridge.browser();
    return page && browser && &browser->activeTab() == page.get();
}

WebExtensionTab::Size ExtensionTab::size() {
    auto page = m_page.lock();
    if (!page)
        return {};
    auto view = page->viewSize();
    return {double(view.width), double(view.height)};
}

double ExtensionTab::zoomFactor() {
    auto page = m_page.lock();
    return page ? page->pageZoom() : 1.0;
}

void ExtensionTab::activate() {
    auto page = m_page.lock();
    auto browser = m_bridge.browser();
    if (page && browser)
        browser->select(page->tabID());
}

void ExtensionTab::close() {
    auto page = m_page.lock();
    auto browser = m_bridge.browser();
    // The browser keeps its last tab; that refusal is no error here.
    if (page && browser)
        (void)browser->closeTab(page->tabID());
}

void ExtensionTab::loadURL(const std::string& url) {
    if (auto page = m_page.lock())
        page->load(url);
}

void ExtensionTab::reload(bool fromOrigin) {
    if (auto page = m_page.lock())
        page->reloadTab(fromOrigin);
}

void ExtensionTab::goBack() {
    if (auto page = m_page.lock())
        page->historyBack();
}

void ExtensionTab::goForward() {
    if (auto page = m_page.lock())
        page->historyForward();
}

void ExtensionTab::setZoomFactor(double factor) {
    if (auto page = m_page.lock())
        page->setPageZoom(factor);
}

// ExtensionWindow

std::vector<WebExtensionTab*> ExtensionWindow::tabs() {
    return m_bridge.windowTabs();
}

WebExtensionTab* ExtensionWindow::activeTab() {
    return m_bridge.activeTab();
}

WebExtensionWindow::Frame ExtensionWindow::frame() {
    auto* system = m_bridge.windowSystem();
    if (!system)
        return {};
    auto browser = m_bridge.browser();
    return system->frame(browser ? &browser->activeTab() : nullptr);
}

WebExtensionWindow::Frame ExtensionWindow::screenFrame() {
    auto* system = m_bridge.windowSystem();
    if (!system)
        return {};
    auto browser = m_bridge.browser();
    return system->screenFrame(browser ? &browser->activeTab() : nullptr);
}

void ExtensionWindow::focus() {
    auto* system = m_bridge.windowSystem();
    if (!system)
        return;
    auto browser = m_bridge.browser();
    system->focus(browser ? &browser->activeTab() : nullptr);
}

// ExtensionBridge

ExtensionWindowSystem* ExtensionBridge::windowSystem() const {
    return m_extensions.windowSystem();
}

ExtensionWindow& ExtensionBridge::window() {
    if (!m_window)
        m_window = std::make_unique<ExtensionWindow>(*this);
    return *m_window;
}

ExtensionTab& ExtensionBridge::tab(const std::shared_ptr<DevBrowserTab>& page) {
    auto it = m_tabs.find(page);
    if (it == m_tabs.end())
        it = m_tabs.emplace(std::weak_ptr<DevBrowserTab>(page), std::make_unique<ExtensionTab>(*this, page))
                 .first;
    return *it->second;
}

ExtensionTab* ExtensionBridge::tab(DevBrowserTab& page) {
    if (auto browser = m_browser.lock())
        for (const auto& candidate : browser->tabs())
            if (candidate.get() == &page)
                return &tab(candidate);
    for (auto& [weak, extensionTab] : m_tabs)
        if (auto held = weak.lock(); held.get() == &page)
            return extensionTab.get();
    return nullptr;
}

std::vector<WebExtensionTab*> ExtensionBridge::windowTabs() {
    std::vector<WebExtensionTab*> out;
    auto browser = m_browser.lock();
    if (!browser)
        return out;
    for (const auto& page : browser->tabs())
        if (!page->isPrivate())
            out.push_back(&tab(page));
    return out;
}

ExtensionTab* ExtensionBridge::activeTab() {
    auto browser = m_browser.lock();
    if (!browser)
        return nullptr;
    auto& active = browser->activeTab();
    if (active.isPrivate())
        return nullptr;
    return tab(active);
}

void ExtensionBridge::attach(const std::shared_ptr<DevBrowser>& browser,
                             const std::shared_ptr<ExtensionBridge>& self) {
    auto& controller = m_extensions.controller();
    auto previous = m_browser.lock();
    if (previous == browser)
        return;
    if (previous) {
        for (const auto& page : previous->tabs())
            if (!page->isPrivate())
                closeTab(*page);
        previous->setTabObserver({});
        controller.didCloseWindow(window());
    }
    m_browser = browser;
    controller.didOpenWindow(window());
    browser->setTabObserver(self);
    controller.didFocusWindow(&window());
}

void ExtensionBridge::closeTab(DevBrowserTab& page) {
    // The closed page's tab goes with its entry once the controller has been
    // told: observers of the controller let go of a tab when it closes.
    std::unique_ptr<ExtensionTab> closing;
    for (auto it = m_tabs.begin(); it != m_tabs.end(); ++it)
        if (auto held = it->first.lock(); held.get() == &page) {
            closing = std::move(it->second);
            m_tabs.erase(it);
            break;
        }
    if (!closing) {
        // Never handed out: a tab made for the notice only.
        std::shared_ptr<DevBrowserTab> owner;
        if (auto browser = m_browser.lock())
            for (const auto& candidate : browser->tabs())
                if (candidate.get() == &page)
                    owner = candidate;
        closing = std::make_unique<ExtensionTab>(*this, owner);
    }
    m_extensions.controller().didCloseTab(*closing, false);
}

void ExtensionBridge::tabOpened(DevBrowser&, DevBrowserTab& page) {
    if (page.isPrivate())
        return;
    if (auto* opened = tab(page))
        m_extensions.controller().didOpenTab(*opened);
}

void ExtensionBridge::tabClosed(DevBrowser&, DevBrowserTab& page) {
    if (page.isPrivate())
        return;
    closeTab(page);
}

void ExtensionBridge::tabSelected(DevBrowser&, DevBrowserTab& page, DevBrowserTab* previous) {
    if (page.isPrivate())
        return;
    auto* selected = tab(page);
    if (!selected)
        return;
    ExtensionTab* before = previous && !previous->isPrivate() ? tab(*previous) : nullptr;
    auto& controller = m_extensions.controller();
    controller.didActivateTab(*selected, before);
    controller.didSelectTabs({selected});
}

void ExtensionBridge::tabChanged(DevBrowser&, DevBrowserTab& page) {
    if (page.isPrivate())
        return;
    if (auto* changed = tab(page))
        m_extensions.controller().didChangeTabProperties(
            WebExtensionController::Loading | WebExtensionController::Title | WebExtensionController::URL,
            *changed);
}

} // namespace Fenwix
