#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include <cstdio>

#include "Platform/MainContext.h"

// The main of every test binary that needs a display. GTK starts only when
// tests run: listing them (test discovery) works without a display.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Platform::markMainThread();
    if (!testing::GTEST_FLAG(list_tests) && !gtk_init_check()) {
        std::fprintf(stderr, "These tests need a display: run them under xvfb-run.\n");
        return 1;
    }
    // gtkmm wraps GTK's objects only once its own types are registered.
    if (!testing::GTEST_FLAG(list_tests))
        Gtk::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
