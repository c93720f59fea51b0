#include "FenwixBrowserKit/DevBrowser/ResponsivePage.h"

#include <gtk/gtk.h>
#include <gtkmm/viewport.h>

#include "FenwixBrowserKit/DevBrowser/AgentViews.h"
#include "FenwixBrowserKit/DevTools/DevToolsWindow.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/GLibPtr.h"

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

DeviceCard::DeviceCard() {
    set_overflow(Gtk::Overflow::HIDDEN);
}

DeviceCard::~DeviceCard() {
    setContent(nullptr);
}

// The content is the card's only child, read from the widget tree: a view
// that takes its content back unparents it without telling the card.
Gtk::Widget* DeviceCard::content() const {
    return const_cast<DeviceCard*>(this)->get_first_child();
}

void DeviceCard::setContent(Gtk::Widget* content) {
    Gtk::Widget* current = this->content();
    if (current == content)
        return;
    if (current)
        current->unparent();
    if (content)
        content->set_parent(*this);
}

void DeviceCard::setSize(int width, int height) {
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    queue_resize();
}

Gtk::SizeRequestMode DeviceCard::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void DeviceCard::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
    // The content is measured all the same, as GTK wants of every child, and left out.
    if (Gtk::Widget* child = content(); child && child->get_visible()) {
        int least = 0, wanted = 0, b1 = -1, b2 = -1;
        child->measure(orientation, -1, least, wanted, b1, b2);
    }
    minimum = natural = orientation == Gtk::Orientation::HORIZONTAL ? m_width : m_height;
    minimumBaseline = naturalBaseline = -1;
}

void DeviceCard::size_allocate_vfunc(int width, int height, int baseline) {
    if (Gtk::Widget* child = content(); child && child->get_visible())
        child->size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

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
    // The page takes the keyboard focus; following it would scroll a tall
    // card to its far end.
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(get_child()))
        viewport->set_scroll_to_focus(false);
    if (auto size = m_page.tools().pageSize())
        setSize(*size);
}

ResponsivePage::~ResponsivePage() {
    // The page content belongs to the view that lent it.
    m_card.setContent(nullptr);
}

void ResponsivePage::setContent(Gtk::Widget& content) {
    const auto held = Platform::retainGRef(content.gobj());
    detachWidget(content.gobj());
    m_card.setContent(&content);
}

void ResponsivePage::setSize(const PageTools::PageSize& size) {
    m_card.setSize(static_cast<int>(size.width), static_cast<int>(size.height));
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
