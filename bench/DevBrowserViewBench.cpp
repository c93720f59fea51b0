// The dev browser view's drawing on the main thread; needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/DevBrowserViewBench
//
// BorderFrame: one frame of a working agent's border with its sweeping bar
// on a 1200 × 800 page, drawn and rasterised (target: under 0.5 ms).
// DeviceDrag: a drag of the device frame's right handle in 100 steps, each
// step to the card laid out at its new size (target: median under 16 ms).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>

#include "FenwixBrowserKit/views/AgentViews.h"
#include "FenwixBrowserKit/views/ResponsivePage.h"
#include "Platform/MainContext.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    if (!TestSupport::runUntil([&] { return border->get_child_revealed() && border->framesDrawn() > 0; },
                               10s)) {
        state.SkipWithError("the border was not shown");
        return;
    }
    GtkWidget* widget = GTK_WIDGET(border->gobj());
    GtkWidget* area = gtk_widget_get_first_child(widget);
    const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    for (auto _ : state) {
        // What a frame asks of the main thread: the snapshot and its pixels.
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gtk_widget_snapshot_child(GTK_WIDGET(window->gobj()), widget, snapshot);
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        cairo_t* cr = cairo_create(surface);
        if (node) {
            gsk_render_node_draw(node, cr);
            gsk_render_node_unref(node);
        }
        cairo_destroy(cr);
        // The area redraws every frame; the next snapshot draws anew.
        gtk_widget_queue_draw(area);
    }
    cairo_surface_destroy(surface);
    window->destroy();
}
BENCHMARK(BorderFrame)->Unit(benchmark::kMicrosecond);

// A page in a window, as the page tests make it.
struct BenchPage : PageTests::PageTest {
    void TestBody() override {}
    using PageTest::makePage;
    using PageTest::page;
};

void DeviceDrag(benchmark::State& state) {
    BenchPage fixture;
    auto& page = fixture.makePage();
    page.setPageSize(390, 844);
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1400, 1000);
    auto* frame = Gtk::make_managed<Fenwix::ResponsivePage>(page);
    window->set_child(*frame);
    window->present();
    auto cardWidth = [&] { return frame->card().get_width(); };
    if (!TestSupport::runUntil([&] { return cardWidth() == 390; }, 10s)) {
        state.SkipWithError("the card was not shown");
        return;
    }
    for (auto _ : state) {
        page.setPageSize(390, 844);
        frame->setSize({390, 844});
        TestSupport::runUntil([&] { return cardWidth() == 390; }, 10s);
        frame->beginDrag();
        const auto start = Clock::now();
        for (int step = 1; step <= 100; ++step) {
            frame->dragTo(0, step, 0);
            frame->setSize(*page.pageSize());
            const int expected = 390 + 2 * step;
            if (!TestSupport::runUntil([&] { return cardWidth() == expected; }, 10s)) {
                state.SkipWithError("the card did not follow");
                return;
            }
        }
        frame->endDrag();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() / 100);
    }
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
