#include "FenwixBrowserKit/Widgets/TextStyles.h"

#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

namespace Fenwix::TextStyles {

namespace {

constexpr const char* TextCss = R"css(
.callout { font-size: 0.92em; }
.subheadline { font-size: 0.88em; }
.caption2 { font-size: 0.75em; }
.medium { font-weight: 500; }
.semibold { font-weight: 600; }
.fenwix-image-placeholder { background-color: alpha(currentColor, 0.08); }
.fenwix-card-round16 { border-radius: 16px; }
.fenwix-card-round14 { border-radius: 14px; }
.fenwix-card-outline { border: 1px solid alpha(currentColor, 0.15); }
.fenwix-card-bar60 { background-color: alpha(currentColor, 0.06); }
.fenwix-card-bar50 { background-color: alpha(currentColor, 0.05); }
.fenwix-card-bar35 { background-color: alpha(currentColor, 0.035); }
.fenwix-slack-bar { background-color: alpha(currentColor, 0.1); border-radius: 2px; min-width: 4px; }
.fenwix-slack-image { border-radius: 6px; }
.fenwix-x-host { color: white; background-color: alpha(black, 0.6); border-radius: 4px; padding: 2px 6px; }
.fenwix-tint { color: @accent_color; }
.fenwix-notice { color: @warning_color; }
)css";

} // namespace

void install() {
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    if (installed || !display)
        return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(TextCss);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    installed = true;
}

} // namespace Fenwix::TextStyles
