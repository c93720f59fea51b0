#pragma once

#include "Platform/Error.h"

typedef struct _GtkWidget GtkWidget;

namespace Fenwix::FailedWriteAlert {

inline constexpr const char* Heading = "Your Change Wasn't Saved";

// Tells the person, over the window of `near` (the application's front
// window when `near` is in none), that a change they made could not be
// written to the settings: a choice that is silently not kept looks like a
// broken control. Nothing for a write that worked. The settings log every
// failed write themselves; this is only what the person sees. While one such
// message is open over a window, a later failure there updates it instead of
// stacking another.
void show(GtkWidget* near, const Platform::Result<void>& written);

} // namespace Fenwix::FailedWriteAlert
