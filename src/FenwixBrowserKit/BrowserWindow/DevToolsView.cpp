#include "FenwixBrowserKit/BrowserWindow/DevToolsView.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"

namespace Fenwix {

namespace {

// The host that currently shows a frontend view, kept on the view itself.
constexpr const char* DevToolsHostKey = "fenwix-devtools-view-host";

} // namespace

DevToolsView::DevToolsView(WebKitPage& page)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_inspector(page.inspector().shared_from_this()) {
    set_name("fenwix-devtools-view");
    set_hexpand(true);
    set_vexpand(true);
    GtkWidget* view = GTK_WIDGET(m_inspector->frontendView());
    // Out of the old host (the dock or the window) before it moves here.
    if (auto* old = static_cast<DevToolsView*>(g_object_get_data(G_OBJECT(view), DevToolsHostKey)))
        old->release();
    if (GtkWidget* parent = gtk_widget_get_parent(view)) {
        if (GTK_IS_BOX(parent))
            gtk_box_remove(GTK_BOX(parent), view);
        else if (GTK_IS_WINDOW(parent))
            gtk_window_set_child(GTK_WINDOW(parent), nullptr);
        else
            gtk_widget_unparent(view);
    }
    gtk_widget_set_hexpand(view, TRUE);
    gtk_widget_set_vexpand(view, TRUE);
    gtk_box_append(GTK_BOX(gobj()), view);
    g_object_set_data(G_OBJECT(view), DevToolsHostKey, this);
    m_view = view;
}

DevToolsView::~DevToolsView() {
    release();
}

void DevToolsView::release() {
    if (!m_view)
        return;
    if (g_object_get_data(G_OBJECT(m_view), DevToolsHostKey) == this)
        g_object_set_data(G_OBJECT(m_view), DevToolsHostKey, nullptr);
    // The inspector holds its own reference: unparenting never destroys the view.
    if (GtkWidget* parent = gtk_widget_get_parent(m_view); parent && parent == GTK_WIDGET(gobj()))
        gtk_box_remove(GTK_BOX(gobj()), m_view);
    m_view = nullptr;
}

} // namespace Fenwix
