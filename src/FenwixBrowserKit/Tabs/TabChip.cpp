#include "FenwixBrowserKit/Tabs/TabChip.h"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/root.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/stylecontext.h>

#include <cmath>

#include "FenwixBrowserKit/Downloads/DownloadParts.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"

namespace Fenwix {
namespace {

constexpr const char* PrivateSymbol = "eye.slash.fill";
constexpr const char* CloseTabTitle = "Close Tab";
constexpr const char* CloseSymbol = "xmark";
constexpr const char* FallbackSymbol = "globe";
// The symbols draw at 16 points; the favicon's frame is smaller.
constexpr double SymbolSize = 16;
// libadwaita's dimmed text: the secondary colour.
constexpr double SecondaryAlpha = 0.55;

// A button to assistive technology, whose children are read as its one name.
void chipClassInit(void* klass, void*) {
    gtk_widget_class_set_accessible_role(GTK_WIDGET_CLASS(klass), GTK_ACCESSIBLE_ROLE_BUTTON);
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "tabchip");
}

GdkRGBA rgba(const Gdk::RGBA& colour, double alpha) {
    return GdkRGBA{colour.get_red(), colour.get_green(), colour.get_blue(),
                   static_cast<float>(colour.get_alpha() * alpha)};
}

Gdk::RGBA namedColour(Gtk::Widget& widget, const char* name, double red, double green, double blue) {
    Gdk::RGBA colour;
    if (widget.get_style_context()->lookup_color(name, colour))
        return colour;
    colour.set_rgba(red, green, blue, 1);
    return colour;
}

} // namespace

void installTabStyles() {
    addDisplayStyle(".fenwix-tab-strip { background-color: @headerbar_bg_color; }"
                    ".fenwix-tab-private { color: rgb(175, 82, 222); }"
                    ".fenwix-tab-title { font-size: 0.92em; }"
                    ".fenwix-tab-close { min-width: 16px; min-height: 16px; padding: 1px; }");
}

void releaseSoon(Gtk::Widget& child) {
    // A window keeps its focus widget even after it leaves the window, and
    // keys sent to a widget outside the window reach none of its shortcuts.
    if (auto* root = child.get_root()) {
        Gtk::Widget* focus = root->get_focus();
        if (focus && (focus == &child || focus->is_ancestor(child)))
            root->unset_focus();
    }
    Platform::postToMain([kept = Platform::retainGRef(G_OBJECT(child.gobj()))] {});
}

// ---- ScaledBin -----------------------------------------------------------

ScaledBin::ScaledBin(Gtk::Widget& child, double scale) : m_child(child), m_scale(scale) {
    m_child.set_parent(*this);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    signal_destroy().connect([this] {
        if (m_child.get_parent())
            m_child.unparent();
    });
}

ScaledBin::~ScaledBin() {
    if (m_child.get_parent())
        m_child.unparent();
}

Gtk::SizeRequestMode ScaledBin::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ScaledBin::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                              int& minimumBaseline, int& naturalBaseline) const {
    int childMinimum = 0, childNatural = 0, ignored = 0;
    m_child.measure(orientation, -1, childMinimum, childNatural, ignored, ignored);
    minimum = static_cast<int>(std::ceil(childMinimum * m_scale));
    natural = std::max(minimum, static_cast<int>(std::ceil(childNatural * m_scale)));
    minimumBaseline = naturalBaseline = -1;
}

void ScaledBin::size_allocate_vfunc(int width, int height, int) {
    // The child gets the room it would have unscaled and is drawn scaled about the centre.
    const int childWidth = static_cast<int>(std::round(width / m_scale));
    const int childHeight = static_cast<int>(std::round(height / m_scale));
    graphene_point_t offset{static_cast<float>((width - childWidth * m_scale) / 2),
                            static_cast<float>((height - childHeight * m_scale) / 2)};
    GskTransform* transform = gsk_transform_translate(nullptr, &offset);
    transform = gsk_transform_scale(transform, static_cast<float>(m_scale), static_cast<float>(m_scale));
    gtk_widget_allocate(m_child.gobj(), childWidth, childHeight, -1, transform);
}

// ---- TabChip -------------------------------------------------------------

