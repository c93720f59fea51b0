#include "FenwixBrowserKit/views/WindowTeardown.h"

#include <gtk/gtk.h>

namespace Fenwix {

namespace {

void onUnrealize(GtkWidget* widget, gpointer) {
    // Runs before GtkWindow's own unrealize, while the surface is still the window's.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_TOPLEVEL(surface))
        return;
    const guint computeSize = g_signal_lookup("compute-size", GDK_TYPE_TOPLEVEL);
    g_signal_handlers_disconnect_matched(surface, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                         computeSize, 0, nullptr, nullptr, widget);
}

} // namespace

void releaseSurfaceOnUnrealize(GtkWindow* window) {
    if (!window)
        return;
    g_signal_connect(window, "unrealize", G_CALLBACK(onUnrealize), nullptr);
}

} // namespace Fenwix
