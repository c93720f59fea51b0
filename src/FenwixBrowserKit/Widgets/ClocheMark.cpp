#include "FenwixBrowserKit/Widgets/ClocheMark.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace Fenwix {

ClocheMark::Geometry ClocheMark::geometry(double width, double height) {
    Geometry g;
    g.side = std::min(width, height);
    g.centerX = width / 2;
    g.centerY = height / 2;
    g.outerRadius = 0.46 * g.side;
    g.innerRadius = 0.3 * g.side;
    g.dotRadius = 0.1 * g.side;
    // A thinner line than one point vanishes at small sizes.
    g.lineWidth = std::max(0.09 * g.side, 1.0);
    return g;
}

ClocheMark::ClocheMark() {
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    set_draw_func(sigc::mem_fun(*this, &ClocheMark::draw));
}

void ClocheMark::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    const auto g = geometry(width, height);
    // GTK 4.8 has no gtk_widget_get_color: the style context holds the foreground.
    GdkRGBA color;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(gobj())), &color);
    cr->set_source_rgba(color.red, color.green, color.blue, color.alpha);
    cr->set_line_width(g.lineWidth);
    cr->arc(g.centerX, g.centerY, g.outerRadius, 0, 2 * M_PI);
    cr->stroke();
    cr->arc(g.centerX, g.centerY, g.innerRadius, 0, 2 * M_PI);
    cr->stroke();
    cr->set_fill_rule(Cairo::Context::FillRule::WINDING);
    cr->set_antialias(Cairo::ANTIALIAS_DEFAULT);
    cr->arc(g.centerX, g.centerY, g.dotRadius, 0, 2 * M_PI);
    cr->fill();
}

} // namespace Fenwix
