// The sites panel's filter per keystroke over a Mac with 1,000 sites (target
// under 4 ms on 2 cores): the shown list recomputed for each prefix of a query.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "FenwixBrowserKit/Search/SitesPanelModel.h"

namespace {

std::vector<Fenwix::FenwixSite> thousandSites() {
    std::vector<Fenwix::FenwixSite> sites;
    for (int i = 0; i < 1000; ++i) {
        Fenwix::FenwixSite site;
        site.name = "site-" + std::to_string(i) + (i % 3 ? "-shop" : "-blog");
        site.path = "/Users/dev/Sites/project-" + std::to_string(i);
        site.phpVersion = "8.3";
        sites.push_back(std::move(site));
    }
    return sites;
}

void SitesFilterPerKeystroke(benchmark::State& state) {
    auto sites = thousandSites();
    Fenwix::SitesPanelModel model(
        "This Mac", "test",
        [sites]() -> Platform::Task<Platform::Result<std::vector<Fenwix::FenwixSite>>> { co_return sites; },
        [](const std::string&) {}, [] {});
    model.load();
    const std::string query = "project-99";
    size_t step = 0;
    for (auto _ : state) {
        model.setQuery(query.substr(0, 1 + step % query.size()));
        benchmark::DoNotOptimize(model.shownSites());
        ++step;
    }
}
BENCHMARK(SitesFilterPerKeystroke)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
