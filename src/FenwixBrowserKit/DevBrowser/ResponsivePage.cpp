#include "FenwixBrowserKit/DevBrowser/ResponsivePage.h"

#include <gtk/gtk.h>

#include "FenwixBrowserKit/DevBrowser/AgentViews.h"
#include "FenwixBrowserKit/DevTools/DevToolsWindow.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"

namespace Fenwix {
namespace {

constexpr int HandleThickness = 14;
constexpr ResizeHandle Handles[3] = {{true, false}, {false, true}, {true, true}};

// A point of `widget` in the coordinates of its root, where the handles'
// own movement while the card grows does not show.
bool rootPoint(Gtk::Widget& widget, double x, double y, double& rootX, double& rootY) {
    GtkRoot* root = gtk_widget_get_root(widget.gobj());
    if (!root)
        return false;
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
    graphene_point_t out;
    if (!gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(root), &in, &out))
        return false;
    rootX = out.x;
    rootY = out.y;
    return true;
}

} // namespace

ResponsivePage::ResponsivePage(WebKitPage& page) : m_page(page) {
    installDevBrowserStyles();
    set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    set_hexpand(true);
    set_vexpand(true);
    add_css_class("fenwix-device-area");

    m_stack.set_margin(24);
    m_stack.set_halign(Gtk::Align::CENTER);
    m_stack.set_valign(Gtk::Align::CENTER);
    m_card.add_css_class("fenwix-device-card");
    m_card.set_overflow(Gtk::Overflow::HIDDEN);
    m_frame.set_halign(Gtk::Align::CENTER);
    m_frame.set_valign(Gtk::Align::CENTER);
    m_frame.set_child(m_card);
    for (size_t i = 0; i < m_handles.size(); ++i) {
        auto& handle = m_handles[i];
        const auto kind = Handles[i];
        handle.set_size_request(kind.horizontal ? HandleThickness : -1, kind.vertical ? HandleThickness : -1);
        gtk_widget_set_cursor_from_name(GTK_WIDGET(handle.gobj()), handleCursor(kind));
        gtk_accessible_update_state(GTK_ACCESSIBLE(handle.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
        auto drag = Gtk::GestureDrag::create();
        drag->set_button(GDK_BUTTON_PRIMARY);
        drag->signal_drag_begin().connect([this, &handle](double x, double y) {
            double rx = 0, ry = 0;
            if (rootPoint(handle, x, y, rx, ry)) {
                m_rootStartX = rx;
                m_rootStartY = ry;
            }
            beginDrag();
        });
        drag->signal_drag_update().connect([this, i, &handle, weak = drag.get()](double ox, double oy) {
            // The gesture's offset is in the handle's coordinates, which move
            // as the card grows: take the pointer in root coordinates instead.
            double startX = 0, startY = 0;
            weak->get_start_point(startX, startY);
            double rx = 0, ry = 0;
            if (!rootPoint(handle, startX + ox, startY + oy, rx, ry))
                return;
            const double dx = rx - m_rootStartX, dy = ry - m_rootStartY;
            // A drag starts once the pointer has moved a whole point.
            if (std::abs(ox) < 1 && std::abs(oy) < 1 && !m_dragStart)
                return;
            dragTo(i, dx, dy);
        });
        drag->signal_drag_end().connect([this](double, double) { endDrag(); });
        handle.add_controller(drag);
    }
    for (auto& handle : m_handles)
        m_frame.add_overlay(handle);
    // Each handle lies just outside the card, moved out by its own thickness.
    m_frame.signal_get_child_position().connect(
        [this](Gtk::Widget* child, Gdk::Rectangle& area) {
            const int width = m_frame.get_width(), height = m_frame.get_height();
            for (size_t i = 0; i < m_handles.size(); ++i) {
                if (child != &m_handles[i])
                    continue;
                const auto kind = Handles[i];
                area = Gdk::Rectangle(kind.horizontal ? width : 0, kind.vertical ? height : 0,
                                      kind.horizontal ? HandleThickness : width,
                                      kind.vertical ? HandleThickness : height);
                return true;
            }
            return false;
        },
        false);
    m_caption.add_css_class("caption");
    m_caption.add_css_class("dim-label");
    m_caption.add_css_class("numeric");
    m_stack.append(m_frame);
    m_stack.append(m_caption);
    set_child(m_stack);
    if (auto size = m_page.tools().pageSize())
        setSize(*size);
}

ResponsivePage::~ResponsivePage() {
    // The page content belongs to the view that lent it.
    if (auto* child = m_card.get_first_child())
        m_card.remove(*child);
}

void ResponsivePage::setContent(Gtk::Widget& content) {
    g_object_ref(content.gobj());
    detachWidget(content.gobj());
    content.set_hexpand(true);
    content.set_vexpand(true);
    m_card.append(content);
    g_object_unref(content.gobj());
}

void ResponsivePage::setSize(const PageTools::PageSize& size) {
    m_card.set_size_request(static_cast<int>(size.width), static_cast<int>(size.height));
    m_caption.set_text(sizeCaption(size));
}

void ResponsivePage::beginDrag() {
    m_dragStart.reset();
}

void ResponsivePage::dragTo(size_t handle, double dx, double dy) {
    if (!m_dragStart) {
        auto current = m_page.tools().pageSize();
        if (!current)
            return;
        m_dragStart = *current;
    }
    auto size = dragSize(*m_dragStart, dx, dy, Handles[handle]);
    m_page.tools().setPageSize(size.width, size.height);
}

void ResponsivePage::endDrag() {
    m_dragStart.reset();
}

} // namespace Fenwix
