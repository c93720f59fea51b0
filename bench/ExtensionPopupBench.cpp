// A click on an extension's action button to its popup on the screen, in the
// real fenwix-browser window: the browser runs as a program of its own for
// This Mac of the companion stand-in, with one unpacked extension whose
// action icon and popup page are each one colour that nothing else on the
// screen shows. The button is found by its icon's colour and clicked through
// the X server (xdotool, whose own start, a few milliseconds, is counted);
// "shown" means the screen (the root window's pixels) shows most of the
// popup's colour. A click beside the window closes the popup, and the next
// click waits until its colour has left the screen. The first click is timed on its own; then
// median and 90th percentile of ten more. Needs a display and xdotool:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/ExtensionPopupBench
// FENWIX_BROWSER_PROGRAM names another build's fenwix-browser to time.
#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::ScreenPixels;
namespace fs = std::filesystem;

constexpr int Runs = 10;
constexpr ScreenPixels::Colour IconColour{0xd4, 0x60, 0x1c};
constexpr ScreenPixels::Colour PopupColour{0x2e, 0x9c, 0x6a};
// The popup is at least 360 by 520: about 11 700 samples at every fourth
// pixel each way; most of them make it shown.
constexpr size_t ShownSamples = 8000;
// A few milliseconds of error in the figure, and the processors left to the browser.
constexpr auto PollInterval = 3ms;

void pause(std::chrono::milliseconds duration) {
    bool paused = false;
    GSource* source = g_timeout_source_new(static_cast<guint>(duration.count()));
    g_source_set_callback(
        source,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &paused, nullptr);
    g_source_attach(source, nullptr);
    while (!paused)
        g_main_context_iteration(nullptr, TRUE);
    g_source_unref(source);
}

// Milliseconds from `start` until `done` holds, reading the screen every few
// milliseconds; none after `limit`.
template <typename Done>
std::optional<double> timeUntil(ScreenPixels& screen, Clock::time_point start, Done done,
                                std::chrono::seconds limit = 30s) {
    while (Clock::now() - start < limit) {
        if (screen.grab() && done(screen))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        pause(PollInterval);
    }
    return std::nullopt;
}

// The centre of the icon's colour on the screen.
std::optional<std::pair<int, int>> iconCentre(const ScreenPixels& screen) {
    long x = 0, y = 0, n = 0;
    for (int row = 0; row < screen.height(); ++row)
        for (int column = 0; column < screen.width(); ++column)
            if (screen.pixel(column, row) == IconColour) {
                x += column;
                y += row;
                ++n;
            }
    if (n < 100)
        return std::nullopt;
    return std::pair<int, int>{int(x / n), int(y / n)};
}

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string hex(ScreenPixels::Colour c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.red, c.green, c.blue);
    return text;
}

// One unpacked extension in the browser's extensions folder.
bool installExtension() {
    fs::path folder = Platform::Files::appDataFolder() / "Extensions" / "popup-bench";
    fs::create_directories(folder);
    bool written =
        Platform::Files::writeAtomically(folder / "manifest.json",
                                         R"({"manifest_version": 3, "name": "Popup Bench", "version": "1",
                "action": {"default_title": "Popup Bench", "default_popup": "popup.html",
                           "default_icon": {"16": "icon.png", "32": "icon.png"}}})")
            .ok() &&
        Platform::Files::writeAtomically(folder / "popup.html",
                                         "<!doctype html><meta charset=utf-8><title>Popup</title>"
                                         "<body style='margin:0;width:360px;height:520px;background:" +
                                             hex(PopupColour) + "'></body>")
            .ok();
    GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 32, 32);
    gdk_pixbuf_fill(icon, (guint32(IconColour.red) << 24) | (guint32(IconColour.green) << 16) |
                              (guint32(IconColour.blue) << 8) | 0xff);
    bool saved = gdk_pixbuf_save(icon, (folder / "icon.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(icon);
    return written && saved;
}

struct World {
    std::unique_ptr<ScreenPixels> screen = ScreenPixels::open();
    std::unique_ptr<TestSupport::PrivateBus> bus;
    // Its private data and settings folders are the browser's too.
    StandIn standIn;
    Platform::GRef<GSubprocess> browser;

    ~World() {
        if (browser)
            g_subprocess_force_exit(browser.get());
    }
    std::string start() {
        if (!screen)
            return "no display";
        if (!run("command -v xdotool"))
            return "xdotool is not installed";
        bus = std::make_unique<TestSupport::PrivateBus>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        StandIn::putToolOnPath();
        if (!standIn.start())
            return "the stand-in did not start";
        if (!installExtension())
            return "the extension could not be written";
        const char* program = std::getenv("FENWIX_BROWSER_PROGRAM");
        const gchar* argv[] = {program && *program ? program : FENWIX_BROWSER, nullptr};
        auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
        g_subprocess_launcher_set_child_setup(
            launcher.get(), [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
        browser = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr));
        if (!browser)
            return "the browser did not start";
        return "";
    }
};

void BM_ClickToPopupShown(benchmark::State& state) {
    World world;
    if (auto problem = world.start(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    auto& screen = *world.screen;
    std::optional<std::pair<int, int>> button;
    if (!timeUntil(
            screen, Clock::now(), [&](ScreenPixels& s) { return (button = iconCentre(s)).has_value(); },
            60s)) {
        state.SkipWithError("the action button never showed");
        return;
    }
    // Settled: the window's start no longer competes with the clicks.
    pause(2s);
    if (!run("xdotool mousemove " + std::to_string(button->first) + " " + std::to_string(button->second))) {
        state.SkipWithError("xdotool could not move the pointer");
        return;
    }
    auto shown = [](ScreenPixels& s) { return s.count(PopupColour) >= ShownSamples; };
    auto gone = [](ScreenPixels& s) { return s.count(PopupColour) == 0; };
    const std::string pid = g_subprocess_get_identifier(world.browser.get());
    const std::string at = std::to_string(button->first) + " " + std::to_string(button->second);
    const std::string beside = std::to_string(button->first + 2) + " " + std::to_string(button->second + 2);
    auto clickToShown = [&]() -> std::optional<double> {
        // The window has the focus and the pointer comes onto the button
        // anew, as a person's would.
        run("xdotool search --onlyvisible --pid " + pid + " windowfocus --sync");
        run("xdotool mousemove " + beside + " mousemove " + at);
        pause(100ms);
        auto start = Clock::now();
        if (!run("xdotool click 1"))
            return std::nullopt;
        auto millis = timeUntil(screen, start, shown);
        // Closed as a person closes it, with a click beside it: after Escape,
        // on a display without a window manager, the next click was now and
        // then lost.
        run("xdotool mousemove 20 " + std::to_string(screen.height() - 20) + " click 1");
        timeUntil(screen, Clock::now(), gone, 10s);
        pause(300ms);
        return millis;
    };
    for (auto _ : state) {
        auto first = clickToShown();
        if (!first) {
            state.SkipWithError("the popup never showed");
            return;
        }
        std::vector<double> millis;
        for (int i = 0; i < Runs; ++i) {
            auto m = clickToShown();
            if (!m) {
                state.SkipWithError("the popup did not show again");
                return;
            }
            millis.push_back(*m);
        }
        std::sort(millis.begin(), millis.end());
        state.counters["first_ms"] = *first;
        state.counters["median_ms"] = millis[millis.size() / 2];
        state.counters["p90_ms"] = millis[std::min(millis.size() - 1, (millis.size() * 9 + 9) / 10 - 1)];
        state.counters["runs"] = double(millis.size());
    }
}

BENCHMARK(BM_ClickToPopupShown)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Platform::markMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
