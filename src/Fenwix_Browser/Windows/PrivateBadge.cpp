#include "Fenwix_Browser/Windows/PrivateBadge.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "FenwixBrowserKit/views/SymbolIcons.h"

namespace Fenwix {

namespace {

void installBadgeStyle() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    if (installed || !display)
        return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    // Purple on a quarter of purple, in a capsule.
    provider->load_from_data(
        ".fenwix-private-badge { color: @purple_3; background-color: alpha(@purple_3, 0.25);"
        " border-radius: 999px; padding: 3px 8px; font-weight: 600; }");
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace

PrivateBadge::PrivateBadge() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4) {
    installBadgeStyle();
    add_css_class("fenwix-private-badge");
    add_css_class("caption");
    set_valign(Gtk::Align::CENTER);
    set_halign(Gtk::Align::START);
    set_hexpand(false);
    m_symbol.set_from_icon_name(SymbolIcons::iconName("eye.slash.fill"));
    m_label.set_text("Private");
    append(m_symbol);
    append(m_label);
    set_tooltip_text(Help);
}

} // namespace Fenwix
