#include "Fenwix_Browser/Windows/BrowserCommands.h"

#include <gtkmm/application.h>

#include <algorithm>
#include <cmath>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/views/DevBrowserRules.h"
#include "FenwixBrowserKit/views/DevBrowserView.h"
#include "FenwixBrowserKit/views/FavoritesViews.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"
#include "TrellikProtocol/DevicePreset.h"

namespace Fenwix {

namespace {

constexpr const char* UserOpener = "user";
constexpr const char* ShowDevTools = "Show DevTools";
constexpr const char* HideDevTools = "Hide DevTools";
constexpr const char* ShowServerPane = "Show Server Pane";
constexpr const char* HideServerPane = "Hide Server Pane";
// The state of a radio action while no row is to be checked (no page): no row has it.
constexpr const char* NoRow = "\x01";
// The rows of the Develop menu's first section: DevTools, its position, the server pane.
constexpr int ServerPaneRow = 2;

struct Appearance {
    const char* value;
    const char* title;
};
// The empty value follows the system's appearance.
constexpr Appearance AppearanceChoices[] = {{"", "System"}, {"light", "Light"}, {"dark", "Dark"}};

Glib::RefPtr<Gio::MenuItem> item(const std::string& label, const std::string& action) {
    return Gio::MenuItem::create(menuLabel(label), action);
}

Glib::RefPtr<Gio::MenuItem> choice(const std::string& label, const std::string& action,
                                   const std::string& target) {
    auto entry = Gio::MenuItem::create(menuLabel(label), "");
    entry->set_action_and_target(action, Glib::Variant<Glib::ustring>::create(target));
    return entry;
}

std::string stringState(const Glib::RefPtr<Gio::SimpleAction>& action) {
    const Glib::VariantBase state = action->get_state_variant();
    if (!state.is_of_type(Glib::VariantType("s")))
        return {};
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(state).get().raw();
}

} // namespace

double BrowserCommands::zoomStep(double current, int step) {
    size_t best = 0;
    for (size_t index = 1; index < ZoomSteps.size(); ++index) {
        if (std::fabs(ZoomSteps[index] - current) < std::fabs(ZoomSteps[best] - current))
            best = index;
    }
    const long target = std::clamp(long(best) + step, 0L, long(ZoomSteps.size()) - 1);
    return ZoomSteps[size_t(target)];
}

BrowserCommands::BrowserCommands(Dependencies dependencies) : m(std::move(dependencies)) {
    addActions();
    buildMenus();
    m_connections.push_back(m.session.signalBrowserChanged().connect([this] { follow(); }));
    m_connections.push_back(m.pause.signalChanged().connect(
        [this] { m_pauseAgents->set_state(Glib::Variant<bool>::create(m.pause.isPaused())); }));
    m_connections.push_back(m.settings.observe(DevToolsDockKey, [this] {
        m_dock->set_state(Glib::Variant<Glib::ustring>::create(dockEntry(readDock(m.settings)).rawValue));
    }));
    m_connections.push_back(m.settings.observe(FavoritesBarSetting::key, [this] {
        m_favoritesBar->set_state(Glib::Variant<bool>::create(FavoritesBarSetting::shows(m.settings)));
    }));
    follow();
}

BrowserCommands::~BrowserCommands() {
    for (auto& connection : m_connections)
        connection.disconnect();
    m_browserActive.disconnect();
    m_browserTabs.disconnect();
    m_pageChanged.disconnect();
}

WebKitPage* BrowserCommands::page() const {
    const auto& browser = m.session.browser();
    if (!browser || browser->tabs().empty())
        return nullptr;
    return dynamic_cast<WebKitPage*>(&browser->activeTab());
}

std::function<void()> BrowserCommands::dashboard() const {
    const auto& browser = m.session.browser();
    if (!browser || browser->tabs().empty())
        return {};
    const std::string active = browser->activeTab().tabID();
    for (const auto& tab : browser->tabs()) {
        if (tab->tabID() == active)
            if (auto page = std::dynamic_pointer_cast<WebKitPage>(tab))
                return dashboardAction(page);
    }
    return {};
}

void BrowserCommands::withPage(const std::function<void(WebKitPage&)>& run) const {
    if (auto* current = page())
        run(*current);
}

void BrowserCommands::addAction(const char* name, std::function<void()> run) {
    auto action = Gio::SimpleAction::create(name);
    action->signal_activate().connect([run = std::move(run)](const Glib::VariantBase&) { run(); });
    m.application.add_action(action);
}

void BrowserCommands::zoom(int step) {
    withPage([step](WebKitPage& page) { page.setPageZoom(zoomStep(page.pageZoom(), step)); });
}

void BrowserCommands::addActions() {
    auto& app = m.application;
    auto openTab = [this](bool isPrivate) {
        if (auto browser = m.session.browser())
            browser->openTab(std::nullopt, true, UserOpener, isPrivate);
    };
    // File
    addAction("new-window-for-tab", [openTab] { openTab(false); });
    addAction("new-private-window", [openTab] { openTab(true); });
    addAction("reopen-closed-tab", [this] {
        if (auto browser = m.session.browser())
            browser->reopenClosedTab();
    });
    addAction("print", [this] { withPage([](WebKitPage& page) { page.print(); }); });
    addAction("quit", [this] { m.application.quit(); });
    // View
    m_favoritesBar =
        Gio::SimpleAction::create_bool("show-favorites-bar", FavoritesBarSetting::shows(m.settings));
    m_favoritesBar->signal_change_state().connect([this](const Glib::VariantBase& value) {
        // The window's favorites bar follows the setting; the check follows it too.
        (void)m.settings.set(FavoritesBarSetting::key,
                             Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get());
    });
    app.add_action(m_favoritesBar);
    addAction("downloads", [this] { m.openWindow(AuxiliaryWindows::Downloads, true); });
    addAction("reload", [this] { withPage([](WebKitPage& page) { page.reloadPage(); }); });
    addAction("reload-from-origin", [this] { withPage([](WebKitPage& page) { page.reloadFromOrigin(); }); });
    addAction("stop", [this] { withPage([](WebKitPage& page) { page.stopLoading(); }); });
    addAction("actual-size", [this] { withPage([](WebKitPage& page) { page.setPageZoom(1.0); }); });
    addAction("zoom-in", [this] { zoom(+1); });
    addAction("zoom-out", [this] { zoom(-1); });
    // Develop
    addAction("toggle-devtools", [this] {
        withPage([](WebKitPage& page) { page.setDevToolsVisible(!page.devToolsVisible()); });
    });
    addAction("toggle-server-pane", [this] {
        withPage([](WebKitPage& page) { page.setFenwixPaneVisible(!page.fenwixPaneVisible()); });
    });
    m_dock =
        Gio::SimpleAction::create_radio_string("devtools-dock", dockEntry(readDock(m.settings)).rawValue);
    m_dock->signal_change_state().connect([this](const Glib::VariantBase& value) {
        const auto raw = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
        // Every window reads the same key and moves its DevTools.
        writeDock(m.settings, dockFromRaw(raw));
    });
    app.add_action(m_dock);
    m_openFenwix = Gio::SimpleAction::create("open-fenwix");
    m_openFenwix->signal_activate().connect([this](const Glib::VariantBase&) {
        if (auto action = dashboard())
            action();
    });
    m_openFenwix->set_enabled(false);
    app.add_action(m_openFenwix);
    addAction("fenwix-sites",
              [this] { withPage([](WebKitPage& page) { page.setSitesPanelVisible(true); }); });
    addAction("search-sharing",
              [this] { withPage([](WebKitPage& page) { page.setSearchPanelVisible(true); }); });
    // The radio rows' state is the page's value.
    m_device = Gio::SimpleAction::create_radio_string("device", NoRow);
    m_device->signal_change_state().connect([this](const Glib::VariantBase& value) {
        const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
        auto* current = page();
        if (!current || current->device() == id)
            return;
        // A failed change leaves the page's device, and so the check, as it was.
        Platform::spawn(current->setDevice(id));
    });
    app.add_action(m_device);
    m_appearance = Gio::SimpleAction::create_radio_string("appearance", NoRow);
    m_appearance->signal_change_state().connect([this](const Glib::VariantBase& value) {
        const auto scheme = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
        auto* current = page();
        if (!current || current->colorScheme() == scheme)
            return;
        current->setColorScheme(scheme);
        update();
    });
    app.add_action(m_appearance);
    m_pauseAgents = Gio::SimpleAction::create_bool("pause-agents", m.pause.isPaused());
    m_pauseAgents->signal_change_state().connect([this](const Glib::VariantBase& value) {
        m.pause.setPaused(Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get());
    });
    app.add_action(m_pauseAgents);
    addAction("empty-caches", [this] { withPage([](WebKitPage& page) { page.emptyCaches(); }); });
    // History
    addAction("back", [this] { withPage([](WebKitPage& page) { page.goBackCommand(); }); });
    addAction("forward", [this] { withPage([](WebKitPage& page) { page.goForwardCommand(); }); });
    addAction("show-all-history", [this] { m.openWindow(AuxiliaryWindows::History, false); });
    // Bookmarks
    addAction("edit-favorites", [this] { m.openWindow(AuxiliaryWindows::Favorites, false); });
    // Help
    addAction("help", [this] { m.openWindow(AuxiliaryWindows::Help, true); });
    if (m.feedback)
        addAction("send-feedback", [this] { m.openWindow(AuxiliaryWindows::Feedback, true); });
    addAction("check-for-updates", [this] {
        if (m.checkForUpdates)
            m.checkForUpdates();
    });
    addAction("settings", [this] { m.openWindow(SettingsWindowID, true); });

    struct Keys {
        const char* action;
        std::vector<Glib::ustring> accels;
    };
    const Keys keys[] = {
        {"app.new-window-for-tab", {"<Control>t"}},
        {"app.new-private-window", {"<Control><Shift>n"}},
        {"app.reopen-closed-tab", {"<Control><Shift>t"}},
        {"app.print", {"<Control>p"}},
        {CloseWindowAction, {"<Control>w"}},
        {"app.quit", {"<Control>q"}},
        {"app.show-favorites-bar", {"<Control><Shift>b"}},
        {"app.downloads", {"<Control><Alt>l"}},
        {"app.reload", {"<Control>r"}},
        {"app.reload-from-origin", {"<Control><Alt>r"}},
        {"app.stop", {"<Control>period"}},
        {"app.actual-size", {"<Control>0"}},
        {"app.zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
        {"app.zoom-out", {"<Control>minus", "<Control>KP_Subtract"}},
        {"app.toggle-devtools", {"<Control><Alt>i"}},
        {"app.fenwix-sites", {"<Control><Shift>o"}},
        {"app.empty-caches", {"<Control><Alt>e"}},
        {"app.open-fenwix", {"<Control><Shift>h"}},
        {"app.back", {"<Control>bracketleft"}},
        {"app.forward", {"<Control>bracketright"}},
        {"app.show-all-history", {"<Control>y"}},
        {"app.edit-favorites", {"<Control><Alt>b"}},
        {"app.help", {"<Control>question"}},
        {"app.settings", {"<Control>comma"}},
    };
    for (const auto& k : keys)
        app.set_accels_for_action(k.action, k.accels);
}

Glib::RefPtr<Gio::Menu> BrowserCommands::makeDevelopMenu() {
    auto menu = Gio::Menu::create();
    m_devToolsSection = Gio::Menu::create();
    m_devToolsLabel = ShowDevTools;
    m_serverPaneLabel = ShowServerPane;
    m_devToolsSection->append_item(item(m_devToolsLabel, "app.toggle-devtools"));
    auto docks = Gio::Menu::create();
    for (const auto& entry : devToolsDocks())
        docks->append_item(choice(entry.title, "app.devtools-dock", entry.rawValue));
    m_devToolsSection->append_submenu("DevTools Position", docks);
    m_devToolsSection->append_item(item(m_serverPaneLabel, "app.toggle-server-pane"));
    menu->append_section(m_devToolsSection);

    auto panels = Gio::Menu::create();
    panels->append_item(item("Fenwix Sites\u2026", "app.fenwix-sites"));
    panels->append_item(item("Search & Sharing\u2026", "app.search-sharing"));
    menu->append_section(panels);

    auto emulation = Gio::Menu::create();
    auto devices = Gio::Menu::create();
    for (const auto& preset : Trellik::DevicePreset::all())
        devices->append_item(choice(preset.name, "app.device", preset.id));
    emulation->append_submenu("Device", devices);
    auto appearances = Gio::Menu::create();
    for (const auto& a : AppearanceChoices)
        appearances->append_item(choice(a.title, "app.appearance", a.value));
    emulation->append_submenu("Appearance", appearances);
    menu->append_section(emulation);

    auto agents = Gio::Menu::create();
    agents->append_item(item("Pause Agents", "app.pause-agents"));
    agents->append_item(item("Empty Caches", "app.empty-caches"));
    menu->append_section(agents);

    auto companion = Gio::Menu::create();
    companion->append_item(item("Open Fenwix", "app.open-fenwix"));
    menu->append_section(companion);
    return menu;
}

void BrowserCommands::buildMenus() {
    m_menuBar = Gio::Menu::create();

    auto file = Gio::Menu::create();
    auto tabs = Gio::Menu::create();
    tabs->append_item(item("New Tab", "app.new-window-for-tab"));
    tabs->append_item(item("New Private Window", "app.new-private-window"));
    tabs->append_item(item("Reopen Closed Tab", "app.reopen-closed-tab"));
    file->append_section(tabs);
    auto printing = Gio::Menu::create();
    printing->append_item(item("Print\u2026", "app.print"));
    file->append_section(printing);
    auto preferences = Gio::Menu::create();
    preferences->append_item(item("Settings\u2026", "app.settings"));
    file->append_section(preferences);
    auto closing = Gio::Menu::create();
    closing->append_item(item("Close", CloseWindowAction));
    closing->append_item(item("Quit", "app.quit"));
    file->append_section(closing);
    m_menuBar->append_submenu("File", file);

    auto view = Gio::Menu::create();
    auto bars = Gio::Menu::create();
    bars->append_item(item("Show Favorites Bar", "app.show-favorites-bar"));
    bars->append_item(item("Downloads", "app.downloads"));
    view->append_section(bars);
    auto loading = Gio::Menu::create();
    loading->append_item(item("Reload Page", "app.reload"));
    loading->append_item(item("Reload Page From Origin", "app.reload-from-origin"));
    loading->append_item(item("Stop", "app.stop"));
    view->append_section(loading);
    auto zooming = Gio::Menu::create();
    zooming->append_item(item("Actual Size", "app.actual-size"));
    zooming->append_item(item("Zoom In", "app.zoom-in"));
    zooming->append_item(item("Zoom Out", "app.zoom-out"));
    view->append_section(zooming);
    m_menuBar->append_submenu("View", view);

    m_menuBar->append_submenu("Develop", makeDevelopMenu());

    auto history = Gio::Menu::create();
    auto moving = Gio::Menu::create();
    moving->append_item(item("Back", "app.back"));
    moving->append_item(item("Forward", "app.forward"));
    history->append_section(moving);
    auto all = Gio::Menu::create();
    all->append_item(item("Show All History", "app.show-all-history"));
    history->append_section(all);
    m_menuBar->append_submenu("History", history);

    auto bookmarks = Gio::Menu::create();
    bookmarks->append_item(item("Edit Favorites", "app.edit-favorites"));
    m_menuBar->append_submenu("Bookmarks", bookmarks);

    auto help = Gio::Menu::create();
    help->append_item(item("Fenwix Browser Help", "app.help"));
    if (m.feedback)
        help->append_item(item("Send Feedback\u2026", "app.send-feedback"));
    auto updates = Gio::Menu::create();
    updates->append_item(item("Check for Updates\u2026", "app.check-for-updates"));
    help->append_section(updates);
    m_menuBar->append_submenu("Help", help);
}

// Follows the session's browser: its active tab, and that page's state.
void BrowserCommands::follow() {
    m_browserActive.disconnect();
    m_browserTabs.disconnect();
    if (const auto& browser = m.session.browser()) {
        m_browserActive = browser->signalActiveChanged().connect([this] { followPage(); });
        // The first tab comes after the browser, and a closed active tab leaves another one active.
        m_browserTabs = browser->signalTabsChanged().connect([this] {
            if (page() != m_followed)
                followPage();
        });
    }
    followPage();
}

void BrowserCommands::followPage() {
    m_pageChanged.disconnect();
    auto* current = page();
    m_followed = current;
    if (current) {
        m_pageChanged = current->signalChanged().connect([this](PageField field) {
            switch (field) {
            case PageField::Device:
            case PageField::ColorScheme:
            case PageField::DevToolsVisible:
            case PageField::FenwixPaneVisible:
                update();
                break;
            default:
                break;
            }
        });
    }
    update();
}

void BrowserCommands::update() {
    auto* current = page();
    const std::string devTools = current && current->devToolsVisible() ? HideDevTools : ShowDevTools;
    const std::string serverPane = current && current->fenwixPaneVisible() ? HideServerPane : ShowServerPane;
    // Only a label that really changed is replaced, so an open menu keeps its rows.
    if (devTools != m_devToolsLabel) {
        m_devToolsLabel = devTools;
        m_devToolsSection->remove(0);
        m_devToolsSection->insert_item(0, item(devTools, "app.toggle-devtools"));
    }
    if (serverPane != m_serverPaneLabel) {
        m_serverPaneLabel = serverPane;
        m_devToolsSection->remove(ServerPaneRow);
        m_devToolsSection->insert_item(ServerPaneRow, item(serverPane, "app.toggle-server-pane"));
    }
    // Disabled exactly when choosing it could do nothing.
    const bool canOpen = static_cast<bool>(dashboard());
    if (m_openFenwix->get_enabled() != canOpen)
        m_openFenwix->set_enabled(canOpen);
    const std::string device = current ? current->device() : NoRow;
    if (stringState(m_device) != device)
        m_device->set_state(Glib::Variant<Glib::ustring>::create(device));
    const std::string scheme = current ? current->colorScheme() : NoRow;
    if (stringState(m_appearance) != scheme)
        m_appearance->set_state(Glib::Variant<Glib::ustring>::create(scheme));
}

} // namespace Fenwix
