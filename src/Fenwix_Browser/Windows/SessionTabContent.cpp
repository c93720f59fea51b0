#include "Fenwix_Browser/Windows/SessionTabContent.h"

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"

namespace Fenwix {

namespace {

constexpr const char* NewTabTitle = "New Tab";
constexpr const char* ChooseAMac = "Choose a Mac";

} // namespace

SessionTabContent::SessionTabContent(MacSession& session, AdwTabWindows& windows, WindowKey key)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_session(session), m_windows(windows), m_key(std::move(key)) {
    set_hexpand(true);
    set_vexpand(true);
    m_status.set_vexpand(true);
    m_status.set_wrap(true);
    m_status.add_css_class("dim-label");
    append(m_status);
    session.signalAssignmentsChanged().connect(sigc::mem_fun(*this, &SessionTabContent::refresh));
    session.signalBrowserChanged().connect(sigc::mem_fun(*this, &SessionTabContent::refresh));
    session.signalFailureChanged().connect(sigc::mem_fun(*this, &SessionTabContent::refresh));
    session.signalDestinationChanged().connect(sigc::mem_fun(*this, &SessionTabContent::refresh));
    refresh();
}

SessionTabContent::~SessionTabContent() {
    for (auto& c : m_tabConnections)
        c.disconnect();
    release();
}

void SessionTabContent::release() {
    // The page keeps its web view; this window only lends it a place.
    if (m_shown && gtk_widget_get_parent(m_shown) == GTK_WIDGET(gobj()))
        gtk_box_remove(GTK_BOX(gobj()), m_shown);
    m_shown = nullptr;
    m_shownTab.clear();
}

void SessionTabContent::refresh() {
    auto* page = dynamic_cast<WebKitPage*>(m_session.tab(m_key));
    GtkWidget* view = page ? GTK_WIDGET(page->webView()) : nullptr;
    if (view != m_shown) {
        for (auto& c : m_tabConnections)
            c.disconnect();
        m_tabConnections.clear();
        release();
        if (view) {
            // A tab that moves between windows leaves its earlier one first.
            if (GtkWidget* parent = gtk_widget_get_parent(view); parent && GTK_IS_BOX(parent))
                gtk_box_remove(GTK_BOX(parent), view);
            gtk_widget_set_hexpand(view, TRUE);
            gtk_widget_set_vexpand(view, TRUE);
            gtk_box_append(GTK_BOX(gobj()), view);
            m_shown = view;
            m_shownTab = page->tabID();
            m_tabConnections.push_back(page->signalChanged().connect([this](PageField field) {
                if (field == PageField::Title || field == PageField::Url || field == PageField::IsLoading)
                    showTitle();
            }));
        }
    }
    m_status.set_visible(!view);
    if (!view) {
        const auto& destination = m_session.destination();
        if (m_session.failure())
            m_status.set_text(*m_session.failure());
        else if (destination)
            m_status.set_text("Connecting to \u201C" + destination->displayName() + "\u201D\u2026");
        else
            m_status.set_text(ChooseAMac);
    }
    showTitle();
}

void SessionTabContent::showTitle() {
    auto* tab = m_session.tab(m_key);
    if (!tab) {
        m_windows.setTitle(m_key,
                           m_session.destination() ? m_session.destination()->displayName() : ChooseAMac);
        m_windows.setLoading(m_key, false);
        return;
    }
    auto title = tab->webViewTitle().value_or("");
    if (title.empty())
        title = tab->webViewURL().value_or("");
    m_windows.setTitle(m_key, title.empty() ? std::string(NewTabTitle) : title);
    m_windows.setLoading(m_key, tab->isLoading());
}

} // namespace Fenwix
