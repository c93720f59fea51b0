#include "FenwixBrowserKit/DevBrowser/AgentViews.h"

#include <gdkmm/display.h>
#include <giomm/themedicon.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "FenwixBrowserKit/Downloads/DownloadParts.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

constexpr const char* ClaudeClass = "fenwix-tint-claude";
constexpr const char* CodexClass = "fenwix-tint-codex";
constexpr double BottomRadius = 10;
constexpr double LineWidth = 3;

// The bottom-rounded rectangle of the border, inset by half the line so the
// stroke lies inside the page.
void borderPath(const Cairo::RefPtr<Cairo::Context>& cr, double width, double height, double inset) {
    const double l = inset, t = inset, r = width - inset, b = height - inset;
    const double radius = std::max(0.0, BottomRadius - inset);
    cr->begin_new_path();
    cr->move_to(l, t);
    cr->line_to(r, t);
    cr->line_to(r, b - radius);
    cr->arc(r - radius, b - radius, radius, 0, std::numbers::pi / 2);
    cr->line_to(l + radius, b);
    cr->arc(l + radius, b - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cr->close_path();
}

Gdk::RGBA tintColor(Gtk::Widget& widget, const std::optional<Tint>& tint) {
    Gdk::RGBA color;
    if (tint) {
        color.set_rgba(tint->red, tint->green, tint->blue, 1);
        return color;
    }
    if (widget.get_style_context()->lookup_color("accent_color", color))
        return color;
    color.set_rgba(0.21, 0.52, 0.89, 1);
    return color;
}

} // namespace

void installDevBrowserStyles() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    if (installed || !display)
        return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(
        ".fenwix-tint-claude { color: rgb(217, 120, 87); }"
        ".fenwix-tint-codex { color: rgb(59, 130, 245); }"
        ".fenwix-tint-accent { color: @accent_color; }"
        ".fenwix-connected { color: @success_color; }"
        "@keyframes fenwix-pulse { 0% { opacity: 1; } 50% { opacity: 0.3; } 100% { opacity: 1; } }"
        // A few pulses draw the eye; an endless one would redraw the window
        // for as long as the mark shows, and a person stops seeing it anyway.
        ".fenwix-pulse { animation: fenwix-pulse 1.2s ease-in-out 3; }"
        ".fenwix-review-banner { padding: 10px; background-color: alpha(@accent_bg_color, 0.12); }"
        ".fenwix-device-area { background-color: @shade_color; }"
        // The card's line is an outline inside its edge: a border would take
        // room from the page, which must show at exactly its size.
        ".fenwix-device-card { border-radius: 10px; outline: 1px solid @borders; outline-offset: -1px;"
        " box-shadow: 0 4px 12px rgba(0, 0, 0, 0.25); }"
        ".fenwix-load-error, .fenwix-page-stopped, .fenwix-page-unanswered { background-color: "
        "@window_bg_color; }");
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

const char* tintClass(const std::optional<Tint>& tint) {
    if (tint == agentTint("claude"))
        return ClaudeClass;
    if (tint == agentTint("codex"))
        return CodexClass;
    return "fenwix-tint-accent";
}

// ---- AgentStateMark ------------------------------------------------------

