#pragma once

typedef struct _GtkWindow GtkWindow;

namespace Fenwix {

// Makes a window safe to free as soon as it is destroyed. GTK 4.8 leaves the
// window's "compute-size" handler on its toplevel surface when the window is
// unrealized, and the X11 backend may still run a size computation it queued
// just before (for a configure event or a resize of the content): that
// computation would call into the freed window. Call once, before the window
// is realized; the handler goes with the window's surface on unrealize.
void releaseSurfaceOnUnrealize(GtkWindow* window);

// The same for every window of the process, dialogs and sheets included:
// installed once, after GTK is initialised, it acts on each window's unrealize.
void releaseEverySurfaceOnUnrealize();

} // namespace Fenwix
