#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/WebExtensionController.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitUserStyleSheet WebKitUserStyleSheet;

namespace Trellik {
class WebViewConfiguration;
}

namespace Fenwix {

// The WebKit half of the extensions: the "fenwix-extension" scheme that serves
// each loaded extension's folder, and its content scripts, which run in a
// script world of their extension in every page that the scripts' matches
// allow. It follows one controller: contexts loaded later reach pages made
// earlier, and an unloaded context's scripts leave every page.
class ExtensionRuntime final : public WebExtensionControllerObserver {
  public:
    explicit ExtensionRuntime(WebExtensionController& controller);
    ~ExtensionRuntime() override;
    ExtensionRuntime(const ExtensionRuntime&) = delete;
    ExtensionRuntime& operator=(const ExtensionRuntime&) = delete;

    // The application's runtime, over the shared store's controller.
    static ExtensionRuntime& shared();

    // Opens a page's configuration to the loaded extensions (the page
    // engine's configure hook calls it for every page).
    void configure(Trellik::WebViewConfiguration& configuration);

    // The script world of a context's content scripts.
    static std::string worldName(const WebExtensionContext& context);

    void contextLoaded(WebExtensionContext& context) override;
    void contextUnloaded(WebExtensionContext& context) override;

  private:
    struct Injected {
        std::vector<WebKitUserScript*> scripts;
        std::vector<WebKitUserStyleSheet*> sheets;
    };
    void install(WebKitUserContentManager* manager, const Injected& injected);
    Injected prepare(WebExtensionContext& context);
    static void managerGone(void* self, void* manager);

    WebExtensionController& m_controller;
    // Managers are watched weakly: a page's manager goes with its view.
    std::vector<WebKitUserContentManager*> m_managers;
    std::map<const WebExtensionContext*, Injected> m_injected;
};

// Registers the scheme on WebKit's default web context, once per process,
// and answers its requests from the controllers' loaded contexts.
void registerExtensionScheme(WebExtensionController& controller);

} // namespace Fenwix

typedef struct _GtkWidget GtkWidget;

namespace Fenwix {

class DevBrowserTab;

// Windows and screens as GTK 4 knows them. GTK cannot read a toplevel's
// position, so a window's frame is {0, 0, width, height} of the window that
// shows the page's view, and its screen frame is its monitor's geometry.
// Focusing presents the window (gtk_window_present).
class GtkExtensionWindowSystem final : public ExtensionWindowSystem {
  public:
    // `viewOf` finds the widget that shows a page (null when it has none).
    explicit GtkExtensionWindowSystem(std::function<GtkWidget*(DevBrowserTab*)> viewOf)
        : m_viewOf(std::move(viewOf)) {}

    WebExtensionWindow::Frame frame(DevBrowserTab* page) override;
    WebExtensionWindow::Frame screenFrame(DevBrowserTab* page) override;
    void focus(DevBrowserTab* page) override;

  private:
    void* windowOf(DevBrowserTab* page);

    std::function<GtkWidget*(DevBrowserTab*)> m_viewOf;
};

} // namespace Fenwix
