#include "Fenwix_Browser/Windows/BrowserCommands.h"

#include <gtkmm/application.h>
#include <gtkmm/shortcutswindow.h>

#include <algorithm>
#include <cmath>

#include "FenwixBrowserKit/BrowserWindow/DevBrowserView.h"
#include "FenwixBrowserKit/DevTools/DevToolsDock.h"
#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"
#include "FenwixBrowserKit/Shell/MenuLabel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"
#include "Fenwix_Browser/Windows/FailedWriteAlert.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"
#include "TrellikProtocol/DevicePreset.h"

namespace Fenwix {

namespace {

constexpr const char* ShowDevTools = "Show DevTools";
constexpr const char* HideDevTools = "Hide DevTools";
constexpr const char* ShowServerPane = "Show Server Pane";
constexpr const char* HideServerPane = "Hide Server Pane";
// The state of a radio action while no row is to be checked (no page): no row has it.
constexpr const char* NoMenuRow = "\x01";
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

const BrowserCommand& command(CommandID id) {
    return BrowserCommandTable::command(id);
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
    m_connections.add(m.session.signalBrowserChanged().connect([this] { follow(); }));
    m_connections.add(m.pause.signalChanged().connect(
        [this] { m_pauseAgents->set_state(Glib::Variant<bool>::create(m.pause.isPaused())); }));
    // From the menu bar or an agent menu of any window: the switch holds,
    // but the person learns that the next launch will not have it.
    m_connections.add(m.pause.signalNotSaved().connect([](const Platform::Error& error) {
        FailedWriteAlert::show(nullptr, Platform::Result<void>(error));
    }));
    m_connections.add(m.settings.observe(DevToolsDockKey, [this] {
        m_dock->set_state(Glib::Variant<Glib::ustring>::create(dockEntry(readDock(m.settings)).rawValue));
    }));
    m_connections.add(m.settings.observe(FavoritesBarSetting::key, [this] {
        m_favoritesBar->set_state(Glib::Variant<bool>::create(FavoritesBarSetting::shows(m.settings)));
    }));
    follow();
}

BrowserCommands::~BrowserCommands() {
    m_connections.clear();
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

void BrowserCommands::zoom(int step) {
    withPage([step](WebKitPage& page) { page.setPageZoom(zoomStep(page.pageZoom(), step)); });
}

void BrowserCommands::run(CommandID id) {
    auto openTab = [this](bool isPrivate) {
        if (auto browser = m.session.browser())
            if (auto tab = browser->openTab(std::nullopt, true, UserOpener, isPrivate))
                m.session.focusAddressWhenShown(tab->tabID());
    };
    switch (id) {
    case CommandID::NewTab:
        openTab(false);
        break;
    case CommandID::NewPrivateWindow:
        openTab(true);
        break;
    case CommandID::ReopenClosedTab:
        if (auto browser = m.session.browser())
            browser->reopenClosedTab();
        break;
    case CommandID::Print:
        withPage([](WebKitPage& page) { page.print(); });
        break;
    case CommandID::Settings:
        m.openWindow(SettingsWindowID, true);
        break;
    case CommandID::Quit:
        m.application.quit();
        break;
    case CommandID::Downloads:
        m.openWindow(AuxiliaryWindows::Downloads, true);
        break;
    case CommandID::Reload:
        withPage([](WebKitPage& page) { page.reload(); });
        break;
    case CommandID::ReloadFromOrigin:
        withPage([](WebKitPage& page) { page.reloadFromOrigin(); });
        break;
    case CommandID::Stop:
        withPage([](WebKitPage& page) { page.stopLoading(); });
        break;
    case CommandID::ActualSize:
        withPage([](WebKitPage& page) { page.setPageZoom(1.0); });
        break;
    case CommandID::ZoomIn:
        zoom(+1);
        break;
    case CommandID::ZoomOut:
        zoom(-1);
        break;
    case CommandID::ToggleDevTools:
        withPage([](WebKitPage& page) { page.tools().setDevToolsVisible(!page.tools().devToolsVisible()); });
        break;
    case CommandID::ToggleServerPane:
        withPage(
            [](WebKitPage& page) { page.tools().setFenwixPaneVisible(!page.tools().fenwixPaneVisible()); });
        break;
    case CommandID::FenwixSites:
        withPage([](WebKitPage& page) { page.tools().setSitesPanelVisible(true); });
        break;
    case CommandID::SearchSharing:
        withPage([](WebKitPage& page) { page.tools().setSearchPanelVisible(true); });
        break;
    case CommandID::EmptyCaches:
        withPage([](WebKitPage& page) { page.emptyCaches(); });
        break;
    case CommandID::OpenFenwix:
        if (auto action = dashboard())
            action();
        break;
    case CommandID::Back:
        withPage([](WebKitPage& page) { page.goBack(); });
        break;
    case CommandID::Forward:
        withPage([](WebKitPage& page) { page.goForward(); });
        break;
    case CommandID::ShowAllHistory:
        m.openWindow(AuxiliaryWindows::History, false);
        break;
    case CommandID::EditFavorites:
        m.openWindow(AuxiliaryWindows::Favorites, false);
        break;
    case CommandID::Help:
        m.openWindow(AuxiliaryWindows::Help, true);
        break;
    case CommandID::KeyboardShortcuts:
        showShortcuts();
        break;
    case CommandID::SendFeedback:
        m.openWindow(AuxiliaryWindows::Feedback, true);
        break;
    case CommandID::CheckForUpdates:
        if (m.checkForUpdates)
            m.checkForUpdates();
        break;
    // Stateful actions run through their state; the window's own commands
    // belong to the window and its page frame.
    case CommandID::ShowFavoritesBar:
    case CommandID::DevToolsPosition:
    case CommandID::Device:
    case CommandID::Appearance:
    case CommandID::PauseAgents:
    case CommandID::Close:
    case CommandID::FocusAddress:
    case CommandID::Find:
    case CommandID::FindNext:
    case CommandID::FindPrevious:
    case CommandID::StopOnEscape:
    case CommandID::ToggleFavorite:
    case CommandID::HelpBack:
    case CommandID::HelpForward:
        break;
    }
}

bool BrowserCommands::present(const BrowserCommand& command) const {
    return command.enabling != CommandEnabling::WithFeedback || m.feedback;
}

Glib::RefPtr<Gio::SimpleAction> BrowserCommands::makeStateful(const BrowserCommand& command) {
    const std::string name(BrowserCommandTable::actionName(command));
    Glib::RefPtr<Gio::SimpleAction> action;
    switch (command.id) {
    case CommandID::ShowFavoritesBar:
        action = m_favoritesBar =
            Gio::SimpleAction::create_bool(name, FavoritesBarSetting::shows(m.settings));
        action->signal_change_state().connect([this](const Glib::VariantBase& value) {
            // The window's favorites bar follows the setting; the check follows it too.
            FailedWriteAlert::show(
                nullptr, m.settings.set(FavoritesBarSetting::key,
                                        Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get()));
        });
        break;
    case CommandID::PauseAgents:
        action = m_pauseAgents = Gio::SimpleAction::create_bool(name, m.pause.isPaused());
        action->signal_change_state().connect([this](const Glib::VariantBase& value) {
            m.pause.setPaused(Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get());
        });
        break;
    case CommandID::DevToolsPosition:
        action = m_dock =
            Gio::SimpleAction::create_radio_string(name, dockEntry(readDock(m.settings)).rawValue);
        action->signal_change_state().connect([this](const Glib::VariantBase& value) {
            const auto raw = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
            // Every window reads the same key and moves its DevTools.
            FailedWriteAlert::show(nullptr, writeDock(m.settings, dockFromRaw(raw)));
        });
        break;
    // The radio rows' state is the page's value.
    case CommandID::Device:
        action = m_device = Gio::SimpleAction::create_radio_string(name, NoMenuRow);
        action->signal_change_state().connect([this](const Glib::VariantBase& value) {
            const auto id = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
            auto* current = page();
            if (!current || current->tools().device() == id)
                return;
            // A failed change leaves the page's device, and so the check, as it was.
            Platform::spawn(current->tools().setDevice(id));
        });
        break;
    case CommandID::Appearance:
        action = m_appearance = Gio::SimpleAction::create_radio_string(name, NoMenuRow);
        action->signal_change_state().connect([this](const Glib::VariantBase& value) {
            const auto scheme =
                Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get().raw();
            auto* current = page();
            if (!current || current->tools().colorScheme() == scheme)
                return;
            current->tools().applyColorScheme(scheme);
            update();
        });
        break;
    default:
        break;
    }
    return action;
}

void BrowserCommands::addActions() {
    auto& app = m.application;
    for (const auto& command : BrowserCommandTable::all()) {
        if (!present(command))
            continue;
        if (command.scope == CommandScope::Application) {
            Glib::RefPtr<Gio::SimpleAction> action;
            if (command.kind == CommandKind::Plain) {
                action = Gio::SimpleAction::create(std::string(BrowserCommandTable::actionName(command)));
                action->signal_activate().connect(
                    [this, id = command.id](const Glib::VariantBase&) { run(id); });
            } else {
                action = makeStateful(command);
            }
            if (command.id == CommandID::OpenFenwix) {
                m_openFenwix = action;
                m_openFenwix->set_enabled(false);
            }
            app.add_action(action);
        }
        // The window's own commands have their keys here too, so that menus
        // and the shortcuts window show them; the windows own the actions.
        const bool applicationKeys =
            command.scope == CommandScope::Application || command.scope == CommandScope::Window;
        if (applicationKeys && !command.accels.empty())
            app.set_accels_for_action(std::string(command.action), commandAccels(command));
    }
}

Glib::RefPtr<Gio::Menu> BrowserCommands::makeChoices(const BrowserCommand& command) {
    auto choices = Gio::Menu::create();
    const std::string action(command.action);
    switch (command.id) {
    case CommandID::DevToolsPosition:
        for (const auto& entry : devToolsDocks())
            choices->append_item(choice(entry.title, action, entry.rawValue));
        break;
    case CommandID::Device:
        for (const auto& preset : Trellik::DevicePreset::all())
            choices->append_item(choice(preset.name, action, preset.id));
        break;
    case CommandID::Appearance:
        for (const auto& a : AppearanceChoices)
            choices->append_item(choice(a.title, action, a.value));
        break;
    default:
        break;
    }
    return choices;
}

void BrowserCommands::buildMenus() {
    m_menuBar = Gio::Menu::create();
    m_devToolsLabel = ShowDevTools;
    m_serverPaneLabel = ShowServerPane;
    for (auto name : BrowserCommandTable::menus()) {
        auto menu = Gio::Menu::create();
        Glib::RefPtr<Gio::Menu> section;
        int sectionNumber = -1;
        for (const auto& command : BrowserCommandTable::all()) {
            if (command.menu != name || !present(command))
                continue;
            if (!section || command.section != sectionNumber) {
                section = Gio::Menu::create();
                sectionNumber = command.section;
                menu->append_section(section);
            }
            if (command.id == CommandID::ToggleDevTools)
                m_devToolsSection = section;
            if (command.kind == CommandKind::Choice)
                section->append_submenu(std::string(command.label), makeChoices(command));
            else
                section->append_item(item(std::string(command.label), std::string(command.action)));
        }
        m_menuBar->append_submenu(std::string(name), menu);
    }
}

void BrowserCommands::showShortcuts() {
    if (!m_shortcuts) {
        m_shortcuts.reset(makeShortcutsWindow());
        // Closing hides it: the next Ctrl+? shows the same window again.
        m_shortcuts->set_hide_on_close(true);
    }
    if (auto* front = m.application.get_active_window(); front && front != m_shortcuts.get())
        m_shortcuts->set_transient_for(*front);
    gtk_window_set_application(GTK_WINDOW(m_shortcuts->gobj()), m.application.gobj());
    m_shortcuts->present();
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
    const std::string devTools = current && current->tools().devToolsVisible() ? HideDevTools : ShowDevTools;
    const std::string serverPane =
        current && current->tools().fenwixPaneVisible() ? HideServerPane : ShowServerPane;
    // Only a label that really changed is replaced, so an open menu keeps its rows.
    if (devTools != m_devToolsLabel) {
        m_devToolsLabel = devTools;
        m_devToolsSection->remove(0);
        m_devToolsSection->insert_item(
            0, item(devTools, std::string(command(CommandID::ToggleDevTools).action)));
    }
    if (serverPane != m_serverPaneLabel) {
        m_serverPaneLabel = serverPane;
        m_devToolsSection->remove(ServerPaneRow);
        m_devToolsSection->insert_item(
            ServerPaneRow, item(serverPane, std::string(command(CommandID::ToggleServerPane).action)));
    }
    // Disabled exactly when choosing it could do nothing.
    const bool canOpen = static_cast<bool>(dashboard());
    if (m_openFenwix->get_enabled() != canOpen)
        m_openFenwix->set_enabled(canOpen);
    const std::string device = current ? current->tools().device() : NoMenuRow;
    if (stringState(m_device) != device)
        m_device->set_state(Glib::Variant<Glib::ustring>::create(device));
    const std::string scheme = current ? current->tools().colorScheme() : NoMenuRow;
    if (stringState(m_appearance) != scheme)
        m_appearance->set_state(Glib::Variant<Glib::ustring>::create(scheme));
}

} // namespace Fenwix
