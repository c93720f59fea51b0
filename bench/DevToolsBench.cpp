// DevTools' own share of a protocol message's road: the gate's note and
// admits of a typical exchange (target under 5 µs), the events of one
// load the engine reported, and a replay's worth of them (1,000 loads; the
// road into the frontend adds one script call per event).
//
// With the GUI modules, the whole road on real web views (run under a
// display: xvfb-run -a build/bench/DevToolsBench): "Runtime.evaluate 1+1"
// from a frontend through the relays to the page's agent (chobitsu) and back
// (median under 2 ms); a 2 MB answer on the same road (under 60 ms); the
// replay of a page's 1,000 loads into the frontend (under 300 ms); the load
// time the injected agent adds to a page (median under 15 ms); the real
// frontend's cold start to its socket's "open" (under 2 s). They need the
// build's DevTools resources (the npm step).
#include <benchmark/benchmark.h>

#include "FenwixBrowserKit/DevTools/NetworkEvents.h"
#include "FenwixBrowserKit/DevTools/ProtocolGate.h"

#ifdef FENWIX_BENCH_WEBKIT
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"
#include "Platform/MainContext.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/TempDir.h"
#include "Support/WebViewFixture.h"
#endif

namespace {

void GateNoteAndAdmitReply(benchmark::State& state) {
    Fenwix::ProtocolGate gate;
    const std::string request =
        R"({"id":42,"method":"Runtime.evaluate","params":{"expression":"1+1","returnByValue":true}})";
    const std::string reply =
        R"({"id":42,"result":{"result":{"type":"number","value":2,"description":"2"}}})";
    for (auto _ : state) {
        gate.note(request);
        benchmark::DoNotOptimize(gate.admits(reply));
    }
}
BENCHMARK(GateNoteAndAdmitReply);

void GateAdmitEvent(benchmark::State& state) {
    Fenwix::ProtocolGate gate;
    gate.note(R"({"id":1,"method":"Runtime.enable"})");
    const std::string event =
        R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"hello"}],"executionContextId":1,"timestamp":1700000000000}})";
    for (auto _ : state)
        benchmark::DoNotOptimize(gate.admits(event));
}
BENCHMARK(GateAdmitEvent);

// The gate's share of a 2 MB answer (an evaluated long string).
void GateAdmitTwoMegabyteReply(benchmark::State& state) {
    Fenwix::ProtocolGate gate;
    const std::string request = R"({"id":7,"method":"Runtime.evaluate","params":{"expression":"s"}})";
    const std::string reply = R"({"id":7,"result":{"result":{"type":"string","value":")" +
                              std::string(2 * 1024 * 1024, 'x') + R"("}}})";
    for (auto _ : state) {
        gate.note(request);
        benchmark::DoNotOptimize(gate.admits(reply));
    }
}
BENCHMARK(GateAdmitTwoMegabyteReply)->Unit(benchmark::kMillisecond);

Fenwix::NetworkLoad load(int i) {
    Fenwix::NetworkLoad entry;
    entry.number = i + 1;
    entry.url = "http://shop.test/assets/image-" + std::to_string(i) + ".png";
    entry.documentURL = "http://shop.test/";
    entry.requestHeaders = {{"Accept", "image/webp,*/*"}, {"Sec-Fetch-Dest", "image"}};
    entry.startedAt = 1000 + i;
    entry.response = Fenwix::NetworkLoad::Response{
        entry.url, 200, "image/png", {{"Content-Type", "image/png"}}, 2048, 1010.0 + i};
    entry.end = Fenwix::NetworkLoad::End::Finished;
    entry.endedAt = 1020 + i;
    return entry;
}

