#include "Fenwix_Browser/BrowserApplication.h"

#include <adwaita.h>
#include <epoxy/gl.h>
#include <glib-unix.h>
#include <gtkmm.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"
#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/NativeMessaging.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Page/WebKitDownloads.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "FenwixBrowserKit/Widgets/WindowTeardown.h"
#include "FenwixRemote/KeyStore.h"
#include "FenwixRemote/KnownHosts.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/BuildInfo.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Model/SystemFacts.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/AppAccent.h"
#include "Fenwix_Browser/Windows/AppIcons.h"
#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"
#include "Fenwix_Browser/Windows/BrowserCommands.h"
#include "Fenwix_Browser/Windows/DownloadsViews.h"
#include "Fenwix_Browser/Windows/FeedbackView.h"
#include "Fenwix_Browser/Windows/HelpWindow.h"
#include "Fenwix_Browser/Windows/MacDataWindows.h"
#include "Fenwix_Browser/Windows/MacMenuButton.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Fenwix_Browser/Windows/MacSheets.h"
#include "Fenwix_Browser/Windows/SetAsideAlert.h"
#include "Fenwix_Browser/Windows/SettingsView.h"
#include "Fenwix_Browser/Windows/StoreInstallPresenter.h"
#include "Fenwix_Browser/Windows/Updater.h"
#include "Fenwix_Browser/Windows/WebKitBrowserFactory.h"
#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/Keychain.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
#include "Platform/Settings.h"
#include "TrellikClient/WebViewConfiguration.h"

namespace Fenwix {

namespace {

constexpr const char* OpenWindowActionName = "open-window";

void reportHub(DevBrowser& browser) {
    if (browser.agentConnected())
        Platform::log(Platform::LogLevel::Info,
                      "Fenwix Browser: connected to the agent hub as " + browser.browserID().value_or("?"));
    else
        Platform::log(Platform::LogLevel::Info, "Fenwix Browser: not connected to the agent hub");
}

// Removes what writes cut short by a kill or a crash left behind: the
// temporaries of the files the browser writes, beside the settings, the data
// files, the History logs and the extensions' storage, and beside the files
// it writes into an extension's folder (the rest of a folder may be someone
// else's). Runs off the main thread: the folders may hold any number of
// files, and a write that starts meanwhile holds its temporary locked.
void removeInterruptedWrites() {
    namespace fs = std::filesystem;
    namespace Files = Platform::Files;
    const auto json = [](std::string_view name) { return name.ends_with(".json"); };
    // settings.json and the unreadable values set aside beside it.
    Files::removeStaleTemporaries(Files::appConfigFolder(), [](std::string_view name) {
        return name.starts_with("settings.") && name.ends_with(".json");
    });
    const fs::path data = Files::appDataFolder();
    Files::removeStaleTemporaries(data,
                                  std::vector<std::string>{"machines.json", "Downloads.json",
                                                           AddressSuggestions::visitsFile(data).filename()});
    Files::removeStaleTemporaries(AddressSuggestions::logFolder(data), json);
    Files::removeStaleTemporaries(ExtensionRuntime::defaultStorageFolder(), json);
    const std::vector<std::string> written{"manifest.json", std::string(ChromeWebStore::ShimsFileName),
                                           std::string(ChromeWebStore::BackgroundFileName)};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(WebExtensions::defaultDirectory(), error)) {
        if (entry.is_directory(error) && !entry.is_symlink(error))
            Files::removeStaleTemporaries(entry.path(), written);
    }
}

// GTK's GL renderer draws the whole window for every frame. On a software
// rasteriser (llvmpipe on a machine without a GPU driver, or under Xvfb) each
// frame costs tens of milliseconds of processor, so that an agent's mark
// turning in a corner keeps a core busy; the cairo renderer draws only what
// changed. Decided before the first window: GTK reads the choice once. A
// renderer the person named in GSK_RENDERER stays theirs, but the answer
// (whether it found a software rasteriser) is the same whatever GTK draws
// with: the pages' compositing depends on it too.
bool preferCairoOnSoftwareGL() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return false;
    Platform::GErrorOut error;
    auto context = Platform::adoptGRef(gdk_display_create_gl_context(display, error.out()));
    if (!context || !gdk_gl_context_realize(context.get(), error.out()))
        return false;
    gdk_gl_context_make_current(context.get());
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const bool software = renderer && (std::strstr(renderer, "llvmpipe") ||
                                       std::strstr(renderer, "softpipe") || std::strstr(renderer, "swrast"));
    gdk_gl_context_clear_current();
    if (software && !g_getenv("GSK_RENDERER"))
        g_setenv("GSK_RENDERER", "cairo", TRUE);
    return software;
}

} // namespace

