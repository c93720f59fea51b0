// The processor share of the browser process while the window shows an
// agent's state and nothing else changes: a pending review in front (the
// review mark and the border) and an agent at work (the turning mark, the
// sweeping bar, the tab), each over 10 s of the process's own user and system
// time, as a percentage of one core. The browser runs as a program of its own
// against the companion stand-in, on the display the benchmark is given (a
// software renderer under Xvfb draws every frame on the processor). Goal:
// each under 15 % of one core. Needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/AgentAnimationBench
// FENWIX_BROWSER_PROGRAM=<path> measures another build of the browser instead.
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/StandIn.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using Clock = std::chrono::steady_clock;

constexpr auto Window = 10s;
// A working agent calls about once a second, as one that reads and clicks does.
constexpr auto CallEvery = 1s;

// User plus system time of `pid` so far, in seconds; none when it has gone.
std::optional<double> processorSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: the fields after it start past the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Fields 3 to 13, then utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> user >> system))
        return std::nullopt;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// Lets the loop run for `span`: the stand-in answers and the agent's calls go out meanwhile.
void runFor(std::chrono::milliseconds span) {
    bool done = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(span.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &done, nullptr);
    g_source_attach(timer, nullptr);
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    g_source_unref(timer);
}

// The stand-in, a browser started against it and an agent on its hub.
struct World {
    StandIn standIn;
    Platform::GRef<GSubprocess> browser;
    int pid = 0;
    std::string browserID;
    std::string site;
    std::unique_ptr<Companion::HubConnection> agent;
    int64_t callID = 0;

    ~World() {
        if (!browser)
            return;
        bool ended = false;
        g_subprocess_send_signal(browser.get(), SIGTERM);
        g_subprocess_wait_async(
            browser.get(), nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
        if (!TestSupport::runUntil([&] { return ended; }, 30s, "the browser to end"))
            g_subprocess_force_exit(browser.get());
    }

    std::optional<std::string> start() {
        // One bus for the whole run: GLib ends a process whose session bus goes.
        static auto* bus = new TestSupport::PrivateBus();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        StandIn::putToolOnPath();
        if (!standIn.start())
            return "the stand-in did not start";
        auto sites = TestSupport::syncWait(StandIn::runTool({"sites", "--json"}));
        for (const auto& s : Json::parse(sites.out, nullptr, false))
            if (s.is_object() && site.empty())
                site = s.value("address", "");
        if (site.empty())
            return "the stand-in lists no site";
        auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
        g_subprocess_launcher_set_child_setup(
            launcher.get(), [](gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
        // Another build of the browser to compare with, when one is named.
        const char* program = std::getenv("FENWIX_BROWSER_PROGRAM");
        const char* argv[] = {program ? program : FENWIX_BROWSER, site.c_str(), nullptr};
        browser = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr));
        if (!browser)
            return "the browser did not start";
        pid = std::stoi(g_subprocess_get_identifier(browser.get()));
        agent = HubAgent::connect(standIn);
        if (!agent)
            return "no agent connection";
        const bool listed = TestSupport::runUntil(
            [&] {
                auto run = TestSupport::syncWait(StandIn::runTool({"browsers", "list"}));
                for (const auto& b : Json::parse(run.out, nullptr, false))
                    if (b.is_object() && b.value("app", "") == "fenwix-browser")
                        browserID = b.value("id", "");
                return !browserID.empty();
            },
            60s, "the browser at the hub");
        if (!listed)
            return "the browser never reached the hub";
        return std::nullopt;
    }

    Json call(const std::string& method, Json params) {
        return HubAgent::call(*agent, ++callID, browserID, method, std::move(params), "bench");
    }

    // Waits until the front tab shows the site, loaded.
    bool siteShown() {
        Json tabs;
        const bool shown = TestSupport::runUntil(
            [&] {
                tabs = call("tabs", Json::object());
                for (const auto& tab : tabs["result"]["tabs"])
                    if (tab.value("active", false) && tab.value("url", "") == site &&
                        !tab.value("loading", true))
                        return true;
                return false;
            },
            30s, "the site in front");
        if (!shown)
            std::fprintf(stderr, "tabs: %s\n", tabs.dump().c_str());
        return shown;
    }

    // The process's share of one core over the window, while `during` runs every `every`.
    std::optional<double> share(const std::function<void()>& during = {}) {
        auto before = processorSeconds(pid);
        const auto start = Clock::now();
        while (Clock::now() - start < Window) {
            if (during)
                during();
            runFor(std::chrono::duration_cast<std::chrono::milliseconds>(CallEvery));
        }
        auto after = processorSeconds(pid);
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        if (!before || !after)
            return std::nullopt;
        return 100 * (*after - *before) / wall;
    }
};

void report(benchmark::State& state, std::optional<double> percent) {
    if (!percent) {
        state.SkipWithError("the browser ended while it was measured");
        return;
    }
    state.counters["cpu_percent_of_one_core"] = *percent;
}

void BM_PendingReviewInFront(benchmark::State& state) {
    for (auto _ : state) {
        World world;
        if (auto failed = world.start()) {
            state.SkipWithError(failed->c_str());
            return;
        }
        world.call("review", Json{{"url", world.site}, {"note", "Check the heading"}});
        if (!world.siteShown()) {
            state.SkipWithError("the review's page never showed");
            return;
        }
        // The mark may pulse a few times first.
        runFor(5000ms);
        report(state, world.share());
    }
}

void BM_WorkingAgentInFront(benchmark::State& state) {
    for (auto _ : state) {
        World world;
        if (auto failed = world.start()) {
            state.SkipWithError(failed->c_str());
            return;
        }
        if (!world.siteShown()) {
            state.SkipWithError("the page never showed");
            return;
        }
        // Each call keeps the agent "working" for a while after it ends.
        auto work = [&] {
            HubAgent::send(*world.agent, ++world.callID, world.browserID, "evaluate",
                           Json{{"script", "return document.title"}}, "bench");
        };
        work();
        runFor(2000ms);
        report(state, world.share(work));
    }
}

BENCHMARK(BM_PendingReviewInFront)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkingAgentInFront)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    Platform::markMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
