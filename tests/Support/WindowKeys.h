#pragma once

#include <gtk/gtk.h>

namespace TestSupport {

// A key without modifiers as the window's own shortcuts see it: runs the
// action bound to it and says whether one was; a key event the window
// never receives cannot get lost on a busy display.
bool pressShortcutKey(GtkWidget* window, guint keyval);

} // namespace TestSupport
