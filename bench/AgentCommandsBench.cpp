// Agent commands as the hub sees them: a call frame into a page's agent
// client over the in-memory tab pipe and its answer back, on a real web view
// of 1280x800 showing a page of a few hundred paragraphs.
//
// Targets: "evaluate" of 1+1 round trip, median under 0.5 ms; "screenshot"
// (PNG, 1280x800), median under 40 ms; screencast of a changing page with
// prompt acknowledgements, 30 frames a second.
//
// Needs a display: xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- build/bench/AgentCommandsBench
//
// Beside them, Playwright driving Chromium over CDP on the same page in the
// same run ("playwright_ms", "chromium_fps") once bench/playwright/setup has
// installed it; without it the "*_ref" counters give the figures measured
// once on this machine: "screenshot" PNG 1280x800 86.7 ms; Chromium's own
// screencast of a page changing every animation frame, JPEG quality 60,
// acknowledged at once: 22.5 fps at 1280 wide, 35.3 fps at 800 wide.

#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "FenwixBrowserKit/Session/TabPipe.h"
#include "Platform/MainContext.h"
#include "PlaywrightFigures.h"
#include "Support/MainLoop.h"
#include "Support/WebViewFixture.h"
#include "TrellikClient/ImageEncoder.h"
#include "TrellikClient/TexturePixels.h"
#include "TrellikClient/TrellikClient.h"
#include "TrellikProtocol/Frame.h"

using namespace Trellik;
using Clock = std::chrono::steady_clock;

