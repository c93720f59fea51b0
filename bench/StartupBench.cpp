// Start-up of the browser as a person sees it: from the process start to the
// first frame of a page on the screen. The page is one colour, served on
// 127.0.0.1, and "painted" means the X screen shows a large patch of that
// colour (the root window's pixels, read with XGetImage, so another
// process's window is seen as it is drawn). The browser opens the page for
// This Mac of the companion stand-in, on a session bus of the benchmark's
// own. Ten runs after a warm-up; median and 90th percentile. Debian's
// epiphany-browser runs the same way (a private instance, so a fresh
// profile) when it is installed. Needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/StartupBench
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::ScreenPixels;

constexpr int Runs = 10;
// A colour no desktop, window frame or toolbar shows.
constexpr ScreenPixels::Colour PageColour{0xc0, 0x3a, 0x8e};
constexpr const char* PageHtml =
    "<!doctype html><title>One colour</title><body style='margin:0;background:#c03a8e'></body>";
// Sampled every 4 pixels: about 160 000 screen pixels of the colour.
constexpr size_t PaintedSamples = 10000;
// How often the screen is read while the browser starts: a few milliseconds
// of error in the figure, and most of the processor time left to the browser.
constexpr auto PollInterval = 5ms;

// Starts the program, waits for the page's colour on the screen, then ends
// the program and waits until the colour is gone. Milliseconds to the first
// painted frame; none when the page never showed.
std::optional<double> timeOneStart(ScreenPixels& screen, const std::vector<std::string>& argv) {
    std::vector<const char*> args;
    for (const auto& a : argv)
        args.push_back(a.c_str());
    args.push_back(nullptr);
    auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    g_subprocess_launcher_set_child_setup(
        launcher.get(), [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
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
        // the benchmark leaves the processors to the browser: reading the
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

void report(benchmark::State& state, std::vector<double> millis) {
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p90_ms"] = millis[std::min(millis.size() - 1, (millis.size() * 9 + 9) / 10 - 1)];
    state.counters["runs"] = double(millis.size());
}

// The page's server, the stand-in and the screen, shared by both programs.
struct World {
    TestSupport::LoopbackServer server{TestSupport::LoopbackServerOptions{.ownThread = true}};
    std::unique_ptr<ScreenPixels> screen = ScreenPixels::open();
    std::unique_ptr<TestSupport::PrivateBus> bus;
    // Its private data and settings folders are the browsers' too.
    StandIn standIn;
    bool started = false;

    static World& shared() {
        static World world;
        return world;
    }
    bool start() {
        if (started)
            return true;
        if (!screen)
            return false;
        server.serve("/", PageHtml, "text/html");
        bus = std::make_unique<TestSupport::PrivateBus>();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        StandIn::putToolOnPath();
        started = standIn.start();
        return started;
    }
};

void run(benchmark::State& state, const std::vector<std::string>& argv) {
    auto& world = World::shared();
    if (!world.start()) {
        state.SkipWithError("no display, or the stand-in did not start");
        return;
    }
    for (auto _ : state) {
        // The warm-up fills the caches (and, for ours, connects This Mac once).
        if (!timeOneStart(*world.screen, argv)) {
            state.SkipWithError("the page never showed in the warm-up run");
            return;
        }
        std::vector<double> millis;
        for (int i = 0; i < Runs; ++i) {
            auto m = timeOneStart(*world.screen, argv);
            if (!m) {
                state.SkipWithError("the page never showed");
                return;
            }
            millis.push_back(*m);
        }
        report(state, millis);
    }
}

void BM_FenwixBrowserStartToPagePainted(benchmark::State& state) {
    run(state, {FENWIX_BROWSER, World::shared().server.url("/")});
}

void BM_EpiphanyStartToPagePainted(benchmark::State& state) {
    std::optional<std::string> epiphany;
    for (const char* name : {"epiphany-browser", "epiphany"}) {
        Platform::GOwnedString found(g_find_program_in_path(name));
        if (found) {
            epiphany = found.get();
            break;
        }
    }
    if (!epiphany) {
        state.SkipWithError("epiphany-browser is not installed: nothing to compare with");
        return;
    }
    // A private instance starts from a fresh, temporary profile each time.
    run(state, {*epiphany, "--private-instance", World::shared().server.url("/")});
}

BENCHMARK(BM_FenwixBrowserStartToPagePainted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpiphanyStartToPagePainted)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Platform::markMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
