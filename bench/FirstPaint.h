// From a program's process start to the first frame of a one-colour page on
// the screen: "painted" means the X screen shows a large patch of the page's
// colour (the root window's pixels, read with XGetImage, so another process's
// window is seen as it is drawn). Shared by the benchmarks that time a start.
#pragma once

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Support/MainLoop.h"
#include "Support/ScreenPixels.h"

namespace BenchSupport {

// A colour no desktop, window frame or toolbar shows.
inline constexpr TestSupport::ScreenPixels::Colour PageColour{0xc0, 0x3a, 0x8e};
inline constexpr const char* PageHtml =
    "<!doctype html><title>One colour</title><body style='margin:0;background:#c03a8e'></body>";
// Sampled every 4 pixels: about 160 000 screen pixels of the colour.
inline constexpr size_t PaintedSamples = 10000;

// Starts the program, waits for the page's colour on the screen, then ends
// the program and waits until the colour is gone. Milliseconds to the first
// painted frame; none when the page never showed.
inline std::optional<double>
timeOneStart(TestSupport::ScreenPixels& screen, const std::vector<std::string>& argv,
             const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    // How often the screen is read while the program starts: a few
    // milliseconds of error in the figure, and most of the processor time
    // left to the program.
    constexpr auto PollInterval = 5ms;
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    g_subprocess_launcher_set_child_setup(
        launcher.get(), [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
    for (const auto& [name, value] : environment)
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    const auto start = Clock::now();
    auto process = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), args.data(), nullptr));
    if (!process)
        return std::nullopt;
    std::optional<double> millis;
    const auto deadline = start + 60s;
    while (Clock::now() < deadline) {
        if (screen.grab() && screen.count(PageColour) >= PaintedSamples) {
            millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        // Between looks the stand-in's hub and the page's server answer, and
        // the benchmark leaves the processors to the program: reading the
        // screen without a pause would take one of them from it.
        bool paused = false;
        GSource* pause = g_timeout_source_new(static_cast<guint>(PollInterval.count()));
        g_source_set_callback(
            pause,
            [](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &paused, nullptr);
        g_source_attach(pause, nullptr);
        while (!paused)
            g_main_context_iteration(nullptr, TRUE);
        g_source_unref(pause);
    }
    bool ended = false;
    g_subprocess_send_signal(process.get(), SIGTERM);
    g_subprocess_wait_async(
        process.get(), nullptr,
        [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
    if (!TestSupport::runUntil([&] { return ended; }, 30s, "the program to end")) {
        g_subprocess_force_exit(process.get());
        TestSupport::runUntil([&] { return ended; }, 10s, "the program to die");
    }
    // The next run starts on a screen without the colour.
    TestSupport::runUntil([&] { return screen.grab() && screen.count(PageColour) == 0; }, 10s,
                          "the page to leave the screen");
    return millis;
}

// Epiphany, when it is installed.
// The environment of a timed start: run by root (as on CI and this
// project's benchmark machines), Debian's Epiphany paints no page inside
// WebKit's sandbox, so there both browsers start without it, like for like.
inline std::vector<std::pair<std::string, std::string>> startEnvironment() {
    if (::geteuid() == 0)
        return {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}};
    return {};
}

inline std::optional<std::string> epiphanyProgram() {
    for (const char* name : {"epiphany-browser", "epiphany"}) {
        Platform::GOwnedString found(g_find_program_in_path(name));
        if (found)
            return std::string(found.get());
    }
    return std::nullopt;
}

} // namespace BenchSupport
