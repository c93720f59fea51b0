#pragma once

// A window that shows every tab of a dev browser through the tabbed browser
// view: the developer program tabbed-browser-host and the display tests use
// it. The application itself keeps one window per tab and has no such window.

#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Tabs/TabbedBrowserView.h"
#include "Platform/Settings.h"

typedef struct _AdwHeaderBar AdwHeaderBar;

namespace TestSupport {

class TabbedHostWindow final : public Gtk::Window {
  public:
    // The browser must outlive the window.
    TabbedHostWindow(Fenwix::DevBrowser& browser, Platform::Settings& settings,
                     std::function<Gtk::Widget*()> actions = {});
    ~TabbedHostWindow() override;

    Fenwix::TabbedBrowserView& view() { return *m_view; }
    // What the header bar shows: the active page view's toolbar.
    Gtk::Widget* shownToolbar() const;

  private:
    void showToolbar(Gtk::Widget* toolbar);

    AdwHeaderBar* m_header = nullptr;
    Fenwix::TabbedBrowserView* m_view = nullptr;
};

// A dev browser of real WebKit pages over `link`, each page with an ephemeral
// store, without a hub connection; its history's log goes to `dataFolder`,
// in memory when there is none.
std::shared_ptr<Fenwix::DevBrowser>
webKitBrowser(std::shared_ptr<Fenwix::FenwixLink> link, Fenwix::AgentPause& pause,
              Platform::Settings& settings, std::optional<std::filesystem::path> dataFolder = std::nullopt);

} // namespace TestSupport
