#pragma once

#include <giomm/menu.h>
#include <glibmm/main.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/widget.h>

namespace Fenwix {

// Opens `model` as a context menu at (x, y) of `parent`. The popover lives
// only while it is open: a popover kept parented to a widget would outlive
// the widget's own teardown.
inline void popUpContextMenu(Gtk::Widget& parent, double x, double y,
                             const Glib::RefPtr<Gio::MenuModel>& model) {
    auto* menu = Gtk::make_managed<Gtk::PopoverMenu>(model);
    menu->set_parent(parent);
    menu->set_has_arrow(false);
    menu->set_pointing_to(Gdk::Rectangle(static_cast<int>(x), static_cast<int>(y), 1, 1));
    menu->signal_closed().connect([menu] {
        // Its action runs after "closed"; the popover goes once that is done.
        Glib::signal_idle().connect_once([menu] { menu->unparent(); });
    });
    menu->popup();
}

} // namespace Fenwix
