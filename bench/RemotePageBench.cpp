// A remote page fed by a synthetic browser on the stand-in hub's "/connect":
// time-stamped 1280 × 800 JPEGs (quality 70) at 30 and 60 fps, timed from the
// browser's send through the hub to the page's `frame` and to the window's
// paint (the frame clock's after-paint), with the process's RSS over the run;
// and 1,000 hover moves, timed from the view's input to their arrival at the
// browser through the hub. Run on a display: xvfb-run -a build/bench/RemotePageBench
// (FENWIX_REMOTE_BENCH_SECONDS sets the length of the frame runs, 60 by default).
//
// Targets on 2 cores: 30 fps painted p50 < 20 ms and p95 < 33 ms with RSS flat
// within 20 MB; 60 fps painted p95 < 50 ms with no backlog (skipped frames
// and the growth are reported); hover arrival p95 < 5 ms, in order.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Remote/RemoteInput.h"
#include "Platform/MainContext.h"
#include "Support/MainLoop.h"
#include "Support/RemoteBrowserWindow.h"
#include "Support/StandIn.h"
#include "TrellikProtocol/Frame.h"
#include "companion/HubConnection.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

double rssMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A 1280 × 800 picture with detail, so that it compresses like a page does.
std::vector<uint8_t> pageLikeJPEG() {
    const int width = 1280, height = 800;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 70, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    uint32_t seed = 7;
    while (info.next_scanline < info.image_height) {
        const unsigned y = info.next_scanline;
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool text = (y / 18) % 2 == 0 && (x / 7 + y / 3) % 5 != 0 && x > 80 && x < 1100;
            const uint8_t noise = uint8_t(seed >> 28);
            row[size_t(x) * 3] = text ? uint8_t(30 + noise) : uint8_t(240 - noise);
            row[size_t(x) * 3 + 1] = text ? uint8_t(30 + noise) : uint8_t(244 - (x / 20));
            row[size_t(x) * 3 + 2] = text ? uint8_t(60) : uint8_t(250 - (y / 10));
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// A browser of our own on the hub's "/connect": it says hello, answers every
// call with an empty result, streams frames while a viewer watches, and
// notes the input it is sent.
struct SyntheticBrowser {
    std::unique_ptr<Companion::HubConnection> connection;
    std::string id;
    bool streaming = false;
    std::vector<double> hoverX; // x of every "moved" event received, in order
    std::vector<Clock::time_point> hoverArrival;
    std::vector<int64_t> inputCallIDs;

    static Platform::Task<void> serve(SyntheticBrowser* self) {
        while (true) {
            auto frame = co_await self->connection->receive();
            if (!frame)
                co_return;
            const std::string type = frame->value("type", "");
            if (type == "welcome") {
                self->id = (*frame)["id"].get<std::string>();
            } else if (type == "call") {
                const std::string method = frame->value("method", "");
                if (method == Trellik::methodName(Trellik::BrowserMethod::ScreencastStart))
                    self->streaming = true;
                else if (method == Trellik::methodName(Trellik::BrowserMethod::ScreencastStop))
                    self->streaming = false;
                else if (method == "dispatch_input") {
                    const auto now = Clock::now();
                    self->inputCallIDs.push_back(frame->value("id", int64_t(-1)));
                    for (const auto& event : (*frame)["params"]["events"]) {
                        self->hoverX.push_back(event.value("x", -1.0));
                        self->hoverArrival.push_back(now);
                    }
                }
                self->connection->send({{"type", "result"},
                                        {"id", (*frame)["id"]},
                                        {"result", Platform::Json::Value::object()}});
            }
        }
    }
};

struct World {
    StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::shared_ptr<Fenwix::LocalFenwix> link;
    SyntheticBrowser browser;
    std::unique_ptr<TestSupport::RemoteBrowserWindow> window;
    std::string jpegBase64;

    bool start() {
        StandIn::putToolOnPath();
        if (!standIn.start())
            return false;
        link = std::make_shared<Fenwix::LocalFenwix>("This Mac", standIn.root());
        std::string url = standIn.url("url") + "?token=" + standIn.token();
        auto opened = TestSupport::syncWait(Companion::HubConnection::open(url));
        if (!opened)
            return false;
        browser.connection = std::move(opened).value();
        Trellik::BrowserIdentity identity{.name = "Synthetic", .device = "mac", .headless = true};
        browser.connection->sendText(Trellik::FrameCoder::encode(Trellik::Frame::hello(identity)).value());
        Platform::spawn(SyntheticBrowser::serve(&browser));
        if (!TestSupport::runUntil([&] { return !browser.id.empty(); }, 20s))
            return false;
        auto jpeg = pageLikeJPEG();
        gchar* text = g_base64_encode(jpeg.data(), jpeg.size());
        jpegBase64 = text;
        g_free(text);
        std::fprintf(stderr, "frame: %zu bytes of JPEG\n", jpeg.size());

        window = std::make_unique<TestSupport::RemoteBrowserWindow>(link, browser.id, *settings);
        window->set_default_size(1300, 900);
        bool done = false;
        Platform::spawn([](World* w, bool* d) -> Platform::Task<void> {
            co_await w->window->open();
            *d = true;
        }(this, &done));
        return TestSupport::runUntil([&] { return done && window->page()->connected() && browser.streaming; },
                                     20s);
    }
    ~World() {
        if (window)
            window->close();
        TestSupport::runFor(200ms);
        window.reset();
        if (browser.connection)
            browser.connection->close();
        TestSupport::runFor(50ms);
    }
};

World* world = nullptr;

void frames(benchmark::State& state) {
    const int fps = int(state.range(0));
    const char* configured = std::getenv("FENWIX_REMOTE_BENCH_SECONDS");
    const int seconds = configured ? std::max(1, std::atoi(configured)) : 60;
    auto& page = *world->window->page();
    auto& view = world->window->view().pageView();

    std::map<int64_t, Clock::time_point> sentAt;
    std::vector<double> toSet, toPainted;
    int64_t latestSet = -1;
    Clock::time_point latestSetAt;
    uint64_t drawnBefore = view.drawnFrames();
    auto setConnection = page.signalRemoteChanged().connect([&](Fenwix::RemoteField field) {
        if (field != Fenwix::RemoteField::Frame || !page.metadata())
            return;
        latestSet = int64_t(page.metadata()->timestamp);
        latestSetAt = Clock::now();
        if (auto it = sentAt.find(latestSet); it != sentAt.end())
            toSet.push_back(msSince(it->second, latestSetAt));
    });
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(view.gobj()));
    struct PaintState {
        std::function<void()> after;
    } paint;
    paint.after = [&] {
        if (view.drawnFrames() == drawnBefore || latestSet < 0)
            return;
        drawnBefore = view.drawnFrames();
        if (auto it = sentAt.find(latestSet); it != sentAt.end()) {
            toPainted.push_back(msSince(it->second, Clock::now()));
            sentAt.erase(sentAt.begin(), std::next(it));
        }
    };
    const gulong handler = g_signal_connect_swapped(clock, "after-paint",
                                                    G_CALLBACK(+[](PaintState* p) { p->after(); }), &paint);

    const uint64_t skippedBefore = page.skippedFrames();
    double rssStart = 0, rssEnd = 0;
    int64_t frameId = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto interval = std::chrono::microseconds(1'000'000 / fps);
        auto next = start;
        rssStart = rssMB();
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            if (Clock::now() >= next) {
                ++frameId;
                Trellik::ScreencastMetadata metadata{1280, 800, 1, 0, 0, double(frameId)};
                sentAt[frameId] = Clock::now();
                world->browser.connection->sendText(
                    Trellik::FrameCoder::encode(
                        Trellik::Frame::screencastFrame(frameId, world->jpegBase64, metadata))
                        .value());
                next += interval;
            }
            g_main_context_iteration(nullptr, FALSE);
            if (!g_main_context_pending(nullptr))
                g_usleep(200);
        }
        TestSupport::runFor(300ms);
        rssEnd = rssMB();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    g_signal_handler_disconnect(clock, handler);
    setConnection.disconnect();

    state.counters["frames_sent"] = double(frameId);
    state.counters["frames_set"] = double(toSet.size());
    state.counters["frames_painted"] = double(toPainted.size());
    state.counters["skipped"] = double(page.skippedFrames() - skippedBefore);
    state.counters["set_p50_ms"] = percentile(toSet, 0.5);
    state.counters["set_p95_ms"] = percentile(toSet, 0.95);
    state.counters["painted_p50_ms"] = percentile(toPainted, 0.5);
    state.counters["painted_p95_ms"] = percentile(toPainted, 0.95);
    state.counters["rss_start_MB"] = rssStart;
    state.counters["rss_growth_MB"] = rssEnd - rssStart;
}

