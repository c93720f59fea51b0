#include "FenwixBrowserKit/views/FavoritesViews.h"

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

#include "FenwixBrowserKit/Page/FaviconImage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/views/ContextMenu.h"
#include "FenwixBrowserKit/views/SymbolIcons.h"

namespace Fenwix {

namespace {

using FavoritesRules::Item;
using FavoritesRules::menuLabel;
using FavoritesRules::report;
using Platform::Uuid;

constexpr const char* Css = R"(
.favorite-starred { color: #e5a50a; }
.favorites-bar { border-bottom: 1px solid alpha(currentColor, 0.15); }
.favorites-bar .favorite-target { background: alpha(@accent_bg_color, 0.25); border-radius: 6px; }
.favorites-bar .favorite-end.favorite-target { background: alpha(@accent_bg_color, 0.15); border-radius: 0; }
.favorites-folder-icon { color: @accent_color; }
)";

void addStyle(Gtk::Widget& widget) {
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto p = Gtk::CssProvider::create();
        p->load_from_data(Css);
        return p;
    }();
    Gtk::StyleContext::add_provider_for_display(widget.get_display(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::optional<std::vector<uint8_t>> iconData(AddressSuggestions* suggestions,
                                             const std::optional<std::string>& url) {
    if (!suggestions || !url)
        return std::nullopt;
    auto data = suggestions->icon(url);
    if (!data)
        return std::nullopt;
    return std::vector<uint8_t>(data->begin(), data->end());
}

Glib::RefPtr<Gio::MenuItem> targetItem(const std::string& label, const std::string& action,
                                       const std::string& target) {
    auto item = Gio::MenuItem::create(label, "");
    item->set_action_and_target(action, Glib::Variant<Glib::ustring>::create(target));
    return item;
}

std::string stringOf(const Glib::VariantBase& value) {
    if (!value.gobj() || !value.is_of_type(Glib::VARIANT_TYPE_STRING))
        return "";
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
}

void activateIn(const Glib::RefPtr<Gio::SimpleActionGroup>& actions, const std::string& name,
                const std::optional<std::string>& target) {
    if (target)
        actions->activate_action(name, Glib::Variant<Glib::ustring>::create(*target));
    else
        actions->activate_action(name);
}

Glib::RefPtr<Gio::SimpleAction> addStringAction(const Glib::RefPtr<Gio::SimpleActionGroup>& actions,
                                                const std::string& name,
                                                std::function<void(const std::string&)> run) {
    return actions->add_action_with_parameter(
        name, Glib::VARIANT_TYPE_STRING,
        [run = std::move(run)](const Glib::VariantBase& v) { run(stringOf(v)); });
}

// Removes and so releases every child of a box.
void clear(Gtk::Box& box) {
    while (auto* child = box.get_first_child())
        box.remove(*child);
}

// An image of a themed icon (Gtk::Image's string constructor reads a file).
Gtk::Image* symbolImage(const std::string& iconName) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName);
    return image;
}

} // namespace

bool FavoritesBarSetting::shows(const Platform::Settings& settings) {
    return settings.get<bool>(key).value_or(true);
}

// ---- BookmarksMenu

BookmarksMenu::BookmarksMenu(BrowserPage& page, Favorites* favorites, std::function<void()> showHistory,
                             std::function<void()> editFavorites)
    : m_page(page), m_favorites(favorites) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    box->append(*symbolImage(SymbolIcons::iconName("book")));
    box->append(*Gtk::make_managed<Gtk::Label>("Bookmarks"));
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

    m_connections.push_back(m_page.signalChanged().connect([this](PageField field) {
        if (field == PageField::Url || field == PageField::Title)
            rebuild();
    }));
    if (m_favorites)
        m_connections.push_back(m_favorites->signalItemsChanged().connect([this] { rebuild(); }));
    rebuild();
}

BookmarksMenu::~BookmarksMenu() {
    for (auto& c : m_connections)
        c.disconnect();
}

void BookmarksMenu::activateAction(const std::string& name, const std::optional<std::string>& target) {
    activateIn(m_actions, name, target);
}

