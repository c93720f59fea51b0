// The Settings window, on a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/SettingsWindowBench
// - BM_SettingsWindowFirstPaint: a Settings window made and shown, until its
//   frame clock has painted the first frame (target on 2 cores: under 300 ms).
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <memory>

#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Windows/AppIcons.h"
#include "Fenwix_Browser/Windows/SettingsView.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;

void BM_SettingsWindowFirstPaint(benchmark::State& state) {
    TestSupport::TempDir folder;
    auto settings = Platform::Settings::open(folder / "settings.json");
    AppModel model(AppModel::Environment{*settings, folder.path(), [] { return false; },
                                         [] { return std::string("Bench"); }});
    AppIcons icons(*settings, AppIcons::defaultResources(), "org.fenwix.Browser");
    for (auto _ : state) {
        Gtk::Window window;
        auto* view = Gtk::make_managed<SettingsView>(SettingsView::Dependencies{
            *settings, model, icons,
            [] { return Platform::Result<std::string>(std::string("ssh-ed25519 AAAA x")); },
            Fenwix_Browser::BuildInfo::current()});
        window.set_child(*view);
        bool painted = false;
        window.signal_realize().connect([&] {
            g_signal_connect(
                window.get_frame_clock()->gobj(), "after-paint",
                G_CALLBACK(+[](GdkFrameClock*, gpointer done) { *static_cast<bool*>(done) = true; }),
                &painted);
        });
        window.present();
        if (!TestSupport::runUntil([&] { return painted; }, 10s, "the first paint")) {
            state.SkipWithError("no paint");
            return;
        }
        state.PauseTiming();
        window.destroy();
        TestSupport::runPending();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SettingsWindowFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