TabChip::TabChip(std::shared_ptr<WebKitPage> page, bool active, bool closable, std::function<void()> select,
                 std::function<void()> close)
    : Glib::ObjectBase("FenwixTabChip"), Glib::ExtraClassInit(chipClassInit), Gtk::Widget(),
      m_page(std::move(page)), m_active(active), m_closable(closable), m_select(std::move(select)),
      m_closeAction(std::move(close)), m_favicon(SymbolIcons::iconName(FallbackSymbol)),
      m_faviconBin(m_favicon, TabModel::FaviconSize / SymbolSize) {
    installDevBrowserStyles();
    installTabStyles();
    set_focusable(true);
    set_valign(Gtk::Align::CENTER);

    m_content.set_margin_start(10);
    m_content.set_margin_end(10);
    m_content.set_margin_top(5);
    m_content.set_margin_bottom(5);
    m_content.set_parent(*this);

    m_private.set_from_icon_name(SymbolIcons::iconName(PrivateSymbol));
    m_private.set_pixel_size(12);
    m_private.add_css_class("fenwix-tab-private");
    m_private.set_tooltip_text(TabModel::PrivateTabHelp);
    m_spinner.set_size_request(12, 12);
    m_spinner.set_valign(Gtk::Align::CENTER);
    m_favicon.set_size_request(static_cast<int>(SymbolSize), static_cast<int>(SymbolSize));
    m_title.set_ellipsize(Pango::EllipsizeMode::END);
    m_title.set_single_line_mode(true);
    m_title.set_xalign(0);
    m_title.set_hexpand(true);
    m_title.add_css_class("fenwix-tab-title");
    m_close.set_icon_name(SymbolIcons::iconName(CloseSymbol));
    m_close.add_css_class("flat");
    m_close.add_css_class("circular");
    m_close.add_css_class("fenwix-tab-close");
    m_close.set_valign(Gtk::Align::CENTER);
    m_close.set_focus_on_click(false);
    setAccessibleLabel(m_close, CloseTabTitle);
    m_close.signal_clicked().connect([this] {
        if (m_look.closeButton && m_closeAction)
            m_closeAction();
    });

    m_content.append(m_private);
    m_content.append(m_agentBin);
    m_content.append(m_spinner);
    m_content.append(m_faviconBin);
    m_content.append(m_title);
    m_content.append(m_close);

    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_released().connect([this](int presses, double, double) {
        if (presses == 1 && m_select)
            m_select();
    });
    add_controller(click);
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { setHovering(true); });
    motion->signal_leave().connect([this] { setHovering(false); });
    add_controller(motion);
    auto keys = Gtk::ShortcutController::create();
    keys->add_shortcut(
        Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string("Return|KP_Enter|space"),
                              Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                  if (m_select)
                                      m_select();
                                  return true;
                              })));
    add_controller(keys);

    m_pageConnection = m_page->signalChanged().connect(sigc::mem_fun(*this, &TabChip::pageChanged));
    // A managed chip is disposed before its C++ side goes: its child leaves then.
    signal_destroy().connect([this] {
        if (m_content.get_parent())
            m_content.unparent();
    });
    refresh();
}

TabChip::~TabChip() {
    if (m_content.get_parent())
        m_content.unparent();
}

void TabChip::setActive(bool active) {
    if (active == m_active)
        return;
    m_active = active;
    refresh();
}

void TabChip::setClosable(bool closable) {
    if (closable == m_closable)
        return;
    m_closable = closable;
    refresh();
}

void TabChip::setHovering(bool hovering) {
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    refresh();
}

void TabChip::pageChanged(PageField field) {
    switch (field) {
    case PageField::Favicon:
        m_faviconStale = true;
        refresh();
        break;
    case PageField::Title:
    case PageField::Url:
    case PageField::IsLoading:
    case PageField::IsPrivate:
    case PageField::AgentStatus:
        refresh();
        break;
    default:
        break;
    }
}

TabModel::ChipState TabChip::state() const {
    TabModel::ChipState state;
    state.title = m_page->title();
    state.url = m_page->url();
    state.isPrivate = m_page->isPrivate();
    state.isLoading = m_page->isLoading();
    state.hasFavicon = m_page->favicon().has_value();
    state.status = m_page->activity().agentStatus();
    state.active = m_active;
    state.closable = m_closable;
    state.hovering = m_hovering;
    return state;
}

