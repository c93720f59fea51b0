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
    // Rows are dragged as the bar's favorites are, and dropped between rows
    // or below the last one.
    auto target = Gtk::DropTarget::create(G_TYPE_STRING, Gdk::DragAction::MOVE);
    target->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double y) {
            const GValue* raw = value.gobj();
            if (!G_VALUE_HOLDS_STRING(raw) || !g_value_get_string(raw))
                return false;
            return drop(g_value_get_string(raw), dropDestination(y));
        },
        false);
    m_list.add_controller(target);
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

    m_connections.add(m_favorites.signalItemsChanged().connect([this] {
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
    m_connections.clear();
}

std::vector<std::string> FavoritesEditor::crumbTitles() const {
    std::vector<std::string> out;
    for (const auto& crumb : FavoritesModel::crumbs(m_path))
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
    auto made = m_favorites.newFolder("New Folder", FavoritesModel::currentFolder(m_path));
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
    for (const auto& id : FavoritesModel::deleteOrder(m_shown, positions))
        report(m_favorites.remove(id), "deleting a favorite");
}

void FavoritesEditor::reorder(const std::set<size_t>& from, size_t to) {
    report(m_favorites.move(from, to, FavoritesModel::currentFolder(m_path)), "reordering favorites");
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
    auto targets = FavoritesModel::moveTargets(m_favorites, item, FavoritesModel::currentFolder(m_path));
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
    for (const auto& crumb : FavoritesModel::crumbs(m_path)) {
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
    m_shown = m_favorites.items(FavoritesModel::currentFolder(m_path));
    m_renameEntry = nullptr;
    while (auto* row = m_list.get_row_at_index(0))
        m_list.remove(*row);
    for (const auto& item : m_shown)
        m_list.append(*makeRow(item));
    m_empty.set_text(FavoritesModel::emptyText(m_path.empty()));
    m_empty.set_visible(m_shown.empty());
    m_list.set_visible(!m_shown.empty());
}

Gtk::Widget* FavoritesEditor::makeRow(const Item& item) {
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
        auto* icon = Gtk::make_managed<FaviconImage>(SymbolIcons::iconName("star"), 18);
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
    auto* detail = Gtk::make_managed<Gtk::Label>(FavoritesModel::rowDetail(item));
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

    // The dragged rows are all selected ones when the dragged row is selected.
    auto source = Gtk::DragSource::create();
    source->set_actions(Gdk::DragAction::MOVE);
    source->signal_prepare().connect(
        [payload = FavoritesModel::dragPayload(item)](double, double) {
            Glib::Value<Glib::ustring> value;
            value.init(value.value_type());
            value.set(payload);
            return Gdk::ContentProvider::create(value);
        },
        false);
    row->add_controller(source);
    return row;
}

size_t FavoritesEditor::dropDestination(double y) {
    // Before the row under the pointer, or after it past its middle; below
    // the last row is the end of the folder.
    auto* row = m_list.get_row_at_y(static_cast<int>(y));
    if (!row)
        return m_shown.size();
    graphene_point_t in = GRAPHENE_POINT_INIT(0.f, static_cast<float>(y)), out;
    if (!gtk_widget_compute_point(GTK_WIDGET(m_list.gobj()), GTK_WIDGET(row->gobj()), &in, &out))
        return m_shown.size();
    const auto index = static_cast<size_t>(row->get_index());
    return out.y * 2 < row->get_height() ? index : index + 1;
}

bool FavoritesEditor::drop(const std::string& payload, size_t destination) {
    if (!payload.starts_with(FavoritesModel::PayloadPrefix))
        return false;
    auto id = Uuid::parse(std::string_view(payload).substr(FavoritesModel::PayloadPrefix.size()));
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
    reorder(from, std::min(destination, m_shown.size()));
    return true;
}

} // namespace Fenwix
