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

#include "FirstPaint.h"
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
using BenchSupport::PageHtml;
using BenchSupport::timeOneStart;
using TestSupport::ScreenPixels;

constexpr int Runs = 10;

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

void run(benchmark::State& state, const std::vector<std::string>& argv,
         const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    auto& world = World::shared();
    if (!world.start()) {
        state.SkipWithError("no display, or the stand-in did not start");
        return;
    }
    for (auto _ : state) {
        // The warm-up fills the caches (and, for ours, connects This Mac once).
        if (!timeOneStart(*world.screen, argv, environment)) {
            state.SkipWithError("the page never showed in the warm-up run");
            return;
        }
        std::vector<double> millis;
        for (int i = 0; i < Runs; ++i) {
            auto m = timeOneStart(*world.screen, argv, environment);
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
    run(state, {FENWIX_BROWSER, World::shared().server.url("/")}, BenchSupport::startEnvironment());
}

void BM_EpiphanyStartToPagePainted(benchmark::State& state) {
    auto epiphany = BenchSupport::epiphanyProgram();
    if (!epiphany) {
        state.SkipWithError("epiphany-browser is not installed: nothing to compare with");
        return;
    }
    // A private instance starts from a fresh, temporary profile each time.
    run(state, {*epiphany, "--private-instance", World::shared().server.url("/")},
        BenchSupport::startEnvironment());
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