AgentStateMark::AgentStateMark() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0) {
    installDevBrowserStyles();
    set_size_request(16, 16);
    set_halign(Gtk::Align::CENTER);
    set_valign(Gtk::Align::CENTER);
    m_image.set_pixel_size(16);
    m_image.set_hexpand(true);
    m_arc.set_content_width(14);
    m_arc.set_content_height(14);
    m_arc.set_hexpand(true);
    m_arc.set_draw_func(sigc::mem_fun(*this, &AgentStateMark::drawArc));
    m_arc.signal_map().connect([this] { syncTurning(); });
    m_arc.signal_unmap().connect([this] { syncTurning(); });
    append(m_image);
    append(m_arc);
    // The menu around it carries the words.
    gtk_accessible_update_state(GTK_ACCESSIBLE(gobj()), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
    update(std::nullopt, false, false);
}

AgentStateMark::~AgentStateMark() {
    if (m_turn)
        g_source_remove(std::exchange(m_turn, 0));
}

void AgentStateMark::syncTurning() {
    const bool turning = m_mark.kind == AgentMark::Kind::Spinner && m_arc.get_mapped();
    if (turning == (m_turn != 0))
        return;
    if (!turning) {
        g_source_remove(std::exchange(m_turn, 0));
        return;
    }
    m_turn = g_timeout_add(
        TurnInterval,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<AgentStateMark*>(data);
            ++self->m_turns;
            self->m_arc.queue_draw();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void AgentStateMark::drawArc(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    const Gdk::RGBA color = m_arc.get_style_context()->get_color();
    const double size = std::min(width, height);
    const double line = std::max(1.5, size / 8);
    const double radius = (size - line) / 2;
    // Three quarters of a ring, a twelfth of a turn further at each step.
    const double start = (m_turns % 12) * std::numbers::pi / 6;
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), 0.25);
    cr->set_line_width(line);
    cr->arc(width / 2.0, height / 2.0, radius, 0, 2 * std::numbers::pi);
    cr->stroke();
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
    cr->set_line_cap(Cairo::Context::LineCap::ROUND);
    cr->arc(width / 2.0, height / 2.0, radius, start, start + 1.5 * std::numbers::pi);
    cr->stroke();
}

void AgentStateMark::update(const std::optional<AgentStatus>& status, bool connected, bool paused) {
    m_mark = agentMark(status, connected, paused);
    if (m_shown == m_mark)
        return;
    m_shown = m_mark;
    for (const char* c :
         {ClaudeClass, CodexClass, "fenwix-tint-accent", "fenwix-connected", "dim-label", "fenwix-pulse"}) {
        m_image.remove_css_class(c);
        m_arc.remove_css_class(c);
    }
    const bool spinning = m_mark.kind == AgentMark::Kind::Spinner;
    m_arc.set_visible(spinning);
    m_image.set_visible(!spinning);
    syncTurning();
    if (spinning) {
        m_arc.add_css_class(tintClass(m_mark.tint));
        m_arc.queue_draw();
        return;
    }
    m_image.set_from_icon_name(SymbolIcons::iconName(m_mark.symbol));
    switch (m_mark.kind) {
    case AgentMark::Kind::Paused:
        m_image.set_pixel_size(16);
        m_image.add_css_class("dim-label");
        break;
    case AgentMark::Kind::Dot:
        m_image.set_pixel_size(8);
        m_image.add_css_class(m_mark.green ? "fenwix-connected" : "dim-label");
        break;
    default:
        m_image.set_pixel_size(16);
        m_image.add_css_class(tintClass(m_mark.tint));
        if (m_mark.pulse)
            m_image.add_css_class("fenwix-pulse");
        break;
    }
}

// ---- AgentPageBorder -----------------------------------------------------

AgentPageBorder::AgentPageBorder() {
    installDevBrowserStyles();
    set_transition_type(Gtk::RevealerTransitionType::CROSSFADE);
    set_transition_duration(250);
    set_can_target(false);
    set_hexpand(true);
    set_vexpand(true);
    m_area.set_can_target(false);
    m_area.set_hexpand(true);
    m_area.set_vexpand(true);
    m_area.set_draw_func(sigc::mem_fun(*this, &AgentPageBorder::draw));
    m_bar.set_can_target(false);
    m_bar.set_valign(Gtk::Align::START);
    m_bar.set_content_height(static_cast<int>(Sweep::Height));
    m_bar.set_margin_start(3);
    m_bar.set_margin_end(3);
    m_bar.set_margin_top(3);
    m_bar.set_draw_func(sigc::mem_fun(*this, &AgentPageBorder::drawBar));
    m_bar.set_visible(false);
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_bar.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   "Agent working", -1);
    m_stack.set_can_target(false);
    m_stack.set_child(m_area);
    m_stack.add_overlay(m_bar);
    set_child(m_stack);
    set_reveal_child(false);
    // A hidden border takes no room and draws nothing; the revealer keeps it
    // shown only while it fades.
    property_child_revealed().signal_changed().connect([this] {
        if (!get_child_revealed() && !get_reveal_child())
            set_visible(false);
    });
    set_visible(false);
    m_bar.signal_unmap().connect([this] { stopTicking(); });
    m_bar.signal_map().connect([this] {
        if (m_show == BorderShow::BorderAndBar)
            startTicking();
    });
}

