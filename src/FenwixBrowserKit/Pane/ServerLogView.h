#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include <giomm/liststore.h>
#include <glibmm/property.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/scrolledwindow.h>

#include "FenwixBrowserKit/Pane/ServerLog.h"
#include "FenwixBrowserKit/Session/PageField.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"

namespace Fenwix {

class WebKitPage;

// One row of the log list, whose text changes in place: a new answer gives
// the rows it keeps new texts instead of new rows, so the list keeps its row
// widgets and lays out again only the rows on screen.
class ServerLogRow : public Glib::Object {
  public:
    static Glib::RefPtr<ServerLogRow> create(const std::string& text);
    Glib::ustring text() const { return m_text.get_value(); }
    void setText(const std::string& text);

  protected:
    explicit ServerLogRow(const std::string& text);

  private:
    Glib::Property<Glib::ustring> m_text;
};

// The "Server Log" section of the server pane: the companion's access log of
// the page's dev site, last line first, with a filter. It fetches when it is
// made, when the page's address changes and on Refresh; a fetch belongs to
// the view and to the address it began for, and writes nothing once either
// has gone. Main thread only.
class ServerLogView : public Gtk::Box {
  public:
    explicit ServerLogView(WebKitPage& page);
    ~ServerLogView() override;

    // Starts one more fetch and returns at once (what Refresh does).
    void refresh();

    const ServerLog& log() const { return m_log; }
    // The rows the list shows, top first.
    std::vector<std::string> rows() const;
    // How many fetches ended and wrote what they got.
    int answersShown() const { return m_answersShown; }

    Gtk::Entry& filterField() { return m_filter; }
    Gtk::Button& refreshButton() { return m_refresh; }
    Gtk::Label& titleLabel() { return m_title; }
    Gtk::Label& messageLabel() { return m_message; }
    Gtk::ListView& list() { return m_list; }

  private:
    Platform::Task<void> fetch(Platform::CancellationToken token);
    void pageChanged(PageField field);
    void showLog();
    void showRows();
    void fitRow(Gtk::Label& label);
    void refitRows();
    // How many characters of its line a row's label lays out, for where the
    // view is scrolled.
    size_t shapedColumns(Gtk::Label& label) const;

    // Reset first when the view goes, so that nothing resumed meanwhile touches it.
    Platform::Lifetime m_lifetime;
    WebKitPage& m_page;
    // Cancelled when the address changes or the view goes.
    Platform::CancellationToken m_addressToken;
    Platform::ScopedConnection m_pageChanged;
    Platform::ScopedConnection m_focusChanged;
    Platform::ConnectionSet m_scrolled;
    ServerLog m_log;
    int m_answersShown = 0;
    // The labels of the rows the list has bound, and the one advance of every
    // printable ASCII character in their font, in Pango units (0 when they
    // differ). Before the widgets: the list unbinds its rows as it goes.
    std::unordered_set<Gtk::Label*> m_boundLabels;
    int m_advance = 0;
    bool m_advanceKnown = false;

    Gtk::Box m_tools;
    Gtk::Entry m_filter;
    Gtk::Button m_refresh;
    Gtk::Label m_title;
    Gtk::Label m_message;
    Glib::RefPtr<Gio::ListStore<ServerLogRow>> m_rows;
    Gtk::ScrolledWindow m_scroller;
    Gtk::ListView m_list;
};

} // namespace Fenwix
