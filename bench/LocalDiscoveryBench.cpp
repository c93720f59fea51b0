// From an "_ssh._tcp" service published on the test's own Avahi daemon (a
// loopback-only network namespace) to its row in the add-a-Mac sheet showing
// a resolved host: 20 services, one after another (target: median under 1 s).
// Needs a display and the rights to make namespaces:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/LocalDiscoveryBench
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>

#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Windows/AddMachineView.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/PrivateAvahi.h"
#include "Support/TempDir.h"
#include "companion/BonjourAdvertisement.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Services = 20;

void BM_PublishedToResolvedRow(benchmark::State& state) {
    auto& avahi = TestSupport::PrivateAvahi::shared();
    if (!avahi.ok()) {
        state.SkipWithError(avahi.reason().c_str());
        return;
    }
    TestSupport::TempDir folder;
    auto settings = Platform::Settings::inMemory();
    AppModel model{AppModel::Environment{*settings, folder / "data", [] { return false; },
                                         [] { return std::string("Bench"); }}};
    auto* sheet = new AddMachineView(model, nullptr, std::make_unique<LocalDiscovery>(), {});
    sheet->present();
    std::vector<double> millis;
    std::vector<std::unique_ptr<Companion::BonjourAdvertisement>> published;
    for (auto _ : state) {
        for (int i = 0; i < Services; ++i) {
            const std::string name = "Bench Mac " + std::to_string(i);
            auto start = Clock::now();
            published.push_back(std::make_unique<Companion::BonjourAdvertisement>(
                "_ssh._tcp", name, uint16_t(2200 + i), std::vector<std::string>{}));
            bool shown = TestSupport::runUntil(
                [&] {
                    for (const auto& f : sheet->shownMacs())
                        if (f.name == name && f.host)
                            return true;
                    return false;
                },
                20s);
            if (!shown) {
                state.SkipWithError("a service was not shown with its host");
                break;
            }
            millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    sheet->cancel();
    delete sheet;
    if (millis.empty())
        return;
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["max_ms"] = millis.back();
    state.counters["services"] = double(millis.size());
}

BENCHMARK(BM_PublishedToResolvedRow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
