#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/overlay.h>
#include <gtkmm/paned.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/DevBrowser/AgentViews.h"
#include "FenwixBrowserKit/DevBrowser/DevBrowserControls.h"
#include "FenwixBrowserKit/DevBrowser/DevBrowserModel.h"
#include "FenwixBrowserKit/Shell/BrowserShell.h"
#include "Platform/GLibPtr.h"
#include "Platform/ScopedConnection.h"

typedef struct _GtkWidget GtkWidget;

namespace Fenwix {

class AgentPause;
class AddressSuggestions;
class DownloadBanner;
class DownloadCenter;
class PageDialogPresenter;
class ResponsivePage;
class ToolsRow;
class WebKitPage;
class WebKitPageView;

// The desktop file of the companion application on this computer.
#ifndef FENWIX_COMPANION_DESKTOP_ID
#define FENWIX_COMPANION_DESKTOP_ID "org.fenwix.Fenwix.desktop"
#endif

// The home action of a page: loads the companion's dashboard when it
// reports an http or https one, else opens the companion application on
// this computer when it is installed; absent otherwise. The action holds
// the page weakly.
std::function<void()> dashboardAction(const std::shared_ptr<WebKitPage>& page,
                                      const std::string& companionDesktopID = FENWIX_COMPANION_DESKTOP_ID);

// The content of a browser window showing one local tab: the browser shell
// with the seven developer controls before the caller's items; above the
// page the favorites bar's slot, the review banner and the download banner;
// the page (in the device frame while it has a size, under the agent border,
// the load-error cover, the cover of a page whose web process ended and the
// notice of one that does not answer)
// beside the docked DevTools and server pane; the page's dialogs; and the
// page's separate DevTools window kept open exactly while DevTools is on, the
// dock is "window" and this view is on screen. Main thread only.
class DevBrowserView final : public Gtk::Box {
  public:
    struct Options {
        std::shared_ptr<WebKitPage> page;
        Platform::Settings& settings;
        AgentPause& pause;
        DownloadCenter& downloads;
        // Absent: no DevTools, server pane, sites or search views are shown.
        DevBrowserProvider* provider = nullptr;
        // The caller's toolbar items, after the seven controls.
        std::vector<BrowserToolbarItem> items = {};
        // Handed to the shell's actions slot; the panel stands under the page area.
        Gtk::Widget* actions = nullptr;
        Gtk::Widget* panel = nullptr;
        // The favorites bar, the first banner.
        Gtk::Widget* favoritesBar = nullptr;
        Gtk::Widget* navigationAccessory = nullptr;
        AddressSuggestions* suggestions = nullptr;
        // The favorites of the page's Mac; absent: the address item has no star.
        Favorites* favorites = nullptr;
        // The home action; absent: dashboardAction(page).
        std::optional<std::function<void()>> home = {};
    };

    explicit DevBrowserView(Options options);
    ~DevBrowserView() override;

    BrowserShell& shell() { return *m_shell; }
    const std::shared_ptr<WebKitPage>& page() const { return m_page; }
    DevToolsDock dock() const { return m_dock; }
    // The page area's layout now.
    const PageLayout& layout() const { return m_layout; }
    Gtk::Paned* split() const { return m_split; }
    WebKitPageView& pageView() { return *m_pageView; }
    AgentPageBorder& border() { return m_border; }
    ReviewBanner& reviewBanner() { return m_review; }
    Gtk::Widget& loadErrorCover() { return *m_loadError; }
    // Shown in place of the page's last picture while its web process is gone, with a way to reload.
    Gtk::Widget& stoppedCover() { return *m_stopped; }
    Gtk::Button& stoppedReload() { return *m_stoppedReload; }
    // Shown over the page while its web process does not answer, unless the person chose to wait.
    Gtk::Widget& unansweredCover() { return *m_unanswered; }
    Gtk::Button& unansweredWait() { return *m_unansweredWait; }
    Gtk::Button& unansweredStop() { return *m_unansweredStop; }
    ResponsivePage* deviceFrame() const { return m_device; }
    PageDialogPresenter& dialogPresenter() { return *m_dialogs; }
    // The control of a part (its toolbar item).
    DevBrowserControls* controls(ControlPart part) const;

  private:
    void pageChanged(PageField field);
    void relayout();
    void layoutPage();
    void layoutDevice();
    void syncWindow(bool opening);
    void syncBorder();
    void syncBanner();
    void syncLoadError();
    void syncStopped();
    void syncUnanswered();
    // The provider's DevTools view, asked for the first time it is to be
    // shown: it loads its frontend in a web process of its own, which a tab
    // whose DevTools stay closed never needs.
    GtkWidget* devToolsWidget();
    // The server pane while it is shown: a new one from the provider each
    // time it is shown, which this view owns and ends when it is hidden.
    GtkWidget* serverPaneWidget();
    void dropServerPane();
    // Takes a provider's widget out of this view, unless it is in a window of its own.
    void releaseOwn(GtkWidget* widget);

    std::shared_ptr<WebKitPage> m_page;
    Platform::Settings& m_settings;
    AgentPause& m_pause;
    DevBrowserProvider* m_provider;
    // What the provider gave so far (nothing until asked, or when it has none).
    GtkWidget* m_devTools = nullptr;
    bool m_askedDevTools = false;
    // The pane shown now (a reference of this view's), and whether the
    // provider was asked for it since the pane was last hidden.
    Platform::GRef<GtkWidget> m_serverPane;
    bool m_askedServerPane = false;
    DevToolsDock m_dock;
    PageLayout m_layout;
    bool m_laidOut = false;

    std::map<ControlPart, DevBrowserControls*> m_controls;
    Gtk::Box m_banners{Gtk::Orientation::VERTICAL, 0};
    ReviewBanner m_review;
    DownloadBanner* m_downloadBanner = nullptr;
    Gtk::Box m_body{Gtk::Orientation::VERTICAL, 0};
    // The page area: the page holder alone, or a split with the tools pane.
    Gtk::Box m_area{Gtk::Orientation::VERTICAL, 0};
    Gtk::Paned* m_split = nullptr;
    ToolsRow* m_tools = nullptr;
    // The page view, directly or in the device frame.
    Gtk::Box m_pageHolder{Gtk::Orientation::VERTICAL, 0};
    ResponsivePage* m_device = nullptr;
    // The page content: the web view under the border and the load-error cover.
    Gtk::Overlay m_pageContent;
    WebKitPageView* m_pageView = nullptr;
    AgentPageBorder m_border;
    Gtk::Widget* m_loadError = nullptr;
    Gtk::Widget* m_stopped = nullptr;
    Gtk::Button* m_stoppedReload = nullptr;
    Gtk::Widget* m_unanswered = nullptr;
    Gtk::Button* m_unansweredWait = nullptr;
    Gtk::Button* m_unansweredStop = nullptr;
    BrowserShell* m_shell = nullptr;
    std::unique_ptr<PageDialogPresenter> m_dialogs;
    Platform::ConnectionSet m_connections;
};

} // namespace Fenwix
