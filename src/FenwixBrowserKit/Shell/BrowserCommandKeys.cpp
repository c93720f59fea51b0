#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"

#include <gdk/gdk.h>
#include <glibmm/markup.h>
#include <gtkmm/accelerator.h>
#include <gtkmm/builder.h>
#include <gtkmm/shortcutswindow.h>

#include <utility>

namespace Fenwix {

namespace {

std::string escaped(std::string_view text) {
    return Glib::Markup::escape_text(Glib::ustring(std::string(text))).raw();
}

// The group a command's keys are shown in: its menu, or where its keys work.
std::string_view groupOf(const BrowserCommand& command) {
    if (!command.menu.empty())
        return command.menu;
    return command.scope == CommandScope::HelpWindow ? "In the Help Window" : "In a Browser Window";
}

} // namespace

std::string keyLabel(std::string_view accel) {
    guint key = 0;
    Gdk::ModifierType modifiers{};
    if (!Gtk::Accelerator::parse(Glib::ustring(std::string(accel)), key, modifiers) || key == 0)
        return {};
    std::string label;
    const std::pair<Gdk::ModifierType, const char*> names[] = {{Gdk::ModifierType::CONTROL_MASK, "Ctrl+"},
                                                               {Gdk::ModifierType::SHIFT_MASK, "Shift+"},
                                                               {Gdk::ModifierType::ALT_MASK, "Alt+"},
                                                               {Gdk::ModifierType::SUPER_MASK, "Super+"}};
    for (const auto& [mask, name] : names) {
        if ((modifiers & mask) == mask)
            label += name;
    }
    return label + Gtk::Accelerator::get_label(key, Gdk::ModifierType{}).raw();
}

std::string shortcutHelp(const std::string& text, CommandID command) {
    const auto& row = BrowserCommandTable::command(command);
    if (row.accels.empty())
        return text;
    const std::string label = keyLabel(row.accels.front());
    return label.empty() ? text : text + " (" + label + ")";
}

std::vector<Glib::ustring> commandAccels(const BrowserCommand& command) {
    std::vector<Glib::ustring> accels;
    for (auto accel : command.accels)
        accels.emplace_back(std::string(accel));
    return accels;
}

bool commandMatches(const BrowserCommand& command, unsigned keyval, Gdk::ModifierType state) {
    const auto mask = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK |
                      Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK;
    const guint lower = gdk_keyval_to_lower(keyval);
    for (auto accel : command.accels) {
        guint key = 0;
        Gdk::ModifierType modifiers{};
        if (Gtk::Accelerator::parse(Glib::ustring(std::string(accel)), key, modifiers) && key == lower &&
            (state & mask) == modifiers)
            return true;
    }
    return false;
}

std::string commandTrigger(const BrowserCommand& command) {
    std::string trigger;
    for (auto accel : command.accels) {
        if (!trigger.empty())
            trigger += '|';
        trigger += accel;
    }
    return trigger;
}

std::string shortcutsWindowUi() {
    std::string ui = "<interface>\n"
                     "  <object class=\"GtkShortcutsWindow\" id=\"shortcuts\">\n"
                     "    <property name=\"modal\">false</property>\n"
                     "    <child>\n"
                     "      <object class=\"GtkShortcutsSection\">\n"
                     "        <property name=\"section-name\">browser</property>\n"
                     "        <property name=\"max-height\">12</property>\n";
    std::string_view group;
    for (const auto& row : BrowserCommandTable::all()) {
        if (row.accels.empty())
            continue;
        if (groupOf(row) != group) {
            if (!group.empty())
                ui += "          </object>\n        </child>\n";
            group = groupOf(row);
            ui += "        <child>\n          <object class=\"GtkShortcutsGroup\">\n"
                  "            <property name=\"title\">" +
                  escaped(group) + "</property>\n";
        }
        std::string accels;
        for (auto accel : row.accels)
            accels += (accels.empty() ? "" : " ") + std::string(accel);
        ui += "            <child>\n              <object class=\"GtkShortcutsShortcut\">\n"
              "                <property name=\"title\">" +
              escaped(row.label) +
              "</property>\n"
              "                <property name=\"accelerator\">" +
              escaped(accels) + "</property>\n              </object>\n            </child>\n";
    }
    if (!group.empty())
        ui += "          </object>\n        </child>\n";
    ui += "      </object>\n    </child>\n  </object>\n</interface>\n";
    return ui;
}

Gtk::ShortcutsWindow* makeShortcutsWindow() {
    auto builder = Gtk::Builder::create_from_string(shortcutsWindowUi());
    auto* window = builder->get_object<Gtk::ShortcutsWindow>("shortcuts").get();
    // GTK draws a heading but gives the window no title: window lists and
    // screen readers would name it after the program.
    window->set_title(std::string(BrowserCommandTable::command(CommandID::KeyboardShortcuts).label));
    return window;
}

} // namespace Fenwix
