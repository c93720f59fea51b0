#include "Fenwix_Browser/Windows/PrivateBadge.h"

#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

namespace {

void installBadgeStyle() {
    // Purple on a quarter of purple, in a capsule.
    addDisplayStyle(".fenwix-private-badge { color: @purple_3; background-color: alpha(@purple_3, 0.25);"
                    " border-radius: 999px; padding: 3px 8px; font-weight: 600; }");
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