void BookmarksMenu::fill(const Glib::RefPtr<Gio::Menu>& menu,
                         const std::vector<FavoritesRules::MenuEntry>& entries) {
    using Kind = FavoritesRules::MenuEntry::Kind;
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
    m_entries = FavoritesRules::bookmarksMenu(m_favorites, m_page.url());
    // A fresh model each time: the open popover rebuilds its pages from it.
    m_menu = Gio::Menu::create();
    // The divider splits the menu into two sections.
    auto section = Gio::Menu::create();
    std::vector<FavoritesRules::MenuEntry> part;
    for (const auto& entry : m_entries) {
        if (entry.kind == FavoritesRules::MenuEntry::Kind::Divider) {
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
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::GLOBAL);
    shortcuts->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("<Control>d"),
                              Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                  toggle();
                                  return true;
                              })));
    add_controller(shortcuts);
    m_connections.push_back(m_page.signalChanged().connect([this](PageField field) {
        if (field == PageField::Url)
            refresh();
    }));
    if (m_favorites)
        m_connections.push_back(m_favorites->signalItemsChanged().connect([this] { refresh(); }));
    refresh();
}

FavoriteStar::~FavoriteStar() {
    for (auto& c : m_connections)
        c.disconnect();
}

void FavoriteStar::toggle() {
    if (!m_favorites || !m_page.url())
        return;
    report(m_favorites->toggle(m_page.url(), m_page.title()), "toggling the page");
}

void FavoriteStar::refresh() {
    m_look = FavoritesRules::starLook(m_favorites, m_page.url());
    set_visible(m_look.shown);
    if (!m_look.shown)
        return;
    set_icon_name(SymbolIcons::iconName(m_look.symbol));
    set_tooltip_text(m_look.tooltip);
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

// ---- FavoritesBar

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
        m_connections.push_back(m_favorites->signalItemsChanged().connect(later));
    if (m_suggestions)
        m_connections.push_back(m_suggestions->signalIconsChanged().connect(later));
    m_connections.push_back(m_settings.signalChanged().connect([this, later](const std::string& key) {
        if (key == FavoritesBarSetting::key)
            later();
    }));
    rebuild();
}

