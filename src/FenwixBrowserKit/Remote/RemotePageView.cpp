#include "FenwixBrowserKit/Remote/RemotePageView.h"

#include <adwaita.h>
#include <gtk/gtk.h>
#include <gtkmm/binlayout.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {
namespace {

constexpr const char* RemotePageStyleSheet =
    ".fenwix-remote-page, .fenwix-remote-page:focus-visible { outline: none; }";

void installRemotePageStyles() {
    addDisplayStyle(RemotePageStyleSheet);
}

// The text a key types, or empty for one that types nothing printable.
std::string characters(unsigned keyval) {
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0 || c < 0x20 || c == 0x7F)
        return {};
    char buffer[8] = {};
    const int length = g_unichar_to_utf8(c, buffer);
    return std::string(buffer, size_t(length));
}

int64_t modifierBits(Gdk::ModifierType state) {
    const auto raw = static_cast<GdkModifierType>(state);
    int64_t bits = 0;
    if (raw & GDK_ALT_MASK)
        bits |= RemoteInput::Alt;
    if (raw & GDK_CONTROL_MASK)
        bits |= RemoteInput::Control;
    if (raw & (GDK_SUPER_MASK | GDK_META_MASK))
        bits |= RemoteInput::Super;
    if (raw & GDK_SHIFT_MASK)
        bits |= RemoteInput::Shift;
    return bits;
}

void releaseBytes(gpointer data) {
    delete static_cast<std::shared_ptr<const std::vector<uint8_t>>*>(data);
}

} // namespace

RemotePageView::RemotePageView(std::shared_ptr<RemotePage> page) : m_page(std::move(page)) {
    installRemotePageStyles();
    set_layout_manager(Gtk::BinLayout::create());
    add_css_class("fenwix-remote-page");
    set_focusable(true);
    set_focus_on_click(true);
    set_hexpand(true);
    set_vexpand(true);
    set_overflow(Gtk::Overflow::HIDDEN);

    m_spinner.set_size_request(32, 32);
    m_waiting.set_halign(Gtk::Align::CENTER);
    m_waiting.set_valign(Gtk::Align::CENTER);
    m_waiting.append(m_spinner);
    m_waiting.append(m_waitingLabel);
    m_waitingLabel.add_css_class("dim-label");
    m_waiting.set_parent(*this);

    m_status = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(m_status), "Can't show this browser");
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(m_status),
                                  SymbolIcons::iconName("exclamationmark.triangle").c_str());
    gtk_widget_set_parent(m_status, GTK_WIDGET(gobj()));

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_released().connect([this](int, double x, double y) {
        grab_focus();
        send(m_input.tapped({x, y}, viewSize(), m_page->metadata()));
    });
    add_controller(click);

    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    drag->signal_drag_begin().connect([this](double, double) { m_input.pressed(); });
    drag->signal_drag_update().connect([this, d = drag.get()](double dx, double dy) {
        double x = 0, y = 0;
        d->get_start_point(x, y);
        send(m_input.dragUpdated({x, y}, {dx, dy}, viewSize(), m_page->metadata()));
    });
    drag->signal_drag_end().connect([this, d = drag.get()](double dx, double dy) {
        double x = 0, y = 0;
        d->get_start_point(x, y);
        send(m_input.dragEnded({x, y}, {dx, dy}, viewSize(), m_page->metadata()));
    });
    add_controller(drag);

    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double x, double y) {
        send(m_input.hovered(RemoteGeometry::Point{x, y}, viewSize(), m_page->metadata()));
    });
    motion->signal_motion().connect([this](double x, double y) {
        send(m_input.hovered(RemoteGeometry::Point{x, y}, viewSize(), m_page->metadata()));
    });
    motion->signal_leave().connect(
        [this] { (void)m_input.hovered(std::nullopt, viewSize(), m_page->metadata()); });
    add_controller(motion);

    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [this](unsigned keyval, unsigned keycode, Gdk::ModifierType state) {
            return keyPressed(keyval, keycode, state);
        },
        false);
    keys->signal_key_released().connect(
        [this](unsigned, unsigned keycode, Gdk::ModifierType) { m_input.keyReleased(keycode); });
    add_controller(keys);

    auto focus = Gtk::EventControllerFocus::create();
    focus->signal_leave().connect([this] { m_input.focusLost(); });
    add_controller(focus);

    m_pageConnection = m_page->signalChanged().connect([this](PageField field) {
        if (field == PageField::Title)
            updateAccessibleLabel();
    });
    m_remoteConnection =
        m_page->signalRemoteChanged().connect([this](RemoteField field) { remoteChanged(field); });
    // A managed view is deleted only when its object is finalized, and GTK
    // wants a widget's children gone by then.
    signal_destroy().connect([this] { unparentChildren(); });
    updateState();
    updateAccessibleLabel();
}

RemotePageView::~RemotePageView() {
    m_pageConnection.disconnect();
    m_remoteConnection.disconnect();
    if (std::exchange(m_drawing, false))
        m_page->setDrawing(false);
    unparentChildren();
}

void RemotePageView::unparentChildren() {
    if (m_waiting.get_parent())
        m_waiting.unparent();
    if (m_status) {
        gtk_widget_unparent(m_status);
        m_status = nullptr;
    }
}

RemotePageView::State RemotePageView::state() const {
    if (m_page->frame())
        return State::Frame;
    if (m_page->problem())
        return State::Problem;
    return State::Waiting;
}

std::string RemotePageView::problemMarkup() const {
    if (!m_status)
        return {};
    const char* text = adw_status_page_get_description(ADW_STATUS_PAGE(m_status));
    return text ? text : "";
}

RemoteGeometry::Size RemotePageView::viewSize() const {
    return {double(get_width()), double(get_height())};
}