// Everything the browser holds for its life. The Mac session is the
// process's one instance and is never released.
struct BrowserApplication::Parts {
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<Platform::Settings> settings;
    // The visit lists, which pages add to, apart from the person's settings.
    std::unique_ptr<Platform::Settings> history;
    std::shared_ptr<Platform::Keychain> keychain;
    std::unique_ptr<PairedMacFinder> finder;
    std::unique_ptr<KeyStore> keys;
    std::unique_ptr<KnownHosts> knownHosts;
    std::unique_ptr<LinkServices> services;
    std::unique_ptr<MacSheetServices> sheetServices;
    std::unique_ptr<AgentPause> pause;
    std::unique_ptr<WebKitBrowserFactory> factory;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AdwTabWindows> windows;
    std::unique_ptr<AuxiliaryWindows> auxiliary;
    std::unique_ptr<StoreInstallPresenter> storeInstall;
    std::unique_ptr<BrowserCommands> commands;
    std::unique_ptr<AppAccent> accent;
    std::unique_ptr<AppIcons> icons;
    std::unique_ptr<SetAsideAlert> setAside;
    MacSession* session = nullptr;
    sigc::connection browserWatch;
    bool started = false;
    // GL draws on the processor here (see preferCairoOnSoftwareGL).
    bool softwareGL = false;

    void startUp();
    void ensureWindow(bool present);
    void opened(const Gio::Application::type_vec_files& files);
};

