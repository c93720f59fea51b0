#include "FenwixBrowserKit/DevBrowser/DevBrowserControls.h"

#include <adwaita.h>
#include <giomm/menu.h>
#include <giomm/themedicon.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>

#include "FenwixBrowserKit/DevBrowser/AgentViews.h"
#include "FenwixBrowserKit/Downloads/DownloadParts.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Shell/BrowserShell.h"
#include "FenwixBrowserKit/Shell/ToolbarRow.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/Settings.h"
#include "TrellikProtocol/DevicePreset.h"

namespace Fenwix {
namespace {

// What a popover of a panel keeps: how to make the panel, and whether the
// panel it holds was made for the showing under way.
struct PanelContent {
    std::function<GtkWidget*()> make;
    bool current = false;
};
constexpr const char* PanelKey = "fenwix-panel";

// A label with its symbol, as the toolbar and the strip show their controls.
Gtk::Box* symbolLabel(const std::string& text, const std::string& symbol, bool inToolbar,
                      Gtk::Image** imageOut = nullptr, Gtk::Label** labelOut = nullptr) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(SymbolIcons::iconName(symbol));
    box->append(*image);
    Gtk::Label* label = nullptr;
    if (inToolbar) {
        // A short toolbar shows the symbol alone; the help text still names it.
        auto* collapsing = Gtk::make_managed<CollapsingLabel>(text);
        label = &collapsing->label();
        box->append(*collapsing);
    } else {
        label = Gtk::make_managed<Gtk::Label>(text);
        label->add_css_class("caption");
        box->append(*label);
    }
    label->set_margin_start(6);
    if (imageOut)
        *imageOut = image;
    if (labelOut)
        *labelOut = label;
    return box;
}

// The colour of the server and DevTools labels: the tint while on, else plain
// in the toolbar and dimmed in the strip.
void onColour(Gtk::Widget& widget, bool on, bool inToolbar) {
    widget.remove_css_class("accent");
    widget.remove_css_class("dim-label");
    if (on)
        widget.add_css_class("accent");
    else if (!inToolbar)
        widget.add_css_class("dim-label");
}

void barButtonStyle(Gtk::Widget& button, bool inToolbar) {
    if (!inToolbar)
        button.add_css_class("flat");
}

} // namespace

DevBrowserControls::DevBrowserControls(DevBrowserContext context, bool inToolbar,
                                       std::optional<ControlPart> only)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, inToolbar ? 0 : 8), m_context(std::move(context)),
      m_inToolbar(inToolbar) {
    installDevBrowserStyles();
    m_actions = Gio::SimpleActionGroup::create();
    insert_action_group("controls", m_actions);
    auto shows = [&](ControlPart part) { return !only || *only == part; };
    if (inToolbar && shows(ControlPart::Agents))
        addAgentsMenu();
    if (shows(ControlPart::Sites))
        addSitesButton();
    if (shows(ControlPart::Device))
        addDeviceMenu();
    if (shows(ControlPart::Appearance))
        addAppearanceMenu();
    if (shows(ControlPart::Search))
        addSearchButton();
    if (shows(ControlPart::Server))
        addServerButton();
    if (shows(ControlPart::DevTools))
        addDevToolsButton();
    followChanges();
    sync();
}

void DevBrowserControls::addAgentsMenu() {
    WebKitPage& page = *m_context.page;
    auto* menu = Gtk::make_managed<AgentMenu>(page, m_context.pause);
    m_agentsMenu = menu;
    append(*menu);
}

