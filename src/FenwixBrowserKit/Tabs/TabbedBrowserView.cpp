#include "FenwixBrowserKit/Tabs/TabbedBrowserView.h"

#include <adwaita.h>
#include <gtkmm/root.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/window.h>

#include "FenwixBrowserKit/BrowserWindow/DevBrowserView.h"
#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/History/HistoryView.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Tabs/TabChip.h"
#include "FenwixBrowserKit/Tabs/TabList.h"
#include "FenwixBrowserKit/Tabs/TabStrip.h"
#include "Platform/MainContext.h"

namespace Fenwix {
namespace {

constexpr const char* CommandPrefix = "tabs";
constexpr const char* FavoritesTitle = "Favorites";
constexpr const char* HistoryTitle = "History";

} // namespace

TabbedBrowserView::TabbedBrowserView(Options options)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_browser(options.browser), m_settings(options.settings),
      m_downloads(options.downloads), m_actions(std::move(options.actions)), m_provider(options.provider),
      m_showToolbar(std::move(options.showToolbar)) {
    set_hexpand(true);
    set_vexpand(true);
    m_strip = Gtk::make_managed<TabStrip>(m_browser);
    append(*m_strip);

    installCommands();
    m_connections.add(m_browser.signalActiveChanged().connect([this] {
        rebuildPage();
        syncCommands();
    }));
    // Closing the active tab takes it out of the list before another becomes
    // active: the page view follows the active id alone.
    m_connections.add(m_browser.signalTabsChanged().connect([this] { syncCommands(); }));
    m_connections.add(m_browser.signalClosedTabsChanged().connect([this] { syncCommands(); }));
    signal_map().connect([this] { startSitesTask(); });
    signal_unmap().connect([this] { cancelSitesTask(); });

    rebuildPage();
    syncCommands();
}

TabbedBrowserView::~TabbedBrowserView() {
    m_connections.clear();
    cancelSitesTask();
    m_sheets.clear();
    m_dismissed.clear();
}

Gtk::Widget* TabbedBrowserView::toolbar() const {
    return m_pageView ? &m_pageView->shell().toolbar() : nullptr;
}

std::shared_ptr<WebKitPage> TabbedBrowserView::activePage() const {
    for (const auto& tab : m_browser.tabs()) {
        if (tab->tabID() == m_browser.activeID())
            return std::dynamic_pointer_cast<WebKitPage>(tab);
    }
    return nullptr;
}

void TabbedBrowserView::rebuildPage() {
    auto page = activePage();
    const std::optional<std::string> id = page ? std::optional<std::string>(page->tabID()) : std::nullopt;
    if (id == m_shownID && (m_pageView != nullptr) == (page != nullptr))
        return;
    m_shownID = id;

    bool focusInPage = false;
    if (m_pageView) {
        if (auto* root = get_root()) {
            // Focus in the leaving page, in its toolbar (in the header bar)
            // or already gone with it goes on in the new page: left to
            // nothing, the window's keys would have no widget to start from.
            auto* focus = root->get_focus();
            Gtk::Widget& toolbar = m_pageView->shell().toolbar();
            focusInPage =
                !focus || focus->is_ancestor(*m_pageView) || focus == &toolbar || focus->is_ancestor(toolbar);
        }
        // The old view may hold the widget whose handler led here (a suggestion
        // that switches tabs): it goes on a later turn.
        releaseSoon(*m_pageView);
        remove(*m_pageView);
        m_pageView = nullptr;
        m_bookmarks = nullptr;
        m_actionsGroup = nullptr;
    }
    if (!page) {
        if (m_showToolbar)
            m_showToolbar(nullptr);
        return;
    }

    auto& favorites = m_browser.favorites();
    auto& suggestions = m_browser.suggestions();
    m_actionsGroup = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    m_bookmarks = Gtk::make_managed<BookmarksMenu>(
        *page, &favorites, [this] { showSheet(Sheet::History); }, [this] { showSheet(Sheet::Favorites); });
    m_actionsGroup->append(*m_bookmarks);
    if (m_actions) {
        if (Gtk::Widget* extra = m_actions())
            m_actionsGroup->append(*extra);
    }

    DevBrowserView::Options options{page, m_settings, m_browser.pause(), m_downloads};
    options.provider = m_provider;
    options.actions = m_actionsGroup;
    options.suggestions = &suggestions;
    options.favorites = &favorites;
    options.favoritesBar = Gtk::make_managed<FavoritesBar>(
        FavoritesBar::Options{*page, m_settings, &favorites, &suggestions, m_browser.weak_from_this()});
    m_pageView = Gtk::make_managed<DevBrowserView>(std::move(options));
    ++m_pageViewsMade;
    append(*m_pageView);
    if (m_showToolbar)
        m_showToolbar(&m_pageView->shell().toolbar());
    // Typing in the previous page goes on in the new one. The page's host is
    // a box, which takes no focus itself: the focus goes to its web view. Set
    // after the old toolbar left the header bar, and never left on a widget
    // that went with the old page: the window would hand its keys (Ctrl+Shift+T
    // after Ctrl+W among them) to a widget no longer in it, and nothing would
    // take them until a click.
    if (focusInPage && !m_pageView->shell().focusPage()) {
        if (auto* root = get_root())
            gtk_root_set_focus(root->gobj(), nullptr);
    }
    // A tab the person opened starts in its address field.
    if (m_opening || m_addressFocusTab == id) {
        m_addressFocusTab.reset();
        m_pageView->shell().addressEditing().requestFocus();
    }
}

// ---- Sheets ----------------------------------------------------------------

SheetWindow* TabbedBrowserView::sheet(Sheet which) const {
    auto it = m_sheets.find(which);
    return it == m_sheets.end() ? nullptr : it->second.get();
}

TabList* TabbedBrowserView::tabList() const {
    return dynamic_cast<TabList*>(sheet(Sheet::Tabs));
}

void TabbedBrowserView::showSheet(Sheet which) {
    if (auto* shown = sheet(which)) {
        shown->present();
        return;
    }
    auto* parent = dynamic_cast<Gtk::Window*>(get_root());
    auto dismiss = [this, which] { dismissSheet(which); };
    std::unique_ptr<SheetWindow> window;
    switch (which) {
    case Sheet::Favorites: {
        window = std::make_unique<SheetWindow>(parent, FavoritesTitle, dismiss);
        window->set_default_size(560, 520);
        m_favoritesEditor =
            Gtk::make_managed<FavoritesEditor>(m_browser.favorites(), &m_browser.suggestions());
        window->setContent(*m_favoritesEditor);
        break;
    }
    case Sheet::History: {
        window = std::make_unique<SheetWindow>(parent, HistoryTitle, dismiss);
        window->set_default_size(640, 560);
        m_historyView =
            Gtk::make_managed<HistoryView>(m_browser.suggestions(), [this](const std::string& url) {
                // The tab active now, which need not be the one active when the sheet opened.
                if (auto page = activePage())
                    page->load(url);
                dismissSheet(Sheet::History);
            });
        adw_header_bar_pack_start(window->header(), GTK_WIDGET(m_historyView->searchEntry().gobj()));
        adw_header_bar_pack_end(window->header(), GTK_WIDGET(m_historyView->clearButton().gobj()));
        window->setContent(*m_historyView);
        break;
    }
    case Sheet::Tabs:
        window = std::make_unique<TabList>(parent, m_browser, dismiss);
        break;
    }
    auto* shown = window.get();
    m_sheets[which] = std::move(window);
    shown->present();
}

void TabbedBrowserView::dismissSheet(Sheet which) {
    auto it = m_sheets.find(which);
    if (it == m_sheets.end())
        return;
    SheetWindow* window = it->second.release();
    m_sheets.erase(it);
    if (which == Sheet::Favorites)
        m_favoritesEditor = nullptr;
    if (which == Sheet::History)
        m_historyView = nullptr;
    // Kept until the view goes: the sheet's own handler may be what dismissed
    // it. A window hidden before the window system has shown it is laid out
    // once more when it appears, after it was destroyed: it hides once shown.
    if (window->get_mapped()) {
        window->set_visible(false);
    } else {
        window->signal_map().connect([window] { window->set_visible(false); });
    }
    m_dismissed.emplace_back(window);
}

// ---- Commands --------------------------------------------------------------

void TabbedBrowserView::installCommands() {
    m_commands = Gio::SimpleActionGroup::create();
    auto controller = Gtk::ShortcutController::create();
    for (const auto& entry : TabModel::commands()) {
        const auto command = entry.command;
        m_commandActions[command] = m_commands->add_action(entry.name, [this, command] { run(command); });
        controller->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(entry.trigger),
            Gtk::CallbackAction::create([this, command](Gtk::Widget&, const Glib::VariantBase&) {
                // A disabled command leaves the key to the page.
                auto& action = m_commandActions.at(command);
                if (!action->get_enabled())
                    return false;
                action->activate();
                return true;
            })));
    }
    insert_action_group(CommandPrefix, m_commands);
    // Keys of the window wherever its focus is, the header bar included; taken
    // before the web view, which keeps every key it is given.
    controller->set_scope(Gtk::ShortcutScope::MANAGED);
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    add_controller(controller);
}

