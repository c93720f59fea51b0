#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "FenwixBrowserKit/Extensions/WebExtensionTab.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Session/DevBrowserTab.h"

namespace Fenwix {

class ExtensionBridge;
class WebExtensions;

// What only the window system knows: the window that shows a page, its
// screen, and how to bring it forward. The application supplies it; without
// one, frames are empty and focusing does nothing.
class ExtensionWindowSystem {
  public:
    virtual ~ExtensionWindowSystem() = default;
    // The frame of the window that shows `page` (null: no browser), else of
    // the application's active window; zero without either.
    virtual WebExtensionWindow::Frame frame(DevBrowserTab* page) = 0;
    virtual WebExtensionWindow::Frame screenFrame(DevBrowserTab* page) = 0;
    virtual void focus(DevBrowserTab* page) = 0;
};

// One page as the extensions see it. Made only by the bridge; answers as for
// a gone page once the page has gone.
class ExtensionTab final : public WebExtensionTab {
  public:
    ExtensionTab(ExtensionBridge& bridge, std::weak_ptr<DevBrowserTab> page)
        : m_bridge(bridge), m_page(page) {}

    WebExtensionWindow* window() override;
    std::optional<size_t> indexInWindow() override;
    std::shared_ptr<DevBrowserTab> page() override { return m_page.lock(); }
    std::optional<std::string> title() override;
    std::optional<std::string> url() override;
    bool isLoadingComplete() override;
    bool isSelected() override;
    Size size() override;
    double zoomFactor() override;

    void activate() override;
    void close() override;
    void loadURL(const std::string& url) override;
    void reload(bool fromOrigin) override;
    void goBack() override;
    void goForward() override;
    void setZoomFactor(double factor) override;

  private:
    ExtensionBridge& m_bridge;
    std::weak_ptr<DevBrowserTab> m_page;
};

// The whole dev browser as one normal, non-private window.
class ExtensionWindow final : public WebExtensionWindow {
  public:
    explicit ExtensionWindow(ExtensionBridge& bridge) : m_bridge(bridge) {}

    std::vector<WebExtensionTab*> tabs() override;
    WebExtensionTab* activeTab() override;
    Frame frame() override;
    Frame screenFrame() override;
    void focus() override;

  private:
    ExtensionBridge& m_bridge;
};

// Follows the current dev browser for the extensions: its tab observer, which
// turns tab events into the controller's notifications, and the keeper of one
// ExtensionTab per page and one window. Private pages are never shown.
class ExtensionBridge final : public TabObserver {
  public:
    explicit ExtensionBridge(WebExtensions& extensions) : m_extensions(extensions) {}
    ExtensionBridge(const ExtensionBridge&) = delete;
    ExtensionBridge& operator=(const ExtensionBridge&) = delete;

    // `self` is this bridge's own shared_ptr: the browser holds its observer weakly.
    void attach(const std::shared_ptr<DevBrowser>& browser, const std::shared_ptr<ExtensionBridge>& self);
    std::shared_ptr<DevBrowser> browser() const { return m_browser.lock(); }

    ExtensionWindow& window();
    ExtensionTab& tab(const std::shared_ptr<DevBrowserTab>& page);
    // The tab of a page known by reference (a page of the attached browser,
    // or one already handed out); null when neither holds it.
    ExtensionTab* tab(DevBrowserTab& page);
    std::vector<WebExtensionTab*> windowTabs();
    ExtensionTab* activeTab();
    ExtensionWindowSystem* windowSystem() const;

    void tabOpened(DevBrowser& browser, DevBrowserTab& page) override;
    void tabClosed(DevBrowser& browser, DevBrowserTab& page) override;
    void tabSelected(DevBrowser& browser, DevBrowserTab& page, DevBrowserTab* previous) override;
    void tabChanged(DevBrowser& browser, DevBrowserTab& page) override;

  private:
    void closeTab(DevBrowserTab& page);

    WebExtensions& m_extensions;
    std::weak_ptr<DevBrowser> m_browser;
    // Keyed by the page's owner (its control block), not its address: a new
    // page made where a gone one lived never gets the gone page's tab.
    std::map<std::weak_ptr<DevBrowserTab>, std::unique_ptr<ExtensionTab>, std::owner_less<>> m_tabs;
    std::unique_ptr<ExtensionWindow> m_window;
};

} // namespace Fenwix
