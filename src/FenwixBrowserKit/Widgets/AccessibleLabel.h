#pragma once

#include <string>

namespace Gtk {
class Widget;
}

namespace Fenwix {

// Names a widget for assistive technology (icon-only buttons have no text of their own).
void setAccessibleLabel(Gtk::Widget& widget, const std::string& label);

} // namespace Fenwix