RemoteGeometry::Rect RemotePageView::frameRect() const {
    const auto& frame = m_page->frame();
    if (!frame)
        return {};
    return RemoteGeometry::fittedRect({double(frame->width()), double(frame->height())}, viewSize());
}

int RemotePageView::scrollControllers() const {
    int count = 0;
    auto controllers = const_cast<RemotePageView*>(this)->observe_controllers();
    for (guint i = 0; i < controllers->get_n_items(); ++i) {
        auto item = Platform::adoptGRef(
            static_cast<GObject*>(g_list_model_get_item(G_LIST_MODEL(controllers->gobj()), i)));
        if (GTK_IS_EVENT_CONTROLLER_SCROLL(item.get()))
            ++count;
    }
    return count;
}

void RemotePageView::on_map() {
    Gtk::Widget::on_map();
    if (!std::exchange(m_drawing, true))
        m_page->setDrawing(true);
    // One scroll controller while the view is shown, as a person can only
    // scroll what is on screen.
    if (m_scroll)
        return;
    m_scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(m_scroll, "scroll",
                     G_CALLBACK(+[](GtkEventControllerScroll*, double dx, double dy, gpointer self) {
                         return gboolean(static_cast<RemotePageView*>(self)->scrolled(dx, dy));
                     }),
                     this);
    gtk_widget_add_controller(GTK_WIDGET(gobj()), m_scroll);
}

void RemotePageView::on_unmap() {
    if (m_scroll) {
        gtk_widget_remove_controller(GTK_WIDGET(gobj()), std::exchange(m_scroll, nullptr));
    }
    if (std::exchange(m_drawing, false))
        m_page->setDrawing(false);
    Gtk::Widget::on_unmap();
}

bool RemotePageView::scrolled(double dx, double dy) {
    const bool wheel =
        gtk_event_controller_scroll_get_unit(GTK_EVENT_CONTROLLER_SCROLL(m_scroll)) == GDK_SCROLL_UNIT_WHEEL;
    auto events = m_input.scrolled(dx, dy, wheel, viewSize(), m_page->metadata());
    if (!events)
        return false;
    send(std::move(*events));
    return true;
}

bool RemotePageView::keyPressed(unsigned keyval, unsigned keycode, Gdk::ModifierType state) {
    const char* name = gdk_keyval_name(keyval);
    auto result = m_input.keyPressed({keycode, name ? name : "", characters(keyval), modifierBits(state)});
    send(std::move(result.events));
    return result.consumed;
}

void RemotePageView::send(RemoteInput::Events events) {
    m_page->send(std::move(events));
}

void RemotePageView::remoteChanged(RemoteField field) {
    switch (field) {
    case RemoteField::Frame:
        ++m_frameSerial;
        updateState();
        queue_draw();
        break;
    case RemoteField::Problem:
        updateState();
        break;
    case RemoteField::Summary:
        updateState();
        updateAccessibleLabel();
        break;
    default:
        break;
    }
}

void RemotePageView::updateState() {
    const State now = state();
    const auto& summary = m_page->summary();
    m_waitingLabel.set_text("Waiting for " + (summary ? summary->name : std::string("the browser")) +
                            "\u2026");
    m_waiting.set_visible(now == State::Waiting);
    m_spinner.set_spinning(now == State::Waiting);
    if (now == State::Problem) {
        // The description is markup: the problem's text is shown as it is.
        const Platform::GOwnedString escaped(g_markup_escape_text(m_page->problem()->c_str(), -1));
        if (m_status)
            adw_status_page_set_description(ADW_STATUS_PAGE(m_status), escaped.get());
    }
    if (m_status)
        gtk_widget_set_visible(m_status, now == State::Problem);
}

void RemotePageView::updateAccessibleLabel() {
    const std::string title = m_page->title();
    const auto& summary = m_page->summary();
    m_accessibleLabel = (title.empty() ? std::string("Page") : title) + ", on " +
                        (summary ? summary->name : std::string("another browser"));
    gtk_accessible_update_property(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   m_accessibleLabel.c_str(), -1);
}

void RemotePageView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* raw = snapshot->gobj();
    const float width = float(get_width());
    const float height = float(get_height());
    const GdkRGBA fill{0, 0, 0, 0.04f};
    graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, width, height);
    gtk_snapshot_append_color(raw, &fill, &area);

    const auto& frame = m_page->frame();
    if (frame) {
        if (m_textureSerial != m_frameSerial || !m_texture) {
            // The texture shares the page's pixels; they stay alive as long as it does.
            auto* keep = new std::shared_ptr<const std::vector<uint8_t>>(frame->pixels());
            auto bytes = Platform::adoptGRef(
                g_bytes_new_with_free_func((*keep)->data(), (*keep)->size(), releaseBytes, keep));
            m_texture = Platform::adoptGRef(gdk_memory_texture_new(
                frame->width(), frame->height(), GDK_MEMORY_R8G8B8, bytes.get(), frame->stride()));
            m_textureSerial = m_frameSerial;
        }
        if (m_drawnSerial != m_frameSerial) {
            m_drawnSerial = m_frameSerial;
            ++m_drawnFrames;
            m_page->frameDrawn();
        }
        const auto rect = frameRect();
        graphene_rect_t bounds =
            GRAPHENE_RECT_INIT(float(rect.x), float(rect.y), float(rect.width), float(rect.height));
        gtk_snapshot_append_texture(raw, m_texture.get(), &bounds);
    }
    if (m_waiting.get_parent())
        snapshot_child(m_waiting, snapshot);
    if (m_status)
        gtk_widget_snapshot_child(GTK_WIDGET(gobj()), m_status, raw);
}

} // namespace Fenwix
