#include "FenwixBrowserKit/DevBrowser/DevBrowserView.h"

#include <adwaita.h>
#include <giomm/desktopappinfo.h>
#include <glibmm/markup.h>
#include <gtk/gtk.h>

#include <utility>

#include "FenwixBrowserKit/DevBrowser/ResponsivePage.h"
#include "FenwixBrowserKit/DevBrowser/ToolsRow.h"
#include "FenwixBrowserKit/DevTools/DevToolsWindow.h"
#include "FenwixBrowserKit/Downloads/DownloadBanner.h"
#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Shell/PageDialogPresenter.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"
#include "Platform/Settings.h"

namespace Fenwix {

namespace {

constexpr const char* StoppedTitle = "This page stopped";
constexpr const char* StoppedReloadLabel = "Reload";
constexpr const char* UnansweredTitle = "This page isn't answering";
constexpr const char* UnansweredDescription =
    "Its web process is busy and doesn't respond. Wait for it, or stop the page.";
constexpr const char* UnansweredWaitLabel = "Wait";
constexpr const char* UnansweredStopLabel = "Stop Page";

// What the cover of a page whose web process ended says happened.
const char* stoppedDescription(Trellik::WebProcessEnd end) {
    switch (end) {
    case Trellik::WebProcessEnd::ExceededMemoryLimit:
        return "The web process that showed it used too much memory.";
    case Trellik::WebProcessEnd::EndedByBrowser:
        return "The browser ended the web process that showed it.";
    case Trellik::WebProcessEnd::Crashed:
        break;
    }
    return "The web process that showed it crashed.";
}

} // namespace

std::function<void()> dashboardAction(const std::shared_ptr<WebKitPage>& page,
                                      const std::string& companionDesktopID) {
    if (!page)
        return {};
    const bool thisComputer = dynamic_cast<LocalFenwix*>(&page->link()) != nullptr;
    Glib::RefPtr<Gio::DesktopAppInfo> app;
    if (thisComputer && !companionDesktopID.empty())
        app = Gio::DesktopAppInfo::create(companionDesktopID);
    const auto choice = dashboardChoice(page->link().info(), thisComputer, static_cast<bool>(app));
    std::weak_ptr<WebKitPage> weak = page;
    switch (choice.kind) {
    case DashboardChoice::Kind::Load:
        return [weak, url = choice.url] {
            if (auto p = weak.lock())
                p->load(url);
        };
    case DashboardChoice::Kind::OpenCompanion:
        return [app] { app->launch(std::vector<Glib::RefPtr<Gio::File>>{}); };
    case DashboardChoice::Kind::None:
        break;
    }
    return {};
}

DevBrowserView::DevBrowserView(Options options)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_page(std::move(options.page)), m_settings(options.settings),
      m_pause(options.pause), m_provider(options.provider), m_dock(readDock(options.settings)),
      m_review([this] { m_page->activity().dismissReview(); }) {
    installDevBrowserStyles();
    set_hexpand(true);
    set_vexpand(true);

    // The toolbar items: the seven controls, then the caller's.
    std::vector<BrowserToolbarItem> items;
    DevBrowserContext context{m_page, m_pause, m_settings, m_provider};
    for (const auto& part : controlParts()) {
        auto* control = Gtk::make_managed<DevBrowserControls>(context, true, part.part);
        m_controls[part.part] = control;
        items.push_back({part.id, true, control, part.title, SymbolIcons::iconName(part.symbol)});
    }
    for (auto& item : options.items)
        items.push_back(std::move(item));

    // Banners, top to bottom.
    if (options.favoritesBar)
        m_banners.append(*options.favoritesBar);
    m_banners.append(m_review);
    m_downloadBanner = Gtk::make_managed<DownloadBanner>(options.downloads);
    m_banners.append(*m_downloadBanner);

    // The page content.
    m_pageView = Gtk::make_managed<WebKitPageView>(m_page);
    m_pageView->set_hexpand(true);
    m_pageView->set_vexpand(true);
    m_pageContent.set_child(*m_pageView);
    m_pageContent.add_overlay(m_border);
    GtkWidget* status = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(status), "Couldn't open the page");
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(status),
                                  SymbolIcons::iconName("exclamationmark.triangle").c_str());
    m_loadError = Gtk::manage(Glib::wrap(status));
    m_loadError->add_css_class("fenwix-load-error");
    m_pageContent.add_overlay(*m_loadError);
    // WebKit leaves the last picture of a page whose web process ended on
    // screen, as if it still ran: this covers it.
    GtkWidget* stopped = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(stopped), StoppedTitle);
    adw_status_page_set_icon_name(
        ADW_STATUS_PAGE(stopped),
        SymbolIcons::iconName("desktopcomputer.trianglebadge.exclamationmark").c_str());
    m_stoppedReload = Gtk::make_managed<Gtk::Button>(StoppedReloadLabel);
    m_stoppedReload->add_css_class("pill");
    m_stoppedReload->add_css_class("suggested-action");
    m_stoppedReload->set_halign(Gtk::Align::CENTER);
    m_stoppedReload->signal_clicked().connect([this] { m_page->reload(); });
    adw_status_page_set_child(ADW_STATUS_PAGE(stopped), GTK_WIDGET(m_stoppedReload->gobj()));
    m_stopped = Gtk::manage(Glib::wrap(stopped));
    m_stopped->add_css_class("fenwix-page-stopped");
    m_pageContent.add_overlay(*m_stopped);
    // A page whose web process does not answer shows its last picture and
    // takes no input: this says so, and offers to wait or to end the process.
    GtkWidget* unanswered = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(unanswered), UnansweredTitle);
    adw_status_page_set_description(ADW_STATUS_PAGE(unanswered), UnansweredDescription);
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(unanswered), SymbolIcons::iconName("clock").c_str());
    auto* choices = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    choices->set_halign(Gtk::Align::CENTER);
    m_unansweredWait = Gtk::make_managed<Gtk::Button>(UnansweredWaitLabel);
    m_unansweredWait->add_css_class("pill");
    m_unansweredWait->signal_clicked().connect([this] { m_page->waitForWebProcess(); });
    m_unansweredStop = Gtk::make_managed<Gtk::Button>(UnansweredStopLabel);
    m_unansweredStop->add_css_class("pill");
    m_unansweredStop->add_css_class("destructive-action");
    m_unansweredStop->signal_clicked().connect([this] { m_page->endWebProcess(); });
    choices->append(*m_unansweredWait);
    choices->append(*m_unansweredStop);
    adw_status_page_set_child(ADW_STATUS_PAGE(unanswered), GTK_WIDGET(choices->gobj()));
    m_unanswered = Gtk::manage(Glib::wrap(unanswered));
    m_unanswered->add_css_class("fenwix-page-unanswered");
    m_pageContent.add_overlay(*m_unanswered);
    m_pageContent.set_hexpand(true);
    m_pageContent.set_vexpand(true);
    m_pageHolder.set_hexpand(true);
    m_pageHolder.set_vexpand(true);
    m_area.set_hexpand(true);
    m_area.set_vexpand(true);
    m_body.append(m_area);
    if (options.panel)
        m_body.append(*options.panel);

    BrowserShell::Options shellOptions{*m_page, m_settings};
    std::weak_ptr<WebKitPage> weak = m_page;
    shellOptions.find = [weak](std::string text, bool backwards) -> Platform::Task<bool> {
        auto p = weak.lock();
        if (!p)
            co_return false;
        co_return co_await p->find(std::move(text), backwards);
    };
    shellOptions.clearFind = [weak] {
        if (auto p = weak.lock())
            p->clearFind();
    };
    shellOptions.home = options.home ? *options.home : dashboardAction(m_page);
    shellOptions.favorites = options.favorites;
    shellOptions.content = &m_body;
    shellOptions.banner = &m_banners;
    shellOptions.actions = options.actions;
    shellOptions.items = std::move(items);
    shellOptions.navigationAccessory = options.navigationAccessory;
    shellOptions.suggestions = options.suggestions;
    shellOptions.focusPage = [this] {
        GtkWidget* view = m_pageView ? m_pageView->shownView() : nullptr;
        return view && gtk_widget_get_root(view) && gtk_widget_grab_focus(view);
    };
    m_shell = Gtk::make_managed<BrowserShell>(shellOptions);
    append(*m_shell);

    m_dialogs = std::make_unique<PageDialogPresenter>(m_page->dialogs(), GTK_WIDGET(gobj()));

    m_connections.add(m_page->signalChanged().connect(sigc::mem_fun(*this, &DevBrowserView::pageChanged)));
    m_connections.add(m_pause.signalChanged().connect([this] { syncBorder(); }));
    m_connections.add(m_settings.observe(DevToolsDockKey, [this] {
        const auto dock = readDock(m_settings);
        if (dock == m_dock)
            return;
        m_dock = dock;
        relayout();
    }));
    // On screen: the window comes back; off screen: it goes, the switch stays.
    signal_map().connect([this] {
        syncWindow(true);
        m_dialogs->sync();
    });
    // A page's alert is modal over the whole window: it must not stay over
    // another tab, whose page it would block.
    signal_unmap().connect([this] {
        DevToolsWindow::close(*m_page);
        if (m_dialogs)
            m_dialogs->withdraw();
    });
    // The provider's widgets outlive this view: they leave it before its children go.
    signal_destroy().connect([this] {
        DevToolsWindow::close(*m_page);
        releaseOwn(m_devTools);
        dropServerPane();
    });

    // Without an emulated size the page fills the area the frame would take.
    m_page->fullViewport = [this]() -> std::optional<Trellik::Viewport> {
        if (m_pageHolder.get_width() < 1 || m_pageHolder.get_height() < 1)
            return std::nullopt;
        return Trellik::Viewport{m_pageHolder.get_width(), m_pageHolder.get_height()};
    };

    layoutDevice();
    layoutPage();
    syncBorder();
    syncBanner();
    syncLoadError();
    syncStopped();
}

