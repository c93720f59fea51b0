// The menu bar and the accent colour, on a display:
//   xvfb-run -a -s "-screen 0 1600x1200x24" build/bench/MenusBench
// - BM_ActiveTabChangeWithDevelopMenu: the dev browser's active tab changes
//   between two real pages of This Mac (the companion stand-in) whose
//   DevTools, device and appearance differ, so the Develop menu replaces its
//   labels and checks each time; the whole synchronous change is timed, the
//   menu's update included (target: under 1 ms).
// - BM_AccentChangeRestylesTenWindows: "accentColor" changes with ten open
//   windows, until every accent-coloured button has its new style (target:
//   under 100 ms).
#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <memory>
#include <vector>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/AppAccent.h"
#include "Fenwix_Browser/Windows/BrowserCommands.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Support/MainLoop.h"
#include "ThisMacSession.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;

struct World {
    BenchSupport::ThisMacSession mac;
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<BrowserCommands> commands;

    bool start() {
        bool started = mac.start([this] {
            app = Gtk::Application::create("org.fenwix.MenusBench", Gio::Application::Flags::NON_UNIQUE);
            commands = std::make_unique<BrowserCommands>(
                BrowserCommands::Dependencies{*app.get(), *mac.session, *mac.settings, mac.links->pause, {}});
        });
        if (!started)
            return false;
        mac.session->browser()->openTab(std::nullopt, false, "user");
        return TestSupport::runUntil([&] { return mac.session->assignments().size() == 2; }, 30s);
    }
};

void BM_ActiveTabChangeWithDevelopMenu(benchmark::State& state) {
    World world;
    if (!world.start()) {
        state.SkipWithError("couldn't start This Mac's dev browser");
        return;
    }
    auto* browser = world.mac.session->browser().get();
    const std::string first = browser->tabs()[0]->tabID();
    const std::string second = browser->tabs()[1]->tabID();
    auto& changed = dynamic_cast<WebKitPage&>(*browser->tabs()[1]);
    changed.tools().setDevToolsVisible(true);
    changed.tools().setFenwixPaneVisible(true);
    changed.tools().applyColorScheme("dark");
    bool toSecond = true;
    for (auto _ : state) {
        browser->activate(toSecond ? second : first);
        toSecond = !toSecond;
    }
    if (world.commands->page() != &dynamic_cast<WebKitPage&>(browser->activeTab()))
        state.SkipWithError("the menu does not follow the active tab");
}

BENCHMARK(BM_ActiveTabChangeWithDevelopMenu)->Unit(benchmark::kMicrosecond);

void BM_AccentChangeRestylesTenWindows(benchmark::State& state) {
    auto settings = Platform::Settings::inMemory();
    AppAccent accent(*settings);
    std::vector<std::unique_ptr<Gtk::Window>> windows;
    std::vector<Gtk::Button*> buttons;
    for (int i = 0; i < 10; ++i) {
        windows.push_back(std::make_unique<Gtk::Window>());
        auto* button = Gtk::make_managed<Gtk::Button>("Go");
        button->add_css_class("suggested-action");
        windows.back()->set_child(*button);
        windows.back()->present();
        buttons.push_back(button);
    }
    TestSupport::runUntil([&] { return buttons.back()->get_mapped(); }, 10s);
    // Kiwi's text is black, Berry's white: a restyled button answers the new one.
    bool kiwi = true;
    for (auto _ : state) {
        (void)settings->set(Fenwix::Accent::SettingsKey, std::string(kiwi ? "kiwi" : "berry"));
        const double wanted = kiwi ? 0.0 : 1.0;
        for (auto* button : buttons) {
            GdkRGBA color;
            gtk_style_context_get_color(gtk_widget_get_style_context(GTK_WIDGET(button->gobj())), &color);
            if (std::abs(color.red - wanted) > 0.01) {
                state.SkipWithError("a button kept its old accent");
                break;
            }
        }
        kiwi = !kiwi;
    }
    for (auto& window : windows)
        window->destroy();
}

BENCHMARK(BM_AccentChangeRestylesTenWindows)->Unit(benchmark::kMillisecond);

} // namespace
