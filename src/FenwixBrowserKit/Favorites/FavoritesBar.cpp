#include "FenwixBrowserKit/Favorites/FavoritesViews.h"

#include <adwaita.h>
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
#include "FenwixBrowserKit/Shell/ContextMenu.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

using FavoritesModel::Item;
using FavoritesModel::menuLabel;
using FavoritesModel::report;
using Platform::Uuid;
using namespace FavoritesViewSupport;

FavoritesBar::FavoritesBar(Options options)
    : m_page(options.page), m_settings(options.settings), m_favorites(options.favorites),
      m_suggestions(options.suggestions), m_browser(std::move(options.browser)) {
    set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    set_propagate_natural_height(true);
    set_vexpand(false);
    add_css_class("favorites-bar");
    add_css_class("toolbar");
    addStyle(*this);
    m_row.set_margin_start(8);
    m_row.set_margin_end(8);
    m_row.set_margin_top(3);
    m_row.set_margin_bottom(3);
    m_row.set_valign(Gtk::Align::CENTER);
    set_child(m_row);

    m_endZone.set_size_request(80, 26);
    m_endZone.set_valign(Gtk::Align::CENTER);
    m_endZone.add_css_class("favorite-end");
    attachDrop(m_endZone, std::nullopt);

    m_actions = Gio::SimpleActionGroup::create();
    addStringAction(m_actions, "open", [this](const std::string& id) {
        if (auto item = find(id); item && item->url)
            m_page.load(*item->url);
    });
    addStringAction(m_actions, "open-tab", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id))
            linkClicked(*uuid, true);
    });
    addStringAction(m_actions, "open-all", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id))
            openAllInTabs(*uuid);
    });
    addStringAction(m_actions, "rename", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id))
            startRename(*uuid);
    });
    addStringAction(m_actions, "remove", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id); uuid && m_favorites)
            report(m_favorites->remove(*uuid), "removing a favorite");
    });
    m_actions->add_action("new-folder", [this] {
        // The result is not used: the folder is renamed through its own menu.
        if (m_favorites) {
            auto made = m_favorites->newFolder("New Folder", std::nullopt);
            if (!made.ok())
                report(made.takeError(), "making a folder");
        }
    });
    insert_action_group("bar", m_actions);

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_SECONDARY);
    click->signal_pressed().connect([this](int, double x, double y) {
        auto menu = Gio::Menu::create();
        menu->append("New Folder", "bar.new-folder");
        popUpContextMenu(*this, x, y, menu);
    });
    add_controller(click);

    // The tree may change from inside one of the bar's own menus or
    // dialogs: the items are remade once that has returned.
    auto later = [this] {
        if (!m_rebuild.connected())
            m_rebuild = Glib::signal_idle().connect([this] {
                rebuild();
                return false;
            });
    };
    if (m_favorites)
        m_connections.add(m_favorites->signalItemsChanged().connect(later));
    if (m_suggestions)
        m_connections.add(m_suggestions->signalIconsChanged().connect(later));
    m_connections.add(m_settings.observe(FavoritesBarSetting::key, later));
    rebuild();
}

FavoritesBar::~FavoritesBar() {
    m_connections.clear();
    if (m_renameDialog) {
        g_signal_handlers_disconnect_by_data(m_renameDialog, this);
        gtk_window_destroy(GTK_WINDOW(m_renameDialog));
    }
}

std::optional<Item> FavoritesBar::find(const std::string& id) const {
    auto uuid = Uuid::parse(id);
    if (!uuid || !m_favorites)
        return std::nullopt;
    return Favorites::find(*uuid, m_favorites->items());
}

void FavoritesBar::rebuild() {
    if (m_endZone.get_parent())
        m_row.remove(m_endZone);
    clear(m_row);
    m_itemWidgets.clear();
    bool shown = FavoritesBarSetting::shows(m_settings) && m_favorites && !m_favorites->items().empty();
    set_visible(shown);
    if (!shown)
        return;
    for (const Item& item : m_favorites->items()) {
        if (auto* widget = makeItem(item)) {
            m_row.append(*widget);
            m_itemWidgets.push_back(widget);
        }
    }
    m_row.append(m_endZone);
    setTarget(std::nullopt);
}

