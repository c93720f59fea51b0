#pragma once

namespace Gtk {
class Window;
}

namespace Fenwix {

// Makes every window of the process, dialogs and sheets included, safe to
// free as soon as it is destroyed. GTK 4.8 leaves a window's "compute-size"
// handler on its toplevel surface when the window is unrealized, and the X11
// backend may still run a size computation it queued just before (for a
// configure event or a resize of the content): that computation would call
// into the freed window. Installed once (later calls do nothing), after GTK
// is initialised, it takes that handler off each window's surface on
// unrealize. Whatever frees its windows at once calls it first.
void releaseEverySurfaceOnUnrealize();

// Hides a window the caller owns and frees it on a later turn of the main
// loop, so that it may be let go from inside one of its own handlers (or one of
// its tab view's). It is unrealized at once: a window closed before its first
// frame still has its surface's layout pending, which must not reach it freed.
void destroyLater(Gtk::Window* window);

} // namespace Fenwix
