#include "FenwixBrowserKit/Tabs/TabList.h"

#include <adwaita.h>
#include <gdk/gdkkeysyms.h>
#include <giomm/menu.h>
#include <giomm/menuitem.h>
#include <giomm/simpleaction.h>
#include <giomm/themedicon.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/listboxrow.h>
#include <gtkmm/shortcutcontroller.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Tabs/TabChip.h"
#include "FenwixBrowserKit/Tabs/TabModel.h"
#include "FenwixBrowserKit/Widgets/AccessibleLabel.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

constexpr const char* ListTitle = "Tabs";
constexpr const char* DoneTitle = "Done";
constexpr const char* CloseRowTitle = "Close";
constexpr const char* NewPrivateTabTitle = "New Private Tab";
constexpr const char* TabListActions = "tablist";

} // namespace

// ---- SheetWindow ---------------------------------------------------------

SheetWindow::SheetWindow(Gtk::Window* parent, const std::string& title, std::function<void()> dismiss)
    : m_dismiss(std::move(dismiss)) {
    set_title(title);
    set_modal(true);
    if (parent)
        set_transient_for(*parent);
    m_header = ADW_HEADER_BAR(adw_header_bar_new());
    set_titlebar(*Gtk::manage(Glib::wrap(GTK_WIDGET(m_header))));
    m_box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    set_child(*m_box);

    auto controller = Gtk::ShortcutController::create();
    controller->set_scope(Gtk::ShortcutScope::GLOBAL);
    controller->add_shortcut(
        Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                              Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                  this->dismiss();
                                  return true;
                              })));
    add_controller(controller);
}

SheetWindow::~SheetWindow() = default;

void SheetWindow::setContent(Gtk::Widget& content) {
    content.set_vexpand(true);
    m_box->append(content);
}

void SheetWindow::dismiss() {
    if (m_dismissed)
        return;
    m_dismissed = true;
    if (m_dismiss)
        m_dismiss();
}

bool SheetWindow::on_close_request() {
    dismiss();
    // The presenter hides the sheet and lets it go.
    return true;
}

// ---- TabList -------------------------------------------------------------

TabList::TabList(Gtk::Window* parent, DevBrowser& browser, std::function<void()> dismiss)
    : SheetWindow(parent, ListTitle, std::move(dismiss)), m_browser(browser) {
    installTabStyles();
    set_default_size(420, 480);

    m_done = Gtk::make_managed<Gtk::Button>(DoneTitle);
    m_done->add_css_class("suggested-action");
    m_done->signal_clicked().connect([this] { this->dismiss(); });
    adw_header_bar_pack_end(header(), GTK_WIDGET(m_done->gobj()));

    m_actions = Gio::SimpleActionGroup::create();
    m_actions->add_action("new-tab", [this] { newTab(false); });
    m_actions->add_action("new-private-tab", [this] { newTab(true); });
    insert_action_group(TabListActions, m_actions);
    auto menu = Gio::Menu::create();
    auto item = [&](const char* title, const char* action, const char* symbol) {
        auto entry = Gio::MenuItem::create(title, std::string(TabListActions) + "." + action);
        entry->set_icon(Gio::ThemedIcon::create(SymbolIcons::iconName(symbol)));
        menu->append_item(entry);
    };
    item(TabModel::NewTabTitle, "new-tab", "plus");
    item(NewPrivateTabTitle, "new-private-tab", "eye.slash");
    m_split = adw_split_button_new();
    adw_split_button_set_icon_name(ADW_SPLIT_BUTTON(m_split), SymbolIcons::iconName("plus").c_str());
    adw_split_button_set_menu_model(ADW_SPLIT_BUTTON(m_split), G_MENU_MODEL(menu->gobj()));
    gtk_widget_set_tooltip_text(m_split, TabModel::NewTabTitle);
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_split), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   TabModel::NewTabTitle, -1);
    g_signal_connect_swapped(m_split, "clicked", G_CALLBACK(+[](TabList* self) { self->newTab(false); }),
                             this);
    adw_header_bar_pack_start(header(), m_split);

    m_list.add_css_class("boxed-list");
    m_list.set_selection_mode(Gtk::SelectionMode::NONE);
    m_list.set_valign(Gtk::Align::START);
    m_list.set_margin_start(12);
    m_list.set_margin_end(12);
    m_list.set_margin_top(12);
    m_list.set_margin_bottom(12);
    m_list.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
        const int index = row ? row->get_index() : -1;
        if (index < 0 || static_cast<size_t>(index) >= m_rowIDs.size())
            return;
        const std::string id = m_rowIDs[static_cast<size_t>(index)];
        m_browser.select(id);
        this->dismiss();
    });
    m_scroller.set_child(m_list);
    m_scroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    setContent(m_scroller);

    m_connections.add(m_browser.signalTabsChanged().connect([this] { rebuild(); }));
    m_connections.add(m_browser.signalActiveChanged().connect([this] { rebuild(); }));
    rebuild();
}

