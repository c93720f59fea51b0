#include "Fenwix_Browser/Windows/AppIcons.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>
#include <gio/gio.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/grid.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/window.h>

#include <cmath>
#include <numbers>
#include <system_error>

#include "Fenwix_Browser/Windows/FailedWriteAlert.h"
#include "Platform/GLibPtr.h"
#include "Platform/Settings.h"

namespace Fenwix {

namespace {

namespace fs = std::filesystem;

constexpr const char* InstalledResources = "../share/fenwix-browser";
constexpr int Preview = 64;
constexpr int RingGap = 3;

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double side,
                      double radius) {
    cr->begin_new_sub_path();
    cr->arc(x + side - radius, y + radius, radius, -std::numbers::pi / 2, 0);
    cr->arc(x + side - radius, y + side - radius, radius, 0, std::numbers::pi / 2);
    cr->arc(x + radius, y + side - radius, radius, std::numbers::pi / 2, std::numbers::pi);
    cr->arc(x + radius, y + radius, radius, std::numbers::pi, 3 * std::numbers::pi / 2);
    cr->close_path();
}

// Whether a session bus can be reached without starting one.
bool hasSessionBus() {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    std::error_code error;
    return fs::exists(fs::path(g_get_user_runtime_dir()) / "bus", error);
}

} // namespace

fs::path AppIcons::defaultResources() {
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error) {
        const fs::path installed = exe.parent_path() / InstalledResources;
        if (fs::exists(installed / "AppIconPreviews", error))
            return installed;
    }
    return FENWIX_APP_ICONS_BUILD_RESOURCES;
}

AppIcons::AppIcons(Platform::Settings& settings, fs::path resources, std::string applicationID)
    : m_settings(settings), m_resources(std::move(resources)), m_applicationID(std::move(applicationID)),
      m_iconName(m_applicationID) {}

bool AppIcons::apply(AppIconColor color) {
    if (color == AppIconColor::Kiwi) {
        m_iconName = m_applicationID;
        Gtk::Window::set_default_icon_name(m_iconName);
        return true;
    }
    const fs::path file = m_resources / "AppIcons" / (AppIcon::title(color) + ".png");
    Glib::RefPtr<Gdk::Pixbuf> image;
    try {
        image = Gdk::Pixbuf::create_from_file(file.string());
    } catch (const Glib::Error&) {
        return false;
    }
    if (!image)
        return false;
    // The icon theme finds the image under a name of its own, as an icon of
    // the "hicolor" theme that every theme falls back on, in a folder of its
    // own per colour: a folder is read when it joins the search path.
    const std::string name = m_applicationID + "." + AppIcon::rawValue(color);
    const fs::path base =
        fs::path(g_get_user_runtime_dir()) / "fenwix-browser-icons" / AppIcon::rawValue(color);
    const fs::path folder = base / "hicolor" / "256x256" / "apps";
    std::error_code error;
    fs::create_directories(folder, error);
    try {
        image->scale_simple(256, 256, Gdk::InterpType::BILINEAR)
            ->save((folder / (name + ".png")).string(), "png");
    } catch (const Glib::Error&) {
        return false;
    }
    auto display = Gdk::Display::get_default();
    if (!display)
        return false;
    if (m_searchPaths.insert(base.string()).second)
        Gtk::IconTheme::get_for_display(display)->add_search_path(base.string());
    m_iconName = name;
    Gtk::Window::set_default_icon_name(m_iconName);
    return true;
}

void AppIcons::announce() {
    if (!hasSessionBus())
        return;
    auto bus = Platform::adoptGRef(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus)
        return;
    g_dbus_connection_emit_signal(bus.get(), nullptr, ObjectPath, Interface, Member, nullptr, nullptr);
    // Out before the icon changes.
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
}

AppIcons::Selected AppIcons::select(AppIconColor color) {
    // Stored and announced whatever applying answers.
    Selected selected{m_settings.set(AppIcon::SettingsKey, AppIcon::rawValue(color))};
    announce();
    selected.applied = apply(color);
    return selected;
}

