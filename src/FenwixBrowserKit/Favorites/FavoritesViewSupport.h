#pragma once

// Pieces shared by the favorites views (bookmarks menu, star, bar, editor)
// and by nothing else.

#include <giomm/menuitem.h>
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Fenwix {

class AddressSuggestions;

namespace FavoritesViewSupport {

// Gives the widget's display the favorites views' style sheet.
void addStyle(Gtk::Widget& widget);
// The site icon the suggestion store keeps for `url`, if any.
std::optional<std::vector<uint8_t>> iconData(AddressSuggestions* suggestions,
                                             const std::optional<std::string>& url);
// A menu item running `action` with the string `target`.
Glib::RefPtr<Gio::MenuItem> targetItem(const std::string& label, const std::string& action,
                                       const std::string& target);
// Runs an action of `actions`, with a string target when one is given.
void activateIn(const Glib::RefPtr<Gio::SimpleActionGroup>& actions, const std::string& name,
                const std::optional<std::string>& target);
// Adds an action taking a string.
Glib::RefPtr<Gio::SimpleAction> addStringAction(const Glib::RefPtr<Gio::SimpleActionGroup>& actions,
                                                const std::string& name,
                                                std::function<void(const std::string&)> run);
// Removes and so releases every child of a box.
void clear(Gtk::Box& box);
// An image of a themed icon (Gtk::Image's string constructor reads a file).
Gtk::Image* symbolImage(const std::string& iconName);

} // namespace FavoritesViewSupport
} // namespace Fenwix