DevBrowserView::~DevBrowserView() {
    m_page->fullViewport = nullptr;
    m_connections.clear();
    dropServerPane();
    m_dialogs.reset();
    DevToolsWindow::close(*m_page);
}

DevBrowserControls* DevBrowserView::controls(ControlPart part) const {
    auto it = m_controls.find(part);
    return it == m_controls.end() ? nullptr : it->second;
}

GtkWidget* DevBrowserView::devToolsWidget() {
    if (!m_askedDevTools && m_provider)
        m_devTools = m_provider->devTools(*m_page);
    m_askedDevTools = true;
    return m_devTools;
}

GtkWidget* DevBrowserView::serverPaneWidget() {
    if (!m_askedServerPane && m_provider)
        m_serverPane = Platform::retainGRef(m_provider->serverPane(*m_page));
    m_askedServerPane = true;
    return m_serverPane.get();
}

void DevBrowserView::dropServerPane() {
    m_askedServerPane = false;
    if (!m_serverPane)
        return;
    // The last reference: the pane ends with its views, their fetches and
    // their hold on the page.
    const auto pane = std::exchange(m_serverPane, nullptr);
    if (gtk_widget_get_parent(pane.get()))
        detachWidget(pane.get());
}

void DevBrowserView::releaseOwn(GtkWidget* widget) {
    if (widget && gtk_widget_get_parent(widget) && gtk_widget_is_ancestor(widget, GTK_WIDGET(gobj())))
        detachWidget(widget);
}