namespace {

std::string page() {
    std::string html = "<body style='font:15px sans-serif;margin:16px'><h1 id=counter>0</h1>";
    for (int i = 0; i < 400; ++i)
        html += "<p>Paragraph " + std::to_string(i) +
                ": the quick brown fox jumps over the lazy dog, then reads the release notes of the dev "
                "server again, because <b>something</b> changed in the <a href='#'>build</a>.</p>";
    return html + "</body>";
}

// Spins the main context until `done` holds; false after `limit`.
template <typename Done> bool spin(Done done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// The hub's end of the pipe: keeps results by id and acknowledges every
// screencast frame as soon as it arrives. With `changesPage` it also changes
// the page with every frame, as an agent that acts while it watches would.
struct Hub {
    std::shared_ptr<Fenwix::TabPipe> pipe = std::make_shared<Fenwix::TabPipe>();
    std::map<int64_t, Frame> results;
    std::vector<Clock::time_point> frameTimes;
    std::vector<size_t> frameSizes;
    bool acknowledges = true;
    bool changesPage = false;
    int64_t lastChange = 1'000'000;
    bool ended = false;

    static Platform::Task<void> read(std::shared_ptr<Hub> hub) {
        for (;;) {
            auto text = co_await hub->pipe->readFromClient();
            if (!text)
                break;
            auto frame = FrameCoder::decode(*text);
            if (!frame)
                continue;
            if (frame->type == "result" && frame->id && frame->id->intValue())
                hub->results[*frame->id->intValue()] = std::move(*frame);
            else if (frame->type == "screencast_frame" && frame->frameId) {
                hub->frameTimes.push_back(Clock::now());
                hub->frameSizes.push_back(frame->data.value_or("").size() * 3 / 4);
                if (hub->acknowledges)
                    hub->pipe->writeToClient(*FrameCoder::encode(Frame::screencastAck(*frame->frameId)));
                if (hub->changesPage) {
                    int64_t id = ++hub->lastChange;
                    std::string script =
                        "document.getElementById('counter').textContent = " + std::to_string(id);
                    hub->pipe->writeToClient(*FrameCoder::encode(Frame::call(
                        id, "evaluate", JSONValue(JSONValue::Object{{"script", JSONValue(script)}}))));
                }
            }
        }
        hub->ended = true;
    }
};

struct Setup {
    TestSupport::WebViewFixture web{TestSupport::WebViewFixture::Options{.width = 1280, .height = 800}};
    std::unique_ptr<TrellikClient> client;
    std::shared_ptr<Hub> hubState = std::make_shared<Hub>();
    Hub& hub = *hubState;
    int64_t lastCall = 0;

    Setup() {
        BrowserIdentity identity;
        identity.name = "Bench Browser";
        client = std::make_unique<TrellikClient>(identity);
        client->install(web.configuration());
        client->attach(web.createView());
        if (!web.loadHtml(page(), "http://app.test/"))
            std::abort();
        Platform::spawn(Hub::read(hubState));
        Platform::spawn(
            [](TrellikClient* client, std::shared_ptr<Fenwix::TabPipe> pipe) -> Platform::Task<void> {
                (void)co_await client->run(pipe);
            }(client.get(), hub.pipe));
    }

    // Sends one call and waits for its result; absent on failure.
    std::optional<Frame> call(const std::string& method, JSONValue::Object params) {
        int64_t id = ++lastCall;
        hub.pipe->writeToClient(*FrameCoder::encode(Frame::call(id, method, JSONValue(std::move(params)))));
        if (!spin([&] { return hub.results.count(id) > 0; }))
            return std::nullopt;
        auto result = std::move(hub.results[id]);
        hub.results.erase(id);
        if (result.error) {
            std::fprintf(stderr, "%s failed: %s\n", method.c_str(), result.error->c_str());
            return std::nullopt;
        }
        return result;
    }
};

std::unique_ptr<Setup> shared;
Setup& setup() {
    if (!shared)
        shared = std::make_unique<Setup>();
    return *shared;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Makes the page change on every animation frame, so that no picture repeats the last one.
bool animate(Setup& s, bool on) {
    if (!on)
        return s.web.runJavaScript("window.ticking = false; return 0").ok();
    return s.web
        .runJavaScript("window.ticking = true; let n = 0;"
                       "const step = () => { document.getElementById('counter').textContent = ++n;"
                       "  if (window.ticking) requestAnimationFrame(step); };"
                       "requestAnimationFrame(step); return 0")
        .ok();
}

void timedCalls(benchmark::State& state, const std::string& method, const JSONValue::Object& params) {
    auto& s = setup();
    std::vector<double> times;
    size_t answerBytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto result = s.call(method, params);
        auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (!result) {
            state.SkipWithError("the call failed");
            return;
        }
        state.SetIterationTime(elapsed);
        times.push_back(elapsed * 1000);
        if (result->result)
            answerBytes = FrameCoder::encode(*result).valueOr("").size();
    }
    state.counters["median_ms"] = median(times);
    state.counters["answer_kB"] = double(answerBytes) / 1024;
    if (method == "screenshot") {
        if (auto chromium = PlaywrightFigures::measure("screenshot", page()))
            state.counters["playwright_ms"] = PlaywrightFigures::number(chromium, "median_ms", 0);
        else
            state.counters["playwright_ms_ref"] = 86.7;
    }
}

void BM_EvaluateRoundTrip(benchmark::State& state) {
    timedCalls(state, "evaluate", {{"script", JSONValue("1+1")}});
}

void BM_ScreenshotPNG(benchmark::State& state) {
    timedCalls(state, "screenshot", {});
}

// Pages that change all the time: range(1) 0 animates the page on every
// animation frame (60 a second, each one also drawn by the window), 1
// changes it once per frame received.
void BM_Screencast(benchmark::State& state) {
    auto& s = setup();
    bool animated = state.range(1) == 0;
    if (animated && !animate(s, true))
        state.SkipWithError("the page did not start its animation");
    s.hub.changesPage = !animated;
    JSONValue::Object params;
    if (state.range(0) > 0)
        params["maxWidth"] = JSONValue(double(state.range(0)));
    for (auto _ : state) {
        s.hub.frameTimes.clear();
        s.hub.frameSizes.clear();
        if (!s.call("screencast_start", params)) {
            state.SkipWithError("screencast_start failed");
            return;
        }
        // Count from the first frame on, for three seconds.
        spin([&] { return !s.hub.frameTimes.empty(); });
        auto start = Clock::now();
        spin([&] { return Clock::now() - start >= std::chrono::seconds(3); }, std::chrono::seconds(4));
        s.hub.changesPage = false;
        s.call("screencast_stop", {});
        auto end = Clock::now();
        double seconds = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(seconds);
        size_t frames = s.hub.frameTimes.size();
        std::vector<double> gaps;
        for (size_t i = 1; i < frames; ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(s.hub.frameTimes[i] - s.hub.frameTimes[i - 1])
                    .count());
        size_t bytes = 0;
        for (size_t size : s.hub.frameSizes)
            bytes += size;
        state.counters["fps"] = double(frames - 1) / seconds;
        state.counters["median_gap_ms"] = median(gaps);
        state.counters["jpeg_kB"] = frames ? double(bytes) / double(frames) / 1024 : 0;
    }
    animate(s, false);
    // Chromium runs once this view has stopped animating, so that neither
    // browser's page takes processor time from the other's.
    if (!animated)
        return;
    int width = state.range(0) > 0 ? int(state.range(0)) : 1280;
    if (auto chromium = PlaywrightFigures::measure("screencast", page(), width))
        state.counters["chromium_fps"] = PlaywrightFigures::number(chromium, "fps", 0);
    else
        state.counters["chromium_fps_ref"] = width == 800 ? 35.3 : 22.5;
}

// The parts of a capture, to see where its time goes.
Platform::GRef<GdkTexture> webKitSnapshot(WebKitWebView* view) {
    bool done = false;
    Platform::GRef<GdkTexture> texture;
    struct Wait {
        bool* done;
        Platform::GRef<GdkTexture>* texture;
    } wait{&done, &texture};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            *w->texture = Platform::adoptGRef(
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            *w->done = true;
        },
        &wait);
    spin([&] { return done; });
    return texture;
}

void BM_PartSnapshot(benchmark::State& state) {
    auto& s = setup();
    animate(s, state.range(0) == 1);
    for (auto _ : state) {
        auto start = Clock::now();
        auto texture = webKitSnapshot(s.web.view());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!texture)
            state.SkipWithError("no snapshot");
    }
    animate(s, false);
}

