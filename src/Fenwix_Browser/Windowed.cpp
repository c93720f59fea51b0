#include "Windowed.h"

#include <adwaita.h>
#include <glib-unix.h>
#include <gtkmm.h>

#include <cstdio>
#include <memory>

#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"
#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixRemote/KeyStore.h"
#include "FenwixRemote/KnownHosts.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Model/SystemFacts.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Fenwix_Browser/Windows/WebKitBrowserFactory.h"
#include "Platform/Files.h"
#include "Platform/Keychain.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
#include "Platform/Settings.h"
#include "TrellikClient/WebViewConfiguration.h"

namespace Fenwix {

namespace {

// Also names the application on the session bus: one browser per session,
// to which later starts hand their links.
constexpr const char* ApplicationID = "org.fenwix.Browser";
constexpr const char* NewTabActionName = "new-window-for-tab";
constexpr const char* UserOpener = "user";

// Everything the windowed browser holds for its life. The Mac session is
// the process's one instance and is never released.
struct Shell {
    std::unique_ptr<Platform::Settings> settings;
    std::shared_ptr<Platform::Keychain> keychain;
    std::unique_ptr<PairedMacFinder> finder;
    std::unique_ptr<KeyStore> keys;
    std::unique_ptr<KnownHosts> knownHosts;
    std::unique_ptr<LinkServices> services;
    std::unique_ptr<AgentPause> pause;
    std::unique_ptr<WebKitBrowserFactory> factory;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AdwTabWindows> windows;
    MacSession* session = nullptr;
    sigc::connection browserWatch;
    bool started = false;
};

void reportHub(DevBrowser& browser) {
    if (browser.agentConnected())
        Platform::log(Platform::LogLevel::Info,
                      "Fenwix Browser: connected to the agent hub as " + browser.browserID().value_or("?"));
    else
        Platform::log(Platform::LogLevel::Info, "Fenwix Browser: not connected to the agent hub");
}

Platform::Task<void> quit(Shell& shell, Glib::RefPtr<Gtk::Application> app) {
    if (shell.session)
        co_await shell.session->shutDown();
    app->quit();
}

} // namespace

int runWindowed(int argc, char** argv) {
    Platform::markMainThread();
    auto app = Gtk::Application::create(ApplicationID, Gio::Application::Flags::HANDLES_OPEN);
    Shell shell;
    shell.settings = Platform::Settings::open(Platform::Settings::defaultFile());
    shell.keychain = Platform::Keychain::secretService();
    shell.finder = std::make_unique<PairedMacFinder>(*shell.settings);
    shell.keys = std::make_unique<KeyStore>(*shell.keychain);
    shell.knownHosts = std::make_unique<KnownHosts>(*shell.settings);
    shell.services = std::make_unique<LinkServices>(LinkServices{
        *shell.settings, *shell.finder, TokenStore(shell.keychain), *shell.keys, *shell.knownHosts});
    shell.pause = std::make_unique<AgentPause>(*shell.settings);
    shell.factory = std::make_unique<WebKitBrowserFactory>(
        *shell.services, *shell.pause,
        WebKitBrowserFactory::Folders{Platform::Files::appDataFolder(),
                                      std::filesystem::path(g_get_user_cache_dir()) /
                                          Platform::Files::AppFolderName},
        // Every page of every dev browser is open to the loaded extensions.
        [&shell](Trellik::WebViewConfiguration& configuration) {
            ExtensionRuntime::shared().configure(configuration);
            // Read for every page: pages made after the switch changes follow it.
            if (ChromeWebStore::isEnabled(shell.settings.get()))
                ChromeStorePage::install(configuration.userContentManager(), WebExtensions::shared());
        });

    app->signal_startup().connect([&] {
        adw_init();
        shell.model = std::make_unique<AppModel>(
            AppModel::Environment{*shell.settings, Platform::Files::appDataFolder(),
                                  SystemFacts::isCompanionInstalled, AppModel::defaultComputerName});
        shell.windows = std::make_unique<AdwTabWindows>(
            app.get(),
            [&shell](const WindowKey& key) -> Gtk::Widget* {
                return Gtk::make_managed<MacRootView>(*shell.session, *shell.windows, *shell.settings, key);
            },
            [](Gtk::Widget* content) -> Gtk::Widget* {
                auto* root = dynamic_cast<MacRootView*>(content);
                return root ? root->toolbar() : nullptr;
            });
        shell.session = &MacSession::makeShared(MacSession::Dependencies{
            *shell.settings, *shell.factory, *shell.windows, SystemFacts::isCompanionInstalled});
        shell.session->setModel(shell.model.get());
        shell.session->signalBrowserChanged().connect([&shell] {
            shell.browserWatch.disconnect();
            if (auto browser = shell.session->browser()) {
                auto& extensions = WebExtensions::shared();
                extensions.setSettings(shell.settings.get());
                if (!extensions.windowSystem())
                    extensions.setWindowSystem(
                        std::make_unique<GtkExtensionWindowSystem>([](DevBrowserTab* tab) {
                            auto* page = dynamic_cast<WebKitPage*>(tab);
                            return page ? GTK_WIDGET(page->webView()) : nullptr;
                        }));
                extensions.attach(browser);
                Platform::log(Platform::LogLevel::Info,
                              "Fenwix Browser: running for " + browser->link().displayName());
                shell.browserWatch = browser->signalAgentConnectedChanged().connect(
                    [&shell] { reportHub(*shell.session->browser()); });
            }
        });
        shell.session->signalFailureChanged().connect([&shell] {
            if (shell.session->failure()) {
                Platform::log(Platform::LogLevel::Error, "Fenwix Browser: " + *shell.session->failure());
            }
        });
        auto newTab = Gio::SimpleAction::create(NewTabActionName);
        newTab->signal_activate().connect([&shell](const Glib::VariantBase&) {
            // Before a Mac is connected the button does nothing.
            if (auto browser = shell.session->browser())
                browser->openTab(std::nullopt, true, UserOpener, false);
        });
        app->add_action(newTab);
        app->set_accel_for_action(AdwTabWindows::NewTabAction, "<Control>t");
    });
    // Makes sure a browser window exists; a later start without links brings it to the front.
    auto start = [&](bool present) {
        if (shell.started) {
            if (auto key = shell.windows->keyWindow(); key && present)
                shell.windows->makeKeyAndOrderFront(*key);
            return;
        }
        shell.started = true;
        shell.session->restore(shell.model->destinations());
        shell.windows->openWindow();
    };
    app->signal_activate().connect([&] { start(true); });
    app->signal_open().connect([&](const Gio::Application::type_vec_files& files, const Glib::ustring&) {
        // Not brought to the front first: the link's new tab is the one to show,
        // and an older window activated late would take the focus back from it.
        start(false);
        // A link's text as given: GIO keeps a URI of a scheme it does not know
        // verbatim, so its percent-escapes and "+" reach the model unchanged.
        for (const auto& file : files)
            shell.model->open(file->get_uri());
    });

    auto stopOnSignal = +[](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<Shell*, Glib::RefPtr<Gtk::Application>>*>(data);
        Platform::spawn(quit(*pair->first, pair->second));
        return G_SOURCE_REMOVE;
    };
    std::pair<Shell*, Glib::RefPtr<Gtk::Application>> stopData{&shell, app};
    g_unix_signal_add(SIGINT, stopOnSignal, &stopData);
    g_unix_signal_add(SIGTERM, stopOnSignal, &stopData);

    int status = app->run(argc, argv);
    // The last window closed: the hub still sees the browser leave, within the bound.
    if (shell.session && shell.session->browser()) {
        auto ending = shell.session->shutDown();
        ending.start();
        while (!ending.isDone())
            g_main_context_iteration(nullptr, TRUE);
    }
    shell.browserWatch.disconnect();
    shell.windows.reset();
    return status;
}

} // namespace Fenwix
