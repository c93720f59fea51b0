#pragma once

#include <string>

typedef struct _GtkWidget GtkWidget;

namespace TestSupport {

// Saves a PNG of `window` as it is drawn, named `name` in the folder that
// FENWIX_VIEWS_SNAPSHOT names, for a person to look at; does nothing when it
// is unset. The window is given a moment to draw first.
void saveWindowPicture(GtkWidget* window, const std::string& name);

} // namespace TestSupport
