#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include "Platform/MainContext.h"

// GTK starts after GoogleTest has read its flags, and not at all when the
// tests are only listed, so that test discovery works without a display.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Platform::markMainThread();
    if (!testing::GTEST_FLAG(list_tests)) {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
    return RUN_ALL_TESTS();
}