void DevBrowserView::pageChanged(PageField field) {
    switch (field) {
    case PageField::DevToolsVisible:
    case PageField::FenwixPaneVisible:
        relayout();
        break;
    case PageField::PageSize:
        layoutDevice();
        break;
    case PageField::AgentStatus:
        syncBorder();
        break;
    case PageField::Review:
    case PageField::AgentConnected:
        syncBanner();
        break;
    case PageField::LoadError:
        syncLoadError();
        break;
    case PageField::WebProcessEnd:
        syncStopped();
        break;
    case PageField::WebProcessAnswering:
        syncUnanswered();
        break;
    default:
        break;
    }
}

void DevBrowserView::relayout() {
    // A window closing gives its DevTools back before the pane is laid out;
    // a window opening takes DevTools after the pane has let it go.
    syncWindow(false);
    layoutPage();
    syncWindow(true);
}

void DevBrowserView::syncWindow(bool opening) {
    const bool visible = m_page->tools().devToolsVisible();
    GtkWidget* devTools =
        wantsDevToolsWindow(visible, m_dock, true, get_mapped()) ? devToolsWidget() : m_devTools;
    const bool wants = wantsDevToolsWindow(visible, m_dock, devTools != nullptr, get_mapped());
    if (wants && opening)
        DevToolsWindow::show(m_page, devTools, m_settings);
    else if (!wants && !opening)
        DevToolsWindow::close(*m_page);
}

