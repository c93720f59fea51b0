#include "FenwixBrowserKit/Search/SpiderMark.h"

#include <gtk/gtk.h>

#include "FenwixBrowserKit/Search/SpiderGeometry.h"

namespace Fenwix {

SpiderMark::SpiderMark() {
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    set_draw_func(sigc::mem_fun(*this, &SpiderMark::draw));
}

void SpiderMark::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    const auto g = spiderGeometry(width, height);
    // GTK 4.8 has no gtk_widget_get_color: the style context holds the foreground.
    GdkRGBA color;
    gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(gobj())), &color);
    cr->set_source_rgba(color.red, color.green, color.blue, color.alpha);

    for (const auto& [knee, foot] : g.legs) {
        cr->move_to(g.hub.x, g.hub.y);
        cr->line_to(knee.x, knee.y);
        cr->line_to(foot.x, foot.y);
    }
    cr->set_line_width(g.lineWidth);
    cr->set_line_cap(Cairo::Context::LineCap::ROUND);
    cr->set_line_join(Cairo::Context::LineJoin::ROUND);
    cr->set_miter_limit(10);
    cr->stroke();

    auto ellipse = [&](const MarkRect& r) {
        cr->save();
        cr->translate(r.x + r.width / 2, r.y + r.height / 2);
        cr->scale(r.width / 2, r.height / 2);
        cr->arc(0, 0, 1, 0, 2 * M_PI);
        cr->restore();
        cr->fill();
    };
    ellipse(g.body);
    ellipse(g.head);
}

} // namespace Fenwix