void BM_PartEncode(benchmark::State& state) {
    auto& s = setup();
    auto texture = webKitSnapshot(s.web.view());
    if (!texture) {
        state.SkipWithError("no snapshot");
        return;
    }
    int width = gdk_texture_get_width(texture.get());
    int height = gdk_texture_get_height(texture.get());
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    size_t bytes = 0;
    if (state.range(0) == 3) {
        for (auto _ : state) {
            auto start = Clock::now();
            gdk_texture_download(texture.get(), pixels.data(), size_t(width) * 4);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
        return;
    }
    gdk_texture_download(texture.get(), pixels.data(), size_t(width) * 4);
    for (auto _ : state) {
        auto start = Clock::now();
        ImageEncoder::Pixels full{pixels.data(), width, height, size_t(width) * 4};
        std::optional<std::string> encoded;
        if (state.range(0) == 0)
            encoded = ImageEncoder::png(full);
        else if (state.range(0) == 1)
            encoded = ImageEncoder::jpeg(full, 60);
        else if (auto small = ImageEncoder::shrunk(full, width * 5 / 8, height * 5 / 8))
            encoded = ImageEncoder::jpeg(small->pixels(), 60);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        bytes = encoded ? encoded->size() : 0;
    }
    state.counters["kB"] = double(bytes) / 1024;
}

void BM_PartCaptureFrame(benchmark::State& state) {
    auto& s = setup();
    animate(s, state.range(0) == 1);
    for (auto _ : state) {
        auto start = Clock::now();
        auto picture = TestSupport::syncWait(s.client->captureFrame({}));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!picture)
            state.SkipWithError("no picture");
    }
    animate(s, false);
}

