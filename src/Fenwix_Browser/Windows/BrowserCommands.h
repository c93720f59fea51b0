#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Shell/BrowserCommandTable.h"
#include "Platform/ScopedConnection.h"

namespace Gtk {
class Application;
class ShortcutsWindow;
} // namespace Gtk

namespace Platform {
class Settings;
}

namespace Fenwix {

class AgentPause;
class MacSession;
class WebKitPage;

// The menu bar: File, View, Develop, History, Bookmarks and Help, as one
// menu model that the application shows in its group windows, the
// application's actions and every key, all made from the command table
// (BrowserCommandTable). Every item is
// an application action that works on the Mac session's dev browser and its
// active tab, never on the window in front; without a browser (or without a
// page) the item does nothing and stays enabled. The labels that follow the
// page ("Show DevTools", "Show Server Pane") and the checked Device and
// Appearance rows are brought up to date when the active tab or its state
// changes. Main thread only; lives as long as the application.
class BrowserCommands {
  public:
    // The eleven page-zoom factors; 1.0 is index 3.
    static constexpr std::array<double, 11> ZoomSteps{0.5, 0.75, 0.85, 1.0, 1.15, 1.25,
                                                      1.5, 1.75, 2.0,  2.5, 3.0};
    // The id of the Settings window, which "Settings…" opens.
    static constexpr const char* SettingsWindowID = "settings";

    // Opens a single window by id ("downloads", "history", …); `activating`
    // brings the application to the front first.
    using OpenWindow = std::function<void(const std::string& id, bool activating)>;
    struct Dependencies {
        Gtk::Application& application;
        MacSession& session;
        Platform::Settings& settings;
        AgentPause& pause;
        OpenWindow openWindow;
        // Whether a feedback key is built in; "Send Feedback…" exists only then.
        bool feedback = false;
        // "Check for Updates…": always present and enabled; runs this at each choice.
        std::function<void()> checkForUpdates;
    };

    // The zoom one step up (+1) or down (-1) from `current`: the nearest
    // step (a tie keeps the lower one) moved by `step`, clamped to the table.
    static double zoomStep(double current, int step);

    // Adds the actions and their keys to the application and makes the menu model.
    explicit BrowserCommands(Dependencies dependencies);
    ~BrowserCommands();
    BrowserCommands(const BrowserCommands&) = delete;
    BrowserCommands& operator=(const BrowserCommands&) = delete;

    // The menu bar's model, for Gtk::Application::set_menubar.
    Glib::RefPtr<Gio::Menu> menuBar() const { return m_menuBar; }
    // The page the commands act on now: the active tab of the session's browser, if any.
    WebKitPage* page() const;
    // Rebuilds the Develop menu's labels and checks from the current page.
    void update();

  private:
    void addActions();
    void buildMenus();
    // Whether this build has the command at all.
    bool present(const BrowserCommand& command) const;
    void run(CommandID id);
    Glib::RefPtr<Gio::SimpleAction> makeStateful(const BrowserCommand& command);
    Glib::RefPtr<Gio::Menu> makeChoices(const BrowserCommand& command);
    void showShortcuts();
    void withPage(const std::function<void(WebKitPage&)>& run) const;
    void zoom(int step);
    // The active page's dashboard action, none without a page or a dashboard.
    std::function<void()> dashboard() const;
    void follow();
    void followPage();

    Dependencies m;
    Glib::RefPtr<Gio::Menu> m_menuBar;
    Glib::RefPtr<Gio::Menu> m_devToolsSection;
    Glib::RefPtr<Gio::SimpleAction> m_favoritesBar;
    Glib::RefPtr<Gio::SimpleAction> m_device;
    Glib::RefPtr<Gio::SimpleAction> m_appearance;
    Glib::RefPtr<Gio::SimpleAction> m_pauseAgents;
    Glib::RefPtr<Gio::SimpleAction> m_dock;
    Glib::RefPtr<Gio::SimpleAction> m_openFenwix;
    std::string m_devToolsLabel;
    std::string m_serverPaneLabel;
    Platform::ConnectionSet m_connections;
    Platform::ScopedConnection m_browserActive;
    Platform::ScopedConnection m_browserTabs;
    // The page whose signal m_pageChanged follows; compared, never dereferenced.
    const WebKitPage* m_followed = nullptr;
    Platform::ScopedConnection m_pageChanged;
    std::unique_ptr<Gtk::ShortcutsWindow> m_shortcuts;
};

} // namespace Fenwix
