// The real application as a person and an agent meet it: the fenwix-browser
// program, its window showing the page, the companion stand-in's hub and an
// agent connected to the hub's "/view". Measured:
//   - "evaluate" of `return 1+1`, round trip through the hub: median and 95th percentile;
//   - "screenshot" (PNG) round trip: median;
//   - the screencast of a page that changes on every frame, 1280 and 800 wide: frames a second;
//   - memory of each extra same-site tab: the proportional set size (PSS) of
//     the browser and its children, before and after an agent opens ten
//     tabs on one dev site, divided by ten; the web processes counted;
//   - the process start to the first page painted on the screen.
// Each figure is the median of five runs (a run of many calls for the round
// trips). Beside each, the same measure of Playwright driving Chromium and of
// Epiphany's start when they are installed (bench/app/setup installs them),
// else the figures measured once on an 8-core machine at load 1-2; the
// summary printed at the end gives the load and, last, the ratio.
// Needs a display, as the window is drawn:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/app/AppBench
// FENWIX_BROWSER_PROGRAM=<path> measures another build of the browser.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FirstPaint.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "PlaywrightFigures.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/ProcessTree.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using Clock = std::chrono::steady_clock;

constexpr int Runs = 5;
constexpr const char* Session = "app-bench";

// A small page like the stand-in's dev site, for Chromium; with the counter
// the animation changes.
constexpr const char* DevPage = "<!doctype html><title>Dev site</title><body style='font:15px sans-serif'>"
                                "<h1 id=counter>0</h1><p>The dev server answers on loopback.</p></body>";

// Changes the page on every animation frame, as a page under work does, or stops it.
std::string animation(bool on) {
    return on ? "window.ticking = true; const box = document.createElement('div');"
                "box.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px';"
                "document.body.append(box); let n = 0;"
                "const step = () => { box.textContent = ++n; box.style.background ="
                " 'hsl(' + (n % 360) + ',80%,50%)'; if (window.ticking) requestAnimationFrame(step); };"
                "requestAnimationFrame(step); return 0"
              : "window.ticking = false; return 0";
}

double at(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * fraction))];
}
double median(const std::vector<double>& values) {
    return at(values, 0.5);
}

