#include "TrellikClient/ShownFrames.h"

#include <gtk/gtk.h>

namespace Trellik {

namespace {

// Replays a cairo node covering exactly the view into pixels in the
// encoders' order (cairo's ARGB32 is blue, green, red, alpha in memory on
// the little-endian machines GTK runs on here).
std::shared_ptr<ImageEncoder::Bitmap> replay(GskRenderNode* node, int width, int height, int scale) {
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    if (bounds.origin.x != 0 || bounds.origin.y != 0 || bounds.size.width != float(width) ||
        bounds.size.height != float(height))
        return nullptr;
    cairo_surface_t* recorded = gsk_cairo_node_get_surface(node);
    if (!recorded || cairo_surface_status(recorded) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    auto bitmap = std::make_shared<ImageEncoder::Bitmap>();
    bitmap->width = width * scale;
    bitmap->height = height * scale;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, bitmap->width);
    if (stride != bitmap->width * 4)
        return nullptr;
    bitmap->bytes.assign(size_t(stride) * size_t(bitmap->height), 0);
    cairo_surface_t* target = cairo_image_surface_create_for_data(bitmap->bytes.data(), CAIRO_FORMAT_ARGB32,
                                                                  bitmap->width, bitmap->height, stride);
    cairo_surface_set_device_scale(target, scale, scale);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, recorded, 0, 0);
    cairo_paint(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_finish(target);
    cairo_surface_destroy(target);
    return drawn ? bitmap : nullptr;
}

bool same(const ImageEncoder::Bitmap& a, const ImageEncoder::Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.bytes == b.bytes;
}

} // namespace

std::shared_ptr<const ImageEncoder::Bitmap> ShownFrames::newFrame(GtkWidget* view, int scale) {
    const int width = gtk_widget_get_width(view);
    const int height = gtk_widget_get_height(view);
    if (!gtk_widget_get_mapped(view) || width <= 0 || height <= 0 || scale < 1) {
        m_last.reset();
        return nullptr;
    }
    // What the view would draw into its window now: its last picture from
    // the web process. Asking the class draws nothing on the screen.
    GtkSnapshot* snapshot = gtk_snapshot_new();
    GTK_WIDGET_GET_CLASS(view)->snapshot(view, snapshot);
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    std::shared_ptr<ImageEncoder::Bitmap> drawn;
    if (node && gsk_render_node_get_node_type(node) == GSK_CAIRO_NODE)
        drawn = replay(node, width, height, scale);
    if (node)
        gsk_render_node_unref(node);

    auto last = std::move(m_last);
    m_last = drawn;
    if (!drawn || !last || same(*last, *drawn) || (m_taken && same(*m_taken, *drawn)))
        return nullptr;
    m_taken = drawn;
    return drawn;
}

} // namespace Trellik
