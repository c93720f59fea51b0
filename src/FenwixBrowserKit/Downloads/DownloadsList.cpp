#include "FenwixBrowserKit/Downloads/DownloadsList.h"

#include <gdk/gdkkeysyms.h>
#include <gdkmm/clipboard.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/signallistitemfactory.h>

#include <map>

#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

using namespace DownloadModel;

constexpr const char* RowActions = "row";
constexpr const char* EmptyTitle = "No Downloads";
constexpr const char* EmptySymbol = "arrow.down.circle";
constexpr const char* EmptyDescription = "Files you download appear here.";
constexpr const char* ClearTitle = "Clear";
constexpr const char* ClearHelp = "Empty the list. Downloaded files stay where they are.";

struct EntryAction {
    MenuEntry entry;
    const char* name;
};
constexpr EntryAction EntryActions[] = {
    {MenuEntry::Open, "open"},           {MenuEntry::ShowInFolder, "show"}, {MenuEntry::CopyAddress, "copy"},
    {MenuEntry::DownloadAgain, "retry"}, {MenuEntry::Cancel, "cancel"},     {MenuEntry::Remove, "remove"},
};

const char* actionName(MenuEntry entry) {
    for (const auto& e : EntryActions) {
        if (e.entry == entry)
            return e.name;
    }
    return "";
}

void collectRows(Gtk::Widget& widget, std::vector<DownloadRow*>& rows) {
    if (auto* row = dynamic_cast<DownloadRow*>(&widget)) {
        rows.push_back(row);
        return;
    }
    for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling())
        collectRows(*child, rows);
}

} // namespace

DownloadRowObject::DownloadRowObject(DownloadCenter::Item item) : m_item(std::move(item)) {}

Glib::RefPtr<DownloadRowObject> DownloadRowObject::create(DownloadCenter::Item item) {
    return Glib::make_refptr_for_instance(new DownloadRowObject(std::move(item)));
}

void DownloadRowObject::setItem(const DownloadCenter::Item& item) {
    if (m_item == item)
        return;
    m_item = item;
    m_changed.emit();
}

DownloadRow::DownloadRow(const DownloadViewContext& context)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 10), m_context(context), m_text(Gtk::Orientation::VERTICAL, 2),
      m_detail(true), m_actions(context, false), m_actionGroup(Gio::SimpleActionGroup::create()) {
    set_margin_top(2);
    set_margin_bottom(2);
    // The list's own inset from its edges.
    set_margin_start(6);
    set_margin_end(6);
    set_valign(Gtk::Align::CENTER);
    m_name.set_xalign(0);
    m_name.set_single_line_mode(true);
    m_name.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_text.set_valign(Gtk::Align::CENTER);
    m_text.set_hexpand(true);
    m_text.append(m_name);
    m_text.append(m_detail);
    append(m_icon);
    append(m_text);
    append(m_actions);

    for (const auto& e : EntryActions)
        addAction(e.name, e.entry);
    insert_action_group(RowActions, m_actionGroup);

    m_menu.set_parent(*this);
    m_menu.set_has_arrow(false);
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_SECONDARY);
    click->signal_pressed().connect([this](int, double x, double y) { openMenu(x, y); });
    add_controller(click);
}

DownloadRow::~DownloadRow() {
    m_menu.unparent();
}

void DownloadRow::addAction(const char* name, MenuEntry entry) {
    m_actionGroup->add_action(name, [this, entry] { activateEntry(entry); });
}

void DownloadRow::bind(const Glib::RefPtr<DownloadRowObject>& row) {
    unbind();
    m_row = row;
    if (m_row)
        m_rowChanged = m_row->signalChanged().connect(sigc::mem_fun(*this, &DownloadRow::refresh));
    refresh();
}

void DownloadRow::unbind() {
    m_rowChanged.disconnect();
    m_row.reset();
    m_item.reset();
    m_menu.popdown();
}

void DownloadRow::refresh() {
    if (!m_row)
        return;
    m_item = m_row->item();
    m_icon.update(*m_item);
    m_name.set_text(m_item->name);
    applyTone(m_name, nameTone(*m_item));
    m_detail.update(*m_item, m_context.clock.date());
    m_actions.update(*m_item);
}

Glib::RefPtr<Gio::Menu> DownloadRow::buildMenu() {
    auto menu = Gio::Menu::create();
    if (!m_item)
        return menu;
    auto section = Gio::Menu::create();
    for (MenuEntry entry : menuEntries(*m_item, m_context.availableWebView() != nullptr)) {
        if (entry == MenuEntry::Divider) {
            menu->append_section(section);
            section = Gio::Menu::create();
            continue;
        }
        section->append(menuTitle(entry), std::string(RowActions) + "." + actionName(entry));
    }
    menu->append_section(section);
    return menu;
}

void DownloadRow::openMenu(double x, double y) {
    if (!m_item)
        return;
    m_menu.set_menu_model(buildMenu());
    m_menu.set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    m_menu.popup();
}

void DownloadRow::activateEntry(MenuEntry entry) {
    if (!m_item)
        return;
    // The center's answer may unbind or drop this row, so only copies are used after it.
    DownloadCenter::Item item = *m_item;
    const DownloadViewContext& context = m_context;
    switch (entry) {
    case MenuEntry::Open:
        context.center.open(item);
        break;
    case MenuEntry::ShowInFolder:
        context.center.reveal(item);
        break;
    case MenuEntry::CopyAddress:
        if (item.source)
            get_clipboard()->set_text(*item.source);
        break;
    case MenuEntry::DownloadAgain:
        context.downloadAgain(item);
        break;
    case MenuEntry::Cancel:
        context.center.cancel(item.id);
        break;
    case MenuEntry::Remove:
        context.center.remove(item.id);
        break;
    case MenuEntry::Divider:
        break;
    }
}

