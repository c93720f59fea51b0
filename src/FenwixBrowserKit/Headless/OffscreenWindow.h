#pragma once

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace Fenwix {

// A borderless window far outside every screen that keeps a web view mapped,
// so that it lays out, paints and runs its animation frames as it would in
// a window on screen, without anybody seeing it.
//
// Under X11 the window is override-redirect: no window manager places,
// decorates, lists or focuses it, so it stays where it was put and never
// becomes the active window. It is shown without asking for focus. On a
// display server that lets no client place its windows (Wayland) the window
// is shown where the compositor puts it; run under X11 (XWayland or a virtual
// display) to keep it out of sight.
class OffscreenWindow {
  public:
    static constexpr int Origin = -30000;

    // Shows `content` at `width` by `height` points.
    OffscreenWindow(GtkWidget* content, int width, int height);
    ~OffscreenWindow();
    OffscreenWindow(const OffscreenWindow&) = delete;
    OffscreenWindow& operator=(const OffscreenWindow&) = delete;

    // Gives the content exactly this size.
    void setContentSize(int width, int height);
    // Hides the window and lets go of its content.
    void orderOut();

    GtkWindow* window() const { return m_window; }
    // Whether the window was placed out of sight (only X11 allows it).
    bool isOffscreen() const { return m_offscreen; }
    // Where the window's top left corner is on its screen, as the display server says.
    bool position(int& x, int& y) const;

  private:
    void placeOffscreen();

    GtkWindow* m_window = nullptr;
    GtkWidget* m_content = nullptr;
    bool m_offscreen = false;
};

} // namespace Fenwix
