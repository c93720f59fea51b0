#include "Fenwix_Browser/Windows/MacRootView.h"

#include <adwaita.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>

#include "FenwixBrowserKit/DevBrowser/DevBrowserView.h"
#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Shell/BrowserShell.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/AppDevBrowserProvider.h"
#include "Fenwix_Browser/Windows/DownloadsViews.h"
#include "Fenwix_Browser/Windows/ExtensionsButton.h"
#include "Fenwix_Browser/Windows/MacSheets.h"
#include "Fenwix_Browser/Windows/PrivateBadge.h"
#include "Platform/GLibPtr.h"
#include <glibmm/markup.h>

namespace Fenwix {

namespace {

constexpr const char* ChooseAMac = "Choose a Mac";
constexpr const char* ChooseDescription = "Browse its dev sites, and let its agents use this browser.";
constexpr const char* CouldNotConnect = "Couldn\u2019t connect";
// The tab's mark while an agent works: three dots at rest.
constexpr const char* AgentWorkingIcon = "content-loading-symbolic";

} // namespace

MacRootView::MacRootView(MacSession& session, AdwTabWindows& windows, Platform::Settings& settings,
                         WindowKey key)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_session(session), m_windows(windows), m_settings(settings),
      m_key(std::move(key)), m_sheets(std::make_unique<MacSheets>(session, *this)) {
    set_hexpand(true);
    set_vexpand(true);
    for (auto* signal : {&session.signalAssignmentsChanged(), &session.signalBrowserChanged(),
                         &session.signalFailureChanged(), &session.signalDestinationChanged()})
        m_sessionConnections.add(signal->connect(sigc::mem_fun(*this, &MacRootView::refresh)));
    m_sessionConnections.add(session.signalWindowsWantedChanged().connect(
        sigc::mem_fun(*this, &MacRootView::openWantedWindowsSoon)));
    m_sessionConnections.add(
        session.signalLeaderChanged().connect(sigc::mem_fun(*this, &MacRootView::openWantedWindowsSoon)));
    m_sessionConnections.add(session.signalAddressFocus().connect([this](const std::string& tabID) {
        if (tabID == m_shownTab)
            takeAddressFocus();
    }));
    // The window's tab exists only once this content is made: its title,
    // icon and toolbar follow when the view first shows.
    signal_map().connect([this] {
        refreshTitle();
        refreshIcon();
        m_windows.toolbarChanged(m_key);
    });
    refresh();
}

std::unique_ptr<AdwTabWindows> MacRootView::makeTabWindows(Gtk::Application* application,
                                                           std::function<MacSession&()> session,
                                                           Platform::Settings& settings) {
    // The content factory needs the windows it makes content for: known once they exist.
    auto made = std::make_shared<AdwTabWindows*>(nullptr);
    auto windows = std::make_unique<AdwTabWindows>(
        application,
        [made, session, &settings](const WindowKey& key) -> Gtk::Widget* {
            return Gtk::make_managed<MacRootView>(session(), **made, settings, key);
        },
        [](Gtk::Widget* content) -> Gtk::Widget* {
            auto* root = dynamic_cast<MacRootView*>(content);
            return root ? root->toolbar() : nullptr;
        });
    *made = windows.get();
    // A tab the person types in is theirs: agents leave it alone.
    windows->setPersonKeys([session](const WindowKey& key) {
        MacSession& current = session();
        auto browser = current.browser();
        if (auto* tab = browser ? current.tab(key) : nullptr)
            browser->personTyped(tab->tabID());
    });
    return windows;
}

MacRootView::~MacRootView() {
    m_sessionConnections.clear();
    m_pageConnections.clear();
}

Gtk::Widget* MacRootView::toolbar() const {
    return m_shell ? &m_shell->toolbar() : nullptr;
}

MacRootView::State MacRootView::wantedState(WebKitPage* page) const {
    if (page && m_session.browser())
        return State::Page;
    if (!m_session.destination())
        return State::ChooseMac;
    if (m_session.failure())
        return State::Failed;
    return State::Connecting;
}

void MacRootView::refresh() {
    std::shared_ptr<WebKitPage> page;
    if (auto browser = m_session.browser(); browser && m_session.tab(m_key)) {
        const std::string id = m_session.tab(m_key)->tabID();
        for (const auto& tab : browser->tabs())
            if (tab->tabID() == id)
                page = std::dynamic_pointer_cast<WebKitPage>(tab);
    }
    const State state = wantedState(page.get());
    if (state == State::Page) {
        // A window given another tab gets a fresh shell: nothing of the old tab's view stays.
        if (m_state != State::Page || m_shownTab != page->tabID())
            showPage(page);
    } else {
        showStatus(state);
    }
    refreshTitle();
    refreshIcon();
}

void MacRootView::clearContent() {
    m_pageConnections.clear();
    m_addressOnMap.disconnect();
    const bool hadToolbar = m_shell != nullptr;
    if (m_content)
        remove(*m_content);
    m_content = nullptr;
    m_shell = nullptr;
    m_statusPage = nullptr;
    m_page.reset();
    m_shownTab.clear();
    if (hadToolbar)
        m_windows.toolbarChanged(m_key);
}

bool MacRootView::grab_focus_vfunc() {
    // A page's keys go to the page, else to its address field: never to the
    // favorites bar or another button, where a Space or Return would run it.
    if (m_shell) {
        // Text the person typed in this tab's address field and left when
        // the tab went to the back comes back with the focus in the field,
        // the caret after it, to go on typing.
        if (auto& address = m_shell->addressEditing(); address.hasTypedText()) {
            address.requestFocus(address.address());
            return true;
        }
        // A text field of this tab that had the keys before it went to the
        // back (the find bar's) has them again; any other widget gives them
        // to the page.
        if (auto* root = get_root()) {
            GtkWidget* focus = gtk_root_get_focus(root->gobj());
            if (focus && GTK_IS_EDITABLE(focus) && gtk_widget_is_ancestor(focus, GTK_WIDGET(gobj())))
                return true;
        }
        if (!m_shell->focusPage())
            m_shell->addressEditing().requestFocus();
        return true;
    }
    return child_focus(Gtk::DirectionType::TAB_FORWARD);
}

void MacRootView::takeAddressFocus() {
    if (!m_shell || !m_page || !m_session.takeAddressFocus(m_page->tabID()))
        return;
    // What the person typed since asking for the tab goes into its field
    // once the field is on screen; the window holds the keys until then.
    auto focus = [this] {
        m_addressOnMap.disconnect();
        if (m_shell)
            m_shell->addressEditing().requestFocus(m_windows.takeHeldKeys(m_key));
    };
    if (m_shell->toolbar().get_mapped()) {
        focus();
        return;
    }
    m_addressOnMap.disconnect();
    m_addressOnMap = m_shell->toolbar().signal_map().connect(focus);
}

void MacRootView::showStatus(State state) {
    std::string name = m_session.destination() ? m_session.destination()->displayName() : std::string();
    std::string failure = m_session.failure().value_or("");
    const std::string connecting = "Connecting to " + name + "\u2026";
    // The same state with the same texts keeps its widgets (and their focus).
    const std::string shownText = state == State::Connecting ? connecting : failure;
    if (m_state == state && m_content && !m_shell && shownText == m_statusText)
        return;
    clearContent();
    m_state = state;
    m_statusText = shownText;
    if (state == State::Connecting) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 12);
        box->set_valign(Gtk::Align::CENTER);
        box->set_halign(Gtk::Align::CENTER);
        box->set_vexpand(true);
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_size_request(32, 32);
        spinner->start();
        auto* label = Gtk::make_managed<Gtk::Label>();
        // The Mac's name is the user's text: plain, never markup.
        label->set_use_markup(false);
        label->set_text(connecting);
        label->add_css_class("title-4");
        box->append(*spinner);
        box->append(*label);
        m_connectingText = connecting;
        m_content = box;
        append(*box);
        return;
    }
    m_connectingText.clear();
    auto* page = ADW_STATUS_PAGE(adw_status_page_new());
    m_statusPage = page;
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_halign(Gtk::Align::CENTER);
    button->add_css_class("pill");
    button->add_css_class("suggested-action");
    if (state == State::ChooseMac) {
        adw_status_page_set_title(page, ChooseAMac);
        adw_status_page_set_icon_name(page, SymbolIcons::iconName("safari").c_str());
        adw_status_page_set_description(page, ChooseDescription);
        button->set_label("Add Machine\u2026");
        button->signal_clicked().connect([this] {
            m_sheets->setAdding(true);
            m_addMachine.emit();
        });
    } else {
        adw_status_page_set_title(page, CouldNotConnect);
        adw_status_page_set_icon_name(page, SymbolIcons::iconName("exclamationmark.triangle").c_str());
        // The description is Pango markup; the failure is the system's text, never markup.
        adw_status_page_set_description(page, Glib::Markup::escape_text(failure).c_str());
        button->set_label("Try Again");
        button->signal_clicked().connect([this] { Platform::spawn(m_session.connect()); });
    }
    adw_status_page_set_child(page, GTK_WIDGET(button->gobj()));
    auto* widget = Gtk::manage(Glib::wrap(GTK_WIDGET(page)));
    widget->set_vexpand(true);
    m_content = widget;
    append(*widget);
}

