#pragma once

namespace Gtk {
class Window;
}

namespace Fenwix {

// The keys that close a window, as in every GNOME application: Ctrl+W a
// window, and Escape too a dialog. A key the focused widget takes for itself
// (Escape clearing a search field, closing a popover) stays that widget's.
enum class CloseKeys { Window, Dialog };

void closeOnKeys(Gtk::Window& window, CloseKeys keys);

// The DevTools window's Ctrl+W: Ctrl+W alone closes the window; Shift, Alt,
// Super, Meta, Hyper or Caps Lock held with it do not. `state` is the key
// event's GdkModifierType.
bool isDevToolsCloseKey(unsigned keyval, unsigned state);

} // namespace Fenwix
