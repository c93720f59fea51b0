#include "Support/MainLoop.h"

#include <glib.h>

namespace TestSupport {

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline,
              const std::string& what) {
    auto end = std::chrono::steady_clock::now() + deadline;
    GMainContext* context = g_main_context_default();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            ADD_FAILURE() << "timed out waiting for " << what;
            return false;
        }
        // Wake at least every 10 ms to look at the clock and the condition.
        GSource* tick = g_timeout_source_new(10);
        g_source_set_callback(
            tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration) {
    auto end = std::chrono::steady_clock::now() + duration;
    runUntil([&] { return std::chrono::steady_clock::now() >= end; }, duration + 1s);
}

void runPending() {
    GMainContext* context = g_main_context_default();
    for (int turn = 0; turn < 10000 && g_main_context_iteration(context, FALSE); ++turn) {
    }
}

void advanceClock(Platform::ManualClock& clock, std::chrono::milliseconds by) {
    clock.advance(by);
    runPending();
    runFor(std::chrono::milliseconds(5));
    runPending();
}

} // namespace TestSupport
