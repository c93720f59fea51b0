// Fenwix Browser for now: a dev browser for this computer whose pages agents
// can drive through the companion's hub. The window comes later; until then
// the pages run without one.

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Platform/Files.h"
#include "Platform/MainContext.h"
#include "Platform/Settings.h"
#include "Platform/Unicode.h"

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

// Until the browser window exists, every tab's page lives in a plain window
// of its own, so that it is laid out and rendered (snapshots and the
// screencast need that) and a person can watch what agents do.
class PageWindows final : public TabObserver {
public:
    ~PageWindows() override {
        for (auto& [_, window] : m_windows)
            gtk_window_destroy(window);
    }
    void tabOpened(DevBrowser&, DevBrowserTab& tab) override {
        auto* page = dynamic_cast<WebKitPage*>(&tab);
        if (!page || m_windows.contains(tab.tabID()))
            return;
        GtkWidget* window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
        gtk_window_set_title(GTK_WINDOW(window), DefaultBrowserName);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(page->webView()));
        gtk_window_present(GTK_WINDOW(window));
        m_windows.emplace(tab.tabID(), GTK_WINDOW(window));
    }
    void tabClosed(DevBrowser&, DevBrowserTab& tab) override {
        if (auto it = m_windows.find(tab.tabID()); it != m_windows.end()) {
            gtk_window_set_child(it->second, nullptr);
            gtk_window_destroy(it->second);
            m_windows.erase(it);
        }
    }
    void tabSelected(DevBrowser&, DevBrowserTab& tab, DevBrowserTab*) override {
        if (auto it = m_windows.find(tab.tabID()); it != m_windows.end())
            gtk_window_present(it->second);
    }
    void tabChanged(DevBrowser&, DevBrowserTab& tab) override {
        if (auto it = m_windows.find(tab.tabID()); it != m_windows.end()) {
            std::string title = tab.webViewTitle().value_or("");
            gtk_window_set_title(it->second, title.empty() ? DefaultBrowserName : title.c_str());
        }
    }

private:
    std::map<std::string, GtkWindow*> m_windows;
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
    Platform::GOwnedString cache(g_build_filename(g_get_user_cache_dir(), "Fenwix Browser", "WebsiteData", nullptr));
    DevBrowser::Dependencies deps{link,
                                  WebKitPage::tabFactory({*app.settings}),
                                  *app.pause,
                                  Platform::Clock::system(),
                                  WebKitDataStore::persistent((data / "WebsiteData").string(), cache.get()),
                                  *app.settings,
                                  data};
    auto made = co_await DevBrowser::make(std::move(deps), identity(*app.settings));
    if (!made) {
        std::printf("Fenwix Browser: %s\n", made.error().message.c_str());
        g_main_loop_quit(app.loop);
        co_return;
    }
    app.browser = std::move(made).value();
    app.browser->setTabObserver(app.windows);
    app.browser->signalAgentConnectedChanged().connect([&app] {
        if (app.browser->agentConnected())
            std::printf("Fenwix Browser: connected to the agent hub as %s\n",
                        app.browser->browserID().value_or("?").c_str());
        else
            std::printf("Fenwix Browser: not connected to the agent hub\n");
        std::fflush(stdout);
    });
    std::printf("Fenwix Browser: running for This Mac (%s); Ctrl+C stops it\n", link->root().c_str());
    std::fflush(stdout);
}

Platform::Task<void> stop(App& app) {
    if (app.browser)
        co_await app.browser->shutDown();
    g_main_loop_quit(app.loop);
}

} // namespace

int main() {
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
