#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "Platform/MainContext.h"
#include "Support/TempDir.h"

// GTK starts after GoogleTest has read its flags, and not at all when the
// tests are only listed, so that test discovery works without a display.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Platform::markMainThread();
    // What pages download reaches the application's one download center,
    // which keeps its list under the data folder and its files in Downloads:
    // both must be this run's own, never the user's.
    TestSupport::PrivateXdgDirs dirs;
    Fenwix::DownloadCenter::downloadsFolderOverride() = dirs.root().path() / "Downloads";
    if (!testing::GTEST_FLAG(list_tests)) {
        gtk_init();
        Gtk::init_gtkmm_internals();
    }
    return RUN_ALL_TESTS();
}
