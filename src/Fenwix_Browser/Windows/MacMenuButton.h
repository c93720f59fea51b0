#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>

#include <vector>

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

    // A destination's row as drawn in the open menu.
    struct Row {
        Gtk::Button* button = nullptr;
        Gtk::Image* symbol = nullptr;
        Gtk::Label* title = nullptr;
        Gtk::Image* mark = nullptr;
    };
    // The rows made at the last change, in menu order.
    const std::vector<Row>& rows() const { return m_rows; }

  private:
    void refresh();
    void placeRows();

    MacMenu m_menu;
    Gtk::Box m_face{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image m_icon;
    Gtk::Label m_title;
    std::vector<Row> m_rows;
};

} // namespace Fenwix
