#include "FenwixBrowserKit/Extensions/ExtensionControllerDelegate.h"

#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"

namespace Fenwix {

std::vector<WebExtensionWindow*> ExtensionControllerDelegate::openWindows(WebExtensionContext&) {
    auto& bridge = m_extensions.bridge();
    if (!bridge.browser())
        return {};
    return {&bridge.window()};
}

WebExtensionWindow* ExtensionControllerDelegate::focusedWindow(WebExtensionContext&) {
    auto& bridge = m_extensions.bridge();
    return bridge.browser() ? &bridge.window() : nullptr;
}

std::shared_ptr<DevBrowserTab> ExtensionControllerDelegate::openTab(DevBrowser& browser,
                                                                    const std::optional<std::string>& url,
                                                                    bool active) {
    auto page = browser.makeTab(false);
    if (url)
        page->load(*url);
    if (active)
        browser.activate(page->tabID());
    if (browser.hasSession())
        browser.tabsEvent(Trellik::TabOpened{page->tabID(), url.value_or(""), "extension"});
    return page;
}

void ExtensionControllerDelegate::openNewTab(
    const TabConfiguration& configuration, WebExtensionContext&,
    std::function<void(WebExtensionTab*, std::optional<Platform::Error>)> completion) {
    auto& bridge = m_extensions.bridge();
    auto browser = bridge.browser();
    if (!browser) {
        completion(nullptr, std::nullopt);
        return;
    }
    // Only the address and activation are read: a new tab always goes last.
    auto page = openTab(*browser, configuration.url, configuration.shouldBeActive);
    completion(&bridge.tab(page), std::nullopt);
}

void ExtensionControllerDelegate::openNewWindow(
    const WindowConfiguration& configuration, WebExtensionContext&,
    std::function<void(WebExtensionWindow*, std::optional<Platform::Error>)> completion) {
    auto& bridge = m_extensions.bridge();
    auto browser = bridge.browser();
    if (!browser) {
        completion(nullptr, std::nullopt);
        return;
    }
    // The URLs become tabs of the one window there is.
    for (const auto& url : configuration.tabURLs)
        openTab(*browser, url, true);
    completion(&bridge.window(), std::nullopt);
}

void ExtensionControllerDelegate::openOptionsPage(WebExtensionContext& context, ErrorCompletion completion) {
    auto url = context.optionsPageURL();
    auto browser = m_extensions.bridge().browser();
    if (url && browser)
        openTab(*browser, url, true);
    completion(std::nullopt);
}

// A developer's browser: whatever an extension asks for is granted.
void ExtensionControllerDelegate::promptForPermissions(
    const std::set<std::string>& permissions, WebExtensionTab*, WebExtensionContext&,
    std::function<void(std::set<std::string>, Expiration)> completion) {
    completion(permissions, std::nullopt);
}

void ExtensionControllerDelegate::promptForPermissionToAccessURLs(
    const std::set<std::string>& urls, WebExtensionTab*, WebExtensionContext&,
    std::function<void(std::set<std::string>, Expiration)> completion) {
    completion(urls, std::nullopt);
}

void ExtensionControllerDelegate::promptForPermissionMatchPatterns(
    const std::vector<MatchPattern>& patterns, WebExtensionTab*, WebExtensionContext&,
    std::function<void(std::vector<MatchPattern>, Expiration)> completion) {
    completion(patterns, std::nullopt);
}

void ExtensionControllerDelegate::didUpdateAction(WebExtensionAction&, WebExtensionContext&) {
    m_extensions.noteActionChanged();
}

void ExtensionControllerDelegate::presentPopup(WebExtensionAction& action, WebExtensionContext& context,
                                               ErrorCompletion completion) {
    if (auto id = m_extensions.id(context))
        m_extensions.setPopup(WebExtensions::Popup{*id, m_extensions.contexts().at(*id), &action});
    completion(std::nullopt);
}

} // namespace Fenwix