AgentPageBorder::~AgentPageBorder() {
    stopTicking();
}

void AgentPageBorder::update(const std::optional<AgentStatus>& status) {
    const BorderShow show = borderShow(status);
    auto tint = statusTint(status);
    if (show == m_show && tint == m_tint)
        return;
    m_tint = tint;
    if (show != BorderShow::None)
        m_show = show;
    if (show == BorderShow::None) {
        // Keep drawing the last border while it fades out, without the bar.
        if (m_show == BorderShow::BorderAndBar)
            m_show = BorderShow::Border;
        stopTicking();
        m_bar.set_visible(false);
        set_reveal_child(false);
        m_show = BorderShow::None;
        return;
    }
    set_visible(true);
    set_reveal_child(true);
    m_bar.set_visible(show == BorderShow::BorderAndBar);
    if (show == BorderShow::BorderAndBar && m_bar.get_mapped())
        startTicking();
    else if (show != BorderShow::BorderAndBar)
        stopTicking();
    m_area.queue_draw();
    m_bar.queue_draw();
}

void AgentPageBorder::startTicking() {
    if (m_tick)
        return;
    m_tick = g_timeout_add(
        SweepInterval,
        [](gpointer data) -> gboolean {
            static_cast<AgentPageBorder*>(data)->m_bar.queue_draw();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void AgentPageBorder::stopTicking() {
    if (!m_tick)
        return;
    g_source_remove(std::exchange(m_tick, 0));
}

void AgentPageBorder::draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    if (width <= 0 || height <= 0)
        return;
    const Gdk::RGBA color = tintColor(m_area, m_tint);
    const double r = color.get_red(), g = color.get_green(), b = color.get_blue();
    // The glow: ever wider strokes at a low opacity, so that they add up to a
    // soft edge fading into the page (about 6 points of blur at 0.6).
    for (int i = 6; i >= 1; --i) {
        cr->set_source_rgba(r, g, b, 0.6 / 6);
        cr->set_line_width(LineWidth + 2.0 * i);
        borderPath(cr, width, height, LineWidth / 2);
        cr->stroke();
    }
    cr->set_source_rgba(r, g, b, 1);
    cr->set_line_width(LineWidth);
    borderPath(cr, width, height, LineWidth / 2);
    cr->stroke();
}

void AgentPageBorder::drawBar(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
    ++m_frames;
    if (width <= 0 || height <= 0 || m_show != BorderShow::BorderAndBar)
        return;
    const Gdk::RGBA color = tintColor(m_bar, m_tint);
    const double r = color.get_red(), g = color.get_green(), b = color.get_blue();
    const double w = width, h = height;
    cr->rectangle(0, 0, w, h);
    cr->clip();
    cr->set_source_rgba(r, g, b, 0.18);
    cr->paint();
    // Every bar reads the same clock, so all of them are in the same phase.
    const double t = Sweep::referenceTime(static_cast<double>(g_get_real_time()) / 1e6);
    const double segment = Sweep::segmentWidth(w);
    const double left = Sweep::segmentOffset(w, Sweep::phase(t, Sweep::Duration));
    const double radius = h / 2;
    cr->set_source_rgba(r, g, b, 1);
    cr->begin_new_path();
    cr->arc(left + radius, radius, radius, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
    cr->arc(left + segment - radius, radius, radius, -std::numbers::pi / 2, std::numbers::pi / 2);
    cr->close_path();
    cr->fill();
}

// ---- AgentMenu -----------------------------------------------------------

AgentMenu::AgentMenu(WebKitPage& page, AgentPause& pause) : m_page(page), m_pause(pause) {
    set_child(m_mark);
    set_always_show_arrow(false);
    set_has_frame(false);
    m_actions = Gio::SimpleActionGroup::create();
    m_pauseAction = Gio::SimpleAction::create_bool("pause", m_pause.isPaused());
    m_pauseAction->signal_activate().connect(
        [this](const Glib::VariantBase&) { m_pause.setPaused(!m_pause.isPaused()); });
    m_actions->add_action(m_pauseAction);
    insert_action_group("agents", m_actions);
    m_menu = Gio::Menu::create();
    set_menu_model(m_menu);
    m_pageConnection = m_page.signalChanged().connect([this](PageField field) {
        if (field == PageField::AgentStatus || field == PageField::AgentConnected)
            sync();
    });
    m_pauseConnection = m_pause.signalChanged().connect([this] { sync(); });
    sync();
}

AgentMenu::~AgentMenu() = default;

void AgentMenu::sync() {
    const bool paused = m_pause.isPaused();
    // The mark gets no status while agents are paused.
    const std::optional<AgentStatus> status = paused ? std::nullopt : m_page.activity().agentStatus();
    m_mark.update(status, m_page.activity().agentConnected(), paused);
    m_content = agentMenuContent(paused, m_page.activity().agentStatus(), m_page.activity().agentConnected());
    m_pauseAction->change_state(Glib::Variant<bool>::create(paused));
    set_tooltip_text(m_content.statusLine);
    setAccessibleLabel(*this, m_content.statusLine);
    if (m_builtFor == m_content)
        return;
    m_builtFor = m_content;
    m_menu->remove_all();
    auto lines = Gio::Menu::create();
    // Items without an action are shown insensitive: they only inform.
    lines->append_item(Gio::MenuItem::create(m_content.statusItemLabel, ""));
    if (m_content.noteItemLabel)
        lines->append_item(Gio::MenuItem::create(*m_content.noteItemLabel, ""));
    m_menu->append_section(lines);
    auto controls = Gio::Menu::create();
    auto pauseItem = Gio::MenuItem::create("Pause Agents", "agents.pause");
    pauseItem->set_icon(Gio::ThemedIcon::create(SymbolIcons::iconName("pause.circle")));
    controls->append_item(pauseItem);
    m_menu->append_section(controls);
}

// ---- ReviewBanner --------------------------------------------------------

ReviewBanner::ReviewBanner(std::function<void()> done)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8), m_doneAction(std::move(done)) {
    installDevBrowserStyles();
    add_css_class("fenwix-review-banner");
    set_valign(Gtk::Align::START);
    m_icon.set_from_icon_name(SymbolIcons::iconName("eye.fill"));
    m_icon.add_css_class("fenwix-tint-accent");
    m_icon.set_valign(Gtk::Align::START);
    m_heading.set_text("Review requested");
    m_heading.add_css_class("heading");
    m_heading.set_xalign(0);
    // The agent's words, as they came: never markup, and the user may copy them.
    m_note.set_use_markup(false);
    m_note.set_selectable(true);
    m_note.set_wrap(true);
    m_note.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_note.set_xalign(0);
    m_address.set_use_markup(false);
    m_address.add_css_class("caption");
    m_address.add_css_class("dim-label");
    m_address.set_xalign(0);
    m_address.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    m_text.set_hexpand(true);
    m_text.append(m_heading);
    m_text.append(m_note);
    m_text.append(m_address);
    m_done.set_label("Done");
    m_done.add_css_class("suggested-action");
    m_done.set_valign(Gtk::Align::START);
    m_done.signal_clicked().connect([this] {
        if (m_doneAction)
            m_doneAction();
    });
    append(m_icon);
    append(m_text);
    append(m_done);
}

void ReviewBanner::show(const PageActivity::Review& review) {
    m_note.set_text(review.note);
    m_address.set_text(reviewAddressLine(review.url));
}

// ---- AgentIndicator ------------------------------------------------------

AgentIndicator::AgentIndicator() {
    installDevBrowserStyles();
    update(false, std::nullopt);
}

void AgentIndicator::update(bool connected, const std::optional<std::string>& activity) {
    for (const char* c : {"fenwix-tint-accent", "fenwix-connected", "dim-label", "fenwix-pulse"})
        remove_css_class(c);
    if (activity) {
        set_from_icon_name(SymbolIcons::iconName("sparkles"));
        set_pixel_size(16);
        add_css_class(connected ? "fenwix-tint-accent" : "dim-label");
        add_css_class("fenwix-pulse");
    } else {
        set_from_icon_name(SymbolIcons::iconName("circle.fill"));
        set_pixel_size(8);
        add_css_class(connected ? "fenwix-connected" : "dim-label");
    }
    setAccessibleLabel(*this, connected ? "Agents connected" : "Agents not connected");
}

} // namespace Fenwix
