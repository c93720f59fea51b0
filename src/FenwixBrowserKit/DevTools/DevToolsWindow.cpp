#include "FenwixBrowserKit/DevTools/DevToolsWindow.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>

#include "FenwixBrowserKit/DevBrowser/DevBrowserModel.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Shell/CloseKeys.h"
#include "FenwixBrowserKit/Widgets/WindowTeardown.h"
#include "Platform/GLibPtr.h"
#include "Platform/Settings.h"

namespace Fenwix {

void detachWidget(GtkWidget* widget) {
    if (!widget)
        return;
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (!parent)
        return;
    // Containers that keep their own pointer to a child are told; others
    // only need the child unparented.
    if (GTK_IS_PANED(parent)) {
        if (gtk_paned_get_start_child(GTK_PANED(parent)) == widget)
            gtk_paned_set_start_child(GTK_PANED(parent), nullptr);
        else
            gtk_paned_set_end_child(GTK_PANED(parent), nullptr);
    } else if (GTK_IS_WINDOW(parent)) {
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    } else if (GTK_IS_SCROLLED_WINDOW(parent)) {
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(parent), nullptr);
    } else if (GTK_IS_VIEWPORT(parent)) {
        gtk_viewport_set_child(GTK_VIEWPORT(parent), nullptr);
    } else if (GTK_IS_POPOVER(parent)) {
        gtk_popover_set_child(GTK_POPOVER(parent), nullptr);
    } else if (GTK_IS_OVERLAY(parent)) {
        if (gtk_overlay_get_child(GTK_OVERLAY(parent)) == widget)
            gtk_overlay_set_child(GTK_OVERLAY(parent), nullptr);
        else
            gtk_overlay_remove_overlay(GTK_OVERLAY(parent), widget);
    } else if (GTK_IS_BOX(parent)) {
        gtk_box_remove(GTK_BOX(parent), widget);
    } else {
        gtk_widget_unparent(widget);
    }
}

namespace DevToolsWindow {
namespace {

// What a page's window holds: the window, the closer's handler and the content.
struct Entry {
    Platform::GRef<GtkWindow> window;
    GtkWidget* content = nullptr;
    gulong closer = 0;
    std::weak_ptr<WebKitPage> page;
    Platform::Settings* settings = nullptr;
};

std::map<uint64_t, Entry>& windows() {
    static std::map<uint64_t, Entry> table;
    return table;
}

constexpr const char* PageIDKey = "fenwix-devtools-page-id";

// Takes the page's entry out of the table and ends its window. `byUser`
// leaves the close to GTK (the window is closing already).
void finish(uint64_t id, bool byUser) {
    auto it = windows().find(id);
    if (it == windows().end())
        return;
    Entry entry = std::move(it->second);
    windows().erase(it);
    if (entry.settings) {
        int width = 0, height = 0;
        gtk_window_get_default_size(entry.window.get(), &width, &height);
        if (width > 0 && height > 0)
            writeDevToolsWindowSize(*entry.settings, {width, height});
    }
    g_signal_handler_disconnect(entry.window.get(), entry.closer);
    // The DevTools view is free to be shown docked again.
    if (entry.content)
        detachWidget(entry.content);
    if (!byUser)
        gtk_window_destroy(entry.window.get());
}

gboolean onCloseRequest(GtkWindow*, gpointer data) {
    const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
    auto it = windows().find(id);
    if (it == windows().end())
        return FALSE;
    auto page = it->second.page.lock();
    finish(id, true);
    if (page && page->tools().devToolsVisible())
        page->tools().setDevToolsVisible(false);
    // Let GTK close (and destroy) the window.
    return FALSE;
}

gboolean onKey(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state, gpointer) {
    if (!isDevToolsCloseKey(keyval, state))
        return FALSE;
    gtk_window_close(GTK_WINDOW(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller))));
    return TRUE;
}

// A page's web view going away closes its window.
void onPageGone(gpointer data, GObject*) {
    finish(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)), false);
}

// A page ends its web process when it goes (and nothing else asks WebKit to):
// its window goes with it.
void onWebProcessEnded(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        onPageGone(data, nullptr);
}

} // namespace

uint64_t pageID(WebKitPage& page) {
    static uint64_t next = 0;
    GObject* anchor = G_OBJECT(page.webView());
    auto stored = reinterpret_cast<uintptr_t>(g_object_get_data(anchor, PageIDKey));
    if (stored)
        return stored;
    const uint64_t id = ++next;
    g_object_set_data(anchor, PageIDKey, reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
    g_object_weak_ref(anchor, onPageGone, reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
    g_signal_connect(anchor, "web-process-terminated", G_CALLBACK(onWebProcessEnded),
                     reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
    return id;
}

void show(std::shared_ptr<WebKitPage> page, GtkWidget* devTools, Platform::Settings& settings) {
    if (!page || !devTools)
        return;
    const uint64_t id = pageID(*page);
    if (auto it = windows().find(id); it != windows().end()) {
        gtk_window_present(it->second.window.get());
        return;
    }
    GtkWidget* widget = gtk_window_new();
    GtkWindow* window = GTK_WINDOW(widget);
    auto kept = Platform::retainGRef(window);
    releaseEverySurfaceOnUnrealize();
    // The title is set once: it names the page the window was opened for.
    gtk_window_set_title(window, devToolsWindowTitle(page->title(), page->url()).c_str());
    const auto size = devToolsWindowSize(readDevToolsWindowSize(settings));
    gtk_window_set_default_size(window, size.width, size.height);
    gtk_widget_set_size_request(widget, DevToolsWindowMinimum.width, DevToolsWindowMinimum.height);

    {
        const auto held = Platform::retainGRef(devTools);
        detachWidget(devTools);
        gtk_window_set_child(window, devTools);
    }

    // Ctrl+W alone, read from the key event's own state (a shortcut would let Caps Lock through).
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(onKey), nullptr);
    gtk_widget_add_controller(widget, keys);

    Entry entry;
    entry.window = std::move(kept);
    entry.content = devTools;
    entry.page = page;
    entry.settings = &settings;
    entry.closer = g_signal_connect(window, "close-request", G_CALLBACK(onCloseRequest),
                                    reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
    windows()[id] = std::move(entry);
    gtk_window_present(window);
}

void close(WebKitPage& page) {
    GObject* anchor = G_OBJECT(page.webView());
    auto stored = reinterpret_cast<uintptr_t>(g_object_get_data(anchor, PageIDKey));
    if (stored)
        finish(stored, false);
}

GtkWindow* window(WebKitPage& page) {
    auto stored = reinterpret_cast<uintptr_t>(g_object_get_data(G_OBJECT(page.webView()), PageIDKey));
    auto it = windows().find(stored);
    return it == windows().end() ? nullptr : it->second.window.get();
}

size_t openCount() {
    return windows().size();
}

} // namespace DevToolsWindow
} // namespace Fenwix