FavoritesBar::~FavoritesBar() {
    m_rebuild.disconnect();
    for (auto& c : m_connections)
        c.disconnect();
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
        auto* icon = Gtk::make_managed<FaviconImage>(SymbolIcons::iconName("star"));
        icon->set_size_request(16, 16);
        icon->set_valign(Gtk::Align::CENTER);
        // The icon's insides expand to fill it; the icon itself keeps its size.
        icon->set_hexpand(false);
        icon->set_vexpand(false);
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
        [payload = FavoritesRules::dragPayload(item)](double, double) {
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
                strings = FavoritesRules::uriListStrings(g_value_get_string(raw));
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
    return FavoritesRules::applyDrop(*m_favorites,
                                     FavoritesRules::decideDrop(strings, target ? &*target : nullptr));
}

void FavoritesBar::linkClicked(const Uuid& id, bool newTab) {
    if (!m_favorites)
        return;
    auto item = Favorites::find(id, m_favorites->items());
    if (!item || !item->url)
        return;
    if (newTab)
        FavoritesRules::openInNewTabs(m_browser.lock().get(), {*item->url});
    else
        m_page.load(*item->url);
}

void FavoritesBar::openAllInTabs(const Uuid& id) {
    if (!m_favorites)
        return;
    if (auto item = Favorites::find(id, m_favorites->items()))
        FavoritesRules::openInNewTabs(m_browser.lock().get(), FavoritesRules::linkAddresses(*item));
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

// ---- FavoritesEditor

FavoritesEditor::FavoritesEditor(Favorites& favorites, AddressSuggestions* icons)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_favorites(favorites), m_icons(icons) {
    addStyle(*this);
    m_header.set_margin_start(14);
    m_header.set_margin_end(14);
    m_header.set_margin_top(8);
    m_header.set_margin_bottom(8);
    m_header.append(m_crumbs);
    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    m_header.append(*spacer);
    auto* newBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    newBox->append(*symbolImage(SymbolIcons::iconName("folder.badge.plus")));
    newBox->append(*Gtk::make_managed<Gtk::Label>("New Folder"));
    m_newFolder.set_child(*newBox);
    m_newFolder.signal_clicked().connect([this] { newFolder(); });
    m_header.append(m_newFolder);
    append(m_header);
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

    m_empty.add_css_class("dim-label");
    m_empty.set_margin_top(12);
    m_empty.set_margin_start(14);
    m_empty.set_xalign(0);
    append(m_empty);

    m_list.set_selection_mode(Gtk::SelectionMode::MULTIPLE);
    m_list.set_activate_on_single_click(true);
    m_list.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        int index = row ? row->get_index() : -1;
        if (index >= 0 && static_cast<size_t>(index) < m_shown.size() && m_shown[index].children)
            openFolder(m_shown[index]);
    });
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Delete && key != GDK_KEY_KP_Delete)
                return false;
            if (m_renameEntry && m_renameEntry->has_focus())
                return false;
            std::set<size_t> positions;
            for (auto* row : m_list.get_selected_rows())
                positions.insert(static_cast<size_t>(row->get_index()));
            if (positions.empty())
                return false;
            deletePositions(positions);
            return true;
        },
        false);
    m_list.add_controller(keys);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_child(m_list);
    scroller->set_vexpand(true);
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    append(*scroller);

    m_actions = Gio::SimpleActionGroup::create();
    addStringAction(m_actions, "open", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id)) {
            if (auto item = Favorites::find(*uuid, m_favorites.items()); item && item->children)
                openFolder(*item);
        }
    });
    addStringAction(m_actions, "rename", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id))
            startRename(*uuid);
    });
    addStringAction(m_actions, "delete", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id))
            report(m_favorites.remove(*uuid), "deleting a favorite");
    });
    addStringAction(m_actions, "move-top", [this](const std::string& id) {
        if (auto uuid = Uuid::parse(id))
            moveTo(*uuid, std::nullopt);
    });
    // The target is the item's id and the folder's, joined by a blank.
    addStringAction(m_actions, "move-into", [this](const std::string& ids) {
        auto blank = ids.find(' ');
        if (blank == std::string::npos)
            return;
        auto item = Uuid::parse(ids.substr(0, blank));
        auto folder = Uuid::parse(ids.substr(blank + 1));
        if (item && folder)
            moveTo(*item, folder);
    });
    insert_action_group("editor", m_actions);

    m_connections.push_back(m_favorites.signalItemsChanged().connect([this] {
        // The change may come from one of the rows' own fields or menus.
        if (!m_rebuild.connected())
            m_rebuild = Glib::signal_idle().connect([this] {
                rebuild();
                return false;
            });
    }));
    rebuild();
}

FavoritesEditor::~FavoritesEditor() {
    m_rebuild.disconnect();
    for (auto& c : m_connections)
        c.disconnect();
}

std::vector<std::string> FavoritesEditor::crumbTitles() const {
    std::vector<std::string> out;
    for (const auto& crumb : FavoritesRules::crumbs(m_path))
        out.push_back(crumb.title);
    return out;
}

void FavoritesEditor::openFolder(const Item& folder) {
    m_path.push_back(folder);
    rebuild();
}

void FavoritesEditor::goToCrumb(int index) {
    m_path.resize(static_cast<size_t>(std::clamp(index + 1, 0, static_cast<int>(m_path.size()))));
    rebuild();
}

void FavoritesEditor::newFolder() {
    auto made = m_favorites.newFolder("New Folder", FavoritesRules::currentFolder(m_path));
    if (!made.ok()) {
        // The folder shown is gone: nothing was added, so no row is waiting for a name.
        report(made.takeError(), "making a folder");
        return;
    }
    m_draft = "New Folder";
    m_renaming = made.value();
    rebuild();
}

void FavoritesEditor::startRename(const Uuid& id) {
    auto item = Favorites::find(id, m_favorites.items());
    if (!item)
        return;
    m_draft = item->title;
    m_renaming = id;
    rebuild();
}

