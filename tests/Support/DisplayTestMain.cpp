#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FenwixBrowserKit/Widgets/WindowTeardown.h"
#include "Platform/MainContext.h"
#include "Support/TempDir.h"

namespace {

// An X server of this test process's own, when FENWIX_TEST_PRIVATE_DISPLAY is
// set. Tests that run side by side on one display take its one input focus
// from each other, and an open popover closes when its window loses focus: a
// test that opened one would see it vanish under it. Each process on its own
// server sees only its own windows. The server ends with the process, however
// the process ends.
class PrivateDisplay {
  public:
    PrivateDisplay() {
        const char* wanted = std::getenv("FENWIX_TEST_PRIVATE_DISPLAY");
        if (!wanted || !*wanted || std::string(wanted) == "0")
            return;
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t parent = getpid();
        // Made before the fork: the child only calls what is safe after one.
        const std::string fd = std::to_string(fds[1]);
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            close(fds[0]);
            // Its warnings would mix into the test's output, and an open
            // output would keep ctest waiting after the test ended.
            if (int null = open("/dev/null", O_RDWR); null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        // The server writes its display number once it accepts clients.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            std::fprintf(stderr, "Xvfb did not start; the tests use the display they were given.\n");
            stop();
            return;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    // The server stays until the process is gone (PR_SET_PDEATHSIG): GTK may
    // still speak to it while the process exits.
    ~PrivateDisplay() = default;
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  private:
    void stop() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    pid_t m_pid = -1;
};

} // namespace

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
    PrivateDisplay display;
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
