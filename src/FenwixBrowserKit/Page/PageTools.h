#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/PageSize.h"
#include "FenwixBrowserKit/Session/PageField.h"
#include "Platform/Task.h"
#include "TrellikClient/TrellikClient.h"

namespace Fenwix {

// The developer's settings of one page: the emulated device, page size and
// colour scheme, the blocked URL patterns, and which panels are shown. The
// page's client applies them to the page; this keeps what the window shows
// and tells the page's change signal of every change. Main thread only.
class PageTools {
  public:
    using PageSize = Fenwix::PageSize;

    PageTools(PageChangeSignal& changed, Trellik::TrellikClient& client)
        : m_changed(changed), m_client(client) {}
    PageTools(const PageTools&) = delete;
    PageTools& operator=(const PageTools&) = delete;

    const std::string& device() const { return m_device; }
    const std::optional<PageSize>& pageSize() const { return m_pageSize; }
    const std::string& colorScheme() const { return m_colorScheme; }
    const std::vector<std::string>& blockedPatterns() const { return m_blockedPatterns; }

    // Has the client emulate the device preset `name`, then shows it.
    Platform::Task<Platform::Result<void>> setDevice(std::string name);
    // A custom size, rounded and held within what a page can be emulated at.
    void setPageSize(double width, double height);
    // Notes a viewport an agent asked for: the preset of that size, or a
    // custom size, held within what a page can be emulated at. Returns the
    // size to give the page, or none for the desktop's size, where the page
    // takes the view's own size.
    std::optional<Trellik::Viewport> emulateViewport(int64_t width, int64_t height);
    // "dark" or "light"; anything else follows the system.
    void applyColorScheme(const std::string& scheme);
    // Has the client block the patterns (blanks around each trimmed, empty ones dropped), then shows them.
    // When applies overlap, the list shown is the one of the apply that began last, which is the
    // one the client keeps; an overtaken apply still answers success but stores nothing.
    Platform::Task<Platform::Result<void>> blockURLs(std::vector<std::string> patterns);

    bool devToolsVisible() const { return m_devToolsVisible; }
    bool fenwixPaneVisible() const { return m_fenwixPaneVisible; }
    bool sitesPanelVisible() const { return m_sitesPanelVisible; }
    bool searchPanelVisible() const { return m_searchPanelVisible; }
    void setDevToolsVisible(bool visible) { assign(m_devToolsVisible, visible, PageField::DevToolsVisible); }
    void setFenwixPaneVisible(bool visible) {
        assign(m_fenwixPaneVisible, visible, PageField::FenwixPaneVisible);
    }
    void setSitesPanelVisible(bool visible) {
        assign(m_sitesPanelVisible, visible, PageField::SitesPanelVisible);
    }
    void setSearchPanelVisible(bool visible) {
        assign(m_searchPanelVisible, visible, PageField::SearchPanelVisible);
    }

  private:
    template <typename T> bool assign(T& member, T value, PageField field) {
        return assignField(m_changed, member, std::move(value), field);
    }

    // Tasks that resume after this is gone do nothing.
    Platform::Lifetime m_lifetime;
    PageChangeSignal& m_changed;
    Trellik::TrellikClient& m_client;
    std::string m_device = "desktop";
    std::optional<PageSize> m_pageSize;
    std::string m_colorScheme;
    std::vector<std::string> m_blockedPatterns;
    // Counts the applies of blocked patterns, so that one that was overtaken stores nothing.
    uint64_t m_blockApplies = 0;
    bool m_devToolsVisible = false;
    bool m_fenwixPaneVisible = false;
    bool m_sitesPanelVisible = false;
    bool m_searchPanelVisible = false;
};

} // namespace Fenwix