TabList::~TabList() {
    m_connections.clear();
    m_pageConnections.clear();
    // The split button's handler names this list.
    if (m_split)
        g_signal_handlers_disconnect_by_data(m_split, this);
}

Gtk::Button* TabList::closeButton(size_t row) const {
    return row < m_closeButtons.size() ? m_closeButtons[row] : nullptr;
}

void TabList::activateAction(const std::string& name) {
    m_actions->activate_action(name);
}

void TabList::newTab(bool isPrivate) {
    m_browser.openTab(std::nullopt, true, UserOpener, isPrivate);
    dismiss();
}

void TabList::rebuild() {
    m_pageConnections.clear();
    while (auto* row = m_list.get_row_at_index(0)) {
        // A row's own "Close" button may be what led here.
        releaseSoon(*row);
        m_list.remove(*row);
    }
    m_rowLooks.clear();
    m_rowIDs.clear();
    m_closeButtons.clear();

    const auto& tabs = m_browser.tabs();
    for (const auto& tab : tabs) {
        auto page = std::dynamic_pointer_cast<WebKitPage>(tab);
        if (!page)
            continue;
        const std::string id = page->tabID();
        const auto look = TabModel::listRow(page->title(), page->url(), page->isPrivate(),
                                            id == m_browser.activeID(), tabs.size());

        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        box->set_margin_start(12);
        box->set_margin_end(8);
        box->set_margin_top(8);
        box->set_margin_bottom(8);
        if (look.privateMark) {
            auto* mark = Gtk::make_managed<Gtk::Image>();
            mark->set_from_icon_name(SymbolIcons::iconName("eye.slash.fill"));
            mark->add_css_class("fenwix-tab-private");
            mark->set_tooltip_text(TabModel::PrivateTabHelp);
            box->append(*mark);
        }
        auto* text = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        text->set_hexpand(true);
        text->set_valign(Gtk::Align::CENTER);
        auto* title = Gtk::make_managed<Gtk::Label>(look.title);
        title->set_xalign(0);
        title->set_ellipsize(Pango::EllipsizeMode::END);
        title->set_single_line_mode(true);
        text->append(*title);
        if (look.caption) {
            auto* caption = Gtk::make_managed<Gtk::Label>(*look.caption);
            caption->set_xalign(0);
            caption->set_ellipsize(Pango::EllipsizeMode::END);
            caption->set_single_line_mode(true);
            caption->add_css_class("caption");
            caption->add_css_class("dim-label");
            text->append(*caption);
        }
        box->append(*text);
        if (look.checkmark) {
            auto* check = Gtk::make_managed<Gtk::Image>();
            check->set_from_icon_name(SymbolIcons::iconName("checkmark"));
            check->add_css_class("accent");
            setAccessibleLabel(*check, "Active tab");
            box->append(*check);
        }
        Gtk::Button* close = nullptr;
        if (look.closeButton) {
            close = Gtk::make_managed<Gtk::Button>(CloseRowTitle);
            close->add_css_class("flat");
            close->add_css_class("destructive-action");
            close->set_valign(Gtk::Align::CENTER);
            DevBrowser& browser = m_browser;
            close->signal_clicked().connect([&browser, id] { browser.closeTab(id); });
            box->append(*close);
        }
        auto* row = Gtk::make_managed<Gtk::ListBoxRow>();
        row->set_child(*box);
        row->set_activatable(true);
        m_list.append(*row);

        m_rowLooks.push_back(look);
        m_rowIDs.push_back(id);
        m_closeButtons.push_back(close);
        m_pageConnections.add(page->signalChanged().connect([this](PageField field) {
            if (field == PageField::Title || field == PageField::Url || field == PageField::IsPrivate)
                rebuild();
        }));
    }
}

} // namespace Fenwix
