#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <functional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Tabs/TabModel.h"
#include "Platform/ScopedConnection.h"

typedef struct _AdwHeaderBar AdwHeaderBar;
typedef struct _GtkWidget GtkWidget;

namespace Fenwix {

class DevBrowser;

// A sheet over a window: a modal window transient for it with a header bar.
// Escape and the window's close button call `dismiss`, once; the presenter
// hides the sheet and lets it go.
class SheetWindow : public Gtk::Window {
  public:
    SheetWindow(Gtk::Window* parent, const std::string& title, std::function<void()> dismiss);
    ~SheetWindow() override;

    AdwHeaderBar* header() const { return m_header; }
    void setContent(Gtk::Widget& content);
    // Asks the presenter to close the sheet (once).
    void dismiss();

  protected:
    bool on_close_request() override;

  private:
    std::function<void()> m_dismiss;
    bool m_dismissed = false;
    AdwHeaderBar* m_header = nullptr;
    Gtk::Box* m_box = nullptr;
};

// "Tabs": the dev browser's tabs as a list, each row with the private mark,
// the title, the address as a caption and a check mark on the active tab.
// Choosing a row selects its tab and closes the list. There is no swiping
// on a desktop: each row has a "Close" button instead, shown only while
// there are 2 tabs or more, and the list stays open after it. The header
// has "Done" and the "New Tab" split button, whose click opens a tab and
// whose menu holds "New Tab" and "New Private Tab"; each closes the list.
// The browser must outlive the list. Main thread only.
class TabList final : public SheetWindow {
  public:
    TabList(Gtk::Window* parent, DevBrowser& browser, std::function<void()> dismiss);
    ~TabList() override;

    // What each row shows, in the browser's tab order.
    const std::vector<TabModel::ListRow>& rows() const { return m_rowLooks; }
    std::vector<std::string> rowTabIDs() const { return m_rowIDs; }
    Gtk::ListBox& list() { return m_list; }
    // The row's "Close" button.
    Gtk::Button* closeButton(size_t row) const;
    Gtk::Button& doneButton() { return *m_done; }
    GtkWidget* newTabButton() const { return m_split; }
    // Runs one of the list's actions: "new-tab", "new-private-tab".
    void activateAction(const std::string& name);

  private:
    void rebuild();
    void newTab(bool isPrivate);

    DevBrowser& m_browser;
    Gtk::ScrolledWindow m_scroller;
    Gtk::ListBox m_list;
    Gtk::Button* m_done = nullptr;
    GtkWidget* m_split = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    std::vector<TabModel::ListRow> m_rowLooks;
    std::vector<std::string> m_rowIDs;
    std::vector<Gtk::Button*> m_closeButtons;
    Platform::ConnectionSet m_connections;
    Platform::ConnectionSet m_pageConnections;
};

} // namespace Fenwix
