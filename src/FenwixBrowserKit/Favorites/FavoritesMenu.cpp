#include "FenwixBrowserKit/Favorites/FavoritesViews.h"

#include <adwaita.h>
#include <giomm/simpleactiongroup.h>
#include <giomm/themedicon.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/dragsource.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/root.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>

#include "FenwixBrowserKit/Favorites/FavoritesViewSupport.h"
#include "FenwixBrowserKit/Page/FaviconImage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"
#include "FenwixBrowserKit/Widgets/ContextMenu.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "FenwixBrowserKit/Widgets/ToolbarRow.h"

namespace Fenwix {

using FavoritesModel::Item;
using FavoritesModel::menuLabel;
using FavoritesModel::report;
using Platform::Uuid;
using namespace FavoritesViewSupport;

bool FavoritesBarSetting::shows(const Platform::Settings& settings) {
    return settings.get<bool>(key).value_or(true);
}

BookmarksMenu::BookmarksMenu(BrowserPage& page, Favorites* favorites, std::function<void()> showHistory,
                             std::function<void()> editFavorites)
    : m_page(page), m_favorites(favorites) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    box->append(*symbolImage(SymbolIcons::iconName("book")));
    // A short toolbar shows the book alone.
    auto* label = Gtk::make_managed<CollapsingLabel>("Bookmarks");
    label->label().set_margin_start(6);
    box->append(*label);
    set_child(*box);
    set_tooltip_text("Favorites and history");

    m_actions = Gio::SimpleActionGroup::create();
    m_toggle = m_actions->add_action("toggle", [this] {
        if (m_favorites)
            report(m_favorites->toggle(m_page.url(), m_page.title()), "toggling the page");
    });
    addStringAction(m_actions, "open", [this](const std::string& text) {
        auto id = Uuid::parse(text);
        if (!m_favorites || !id)
            return;
        if (auto item = Favorites::find(*id, m_favorites->items()); item && item->url && !item->children)
            m_page.load(*item->url);
    });
    m_actions->add_action("edit", [run = std::move(editFavorites)] {
        if (run)
            run();
    });
    m_actions->add_action("history", [run = std::move(showHistory)] {
        if (run)
            run();
    });
    insert_action_group("bookmarks", m_actions);

    m_connections.add(m_page.signalChanged().connect([this](PageField field) {
        if (field == PageField::Url || field == PageField::Title)
            rebuild();
    }));
    if (m_favorites)
        m_connections.add(m_favorites->signalItemsChanged().connect([this] { rebuild(); }));
    rebuild();
}

void BookmarksMenu::activateAction(const std::string& name, const std::optional<std::string>& target) {
    activateIn(m_actions, name, target);
}

void BookmarksMenu::fill(const Glib::RefPtr<Gio::Menu>& menu,
                         const std::vector<FavoritesModel::MenuEntry>& entries) {
    using Kind = FavoritesModel::MenuEntry::Kind;
    for (const auto& entry : entries) {
        Glib::RefPtr<Gio::MenuItem> item;
        switch (entry.kind) {
        case Kind::Divider:
            continue;
        case Kind::Section: {
            auto section = Gio::Menu::create();
            fill(section, entry.children);
            menu->append_section(entry.title, section);
            continue;
        }
        case Kind::Folder: {
            auto sub = Gio::Menu::create();
            fill(sub, entry.children);
            item = Gio::MenuItem::create(menuLabel(entry.title), sub);
            break;
        }
        case Kind::Link:
            item = targetItem(menuLabel(entry.title), "bookmarks.open", entry.id->text());
            break;
        case Kind::Toggle:
            item = Gio::MenuItem::create(entry.title, "bookmarks.toggle");
            m_toggle->set_enabled(entry.enabled);
            break;
        case Kind::EditFavorites:
            item = Gio::MenuItem::create(entry.title, "bookmarks.edit");
            break;
        case Kind::ShowHistory:
            item = Gio::MenuItem::create(entry.title, "bookmarks.history");
            break;
        }
        if (!entry.symbol.empty())
            item->set_icon(Gio::ThemedIcon::create(SymbolIcons::iconName(entry.symbol)));
        menu->append_item(item);
    }
}

void BookmarksMenu::rebuild() {
    m_entries = FavoritesModel::bookmarksMenu(m_favorites, m_page.url());
    // A fresh model each time: the open popover rebuilds its pages from it.
    m_menu = Gio::Menu::create();
    // The divider splits the menu into two sections.
    auto section = Gio::Menu::create();
    std::vector<FavoritesModel::MenuEntry> part;
    for (const auto& entry : m_entries) {
        if (entry.kind == FavoritesModel::MenuEntry::Kind::Divider) {
            if (!part.empty()) {
                fill(section, part);
                m_menu->append_section(section);
                section = Gio::Menu::create();
                part.clear();
            }
            continue;
        }
        part.push_back(entry);
    }
    fill(section, part);
    m_menu->append_section(section);
    set_menu_model(m_menu);
}

// ---- FavoriteStar

FavoriteStar::FavoriteStar(BrowserPage& page, Favorites* favorites) : m_page(page), m_favorites(favorites) {
    set_has_frame(false);
    set_valign(Gtk::Align::CENTER);
    addStyle(*this);
    signal_clicked().connect([this] { toggle(); });
    const auto& command = BrowserCommandTable::command(CommandID::ToggleFavorite);
    auto actions = Gio::SimpleActionGroup::create();
    actions->add_action(std::string(BrowserCommandTable::actionName(command)), [this] { toggle(); });
    insert_action_group(std::string(BrowserCommandTable::actionPrefix(command)), actions);
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::GLOBAL);
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(commandTrigger(command)),
                                                  Gtk::NamedAction::create(std::string(command.action))));
    add_controller(shortcuts);
    m_connections.add(m_page.signalChanged().connect([this](PageField field) {
        if (field == PageField::Url)
            refresh();
    }));
    if (m_favorites)
        m_connections.add(m_favorites->signalItemsChanged().connect([this] { refresh(); }));
    refresh();
}

void FavoriteStar::toggle() {
    if (!m_favorites || !m_page.url())
        return;
    report(m_favorites->toggle(m_page.url(), m_page.title()), "toggling the page");
}

void FavoriteStar::refresh() {
    m_look = FavoritesModel::starLook(m_favorites, m_page.url());
    set_visible(m_look.shown);
    if (!m_look.shown)
        return;
    set_icon_name(SymbolIcons::iconName(m_look.symbol));
    set_tooltip_text(shortcutHelp(m_look.label, CommandID::ToggleFavorite));
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   m_look.label.c_str(), -1);
    if (m_look.starred) {
        add_css_class("favorite-starred");
        remove_css_class("dim-label");
    } else {
        remove_css_class("favorite-starred");
        add_css_class("dim-label");
    }
}

} // namespace Fenwix
