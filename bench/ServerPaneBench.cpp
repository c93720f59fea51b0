// The server pane's costs (targets on 2 cores):
//   FilterLog    300 access-log lines of 200 characters filtered for one
//                keystroke, case-insensitively: < 0.3 ms
//   LogToFrame   300 new rows, from the companion's answer to the drawn frame
//                of the pane's window: < 16 ms (LogToFrameSpread: the answers
//                coming at any time in the refresh interval; FrameFloor: the
//                frame clock's own pace, for a frame that changes nothing)
//   VitalsView   the vitals view built from a full report (five tiles, seven
//                timing rows, resources of eight types, long tasks): < 5 ms
// LogToFrame, its variants and VitalsView need a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- build/bench/ServerPaneBench
// Where GL is drawn on the processor (Xvfb among them) the application draws
// with GTK's cairo renderer: GSK_RENDERER=cairo gives its figure.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Pane/FenwixPane.h"
#include "FenwixBrowserKit/Pane/ServerLog.h"
#include "FenwixBrowserKit/Pane/ServerLogView.h"
#include "FenwixBrowserKit/Pane/VitalsView.h"
#include "Platform/Json.h"
#include "Platform/MainContext.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// 300 lines of 200 characters, as a busy dev site logs them; `tag` makes a set differ from the last.
std::vector<std::string> logLines(int tag = 0) {
    const char* methods[] = {"GET", "POST", "Get", "PUT"};
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
        std::string line = "127.0.0.1 - - [16/Dec/2026:15:21:" + std::to_string(10 + i % 50) + " +0000] \"" +
                           methods[i % 4] + " /api/items/" + std::to_string(i * 7 + tag) +
                           "?page=" + std::to_string(i % 9) + " HTTP/1.1\" " + (i % 13 ? "200" : "404") +
                           " " + std::to_string(1000 + i) +
                           " \"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit\"";
        line.resize(200, '.');
        lines.push_back(std::move(line));
    }
    return lines;
}

void FilterLog(benchmark::State& state) {
    const auto lines = logLines();
    const char* keystrokes[] = {"g", "ge", "get", "get ", "get /", "get /api", " 404", "mozilla"};
    size_t kept = 0;
    size_t i = 0;
    for (auto _ : state) {
        auto shown = Fenwix::ServerLog::shownLines(lines, keystrokes[i++ % std::size(keystrokes)]);
        kept += shown.size();
        benchmark::DoNotOptimize(shown);
    }
    state.counters["rows"] = double(kept) / double(state.iterations());
}
BENCHMARK(FilterLog)->Unit(benchmark::kMicrosecond);

// A page in a window, as the page tests make it.
struct BenchPage : PageTests::PageTest {
    void TestBody() override {}
    using PageTest::clock;
    using PageTest::link;
    using PageTest::makePage;
    using PageTest::page;
};

