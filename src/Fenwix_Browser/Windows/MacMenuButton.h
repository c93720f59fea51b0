#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include "Fenwix_Browser/Windows/MacMenu.h"

namespace Fenwix {

// The Mac menu in a window's header bar: a menu button whose face shows the
// chosen destination's symbol and title (or "Choose a Mac"), over the Mac
// menu's model and actions. Main thread only.
class MacMenuButton final : public Gtk::MenuButton {
  public:
    explicit MacMenuButton(MacMenu::Dependencies dependencies);

    MacMenu& menu() { return m_menu; }
    const Gtk::Label& title() const { return m_title; }
    const Gtk::Image& icon() const { return m_icon; }

  private:
    void refresh();

    MacMenu m_menu;
    Gtk::Box m_face{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image m_icon;
    Gtk::Label m_title;
};

} // namespace Fenwix
