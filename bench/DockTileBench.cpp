// The launcher-tile helper:
//   build/bench/DockTileBench
// - BM_AnnouncementInstallsTheOverride: an "appIconChanged" announcement
//   after the settings file changed colour, through the helper's own rules
//   and its real icon-theme tile, until the override is written at every
//   size and the icon cache refreshed (target on 2 cores: under 200 ms).
// - BM_HelperIdleMemory: the real fenwix-browser-docktile started with a
//   colour chosen, its resident memory once it is idle, reported as the
//   counter "rss_kb" (target: under 15 MB).
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FenwixBrowserDockTile/DockTilePlugIn.h"
#include "FenwixBrowserDockTile/DockTileSystem.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"

namespace {

using namespace FenwixBrowserDockTile;
namespace fs = std::filesystem;

struct NoNotifications final : Notifications {
    std::function<void()> iconChanged;
    ObserverToken observeIconChanged(const std::string&, std::function<void()> handler) override {
        iconChanged = std::move(handler);
        return 1;
    }
    ObserverToken observeAppearance(std::function<void()>) override { return 2; }
    void remove(ObserverToken) override {}
};

void BM_AnnouncementInstallsTheOverride(benchmark::State& state) {
    TestSupport::TempDir home;
    const fs::path settings = home / "settings.json";
    NoNotifications notifications;
    SystemEnvironment environment(nullptr, FENWIX_RESOURCES, settings);
    auto tile = std::make_shared<IconThemeTile>("org.fenwix.Browser", home / "icons");
    FenwixBrowserDockTilePlugIn plugIn(notifications, environment);
    plugIn.setDockTile(tile);
    bool grape = false;
    for (auto _ : state) {
        grape = !grape;
        std::ofstream(settings) << (grape ? R"({"appIcon":"grape"})" : R"({"appIcon":"teal"})");
        notifications.iconChanged();
    }
    if (!tile->hasContent())
        state.SkipWithError("no override was written");
}
BENCHMARK(BM_AnnouncementInstallsTheOverride)->Unit(benchmark::kMillisecond);

void BM_HelperIdleMemory(benchmark::State& state) {
    TestSupport::PrivateBus bus;
    TestSupport::TempDir home;
    fs::create_directories(home / "config" / "Fenwix Browser");
    std::ofstream(home / "config" / "Fenwix Browser" / "settings.json") << R"({"appIcon":"grape"})";
    long rss = 0;
    for (auto _ : state) {
        TestSupport::ChildProcess helper(
            {FENWIX_DOCKTILE},
            {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "XDG_CONFIG_HOME=" + (home / "config").string(),
             "XDG_DATA_HOME=" + (home / "data").string(), "GSETTINGS_BACKEND=memory"},
            G_SUBPROCESS_FLAGS_STDOUT_PIPE);
        if (helper.readLine() != "ready") {
            state.SkipWithError("the helper did not start");
            return;
        }
        std::ifstream status("/proc/" + std::string(g_subprocess_get_identifier(helper.get())) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmRSS:", 0) == 0)
                rss = std::stol(line.substr(6));
        }
    }
    state.counters["rss_kb"] = double(rss);
}
BENCHMARK(BM_HelperIdleMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
