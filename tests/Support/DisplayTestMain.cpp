#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FenwixBrowserKit/views/WindowTeardown.h"
#include "Platform/MainContext.h"
#include "Support/TempDir.h"

// The main of every test binary that needs a display. GTK starts only when
// tests run: listing them (test discovery) works without a display.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Platform::markMainThread();
    // What views and pages keep (settings, site data, downloads) goes to this
    // run's own folders, never the user's. GLib reads the folders once, on
    // first use, so they are in place before anything asks.
    TestSupport::PrivateXdgDirs dirs;
    const auto config = dirs.root().path() / "config";
    std::filesystem::create_directories(config);
    std::ofstream(config / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (dirs.root().path() / "Downloads").string() << "\"\n";
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    if (!gtk_init_check()) {
        std::fprintf(stderr, "These tests need a display: run them under xvfb-run.\n");
        return 1;
    }
    // gtkmm wraps GTK's objects only once its own types are registered.
    Gtk::init_gtkmm_internals();
    // As in the application: windows and dialogs the tests free at once stay safe.
    Fenwix::releaseEverySurfaceOnUnrealize();
    return RUN_ALL_TESTS();
}
