// The round trip of one agent command: "evaluate" of 1+1 from an agent on the
// stand-in hub's "/view", through the hub, the dev browser, the tab's pipe and
// its agent client in a real web view, and back. Run under a display:
//   xvfb-run -a build/bench/DevBrowserRoundTripBench
// Each benchmark reports the median and the 95th percentile of one call's
// round trip in microseconds; BM_EvaluateSplit also the hub's share and the
// browser's, with a still page and with one that animates.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Platform/MainContext.h"
#include "PlaywrightFigures.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Platform::Json::Value;

struct World {
    StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::unique_ptr<AgentPause> pause;
    std::shared_ptr<LocalFenwix> link;
    std::shared_ptr<DevBrowser> browser;
    std::string browserID;
    std::string site;

    bool start() {
        StandIn::putToolOnPath();
        if (!standIn.start())
            return false;
        pause = std::make_unique<AgentPause>(*settings);
        link = std::make_shared<LocalFenwix>("This Mac", standIn.root());
        DevBrowser::Dependencies deps{link,
                                      WebKitPage::tabFactory({*settings}),
                                      *pause,
                                      Platform::Clock::system(),
                                      WebKitDataStore::ephemeral(),
                                      *settings,
                                      std::nullopt};
        Trellik::BrowserIdentity identity{.name = "Bench Browser", .device = "mac", .app = "fenwix-browser"};
        auto made = TestSupport::syncWait(DevBrowser::make(std::move(deps), identity));
        if (!made)
            return false;
        browser = std::move(made).value();
        if (!TestSupport::runUntil([&] { return browser->agentConnected() && browser->browserID(); }, 20s))
            return false;
        browserID = *browser->browserID();
        auto sites = TestSupport::syncWait(link->sites());
        if (!sites || sites->empty() || !sites->front().address)
            return false;
        site = *sites->front().address;
        return true;
    }
    ~World() {
        if (browser)
            TestSupport::syncWait(browser->shutDown());
        browser.reset();
        TestSupport::runFor(50ms);
    }
};

World* world = nullptr;

// The page Chromium is measured on: a small one like the stand-in's dev site,
// with the counter the animation changes.
constexpr const char* PlaywrightPage =
    "<!doctype html><title>Dev site</title><body style='font:15px sans-serif'>"
    "<h1 id=counter>0</h1><p>The dev server answers on loopback.</p></body>";

// One agent with a tab of its own, showing a dev site.
struct Agent {
    std::unique_ptr<Companion::HubConnection> connection;
    std::string session;
    int64_t nextID = 1;
    std::chrono::nanoseconds last{};
    bool done = false;
    bool failed = false;
};

std::unique_ptr<Agent> makeAgent(const std::string& session, bool ownTab) {
    auto agent = std::make_unique<Agent>();
    agent->session = session;
    agent->connection = HubAgent::connect(world->standIn);
    if (!agent->connection)
        return nullptr;
    if (ownTab) {
        auto opened = HubAgent::call(*agent->connection, agent->nextID++, world->browserID, "new_tab",
                                     {{"url", world->site}}, session);
        if (!opened.contains("result"))
            return nullptr;
    }
    return agent;
}

// One call, timed from sending it to the arrival of its result.
Platform::Task<void> roundTrip(Agent* agent) {
    int64_t id = agent->nextID++;
    auto start = Clock::now();
    HubAgent::send(*agent->connection, id, world->browserID, "evaluate", {{"script", "return 1+1"}},
                   agent->session);
    while (true) {
        auto reply = co_await agent->connection->receive();
        if (!reply) {
            agent->failed = true;
            break;
        }
        if (reply->value("type", "") == "result" && reply->value("id", int64_t(-1)) == id) {
            agent->failed = !reply->contains("result") || (*reply)["result"]["value"] != 2;
            break;
        }
    }
    agent->last = Clock::now() - start;
    agent->done = true;
}

void report(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty())
        return;
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
    state.counters["calls"] = double(micros.size());
}