void DevBrowserControls::addSitesButton() {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_child(*symbolLabel("Sites", "list.bullet", m_inToolbar));
    button->set_tooltip_text(shortcutHelp("Open one of this Fenwix's sites", CommandID::FenwixSites));
    barButtonStyle(*button, m_inToolbar);
    button->signal_clicked().connect([this] { m_context.page->tools().setSitesPanelVisible(true); });
    append(*button);
    m_sitesButton = button;
    std::weak_ptr<WebKitPage> weak = m_context.page;
    auto chosen = std::make_shared<bool>(false);
    m_sitesPopover = attachPopover(
        *button, 380, 460,
        [this, weak, chosen]() -> GtkWidget* {
            auto p = weak.lock();
            if (!p || !m_context.provider)
                return nullptr;
            return m_context.provider->sitesView(p->link(), p->tld(), [weak, chosen](const std::string& url) {
                *chosen = true;
                if (auto page = weak.lock())
                    page->load(url);
            });
        },
        [this, button, chosen] {
            m_context.page->tools().setSitesPanelVisible(false);
            if (!std::exchange(*chosen, false))
                return;
            // A site chosen: the keys go to its page, not back to this
            // button, where Space would open the list again. After the
            // popover gave the focus back to the button, before the next key.
            Glib::signal_idle().connect(sigc::track_object(
                                            [button] {
                                                button->activate_action(
                                                    std::string(BrowserShell::CommandPrefix) + "." +
                                                    BrowserShell::FocusPageAction);
                                                return false;
                                            },
                                            *button),
                                        Glib::PRIORITY_HIGH);
        });
}

void DevBrowserControls::addDeviceMenu() {
    WebKitPage& page = *m_context.page;
    m_deviceAction = Gio::SimpleAction::create_radio_string("device", page.tools().device());
    m_deviceAction->signal_activate().connect([this](const Glib::VariantBase& value) {
        auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
        // The outcome shows in the page's device, which the menu follows.
        Platform::spawn([](std::shared_ptr<WebKitPage> p, std::string name) -> Platform::Task<void> {
            (void)co_await p->tools().setDevice(std::move(name));
        }(m_context.page, id.raw()));
    });
    m_actions->add_action(m_deviceAction);
    auto model = Gio::Menu::create();
    for (const auto& preset : Trellik::DevicePreset::all()) {
        auto item = Gio::MenuItem::create(menuLabel(preset.name), "");
        item->set_action_and_target("controls.device", Glib::Variant<Glib::ustring>::create(preset.id));
        model->append_item(item);
    }
    auto* menu = Gtk::make_managed<Gtk::MenuButton>();
    menu->set_menu_model(model);
    barButtonStyle(*menu, m_inToolbar);
    if (!m_inToolbar)
        menu->set_has_frame(false);
    append(*menu);
    m_deviceMenu = menu;
}

void DevBrowserControls::addAppearanceMenu() {
    WebKitPage& page = *m_context.page;
    m_schemeAction = Gio::SimpleAction::create_radio_string("scheme", page.tools().colorScheme());
    m_schemeAction->signal_activate().connect([this](const Glib::VariantBase& value) {
        auto scheme = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
        m_context.page->tools().applyColorScheme(scheme.raw());
    });
    m_actions->add_action(m_schemeAction);
    auto model = Gio::Menu::create();
    for (const auto& entry : colorSchemes()) {
        auto item = Gio::MenuItem::create(entry.title, "");
        item->set_action_and_target("controls.scheme", Glib::Variant<Glib::ustring>::create(entry.value));
        model->append_item(item);
    }
    auto* menu = Gtk::make_managed<Gtk::MenuButton>();
    menu->set_menu_model(model);
    menu->set_tooltip_text("Appearance: the page's prefers-color-scheme");
    setAccessibleLabel(*menu, "Appearance");
    if (!m_inToolbar)
        menu->set_has_frame(false);
    append(*menu);
    m_appearanceMenu = menu;
}

void DevBrowserControls::addSearchButton() {
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    if (m_context.provider) {
        if (GtkWidget* mark = m_context.provider->spiderMark()) {
            gtk_widget_set_size_request(mark, 16, 16);
            gtk_box_append(GTK_BOX(box->gobj()), mark);
        }
    }
    if (m_inToolbar) {
        auto* collapsing = Gtk::make_managed<CollapsingLabel>("Search & Sharing");
        collapsing->label().set_margin_start(6);
        box->append(*collapsing);
    } else {
        auto* label = Gtk::make_managed<Gtk::Label>("Search & Sharing");
        label->add_css_class("caption");
        label->set_margin_start(6);
        box->append(*label);
    }
    button->set_child(*box);
    button->set_tooltip_text("Search, AI and answer-engine visibility, and link previews");
    setAccessibleLabel(*button, "Search and Sharing");
    barButtonStyle(*button, m_inToolbar);
    button->signal_clicked().connect([this] { m_context.page->tools().setSearchPanelVisible(true); });
    append(*button);
    m_searchButton = button;
    std::weak_ptr<WebKitPage> weak = m_context.page;
    m_searchPopover = attachPopover(
        *button, 460, 560,
        [this, weak]() -> GtkWidget* {
            auto p = weak.lock();
            return p && m_context.provider ? m_context.provider->searchPanel(*p) : nullptr;
        },
        [this] { m_context.page->tools().setSearchPanelVisible(false); });
}

