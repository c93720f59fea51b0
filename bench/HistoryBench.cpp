// The history window's cost per typed character: matching and day grouping
// over a long log, and the real view from a typed character to the list
// updated. Targets: under 50 ms for 50,000 entries, under 100 ms for the
// view over the store's full 10,000-entry log. The view needs a display:
//     xvfb-run -a build/bench/HistoryBench

#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <memory>

#include "FenwixBrowserKit/History/HistoryModel.h"
#include "FenwixBrowserKit/History/HistoryView.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "Platform/Settings.h"

namespace {

using namespace Fenwix;
using namespace std::chrono;

const char* const Words[] = {"API docs",  "Release notes", "Dashboard", "Pull request", "Straße",
                             "Café menu", "Build log",     "Settings",  "Issue list",   "Reference"};
const char* const Typed[] = {"d", "do", "doc", "docs", "docs ", "x", "é", "HTTPS://"};

std::vector<LogEntry> makeLog(size_t count, Platform::Clock::Date newest) {
    std::vector<LogEntry> log;
    log.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Oldest first, a few minutes apart, over several weeks.
        auto date = newest - minutes(3) * static_cast<int>(count - i);
        std::string site = "site" + std::to_string(i % 97) + ".test";
        log.push_back(LogEntry{Platform::Uuid::random(), "https://" + site + "/page/" + std::to_string(i),
                               std::string(Words[i % std::size(Words)]) + " " + std::to_string(i), date});
    }
    return log;
}

void MatchAndGroup(benchmark::State& state) {
    auto now = system_clock::now();
    auto log = makeLog(static_cast<size_t>(state.range(0)), now);
    auto range = static_cast<HistoryModel::Range>(state.range(1));
    size_t typed = 0;
    for (auto _ : state) {
        HistoryModel::Query query(Typed[typed++ % std::size(Typed)]);
        auto shown = HistoryModel::shownEntries(log, HistoryModel::interval(range, now, now, now), query);
        auto days = HistoryModel::days(shown);
        benchmark::DoNotOptimize(days);
    }
}
BENCHMARK(MatchAndGroup)
    ->Args({50'000, static_cast<int>(HistoryModel::Range::All)})
    ->Args({50'000, static_cast<int>(HistoryModel::Range::Month)})
    ->Unit(benchmark::kMillisecond);

// The view over a store holding the full log, in a window: set the query as
// the search entry does and let the main loop run until the list is redrawn.
void HistoryViewKeystroke(benchmark::State& state) {
    if (!gdk_display_get_default()) {
        state.SkipWithError("needs a display (xvfb-run -a)");
        return;
    }
    auto settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    AddressSuggestions store(*settings, std::nullopt, clock, "This Mac", "test");
    auto start = clock.date();
    for (size_t i = 0; i < AddressSuggestions::MaxLogEntries; ++i) {
        clock.setDate(start + minutes(3) * static_cast<int>(i));
        std::string url = "https://site" + std::to_string(i % 97) + ".test/page/" + std::to_string(i);
        (void)store.recordVisit(url, std::string(Words[i % std::size(Words)]) + " " + std::to_string(i));
    }
    auto window = std::make_unique<Gtk::Window>();
    auto* view = Gtk::make_managed<HistoryView>(
        store, [](const std::string&) {}, clock);
    window->set_child(*view);
    window->set_default_size(900, 700);
    window->present();
    auto* context = g_main_context_default();
    auto settle = [&] {
        while (g_main_context_iteration(context, false)) {
        }
    };
    settle();
    size_t typed = 0;
    const bool redraw = state.range(0) != 0;
    for (auto _ : state) {
        view->setQuery(Typed[typed++ % std::size(Typed)]);
        if (redraw) {
            // The redraw of the rows on screen is part of the cost.
            view->queue_draw();
            settle();
        }
    }
    state.counters["entries"] = static_cast<double>(store.log().size());
    window->destroy();
    settle();
}
// Argument 0: the view's own work only; 1: up to the list drawn.
BENCHMARK(HistoryViewKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (gtk_init_check()) {
        Gtk::init_gtkmm_internals();
        adw_init();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
