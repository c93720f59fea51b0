// WebKit's own round trip of a script call, with nothing of ours around it: a
// bare web view in a window, showing a small page, asked to run `1+1` and
// answering on the main loop. It is the least an agent's "evaluate" can take
// in the browser, whatever the hub and the browser add. Each benchmark
// reports the median and the 95th percentile of one call in microseconds.
// Needs a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/ScriptCallFloorBench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the main loop until `done` or about ten seconds have passed.
bool runUntil(const bool& done) {
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!done && Clock::now() < limit)
        g_main_context_iteration(nullptr, TRUE);
    return done;
}

struct View {
    GtkWidget* window = nullptr;
    WebKitWebView* webView = nullptr;

    bool show() {
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
        webView = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(webView));
        gtk_window_present(GTK_WINDOW(window));
        bool loaded = false;
        g_signal_connect(webView, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* flag) {
                             if (event == WEBKIT_LOAD_FINISHED)
                                 *flag = true;
                         }),
                         &loaded);
        webkit_web_view_load_html(webView, "<!doctype html><title>Dev site</title><h1>0</h1><p>x</p>",
                                  "http://floor.test/");
        return runUntil(loaded);
    }
    ~View() {
        if (window)
            gtk_window_destroy(GTK_WINDOW(window));
    }
};

struct Call {
    bool done = false;
    bool ok = false;
};

void evaluated(GObject* view, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    call->ok = value && jsc_value_to_int32(value) == 2;
    if (value)
        g_object_unref(value);
    call->done = true;
}

void called(GObject* view, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Call*>(data);
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    call->ok = value && jsc_value_to_int32(value) == 2;
    if (value)
        g_object_unref(value);
    call->done = true;
}

void report(benchmark::State& state, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    if (micros.empty())
        return;
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// `1+1` as a script (webkit_web_view_evaluate_javascript), or as the body of
// a function that may await (webkit_web_view_call_async_javascript_function),
// the way the browser runs an agent's script.
void timedCalls(benchmark::State& state, bool asFunction) {
    View view;
    if (!view.show()) {
        state.SkipWithError("the page did not load");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        Call call;
        const auto start = Clock::now();
        if (asFunction)
            webkit_web_view_call_async_javascript_function(view.webView, "return 1+1", -1, nullptr, nullptr,
                                                           nullptr, nullptr, called, &call);
        else
            webkit_web_view_evaluate_javascript(view.webView, "1+1", -1, nullptr, nullptr, nullptr, evaluated,
                                                &call);
        if (!runUntil(call.done) || !call.ok) {
            state.SkipWithError("the call failed");
            return;
        }
        const auto took = Clock::now() - start;
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    report(state, std::move(micros));
}

void BM_EvaluateScript(benchmark::State& state) {
    timedCalls(state, false);
}
void BM_CallAsyncFunction(benchmark::State& state) {
    timedCalls(state, true);
}

BENCHMARK(BM_EvaluateScript)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_CallAsyncFunction)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check()) {
        std::fprintf(stderr, "%s needs a display: run it under xvfb-run\n", argv[0]);
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
