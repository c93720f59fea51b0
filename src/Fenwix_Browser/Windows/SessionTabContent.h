#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <string>
#include <vector>

#include "Fenwix_Browser/Model/TabWindows.h"

namespace Fenwix {

class AdwTabWindows;
class MacSession;

// The content of one tab window until the window's root view exists: the web
// view of the tab that the Mac session assigned to the window, else one line
// on the session's state. Keeps the tab's label and loading state on the tab bar.
class SessionTabContent final : public Gtk::Box {
  public:
    SessionTabContent(MacSession& session, AdwTabWindows& windows, WindowKey key);
    ~SessionTabContent() override;

  private:
    void refresh();
    void showTitle();
    void release();

    MacSession& m_session;
    AdwTabWindows& m_windows;
    WindowKey m_key;
    Gtk::Label m_status;
    GtkWidget* m_shown = nullptr;
    std::string m_shownTab;
    std::vector<sigc::connection> m_tabConnections;
};

} // namespace Fenwix