Gtk::Widget* FavoritesBar::makeLabel(const Item& item) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    box->set_margin_start(8);
    box->set_margin_end(8);
    box->set_margin_top(4);
    box->set_margin_bottom(4);
    if (item.children) {
        auto* icon = symbolImage(SymbolIcons::iconName("folder"));
        icon->set_pixel_size(16);
        box->append(*icon);
    } else {
        auto* icon = Gtk::make_managed<FaviconImage>(SymbolIcons::iconName("star"), 16);
        icon->setData(iconData(m_suggestions, item.url));
        box->append(*icon);
    }
    auto* title = Gtk::make_managed<Gtk::Label>(item.title);
    title->set_single_line_mode(true);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    title->set_max_width_chars(30);
    box->append(*title);
    return box;
}

Gtk::Widget* FavoritesBar::makeItem(const Item& item) {
    Gtk::Widget* widget = nullptr;
    if (item.children) {
        auto* button = Gtk::make_managed<Gtk::MenuButton>();
        button->set_child(*makeLabel(item));
        button->set_has_frame(false);
        button->set_menu_model(folderMenu(item));
        widget = button;
    } else if (item.url) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_child(*makeLabel(item));
        button->set_has_frame(false);
        button->set_tooltip_text(*item.url);
        // The click's modifiers are read as it starts; "clicked" itself has none.
        auto press = Gtk::GestureClick::create();
        press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        press->signal_pressed().connect([this, press = press.get()](int, double, double) {
            m_ctrlHeld = (press->get_current_event_state() & Gdk::ModifierType::CONTROL_MASK) ==
                         Gdk::ModifierType::CONTROL_MASK;
        });
        button->add_controller(press);
        button->signal_clicked().connect(
            [this, id = item.id] { linkClicked(id, std::exchange(m_ctrlHeld, false)); });
        widget = button;
    } else {
        return nullptr;
    }
    widget->set_valign(Gtk::Align::CENTER);
    widget->set_name(item.id.text());

    auto menuClick = Gtk::GestureClick::create();
    menuClick->set_button(GDK_BUTTON_SECONDARY);
    menuClick->signal_pressed().connect(
        [this, widget, item, gesture = menuClick.get()](int, double x, double y) {
            gesture->set_state(Gtk::EventSequenceState::CLAIMED);
            popUpContextMenu(*widget, x, y, itemMenu(item));
        });
    widget->add_controller(menuClick);

    auto source = Gtk::DragSource::create();
    source->set_actions(Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    source->signal_prepare().connect(
        [payload = FavoritesModel::dragPayload(item)](double, double) {
            Glib::Value<Glib::ustring> value;
            value.init(value.value_type());
            value.set(payload);
            return Gdk::ContentProvider::create(value);
        },
        false);
    widget->add_controller(source);
    attachDrop(*widget, item.id);
    return widget;
}

void FavoritesBar::attachDrop(Gtk::Widget& widget, std::optional<Uuid> on) {
    auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::COPY | Gdk::DragAction::MOVE);
    target->signal_enter().connect(
        [this, on](double, double) {
            if (on)
                setTarget(on);
            else {
                m_targetingEnd = true;
                m_endZone.add_css_class("favorite-target");
            }
            return Gdk::DragAction::COPY;
        },
        false);
    target->signal_leave().connect([this, on] {
        if (!on) {
            m_targetingEnd = false;
            m_endZone.remove_css_class("favorite-target");
        } else if (m_target == on) {
            // A later item may already have taken the highlight.
            setTarget(std::nullopt);
        }
    });
    target->signal_drop().connect(
        [this, on](const Glib::ValueBase& value, double, double) {
            const GValue* raw = value.gobj();
            std::vector<std::string> strings;
            if (G_VALUE_HOLDS_STRING(raw) && g_value_get_string(raw))
                strings = FavoritesModel::uriListStrings(g_value_get_string(raw));
            return drop(strings, on);
        },
        false);
    widget.add_controller(target);
}

void FavoritesBar::setTarget(std::optional<Uuid> target) {
    m_target = target;
    for (auto* widget : m_itemWidgets) {
        if (target && widget->get_name().raw() == target->text())
            widget->add_css_class("favorite-target");
        else
            widget->remove_css_class("favorite-target");
    }
}

bool FavoritesBar::drop(const std::vector<std::string>& strings, const std::optional<Uuid>& on) {
    setTarget(std::nullopt);
    m_targetingEnd = false;
    m_endZone.remove_css_class("favorite-target");
    if (!m_favorites)
        return false;
    std::optional<Item> target;
    if (on)
        target = Favorites::find(*on, m_favorites->items());
    if (on && !target)
        return false;
    return FavoritesModel::applyDrop(*m_favorites,
                                     FavoritesModel::decideDrop(strings, target ? &*target : nullptr));
}

