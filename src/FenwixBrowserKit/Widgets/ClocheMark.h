#pragma once

#include <gtkmm/drawingarea.h>

namespace Fenwix {

// The logo mark drawn in code: two rings and a dot around one centre, in the
// foreground colour of where it stands. It stays circular and centred in a
// frame of any shape. Hidden from assistive technology (the button around it
// carries the name).
class ClocheMark final : public Gtk::DrawingArea {
  public:
    // The measures of the mark for a frame of `width` by `height`.
    struct Geometry {
        double centerX = 0;
        double centerY = 0;
        double side = 0; // the shorter side of the frame
        double outerRadius = 0;
        double innerRadius = 0;
        double dotRadius = 0;
        double lineWidth = 0;
    };
    static Geometry geometry(double width, double height);

    ClocheMark();

  private:
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
};

} // namespace Fenwix
