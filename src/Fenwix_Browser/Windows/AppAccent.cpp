#include "Fenwix_Browser/Windows/AppAccent.h"

#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>

#include <cmath>
#include <cstdio>
#include <numbers>

#include "Fenwix_Browser/Windows/FailedWriteAlert.h"
#include "Platform/Settings.h"

namespace Fenwix {

namespace {

std::string hex(AccentColor color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", color.red, color.green, color.blue);
    return text;
}

AccentChoice storedChoice(const Platform::Settings& settings) {
    return Accent::stored(settings.get<std::string>(Accent::SettingsKey));
}

// libadwaita's own accent, which `System` leaves in place (its blue 3 when the theme names none).
Gdk::RGBA themeAccent(Gtk::Widget& widget) {
    Gdk::RGBA color;
    if (!widget.get_style_context()->lookup_color("accent_bg_color", color))
        color.set_rgba(0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0);
    return color;
}

void circle(const Cairo::RefPtr<Cairo::Context>& cr, double centre, double radius) {
    cr->begin_new_sub_path();
    cr->arc(centre, centre, radius, 0, 2 * std::numbers::pi);
}

} // namespace

std::string AppAccent::css(AccentChoice choice) {
    const auto color = Accent::color(choice);
    if (!color)
        return {};
    const std::string value = hex(*color);
    return "@define-color accent_color " + value + ";\n" + "@define-color accent_bg_color " + value + ";\n" +
           "@define-color accent_fg_color " + hex(Accent::foreground(*color)) + ";\n";
}

AppAccent::AppAccent(Platform::Settings& settings)
    : m_settings(settings), m_provider(Gtk::CssProvider::create()) {
    m_watch = m_settings.observe(Accent::SettingsKey, [this] { apply(); });
    apply();
}

AppAccent::~AppAccent() {
    if (m_installed)
        if (auto display = Gdk::Display::get_default())
            Gtk::StyleContext::remove_provider_for_display(display, m_provider);
}

void AppAccent::apply() {
    m_current = storedChoice(m_settings);
    auto display = Gdk::Display::get_default();
    if (!display)
        return;
    const std::string sheet = css(m_current);
    if (sheet.empty()) {
        if (m_installed)
            Gtk::StyleContext::remove_provider_for_display(display, m_provider);
        m_installed = false;
        return;
    }
    // Loading into the installed provider restyles every widget of the display at once.
    m_provider->load_from_data(sheet);
    if (!m_installed)
        Gtk::StyleContext::add_provider_for_display(display, m_provider,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    m_installed = true;
}

AccentPicker::AccentPicker(Platform::Settings& settings, int size)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8), m_settings(settings), m_size(size) {
    set_margin_top(4);
    set_margin_bottom(4);
    set_valign(Gtk::Align::CENTER);
    auto divider = [this] {
        auto* line = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::VERTICAL);
        line->set_size_request(-1, 18);
        line->set_valign(Gtk::Align::CENTER);
        append(*line);
    };
    addSwatch(AccentChoice::System);
    divider();
    for (auto choice :
         {AccentChoice::Kiwi, AccentChoice::Grape, AccentChoice::Teal, AccentChoice::Berry,
          AccentChoice::Dandelion, AccentChoice::Orange, AccentChoice::Glacier, AccentChoice::Flame})
        addSwatch(choice);
    divider();
    for (auto choice : {AccentChoice::Blue, AccentChoice::Purple, AccentChoice::Pink, AccentChoice::Red,
                        AccentChoice::Green, AccentChoice::Graphite})
        addSwatch(choice);
    auto mark = [this] {
        const AccentChoice chosen = selected();
        for (size_t i = 0; i < m_swatches.size(); ++i) {
            m_swatches[i]->get_child()->queue_draw();
            gtk_accessible_update_state(GTK_ACCESSIBLE(m_swatches[i]->gobj()), GTK_ACCESSIBLE_STATE_SELECTED,
                                        m_choices[i] == chosen, -1);
        }
    };
    m_watch = m_settings.observe(Accent::SettingsKey, mark);
    mark();
}

AccentPicker::~AccentPicker() = default;

AccentChoice AccentPicker::selected() const {
    return storedChoice(m_settings);
}

void AccentPicker::addSwatch(AccentChoice choice) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->add_css_class("flat");
    button->add_css_class("circular");
    button->set_has_frame(false);
    auto* area = Gtk::make_managed<Gtk::DrawingArea>();
    area->set_content_width(m_size);
    area->set_content_height(m_size);
    area->set_halign(Gtk::Align::CENTER);
    area->set_valign(Gtk::Align::CENTER);
    area->set_draw_func([this, choice, area](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        const double size = std::min(width, height);
        const double centre = size / 2;
        if (auto color = Accent::color(choice)) {
            cr->set_source_rgb(color->red / 255.0, color->green / 255.0, color->blue / 255.0);
            circle(cr, centre, centre);
            cr->fill();
        } else {
            // The system's accent, faint, inside a dashed edge of it.
            const Gdk::RGBA accent = themeAccent(*area);
            cr->set_source_rgba(accent.get_red(), accent.get_green(), accent.get_blue(), 0.2);
            circle(cr, centre, centre);
            cr->fill();
            cr->set_source_rgb(accent.get_red(), accent.get_green(), accent.get_blue());
            cr->set_line_width(1.5);
            cr->set_line_cap(Cairo::Context::LineCap::BUTT);
            cr->set_dash(std::vector<double>{2.5, 2.0}, 0);
            circle(cr, centre, centre - 0.75);
            cr->stroke();
            cr->unset_dash();
        }
        // The mark of the chosen swatch: a white ring inset by a sixth of the size.
        if (storedChoice(m_settings) == choice) {
            const double inset = size / 6;
            cr->set_source_rgb(1, 1, 1);
            cr->set_line_width(2.5);
            circle(cr, centre, centre - inset - 1.25);
            cr->stroke();
        }
        // A hairline on every swatch, so that light colours keep their edge.
        cr->set_source_rgba(0, 0, 0, 0.12);
        cr->set_line_width(0.5);
        circle(cr, centre, centre - 0.25);
        cr->stroke();
    });
    button->set_child(*area);
    const std::string title = Accent::title(choice);
    button->set_tooltip_text(title);
    gtk_accessible_update_property(GTK_ACCESSIBLE(button->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   title.c_str(), -1);
    button->signal_clicked().connect([this, choice] {
        // The chosen swatch chosen again stores the same value again.
        FailedWriteAlert::show(GTK_WIDGET(gobj()),
                               m_settings.set(Accent::SettingsKey, Accent::rawValue(choice)));
    });
    append(*button);
    m_swatches.push_back(button);
    m_choices.push_back(choice);
}

} // namespace Fenwix