void FavoritesBar::linkClicked(const Uuid& id, bool newTab) {
    if (!m_favorites)
        return;
    auto item = Favorites::find(id, m_favorites->items());
    if (!item || !item->url)
        return;
    if (newTab)
        FavoritesModel::openInNewTabs(m_browser.lock().get(), {*item->url});
    else
        m_page.load(*item->url);
}

void FavoritesBar::openAllInTabs(const Uuid& id) {
    if (!m_favorites)
        return;
    if (auto item = Favorites::find(id, m_favorites->items()))
        FavoritesModel::openInNewTabs(m_browser.lock().get(), FavoritesModel::linkAddresses(*item));
}

void FavoritesBar::activateAction(const std::string& name, const std::optional<std::string>& target) {
    activateIn(m_actions, name, target);
}

Glib::RefPtr<Gio::Menu> FavoritesBar::itemMenu(const Item& item) const {
    auto menu = Gio::Menu::create();
    auto first = Gio::Menu::create();
    std::string id = item.id.text();
    if (item.children)
        first->append_item(targetItem("Open All in Tabs", "bar.open-all", id));
    else
        first->append_item(targetItem("Open in New Tab", "bar.open-tab", id));
    first->append_item(targetItem("Rename\u2026", "bar.rename", id));
    first->append("New Folder", "bar.new-folder");
    menu->append_section(first);
    auto last = Gio::Menu::create();
    last->append_item(targetItem("Remove", "bar.remove", id));
    menu->append_section(last);
    return menu;
}

Glib::RefPtr<Gio::Menu> FavoritesBar::folderMenu(const Item& folder) const {
    auto menu = Gio::Menu::create();
    std::function<void(const Glib::RefPtr<Gio::Menu>&, const std::vector<Item>&)> fill =
        [&](const Glib::RefPtr<Gio::Menu>& into, const std::vector<Item>& children) {
            for (const Item& child : children) {
                if (child.children) {
                    auto sub = Gio::Menu::create();
                    fill(sub, *child.children);
                    into->append_submenu(menuLabel(child.title), sub);
                } else if (child.url) {
                    into->append_item(targetItem(menuLabel(child.title), "bar.open", child.id.text()));
                }
            }
        };
    auto top = Gio::Menu::create();
    fill(top, folder.children ? *folder.children : std::vector<Item>{});
    menu->append_section(top);
    if (folder.children && !folder.children->empty()) {
        auto all = Gio::Menu::create();
        all->append_item(targetItem("Open All in Tabs", "bar.open-all", folder.id.text()));
        menu->append_section(all);
    }
    return menu;
}

void FavoritesBar::startRename(const Uuid& id) {
    if (!m_favorites || m_renameDialog)
        return;
    auto item = Favorites::find(id, m_favorites->items());
    if (!item)
        return;
    m_renaming = item;
    auto* root = get_root();
    GtkWindow* parent = root ? GTK_WINDOW(root->gobj()) : nullptr;
    m_renameDialog = ADW_MESSAGE_DIALOG(adw_message_dialog_new(parent, "Rename", nullptr));
    m_renameEntry = Gtk::make_managed<Gtk::Entry>();
    m_renameEntry->set_placeholder_text("Name");
    m_renameEntry->set_text(item->title);
    m_renameEntry->set_activates_default(true);
    adw_message_dialog_set_extra_child(m_renameDialog, GTK_WIDGET(m_renameEntry->gobj()));
    adw_message_dialog_add_responses(m_renameDialog, "cancel", "Cancel", "rename", "Rename", nullptr);
    adw_message_dialog_set_response_appearance(m_renameDialog, "rename", ADW_RESPONSE_SUGGESTED);
    adw_message_dialog_set_default_response(m_renameDialog, "rename");
    adw_message_dialog_set_close_response(m_renameDialog, "cancel");
    g_signal_connect(m_renameDialog, "response",
                     G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                         auto* self = static_cast<FavoritesBar*>(data);
                         std::string title = self->m_renameEntry ? self->m_renameEntry->get_text() : "";
                         self->finishRename(g_strcmp0(response, "rename") == 0, title);
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(m_renameDialog));
}

void FavoritesBar::finishRename(bool rename, const std::string& title) {
    if (rename && m_renaming && m_favorites)
        report(m_favorites->rename(m_renaming->id, title), "renaming a favorite");
    m_renaming.reset();
    m_renameDialog = nullptr;
    m_renameEntry = nullptr;
}

} // namespace Fenwix