double loadAverage() {
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// One row of the summary: our figure, the one beside it and how they compare.
struct Row {
    std::string measure;
    double ours = 0;
    double beside = 0;
    std::string besideName; // what `beside` is, and whether it was measured in this run
    std::string goal;
    double load = 0;
};
std::vector<Row>& rows() {
    static std::vector<Row> all;
    return all;
}
void addRow(Row row) {
    row.load = loadAverage();
    rows().push_back(std::move(row));
}

double pssMB(int pid) {
    std::istringstream in(TestSupport::procFile(std::to_string(pid), "smaps_rollup"));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Pss:"))
            return std::strtod(line.c_str() + 4, nullptr) / 1024;
    return 0;
}

// The memory of a program and every process under it.
struct TreeMemory {
    double totalMB = 0;
    double programMB = 0;
    int webProcesses = 0;
};
TreeMemory treeMemory(int pid) {
    TreeMemory memory;
    memory.programMB = pssMB(pid);
    memory.totalMB = memory.programMB;
    for (int child : TestSupport::descendants(pid)) {
        memory.totalMB += pssMB(child);
        // The name is cut to 15 characters.
        memory.webProcesses += TestSupport::commandName(child).starts_with("WebKitWebProces");
    }
    return memory;
}

// What every run shares: a session bus of its own, the stand-in and its first
// dev site, a loopback server for the pages measured without the stand-in, the screen.
struct World {
    TestSupport::OwnSessionBus bus;
    StandIn standIn;
    std::string site;
    TestSupport::LoopbackServer server{TestSupport::LoopbackServerOptions{.ownThread = true}};
    std::unique_ptr<TestSupport::ScreenPixels> screen = TestSupport::ScreenPixels::open();

    static World& shared() {
        static World* world = [] {
            auto* made = new World;
            if (!made->start())
                made->site.clear();
            return made;
        }();
        return *world;
    }
    bool start() {
        if (!screen)
            return false;
        server.serve("/", BenchSupport::PageHtml, "text/html");
        server.serve("/site", DevPage, "text/html");
        StandIn::putToolOnPath();
        if (!standIn.start())
            return false;
        auto sites = TestSupport::syncWait(StandIn::runTool({"sites", "--json"}));
        for (const auto& s : Json::parse(sites.out, nullptr, false))
            if (s.is_object() && site.empty())
                site = s.value("address", "");
        return !site.empty();
    }
    bool ready() const { return !site.empty(); }
};

std::string browserProgram() {
    const char* program = std::getenv("FENWIX_BROWSER_PROGRAM");
    return program ? program : FENWIX_BROWSER;
}

// The browser as a program of its own, on the stand-in's first dev site, with an agent on the hub.
struct App {
    Platform::GRef<GSubprocess> process;
    bool ended = false;
    int pid = 0;
    std::string browserID;
    std::unique_ptr<Companion::HubConnection> agent;
    int64_t callID = 0;

    ~App() {
        if (agent)
            agent->close();
        if (!process || ended)
            return;
        g_subprocess_send_signal(process.get(), SIGTERM);
        if (!TestSupport::runUntil([&] { return ended; }, 30s, "the browser to end")) {
            g_subprocess_force_exit(process.get());
            TestSupport::runUntil([&] { return ended; }, 10s, "the browser to die");
        }
    }

    // Why it could not start, or nothing once the front tab shows the site, loaded.
    std::optional<std::string> start() {
        auto& world = World::shared();
        process = Platform::adoptGRef(TestSupport::startBrowser({world.site}, {}, browserProgram()));
        if (!process)
            return "the browser did not start";
        pid = std::stoi(g_subprocess_get_identifier(process.get()));
        g_subprocess_wait_async(
            process.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
        // The browser of the run before may still be listed while the hub hears it went.
        static std::string previous;
        if (!TestSupport::runUntil(
                [&] {
                    auto listed = TestSupport::listedBrowsers();
                    return listed.size() == 1 && listed.front() != previous;
                },
                60s, "the browser at the hub"))
            return "the browser never reached the hub";
        browserID = previous = TestSupport::listedBrowsers().front();
        agent = HubAgent::connect(world.standIn);
        if (!agent)
            return "no agent connection";
        if (!loaded(1))
            return "the site never showed";
        return std::nullopt;
    }

    Json call(const std::string& method, Json params = Json::object()) {
        return HubAgent::call(*agent, ++callID, browserID, method, std::move(params), Session);
    }

    // Waits until the browser has `count` tabs, each showing the site, loaded.
    bool loaded(size_t count) {
        const auto& site = World::shared().site;
        return TestSupport::runUntil(
            [&] {
                auto tabs = call("tabs")["result"]["tabs"];
                if (!tabs.is_array() || tabs.size() != count)
                    return false;
                return std::all_of(tabs.begin(), tabs.end(), [&](const Json& tab) {
                    return tab.value("url", "") == site && !tab.value("loading", true);
                });
            },
            60s, "the tabs loaded");
    }

    // The round trip of one call, in milliseconds; none when it failed.
    std::optional<double> timed(const std::string& method, Json params) {
        const auto start = Clock::now();
        auto answer = call(method, std::move(params));
        const double millis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!answer.contains("result") || answer.contains("error"))
            return std::nullopt;
        return millis;
    }
};

#define START_APP(app)                                                                                       \
    App app;                                                                                                 \
    if (!World::shared().ready()) {                                                                          \
        state.SkipWithError("no display, or the stand-in did not start");                                    \
        return;                                                                                              \
    }                                                                                                        \
    if (auto failed = app.start()) {                                                                         \
        state.SkipWithError(failed->c_str());                                                                \
        return;                                                                                              \
    }

void BM_EvaluateRoundTrip(benchmark::State& state) {
    START_APP(app)
    std::vector<double> medians, p95s;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i)
            app.timed("evaluate", {{"script", "return 1+1"}});
        for (int run = 0; run < Runs; ++run) {
            std::vector<double> millis;
            for (int i = 0; i < 200; ++i) {
                auto took = app.timed("evaluate", {{"script", "return 1+1"}});
                if (!took) {
                    state.SkipWithError("a call failed");
                    return;
                }
                millis.push_back(*took);
            }
            medians.push_back(median(millis));
            p95s.push_back(at(millis, 0.95));
        }
    }
    state.counters["median_ms"] = median(medians);
    state.counters["p95_ms"] = median(p95s);
    auto chromium = PlaywrightFigures::measure("evaluate", DevPage);
    const double beside = chromium ? PlaywrightFigures::number(chromium, "median_us", 0) / 1000 : 1.85;
    const std::string name = chromium ? "Playwright+Chromium, this run" : "Playwright+Chromium, anchor";
    addRow({"evaluate round trip, median (ms)", median(medians), beside, name, "<= 0.5"});
    // Without Chromium in the run, the p95 is set beside its goal.
    addRow({"evaluate round trip, p95 (ms)", median(p95s),
            chromium ? PlaywrightFigures::number(chromium, "p95_us", 0) / 1000 : 2,
            chromium ? name : "the goal", "<= 2 ms"});
}