void MacRootView::showPage(const std::shared_ptr<WebKitPage>& page) {
    clearContent();
    m_state = State::Page;
    m_page = page;
    m_shownTab = page->tabID();
    auto browser = m_session.browser();
    if (browser)
        browser->setPersonHolding(m_windows.holdingProbe());

    auto* accessory = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    accessory->set_valign(Gtk::Align::CENTER);
    if (page->isPrivate())
        accessory->append(*Gtk::make_managed<PrivateBadge>());

    if (!browser && !m_fallbackPause)
        m_fallbackPause = std::make_unique<AgentPause>(m_settings);
    DevBrowserView::Options options{page, m_settings, browser ? browser->pause() : *m_fallbackPause,
                                    DownloadCenter::shared()};
    auto provider =
        std::make_unique<AppDevBrowserProvider>(page, browser ? &browser->suggestions() : nullptr);
    options.provider = provider.get();
    options.navigationAccessory = accessory;
    options.suggestions = browser ? &browser->suggestions() : nullptr;
    options.favorites = browser ? &browser->favorites() : nullptr;
    options.favoritesBar = Gtk::make_managed<FavoritesBar>(
        FavoritesBar::Options{*page, m_settings, options.favorites, options.suggestions, browser});
    // The application opens its single windows by id through "app.open-window".
    auto openWindow = [this](const char* id) {
        gtk_widget_activate_action(GTK_WIDGET(gobj()), "app.open-window", "s", id);
    };
    // The application's items: bookmarks, the extensions' actions, downloads, extensions.
    options.items.push_back(
        BrowserToolbarItem{"bookmarks", true,
                           Gtk::make_managed<BookmarksMenu>(
                               *page, options.favorites, [openWindow] { openWindow("history"); },
                               [openWindow] { openWindow("favorites"); }),
                           "Bookmarks"});
    options.items.push_back(BrowserToolbarItem{"extension-actions", true,
                                               Gtk::make_managed<ExtensionActionsItem>(), "Extension Actions",
                                               SymbolIcons::iconName("puzzlepiece.extension")});
    options.items.push_back(downloadsToolbarItem(m_session));
    options.items.push_back(
        BrowserToolbarItem{"extensions", true, Gtk::make_managed<ExtensionsButton>(), "Extensions"});
    auto* view = Gtk::make_managed<DevBrowserView>(std::move(options));
    AppDevBrowserProvider::keepWith(*view, std::move(provider));
    auto* shell = &view->shell();
    m_content = view;
    append(*view);
    if (browser)
        Platform::spawn(browser->suggestions().loadSites());

    m_shell = shell;

    m_pageConnections.add(
        shell->signalTitleChanged().connect(sigc::mem_fun(*this, &MacRootView::refreshTitle)));
    m_pageConnections.add(page->signalChanged().connect([this](PageField field) {
        if (field == PageField::IsLoading || field == PageField::Favicon || field == PageField::AgentStatus)
            refreshIcon();
    }));
    m_windows.toolbarChanged(m_key);
    takeAddressFocus();
}

