// The tabbed window (every tab of a dev browser in one window, through the
// test host) on real WebKit pages of a loopback server. Needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/TabbedBrowserBench
// - BM_SelectToPainted: DevBrowser::select among 10 tabs to the new page view
//   painted (target: median under 50 ms).
// - BM_TitleToChip: with 50 tabs, one page's title change to its chip
//   restyled (target: under 2 ms), counting chips made or restyled besides it.
#include <benchmark/benchmark.h>
#include <gtkmm.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "FenwixBrowserKit/BrowserWindow/DevBrowserView.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Tabs/TabChip.h"
#include "FenwixBrowserKit/Tabs/TabStrip.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/TabbedHostWindow.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct World {
    TestSupport::LoopbackServer server;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Fenwix::AgentPause pause{*settings};
    std::shared_ptr<Fenwix::DevBrowser> browser =
        TestSupport::webKitBrowser(std::make_shared<SessionTest::FakeLink>(), pause, *settings);
    std::unique_ptr<TestSupport::TabbedHostWindow> window;

    // `beforeWindow` runs once the tabs are open, before the window and its chips are made.
    bool start(int tabs, const std::function<void()>& beforeWindow = {}) {
        server.addHttpRoute("/page", [](const TestSupport::HttpRequest& request) {
            return TestSupport::HttpResponse::of(200,
                                                 "<title>Page " + request.query +
                                                     "</title><body style='background:#3a7'>" + request.query,
                                                 "text/html");
        });
        for (int i = 0; i < tabs; ++i) {
            const std::string url = server.url("/page?" + std::to_string(i));
            if (i == 0)
                browser->activeTab().load(url);
            else
                browser->openTab(url, false, "user");
        }
        if (beforeWindow)
            beforeWindow();
        window = std::make_unique<TestSupport::TabbedHostWindow>(*browser, *settings);
        window->present();
        return TestSupport::runUntil(
            [&] {
                for (const auto& tab : browser->tabs()) {
                    if (tab->isLoading() || !tab->webViewTitle())
                        return false;
                }
                return window->view().get_mapped();
            },
            60s, "the pages loaded");
    }
    ~World() {
        window.reset();
        TestSupport::syncWait(browser->shutDown());
        TestSupport::runFor(50ms);
    }
};

void report(benchmark::State& state, std::vector<double>& millis) {
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
    state.counters["samples"] = double(millis.size());
}

void BM_SelectToPainted(benchmark::State& state) {
    World world;
    if (!world.start(10)) {
        state.SkipWithError("the pages did not load");
        return;
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(world.window->gobj()));
    uint64_t paints = 0;
    auto handler = g_signal_connect(clock, "after-paint",
                                    G_CALLBACK(+[](GdkFrameClock*, uint64_t* count) { ++*count; }), &paints);
    std::vector<double> millis;
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            next = (next + 3) % 10;
            const std::string id = world.browser->tabs()[size_t(next)]->tabID();
            auto start = Clock::now();
            world.browser->select(id);
            // The new page view mapped, then the first frame painted after it.
            bool armed = false;
            bool shown = TestSupport::runUntil(
                [&] {
                    auto* view = world.window->view().pageView();
                    if (!view || view->page()->tabID() != id || !view->get_mapped())
                        return false;
                    if (armed)
                        return paints > 0;
                    armed = true;
                    paints = 0;
                    return false;
                },
                10s, "the page view painted");
            if (!shown) {
                state.SkipWithError("the tab was not shown");
                break;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    g_signal_handler_disconnect(clock, handler);
    report(state, millis);
}

void BM_TitleToChip(benchmark::State& state) {
    World world;
    // Heard before the chips (made with the window) and after them: the span
    // between is what the page's title change costs its observers.
    Clock::time_point changed;
    std::vector<double> millis;
    std::vector<sigc::connection> timing;
    Fenwix::WebKitPage* watched = nullptr;
    const bool started = world.start(50, [&] {
        watched = dynamic_cast<Fenwix::WebKitPage*>(world.browser->tabs()[25].get());
        timing.push_back(watched->signalChanged().connect([&](Fenwix::PageField field) {
            if (field == Fenwix::PageField::Title)
                changed = Clock::now();
        }));
    });
    if (!started || !watched) {
        state.SkipWithError("the pages did not load");
        return;
    }
    auto& strip = world.window->view().strip();
    auto chips = strip.chips();
    auto* target = strip.chip(watched->tabID());
    timing.push_back(watched->signalChanged().connect([&](Fenwix::PageField field) {
        if (field == Fenwix::PageField::Title)
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
    }));
    const auto made = strip.chipsMade();
    std::vector<uint64_t> before;
    for (auto* chip : chips)
        before.push_back(chip->restyles());
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            const std::string title = "Retitled " + std::to_string(n++);
            const std::string script = "document.title = '" + title + "'";
            webkit_web_view_evaluate_javascript(watched->webView(), script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
            if (!TestSupport::runUntil([&] { return target->look().title == title; }, 10s,
                                       "the chip retitled")) {
                state.SkipWithError("the chip was not retitled");
                break;
            }
        }
    }
    for (auto& c : timing)
        c.disconnect();
    uint64_t others = strip.chipsMade() - made;
    for (size_t i = 0; i < chips.size(); ++i) {
        if (chips[i] != target)
            others += chips[i]->restyles() - before[i];
    }
    state.counters["other_chips_touched"] = double(others);
    report(state, millis);
}

BENCHMARK(BM_SelectToPainted)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TitleToChip)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
