// The dev browser view's drawing on the main thread; needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/DevBrowserViewBench
//
// BorderFrame: the main thread's time per frame of a window showing a
// working agent's border with its sweeping bar, 1200 × 800 (target: under 0.5 ms).
// DeviceDrag: a drag of the device frame's right handle in 100 steps, each
// step to the card laid out at its new size: the main thread's time per step
// (target: median under 16 ms, one frame), and as "latency_ms" the time until
// the step is on screen, which includes waiting for the next frame.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <optional>

#include "FenwixBrowserKit/BrowserWindow/AgentViews.h"
#include "FenwixBrowserKit/BrowserWindow/ResponsivePage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "Platform/MainContext.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Times the frames of one window: from the frame clock's "before-paint" to
// the end of its "after-paint", which spans the tick callbacks, the layout,
// the snapshot and the rendering, all on the main thread.
struct FrameTimer {
    Clock::time_point start;
    std::optional<double> last;

    void attach(GdkFrameClock* clock) {
        g_signal_connect_swapped(clock, "before-paint",
                                 G_CALLBACK(+[](FrameTimer* t) { t->start = Clock::now(); }), this);
        g_signal_connect_data(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, FrameTimer* t) {
                                  t->last = std::chrono::duration<double>(Clock::now() - t->start).count();
                              }),
                              this, nullptr, G_CONNECT_AFTER);
    }
    void detach(GdkFrameClock* clock) { g_signal_handlers_disconnect_by_data(clock, this); }
};

// Times each frame of the shown window's frame clock, one per iteration.
void timeFrames(benchmark::State& state, Gtk::Window& window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    FrameTimer timer;
    timer.attach(clock);
    for (auto _ : state) {
        timer.last.reset();
        if (!TestSupport::runUntil([&] { return timer.last.has_value(); }, 10s)) {
            state.SkipWithError("no frame came");
            break;
        }
        state.SetIterationTime(*timer.last);
    }
    timer.detach(clock);
}

void BorderFrame(benchmark::State& state) {
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1200, 800);
    auto* border = Gtk::make_managed<Fenwix::AgentPageBorder>();
    window->set_child(*border);
    Fenwix::AgentStatus status;
    status.agent = Trellik::AgentInfo{"claude", std::nullopt, std::nullopt};
    status.state = Trellik::AgentState::Working;
    border->update(status);
    window->present();
    if (!TestSupport::runUntil([&] { return border->get_child_revealed() && border->framesDrawn() > 10; },
                               10s)) {
        state.SkipWithError("the border was not shown");
        return;
    }
    timeFrames(state, *window);
    window->destroy();
}
BENCHMARK(BorderFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// The same window with only a 3-point strip redrawn every frame and nothing
// drawn in it: what any frame costs here, for comparison.
void BaselineFrame(benchmark::State& state) {
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1200, 800);
    auto* strip = Gtk::make_managed<Gtk::DrawingArea>();
    strip->set_content_height(3);
    strip->set_valign(Gtk::Align::START);
    strip->set_draw_func([](const Cairo::RefPtr<Cairo::Context>&, int, int) {});
    strip->add_tick_callback([strip](const Glib::RefPtr<Gdk::FrameClock>&) {
        strip->queue_draw();
        return true;
    });
    window->set_child(*strip);
    window->present();
    if (!TestSupport::runUntil([&] { return strip->get_mapped(); }, 10s)) {
        state.SkipWithError("the window was not shown");
        return;
    }
    timeFrames(state, *window);
    window->destroy();
}
BENCHMARK(BaselineFrame)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

// A page in a window, as the page tests make it.
struct BenchPage : PageTests::PageTest {
    void TestBody() override {}
    using PageTest::makePage;
    using PageTest::page;
};

void DeviceDrag(benchmark::State& state) {
    BenchPage fixture;
    auto& page = fixture.makePage();
    page.tools().setPageSize(390, 844);
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1400, 1000);
    auto* frame = Gtk::make_managed<Fenwix::ResponsivePage>(page);
    // The page's own web view in the card, as the dev browser view shows it.
    auto* pageView = Gtk::make_managed<Fenwix::WebKitPageView>(
        std::shared_ptr<Fenwix::WebKitPage>(&page, [](Fenwix::WebKitPage*) {}));
    frame->setContent(*pageView);
    window->set_child(*frame);
    window->present();
    auto cardWidth = [&] { return frame->card().get_width(); };
    if (!TestSupport::runUntil([&] { return cardWidth() == 390; }, 10s)) {
        state.SkipWithError("the card was not shown");
        return;
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
    FrameTimer timer;
    timer.attach(clock);
    double latency = 0;
    int steps = 0;
    for (auto _ : state) {
        page.tools().setPageSize(390, 844);
        frame->setSize({390, 844});
        TestSupport::runUntil([&] { return cardWidth() == 390; }, 10s);
        frame->beginDrag();
        double work = 0;
        for (int step = 1; step <= 100; ++step) {
            const auto start = Clock::now();
            frame->dragTo(0, step, 0);
            frame->setSize(*page.tools().pageSize());
            work += std::chrono::duration<double>(Clock::now() - start).count();
            timer.last.reset();
            const int expected = 390 + 2 * step;
            if (!TestSupport::runUntil([&] { return cardWidth() == expected && timer.last; }, 10s)) {
                state.SkipWithError("the card did not follow");
                return;
            }
            // The frame that laid the card out at its new size.
            work += *timer.last;
            latency += std::chrono::duration<double>(Clock::now() - start).count();
            ++steps;
        }
        frame->endDrag();
        state.SetIterationTime(work / 100);
    }
    timer.detach(clock);
    // With the wait for the display's next frame.
    state.counters["latency_ms"] = latency * 1000 / steps;
    window->destroy();
}
BENCHMARK(DeviceDrag)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
