#include "FenwixBrowserKit/Widgets/DisplayStyle.h"

#include <gdkmm/display.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include <set>
#include <string>

namespace Fenwix {

void addDisplayStyle(const char* css) {
    static std::set<std::string> added;
    auto display = Gdk::Display::get_default();
    if (!display || !added.insert(css).second)
        return;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(css);
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

} // namespace Fenwix
