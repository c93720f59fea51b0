// DevBrowser::select to the selected page painted in its tab window: 10 tabs
// of a real dev browser for This Mac (the companion stand-in), switched 50
// times (target: median under 50 ms). Needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/TabSwitchBench
#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Support/MainLoop.h"
#include "ThisMacSession.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Tabs = 10;
constexpr int Switches = 50;

struct World {
    BenchSupport::ThisMacSession mac;

    bool start() {
        if (!mac.start())
            return false;
        auto sites = TestSupport::syncWait(mac.session->browser()->link().sites());
        std::string site = sites && !sites->empty() && sites->front().address ? *sites->front().address : "";
        for (int i = 1; i < Tabs; ++i)
            mac.session->browser()->openTab(site.empty() ? std::nullopt : std::optional(site), false, "user");
        return TestSupport::runUntil([&] { return mac.session->assignments().size() == size_t(Tabs); }, 30s);
    }
};

void BM_SelectToPainted(benchmark::State& state) {
    World world;
    if (!world.start()) {
        state.SkipWithError("couldn't start This Mac's dev browser with its windows");
        return;
    }
    auto* browser = world.mac.session->browser().get();
    GroupID group = world.mac.windows->groups().front();
    auto* window = world.mac.windows->groupWindow(group);
    auto* view = world.mac.windows->tabView(group);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
    uint64_t paints = 0;
    auto handler = g_signal_connect(clock, "after-paint",
                                    G_CALLBACK(+[](GdkFrameClock*, uint64_t* count) { ++*count; }), &paints);
    std::vector<double> millis;
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < Switches; ++i) {
            next = (next + 3) % Tabs;
            std::string id = browser->tabs()[next]->tabID();
            AdwTabPage* target = nullptr;
            for (const auto& [key, tab] : world.mac.session->assignments()) {
                if (tab == id)
                    target = world.mac.windows->page(key);
            }
            auto start = Clock::now();
            browser->select(id);
            uint64_t before = paints;
            bool shown = TestSupport::runUntil(
                [&] {
                    if (adw_tab_view_get_selected_page(view) != target)
                        return false;
                    // Once shown, the first frame painted after it.
                    if (before == UINT64_MAX)
                        return paints > 0;
                    before = UINT64_MAX;
                    paints = 0;
                    return false;
                },
                10s);
            if (!shown) {
                state.SkipWithError("the tab was not shown");
                break;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    g_signal_handler_disconnect(clock, handler);
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters["switches"] = double(millis.size());
}

BENCHMARK(BM_SelectToPainted)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
