#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

namespace Fenwix {

// The "Private" mark beside the navigation buttons of a private tab.
class PrivateBadge final : public Gtk::Box {
  public:
    static constexpr const char* Help =
        "Private: this tab has its own cookies, storage and cache, shared with no other tab and forgotten "
        "when it closes. It isn't kept in history, and agents and extensions can't see it.";

    PrivateBadge();

  private:
    Gtk::Image m_symbol;
    Gtk::Label m_label;
};

} // namespace Fenwix