std::optional<fs::path> AppIcons::previewFile(AppIconColor color) const {
    fs::path file = m_resources / "AppIconPreviews" / (AppIcon::title(color) + ".png");
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

AppIconPicker::AppIconPicker(AppIcons& icons, Platform::Settings& settings)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), m_icons(icons), m_chosen(AppIcon::stored(settings)) {
    set_margin_top(4);
    set_margin_bottom(4);
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_column_spacing(12);
    grid->set_row_spacing(14);
    grid->set_column_homogeneous(true);
    int index = 0;
    for (auto color : AppIcon::All) {
        auto* tile = Gtk::make_managed<Gtk::Button>();
        tile->set_has_frame(false);
        tile->set_hexpand(true);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 7);
        auto* image = Gtk::make_managed<Gtk::DrawingArea>();
        image->set_content_width(Preview + 2 * RingGap);
        image->set_content_height(Preview + 2 * RingGap);
        image->set_halign(Gtk::Align::CENTER);
        Glib::RefPtr<Gdk::Pixbuf> preview;
        if (auto file = m_icons.previewFile(color)) {
            try {
                preview = Gdk::Pixbuf::create_from_file(file->string(), Preview, Preview, true);
            } catch (const Glib::Error&) {
            }
        }
        image->set_draw_func(
            [this, color, preview, image](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
                roundedRectangle(cr, RingGap, RingGap, Preview, 14);
                if (preview) {
                    cr->save();
                    cr->clip();
                    Gdk::Cairo::set_source_pixbuf(cr, preview, RingGap, RingGap);
                    cr->paint();
                    cr->restore();
                } else {
                    // No preview: a plain tile in the text colour stands in.
                    cr->set_source_rgba(0.5, 0.5, 0.5, 0.5);
                    cr->fill();
                }
                if (m_chosen == color) {
                    Gdk::RGBA accent;
                    if (!image->get_style_context()->lookup_color("accent_bg_color", accent))
                        accent.set_rgba(0x35 / 255.0, 0x84 / 255.0, 0xe4 / 255.0);
                    Gdk::Cairo::set_source_rgba(cr, accent);
                    cr->set_line_width(3);
                    // The ring's middle 1.5 outside the image's edge: its width lies in the gap.
                    roundedRectangle(cr, RingGap - 1.5, RingGap - 1.5, Preview + 3, 16 - 1.5);
                    cr->stroke();
                }
            });
        auto* caption = Gtk::make_managed<Gtk::Label>(AppIcon::title(color));
        caption->add_css_class("caption");
        m_captions.push_back(caption);
        caption->set_single_line_mode(true);
        box->append(*image);
        box->append(*caption);
        tile->set_child(*box);
        const std::string label = AppIcon::title(color) + " icon";
        gtk_accessible_update_property(GTK_ACCESSIBLE(tile->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       label.c_str(), -1);
        tile->signal_clicked().connect([this, color] { choose(color); });
        grid->attach(*tile, index % 4, index / 4);
        m_tiles.push_back(tile);
        ++index;
    }
    append(*grid);
    markChosen();
    m_failure.set_text(FailureText);
    m_failure.add_css_class("caption");
    m_failure.add_css_class("error");
    m_failure.set_halign(Gtk::Align::START);
    m_failure.set_visible(false);
    append(m_failure);
}

// The chosen tile's caption in the text colour, the others dimmed; the chosen tile is "selected".
void AppIconPicker::markChosen() {
    for (size_t i = 0; i < m_tiles.size(); ++i) {
        const bool chosen = AppIcon::All[i] == m_chosen;
        if (chosen)
            m_captions[i]->remove_css_class("dim-label");
        else
            m_captions[i]->add_css_class("dim-label");
        gtk_accessible_update_state(GTK_ACCESSIBLE(m_tiles[i]->gobj()), GTK_ACCESSIBLE_STATE_SELECTED, chosen,
                                    -1);
    }
}

void AppIconPicker::choose(AppIconColor color) {
    auto redraw = [this] {
        for (auto* tile : m_tiles) {
            auto* box = dynamic_cast<Gtk::Box*>(tile->get_child());
            if (box && box->get_first_child())
                box->get_first_child()->queue_draw();
        }
    };
    // The ring moves at once, before anything is stored.
    const AppIconColor previous = m_chosen;
    m_chosen = color;
    redraw();
    markChosen();
    const auto selected = m_icons.select(color);
    FailedWriteAlert::show(GTK_WIDGET(gobj()), selected.stored);
    m_failed = !selected.applied;
    if (m_failed)
        m_chosen = previous;
    m_failure.set_visible(m_failed);
    redraw();
    markChosen();
}

} // namespace Fenwix