void FavoritesEditor::commitRename() {
    if (!m_renaming)
        return;
    Uuid id = *m_renaming;
    m_renaming.reset();
    report(m_favorites.rename(id, m_draft), "renaming a favorite");
    rebuild();
}

void FavoritesEditor::deletePositions(const std::set<size_t>& positions) {
    for (const auto& id : FavoritesRules::deleteOrder(m_shown, positions))
        report(m_favorites.remove(id), "deleting a favorite");
}

void FavoritesEditor::reorder(const std::set<size_t>& from, size_t to) {
    report(m_favorites.move(from, to, FavoritesRules::currentFolder(m_path)), "reordering favorites");
}

void FavoritesEditor::moveTo(const Uuid& id, const std::optional<Uuid>& folder) {
    report(m_favorites.move(id, folder, folder.has_value()), "moving a favorite");
}

void FavoritesEditor::activateAction(const std::string& name, const std::optional<std::string>& target) {
    activateIn(m_actions, name, target);
}

Glib::RefPtr<Gio::Menu> FavoritesEditor::rowMenu(const Item& item) const {
    auto menu = Gio::Menu::create();
    auto first = Gio::Menu::create();
    std::string id = item.id.text();
    if (item.children)
        first->append_item(targetItem("Open", "editor.open", id));
    first->append_item(targetItem("Rename", "editor.rename", id));
    auto moveMenu = Gio::Menu::create();
    auto targets = FavoritesRules::moveTargets(m_favorites, item, FavoritesRules::currentFolder(m_path));
    if (targets.favoritesBar)
        moveMenu->append_item(targetItem("Favorites Bar", "editor.move-top", id));
    for (const auto& folder : targets.folders)
        moveMenu->append_item(
            targetItem(menuLabel(folder.path), "editor.move-into", id + " " + folder.id.text()));
    first->append_submenu("Move To", moveMenu);
    menu->append_section(first);
    auto last = Gio::Menu::create();
    last->append_item(targetItem("Delete", "editor.delete", id));
    menu->append_section(last);
    return menu;
}

void FavoritesEditor::rebuildCrumbs() {
    clear(m_crumbs);
    for (const auto& crumb : FavoritesRules::crumbs(m_path)) {
        if (crumb.index >= 0) {
            auto* chevron = symbolImage(SymbolIcons::iconName("chevron.right"));
            chevron->add_css_class("dim-label");
            chevron->set_pixel_size(10);
            m_crumbs.append(*chevron);
        }
        auto* label = Gtk::make_managed<Gtk::Label>(crumb.title);
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_child(*label);
        button->set_has_frame(false);
        if (crumb.current)
            label->add_css_class("heading");
        else
            label->add_css_class("dim-label");
        button->signal_clicked().connect([this, index = crumb.index] { goToCrumb(index); });
        m_crumbs.append(*button);
    }
}

void FavoritesEditor::rebuild() {
    // The folders entered keep their place; their titles follow the tree.
    for (auto& folder : m_path) {
        if (auto current = Favorites::find(folder.id, m_favorites.items()))
            folder = *current;
    }
    rebuildCrumbs();
    m_shown = m_favorites.items(FavoritesRules::currentFolder(m_path));
    m_renameEntry = nullptr;
    while (auto* row = m_list.get_row_at_index(0))
        m_list.remove(*row);
    for (size_t i = 0; i < m_shown.size(); ++i)
        m_list.append(*makeRow(m_shown[i], i));
    m_empty.set_text(FavoritesRules::emptyText(m_path.empty()));
    m_empty.set_visible(m_shown.empty());
    m_list.set_visible(!m_shown.empty());
}

