#pragma once

#include <cstdint>
#include <memory>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace Platform {
class Settings;
}

namespace Fenwix {

class WebKitPage;

// Moves a widget from wherever it stands to a new place: a GTK widget has one
// parent, so it is taken out of the old one first, and held by a reference
// meanwhile so that leaving the old parent does not end it.
void detachWidget(GtkWidget* widget);

// The separate DevTools windows, one per page at most, in process-wide
// tables keyed by a stable page id. Each window shows the DevTools widget
// it was given; closing by code gives that widget back (unparented), so the
// docked pane can show it. Closing by the user (the close button, Ctrl+W)
// turns the page's DevTools switch off. A page that goes closes its window.
// Every window keeps its size under one setting. Main thread only.
namespace DevToolsWindow {

// The page's stable id (made on first use, never reused).
uint64_t pageID(WebKitPage& page);
// Shows the page's window with `devTools` as its content, or presents the one it has.
void show(std::shared_ptr<WebKitPage> page, GtkWidget* devTools, Platform::Settings& settings);
// Closes the page's window without touching its DevTools switch; nothing when it has none.
void close(WebKitPage& page);
// The page's open window, if any.
GtkWindow* window(WebKitPage& page);
// How many windows are open.
size_t openCount();

} // namespace DevToolsWindow

} // namespace Fenwix