bool TabbedBrowserView::commandEnabled(TabModel::Command command) const {
    return m_commandActions.at(command)->get_enabled();
}

void TabbedBrowserView::syncCommands() {
    const size_t tabs = m_browser.tabs().size();
    const size_t closed = m_browser.closedTabs().size();
    for (auto& [command, action] : m_commandActions)
        action->set_enabled(TabModel::commandEnabled(command, tabs, closed));
}

void TabbedBrowserView::openTabWithAddressFocus(bool isPrivate) {
    m_opening = true;
    auto tab = m_browser.openTab(std::nullopt, true, UserOpener, isPrivate);
    m_opening = false;
    // Shown already, or later when the view follows the browser.
    if (tab && m_shownID != tab->tabID())
        m_addressFocusTab = tab->tabID();
}

void TabbedBrowserView::run(TabModel::Command command) {
    using TabModel::Command;
    switch (command) {
    case Command::NewTab:
        openTabWithAddressFocus(false);
        break;
    case Command::CloseTab:
        m_browser.closeTab(m_browser.activeID());
        break;
    case Command::NewPrivateTab:
        openTabWithAddressFocus(true);
        break;
    case Command::ReopenClosedTab:
        m_browser.reopenClosedTab();
        break;
    case Command::Print:
        if (auto page = activePage())
            page->print();
        break;
    case Command::NextTab:
        cycleTab(1);
        break;
    case Command::PreviousTab:
        cycleTab(-1);
        break;
    }
}

