#include "FenwixBrowserKit/DevTools/FrontendBackground.h"

#include <adwaita.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <initializer_list>

namespace Fenwix::FrontendBackground {

namespace {

// The window's background under the frontend's pages (and before the first
// one draws), rather than the engine's white, in light and dark alike.
void showWindowBackground(WebKitWebView* view) {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(view));
    GdkRGBA colour;
    // libadwaita's name; GTK's own themes only know the older one.
    if (gtk_style_context_lookup_color(style, "window_bg_color", &colour) ||
        gtk_style_context_lookup_color(style, "theme_bg_color", &colour))
        webkit_web_view_set_background_color(view, &colour);
}

// The style manager tells of a change before its new style sheet is in
// place: the colour is read once it is.
void showWindowBackgroundSoon(WebKitWebView* view) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer view) {
            showWindowBackground(WEBKIT_WEB_VIEW(view));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

} // namespace

void follow(WebKitWebView* view) {
    showWindowBackground(view);
    if (!adw_is_initialized())
        return;
    // The handlers go with the view.
    for (const char* change : {"notify::dark", "notify::high-contrast"})
        g_signal_connect_object(adw_style_manager_get_default(), change, G_CALLBACK(showWindowBackgroundSoon),
                                view, G_CONNECT_SWAPPED);
}

} // namespace Fenwix::FrontendBackground
