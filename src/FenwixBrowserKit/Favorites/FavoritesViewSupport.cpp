#include "FenwixBrowserKit/Favorites/FavoritesViewSupport.h"

#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "FenwixBrowserKit/Stores/AddressSuggestions.h"

namespace Fenwix::FavoritesViewSupport {

namespace {

constexpr const char* FavoritesCss = R"(
.favorite-starred { color: #e5a50a; }
.favorites-bar { border-bottom: 1px solid alpha(currentColor, 0.15); }
.favorites-bar .favorite-target { background: alpha(@accent_bg_color, 0.25); border-radius: 6px; }
.favorites-bar .favorite-end.favorite-target { background: alpha(@accent_bg_color, 0.15); border-radius: 0; }
.favorites-folder-icon { color: @accent_color; }
)";

std::string stringOf(const Glib::VariantBase& value) {
    if (!value.gobj() || !value.is_of_type(Glib::VARIANT_TYPE_STRING))
        return "";
    return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
}

} // namespace

void addStyle(Gtk::Widget& widget) {
    static Glib::RefPtr<Gtk::CssProvider> provider = [] {
        auto p = Gtk::CssProvider::create();
        p->load_from_data(FavoritesCss);
        return p;
    }();
    Gtk::StyleContext::add_provider_for_display(widget.get_display(), provider,
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

std::optional<std::vector<uint8_t>> iconData(AddressSuggestions* suggestions,
                                             const std::optional<std::string>& url) {
    if (!suggestions || !url)
        return std::nullopt;
    auto data = suggestions->icon(url);
    if (!data)
        return std::nullopt;
    return std::vector<uint8_t>(data->begin(), data->end());
}

Glib::RefPtr<Gio::MenuItem> targetItem(const std::string& label, const std::string& action,
                                       const std::string& target) {
    auto item = Gio::MenuItem::create(label, "");
    item->set_action_and_target(action, Glib::Variant<Glib::ustring>::create(target));
    return item;
}

void activateIn(const Glib::RefPtr<Gio::SimpleActionGroup>& actions, const std::string& name,
                const std::optional<std::string>& target) {
    if (target)
        actions->activate_action(name, Glib::Variant<Glib::ustring>::create(*target));
    else
        actions->activate_action(name);
}

Glib::RefPtr<Gio::SimpleAction> addStringAction(const Glib::RefPtr<Gio::SimpleActionGroup>& actions,
                                                const std::string& name,
                                                std::function<void(const std::string&)> run) {
    return actions->add_action_with_parameter(
        name, Glib::VARIANT_TYPE_STRING,
        [run = std::move(run)](const Glib::VariantBase& v) { run(stringOf(v)); });
}

// Removes and so releases every child of a box.
void clear(Gtk::Box& box) {
    while (auto* child = box.get_first_child())
        box.remove(*child);
}

// An image of a themed icon (Gtk::Image's string constructor reads a file).
Gtk::Image* symbolImage(const std::string& iconName) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(iconName);
    return image;
}

} // namespace Fenwix::FavoritesViewSupport