// A screencast capture's stages one after the other on a page that changes on
// every animation frame, each timed on its own: the snapshot, reaching its
// pixels (read in place, or GDK's download where they cannot be), the
// shrink to "maxWidth" range(0) (0: as wide as the view) and the JPEG, and
// the frame's text as sent. "download_ms" is GDK's download of the same
// texture, the cost of reaching the pixels without reading them in place.
void BM_ScreencastStages(benchmark::State& state) {
    auto& s = setup();
    animate(s, true);
    std::vector<double> snapshot, pixels, encode, send, download;
    size_t inPlace = 0;
    auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        auto start = Clock::now();
        auto texture = webKitSnapshot(s.web.view());
        if (!texture) {
            state.SkipWithError("no snapshot");
            break;
        }
        snapshot.push_back(since(start));
        int width = gdk_texture_get_width(texture.get());
        int height = gdk_texture_get_height(texture.get());
        std::vector<uint8_t> copy(size_t(width) * size_t(height) * 4);
        auto downloadStart = Clock::now();
        gdk_texture_download(texture.get(), copy.data(), size_t(width) * 4);
        download.push_back(since(downloadStart));

        auto stageStart = Clock::now();
        auto full = storedPixels(texture.get());
        if (full)
            ++inPlace;
        else
            full = ImageEncoder::Pixels{copy.data(), width, height, size_t(width) * 4};
        pixels.push_back(since(stageStart));

        stageStart = Clock::now();
        std::optional<std::string> jpeg;
        if (state.range(0) > 0 && state.range(0) < width) {
            int pictureHeight = int(int64_t(height) * state.range(0) / width);
            if (auto smaller = ImageEncoder::shrunk(*full, int(state.range(0)), pictureHeight))
                jpeg = ImageEncoder::jpeg(smaller->pixels(), 60);
        } else {
            jpeg = ImageEncoder::jpeg(*full, 60);
        }
        encode.push_back(since(stageStart));
        if (!jpeg) {
            state.SkipWithError("no JPEG");
            break;
        }

        stageStart = Clock::now();
        Platform::GOwnedString data(
            g_base64_encode(reinterpret_cast<const guchar*>(jpeg->data()), jpeg->size()));
        auto text = FrameCoder::encode(Frame::screencastFrame(1, data.get(), {}));
        benchmark::DoNotOptimize(text);
        send.push_back(since(stageStart));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count() -
                               download.back() / 1000);
    }
    animate(s, false);
    state.counters["snapshot_ms"] = median(snapshot);
    state.counters["pixels_ms"] = median(pixels);
    state.counters["encode_ms"] = median(encode);
    state.counters["send_ms"] = median(send);
    state.counters["download_ms"] = median(download);
    state.counters["in_place"] = double(inPlace);
}

// 0: a still page, 1: a page that changes on every animation frame.
BENCHMARK(BM_PartCaptureFrame)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);
BENCHMARK(BM_PartSnapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
// 0: PNG, 1: JPEG at quality 60, 2: shrunk to 5/8 and JPEG, 3: the download alone.
BENCHMARK(BM_PartEncode)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);
BENCHMARK(BM_ScreencastStages)
    ->Arg(0)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);
BENCHMARK(BM_EvaluateRoundTrip)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(500);
BENCHMARK(BM_ScreenshotPNG)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
// range(0): the "maxWidth" asked for, 0 for pictures as wide as the view.
BENCHMARK(BM_Screencast)
    ->Args({0, 0})
    ->Args({800, 0})
    ->Args({0, 1})
    ->Args({800, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    Platform::markMainThread();
    benchmark::Initialize(&argc, argv);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "This benchmark needs a display: run it under xvfb-run.\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