void BrowserApplication::Parts::startUp() {
    Platform::spawn([]() -> Platform::Task<void> {
        co_await Platform::runOnWorker([] { removeInterruptedWrites(); });
    }());
    softwareGL = preferCairoOnSoftwareGL();
    adw_init();
    // Files that could not be read are set aside and the person told, over
    // the first window for those of the start.
    setAside = std::make_unique<SetAsideAlert>(app->gobj());
    // Dialogs, sheets and windows are freed as soon as they close.
    releaseEverySurfaceOnUnrealize();
    // Every window and sheet takes the chosen accent colour from here on.
    accent = std::make_unique<AppAccent>(*settings);
    // The chosen icon from the first window on; a missing file leaves the application's own.
    icons = std::make_unique<AppIcons>(*settings, AppIcons::defaultResources(), ApplicationID);
    (void)icons->apply(AppIcon::stored(*settings));
    // One quiet look at the update feed, when the build names one.
    Updater::shared().controller().start();
    // The download center lists the earlier downloads from the first window on.
    WebKitDownloads::shared();
    model = std::make_unique<AppModel>(AppModel::Environment{*settings, Platform::Files::appDataFolder(),
                                                             SystemFacts::isCompanionInstalled,
                                                             AppModel::defaultComputerName});
    windows = MacRootView::makeTabWindows(
        app.get(), [this]() -> MacSession& { return *session; }, *settings);
    session = &MacSession::makeShared(
        MacSession::Dependencies{*settings, *factory, *windows, SystemFacts::isCompanionInstalled});
    session->setModel(model.get());
    session->signalBrowserChanged().connect([this] {
        browserWatch.disconnect();
        if (auto browser = session->browser()) {
            auto& extensions = WebExtensions::shared();
            extensions.setSettings(settings.get());
            if (!extensions.windowSystem())
                extensions.setWindowSystem(std::make_unique<GtkExtensionWindowSystem>([](DevBrowserTab* tab) {
                    auto* page = dynamic_cast<WebKitPage*>(tab);
                    return page ? GTK_WIDGET(page->webView()) : nullptr;
                }));
            extensions.attach(browser);
            Platform::log(Platform::LogLevel::Info,
                          "Fenwix Browser: running for " + browser->link().displayName());
            browserWatch =
                browser->signalAgentConnectedChanged().connect([this] { reportHub(*session->browser()); });
        }
    });
    session->signalFailureChanged().connect([this] {
        if (session->failure())
            Platform::log(Platform::LogLevel::Error, "Fenwix Browser: " + *session->failure());
    });

    // One sheet for the one store, over whichever window is active.
    storeInstall = std::make_unique<StoreInstallPresenter>(WebExtensions::shared(),
                                                           [this] { return app->get_active_window(); });

    // Every group window's header bar starts with the Mac menu; its add and
    // edit items show their sheets in the front window.
    auto frontSheets = [this]() -> MacSheets* {
        auto key = windows->activeWindow();
        AdwTabPage* page = key ? windows->page(*key) : nullptr;
        auto* root = page ? dynamic_cast<MacRootView*>(Glib::wrap(adw_tab_page_get_child(page))) : nullptr;
        return root ? &root->sheets() : nullptr;
    };
    windows->setHeaderStart([this, frontSheets]() -> Gtk::Widget* {
        return Gtk::make_managed<MacMenuButton>(
            MacMenu::Dependencies{*session, *model, SystemFacts::isCompanionInstalled,
                                  [this](const PairedMac& mac) {
                                      PairedFenwix(mac, services->tokens, *finder, *settings).forget();
                                  },
                                  [frontSheets] {
                                      if (auto* sheets = frontSheets())
                                          sheets->setAdding(true);
                                  },
                                  [frontSheets](const Machine& machine) {
                                      if (auto* sheets = frontSheets())
                                          sheets->setEditing(machine);
                                  }});
    });

    auxiliary = std::make_unique<AuxiliaryWindows>(app.get());
    auxiliary->registerContent(AuxiliaryWindows::Downloads,
                               [this]() -> Gtk::Widget* { return makeDownloadsWindowContent(*session); });
    auxiliary->registerContent(AuxiliaryWindows::History, [this]() -> Gtk::Widget* {
        return Gtk::make_managed<MacHistoryWindow>(*session);
    });
    auxiliary->registerContent(AuxiliaryWindows::Favorites, [this]() -> Gtk::Widget* {
        return Gtk::make_managed<MacFavoritesWindow>(*session);
    });
    auxiliary->registerContent(AuxiliaryWindows::Help,
                               []() -> Gtk::Widget* { return Gtk::make_managed<HelpWindowContent>(); });
    // Without a signing secret the build cannot send feedback: no window, no menu item.
    const bool feedback = Fenwix_Browser::BuildInfo::current().secret().has_value();
    if (feedback)
        auxiliary->registerContent(AuxiliaryWindows::Feedback, [] { return FeedbackView::makeForBuild(); });
    auxiliary->registerWindow(SettingsView::WindowID, SettingsView::frame(), [this]() -> Gtk::Widget* {
        return Gtk::make_managed<SettingsView>(SettingsView::Dependencies{
            *settings, *model, *icons, [keys = keys.get()] { return keys->publicKeyLine(); },
            Fenwix_Browser::BuildInfo::current()});
    });
    // Menus and views open the single windows by id through the application.
    auto openWindow = Gio::SimpleAction::create(OpenWindowActionName, Glib::VariantType("s"));
    openWindow->signal_activate().connect([this](const Glib::VariantBase& parameter) {
        if (!parameter.is_of_type(Glib::VariantType("s")))
            return;
        auxiliary->open(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get());
    });
    app->add_action(openWindow);

    // The menu bar; its "New Tab" is the tab bar's "+" (before a Mac is connected both do nothing).
    commands = std::make_unique<BrowserCommands>(BrowserCommands::Dependencies{
        *app.get(), *session, *settings, *pause, [this](const std::string& id, bool) { auxiliary->open(id); },
        feedback, [] { Updater::shared().controller().checkForUpdates(); }});
    app->set_menubar(commands->menuBar());
}