void hover(benchmark::State& state) {
    auto& page = *world->window->page();
    auto& view = world->window->view().pageView();
    const Fenwix::RemoteGeometry::Size size{double(view.get_width()), double(view.get_height())};
    const auto rect = Fenwix::RemoteGeometry::fittedRect({1280, 800}, size);
    std::vector<double> latency;
    bool ordered = true;
    bool consecutive = true;
    for (auto _ : state) {
        world->browser.hoverX.clear();
        world->browser.hoverArrival.clear();
        world->browser.inputCallIDs.clear();
        Fenwix::RemoteInput input;
        std::vector<Clock::time_point> movedAt;
        const auto start = Clock::now();
        for (int i = 0; i < 1000; ++i) {
            const double x = rect.x + rect.width * (0.05 + 0.9 * i / 1000.0);
            movedAt.push_back(Clock::now());
            page.send(input.hovered(Fenwix::RemoteGeometry::Point{x, rect.y + rect.height / 2}, size,
                                    page.metadata()));
            // One motion event per turn of the loop, as GTK delivers them.
            g_main_context_iteration(nullptr, FALSE);
        }
        TestSupport::runUntil([&] { return world->browser.hoverX.size() >= 1000; }, 20s);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        const auto& xs = world->browser.hoverX;
        for (size_t i = 1; i < xs.size(); ++i)
            ordered = ordered && xs[i] > xs[i - 1];
        const auto& ids = world->browser.inputCallIDs;
        for (size_t i = 1; i < ids.size(); ++i)
            consecutive = consecutive && ids[i] == ids[i - 1] + 1;
        for (size_t i = 0; i < std::min(movedAt.size(), world->browser.hoverArrival.size()); ++i)
            latency.push_back(msSince(movedAt[i], world->browser.hoverArrival[i]));
    }
    state.counters["calls_arrived"] = double(world->browser.hoverX.size());
    state.counters["in_order"] = ordered ? 1 : 0;
    state.counters["consecutive_ids"] = consecutive ? 1 : 0;
    state.counters["arrival_p50_ms"] = percentile(latency, 0.5);
    state.counters["arrival_p95_ms"] = percentile(latency, 0.95);
}

BENCHMARK(frames)->Arg(30)->Arg(60)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(hover)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gtk_init();
    Gtk::init_gtkmm_internals();
    Platform::markMainThread();
    {
        World w;
        world = &w;
        if (!w.start()) {
            std::fprintf(stderr, "couldn't start the stand-in companion and the remote page\n");
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        world = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
