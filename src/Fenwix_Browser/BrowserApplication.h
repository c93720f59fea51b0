#pragma once

#include <memory>

namespace Gtk {
class Application;
}
namespace Platform {
class Settings;
}
namespace Trellik {
class WebViewConfiguration;
}

namespace Fenwix {

class AdwTabWindows;
class AppModel;
class AuxiliaryWindows;
class MacSession;

// The browser as one application on the session bus, "org.fenwix.Browser":
// a later start hands its links to the running one and ends. Start-up makes
// the settings, the app model, the Mac session, the download center and the
// window layers; opening makes sure a browser window exists, then hands each
// link to the model as given. GTK ends the application after its last
// window. Main thread only; one per process.
class BrowserApplication {
  public:
    static constexpr const char* ApplicationID = "org.fenwix.Browser";
    // The application action behind the tab bar's "+".
    static constexpr const char* NewTabActionName = "new-window-for-tab";

    BrowserApplication();
    ~BrowserApplication();
    BrowserApplication(const BrowserApplication&) = delete;
    BrowserApplication& operator=(const BrowserApplication&) = delete;

    // Runs until the last window closes or the process is asked to stop
    // (SIGINT, SIGTERM); gives the exit status.
    int run(int argc, char** argv);
    // Registers on the session bus and starts as a first start without links
    // does, without a loop of its own: the caller iterates the main context.
    // False when the bus refuses or another instance already runs.
    bool startInProcess();
    // What the end of run() does: the hub sees the browser leave (within the
    // session's bound), then the windows go.
    void finish();

    // What every page of every dev browser is made with, besides the page's
    // own: the loaded extensions, the store page's button when the Chrome
    // Web Store feature is on, and no accelerated compositing on a software
    // rasteriser.
    static void configurePage(Trellik::WebViewConfiguration& configuration,
                              const Platform::Settings& settings, bool softwareGL);

    Gtk::Application& application() const;
    // Made at start-up; none before.
    AppModel* model() const;
    MacSession* session() const;
    AdwTabWindows* windows() const;
    AuxiliaryWindows* auxiliaryWindows() const;

  private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace Fenwix
