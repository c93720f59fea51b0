#pragma once

#include <gdkmm/enums.h>
#include <glibmm/ustring.h>

#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Shell/BrowserCommandTable.h"

namespace Gtk {
class ShortcutsWindow;
class ShortcutController;
} // namespace Gtk

namespace Fenwix {

// How a key of the command table reads to a person: "Ctrl+Shift+T", "F5",
// "Alt+←". Ctrl comes first, as in most applications' menus (GTK's own label
// puts Shift first). Empty for a string GTK cannot parse.
std::string keyLabel(std::string_view accel);

// The help text of a control that a command's key also runs: "Open Fenwix
// (Ctrl+Shift+H)", naming the command's first key; the text alone when the
// command has none.
std::string shortcutHelp(const std::string& text, CommandID command);

// The command's keys as Gtk::Application::set_accels_for_action takes them.
std::vector<Glib::ustring> commandAccels(const BrowserCommand& command);

// Whether a key press (its key value and modifiers) is one of the command's keys.
bool commandMatches(const BrowserCommand& command, unsigned keyval, Gdk::ModifierType state);

// A shortcut trigger matching any of the command's keys.
std::string commandTrigger(const BrowserCommand& command);

// The shortcuts window's description for Gtk::Builder: one section, a group
// per menu and per window, a row per command with keys, each row's keys the
// table's.
std::string shortcutsWindowUi();

// A new shortcuts window made from the table (the caller owns and shows it).
Gtk::ShortcutsWindow* makeShortcutsWindow();

} // namespace Fenwix