void BM_ScreenshotRoundTrip(benchmark::State& state) {
    START_APP(app)
    std::vector<double> medians;
    for (auto _ : state) {
        for (int i = 0; i < 3; ++i)
            app.timed("screenshot", Json::object());
        for (int run = 0; run < Runs; ++run) {
            std::vector<double> millis;
            for (int i = 0; i < 10; ++i) {
                auto took = app.timed("screenshot", Json::object());
                if (!took) {
                    state.SkipWithError("a screenshot failed");
                    return;
                }
                millis.push_back(*took);
            }
            medians.push_back(median(millis));
        }
    }
    state.counters["median_ms"] = median(medians);
    auto chromium = PlaywrightFigures::measure("screenshot", DevPage);
    addRow({"screenshot round trip, median (ms)", median(medians),
            chromium ? PlaywrightFigures::number(chromium, "median_ms", 0) : 85,
            chromium ? "Playwright+Chromium, this run" : "Playwright+Chromium, anchor", "<= 0.35"});
}

// The frames a viewer of the hub receives in three seconds from the first,
// per second; none when the stream did not start.
std::optional<double> screencastFPS(App& app, int width) {
    auto viewer = HubAgent::connect(World::shared().standIn);
    if (!viewer)
        return std::nullopt;
    struct Arrivals {
        std::vector<Clock::time_point> times;
    };
    auto arrivals = std::make_shared<Arrivals>();
    Platform::spawn(
        [](Companion::HubConnection* connection, std::shared_ptr<Arrivals> arrivals) -> Platform::Task<void> {
            while (true) {
                auto frame = co_await connection->receive();
                if (!frame)
                    co_return;
                if (frame->value("type", "") == "screencast_frame")
                    arrivals->times.push_back(Clock::now());
            }
        }(viewer.get(), arrivals));
    viewer->send({{"type", "subscribe"},
                  {"id", 1},
                  {"browser", app.browserID},
                  {"screencast", {{"maxWidth", width}, {"maxHeight", 800 * width / 1280}}}});
    std::optional<double> fps;
    if (TestSupport::runUntil([&] { return !arrivals->times.empty(); }, 10s, "the first frame")) {
        const size_t first = arrivals->times.size();
        const auto start = Clock::now();
        TestSupport::runFor(3s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        fps = double(arrivals->times.size() - first) / seconds;
    }
    viewer->send({{"type", "unsubscribe"}, {"id", 2}, {"browser", app.browserID}});
    TestSupport::runFor(300ms);
    viewer->close();
    TestSupport::runFor(100ms);
    return fps;
}

void BM_Screencast(benchmark::State& state) {
    START_APP(app)
    const int width = int(state.range(0));
    std::vector<double> rates;
    for (auto _ : state) {
        if (!app.call("evaluate", {{"script", animation(true)}}).contains("result")) {
            state.SkipWithError("the page did not animate");
            return;
        }
        for (int run = 0; run < Runs; ++run) {
            auto fps = screencastFPS(app, width);
            if (!fps) {
                state.SkipWithError("no screencast frames");
                return;
            }
            rates.push_back(*fps);
        }
        app.call("evaluate", {{"script", animation(false)}});
    }
    state.counters["fps"] = median(rates);
    auto chromium = PlaywrightFigures::measure("screencast", DevPage, width);
    addRow({"screencast of a changing page, " + std::to_string(width) + " wide (fps)", median(rates),
            chromium ? PlaywrightFigures::number(chromium, "fps", 0) : (width == 800 ? 31.7 : 22.5),
            chromium ? "Chromium, this run" : "Chromium, anchor", ">= 28.5 fps"});
}

// Ten more tabs of the site opened by the agent, in a browser started for each run.
void BM_MemoryPerSameSiteTab(benchmark::State& state) {
    if (!World::shared().ready()) {
        state.SkipWithError("no display, or the stand-in did not start");
        return;
    }
    std::vector<double> perTab, program, programPerTab, processes;
    for (auto _ : state) {
        for (int run = 0; run < Runs; ++run) {
            START_APP(app)
            TestSupport::runFor(3s);
            const auto before = treeMemory(app.pid);
            for (int i = 0; i < 10; ++i) {
                if (!app.call("new_tab", {{"url", World::shared().site}}).contains("result")) {
                    state.SkipWithError("new_tab failed");
                    return;
                }
            }
            if (!app.loaded(11)) {
                state.SkipWithError("the tabs did not load");
                return;
            }
            TestSupport::runFor(3s);
            const auto after = treeMemory(app.pid);
            perTab.push_back((after.totalMB - before.totalMB) / 10);
            program.push_back(after.programMB);
            programPerTab.push_back((after.programMB - before.programMB) / 10);
            processes.push_back(after.webProcesses);
        }
    }
    state.counters["pss_per_tab_MB"] = median(perTab);
    state.counters["ui_process_MB"] = median(program);
    // What each tab costs in the browser's own process (its window, toolbar and view).
    state.counters["ui_process_per_tab_MB"] = median(programPerTab);
    state.counters["web_processes"] = median(processes);
    auto chromium = PlaywrightFigures::measureAt("tabs_memory", World::shared().server.url("/site"));
    addRow({"PSS per extra same-site tab (MB; " + std::to_string(int(median(processes))) +
                " web processes, UI " + std::to_string(int(median(program))) + " MB, " +
                std::to_string(int(median(programPerTab))) + " a tab)",
            median(perTab), chromium ? PlaywrightFigures::number(chromium, "pss_per_tab_mb", 0) : 16.6,
            chromium ? "headless Chromium, this run" : "headless Chromium, anchor", "<= 35 MB"});
}

void BM_StartToPagePainted(benchmark::State& state) {
    auto& world = World::shared();
    if (!world.ready()) {
        state.SkipWithError("no display, or the stand-in did not start");
        return;
    }
    auto times = [&](const std::vector<std::string>& argv,
                     const std::vector<std::pair<std::string, std::string>>& environment = {})
        -> std::optional<std::vector<double>> {
        // The warm-up fills the caches (and, for ours, connects This Mac once).
        if (!BenchSupport::timeOneStart(*world.screen, argv, environment))
            return std::nullopt;
        std::vector<double> millis;
        for (int run = 0; run < Runs; ++run) {
            auto m = BenchSupport::timeOneStart(*world.screen, argv, environment);
            if (!m)
                return std::nullopt;
            millis.push_back(*m);
        }
        return millis;
    };
    for (auto _ : state) {
        auto ours = times({browserProgram(), world.server.url("/")}, BenchSupport::startEnvironment());
        if (!ours) {
            state.SkipWithError("the page never showed");
            return;
        }
        state.counters["median_ms"] = median(*ours);
        std::optional<std::vector<double>> epiphany;
        if (auto program = BenchSupport::epiphanyProgram())
            epiphany = times({*program, "--private-instance", world.server.url("/")},
                             BenchSupport::startEnvironment());
        if (epiphany)
            state.counters["epiphany_median_ms"] = median(*epiphany);
        addRow({"process start to first page painted (ms)", median(*ours),
                epiphany ? median(*epiphany) : 1440, epiphany ? "Epiphany, this run" : "Epiphany 43, anchor",
                "<= Epiphany"});
    }
}

BENCHMARK(BM_EvaluateRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screencast)->Arg(1280)->Arg(800)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryPerSameSiteTab)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToPagePainted)->Iterations(1)->Unit(benchmark::kMillisecond);

void printSummary() {
    if (rows().empty())
        return;
    std::printf("\n%-72s %10s %10s  %-32s %-12s %6s %8s\n", "measure, real application", "ours", "beside",
                "beside is", "goal", "load", "ratio");
    for (const auto& row : rows()) {
        const double ratio = row.beside > 0 ? row.ours / row.beside : 0;
        std::printf("%-72s %10.2f %10.2f  %-32s %-12s %6.2f %8.2f\n", row.measure.c_str(), row.ours,
                    row.beside, row.besideName.c_str(), row.goal.c_str(), row.load, ratio);
    }
}

} // namespace

int main(int argc, char** argv) {
    Platform::markMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