void runAgents(benchmark::State& state, size_t count) {
    std::vector<std::unique_ptr<Agent>> agents;
    for (size_t i = 0; i < count; ++i) {
        agents.push_back(makeAgent("bench-" + std::to_string(count) + "-" + std::to_string(i), count > 1));
        if (!agents.back()) {
            state.SkipWithError("couldn't connect an agent");
            return;
        }
    }
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = Clock::now();
        for (auto& agent : agents) {
            agent->done = false;
            Platform::spawn(roundTrip(agent.get()));
        }
        if (!TestSupport::runUntil(
                [&] {
                    return std::all_of(agents.begin(), agents.end(), [](const auto& a) { return a->done; });
                },
                30s, "the agents' results")) {
            state.SkipWithError("a call got no result");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (auto& agent : agents) {
            if (agent->failed) {
                state.SkipWithError("a call failed");
                return;
            }
            micros.push_back(std::chrono::duration<double, std::micro>(agent->last).count());
        }
    }
    report(state, std::move(micros));
    for (auto& agent : agents)
        agent->connection->close();
}

void BM_EvaluateOneAgent(benchmark::State& state) {
    runAgents(state, 1);
}

// The parts of the road on their own: the tab's agent client and its web
// view, without hub or pipe; and the hub's relay, to a browser that answers
// every call at once.
Platform::Task<void> evaluateInTab(DevBrowserTab* tab, std::chrono::nanoseconds* took, bool* done) {
    std::string method = "evaluate";
    Trellik::JSONValue::Object params{{"script", Trellik::JSONValue(std::string("return 1+1"))}};
    auto start = Clock::now();
    (void)co_await tab->execute(method, std::move(params));
    *took = Clock::now() - start;
    *done = true;
}

