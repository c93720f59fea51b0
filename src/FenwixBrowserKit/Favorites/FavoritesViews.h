#pragma once

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Favorites/FavoritesModel.h"
#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "FenwixBrowserKit/Stores/Favorites.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Settings.h"

typedef struct _AdwMessageDialog AdwMessageDialog;

namespace Fenwix {

class DevBrowser;

// The user setting that shows the favorites bar; true when absent.
struct FavoritesBarSetting {
    static constexpr const char* key = "showsFavoritesBar";
    static bool shows(const Platform::Settings& settings);
};

// The toolbar's "bookmarks" menu: adds or removes the page, lists the
// favorites tree as nested entries that load into the page, and opens the
// favorites editor and the history. Rebuilt whenever the page's address or
// title or the tree changes. Main thread only.
class BookmarksMenu final : public Gtk::MenuButton {
  public:
    BookmarksMenu(BrowserPage& page, Favorites* favorites, std::function<void()> showHistory,
                  std::function<void()> editFavorites);

    const std::vector<FavoritesModel::MenuEntry>& entries() const { return m_entries; }
    Glib::RefPtr<Gio::Menu> menuModel() const { return m_menu; }
    // Runs one of the menu's actions ("toggle", "open", "edit", "history") as a choice of the entry does.
    void activateAction(const std::string& name, const std::optional<std::string>& target = std::nullopt);
    bool toggleEnabled() const { return m_toggle->get_enabled(); }

  private:
    void rebuild();
    void fill(const Glib::RefPtr<Gio::Menu>& menu, const std::vector<FavoritesModel::MenuEntry>& entries);

    BrowserPage& m_page;
    Favorites* m_favorites;
    std::vector<FavoritesModel::MenuEntry> m_entries;
    Glib::RefPtr<Gio::Menu> m_menu;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    Glib::RefPtr<Gio::SimpleAction> m_toggle;
    Platform::ConnectionSet m_connections;
};

// The address item's star: adds the page to the favorites or removes it,
// also with Ctrl+D. Shows nothing without a store or without an address.
class FavoriteStar final : public Gtk::Button {
  public:
    FavoriteStar(BrowserPage& page, Favorites* favorites);

    const FavoritesModel::StarLook& look() const { return m_look; }
    void toggle();

  private:
    void refresh();

    BrowserPage& m_page;
    Favorites* m_favorites;
    FavoritesModel::StarLook m_look;
    Platform::ConnectionSet m_connections;
};

// The strip over the page with the top level of the favorites: links load
// into the page (Ctrl-click: a new tab), folders are menus, each item has a
// menu of its own, and favorites and web addresses can be dragged onto it.
// Shown only while the setting is on, there is a store and the top level
// holds something. Main thread only.
class FavoritesBar final : public Gtk::ScrolledWindow {
  public:
    struct Options {
        BrowserPage& page;
        Platform::Settings& settings;
        Favorites* favorites = nullptr;
        AddressSuggestions* suggestions = nullptr;
        // Where new tabs open; none: new-tab actions do nothing.
        std::weak_ptr<DevBrowser> browser = {};
    };

    explicit FavoritesBar(Options options);
    ~FavoritesBar() override;

    // The item widgets, in order (buttons for links, menu buttons for folders).
    const std::vector<Gtk::Widget*>& itemWidgets() const { return m_itemWidgets; }
    Gtk::Widget& endZone() { return m_endZone; }

    // What a click on a link does; `newTab` for Ctrl-click.
    void linkClicked(const Platform::Uuid& id, bool newTab);
    void openAllInTabs(const Platform::Uuid& id);
    // What a drop of `strings` on an item (none: the end zone) does; false when refused.
    bool drop(const std::vector<std::string>& strings, const std::optional<Platform::Uuid>& on);
    // The rename dialog of an item, and its answer.
    void startRename(const Platform::Uuid& id);
    AdwMessageDialog* renameDialog() const { return m_renameDialog; }
    void finishRename(bool rename, const std::string& title);
    // The menu of an item: its model and its actions ("bar.…").
    Glib::RefPtr<Gio::Menu> itemMenu(const FavoritesModel::Item& item) const;
    // A folder's pull-down menu.
    Glib::RefPtr<Gio::Menu> folderMenu(const FavoritesModel::Item& folder) const;
    void activateAction(const std::string& name, const std::optional<std::string>& target = std::nullopt);

