#pragma once

#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/DevBrowser/DevBrowserModel.h"
#include "Platform/ScopedConnection.h"

typedef struct _GtkWidget GtkWidget;

namespace Platform {
class Settings;
}

namespace Fenwix {

class AgentPause;
class FenwixLink;
class WebKitPage;

// Where the dev browser view gets the views that other parts of the browser
// make. Every method may give nothing; the view then treats that view as
// absent (no split, no window, no popover) while the controls still set the
// page's switches.
//
// devTools() gives one widget per page, the same each time, which the
// provider keeps alive as long as the page; the view asks for it when it is
// first to be shown, only moves it (between the docked pane and the DevTools
// window) and never ends it: the frontend it shows keeps its state.
// serverPane(), sitesView(), searchPanel() and spiderMark() give a new
// floating widget for the caller to own, each time one is shown, so that
// none keeps what it showed (or keeps fetching) after it goes. Main thread only.
class DevBrowserProvider {
  public:
    virtual ~DevBrowserProvider() = default;
    // The page's DevTools view (its inspector).
    virtual GtkWidget* devTools(WebKitPage&) { return nullptr; }
    // The page's server pane (server log, Web Vitals, URL blocking).
    virtual GtkWidget* serverPane(WebKitPage&) { return nullptr; }
    // The dev sites of `link`; choosing one calls `open` with its address.
    virtual GtkWidget* sitesView(FenwixLink&, const std::string& /*tld*/,
                                 std::function<void(const std::string&)> /*open*/) {
        return nullptr;
    }
    // The search and sharing report of the page.
    virtual GtkWidget* searchPanel(WebKitPage&) { return nullptr; }
    // The drawn spider mark, 16 × 16.
    virtual GtkWidget* spiderMark() { return nullptr; }
};

// What every developer control works with.
struct DevBrowserContext {
    std::shared_ptr<WebKitPage> page;
    AgentPause& pause;
    Platform::Settings& settings;
    DevBrowserProvider* provider = nullptr;
};

// The developer controls of one page: one part per toolbar item (`only`
// set), or every part but the agents menu in one row (the strip form).
// They hold no state of their own: everything shown follows the page and the
// pause switch; the DevTools dock is chosen through the application's action
// of the command table. Main thread only.
class DevBrowserControls final : public Gtk::Box {
  public:
    DevBrowserControls(DevBrowserContext context, bool inToolbar, std::optional<ControlPart> only);
    ~DevBrowserControls() override;

    // The widgets of the parts shown (for tests), null for a part not shown.
    Gtk::Button* sitesButton() const { return m_sitesButton; }
    Gtk::Popover* sitesPopover() const { return m_sitesPopover; }
    Gtk::Button* searchButton() const { return m_searchButton; }
    Gtk::Popover* searchPopover() const { return m_searchPopover; }
    Gtk::MenuButton* deviceMenu() const { return m_deviceMenu; }
    Gtk::MenuButton* appearanceMenu() const { return m_appearanceMenu; }
    Gtk::Button* serverButton() const { return m_serverButton; }
    GtkWidget* devToolsButton() const { return m_devToolsButton; }
    Gtk::Widget* agentsMenu() const { return m_agentsMenu; }
    // The action group "controls" (device, scheme).
    Glib::RefPtr<Gio::SimpleActionGroup> actions() const { return m_actions; }

  private:
    // The parts, each appended to the row when shown.
    void addAgentsMenu();
    void addSitesButton();
    void addDeviceMenu();
    void addAppearanceMenu();
    void addSearchButton();
    void addServerButton();
    void addDevToolsButton();
    // Keeps the parts in step with the page.
    void followChanges();
    void sync();
    void syncPopover(Gtk::Popover* popover, bool shown);
    Gtk::Popover* attachPopover(Gtk::Button& button, int width, int height, std::function<GtkWidget*()> make,
                                std::function<void()> closed);

    DevBrowserContext m_context;
    bool m_inToolbar;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    Glib::RefPtr<Gio::SimpleAction> m_deviceAction;
    Glib::RefPtr<Gio::SimpleAction> m_schemeAction;
    Gtk::Widget* m_agentsMenu = nullptr;
    Gtk::Button* m_sitesButton = nullptr;
    Gtk::Popover* m_sitesPopover = nullptr;
    Gtk::Button* m_searchButton = nullptr;
    Gtk::Popover* m_searchPopover = nullptr;
    Gtk::MenuButton* m_deviceMenu = nullptr;
    Gtk::MenuButton* m_appearanceMenu = nullptr;
    Gtk::Button* m_serverButton = nullptr;
    GtkWidget* m_devToolsButton = nullptr;
    bool m_syncing = false;
    Platform::ConnectionSet m_connections;
};

// The strip form: the agents menu, its status line, then every control.
// Nothing in the window shows it.
class DevBrowserBar final : public Gtk::Box {
  public:
    explicit DevBrowserBar(DevBrowserContext context);
    ~DevBrowserBar() override;
    Gtk::Label& statusLabel() { return m_status; }

  private:
    void sync();
    DevBrowserContext m_context;
    Gtk::Label m_status;
    Platform::ConnectionSet m_connections;
};

} // namespace Fenwix