void DevBrowserView::layoutPage() {
    const bool devToolsVisible = m_page->tools().devToolsVisible();
    const bool paneVisible = m_page->tools().fenwixPaneVisible();
    // A view is made only when the layout would show it; one never asked for counts as absent.
    GtkWidget* devTools =
        pageLayout(devToolsVisible, false, m_dock, true, false).devTools ? devToolsWidget() : m_devTools;
    // The pane is made anew each time it is shown and ends when it is hidden.
    GtkWidget* pane = paneVisible ? serverPaneWidget() : nullptr;
    const auto layout =
        pageLayout(devToolsVisible, paneVisible, m_dock, devTools != nullptr, pane != nullptr);
    if (m_laidOut && layout == m_layout)
        return;
    m_laidOut = true;
    m_layout = layout;
    // Everything that moves is held while it has no parent.
    const auto heldPage = Platform::retainGRef(GTK_WIDGET(m_pageHolder.gobj()));
    detachWidget(GTK_WIDGET(m_pageHolder.gobj()));
    releaseOwn(devTools);
    if (pane)
        releaseOwn(pane);
    else
        dropServerPane();
    if (m_split) {
        m_area.remove(*m_split);
        m_split = nullptr;
        m_tools = nullptr;
    }

    if (layout.split == PageLayout::Split::None) {
        m_pageHolder.set_size_request(-1, -1);
        m_area.append(m_pageHolder);
        return;
    }
    const bool sideBySide = layout.split == PageLayout::Split::SideBySide;
    m_split =
        Gtk::make_managed<Gtk::Paned>(sideBySide ? Gtk::Orientation::HORIZONTAL : Gtk::Orientation::VERTICAL);
    m_split->set_hexpand(true);
    m_split->set_vexpand(true);
    // A thin handle reaches 8 pixels into the child after it, and takes
    // clicks 6 pixels further: the top strip of DevTools docked at the bottom
    // (its panel tabs) lost its upper half. A wide handle takes only itself.
    m_split->set_wide_handle(true);
    m_split->set_shrink_start_child(false);
    m_split->set_shrink_end_child(false);
    // Beside DevTools the pane keeps to its own widths; either alone fills the split.
    m_tools = Gtk::make_managed<ToolsRow>();
    m_tools->set_hexpand(true);
    m_tools->set_vexpand(true);
    if (layout.devTools && devTools) {
        gtk_widget_set_size_request(devTools, ToolsWidths::DevToolsMinimum, -1);
        gtk_widget_set_hexpand(devTools, TRUE);
        gtk_widget_set_vexpand(devTools, TRUE);
        m_tools->append(devTools);
    }
    if (layout.serverPane && pane) {
        gtk_widget_set_size_request(pane, ToolsWidths::PaneMinimum, -1);
        gtk_widget_set_hexpand(pane, TRUE);
        gtk_widget_set_vexpand(pane, TRUE);
        m_tools->append(pane);
    }
    if (sideBySide) {
        m_pageHolder.set_size_request(layout.pageMinimum, -1);
        m_tools->set_size_request(layout.toolsMinimum, -1);
    } else {
        m_pageHolder.set_size_request(-1, layout.pageMinimum);
        m_tools->set_size_request(-1, layout.toolsMinimum);
    }
    if (layout.toolsFirst) {
        m_split->set_start_child(*m_tools);
        m_split->set_end_child(m_pageHolder);
        m_split->set_resize_start_child(false);
    } else {
        m_split->set_start_child(m_pageHolder);
        m_split->set_end_child(*m_tools);
        m_split->set_resize_end_child(false);
    }
    m_area.append(*m_split);

    // The pane's ideal size is the first position; after that the user's drag
    // rules, and it is not stored.
    auto* split = m_split;
    const int ideal = layout.toolsIdeal;
    const bool first = layout.toolsFirst;
    split->add_tick_callback([split, ideal, first, sideBySide](const Glib::RefPtr<Gdk::FrameClock>&) {
        const int total = sideBySide ? split->get_width() : split->get_height();
        if (total <= 0)
            return true;
        split->set_position(first ? ideal : std::max(0, total - ideal));
        return false;
    });
}