void DevBrowserControls::addServerButton() {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_child(*symbolLabel("Server", "server.rack", m_inToolbar));
    button->set_tooltip_text("Server log, Web Vitals and URL blocking");
    setAccessibleLabel(*button, "Server Log, Vitals and Blocking");
    barButtonStyle(*button, m_inToolbar);
    button->signal_clicked().connect([this] {
        m_context.page->tools().setFenwixPaneVisible(!m_context.page->tools().fenwixPaneVisible());
    });
    append(*button);
    m_serverButton = button;
}

void DevBrowserControls::addDevToolsButton() {
    // The dock is the application's one setting for every window: the menu
    // chooses through the command table's action, as the menu bar does.
    const std::string dockAction(BrowserCommandTable::command(CommandID::DevToolsPosition).action);
    auto model = Gio::Menu::create();
    auto section = Gio::Menu::create();
    for (const auto& entry : devToolsDocks()) {
        auto item = Gio::MenuItem::create(entry.title, "");
        item->set_action_and_target(dockAction, Glib::Variant<Glib::ustring>::create(entry.rawValue));
        item->set_icon(Gio::ThemedIcon::create(SymbolIcons::iconName(entry.systemImage)));
        section->append_item(item);
    }
    model->append_section("Dock", section);
    GtkWidget* split = adw_split_button_new();
    adw_split_button_set_menu_model(ADW_SPLIT_BUTTON(split), G_MENU_MODEL(model->gobj()));
    auto* face = symbolLabel("DevTools", "wrench.and.screwdriver", m_inToolbar);
    adw_split_button_set_child(ADW_SPLIT_BUTTON(split), GTK_WIDGET(face->gobj()));
    gtk_accessible_update_property(GTK_ACCESSIBLE(split), GTK_ACCESSIBLE_PROPERTY_LABEL, "DevTools", -1);
    g_signal_connect_swapped(split, "clicked", G_CALLBACK(+[](WebKitPage* p) {
                                 p->tools().setDevToolsVisible(!p->tools().devToolsVisible());
                             }),
                             m_context.page.get());
    if (!m_inToolbar)
        gtk_widget_add_css_class(split, "flat");
    gtk_box_append(GTK_BOX(gobj()), split);
    m_devToolsButton = split;
}

void DevBrowserControls::followChanges() {
    m_connections.add(m_context.page->signalChanged().connect([this](PageField field) {
        switch (field) {
        case PageField::Device:
        case PageField::ColorScheme:
        case PageField::SitesPanelVisible:
        case PageField::SearchPanelVisible:
        case PageField::FenwixPaneVisible:
        case PageField::DevToolsVisible:
            sync();
            break;
        default:
            break;
        }
    }));
}

DevBrowserControls::~DevBrowserControls() {
    m_connections.clear();
}

Gtk::Popover* DevBrowserControls::attachPopover(Gtk::Button& button, int width, int height,
                                                std::function<GtkWidget*()> make,
                                                std::function<void()> closed) {
    auto* popover = Gtk::make_managed<Gtk::Popover>();
    popover->set_position(Gtk::PositionType::BOTTOM);
    popover->set_parent(button);
    popover->set_size_request(width, height);
    popover->set_autohide(true);
    // The content is made for each showing; without one there is no popover to show.
    popover->set_data(PanelKey, new PanelContent{std::move(make)},
                      [](void* p) { delete static_cast<PanelContent*>(p); });
    popover->signal_closed().connect([this, closed = std::move(closed)] {
        if (!m_syncing)
            closed();
    });
    // A popover parented by hand must be let go before its button.
    button.signal_destroy().connect([popover] { popover->unparent(); });
    return popover;
}

