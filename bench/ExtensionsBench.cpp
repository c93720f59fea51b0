// The extension store and bridge at the sizes a developer's browser sees:
// loading twenty copies of the fixture extension, and what a tab switch costs
// the bridge with ten extensions loaded (the controller told, the window asked).
// With the GUI modules also the WebKit runtime: twenty copies loaded until
// every background listens, a tab switch with ten background views told of
// it, and a chrome.tabs.query round trip from a background page. Those need a
// display: xvfb-run -a build/bench/ExtensionsBench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Support/SessionFakes.h"
#include "Support/TempDir.h"

#ifdef FENWIX_BENCH_WEBKIT
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "Support/MainLoop.h"
#endif

namespace fs = std::filesystem;

namespace {

fs::path fixture() {
    const char* source = std::getenv("FENWIX_SOURCE_DIR");
    return fs::path(source ? source : FENWIX_SOURCE) / "tests/FenwixBrowserKit/Extensions/fixture";
}

void fill(const fs::path& directory, int copies) {
    fs::create_directories(directory);
    for (int i = 0; i < copies; ++i)
        fs::copy(fixture(), directory / ("fixture-" + std::to_string(i)), fs::copy_options::recursive);
}

void BM_LoadAllTwentyExtensions(benchmark::State& state) {
    TestSupport::TempDir dir;
    fill(dir.path(), 20);
    for (auto _ : state) {
        Fenwix::WebExtensions store(dir.path());
        store.loadAll();
        if (store.contexts().size() != 20)
            state.SkipWithError("not every copy loaded");
        benchmark::DoNotOptimize(store.loaded().data());
    }
}
BENCHMARK(BM_LoadAllTwentyExtensions)->Unit(benchmark::kMillisecond);

// A stand-in for the harness of the session tests, without a test around it.
class Harness : public SessionTest::DevBrowserHarness {
  public:
    void TestBody() override {}
    using DevBrowserHarness::makeBrowser;
};

void BM_TabSwitchWithTenExtensions(benchmark::State& state) {
    TestSupport::TempDir dir;
    fill(dir.path(), 10);
    Harness harness;
    auto browser = harness.makeBrowser();
    for (int i = 0; i < 9; ++i)
        browser->makeTab(false);
    Fenwix::WebExtensions store(dir.path());
    store.loadAll();
    store.attach(browser);
    int next = 0;
    for (auto _ : state) {
        browser->activate("t" + std::to_string(1 + next++ % 10));
        benchmark::DoNotOptimize(store.bridge().window().activeTab());
    }
    browser->setTabObserver({});
}
BENCHMARK(BM_TabSwitchWithTenExtensions)->Unit(benchmark::kMicrosecond);

#ifdef FENWIX_BENCH_WEBKIT

using namespace std::chrono_literals;

bool allListening(Fenwix::WebExtensions& store, Fenwix::ExtensionRuntime& runtime) {
    return TestSupport::runUntil(
        [&] {
            for (const auto& [id, context] : store.contexts())
                if (!runtime.backgroundView(*context) || !runtime.isListening(*context))
                    return false;
            return true;
        },
        60s, "every background to listen");
}

// Timed: loadAll with the runtime following the store, so every context is
// loaded and its background view waits to start. The time until every
// background's worker listens (twenty web processes starting) is reported
// beside it as "listening_ms".
void BM_LoadAllTwentyWithBackgrounds(benchmark::State& state) {
    TestSupport::TempDir dir;
    fill(dir.path() / "Extensions", 20);
    double listening = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        auto store = std::make_unique<Fenwix::WebExtensions>(dir.path() / "Extensions");
        auto runtime =
            std::make_unique<Fenwix::ExtensionRuntime>(store->controller(), dir.path() / "Storage");
        store->loadAll();
        state.PauseTiming();
        if (store->contexts().size() != 20 || !allListening(*store, *runtime))
            state.SkipWithError("not every copy loaded");
        listening +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        runtime.reset();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["listening_ms"] = benchmark::Counter(listening, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadAllTwentyWithBackgrounds)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TabSwitchWithTenBackgrounds(benchmark::State& state) {
    TestSupport::TempDir dir;
    fill(dir.path() / "Extensions", 10);
    Harness harness;
    auto browser = harness.makeBrowser();
    for (int i = 0; i < 9; ++i)
        browser->makeTab(false);
    Fenwix::WebExtensions store(dir.path() / "Extensions");
    Fenwix::ExtensionRuntime runtime(store.controller(), dir.path() / "Storage");
    store.loadAll();
    store.attach(browser);
    if (!allListening(store, runtime)) {
        state.SkipWithError("the backgrounds did not start");
        return;
    }
    int next = 0;
    for (auto _ : state) {
        browser->activate("t" + std::to_string(1 + next++ % 10));
        benchmark::DoNotOptimize(store.bridge().window().activeTab());
        // The pages' answers are theirs, not the switch's: let them run untimed.
        state.PauseTiming();
        while (g_main_context_iteration(nullptr, false)) {
        }
        state.ResumeTiming();
    }
    browser->setTabObserver({});
}
BENCHMARK(BM_TabSwitchWithTenBackgrounds)->Unit(benchmark::kMicrosecond);

// The round trip as the background page sees it: from the call to its answer.
void BM_TabsQueryRoundTrip(benchmark::State& state) {
    TestSupport::TempDir dir;
    fill(dir.path() / "Extensions", 1);
    Harness harness;
    auto browser = harness.makeBrowser();
    for (int i = 0; i < 4; ++i)
        browser->makeTab(false);
    Fenwix::WebExtensions store(dir.path() / "Extensions");
    Fenwix::ExtensionRuntime runtime(store.controller(), dir.path() / "Storage");
    store.loadAll();
    store.attach(browser);
    if (!allListening(store, runtime)) {
        state.SkipWithError("the background did not start");
        return;
    }
    WebKitWebView* view = runtime.backgroundView(*store.contexts().begin()->second);
    for (auto _ : state) {
        std::optional<double> elapsed;
        webkit_web_view_call_async_javascript_function(
            view,
            "const start = performance.now(); const tabs = await chrome.tabs.query({});"
            "if (tabs.length !== 5) throw new Error('tabs'); return performance.now() - start;",
            -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                *static_cast<std::optional<double>*>(data) =
                    value && jsc_value_is_number(value) ? jsc_value_to_double(value) : -1.0;
                if (value)
                    g_object_unref(value);
            },
            &elapsed);
        while (!elapsed)
            g_main_context_iteration(nullptr, true);
        if (*elapsed < 0) {
            state.SkipWithError("the query failed");
            break;
        }
        state.SetIterationTime(*elapsed / 1000.0);
    }
    browser->setTabObserver({});
}
BENCHMARK(BM_TabsQueryRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

#endif

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
#ifdef FENWIX_BENCH_WEBKIT
    gtk_init();
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