  private:
    void rebuild();
    Gtk::Widget* makeItem(const FavoritesModel::Item& item);
    Gtk::Widget* makeLabel(const FavoritesModel::Item& item);
    void attachDrop(Gtk::Widget& widget, std::optional<Platform::Uuid> on);
    void setTarget(std::optional<Platform::Uuid> target);
    std::optional<FavoritesModel::Item> find(const std::string& id) const;

    BrowserPage& m_page;
    Platform::Settings& m_settings;
    Favorites* m_favorites;
    AddressSuggestions* m_suggestions;
    std::weak_ptr<DevBrowser> m_browser;

    Gtk::Box m_row{Gtk::Orientation::HORIZONTAL, 2};
    Gtk::Box m_endZone;
    std::vector<Gtk::Widget*> m_itemWidgets;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    std::optional<Platform::Uuid> m_target;
    bool m_targetingEnd = false;
    std::optional<FavoritesModel::Item> m_renaming;
    AdwMessageDialog* m_renameDialog = nullptr;
    Gtk::Entry* m_renameEntry = nullptr;
    bool m_ctrlHeld = false;
    Platform::ScopedConnection m_rebuild;
    Platform::ConnectionSet m_connections;
};

// The favorites window's editor: one folder of the tree at a time, with
// crumbs back to the top level, in-place renaming, new folders, deleting,
// reordering and moving into other folders. Main thread only.
class FavoritesEditor final : public Gtk::Box {
  public:
    FavoritesEditor(Favorites& favorites, AddressSuggestions* icons);
    ~FavoritesEditor() override;

    const std::vector<FavoritesModel::Item>& path() const { return m_path; }
    const std::optional<Platform::Uuid>& renaming() const { return m_renaming; }
    // The items shown, in order.
    const std::vector<FavoritesModel::Item>& shown() const { return m_shown; }
    std::vector<std::string> crumbTitles() const;
    std::string emptyText() const { return m_empty.get_visible() ? m_empty.get_text() : ""; }
    Gtk::Entry* renameEntry() const { return m_renameEntry; }
    Gtk::Button& newFolderButton() { return m_newFolder; }
    Gtk::ListBox& list() { return m_list; }

    void openFolder(const FavoritesModel::Item& folder);
    void goToCrumb(int index);
    void newFolder();
    void startRename(const Platform::Uuid& id);
    void commitRename();
    void deletePositions(const std::set<size_t>& positions);
    // A drag of the rows at `from` to before the row at `to` (the count: the end).
    void reorder(const std::set<size_t>& from, size_t to);
    // A dragged row's payload dropped before the row at `destination` (the
    // count: the end); the selected rows go with it when it is one of them.
    // False when the payload is no row of this folder.
    bool drop(const std::string& payload, size_t destination);
    void moveTo(const Platform::Uuid& id, const std::optional<Platform::Uuid>& folder);
    Glib::RefPtr<Gio::Menu> rowMenu(const FavoritesModel::Item& item) const;
    void activateAction(const std::string& name, const std::optional<std::string>& target = std::nullopt);

  private:
    void rebuild();
    void rebuildCrumbs();
    Gtk::Widget* makeRow(const FavoritesModel::Item& item);
    // Where rows dropped at `y` of the list go.
    size_t dropDestination(double y);

    Favorites& m_favorites;
    AddressSuggestions* m_icons;
    std::vector<FavoritesModel::Item> m_path;
    std::optional<Platform::Uuid> m_renaming;
    std::string m_draft;
    std::vector<FavoritesModel::Item> m_shown;

    Gtk::Box m_header{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Box m_crumbs{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Button m_newFolder;
    Gtk::Label m_empty;
    Gtk::ListBox m_list;
    Gtk::Entry* m_renameEntry = nullptr;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    Platform::ScopedConnection m_rebuild;
    Platform::ConnectionSet m_connections;
};

} // namespace Fenwix
