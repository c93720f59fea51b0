// The shortcuts window made from the command table: every key of the table
// once, under its menu or window, and its picture.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"
#include "Support/MainLoop.h"
#include "Support/WindowPicture.h"

namespace {

using namespace Fenwix;

void collect(GtkWidget* widget, std::multiset<std::pair<std::string, std::string>>& rows,
             std::set<std::string>& groups) {
    // The window's search page repeats every row outside the groups: the groups' rows count.
    if (GTK_IS_SHORTCUTS_SHORTCUT(widget) && gtk_widget_get_ancestor(widget, GTK_TYPE_SHORTCUTS_GROUP)) {
        char* title = nullptr;
        char* accelerator = nullptr;
        g_object_get(widget, "title", &title, "accelerator", &accelerator, nullptr);
        rows.emplace(title ? title : "", accelerator ? accelerator : "");
        g_free(title);
        g_free(accelerator);
    }
    if (GTK_IS_SHORTCUTS_GROUP(widget)) {
        char* title = nullptr;
        g_object_get(widget, "title", &title, nullptr);
        groups.insert(title ? title : "");
        g_free(title);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        collect(child, rows, groups);
}

TEST(ShortcutsWindow, ListsExactlyTheTablesKeysUnderTheirMenusAndWindows) {
    adw_init();
    std::unique_ptr<Gtk::ShortcutsWindow> window(makeShortcutsWindow());
    ASSERT_TRUE(window);
    window->present();
    TestSupport::runFor(std::chrono::milliseconds(300));

    std::multiset<std::pair<std::string, std::string>> shown;
    std::set<std::string> groups;
    collect(GTK_WIDGET(window->gobj()), shown, groups);

    std::multiset<std::pair<std::string, std::string>> table;
    std::set<std::string> wantedGroups;
    for (const auto& command : BrowserCommandTable::all()) {
        if (command.accels.empty())
            continue;
        std::string accels;
        for (auto accel : command.accels)
            accels += (accels.empty() ? "" : " ") + std::string(accel);
        table.emplace(std::string(command.label), accels);
        wantedGroups.insert(
            command.menu.empty()
                ? (command.scope == CommandScope::HelpWindow ? "In the Help Window" : "In a Browser Window")
                : std::string(command.menu));
    }
    EXPECT_EQ(shown, table);
    EXPECT_EQ(groups, wantedGroups);
    TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), "shortcuts-window.png");
    window->close();
}

} // namespace