Gtk::Widget* FavoritesEditor::makeRow(const Item& item, size_t position) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    row->set_margin_top(2);
    row->set_margin_bottom(2);
    row->set_margin_start(8);
    row->set_margin_end(8);
    if (item.children) {
        auto* icon = symbolImage(SymbolIcons::iconName("folder.fill"));
        icon->set_pixel_size(18);
        icon->add_css_class("favorites-folder-icon");
        row->append(*icon);
    } else {
        auto* icon = Gtk::make_managed<FaviconImage>(SymbolIcons::iconName("star"));
        icon->set_size_request(18, 18);
        icon->set_valign(Gtk::Align::CENTER);
        icon->set_hexpand(false);
        icon->set_vexpand(false);
        icon->setData(iconData(m_icons, item.url));
        row->append(*icon);
    }
    auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
    lines->set_hexpand(true);
    if (m_renaming == item.id) {
        m_renameEntry = Gtk::make_managed<Gtk::Entry>();
        m_renameEntry->set_placeholder_text("Name");
        m_renameEntry->set_text(m_draft);
        m_renameEntry->signal_changed().connect([this] {
            if (m_renameEntry)
                m_draft = m_renameEntry->get_text();
        });
        // Only Return ends the edit; losing the focus keeps it open.
        m_renameEntry->signal_activate().connect([this] { commitRename(); });
        // Shown, the field takes the keyboard focus at once.
        m_renameEntry->signal_map().connect([entry = m_renameEntry] { entry->grab_focus(); });
        lines->append(*m_renameEntry);
    } else {
        auto* title = Gtk::make_managed<Gtk::Label>(item.title);
        title->set_xalign(0);
        title->set_single_line_mode(true);
        title->set_ellipsize(Pango::EllipsizeMode::END);
        lines->append(*title);
    }
    auto* detail = Gtk::make_managed<Gtk::Label>(FavoritesRules::rowDetail(item));
    detail->set_xalign(0);
    detail->set_single_line_mode(true);
    detail->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    detail->add_css_class("caption");
    detail->add_css_class("dim-label");
    lines->append(*detail);
    row->append(*lines);
    if (item.children) {
        auto* chevron = symbolImage(SymbolIcons::iconName("chevron.right"));
        chevron->add_css_class("dim-label");
        row->append(*chevron);
    }

    auto clicks = Gtk::GestureClick::create();
    clicks->signal_pressed().connect([this, item](int presses, double, double) {
        if (presses == 2 && !item.children)
            startRename(item.id);
    });
    row->add_controller(clicks);

    auto menuClick = Gtk::GestureClick::create();
    menuClick->set_button(GDK_BUTTON_SECONDARY);
    menuClick->signal_pressed().connect(
        [this, row, item](int, double x, double y) { popUpContextMenu(*row, x, y, rowMenu(item)); });
    row->add_controller(menuClick);

    // Rows are dragged as the bar's favorites are; a drop on a row puts the
    // dragged rows (all selected ones when the dragged row is selected) before it.
    auto source = Gtk::DragSource::create();
    source->set_actions(Gdk::DragAction::MOVE);
    source->signal_prepare().connect(
        [payload = FavoritesRules::dragPayload(item)](double, double) {
            Glib::Value<Glib::ustring> value;
            value.init(value.value_type());
            value.set(payload);
            return Gdk::ContentProvider::create(value);
        },
        false);
    row->add_controller(source);
    auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
    target->signal_drop().connect(
        [this, position](const Glib::ValueBase& value, double, double) {
            const GValue* raw = value.gobj();
            if (!G_VALUE_HOLDS_STRING(raw) || !g_value_get_string(raw))
                return false;
            std::string text = g_value_get_string(raw);
            if (!text.starts_with(FavoritesRules::PayloadPrefix))
                return false;
            auto id = Uuid::parse(std::string_view(text).substr(FavoritesRules::PayloadPrefix.size()));
            std::optional<size_t> dragged;
            for (size_t i = 0; i < m_shown.size(); ++i) {
                if (id && m_shown[i].id == *id)
                    dragged = i;
            }
            if (!dragged)
                return false;
            std::set<size_t> from{*dragged};
            auto* draggedRow = m_list.get_row_at_index(static_cast<int>(*dragged));
            if (draggedRow && draggedRow->is_selected()) {
                for (auto* selected : m_list.get_selected_rows())
                    from.insert(static_cast<size_t>(selected->get_index()));
            }
            reorder(from, position);
            return true;
        },
        false);
    row->add_controller(target);
    return row;
}

} // namespace Fenwix
