// The extension store and bridge at the sizes a developer's browser sees:
// loading twenty copies of the fixture extension, and what a tab switch costs
// the bridge with ten extensions loaded (the controller told, the window asked).
// Run by hand: build/bench/ExtensionsBench

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Support/SessionFakes.h"
#include "Support/TempDir.h"

namespace fs = std::filesystem;

namespace {

fs::path fixture() {
    const char* source = std::getenv("FENWIX_SOURCE_DIR");
    return fs::path(source ? source : FENWIX_SOURCE) / "tests/FenwixBrowserKit/Extensions/fixture";
}

void fill(const fs::path& directory, int copies) {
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

} // namespace

BENCHMARK_MAIN();
