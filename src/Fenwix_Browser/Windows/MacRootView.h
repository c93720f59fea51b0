#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fenwix_Browser/Model/TabWindows.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"

typedef struct _AdwStatusPage AdwStatusPage;

namespace Gtk {
class Application;
}

namespace Fenwix {

class AdwTabWindows;
class AgentPause;
class BrowserShell;
class MacSession;
class MacSheets;
class WebKitPage;

// The content of one tab window: shows the tab that the Mac session gave the
// window in the browser shell, or, without one, what the session is doing
// (no Mac chosen, a failed connection, connecting). It reports its window's
// tab title, loading state and icon, and, in the leader window, opens the
// windows the session wants. Main thread only.
class MacRootView final : public Gtk::Box {
  public:
    enum class State { ChooseMac, Failed, Connecting, Page };

    MacRootView(MacSession& session, AdwTabWindows& windows, Platform::Settings& settings, WindowKey key);
    // Tab windows as the application shows a Mac session: each window's content is a root view
    // of the session, and its group's header bar shows that view's toolbar. `session` is asked
    // for only when a window is made, so the session may be made after the windows.
    static std::unique_ptr<AdwTabWindows> makeTabWindows(Gtk::Application* application,
                                                         std::function<MacSession&()> session,
                                                         Platform::Settings& settings);
    ~MacRootView() override;

    const WindowKey& key() const { return m_key; }
    State state() const { return m_state; }
    // The shell of the page state (remade whenever the window gets another tab).
    BrowserShell* shell() const { return m_shell; }
    // What the group window's header bar shows while this tab is selected.
    Gtk::Widget* toolbar() const;
    AdwStatusPage* statusPage() const { return m_statusPage; }
    const std::string& connectingText() const { return m_connectingText; }
    // The "Add Machine…" button (the add-a-Mac sheet takes it over).
    sigc::signal<void()>& signalAddMachine() { return m_addMachine; }
    // The add, edit and pair sheets of this window.
    MacSheets& sheets() const { return *m_sheets; }
    // Open requests this view made as the leader (for tests).
    int openRequests() const { return m_openRequests; }

  protected:
    // Focusing the view focuses its page, not the first button of its bars.
    bool grab_focus_vfunc() override;

  private:
    State wantedState(WebKitPage* page) const;
    void refresh();
    void showStatus(State state);
    void showPage(const std::shared_ptr<WebKitPage>& page);
    void clearContent();
    // Focuses the address field when the person just opened the tab shown.
    void takeAddressFocus();
    void refreshTitle();
    void refreshIcon();
    void openWantedWindowsSoon();

    MacSession& m_session;
    AdwTabWindows& m_windows;
    Platform::Settings& m_settings;
    WindowKey m_key;
    State m_state = State::Connecting;
    std::string m_shownTab;
    Gtk::Widget* m_content = nullptr;
    BrowserShell* m_shell = nullptr;
    AdwStatusPage* m_statusPage = nullptr;
    std::string m_connectingText;
    std::string m_statusText;
    std::shared_ptr<WebKitPage> m_page;
    // The pause switch of a page shown without its dev browser.
    std::unique_ptr<AgentPause> m_fallbackPause;
    Platform::ConnectionSet m_sessionConnections;
    Platform::ConnectionSet m_pageConnections;
    // A focus request for the address field waiting for the toolbar to show.
    Platform::ScopedConnection m_addressOnMap;
    sigc::signal<void()> m_addMachine;
    std::unique_ptr<MacSheets> m_sheets;
    int m_openRequests = 0;
    bool m_openScheduled = false;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
