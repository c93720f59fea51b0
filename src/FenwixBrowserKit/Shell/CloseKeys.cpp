#include "FenwixBrowserKit/Shell/CloseKeys.h"

#include <gdk/gdk.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/window.h>

namespace Fenwix {

void closeOnKeys(Gtk::Window& window, CloseKeys keys) {
    auto controller = Gtk::ShortcutController::create();
    auto add = [&](const char* trigger) {
        controller->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(trigger),
            Gtk::CallbackAction::create([](Gtk::Widget& widget, const Glib::VariantBase&) {
                // Through close-request, as the window's close button: its owner decides what closing means.
                if (auto* shown = dynamic_cast<Gtk::Window*>(&widget))
                    shown->close();
                return true;
            })));
    };
    add("<Control>w");
    if (keys == CloseKeys::Dialog)
        add("Escape");
    window.add_controller(controller);
}

bool isDevToolsCloseKey(unsigned keyval, unsigned state) {
    constexpr unsigned Considered = GDK_SHIFT_MASK | GDK_LOCK_MASK | GDK_CONTROL_MASK | GDK_ALT_MASK |
                                    GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK;
    if ((state & Considered) != GDK_CONTROL_MASK)
        return false;
    return keyval == GDK_KEY_w;
}

} // namespace Fenwix
