#include "Fenwix_Browser/Windows/AppDevBrowserProvider.h"

#include <gtk/gtk.h>

#include "FenwixBrowserKit/DevBrowser/SpiderMark.h"
#include "FenwixBrowserKit/DevTools/DevToolsView.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Pane/FenwixPane.h"
#include "FenwixBrowserKit/Search/SearchPanel.h"
#include "FenwixBrowserKit/Search/SitesView.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

AppDevBrowserProvider::AppDevBrowserProvider(std::shared_ptr<WebKitPage> page,
                                             AddressSuggestions* suggestions)
    : m_page(std::move(page)), m_suggestions(suggestions) {}

namespace {

// Lets a kept view go: out of wherever it is shown, then the provider's reference.
void release(Platform::GRef<GtkWidget>& view) {
    if (!view)
        return;
    if (gtk_widget_get_parent(view.get()))
        gtk_widget_unparent(view.get());
    view.reset();
}

} // namespace

AppDevBrowserProvider::~AppDevBrowserProvider() {
    // The view goes first, while its page is still held.
    release(m_devTools);
    m_page.reset();
}

GtkWidget* AppDevBrowserProvider::devTools(WebKitPage& page) {
    // Only the provider's own page has a DevTools view here.
    if (&page != m_page.get())
        return nullptr;
    if (!m_devTools)
        m_devTools = Platform::retainGRef(GTK_WIDGET(Gtk::make_managed<DevToolsView>(page)->gobj()));
    return m_devTools.get();
}

GtkWidget* AppDevBrowserProvider::serverPane(WebKitPage& page) {
    // Only the provider's own page has a pane here.
    if (&page != m_page.get())
        return nullptr;
    return GTK_WIDGET(Gtk::make_managed<FenwixPane>(page)->gobj());
}

GtkWidget* AppDevBrowserProvider::sitesView(FenwixLink& link, const std::string& tld,
                                            std::function<void(const std::string&)> open) {
    return GTK_WIDGET(Gtk::make_managed<SitesView>(link, tld, std::move(open), m_suggestions)->gobj());
}

GtkWidget* AppDevBrowserProvider::searchPanel(WebKitPage& page) {
    return GTK_WIDGET(Gtk::make_managed<SearchPanel>(page)->gobj());
}

GtkWidget* AppDevBrowserProvider::spiderMark() {
    return GTK_WIDGET(Gtk::make_managed<SpiderMark>()->gobj());
}

AppDevBrowserProvider* AppDevBrowserProvider::keepWith(Gtk::Widget& owner,
                                                       std::unique_ptr<AppDevBrowserProvider> provider) {
    auto* kept = provider.release();
    g_object_set_data_full(G_OBJECT(owner.gobj()), "fenwix-dev-browser-provider", kept,
                           [](gpointer p) { delete static_cast<AppDevBrowserProvider*>(p); });
    return kept;
}

} // namespace Fenwix
