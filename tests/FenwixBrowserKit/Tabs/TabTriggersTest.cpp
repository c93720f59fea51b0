#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <set>
#include <vector>

#include "FenwixBrowserKit/Tabs/TabModel.h"

namespace Fenwix::TabModel {
namespace {

// Every trigger is one GTK reads, and the bracket commands take the key with
// either name a layout gives it while Shift is held.
TEST(TabCommands, TriggersParse) {
    struct Case {
        Command command;
        const char* title;
        std::set<guint> keyvals;
        GdkModifierType modifiers;
    };
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const Case cases[] = {
        {Command::NewTab, "New Tab", {GDK_KEY_t}, ctrl},
        {Command::CloseTab, "Close Tab", {GDK_KEY_w}, ctrl},
        {Command::NewPrivateTab, "New Private Tab", {GDK_KEY_n}, ctrlShift},
        {Command::ReopenClosedTab, "Reopen Closed Tab", {GDK_KEY_t}, ctrlShift},
        {Command::Print, "Print", {GDK_KEY_p}, ctrl},
        {Command::NextTab, "Next Tab", {GDK_KEY_bracketright, GDK_KEY_braceright}, ctrlShift},
        {Command::PreviousTab, "Previous Tab", {GDK_KEY_bracketleft, GDK_KEY_braceleft}, ctrlShift},
    };
    ASSERT_EQ(commands().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.title);
        EXPECT_EQ(commands()[i].command, c.command);
        EXPECT_STREQ(commandEntry(c.command).title, c.title);
        GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(commandEntry(c.command).trigger);
        ASSERT_NE(trigger, nullptr);
        std::vector<GtkShortcutTrigger*> keys;
        if (GTK_IS_ALTERNATIVE_TRIGGER(trigger)) {
            keys.push_back(gtk_alternative_trigger_get_first(GTK_ALTERNATIVE_TRIGGER(trigger)));
            keys.push_back(gtk_alternative_trigger_get_second(GTK_ALTERNATIVE_TRIGGER(trigger)));
        } else {
            keys.push_back(trigger);
        }
        std::set<guint> keyvals;
        for (auto* key : keys) {
            ASSERT_TRUE(GTK_IS_KEYVAL_TRIGGER(key));
            keyvals.insert(gtk_keyval_trigger_get_keyval(GTK_KEYVAL_TRIGGER(key)));
            EXPECT_EQ(gtk_keyval_trigger_get_modifiers(GTK_KEYVAL_TRIGGER(key)), c.modifiers);
        }
        EXPECT_EQ(keyvals, c.keyvals);
        g_object_unref(trigger);
    }
}

} // namespace
} // namespace Fenwix::TabModel
