// The extension views at the sizes that matter: the toolbar's action row
// rebuilt for twenty extensions, a click on an action to its popup measured
// and shown, and a store request to the install sheet's ready state for a
// 5 MB package served from loopback. Needs a display:
// xvfb-run -a build/bench/ExtensionViewsBench

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/ExtensionViews.h"
#include "FenwixBrowserKit/Extensions/WebExtensionAction.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Support/CrxFixture.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

fs::path fixture() {
    const char* source = std::getenv("FENWIX_SOURCE_DIR");
    return fs::path(source ? source : FENWIX_SOURCE) / "tests/FenwixBrowserKit/Extensions/fixture";
}

void fill(const fs::path& directory, int copies) {
    fs::create_directories(directory);
    for (int i = 0; i < copies; ++i)
        fs::copy(fixture(), directory / ("fixture-" + std::to_string(i)), fs::copy_options::recursive);
}

class Harness : public SessionTest::DevBrowserHarness {
  public:
    void TestBody() override {}
    using DevBrowserHarness::makeBrowser;
};

// Every button reads a changed badge: the whole row is read again.
void BM_ActionRowRebuildTwenty(benchmark::State& state) {
    TestSupport::TempDir dir;
    fill(dir / "Extensions", 20);
    Fenwix::WebExtensions store(dir / "Extensions");
    store.loadAll();
    Fenwix::ExtensionRuntime runtime(store.controller(), dir / "Storage");
    auto* row = new Fenwix::ExtensionActionButtons(store, runtime);
    g_object_ref_sink(row->gobj());
    if (row->buttons().size() != 20)
        state.SkipWithError("not every extension has a button");
    int badge = 0;
    for (auto _ : state) {
        ++badge;
        for (const auto& [id, context] : store.contexts())
            context->action().setBadgeText(std::to_string(badge));
        row->rebuild();
    }
    delete row;
}
BENCHMARK(BM_ActionRowRebuildTwenty)->Unit(benchmark::kMicrosecond);

// A click on the fixture's action until its popup document is measured and
// the popover shows it.
void BM_ClickToPopup(benchmark::State& state) {
    TestSupport::TempDir dir;
    fill(dir / "Extensions", 1);
    Harness harness;
    auto browser = harness.makeBrowser();
    Fenwix::WebExtensions store(dir / "Extensions");
    store.loadAll();
    store.attach(browser);
    Fenwix::ExtensionRuntime runtime(store.controller(), dir / "Storage");
    Gtk::Window window;
    auto* row = Gtk::make_managed<Fenwix::ExtensionActionButtons>(store, runtime);
    window.set_child(*row);
    window.present();
    TestSupport::runUntil([&] { return row->get_mapped(); }, 10s, "the row");
    auto* button = row->button("fixture-0");
    if (!button) {
        state.SkipWithError("no button");
        return;
    }
    for (auto _ : state) {
        auto start = Clock::now();
        int measured = 0;
        sigc::connection watch;
        g_signal_emit_by_name(button->gobj(), "clicked");
        bool shown = TestSupport::runUntil(
            [&] {
                if (!watch.connected() && button->popupView())
                    watch = button->popupView()->signalMeasured().connect([&] { ++measured; });
                return measured > 0 && button->popover().get_mapped();
            },
            20s, "the popup");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        watch.disconnect();
        if (!shown) {
            state.SkipWithError("the popup did not show");
            break;
        }
        button->popover().popdown();
        TestSupport::runUntil([&] { return !store.popup(); }, 10s, "the popup to close");
    }
    window.destroy();
    TestSupport::syncWait(browser->shutDown());
}
BENCHMARK(BM_ClickToPopup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

// A store request until the sheet is ready for a 5 MB package from loopback.
void BM_RequestToReadySheet(benchmark::State& state) {
    using namespace CrxFixture;
    namespace Store = Fenwix::ChromeWebStore;
    TestSupport::TempDir dir;
    TestSupport::LoopbackServer server;
    auto saved = Store::endpoints();
    auto endpoints = saved;
    endpoints.updateService = "http://127.0.0.1:" + std::to_string(server.port());
    Store::setEndpoints(endpoints);
    std::mt19937 random(7);
    std::string noise(5 * 1024 * 1024, '\0');
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    Key key = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    std::string package =
        signedPackage(key, zip({{"manifest.json", R"({"manifest_version":3,"name":"Big","version":"1"})"},
                                {"data.bin", noise}}));
    server.addHttpRoute("/service/update2/crx", [&](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {}, package};
    });
    Fenwix::WebExtensions store(dir / "Extensions");
    for (auto _ : state) {
        auto start = Clock::now();
        store.setStoreRequest(Fenwix::WebExtensions::StoreRequest{id, "Big"});
        auto* sheet = new Fenwix::StoreInstallSheet(store, [] {});
        sheet->present();
        sheet->model().start();
        bool ready = TestSupport::runUntil([&] { return !sheet->model().working(); }, 30s, "the sheet");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!ready || sheet->model().state() != Fenwix::StoreInstallSheetModel::State::Ready) {
            state.SkipWithError("the sheet did not get ready");
            delete sheet;
            break;
        }
        sheet->model().install()->discard();
        sheet->destroy();
        delete sheet;
    }
    Store::setEndpoints(saved);
}
BENCHMARK(BM_RequestToReadySheet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    gtk_init();
    Gtk::init_gtkmm_internals();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
