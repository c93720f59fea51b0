// tabbed-browser-host [address…]: every tab of a dev browser for this
// computer's companion in one window, the tabbed presentation the
// application itself does not use; each address opens in a tab of its own.
// A developer's tool, built with the tests and never installed.

#include <adwaita.h>
#include <gtkmm/application.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/MainContext.h"
#include "Platform/Settings.h"
#include "Support/TabbedHostWindow.h"

namespace {

Platform::Task<void> open(std::shared_ptr<Fenwix::LocalFenwix> link, Fenwix::AgentPause& pause,
                          Platform::Settings& settings, std::vector<std::string> addresses,
                          Glib::RefPtr<Gtk::Application> app, std::shared_ptr<Fenwix::DevBrowser>& browser,
                          std::unique_ptr<TestSupport::TabbedHostWindow>& window) {
    Fenwix::DevBrowser::Dependencies deps{link,
                                          Fenwix::WebKitPage::tabFactory({settings}),
                                          pause,
                                          Platform::Clock::system(),
                                          Fenwix::WebKitDataStore::ephemeral(),
                                          settings,
                                          std::nullopt};
    Trellik::BrowserIdentity identity{.name = "Tabbed Host", .device = "mac", .app = "fenwix-browser"};
    auto made = co_await Fenwix::DevBrowser::make(std::move(deps), identity);
    if (!made) {
        std::fprintf(stderr, "tabbed-browser-host: %s\n", made.error().message.c_str());
        app->quit();
        co_return;
    }
    browser = std::move(made).value();
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i == 0)
            browser->activeTab().load(addresses[i]);
        else
            browser->openTab(addresses[i], false, "user");
    }
    window = std::make_unique<TestSupport::TabbedHostWindow>(*browser, settings);
    app->add_window(*window);
    window->present();
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> addresses(argv + 1, argv + argc);
    auto app = Gtk::Application::create("org.fenwix.TabbedBrowserHost", Gio::Application::Flags::NON_UNIQUE);
    auto settings = Platform::Settings::inMemory();
    Fenwix::AgentPause pause(*settings);
    std::shared_ptr<Fenwix::DevBrowser> browser;
    std::unique_ptr<TestSupport::TabbedHostWindow> window;
    app->signal_startup().connect([] {
        Platform::markMainThread();
        adw_init();
    });
    app->signal_activate().connect([&] {
        // Held until the window is up, so that the application does not end first.
        app->hold();
        auto link = std::make_shared<Fenwix::LocalFenwix>("This Mac", Fenwix::LocalFenwix::defaultRoot());
        Platform::spawn([](auto task, Glib::RefPtr<Gtk::Application> held) -> Platform::Task<void> {
            co_await task;
            held->release();
        }(open(link, pause, *settings, addresses, app, browser, window), app));
    });
    const int status = app->run(1, argv);
    window.reset();
    if (browser) {
        bool done = false;
        Platform::spawn([](std::shared_ptr<Fenwix::DevBrowser> b, bool& finished) -> Platform::Task<void> {
            co_await b->shutDown();
            finished = true;
        }(browser, done));
        while (!done)
            g_main_context_iteration(nullptr, TRUE);
    }
    return status;
}
