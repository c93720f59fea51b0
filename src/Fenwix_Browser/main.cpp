// Fenwix Browser: the chosen Mac's dev browser, one tab window per tab,
// joined as tabs of group windows; agents drive its pages through the
// companion's hub. With --headless: a dev browser for this computer whose
// pages live in windows out of sight (for machines without a screen).

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "FenwixBrowserKit/Headless/HeadlessBrowsers.h"
#include "FenwixBrowserKit/Headless/OffscreenWindow.h"
#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
#include "Platform/Settings.h"
#include "Platform/Unicode.h"
#include "Windowed.h"

namespace {

using namespace Fenwix;

constexpr const char* DefaultBrowserName = "Fenwix Browser";

std::optional<std::string> hardwareModel() {
    std::ifstream file("/sys/devices/virtual/dmi/id/product_name");
    std::string model;
    if (file && std::getline(file, model) && !Platform::Unicode::trimmed(model).empty())
        return Platform::Unicode::trimmed(model);
    return std::nullopt;
}

Trellik::BrowserIdentity identity(const Platform::Settings& settings) {
    Trellik::BrowserIdentity identity;
    identity.name = settings.get<std::string>("browserName").value_or(DefaultBrowserName);
    // Peers rely on "mac" as the kind of device; the platform and model say what it really is.
    identity.device = "mac";
    Platform::GOwnedString os(g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME));
    identity.platform = os ? std::string(os.get()) : std::string("Linux");
    identity.model = hardwareModel();
    identity.remote = false;
    identity.tabs = true;
    identity.clientVersion = FENWIX_VERSION;
    identity.app = "fenwix-browser";
    identity.viewport = {1280, 800};
    return identity;
}

// Until the browser window exists, every tab's page lives in an off-screen
// window of its own: it is laid out, paints and runs its animation frames
// (snapshots and the screencast need that), and an agent's viewport sizes
// that window, within what a page can be emulated at.
class PageWindows final : public TabObserver {
  public:
    void tabOpened(DevBrowser&, DevBrowserTab& tab) override {
        auto* page = dynamic_cast<WebKitPage*>(&tab);
        if (!page || m_windows.contains(tab.tabID()))
            return;
        auto size = page->initialSize();
        auto window =
            std::make_unique<OffscreenWindow>(GTK_WIDGET(page->webView()), int(size.width), int(size.height));
        OffscreenWindow* offscreen = window.get();
        page->resizeViewport = [offscreen](int64_t width, int64_t height) {
            auto bounded = boundedViewport(width, height);
            offscreen->setContentSize(int(bounded.width), int(bounded.height));
            return bounded;
        };
        m_windows.emplace(tab.tabID(), std::move(window));
    }
    void tabClosed(DevBrowser&, DevBrowserTab& tab) override {
        if (auto it = m_windows.find(tab.tabID()); it != m_windows.end()) {
            if (auto* page = dynamic_cast<WebKitPage*>(&tab))
                page->resizeViewport = nullptr;
            m_windows.erase(it);
        }
    }
    void tabSelected(DevBrowser&, DevBrowserTab&, DevBrowserTab*) override {}
    void tabChanged(DevBrowser&, DevBrowserTab&) override {}

  private:
    std::map<std::string, std::unique_ptr<OffscreenWindow>> m_windows;
};

struct App {
    std::unique_ptr<Platform::Settings> settings;
    std::shared_ptr<PageWindows> windows = std::make_shared<PageWindows>();
    std::unique_ptr<AgentPause> pause;
    std::shared_ptr<DevBrowser> browser;
    GMainLoop* loop = nullptr;
};

Platform::Task<void> start(App& app) {
    auto link = std::make_shared<LocalFenwix>("This Mac", LocalFenwix::defaultRoot());
    auto data = Platform::Files::appDataFolder();
    Platform::GOwnedString cache(
        g_build_filename(g_get_user_cache_dir(), "Fenwix Browser", "WebsiteData", nullptr));
    DevBrowser::Dependencies deps{link,
                                  WebKitPage::tabFactory({*app.settings}),
                                  *app.pause,
                                  Platform::Clock::system(),
                                  WebKitDataStore::persistent((data / "WebsiteData").string(), cache.get()),
                                  *app.settings,
                                  data};
    auto made = co_await DevBrowser::make(std::move(deps), identity(*app.settings));
    if (!made) {
        Platform::log(Platform::LogLevel::Error, "Fenwix Browser: " + made.error().message);
        g_main_loop_quit(app.loop);
        co_return;
    }
    app.browser = std::move(made).value();
    app.browser->setTabObserver(app.windows);
    app.browser->signalAgentConnectedChanged().connect([&app] {
        if (app.browser->agentConnected())
            Platform::log(Platform::LogLevel::Info, "Fenwix Browser: connected to the agent hub as " +
                                                        app.browser->browserID().value_or("?"));
        else
            Platform::log(Platform::LogLevel::Info, "Fenwix Browser: not connected to the agent hub");
    });
    Platform::log(Platform::LogLevel::Info,
                  "Fenwix Browser: running for This Mac (" + link->root().string() + "); Ctrl+C stops it");
}

Platform::Task<void> stop(App& app) {
    if (app.browser)
        co_await app.browser->shutDown();
    g_main_loop_quit(app.loop);
}

} // namespace

int main(int argc, char** argv) {
    // A write to a native-messaging host or a peer that has gone fails with
    // EPIPE instead of ending the browser.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2 || std::string_view(argv[1]) != "--headless")
        return Fenwix::runWindowed(argc, argv);
    // Only X11 lets a window be placed out of sight; under Wayland the pages
    // go through XWayland.
    gdk_set_allowed_backends("x11,*");
    gtk_init();
    Platform::markMainThread();
    App app;
    app.settings = Platform::Settings::open(Platform::Settings::defaultFile());
    app.pause = std::make_unique<AgentPause>(*app.settings);
    app.loop = g_main_loop_new(nullptr, FALSE);
    auto onSignal = +[](gpointer data) -> gboolean {
        Platform::spawn(stop(*static_cast<App*>(data)));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, onSignal, &app);
    g_unix_signal_add(SIGTERM, onSignal, &app);
    Platform::spawn(start(app));
    g_main_loop_run(app.loop);
    g_main_loop_unref(app.loop);
    app.browser.reset();
    app.windows.reset();
    return 0;
}