void EventsOfAThousandLoads(benchmark::State& state) {
    std::vector<Fenwix::NetworkLoad> loads;
    for (int i = 0; i < 1000; ++i)
        loads.push_back(load(i));
    for (auto _ : state) {
        size_t bytes = 0;
        for (size_t i = 0; i < loads.size(); ++i) {
            Fenwix::NetworkEvents::Progress progress;
            for (const auto& event :
                 Fenwix::NetworkEvents::eventsDue(loads[i], "fenwix-" + std::to_string(i + 1), progress))
                bytes += event.dump().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(EventsOfAThousandLoads)->Unit(benchmark::kMillisecond);

#ifdef FENWIX_BENCH_WEBKIT

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// A frontend of the bench's own: it opens its socket as the real one does,
// times each answer from its request to its arrival (before parsing it) and
// notes when the n-th "Network.loadingFinished" arrives, in epoch milliseconds.
constexpr const char* BenchFrontend = R"(<!doctype html><script>
window.opened = 0;
window.times = [];
window.finished = 0;
window.finishedGoal = -1;
window.finishedAt = 0;
const pending = new Map();
let next = 1;
const socket = new WebSocket("ws://page");
socket.addEventListener("open", () => { window.opened += 1; });
socket.onmessage = (event) => {
    const now = performance.now();
    const message = JSON.parse(event.data);
    if (message.id !== undefined && pending.has(message.id)) {
        times.push(now - pending.get(message.id));
        pending.delete(message.id);
        if (window.onAnswer)
            window.onAnswer();
    } else if (message.method === "Network.loadingFinished" && ++window.finished === window.finishedGoal) {
        window.finishedAt = performance.timeOrigin + now;
    }
};
window.ask = (method, params) => {
    const id = next++;
    pending.set(id, performance.now());
    socket.send(JSON.stringify({ id, method, params }));
    return id;
};
// `count` requests one after the other, each sent when the previous one is
// answered (the page clock's resolution is coarse: the mean of a chain is
// what a single call takes); its mean lands in window.chains.
window.chains = [];
window.onAnswer = null;
window.chain = (method, params, count) => {
    const start = performance.now();
    let left = count;
    window.onAnswer = () => {
        if (--left > 0)
            return ask(method, params);
        window.onAnswer = null;
        chains.push((performance.now() - start) / count);
    };
    ask(method, params);
};
</script>)";

struct BenchPage : PageTests::PageTest {
    void TestBody() override {}
    using PageTest::clock;
    using PageTest::evaluateNow;
    using PageTest::loadAndWait;
    using PageTest::makePage;
    using PageTest::page;
};

// The build's resources, or nothing.
std::optional<fs::path> realResources() {
    auto folder = Fenwix::DevToolsResources::folder();
    if (!folder || !fs::exists(*folder / "chobitsu.js") ||
        !fs::exists(*folder / "front_end" / "chii_app.html"))
        return std::nullopt;
    return *folder;
}

// Resources with the bench's frontend and, when `withAgent`, the real agent.
struct BenchResources {
    TestSupport::TempDir dir;
    explicit BenchResources(const fs::path& real, bool withAgent) {
        fs::create_directories(dir / "front_end");
        std::ofstream(dir / "front_end" / "chii_app.html") << BenchFrontend;
        if (withAgent)
            fs::copy_file(real / "chobitsu.js", dir / "chobitsu.js");
    }
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double epochMillis() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A page on a loopback server with the bench's frontend open on it.
struct FrontendWorld {
    TestSupport::LoopbackServer server;
    std::unique_ptr<BenchResources> resources;
    BenchPage fixture;
    WebKitWebView* frontend = nullptr;

    bool start(const fs::path& real) {
        resources = std::make_unique<BenchResources>(real, true);
        Fenwix::DevToolsResources::setFolderForTesting(resources->dir.path());
        server.serve("/", "<!doctype html><title>bench</title><p>page</p>", "text/html");
        std::string images = "<!doctype html><title>images</title>";
        for (int i = 0; i < 999; ++i)
            images += "<img src=\"/image-" + std::to_string(i) + ".png\">";
        server.serve("/thousand", images, "text/html");
        server.addHttpRoute("/image-*", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{200, {{"Content-Type", "image/png"}}, "not really a png"};
        });
        fixture.makePage();
        if (!fixture.loadAndWait(server.url("/")))
            return false;
        frontend = fixture.page().inspector().frontendView();
        return TestSupport::runUntil(
            [&] { return TestSupport::evaluateNow(frontend, "window.opened === 1") == "true"; }, 20s,
            "the frontend's socket");
    }
    ~FrontendWorld() { Fenwix::DevToolsResources::resetFolderForTesting(); }

    std::string inFrontend(const std::string& script) { return TestSupport::evaluateNow(frontend, script); }
};

// Asks `method` with `params` once per iteration and reports the frontend's own
// timing of each answer.
void askRepeatedly(benchmark::State& state, const std::string& method, const json& params, int chain) {
    auto real = realResources();
    if (!real) {
        state.SkipWithError("the build has no DevTools resources");
        return;
    }
    FrontendWorld world;
    if (!world.start(*real)) {
        state.SkipWithError("the frontend did not open");
        return;
    }
    const std::string run =
        "chain(" + json(method).dump() + ", " + params.dump() + ", " + std::to_string(chain) + "); 0";
    std::vector<double> means;
    for (auto _ : state) {
        world.inFrontend(run);
        if (!TestSupport::runUntil(
                [&] { return world.inFrontend("window.chains.length") == std::to_string(means.size() + 1); },
                30s, "the answers")) {
            state.SkipWithError("no answer");
            return;
        }
        means.push_back(std::stod(world.inFrontend("window.chains[window.chains.length - 1]")));
        state.SetIterationTime(means.back() / 1000);
    }
    state.counters["median_ms"] = median(means);
}

void RelayEvaluateRoundTrip(benchmark::State& state) {
    askRepeatedly(state, "Runtime.evaluate", {{"expression", "1+1"}, {"returnByValue", true}}, 20);
}
BENCHMARK(RelayEvaluateRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The page's answer is a 2 MB text: relay, gate and delivery of one large message.
void RelayTwoMegabyteAnswer(benchmark::State& state) {
    askRepeatedly(state, "Runtime.evaluate",
                  {{"expression", "'x'.repeat(2 * 1024 * 1024)"}, {"returnByValue", true}}, 1);
}
BENCHMARK(RelayTwoMegabyteAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A page's 1,000 loads (its document and 999 images) replayed into the
// frontend once "Network.enable" passed: from the end of the replay's wait to
// the last load's "Network.loadingFinished".
void ReplayThousandLoads(benchmark::State& state) {
    auto real = realResources();
    if (!real) {
        state.SkipWithError("the build has no DevTools resources");
        return;
    }
    for (auto _ : state) {
        FrontendWorld world;
        if (!world.start(*real)) {
            state.SkipWithError("the frontend did not open");
            return;
        }
        if (!world.fixture.loadAndWait(world.server.url("/thousand")) ||
            !TestSupport::runUntil(
                [&] {
                    const auto& entries = world.fixture.page().loads().entries();
                    return entries.size() == 1000 &&
                           std::all_of(entries.begin(), entries.end(), [](const auto& entry) {
                               return entry->load.end != Fenwix::NetworkLoad::End::None;
                           });
                },
                60s, "the page's 1,000 loads")) {
            state.SkipWithError("the page's loads did not end");
            return;
        }
        world.inFrontend("window.finishedGoal = 1000; ask('Network.enable', {}); 0");
        if (!TestSupport::runUntil([&] { return world.fixture.page().inspector().networkEnabled(); }, 10s)) {
            state.SkipWithError("Network.enable did not arrive");
            return;
        }
        double start = epochMillis();
        TestSupport::advanceClock(world.fixture.clock, 300ms);
        if (!TestSupport::runUntil([&] { return world.inFrontend("window.finishedAt > 0") == "true"; }, 30s,
                                   "the replay")) {
            state.SkipWithError("the replay did not arrive");
            return;
        }
        double end = std::stod(world.inFrontend("window.finishedAt"));
        state.SetIterationTime((end - start) / 1000);
    }
}
BENCHMARK(ReplayThousandLoads)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The load time of a small loopback page with and without the injected agent,
// loads of the two alternating; the counter is the difference of the medians.
void PageLoadAgentOverhead(benchmark::State& state) {
    auto real = realResources();
    if (!real) {
        state.SkipWithError("the build has no DevTools resources");
        return;
    }
    TestSupport::LoopbackServer server;
    server.addHttpRoute("/*", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{
            200, {{"Content-Type", "text/html"}}, "<!doctype html><title>p</title><p>a small page</p>"};
    });
    BenchResources without(*real, false), with(*real, true);
    BenchPage plain, injected;
    Fenwix::DevToolsResources::setFolderForTesting(without.dir.path());
    plain.makePage();
    Fenwix::DevToolsResources::setFolderForTesting(with.dir.path());
    injected.makePage();
    Fenwix::DevToolsResources::resetFolderForTesting();
    auto timedLoad = [&](BenchPage& fixture, int n) -> std::optional<double> {
        auto start = Clock::now();
        if (!fixture.loadAndWait(server.url("/page?" + std::to_string(n))))
            return std::nullopt;
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // A first load of each warms its web process.
    if (!timedLoad(plain, -1) || !timedLoad(injected, -1) ||
        injected.evaluateNow("typeof chobitsu") != "\"object\"") {
        state.SkipWithError("the pages did not load, or the agent is missing");
        return;
    }
    std::vector<double> plainTimes, injectedTimes;
    int n = 0;
    for (auto _ : state) {
        auto a = timedLoad(plain, n), b = timedLoad(injected, n);
        ++n;
        if (!a || !b) {
            state.SkipWithError("a load did not finish");
            return;
        }
        plainTimes.push_back(*a);
        injectedTimes.push_back(*b);
        state.SetIterationTime(*b / 1000);
    }
    state.counters["without_ms"] = median(plainTimes);
    state.counters["with_ms"] = median(injectedTimes);
    state.counters["overhead_ms"] = median(injectedTimes) - median(plainTimes);
}
BENCHMARK(PageLoadAgentOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The real frontend (chii) from its first request to its socket's "open", in
// a new view each time, docked in a window as the browser shows it.
void RealFrontendColdStart(benchmark::State& state) {
    auto real = realResources();
    if (!real) {
        state.SkipWithError("the build has no DevTools resources");
        return;
    }
    TestSupport::LoopbackServer server;
    server.serve("/", "<!doctype html><title>bench</title><p>page</p>", "text/html");
    for (auto _ : state) {
        BenchPage fixture;
        fixture.makePage();
        if (!fixture.loadAndWait(server.url("/"))) {
            state.SkipWithError("the page did not load");
            return;
        }
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
        auto start = Clock::now();
        WebKitWebView* frontend = fixture.page().inspector().frontendView();
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(frontend));
        gtk_window_present(GTK_WINDOW(window));
        bool open = TestSupport::runUntil(
            [&] {
                return TestSupport::evaluateNow(frontend,
                                                "window.__fenwixCDP && window.__fenwixCDP.readyState") == "1";
            },
            30s, "the real frontend's socket");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        gtk_window_set_child(GTK_WINDOW(window), nullptr);
        gtk_window_destroy(GTK_WINDOW(window));
        if (!open) {
            state.SkipWithError("the frontend's socket did not open");
            return;
        }
    }
}
BENCHMARK(RealFrontendColdStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

#endif

} // namespace

#ifdef FENWIX_BENCH_WEBKIT
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Platform::markMainThread();
    gtk_init();
    Gtk::init_gtkmm_internals();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
#else
BENCHMARK_MAIN();
#endif
