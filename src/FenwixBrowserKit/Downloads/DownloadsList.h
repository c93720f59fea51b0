#pragma once

#include <memory>
#include <vector>

#include <giomm/liststore.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/object.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listview.h>
#include <gtkmm/multiselection.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>

#include "FenwixBrowserKit/Downloads/DownloadParts.h"
#include "Platform/ScopedConnection.h"

namespace Fenwix {

// One download as the list's model holds it: a copy of the center's item,
// refreshed in place while the item keeps its place.
class DownloadRowObject : public Glib::Object {
  public:
    static Glib::RefPtr<DownloadRowObject> create(DownloadCenter::Item item);
    const DownloadCenter::Item& item() const { return m_item; }
    void setItem(const DownloadCenter::Item& item);
    sigc::signal<void()>& signalChanged() { return m_changed; }

  protected:
    explicit DownloadRowObject(DownloadCenter::Item item);

  private:
    DownloadCenter::Item m_item;
    sigc::signal<void()> m_changed;
};

// One row of the list: icon, name over detail, and the row's button; a
// right click opens its menu.
class DownloadRow : public Gtk::Box {
  public:
    explicit DownloadRow(const DownloadViewContext& context);
    ~DownloadRow() override;
    void bind(const Glib::RefPtr<DownloadRowObject>& row);
    void unbind();
    void refresh();

    // The menu as it would open now (the provider is asked afresh).
    Glib::RefPtr<Gio::Menu> buildMenu();
    void openMenu(double x, double y);
    // Runs a menu entry as choosing it in the menu does.
    void activateEntry(DownloadModel::MenuEntry entry);

    const std::optional<DownloadCenter::Item>& item() const { return m_item; }
    DownloadIcon& icon() { return m_icon; }
    Gtk::Label& nameLabel() { return m_name; }
    DownloadDetail& detail() { return m_detail; }
    DownloadActions& actions() { return m_actions; }

  private:
    void addAction(const char* name, DownloadModel::MenuEntry entry);

    const DownloadViewContext& m_context;
    Glib::RefPtr<DownloadRowObject> m_row;
    Platform::ScopedConnection m_rowChanged;
    std::optional<DownloadCenter::Item> m_item;
    DownloadIcon m_icon;
    Gtk::Box m_text;
    Gtk::Label m_name;
    DownloadDetail m_detail;
    DownloadActions m_actions;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actionGroup;
    Gtk::PopoverMenu m_menu;
};

// The downloads in the center's order, or an empty state, over a footer with
// a summary and "Clear". The content of the Downloads window and of the
// toolbar button's popover.
class DownloadsList : public Gtk::Box {
  public:
    DownloadsList(DownloadCenter& center, WebKitDownloads* downloads, WebViewProvider webView,
                  Platform::Clock& clock = Platform::Clock::system());
    ~DownloadsList() override;

    Glib::RefPtr<Gio::ListStore<DownloadRowObject>> rows() { return m_store; }
    Gtk::ListView& listView() { return m_listView; }
    Gtk::Box& emptyState() { return m_empty; }
    Gtk::Label& summaryLabel() { return m_summary; }
    Gtk::Button& clearButton() { return m_clear; }
    // The row widgets the list view has made for the rows on screen.
    std::vector<DownloadRow*> rowWidgets();

    // A double click on a row: opens a finished download's file.
    void activateRow(guint position);
    // The list's delete action: removes the downloads at `positions`.
    void deleteRows(const std::vector<guint>& positions);

  private:
    void sync();
    void syncFooter();
    bool onKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state);

    DownloadViewContext m_context;
    Glib::RefPtr<Gio::ListStore<DownloadRowObject>> m_store;
    Glib::RefPtr<Gtk::MultiSelection> m_selection;
    Gtk::ScrolledWindow m_scroller;
    Gtk::ListView m_listView;
    Gtk::Box m_empty;
    Gtk::Separator m_divider;
    Gtk::Box m_footer;
    Gtk::Label m_summary;
    Gtk::Button m_clear;
};

} // namespace Fenwix
