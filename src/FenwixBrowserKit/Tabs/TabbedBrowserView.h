#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Tabs/TabModel.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"

namespace Platform {
class Settings;
}

namespace Fenwix {

class BookmarksMenu;
class DevBrowser;
class DevBrowserProvider;
class DevBrowserView;
class DownloadCenter;
class FavoritesEditor;
class HistoryView;
class SheetWindow;
class TabList;
class TabStrip;
class WebKitPage;

// Every tab of one dev browser in a single window: the tab strip, then a
// dev browser view of the active tab, made anew whenever another tab becomes
// active (so no find bar, popover or dialog of the previous tab carries
// over). The page view's toolbar goes to the host window's header bar
// through `showToolbar`, as a tab window shows its selected tab's. Its
// actions are the bookmarks menu, whose history and favorites entries open
// this view's sheets, then the creator's actions; there are no extra items.
//
// The sheets are modal windows over the host window: "Favorites", "History"
// (opening an entry loads it into the tab active at that moment and closes
// the sheet) and "Tabs" (which this view never opens by itself). While the
// view is on screen it refreshes the Mac's dev sites once; leaving the
// screen cancels that. Its tab commands are keys of the host window.
//
// The application keeps one window per tab and does not use this view; a
// window that wants every tab in one place hosts it. The dev browser must
// outlive the view. Main thread only.
class TabbedBrowserView final : public Gtk::Box {
  public:
    struct Options {
        DevBrowser& browser;
        Platform::Settings& settings;
        DownloadCenter& downloads;
        // Builds the creator's actions for each page view; none: no actions of its own.
        std::function<Gtk::Widget*()> actions = {};
        // Absent: no DevTools, server pane, sites or search views are shown.
        DevBrowserProvider* provider = nullptr;
        // Shows the active page view's toolbar in the host's header bar (null: none).
        std::function<void(Gtk::Widget* toolbar)> showToolbar = {};
    };

    enum class Sheet { Favorites, History, Tabs };

    explicit TabbedBrowserView(Options options);
    ~TabbedBrowserView() override;

    TabStrip& strip() { return *m_strip; }
    DevBrowserView* pageView() const { return m_pageView; }
    Gtk::Widget* toolbar() const;
    BookmarksMenu* bookmarksMenu() const { return m_bookmarks; }
    // The page view's actions: the bookmarks menu, then the creator's.
    Gtk::Box* actionsGroup() const { return m_actionsGroup; }
    // Page views made so far, for tests and benchmarks.
    uint64_t pageViewsMade() const { return m_pageViewsMade; }

    void showSheet(Sheet sheet);
    // Hides the sheet now; it goes with the view.
    void dismissSheet(Sheet sheet);
    bool showing(Sheet sheet) const { return m_sheets.count(sheet) != 0; }
    SheetWindow* sheet(Sheet sheet) const;
    FavoritesEditor* favoritesEditor() const { return m_favoritesEditor; }
    HistoryView* historyView() const { return m_historyView; }
    TabList* tabList() const;

    // The hidden tab commands, as actions "tabs.<name>" whose keys the host window takes.
    Glib::RefPtr<Gio::SimpleActionGroup> commandActions() const { return m_commands; }
    bool commandEnabled(TabModel::Command command) const;
    // Whether the dev-site refresh started on screen is still awaited.
    bool sitesTaskRunning() const;

  private:
    struct SitesTask {
        Platform::CancellationToken cancel;
        std::shared_ptr<bool> finished = std::make_shared<bool>(false);
    };

    std::shared_ptr<WebKitPage> activePage() const;
    void rebuildPage();
    void installCommands();
    void syncCommands();
    void run(TabModel::Command command);
    void openTabWithAddressFocus(bool isPrivate);
    void cycleTab(long offset);
    void startSitesTask();
    void cancelSitesTask();
    static Platform::Task<void> loadSites(std::weak_ptr<DevBrowser> browser,
                                          Platform::CancellationToken cancel, std::shared_ptr<bool> finished);

    DevBrowser& m_browser;
    Platform::Settings& m_settings;
    DownloadCenter& m_downloads;
    std::function<Gtk::Widget*()> m_actions;
    DevBrowserProvider* m_provider;
    std::function<void(Gtk::Widget*)> m_showToolbar;

    TabStrip* m_strip = nullptr;
    DevBrowserView* m_pageView = nullptr;
    std::optional<std::string> m_shownID;
    // The tab the person just opened, whose address field takes the focus
    // when it shows; `m_opening` while the browser opens it.
    std::optional<std::string> m_addressFocusTab;
    bool m_opening = false;
    BookmarksMenu* m_bookmarks = nullptr;
    Gtk::Box* m_actionsGroup = nullptr;
    uint64_t m_pageViewsMade = 0;

    std::map<Sheet, std::unique_ptr<SheetWindow>> m_sheets;
    std::vector<std::unique_ptr<SheetWindow>> m_dismissed;
    FavoritesEditor* m_favoritesEditor = nullptr;
    HistoryView* m_historyView = nullptr;

    Glib::RefPtr<Gio::SimpleActionGroup> m_commands;
    std::map<TabModel::Command, Glib::RefPtr<Gio::SimpleAction>> m_commandActions;
    std::optional<SitesTask> m_sitesTask;
    Platform::ConnectionSet m_connections;
};

} // namespace Fenwix