void TabbedBrowserView::cycleTab(long offset) {
    std::vector<std::string> ids;
    for (const auto& tab : m_browser.tabs())
        ids.push_back(tab->tabID());
    if (auto target = TabModel::cycleTarget(ids, m_browser.activeID(), offset))
        m_browser.select(ids[*target]);
}

// ---- Dev sites -------------------------------------------------------------

void TabbedBrowserView::startSitesTask() {
    cancelSitesTask();
    m_sitesTask.emplace();
    Platform::spawn(loadSites(m_browser.weak_from_this(), m_sitesTask->cancel, m_sitesTask->finished));
}

void TabbedBrowserView::cancelSitesTask() {
    if (m_sitesTask)
        m_sitesTask->cancel.cancel();
    m_sitesTask.reset();
}

bool TabbedBrowserView::sitesTaskRunning() const {
    return m_sitesTask && !*m_sitesTask->finished && !m_sitesTask->cancel.isCancelled();
}

Platform::Task<void> TabbedBrowserView::loadSites(std::weak_ptr<DevBrowser> weak,
                                                  Platform::CancellationToken cancel,
                                                  std::shared_ptr<bool> finished) {
    auto browser = weak.lock();
    if (!browser || cancel.isCancelled()) {
        *finished = true;
        co_return;
    }
    // The store guards itself across the wait; this task holds no browser
    // meanwhile. Off screen, the cancellation ends the wait and drops the answer.
    auto refresh = browser->suggestions().loadSites(cancel);
    browser.reset();
    co_await refresh;
    *finished = true;
}

} // namespace Fenwix