// Makes sure a browser window exists; a later start without links brings it to the front.
void BrowserApplication::Parts::ensureWindow(bool present) {
    if (!started) {
        started = true;
        session->restore(model->destinations());
        windows->openWindow();
        return;
    }
    // The last browser window closed while History, Settings or another
    // single window stayed open: the session keeps its tab for a window that
    // only a browser window could open. This one registers, leads and takes it.
    if (windows->groups().empty()) {
        windows->openWindow();
        return;
    }
    if (auto key = windows->activeWindow(); key && present)
        windows->present(*key);
}

void BrowserApplication::Parts::opened(const Gio::Application::type_vec_files& files) {
    // Not brought to the front first: the link's new tab is the one to show,
    // and an older window activated late would take the focus back from it.
    const bool reopening = started && windows->groups().empty();
    ensureWindow(false);
    // A link's text as given: GIO keeps a URI of a scheme it does not know
    // verbatim, so its percent-escapes and "+" reach the model unchanged.
    std::vector<std::string> links;
    for (const auto& file : files)
        links.push_back(file->get_uri());
    auto open = [this, links] {
        for (const auto& link : links)
            model->open(link);
    };
    // A window made again for the kept tab selects that tab once it is
    // shown, on a later turn: the link's tab is opened after that, so that
    // it is the one in front.
    if (reopening)
        windows->post(open);
    else
        open();
}

BrowserApplication::BrowserApplication() : m(std::make_unique<Parts>()) {
    Platform::markMainThread();
    m->app = Gtk::Application::create(ApplicationID, Gio::Application::Flags::HANDLES_OPEN);
    m->settings = Platform::Settings::open(Platform::Settings::defaultFile());
    m->history = Platform::Settings::open(AddressSuggestions::visitsFile(Platform::Files::appDataFolder()),
                                          "Your browsing history");
    if (auto moved = AddressSuggestions::moveStoredHistory(*m->settings, *m->history); !moved)
        Platform::log(Platform::LogLevel::Warning,
                      "Fenwix Browser: the browsing history stays in the settings for now: " +
                          moved.error().message);
    m->keychain = Platform::Keychain::secretService();
    m->finder = std::make_unique<PairedMacFinder>(*m->settings);
    m->keys = std::make_unique<KeyStore>(*m->keychain);
    m->knownHosts = std::make_unique<KnownHosts>(*m->settings);
    m->services = std::make_unique<LinkServices>(
        LinkServices{*m->settings, *m->finder, TokenStore(m->keychain), *m->keys, *m->knownHosts});
    // What the add, pair and edit sheets of every window use.
    m->sheetServices =
        std::make_unique<MacSheetServices>(MacSheetServices{TokenStore(m->keychain), *m->knownHosts});
    MacSheets::setServices(m->sheetServices.get());
    m->pause = std::make_unique<AgentPause>(*m->settings);
    m->factory = std::make_unique<WebKitBrowserFactory>(
        *m->services, *m->history, *m->pause,
        WebKitBrowserFactory::Folders{Platform::Files::appDataFolder(),
                                      std::filesystem::path(g_get_user_cache_dir()) /
                                          Platform::Files::AppFolderName},
        [settings = m->settings.get(), parts = m.get()](Trellik::WebViewConfiguration& configuration) {
            configurePage(configuration, *settings, parts->softwareGL);
        });

    m->app->signal_startup().connect([this] { m->startUp(); });
    m->app->signal_activate().connect([this] { m->ensureWindow(true); });
    m->app->signal_open().connect(
        [this](const Gio::Application::type_vec_files& files, const Glib::ustring&) { m->opened(files); });
}