void MacRootView::refreshTitle() {
    if (m_shell) {
        m_windows.setTitle(m_key, m_shell->title());
        return;
    }
    switch (m_state) {
    case State::ChooseMac:
        m_windows.setTitle(m_key, ChooseAMac);
        break;
    case State::Failed:
        m_windows.setTitle(m_key, CouldNotConnect);
        break;
    default:
        m_windows.setTitle(m_key, m_session.destination() ? m_session.destination()->displayName() : "");
        break;
    }
}

void MacRootView::refreshIcon() {
    if (!m_page) {
        m_windows.setLoading(m_key, m_state == State::Connecting);
        m_windows.setIcon(m_key, nullptr);
        return;
    }
    const auto& status = m_page->activity().agentStatus();
    const bool agentWorking = status && status->state == Trellik::AgentState::Working;
    // The tab's spinner turns on every frame, which redraws the whole window:
    // fine for a load, too much for an agent that works for minutes, whose
    // tab shows a still mark instead.
    m_windows.setLoading(m_key, m_page->isLoading());
    if (status && status->state != Trellik::AgentState::Idle) {
        const std::string symbol = agentWorking
                                       ? std::string(AgentWorkingIcon)
                                       : SymbolIcons::iconName(status->state == Trellik::AgentState::Done
                                                                   ? "checkmark.circle.fill"
                                                                   : "exclamationmark.bubble.fill");
        auto icon = Platform::adoptGRef(g_themed_icon_new(symbol.c_str()));
        m_windows.setIcon(m_key, icon.get());
        return;
    }
    if (auto data = m_page->favicon(); data && !data->empty()) {
        auto bytes = Platform::adoptGRef(g_bytes_new(data->data(), data->size()));
        if (auto texture = Platform::adoptGRef(gdk_texture_new_from_bytes(bytes.get(), nullptr))) {
            // A texture is an icon: the tab shows the site's own.
            m_windows.setIcon(m_key, G_ICON(texture.get()));
            return;
        }
    }
    m_windows.setIcon(m_key, nullptr);
}

void MacRootView::openWantedWindowsSoon() {
    // After the change that asked: the registration that changed the count has finished.
    if (m_openScheduled)
        return;
    m_openScheduled = true;
    m_windows.post([this, alive = m_lifetime.watch()] {
        if (alive.expired())
            return;
        m_openScheduled = false;
        const int wanted = m_session.windowsWanted();
        if (wanted <= 0 || m_session.leader() != m_key)
            return;
        for (int i = 0; i < wanted; ++i) {
            ++m_openRequests;
            m_windows.openWindow();
        }
    });
}

} // namespace Fenwix
