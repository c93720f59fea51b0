// The Mac session's window reconciliation with 100 tabs in 100 windows on
// the in-memory window layer (target: under 1 ms per pass).
//   build/bench/SyncWindowsBench
#include <benchmark/benchmark.h>

#include "Support/SessionWorld.h"

namespace {

using namespace SessionWorld;

constexpr int Tabs = 100;

std::unique_ptr<World> makeWorld() {
    auto world = std::make_unique<World>();
    world->session.select(world->thisMac());
    world->settle();
    world->windows.openWindow();
    world->settle();
    for (int i = 1; i < Tabs; ++i)
        world->browser()->openTab(std::nullopt, false, "user");
    world->settle();
    return world;
}

// Every window keeps its tab: the common pass after a selection.
void BM_SyncWindowsSteady(benchmark::State& state) {
    auto world = makeWorld();
    if (world->session.assignments().size() != size_t(Tabs)) {
        state.SkipWithError("the windows did not get their tabs");
        return;
    }
    for (auto _ : state)
        world->session.syncWindows();
    state.counters["windows"] = double(world->session.assignments().size());
}

// One tab closed and a new one opened between passes: a window is freed and
// one tab waits, so a pass reassigns.
void BM_SyncWindowsReassign(benchmark::State& state) {
    auto world = makeWorld();
    for (auto _ : state) {
        state.PauseTiming();
        auto* browser = world->browser();
        browser->closeTab(browser->tabs().back()->tabID());
        browser->openTab(std::nullopt, false, "user");
        state.ResumeTiming();
        world->session.syncWindows();
        state.PauseTiming();
        world->windows.drain();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_SyncWindowsSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncWindowsReassign)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
