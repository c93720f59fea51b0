#pragma once

#include <gtkmm/drawingarea.h>

namespace Fenwix {

// The small drawn spider of the "Search & Sharing" control, in the foreground
// colour of where it stands, at the size of the shorter side and centred.
// Hidden from assistive technology (the button around it carries the name).
class SpiderMark final : public Gtk::DrawingArea {
  public:
    SpiderMark();

  private:
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
};

} // namespace Fenwix
