#include "FenwixBrowserKit/Page/WebKitPageView.h"

#include <gtk/gtk.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"

namespace Fenwix {

namespace {

// The host that currently shows a web view, kept on the view itself so that a
// new host can take it from an old one that is still alive.
constexpr const char* PageHostKey = "fenwix-page-view-host";

// Takes the view out of whatever holds it. A host lets it go through its own
// bookkeeping; a window or a box as a plain parent (a page shown before any
// host) lets it go through its container's call.
void detach(GtkWidget* view) {
    GtkWidget* parent = gtk_widget_get_parent(view);
    if (!parent)
        return;
    auto* host = static_cast<WebKitPageView*>(g_object_get_data(G_OBJECT(view), PageHostKey));
    if (host && GTK_WIDGET(host->gobj()) == parent)
        host->update(nullptr);
    if (!(parent = gtk_widget_get_parent(view)))
        return;
    if (GTK_IS_WINDOW(parent))
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    else if (GTK_IS_BOX(parent))
        gtk_box_remove(GTK_BOX(parent), view);
}

} // namespace

WebKitPageView::WebKitPageView(std::shared_ptr<WebKitPage> page)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_page(std::move(page)) {
    set_name("fenwix-page-view");
    set_hexpand(true);
    set_vexpand(true);
    if (!m_page || !m_page->webView())
        return;
    GtkWidget* view = GTK_WIDGET(m_page->webView());
    detach(view);
    if (gtk_widget_get_parent(view)) {
        g_warning("The page's web view sits in a container that cannot give it up");
        return;
    }
    // A box, whose disposal takes its child out: the host can go with its
    // window before its own destructor runs.
    gtk_box_append(GTK_BOX(gobj()), view);
    g_object_set_data(G_OBJECT(view), PageHostKey, this);
    m_view = view;
}

WebKitPageView::~WebKitPageView() {
    release();
}

void WebKitPageView::update(const std::shared_ptr<WebKitPage>& page) {
    // Only the view's own detach asks a host to let go (with no page).
    if (!page)
        release();
}

GtkWidget* WebKitPageView::shownView() const {
    return m_view;
}

void WebKitPageView::release() {
    if (!m_view)
        return;
    // The page holds its own reference: unparenting never destroys the view.
    if (g_object_get_data(G_OBJECT(m_view), PageHostKey) == this)
        g_object_set_data(G_OBJECT(m_view), PageHostKey, nullptr);
    // A host destroyed with its window has already let the view go.
    if (GtkWidget* parent = gtk_widget_get_parent(m_view); parent && parent == GTK_WIDGET(gobj()))
        gtk_box_remove(GTK_BOX(gobj()), m_view);
    m_view = nullptr;
}

} // namespace Fenwix
