// The search report's costs (targets on 2 cores):
//   Build       the report of a result with a 200,000-character robots.txt
//               (about 8,000 rules, with wildcards) and its 12 agent decisions: < 50 ms
//   RuleMatches "/" + "*a" x 50 + "$" against 2,000-character paths, matching
//               and not matching: < 1 ms each
//   Make        the report of a large page (5,000 headings, 10,000 images,
//               1 MB of text, 20 JSON-LD scripts): < 1 s; the collector
//               script's own time is the "script_ms" counter.
// Make needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- build/bench/SearchReportBench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <chrono>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Search/SearchReport.h"
#include "FenwixBrowserKit/Search/SearchReportMake.h"
#include "Platform/MainContext.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "TrellikScripts/TrellikScripts.h"

namespace {

using Fenwix::SearchReport;
using Json = Platform::Json::Value;
using Clock = std::chrono::steady_clock;

std::string largeRobots() {
    std::string text = "User-agent: *\n";
    for (int i = 0; text.size() < 200'000; ++i) {
        switch (i % 4) {
        case 0:
            text += "Disallow: /section" + std::to_string(i) + "/*.pdf$\n";
            break;
        case 1:
            text += "Allow: /section" + std::to_string(i) + "/*/public\n";
            break;
        case 2:
            text += "Disallow: /*/private" + std::to_string(i) + "*\n";
            break;
        default:
            text += "Disallow: /archive/" + std::to_string(i) + "\n";
            break;
        }
    }
    return text.substr(0, 200'000);
}

void Build(benchmark::State& state) {
    Json result = {{"url", "https://example.test/section7/a/b/c/report.pdfx"},
                   {"path", "/section7/a/b/c/report.pdfx"},
                   {"robotsTxt", largeRobots()}};
    state.counters["rules"] =
        double(SearchReport::parseRobots(result["robotsTxt"].get<std::string>())[0].rules.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchReport::build(result, 200, std::nullopt));
    state.SetLabel("12 agent decisions per report");
}
BENCHMARK(Build)->Unit(benchmark::kMillisecond);

void RuleMatches(benchmark::State& state) {
    std::string pattern = "/";
    for (int i = 0; i < 50; ++i)
        pattern += "*a";
    pattern += "$";
    bool matching = state.range(0) == 1;
    std::string path = "/" + std::string(1998, 'a') + (matching ? "a" : "b");
    for (auto _ : state)
        benchmark::DoNotOptimize(SearchReport::ruleMatches(pattern, path));
    if (SearchReport::ruleMatches(pattern, path) != matching)
        state.SkipWithError("wrong answer");
    state.SetLabel(matching ? "matching" : "not matching");
}
BENCHMARK(RuleMatches)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

std::string largePage() {
    std::string html = "<!doctype html><html lang=\"en\"><head><title>Large page</title>";
    for (int i = 0; i < 20; ++i)
        html += "<script type=\"application/ld+json\">{\"@graph\": [{\"@type\": \"Article\"}, {\"@type\": "
                "[\"Person\", "
                "\"Thing\"]}]}</script>";
    html += "</head><body>";
    for (int i = 0; i < 5000; ++i)
        html += "<h" + std::to_string(i % 3 + 1) + ">Heading number " + std::to_string(i) + "?</h" +
                std::to_string(i % 3 + 1) + ">";
    for (int i = 0; i < 10'000; ++i)
        html += i % 2 ? "<img src=\"data:,\" alt=\"x\">" : "<img src=\"data:,\">";
    html += "<p>";
    while (html.size() < 1'300'000)
        html += "Some words of the page's text, repeated to make a large body. ";
    html += "</p></body></html>";
    return html;
}

// A page in a window, as the page tests make it.
struct BenchPage : PageTests::PageTest {
    void TestBody() override {}
    using PageTest::loadAndWait;
    using PageTest::makePage;
    using PageTest::page;
    using PageTest::store;
};

void Make(benchmark::State& state) {
    TestSupport::LoopbackServer server;
    std::string html = largePage();
    server.addHttpRoute("large.test/", [&](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, html};
    });
    server.addHttpRoute("large.test/robots.txt", [&](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {{"Content-Type", "text/plain"}}, largeRobots()};
    });
    BenchPage fixture;
    fixture.makePage();
    fixture.store->setProxy(Fenwix::ProxyConfiguration{server.url(""), {}, {}});
    if (!fixture.loadAndWait("http://large.test/")) {
        state.SkipWithError("the page did not load");
        return;
    }
    double scriptTotal = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto report = TestSupport::syncWait(Fenwix::makeSearchReport(fixture.page()));
        auto made = Clock::now();
        auto collected = TestSupport::syncWait(
            Fenwix::collectSearchData(fixture.page(), Trellik::TrellikScripts::searchReport()));
        auto end = Clock::now();
        if (!report.ok() || !collected.ok()) {
            state.SkipWithError("no report");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(made - start).count());
        scriptTotal += std::chrono::duration<double, std::milli>(end - made).count();
    }
    state.counters["script_ms"] = scriptTotal / double(state.iterations());
}
BENCHMARK(Make)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Platform::markMainThread();
    gtk_init();
    Gtk::init_gtkmm_internals();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