void DevBrowserView::layoutDevice() {
    const auto& size = m_page->tools().pageSize();
    if (size) {
        if (!m_device) {
            const auto held = Platform::retainGRef(GTK_WIDGET(m_pageContent.gobj()));
            detachWidget(GTK_WIDGET(m_pageContent.gobj()));
            m_device = Gtk::make_managed<ResponsivePage>(*m_page);
            m_device->setContent(m_pageContent);
            m_pageHolder.append(*m_device);
        }
        m_device->setSize(*size);
        return;
    }
    if (m_device) {
        const auto held = Platform::retainGRef(GTK_WIDGET(m_pageContent.gobj()));
        detachWidget(GTK_WIDGET(m_pageContent.gobj()));
        m_pageHolder.remove(*m_device);
        m_device = nullptr;
        m_pageHolder.append(m_pageContent);
        return;
    }
    if (!m_pageContent.get_parent())
        m_pageHolder.append(m_pageContent);
}

void DevBrowserView::syncBorder() {
    // No border while agents are paused.
    m_border.update(m_pause.isPaused() ? std::nullopt : m_page->activity().agentStatus());
}

void DevBrowserView::syncBanner() {
    const auto& review = m_page->activity().review();
    m_review.set_visible(review.has_value());
    if (review)
        m_review.show(*review);
}

void DevBrowserView::syncLoadError() {
    const auto& error = m_page->navigation().loadError();
    // A page that stopped says so instead of what its last load said.
    m_loadError->set_visible(error.has_value() && !m_page->webProcessEnd());
    if (error) {
        // The description is Pango markup; the error is the system's text.
        adw_status_page_set_description(ADW_STATUS_PAGE(m_loadError->gobj()),
                                        Glib::Markup::escape_text(*error).c_str());
    }
}

void DevBrowserView::syncStopped() {
    const auto& end = m_page->webProcessEnd();
    m_stopped->set_visible(end.has_value());
    if (end)
        adw_status_page_set_description(ADW_STATUS_PAGE(m_stopped->gobj()), stoppedDescription(*end));
    syncLoadError();
    syncUnanswered();
}

void DevBrowserView::syncUnanswered() {
    m_unanswered->set_visible(!m_page->webProcessAnswering() && !m_page->webProcessWaitedOn() &&
                              !m_page->webProcessEnd());
}

} // namespace Fenwix
