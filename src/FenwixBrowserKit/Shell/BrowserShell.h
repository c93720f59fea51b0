#pragma once

#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "FenwixBrowserKit/Page/FaviconImage.h"
#include "FenwixBrowserKit/Shell/AddressEditing.h"
#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"
#include "FenwixBrowserKit/Shell/FindState.h"
#include "FenwixBrowserKit/Shell/MacAddressField.h"
#include "FenwixBrowserKit/Shell/ToolbarLayout.h"
#include "FenwixBrowserKit/Shell/ToolbarRow.h"
#include "Platform/Clock.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Settings.h"

namespace Fenwix {

class Favorites;

// One extra toolbar item of a caller: its id (also its customisation id),
// whether a fresh toolbar shows it, and its widget (managed by the shell).
struct BrowserToolbarItem {
    std::string id;
    bool shownByDefault = true;
    Gtk::Widget* content = nullptr;
    // Its name in the customisation dialog (the id when empty).
    std::string label = {};
    // The symbol of its row in the overflow menu when its face is drawn
    // rather than an icon (the icon it shows otherwise).
    std::string symbol = {};
};

// The frame a browser window draws around one page: the toolbar (navigation,
// home, the machine accessory, the address item, the caller's actions and
// items, share), the banner above the page, the find bar and the address
// suggestions over it, and the address and find shortcuts. The toolbar is a
// widget of its own that the window puts into its header bar; the window
// title follows title(). Works on any BrowserPage. Main thread only.
class BrowserShell final : public Gtk::Box {
  public:
    struct Options {
        BrowserPage& page;
        Platform::Settings& settings;
        // Searches the page; absent: the window has no find commands.
        FindState::Find find = {};
        std::function<void()> clearFind = {};
        // The home button's action; absent: the button is disabled.
        std::function<void()> home = {};
        // The page area, the banner above it and the developer actions (each
        // managed by the shell; banner and actions may be absent).
        Gtk::Widget* content = nullptr;
        Gtk::Widget* banner = nullptr;
        Gtk::Widget* actions = nullptr;
        std::vector<BrowserToolbarItem> items = {};
        // The "machine" item's content (the window's destination picker).
        Gtk::Widget* navigationAccessory = nullptr;
        // The suggestion store of the window's Mac; absent: no list opens.
        AddressSuggestions* suggestions = nullptr;
        Platform::Clock& clock = Platform::Clock::system();
        // The favorites of the window's Mac; absent: the address item has no star.
        Favorites* favorites = nullptr;
        // Puts the focus in the page itself (its web view); absent: the
        // content's first focusable widget takes it.
        std::function<bool()> focusPage = {};
    };

    explicit BrowserShell(Options options);
    ~BrowserShell() override;

    // The toolbar for the window's header bar (owned by the shell).
    Gtk::Widget& toolbar() { return m_toolbar; }
    std::string title() const { return windowTitle(m_page); }
    sigc::signal<void()>& signalTitleChanged() { return m_titleChanged; }

    AddressEditing& addressEditing() { return *m_address; }
    FindState& findState() { return m_find; }
    MacAddressField& addressField() { return *m_field; }
    Gtk::Entry& findField() { return m_findEntry; }
    Gtk::Revealer& findBar() { return m_findRevealer; }
    Gtk::Label& notFoundLabel() { return m_notFound; }
    // Whether the keyboard focus is in the find bar's field.
    bool findHasFocus() const;
    // Puts the keyboard focus in the page (its first focusable widget, the
    // web view); false when there is nothing to focus.
    bool focusPage();
    // The ids of the toolbar items shown now, in order.
    std::vector<std::string> shownItems() const;
    // The suggestion rows shown now (their buttons, in order).
    std::vector<Gtk::Button*> suggestionRows() const { return m_rowButtons; }
    // The trailing items and their overflow menu.
    ToolbarRow& trailingItems() { return m_end; }
    // Opens the window with a check box per customisable item ("Customize
    // Toolbar"), modal to the shell's window; one at a time.
    void customizeToolbar();
    // That window while it is open.
    GtkWindow* customizeWindow() const { return m_customize; }
    // The window commands of this page (focus-address, find, find-next,
    // find-previous, stop-loading: the command table's names), also under
    // the prefix "shell" on the shell and on its toolbar. A window runs its
    // own "win." commands on its front shell through them.
    Glib::RefPtr<Gio::SimpleActionGroup> commands() const { return m_commands; }
    static constexpr const char* CommandPrefix = "shell";
    // Puts the keys in the page (after a choice in a toolbar popover).
    static constexpr const char* FocusPageAction = "focus-page";

  private:
    void buildToolbar();
    void buildFindBar();
    void installCommands();
    void pageChanged(PageField property);
    void syncPage();
    void syncAddress();
    void syncFind();
    // After the address or the find field ends its editing.
    void leaveFocusToPage();
    void syncToolbarItems();
    void rebuildSuggestions();
    void updateShare();

    BrowserPage& m_page;
    Platform::Settings& m_settings;
    std::function<void()> m_home;
    std::function<bool()> m_focusPage;
    bool m_hasActions = false;
    std::vector<BrowserToolbarItem> m_items;
    AddressSuggestions* m_suggestions;
    Favorites* m_favorites;
    std::unique_ptr<AddressEditing> m_address;
    FindState m_find;
    ToolbarLayout m_layout;
    std::map<std::string, Gtk::Widget*> m_toolbarWidgets;
    Glib::RefPtr<Gio::SimpleActionGroup> m_commands;
    Glib::RefPtr<Gio::SimpleAction> m_stopLoading;

    // Toolbar.
    ToolbarFrame m_toolbar;
    Gtk::Box m_start{Gtk::Orientation::HORIZONTAL, 2};
    ToolbarRow m_end{2};
    Gtk::Button m_back;
    Gtk::Button m_forward;
    Gtk::Button m_homeButton;
    Gtk::Box m_machine;
    Gtk::Box m_addressItem{Gtk::Orientation::HORIZONTAL, 6};
    FaviconImage m_favicon;
    MacAddressField* m_field = nullptr;
    Gtk::Spinner m_spinner;
    Gtk::Button m_reload;
    Gtk::Box m_actionsBox{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::MenuButton m_share;
    Gtk::Button m_shareDisabled;

    // Body.
    Gtk::Overlay m_overlay;
    Gtk::Revealer m_findRevealer;
    Gtk::Box m_findBox{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Entry m_findEntry;
    Gtk::Label m_notFound;
    Gtk::Button m_findPrevious;
    Gtk::Button m_findNext;
    Gtk::Button m_findDone;
    Gtk::Box m_suggestionList{Gtk::Orientation::VERTICAL, 0};
    std::vector<Gtk::Button*> m_rowButtons;

    bool m_syncingFind = false;
    int64_t m_lastFindFocus = 0;
    Platform::ScopedConnection m_pageConnection;
    Platform::ScopedConnection m_layoutConnection;
    Platform::ScopedConnection m_findFocusSoon;
    sigc::signal<void()> m_titleChanged;
    GtkWindow* m_customize = nullptr;
};

} // namespace Fenwix