DownloadsList::DownloadsList(DownloadCenter& center, WebKitDownloads* downloads, WebViewProvider webView,
                             Platform::Clock& clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_context{center, clock, downloads, std::move(webView)},
      m_store(Gio::ListStore<DownloadRowObject>::create()), m_selection(Gtk::MultiSelection::create(m_store)),
      m_empty(Gtk::Orientation::VERTICAL, 6), m_footer(Gtk::Orientation::HORIZONTAL, 6) {
    installDownloadStyles();

    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        listItem->set_child(*Gtk::make_managed<DownloadRow>(m_context));
    });
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        if (auto* row = dynamic_cast<DownloadRow*>(listItem->get_child()))
            row->bind(std::dynamic_pointer_cast<DownloadRowObject>(listItem->get_item()));
    });
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& listItem) {
        if (auto* row = dynamic_cast<DownloadRow*>(listItem->get_child()))
            row->unbind();
    });
    m_listView.set_model(m_selection);
    m_listView.set_factory(factory);
    m_listView.signal_activate().connect(sigc::mem_fun(*this, &DownloadsList::activateRow));
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(sigc::mem_fun(*this, &DownloadsList::onKeyPressed), false);
    m_listView.add_controller(keys);
    m_scroller.set_child(m_listView);
    m_scroller.set_vexpand(true);
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);

    auto* emptyIcon = Gtk::make_managed<Gtk::Image>();
    emptyIcon->set_from_icon_name(SymbolIcons::iconName(EmptySymbol));
    emptyIcon->set_pixel_size(48);
    emptyIcon->add_css_class("dim-label");
    auto* emptyTitle = Gtk::make_managed<Gtk::Label>(EmptyTitle);
    emptyTitle->add_css_class("fenwix-empty-title");
    auto* emptyDescription = Gtk::make_managed<Gtk::Label>(EmptyDescription);
    emptyDescription->add_css_class("dim-label");
    emptyDescription->set_wrap(true);
    emptyDescription->set_justify(Gtk::Justification::CENTER);
    m_empty.append(*emptyIcon);
    m_empty.append(*emptyTitle);
    m_empty.append(*emptyDescription);
    m_empty.set_valign(Gtk::Align::CENTER);
    m_empty.set_vexpand(true);
    m_empty.set_margin(12);

    m_summary.add_css_class("fenwix-caption");
    m_summary.add_css_class("dim-label");
    m_summary.set_hexpand(true);
    m_summary.set_xalign(0);
    m_clear.set_label(ClearTitle);
    m_clear.set_tooltip_text(ClearHelp);
    m_clear.signal_clicked().connect([this] { m_context.center.clear(); });
    m_footer.set_margin(8);
    m_footer.append(m_summary);
    m_footer.append(m_clear);

    append(m_scroller);
    append(m_empty);
    append(m_divider);
    append(m_footer);

    center.signalItemsChanged().connect(sigc::mem_fun(*this, &DownloadsList::sync));
    sync();
}

DownloadsList::~DownloadsList() = default;

std::vector<DownloadRow*> DownloadsList::rowWidgets() {
    std::vector<DownloadRow*> rows;
    collectRows(m_listView, rows);
    return rows;
}

void DownloadsList::sync() {
    const auto& items = m_context.center.items();
    std::map<std::string, Glib::RefPtr<DownloadRowObject>> existing;
    bool sameOrder = m_store->get_n_items() == items.size();
    for (guint i = 0; i < m_store->get_n_items(); ++i) {
        auto row = m_store->get_item(i);
        sameOrder = sameOrder && row->item().id == items[i].id;
        existing.emplace(row->item().id, row);
    }
    if (sameOrder) {
        for (guint i = 0; i < items.size(); ++i)
            m_store->get_item(i)->setItem(items[i]);
    } else {
        std::vector<Glib::RefPtr<DownloadRowObject>> rows;
        rows.reserve(items.size());
        for (const auto& item : items) {
            if (auto it = existing.find(item.id); it != existing.end()) {
                it->second->setItem(item);
                rows.push_back(it->second);
            } else {
                rows.push_back(DownloadRowObject::create(item));
            }
        }
        m_store->splice(0, m_store->get_n_items(), rows);
    }
    m_scroller.set_visible(!items.empty());
    m_empty.set_visible(items.empty());
    syncFooter();
}

void DownloadsList::syncFooter() {
    const auto& items = m_context.center.items();
    m_summary.set_text(summary(items));
    m_clear.set_sensitive(canClear(items));
}

void DownloadsList::activateRow(guint position) {
    if (position >= m_store->get_n_items())
        return;
    DownloadCenter::Item item = m_store->get_item(position)->item();
    m_context.center.open(item);
}

void DownloadsList::deleteRows(const std::vector<guint>& positions) {
    // Ids first: each removal reshapes the list and moves the positions.
    std::vector<std::string> ids;
    for (guint position : positions) {
        if (position < m_store->get_n_items())
            ids.push_back(m_store->get_item(position)->item().id);
    }
    for (const auto& id : ids)
        m_context.center.remove(id);
}

bool DownloadsList::onKeyPressed(guint keyval, guint, Gdk::ModifierType) {
    if (keyval != GDK_KEY_Delete && keyval != GDK_KEY_KP_Delete && keyval != GDK_KEY_BackSpace)
        return false;
    std::vector<guint> positions;
    auto selected = m_selection->get_selection();
    for (guint position : *selected)
        positions.push_back(position);
    if (positions.empty())
        return false;
    deleteRows(positions);
    return true;
}

} // namespace Fenwix