void BrowserApplication::configurePage(Trellik::WebViewConfiguration& configuration,
                                       const Platform::Settings& settings, bool softwareGL) {
    // WebKit's accelerated compositing on a software rasteriser costs each
    // page some 40 MB of GL buffers in its web process and draws no faster
    // than without it: pages then draw without.
    if (softwareGL)
        webkit_settings_set_hardware_acceleration_policy(configuration.settings(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Every page of every dev browser is open to the loaded extensions.
    ExtensionRuntime::shared().configure(configuration);
    // Read for every page: pages made after the switch changes follow it.
    if (ChromeWebStore::isEnabled(&settings)) {
        ChromeStorePage::install(configuration.userContentManager(), WebExtensions::shared());
        // The button's handler compares what the page says with the view's own address.
        configuration.whenViewMade(ChromeStorePage::bindView);
    }
}

BrowserApplication::~BrowserApplication() {
    m->browserWatch.disconnect();
    m->setAside.reset();
    m->auxiliary.reset();
    m->windows.reset();
    if (MacSheets::services() == m->sheetServices.get())
        MacSheets::setServices(nullptr);
}

Gtk::Application& BrowserApplication::application() const {
    return *m->app;
}
AppModel* BrowserApplication::model() const {
    return m->model.get();
}
MacSession* BrowserApplication::session() const {
    return m->session;
}
AdwTabWindows* BrowserApplication::windows() const {
    return m->windows.get();
}
AuxiliaryWindows* BrowserApplication::auxiliaryWindows() const {
    return m->auxiliary.get();
}

bool BrowserApplication::startInProcess() {
    Platform::GErrorOut error;
    if (!g_application_register(G_APPLICATION(m->app->gobj()), nullptr, error.out())) {
        Platform::log(Platform::LogLevel::Error, std::string("Fenwix Browser: ") + error.toError().message);
        return false;
    }
    if (m->app->is_remote())
        return false;
    m->app->activate();
    return true;
}

void BrowserApplication::finish() {
    // The last window closed: the hub still sees the browser leave, within the bound.
    if (m->session && m->session->browser()) {
        auto ending = m->session->shutDown();
        ending.start();
        while (!ending.isDone())
            g_main_context_iteration(nullptr, TRUE);
    }
    m->browserWatch.disconnect();
    m->auxiliary.reset();
    m->windows.reset();
    // Native-messaging hosts get their end of input and SIGTERM, and a short
    // grace; none outlives the browser's process in any case.
    NativeMessaging::endHosts();
}

int BrowserApplication::run(int argc, char** argv) {
    struct Stop {
        BrowserApplication* self;
        static Platform::Task<void> quit(BrowserApplication* self) {
            if (self->m->session)
                co_await self->m->session->shutDown();
            self->m->app->quit();
        }
    };
    Stop stop{this};
    auto onSignal = +[](gpointer data) -> gboolean {
        Platform::spawn(Stop::quit(static_cast<Stop*>(data)->self));
        return G_SOURCE_REMOVE;
    };
    // A write to a native-messaging host or a peer that has gone fails with
    // EPIPE instead of ending the browser.
    signal(SIGPIPE, SIG_IGN);
    guint interrupt = g_unix_signal_add(SIGINT, onSignal, &stop);
    guint terminate = g_unix_signal_add(SIGTERM, onSignal, &stop);
    int status = m->app->run(argc, argv);
    // A signal that came has removed its own source already.
    for (guint id : {interrupt, terminate}) {
        if (GSource* source = g_main_context_find_source_by_id(nullptr, id))
            g_source_destroy(source);
    }
    finish();
    return status;
}

} // namespace Fenwix