void DevBrowserControls::syncPopover(Gtk::Popover* popover, bool shown) {
    if (!popover)
        return;
    auto* panel = static_cast<PanelContent*>(popover->get_data(PanelKey));
    if (shown && !panel->current) {
        // A new panel for each showing: nothing of an earlier one carries over.
        gtk_popover_set_child(popover->gobj(), panel->make ? panel->make() : nullptr);
        panel->current = true;
    } else if (!shown && panel->current) {
        panel->current = false;
        // The closed panel goes with all it held once this turn is over: a
        // choice made in it may have closed it from inside its own handler.
        Glib::signal_idle().connect(sigc::track_object(
            [popover, panel] {
                if (!panel->current)
                    gtk_popover_set_child(popover->gobj(), nullptr);
                return false;
            },
            *popover));
    }
    const bool canShow =
        shown && popover->get_child() && popover->get_parent() && popover->get_parent()->get_mapped();
    if (canShow && !popover->get_visible())
        popover->popup();
    else if (!shown && popover->get_visible())
        popover->popdown();
}

void DevBrowserControls::sync() {
    WebKitPage& page = *m_context.page;
    m_syncing = true;
    syncPopover(m_sitesPopover, page.tools().sitesPanelVisible());
    syncPopover(m_searchPopover, page.tools().searchPanelVisible());
    m_syncing = false;
    if (m_deviceMenu) {
        m_deviceAction->change_state(Glib::Variant<Glib::ustring>::create(page.tools().device()));
        m_deviceMenu->set_child(*symbolLabel(deviceLabel(page.tools().device()),
                                             deviceSymbol(page.tools().device()), m_inToolbar));
        m_deviceMenu->set_tooltip_text(deviceHelp(page.tools().device()));
    }
    if (m_appearanceMenu) {
        m_schemeAction->change_state(Glib::Variant<Glib::ustring>::create(page.tools().colorScheme()));
        m_appearanceMenu->set_child(
            *symbolLabel("Appearance", schemeSymbol(page.tools().colorScheme()), m_inToolbar));
    }
    if (m_serverButton)
        onColour(*m_serverButton->get_child(), page.tools().fenwixPaneVisible(), m_inToolbar);
    if (m_devToolsButton) {
        const bool on = page.tools().devToolsVisible();
        if (GtkWidget* face = adw_split_button_get_child(ADW_SPLIT_BUTTON(m_devToolsButton)))
            onColour(*Glib::wrap(face), on, m_inToolbar);
        gtk_widget_set_tooltip_text(m_devToolsButton,
                                    shortcutHelp(devToolsHelp(on), CommandID::ToggleDevTools).c_str());
    }
}

DevBrowserBar::DevBrowserBar(DevBrowserContext context)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8), m_context(std::move(context)) {
    set_margin_start(12);
    set_margin_end(12);
    set_margin_top(5);
    set_margin_bottom(5);
    auto* menu = Gtk::make_managed<AgentMenu>(*m_context.page, m_context.pause);
    append(*menu);
    m_status.add_css_class("caption");
    m_status.set_ellipsize(Pango::EllipsizeMode::END);
    m_status.set_single_line_mode(true);
    m_status.set_hexpand(true);
    m_status.set_xalign(0);
    append(m_status);
    append(*Gtk::make_managed<DevBrowserControls>(m_context, false, std::nullopt));
    m_connections.add(m_context.page->signalChanged().connect([this](PageField field) {
        if (field == PageField::AgentStatus || field == PageField::AgentConnected)
            sync();
    }));
    m_connections.add(m_context.pause.signalChanged().connect([this] { sync(); }));
    sync();
}

DevBrowserBar::~DevBrowserBar() {
    m_connections.clear();
}

void DevBrowserBar::sync() {
    const auto& status = m_context.page->activity().agentStatus();
    m_status.set_text(
        agentStatusLine(m_context.pause.isPaused(), status, m_context.page->activity().agentConnected()));
    const bool waiting = status && status->state == Trellik::AgentState::Waiting;
    if (waiting)
        m_status.remove_css_class("dim-label");
    else
        m_status.add_css_class("dim-label");
}

} // namespace Fenwix