void BM_EvaluateInTheTabAlone(benchmark::State& state) {
    std::vector<double> micros;
    for (auto _ : state) {
        std::chrono::nanoseconds took{};
        bool done = false;
        Platform::spawn(evaluateInTab(&world->browser->activeTab(), &took, &done));
        TestSupport::runUntil([&] { return done; }, 30s);
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    report(state, std::move(micros));
}

Platform::Task<void> answerCalls(Companion::HubConnection* browser) {
    while (true) {
        auto frame = co_await browser->receive();
        if (!frame)
            co_return;
        if (frame->value("type", "") == "call")
            browser->send({{"type", "result"}, {"id", (*frame)["id"]}, {"result", {{"value", 2}}}});
    }
}

// A browser on the hub that answers every call at once, to time the hub's
// own share of a round trip.
struct EchoBrowser {
    std::unique_ptr<Companion::HubConnection> connection;
    std::string id;

    bool connect() {
        std::string url = world->standIn.url("url");
        url += (url.find('?') == std::string::npos ? "?token=" : "&token=") + world->standIn.token();
        auto opened = TestSupport::syncWait(Companion::HubConnection::open(url));
        if (!opened)
            return false;
        connection = std::move(opened).value();
        connection->send({{"type", "hello"}, {"name", "Echo"}, {"device", "mac"}, {"protocolVersion", 1}});
        while (id.empty()) {
            auto frame = TestSupport::syncWait(connection->receive());
            if (!frame)
                return false;
            if (frame->value("type", "") == "welcome")
                id = frame->value("id", "");
        }
        Platform::spawn(answerCalls(connection.get()));
        return true;
    }
    ~EchoBrowser() {
        if (connection)
            connection->close();
    }
};

void BM_HubRelayAlone(benchmark::State& state) {
    EchoBrowser echo;
    if (!echo.connect()) {
        state.SkipWithError("couldn't connect as a browser");
        return;
    }
    auto agent = makeAgent("relay", false);
    std::vector<double> micros;
    for (auto _ : state) {
        auto start = Clock::now();
        auto answer = HubAgent::call(*agent->connection, agent->nextID++, echo.id, "evaluate",
                                     {{"script", "1+1"}}, "relay");
        auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    report(state, std::move(micros));
    agent->connection->close();
}

// Makes the front tab's page change on every animation frame, as a page
// under work does, or stops it.
bool animateFrontTab(bool on) {
    std::string script =
        on ? "window.ticking = true; const box = document.createElement('div');"
             "box.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px';"
             "document.body.append(box); let n = 0;"
             "const step = () => { box.textContent = ++n; box.style.background ="
             " 'hsl(' + (n % 360) + ',80%,50%)'; if (window.ticking) requestAnimationFrame(step); };"
             "requestAnimationFrame(step); return 0"
           : "window.ticking = false; return 0";
    bool done = false;
    bool ok = false;
    Platform::spawn([](std::string script, bool* ok, bool* done) -> Platform::Task<void> {
        Trellik::JSONValue::Object params{{"script", Trellik::JSONValue(script)}};
        auto answer = co_await world->browser->activeTab().execute("evaluate", std::move(params));
        *ok = bool(answer);
        *done = true;
    }(script, &ok, &done));
    return TestSupport::runUntil([&] { return done; }, 30s) && ok;
}

// The round trip split into the hub's share and the browser's: each
// iteration makes one call through the dev browser and one to a browser
// that answers at once, through the same hub in the same conditions. The
// browser's share is the difference of the medians (and of the 95th
// percentiles). range(0) 1 animates the page in the tab.
void BM_EvaluateSplit(benchmark::State& state) {
    EchoBrowser echo;
    if (!echo.connect()) {
        state.SkipWithError("couldn't connect as a browser");
        return;
    }
    auto agent = makeAgent("split", false);
    if (!agent || (state.range(0) == 1 && !animateFrontTab(true))) {
        state.SkipWithError("couldn't set up the agent or the animation");
        return;
    }
    std::vector<double> full, hub;
    for (auto _ : state) {
        agent->done = false;
        Platform::spawn(roundTrip(agent.get()));
        if (!TestSupport::runUntil([&] { return agent->done; }, 30s, "the result") || agent->failed) {
            state.SkipWithError("a call failed");
            return;
        }
        full.push_back(std::chrono::duration<double, std::micro>(agent->last).count());
        state.SetIterationTime(std::chrono::duration<double>(agent->last).count());
        auto start = Clock::now();
        auto answer = HubAgent::call(*agent->connection, agent->nextID++, echo.id, "evaluate",
                                     {{"script", "1+1"}}, "split");
        hub.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    if (state.range(0) == 1)
        animateFrontTab(false);
    auto at = [](std::vector<double> values, size_t percent) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0.0 : values[std::min(values.size() - 1, values.size() * percent / 100)];
    };
    state.counters["median_us"] = at(full, 50);
    state.counters["p95_us"] = at(full, 95);
    state.counters["hub_median_us"] = at(hub, 50);
    state.counters["hub_p95_us"] = at(hub, 95);
    state.counters["browser_median_us"] = at(full, 50) - at(hub, 50);
    state.counters["browser_p95_us"] = at(full, 95) - at(hub, 95);
    // Playwright's "evaluate" round trip to Chromium over CDP (no hub) on a
    // page alike (still or animating), in the same run when it is set up (see
    // bench/playwright/setup), else as measured once on this machine.
    auto chromium =
        PlaywrightFigures::measure(state.range(0) == 1 ? "evaluate_animated" : "evaluate", PlaywrightPage);
    if (chromium) {
        state.counters["playwright_cdp_us"] = PlaywrightFigures::number(chromium, "median_us", 0);
        state.counters["playwright_cdp_p95_us"] = PlaywrightFigures::number(chromium, "p95_us", 0);
    } else {
        state.counters["playwright_cdp_us_ref"] = 1770;
    }
    agent->connection->close();
}

void BM_EvaluateTenAgentsOnTenTabs(benchmark::State& state) {
    runAgents(state, 10);
}

BENCHMARK(BM_EvaluateInTheTabAlone)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_HubRelayAlone)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BM_EvaluateOneAgent)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3);
// 0: a still page, 1: a page that changes on every animation frame.
BENCHMARK(BM_EvaluateSplit)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(BM_EvaluateTenAgentsOnTenTabs)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gtk_init();
    Platform::markMainThread();
    {
        World w;
        world = &w;
        if (!w.start()) {
            std::fprintf(stderr, "couldn't start the stand-in companion and the dev browser\n");
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        world = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
