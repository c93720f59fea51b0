#include "FenwixBrowserKit/Shell/BrowserCommandTable.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtkmm/accelerator.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"

namespace Fenwix {
namespace {

using Key = std::pair<guint, Gdk::ModifierType>;

Key parsed(std::string_view accel) {
    guint key = 0;
    Gdk::ModifierType modifiers{};
    Gtk::Accelerator::parse(Glib::ustring(std::string(accel)), key, modifiers);
    return {key, modifiers};
}

// Which keys can meet in one window: the browser window sees the
// application's, its own and its widgets' keys; the help window sees its own
// first and then the application's.
std::string windowOf(CommandScope scope) {
    return scope == CommandScope::HelpWindow ? "help" : "browser";
}

TEST(BrowserCommandTable, EveryRowHasAMenuItemOrSaysWhyNot) {
    const auto& menus = BrowserCommandTable::menus();
    for (const auto& row : BrowserCommandTable::all()) {
        SCOPED_TRACE(std::string(row.action));
        EXPECT_FALSE(row.label.empty());
        if (row.menu.empty()) {
            EXPECT_FALSE(row.noMenu.empty()) << "neither a menu nor a reason";
        } else {
            EXPECT_TRUE(row.noMenu.empty()) << "a menu item needs no reason";
            EXPECT_NE(std::find(menus.begin(), menus.end(), row.menu), menus.end()) << row.menu;
        }
        // A key of a widget or of another window is no application action.
        const std::map<CommandScope, std::set<std::string_view>> prefixes{
            {CommandScope::Application, {"app"}},
            {CommandScope::Window, {"win"}},
            {CommandScope::WindowWidget, {"shell", "star"}},
            {CommandScope::HelpWindow, {"help"}}};
        EXPECT_TRUE(prefixes.at(row.scope).contains(BrowserCommandTable::actionPrefix(row)));
        EXPECT_EQ(&BrowserCommandTable::command(row.id), &row) << "one row per command";
        EXPECT_EQ(BrowserCommandTable::find(row.action), &row) << "one row per action";
        // A key cannot say which of the choices it picks; a choice is a submenu.
        if (row.kind == CommandKind::Choice) {
            EXPECT_TRUE(row.accels.empty()) << "a choice with a key";
            EXPECT_FALSE(row.menu.empty()) << "a choice outside the menus";
        }
    }
}

TEST(BrowserCommandTable, EveryKeyParsesAndMeansOneCommandInItsWindow) {
    std::map<std::pair<std::string, Key>, std::string_view> seen;
    std::map<Key, std::string_view> application;
    for (const auto& row : BrowserCommandTable::all()) {
        for (auto accel : row.accels) {
            SCOPED_TRACE(std::string(row.action) + " " + std::string(accel));
            const Key key = parsed(accel);
            ASSERT_NE(key.first, 0u) << "GTK cannot parse it";
            EXPECT_FALSE(keyLabel(accel).empty());
            // A letter as GTK matches it: the lower-case key with its modifiers.
            EXPECT_EQ(gdk_keyval_to_lower(key.first), key.first);
            auto [it, fresh] = seen.emplace(std::pair{windowOf(row.scope), key}, row.action);
            EXPECT_TRUE(fresh) << "also the key of " << it->second;
            if (row.scope == CommandScope::Application)
                application.emplace(key, row.action);
        }
    }
    // The help window's Back and Forward are the keys the application gives
    // the browser's Back and Forward: the help window takes them first.
    for (auto id : {CommandID::HelpBack, CommandID::HelpForward}) {
        const auto& row = BrowserCommandTable::command(id);
        EXPECT_TRUE(application.contains(parsed(row.accels.front()))) << row.action;
    }
}

TEST(BrowserCommandTable, KeyLabelsAndTooltipsNameCtrlFirst) {
    struct Case {
        const char* accel;
        const char* label;
    };
    const Case cases[] = {
        {"<Control><Shift>t", "Ctrl+Shift+T"},
        {"<Control><Alt>l", "Ctrl+Alt+L"},
        {"F5", "F5"},
        {"<Shift>F5", "Shift+F5"},
        {"<Alt>Left", "Alt+Left"},
        {"<Control>period", "Ctrl+."},
        {"<Control>question", "Ctrl+?"},
        {"Escape", "Escape"},
        {"no such key", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyLabel(c.accel), c.label) << c.accel;
    EXPECT_EQ(shortcutHelp("Open Fenwix", CommandID::OpenFenwix), "Open Fenwix (Ctrl+Shift+H)");
    EXPECT_EQ(shortcutHelp("Downloads", CommandID::Downloads), "Downloads (Ctrl+Alt+L)");
    EXPECT_EQ(shortcutHelp("Search & Sharing", CommandID::SearchSharing), "Search & Sharing");
}

std::string shippedPagePath() {
    return std::string(FENWIX_SOURCE_DIR) + "/resources/HelpDocs/keyboard-shortcuts.md";
}

// FENWIX_WRITE_SHORTCUTS_PAGE=1 writes the page anew after a change of the table.
TEST(BrowserCommandTable, TheShippedShortcutsPageIsTheOneMadeFromTheTable) {
    const std::string made = BrowserCommandTable::shortcutsPage(&keyLabel);
    if (const char* write = std::getenv("FENWIX_WRITE_SHORTCUTS_PAGE"); write && std::string(write) == "1") {
        std::ofstream(shippedPagePath()) << made;
    }
    std::ifstream in(shippedPagePath());
    ASSERT_TRUE(in) << shippedPagePath();
    std::stringstream shipped;
    shipped << in.rdbuf();
    EXPECT_EQ(shipped.str(), made) << "run this test with FENWIX_WRITE_SHORTCUTS_PAGE=1 to write it";

    // Exactly the table's keys: every one once, nothing else in backticks.
    std::multiset<std::string> listed;
    const std::regex code("`([^`]+)`");
    for (auto it = std::sregex_iterator(made.begin(), made.end(), code); it != std::sregex_iterator(); ++it)
        listed.insert((*it)[1]);
    std::multiset<std::string> table;
    for (const auto& row : BrowserCommandTable::all())
        for (auto accel : row.accels)
            table.insert(keyLabel(accel));
    EXPECT_EQ(listed, table);
    for (const auto& row : BrowserCommandTable::all()) {
        if (!row.accels.empty()) {
            EXPECT_NE(made.find("| " + std::string(row.label) + " |"), std::string::npos) << row.label;
        }
    }
}

} // namespace
} // namespace Fenwix
