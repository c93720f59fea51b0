#include "FenwixBrowserKit/Shell/CloseKeys.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

namespace Fenwix {
namespace {

TEST(CloseKeysTest, DevToolsWindowClosesOnCtrlWAlone) {
    struct KeyCase {
        const char* name;
        unsigned keyval;
        unsigned state;
        bool closes;
    };
    const KeyCase keys[] = {
        {"Ctrl+W", GDK_KEY_w, GDK_CONTROL_MASK, true},
        {"Ctrl+W with a pointer button", GDK_KEY_w, GDK_CONTROL_MASK | GDK_BUTTON1_MASK, true},
        {"Ctrl+Shift+W", GDK_KEY_W, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false},
        {"Ctrl+Alt+W", GDK_KEY_w, GDK_CONTROL_MASK | GDK_ALT_MASK, false},
        {"Ctrl+Super+W", GDK_KEY_w, GDK_CONTROL_MASK | GDK_SUPER_MASK, false},
        {"Ctrl+W with Caps Lock", GDK_KEY_W, GDK_CONTROL_MASK | GDK_LOCK_MASK, false},
        {"W", GDK_KEY_w, 0, false},
        {"Ctrl+Q", GDK_KEY_q, GDK_CONTROL_MASK, false},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDevToolsCloseKey(c.keyval, c.state), c.closes);
    }
}

} // namespace
} // namespace Fenwix
