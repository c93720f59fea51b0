#include "FenwixBrowserKit/Widgets/WindowTeardown.h"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include "Platform/MainContext.h"

namespace Fenwix {

namespace {

void dropComputeSize(GtkWidget* widget) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_TOPLEVEL(surface))
        return;
    const guint computeSize = g_signal_lookup("compute-size", GDK_TYPE_TOPLEVEL);
    g_signal_handlers_disconnect_matched(surface, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA),
                                         computeSize, 0, nullptr, nullptr, widget);
}

gboolean onAnyUnrealize(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    // Emission hooks run before the class handler: the surface is still the window's.
    if (count >= 1 && G_VALUE_HOLDS_OBJECT(&values[0])) {
        GObject* object = G_OBJECT(g_value_get_object(&values[0]));
        if (object && GTK_IS_WINDOW(object))
            dropComputeSize(GTK_WIDGET(object));
    }
    return TRUE; // stays installed
}

} // namespace

void releaseEverySurfaceOnUnrealize() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // The signal exists once the widget class is made.
    gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);
    g_signal_add_emission_hook(g_signal_lookup("unrealize", GTK_TYPE_WIDGET), 0, onAnyUnrealize, nullptr,
                               nullptr);
    g_type_class_unref(widgetClass);
}

void destroyLater(Gtk::Window* window) {
    if (!window)
        return;
    window->set_visible(false);
    gtk_widget_unrealize(GTK_WIDGET(window->gobj()));
    Platform::postToMain([window] { delete window; });
}

} // namespace Fenwix