// Waits for the next frame that `window` draws.
bool waitForFrame(Gtk::Window& window) {
    GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    if (!frameClock)
        return false;
    bool painted = false;
    gulong handler = g_signal_connect_swapped(frameClock, "after-paint",
                                              G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    gtk_widget_queue_draw(GTK_WIDGET(window.gobj()));
    bool done = TestSupport::runUntil([&] { return painted; }, 10s, "a frame");
    g_signal_handler_disconnect(frameClock, handler);
    return done;
}

// When a change comes, relative to the frame the window drew last.
enum class Phase {
    // Right after it: the frame clock, which paces frames at the display's
    // refresh, then holds the next frame for nearly a whole interval.
    AfterFrame,
    // Spread over the refresh interval, as a companion's answers come.
    Spread,
};

// One change per iteration to the frame that draws it. Split, as medians:
// taking the change (change_ms); from then to the start of the next frame
// (until_frame_ms: the list measuring its rows, and the wait for the frame
// clock); and that frame, start to end (frame_ms).
void changeToFrame(benchmark::State& state, bool logRows, Phase phase) {
    BenchPage fixture;
    fixture.makePage();
    webkit_web_view_load_html(fixture.page().webView(), "<p>x</p>", "http://shop.test/");
    TestSupport::runUntil([&] { return fixture.page().url() == "http://shop.test/"; }, 10s, "the page");
    int tag = 0;
    fixture.link.makeLog = [&tag](const std::optional<std::string>& site) {
        return Fenwix::AccessLog{site, logLines(tag)};
    };
    Gtk::Window window;
    window.set_default_size(Fenwix::FenwixPane::IdealWidth, 900);
    auto* pane = Gtk::make_managed<Fenwix::FenwixPane>(fixture.page(), fixture.clock);
    window.set_child(*pane);
    window.present();
    auto* view = pane->serverLogView();
    if (!TestSupport::runUntil([&] { return view->answersShown() == 1; }, 10s, "the first answer") ||
        !waitForFrame(window)) {
        state.SkipWithError("the pane did not show");
        return;
    }
    std::vector<double> taking, waits, frames;
    int iteration = 0;
    for (auto _ : state) {
        if (phase == Phase::Spread) {
            // 0 to 16 ms in steps of 1 ms, in a fixed shuffled order; the
            // iteration's time starts after it.
            TestSupport::runFor(std::chrono::milliseconds((iteration * 7) % 17));
        }
        ++iteration;
        ++tag;
        const int before = view->answersShown();
        GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
        std::optional<Clock::time_point> frameStart, frameEnd;
        auto stamp = +[](std::optional<Clock::time_point>* at) {
            if (!*at)
                *at = Clock::now();
        };
        gulong started = g_signal_connect_swapped(frameClock, "before-paint", G_CALLBACK(stamp), &frameStart);
        gulong handler = g_signal_connect_swapped(frameClock, "after-paint", G_CALLBACK(stamp), &frameEnd);
        auto start = Clock::now();
        if (logRows)
            view->refresh();
        else
            gtk_widget_queue_draw(GTK_WIDGET(window.gobj()));
        auto taken = Clock::now();
        bool shown = TestSupport::runUntil(
            [&] { return (!logRows || view->answersShown() > before) && frameEnd; }, 10s, "the frame");
        auto end = Clock::now();
        g_signal_handler_disconnect(frameClock, handler);
        g_signal_handler_disconnect(frameClock, started);
        if (!shown || !frameStart) {
            state.SkipWithError("no frame drawn");
            return;
        }
        auto millis = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        taking.push_back(millis(taken - start));
        waits.push_back(millis(*frameStart - std::max(taken, start)));
        frames.push_back(millis(*frameEnd - *frameStart));
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : values[values.size() / 2];
    };
    state.counters["change_ms"] = median(taking);
    state.counters["until_frame_ms"] = median(waits);
    state.counters["frame_ms"] = median(frames);
}

// The answer comes at once, right after the window drew: the time is the
// view's taking it, the list's rows and the frame that draws them.
void LogToFrame(benchmark::State& state) {
    changeToFrame(state, true, Phase::AfterFrame);
}
BENCHMARK(LogToFrame)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// The same answers coming at any time in the display's refresh interval.
void LogToFrameSpread(benchmark::State& state) {
    changeToFrame(state, true, Phase::Spread);
}
BENCHMARK(LogToFrameSpread)->UseManualTime()->Iterations(51)->Unit(benchmark::kMillisecond);

// The floor under LogToFrame: the same window asked to draw, with nothing
// changed, right after its last frame.
void FrameFloor(benchmark::State& state) {
    changeToFrame(state, false, Phase::AfterFrame);
}
BENCHMARK(FrameFloor)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void VitalsView(benchmark::State& state) {
    BenchPage fixture;
    fixture.makePage();
    Gtk::Window window;
    window.set_default_size(Fenwix::FenwixPane::IdealWidth, 900);
    auto* view = Gtk::make_managed<Fenwix::VitalsView>(fixture.page(), fixture.clock);
    window.set_child(*view);
    window.present();
    auto report = Trellik::JSONValue::fromJson(Platform::Json::Value::parse(R"({
        "vitals": {"lcp": {"ms": 2100.7, "rating": "good"}, "cls": {"value": 0.25, "rating": "poor"},
                   "inp": {"ms": 300, "rating": "needs-improvement"}, "fcp": {"ms": 1900, "rating": "good"},
                   "ttfb": {"ms": 95.2, "rating": "good"}},
        "timing": {"dns": 1, "connect": 2.5, "request": 40, "response": 8, "domInteractive": 300,
                   "domContentLoaded": 310, "load": 950},
        "resources": {"count": 120, "bytes": 3456789, "byType": {
            "script": {"count": 30, "bytes": 2000000}, "css": {"count": 8, "bytes": 100000},
            "img": {"count": 50, "bytes": 1200000}, "fetch": {"count": 12, "bytes": 50000},
            "xmlhttprequest": {"count": 4, "bytes": 4000}, "link": {"count": 6, "bytes": 60000},
            "other": {"count": 5, "bytes": 1000}, "Font": {"count": 5, "bytes": 41789}}},
        "longTasks": {"count": 3, "ms": 412}})"));
    for (auto _ : state)
        view->show(report);
}
BENCHMARK(VitalsView)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Platform::markMainThread();
    if (!gtk_init_check()) {
        // Without a display only the filter runs.
        benchmark::RunSpecifiedBenchmarks("FilterLog");
        benchmark::Shutdown();
        return 0;
    }
    Gtk::init_gtkmm_internals();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
