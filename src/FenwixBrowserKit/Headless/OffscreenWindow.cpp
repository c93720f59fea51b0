#include "FenwixBrowserKit/Headless/OffscreenWindow.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

namespace Fenwix {

namespace {
constexpr const char* Title = "Fenwix Browser (headless page)";
} // namespace

OffscreenWindow::OffscreenWindow(GtkWidget* content, int width, int height) : m_content(content) {
    m_window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(m_window, Title);
    gtk_window_set_decorated(m_window, FALSE);
    // The window takes exactly the size its content asks for.
    gtk_window_set_resizable(m_window, FALSE);
    gtk_window_set_child(m_window, content);
    setContentSize(width, height);
    // Placed before it is mapped, so that it is never on screen, not even for a frame.
    gtk_widget_realize(GTK_WIDGET(m_window));
    placeOffscreen();
    // Shown, not presented: presenting asks for the focus.
    gtk_widget_set_visible(GTK_WIDGET(m_window), TRUE);
}

OffscreenWindow::~OffscreenWindow() {
    orderOut();
    gtk_window_destroy(m_window);
}

void OffscreenWindow::setContentSize(int width, int height) {
    if (!m_content)
        return;
    gtk_widget_set_size_request(m_content, width, height);
    gtk_window_set_default_size(m_window, width, height);
}

void OffscreenWindow::orderOut() {
    if (!m_content)
        return;
    gtk_widget_set_visible(GTK_WIDGET(m_window), FALSE);
    gtk_widget_set_size_request(m_content, -1, -1);
    gtk_window_set_child(m_window, nullptr);
    m_content = nullptr;
}

void OffscreenWindow::placeOffscreen() {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return;
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Window xid = gdk_x11_surface_get_xid(surface);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(display, xid, CWOverrideRedirect, &attributes);
    XMoveWindow(display, xid, Origin, Origin);
    gdk_x11_surface_set_skip_taskbar_hint(surface, TRUE);
    gdk_x11_surface_set_skip_pager_hint(surface, TRUE);
    // No window manager draws this window, so none will say when a frame is
    // drawn: waiting for that would stop the frame clock.
    gdk_x11_surface_set_frame_sync_enabled(surface, FALSE);
    XFlush(display);
    m_offscreen = true;
}

bool OffscreenWindow::position(int& x, int& y) const {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return false;
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Window child = 0;
    XSync(display, False);
    return XTranslateCoordinates(display, gdk_x11_surface_get_xid(surface), DefaultRootWindow(display), 0, 0,
                                 &x, &y, &child) != 0;
}

} // namespace Fenwix
