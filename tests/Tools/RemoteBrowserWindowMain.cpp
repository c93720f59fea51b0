// remote-browser-window <browser id>: shows one browser of this computer's
// hub (ids from `fenwix browsers list`) in a window, through a remote page.
// A developer's tool, built with the tests and never installed.

#include <gtkmm/application.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "Platform/Files.h"
#include "Platform/Settings.h"
#include "Support/RemoteBrowserWindow.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <browser id>\n", argv[0]);
        return 2;
    }
    const std::string browserID = argv[1];
    auto app =
        Gtk::Application::create("org.fenwix.RemoteBrowserWindow", Gio::Application::Flags::NON_UNIQUE);
    auto settings = Platform::Settings::inMemory();
    std::unique_ptr<TestSupport::RemoteBrowserWindow> window;
    app->signal_activate().connect([&] {
        auto link = std::make_shared<Fenwix::LocalFenwix>("This Mac", Fenwix::LocalFenwix::defaultRoot());
        window = std::make_unique<TestSupport::RemoteBrowserWindow>(link, browserID, *settings);
        app->add_window(*window);
        Platform::spawn(window->open());
    });
    const int status = app->run(1, argv);
    window.reset();
    return status;
}
