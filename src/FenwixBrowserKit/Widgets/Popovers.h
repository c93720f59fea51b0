#pragma once

#include <gtk/gtk.h>

// The popovers (menus included) inside a widget, at any depth. Header only:
// the engine's page, below the views library, uses it as the windows do.
namespace Fenwix {

// Pops down every open popover inside `root`.
inline void closePopoversIn(GtkWidget* root) {
    if (!root)
        return;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        closePopoversIn(child);
        if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child))
            gtk_popover_popdown(GTK_POPOVER(child));
    }
}

// Whether a popover inside `root` is open.
inline bool anyPopoverOpenIn(GtkWidget* root) {
    for (GtkWidget* child = gtk_widget_get_first_child(root); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child))
            return true;
        if (anyPopoverOpenIn(child))
            return true;
    }
    return false;
}

} // namespace Fenwix