void TabChip::refresh() {
    const auto look = TabModel::chipLook(state());
    if (look.mark == TabModel::StatusMark::Agent)
        m_agentMark.update(m_page->activity().agentStatus(), true, false);
    // Decoding the icon is the dearest step: only for new bytes or a mark that comes back.
    if (look.mark == TabModel::StatusMark::Favicon &&
        (m_faviconStale || !m_shown || m_look.mark != TabModel::StatusMark::Favicon)) {
        m_favicon.setData(m_page->favicon());
        m_faviconStale = false;
    }
    if (m_shown && look == m_look)
        return;
    const bool redraw = !m_shown || look.filled != m_look.filled || look.border != m_look.border;
    m_shown = true;
    m_look = look;
    ++m_restyles;

    if (m_title.get_text().raw() != look.title)
        m_title.set_text(look.title);
    if (look.titlePrimary)
        m_title.remove_css_class("dim-label");
    else
        m_title.add_css_class("dim-label");
    m_private.set_visible(look.privateMark);
    m_agentBin.set_visible(look.mark == TabModel::StatusMark::Agent);
    m_spinner.set_visible(look.mark == TabModel::StatusMark::Spinner);
    m_spinner.set_spinning(look.mark == TabModel::StatusMark::Spinner);
    m_faviconBin.set_visible(look.mark == TabModel::StatusMark::Favicon);
    m_close.set_visible(look.closeButton);

    setAccessibleLabel(*this, look.accessibleLabel);
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_SELECTED, look.selected, -1);
    if (redraw)
        queue_draw();
}

Gtk::SizeRequestMode TabChip::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

void TabChip::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                            int& minimumBaseline, int& naturalBaseline) const {
    m_content.measure(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // Wide titles are cut at the tail; short ones still get the minimum.
        natural = TabModel::clampChipWidth(natural);
        minimum = std::clamp(minimum, TabModel::ChipMinimumWidth, natural);
    }
}

void TabChip::size_allocate_vfunc(int width, int height, int baseline) {
    m_content.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

void TabChip::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* raw = snapshot->gobj();
    const float width = static_cast<float>(get_width());
    const float height = static_cast<float>(get_height());
    GskRoundedRect shape;
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, width, height);
    gsk_rounded_rect_init_from_rect(&shape, &bounds, TabModel::ChipRadius);

    if (m_look.filled) {
        // libadwaita names the window's background "window_bg_color"; GTK's
        // own themes only "theme_bg_color", and a light constant under a dark
        // theme would leave the title unreadable.
        Gdk::RGBA fill;
        if (!get_style_context()->lookup_color("window_bg_color", fill))
            fill = namedColour(*this, "theme_bg_color", 0.98, 0.98, 0.98);
        const GdkRGBA colour = rgba(fill, 1);
        gtk_snapshot_push_rounded_clip(raw, &shape);
        gtk_snapshot_append_color(raw, &colour, &shape.bounds);
        gtk_snapshot_pop(raw);
    }

    const auto& border = m_look.border;
    if (border.colour != TabModel::ChipBorder::Colour::Clear) {
        Gdk::RGBA base;
        double alpha = border.opacity;
        switch (border.colour) {
        case TabModel::ChipBorder::Colour::Tint:
            base.set_rgba(border.tint->red, border.tint->green, border.tint->blue, 1);
            break;
        case TabModel::ChipBorder::Colour::Accent:
            base = namedColour(*this, "accent_color", 0.21, 0.52, 0.89);
            break;
        default:
            base = get_style_context()->get_color();
            alpha *= SecondaryAlpha;
            break;
        }
        const GdkRGBA colour = rgba(base, alpha);
        const float line = static_cast<float>(border.width);
        const float widths[4] = {line, line, line, line};
        const GdkRGBA colours[4] = {colour, colour, colour, colour};
        gtk_snapshot_append_border(raw, &shape, widths, colours);
    }
    snapshot_child(m_content, snapshot);
}

} // namespace Fenwix
