#include "Fenwix_Browser/Windows/MacDataWindows.h"

#include <adwaita.h>

#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/History/HistoryView.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Fenwix_Browser/Model/MacSession.h"

namespace Fenwix {

MacDataWindow::MacDataWindow(MacSession& session, Kind kind)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_session(session), m_kind(std::move(kind)) {
    m_header = ADW_HEADER_BAR(adw_header_bar_new());
    m_windowTitle = ADW_WINDOW_TITLE(adw_window_title_new("", nullptr));
    adw_header_bar_set_title_widget(m_header, GTK_WIDGET(m_windowTitle));
    gtk_box_append(gobj(), GTK_WIDGET(m_header));
    m_connections.add(m_session.signalBrowserChanged().connect([this] { rebuild(); }));
    m_connections.add(m_session.signalDestinationChanged().connect([this] { rebuild(); }));
}

void MacDataWindow::rebuild() {
    for (GtkWidget* item : m_headerItems)
        adw_header_bar_remove(m_header, item);
    m_headerItems.clear();
    if (m_content) {
        contentGone();
        gtk_box_remove(gobj(), m_content);
    }
    m_content = nullptr;
    m_status = nullptr;

    const auto& browser = m_session.browser();
    std::string title = m_kind.title;
    if (browser) {
        const auto& destination = m_session.destination();
        title += " \u2014 " + (destination ? destination->displayName() : std::string());
        m_content = GTK_WIDGET(makeContent(browser, m_header)->gobj());
    } else {
        m_status = ADW_STATUS_PAGE(adw_status_page_new());
        adw_status_page_set_title(m_status, "Not connected");
        adw_status_page_set_icon_name(m_status, SymbolIcons::iconName(m_kind.symbol).c_str());
        adw_status_page_set_description(m_status, m_kind.description.c_str());
        m_content = GTK_WIDGET(m_status);
    }
    gtk_widget_set_vexpand(m_content, true);
    gtk_box_append(gobj(), m_content);
    adw_window_title_set_title(m_windowTitle, title.c_str());
    if (title != m_title) {
        m_title = title;
        m_titleChanged.emit();
    }
}

MacHistoryWindow::MacHistoryWindow(MacSession& session)
    : MacDataWindow(session, {"History", "clock", "Choose a Mac to see its history."}) {
    rebuild();
}

Gtk::Widget* MacHistoryWindow::makeContent(const std::shared_ptr<DevBrowser>& browser, AdwHeaderBar* header) {
    // The view is made anew for every dev browser, so the one it holds is the current one.
    std::weak_ptr<DevBrowser> weak = browser;
    m_view = Gtk::make_managed<HistoryView>(browser->suggestions(), [weak](const std::string& url) {
        if (auto current = weak.lock())
            current->activeTab().load(url);
    });
    auto* search = GTK_WIDGET(m_view->searchEntry().gobj());
    auto* clear = GTK_WIDGET(m_view->clearButton().gobj());
    adw_header_bar_pack_start(header, search);
    adw_header_bar_pack_end(header, clear);
    m_headerItems = {search, clear};
    return m_view;
}

MacFavoritesWindow::MacFavoritesWindow(MacSession& session)
    : MacDataWindow(session, {"Favorites", "star", "Choose a Mac to see its favorites."}) {
    rebuild();
}

Gtk::Widget* MacFavoritesWindow::makeContent(const std::shared_ptr<DevBrowser>& browser, AdwHeaderBar*) {
    m_editor = Gtk::make_managed<FavoritesEditor>(browser->favorites(), &browser->suggestions());
    return m_editor;
}

} // namespace Fenwix
