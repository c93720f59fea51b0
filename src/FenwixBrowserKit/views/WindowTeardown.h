#pragma once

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

} // namespace Fenwix
