#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Extensions/ExtensionAPI.h"
#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/WebExtensionController.h"
#include "Platform/GLibPtr.h"
#include "TrellikClient/WebKitRefs.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

namespace Trellik {
class WebViewConfiguration;
}

namespace Fenwix {

// The WebKit half of the extensions: the "fenwix-extension" scheme that serves
// each loaded extension's folder; its content scripts, which run in a script
// world of their extension in every page that the scripts' matches allow; one
// hidden background view per context, which runs the background worker as a
// page script; and the chrome/browser API, whose calls reach the ExtensionAPI
// through a message handler in the extension's own script world (its own
// pages relay their page world's calls there). It follows one controller:
// contexts loaded later reach pages made earlier, and an unloaded context's
// scripts, handlers and background view leave every page.
class ExtensionRuntime final : public WebExtensionControllerObserver {
  public:
    // storage.local files go to `storageFolder`.
    ExtensionRuntime(WebExtensionController& controller, std::filesystem::path storageFolder);
    explicit ExtensionRuntime(WebExtensionController& controller)
        : ExtensionRuntime(controller, defaultStorageFolder()) {}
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
    // The script world of the relay in the context's own pages.
    static std::string pagesWorldName(const WebExtensionContext& context);
    // $XDG_DATA_HOME/Fenwix Browser/Extension Storage.
    static std::filesystem::path defaultStorageFolder();

    ExtensionAPI& api() { return *m_api; }
    // The hidden view that runs a context's background (null without one,
    // and until the main loop has started it after the load).
    WebKitWebView* backgroundView(const WebExtensionContext& context) const;
    // Whether a page of the context waits for its events (a listener was added).
    bool isListening(const WebExtensionContext& context) const;
    // The action's own popup view, with the extension's API: made on first
    // use and kept while the extension is loaded, showing the action's popup
    // page. Whenever it leaves the screen (its widget parent goes) it loads
    // the page again, so that every opening shows a fresh page that is
    // ready at once. The runtime owns it; null without a popup.
    WebKitWebView* popupView(WebExtensionAction& action);

    void contextLoaded(WebExtensionContext& context) override;
    void contextUnloaded(WebExtensionContext& context) override;

  private:
    struct Injected {
        std::string uniqueIdentifier;
        std::string world;
        std::string handler;
        std::string pageWorld;
        std::string pageHandler;
        std::vector<Platform::GRef<WebKitUserScript>> scripts;
        std::vector<Platform::GRef<WebKitUserStyleSheet>> sheets;
    };
    // One document's wait for events: what came since its last answer, and
    // its open call when it waits.
    struct Queued {
        Platform::Json::Value event;
        // Called once the document has taken the event (or has gone).
        std::function<void()> taken;
        // Sent to this document alone (a native port's message, whose host
        // is read no faster than the document takes them), not to every one.
        bool forDocument = false;
    };
    struct Listener {
        std::deque<Queued> queue;
        // How many of the queued events went to every document.
        size_t everyDocument = 0;
        // The document's open wait. Only the reply is kept: the engine's
        // context that came with the call is the engine's, used only while
        // the call is handled.
        Platform::GRef<WebKitScriptMessageReply> reply;
        // The content manager of the document's page (compared, never used):
        // its end is the document's.
        WebKitUserContentManager* manager = nullptr;
    };
    struct Background;
    struct Popup;
    // Who a message handler hears: the context, and whether from its own pages.
    struct Caller {
        ExtensionRuntime* runtime;
        std::string uniqueIdentifier;
        bool ownPages;
    };

    void install(WebKitUserContentManager* manager, const Injected& injected);
    void uninstall(WebKitUserContentManager* manager, const Injected& injected);
    Injected prepare(WebExtensionContext& context);
    static void managerGone(void* self, void* manager);
    static int received(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                        void* data);
    void handle(const Caller& caller, WebKitUserContentManager* manager, JSCValue* message,
                WebKitScriptMessageReply* reply);
    void deliver(WebExtensionContext& context, const Platform::Json::Value& event,
                 ExtensionAPI::Delivery delivery);
    // Answers the listener's wait with what waits for it: in `js`, the
    // context of the call being handled, or later, without one.
    void flush(Listener& listener, JSCContext* js);
    static void release(Listener& listener);
    // A document that has gone: its waiting events are let go and its
    // native ports end.
    void documentGone(const std::string& uniqueIdentifier, const std::string& document);
    void startBackground(WebExtensionContext& context);
    void dropListeners(const std::string& uniqueIdentifier);

    WebExtensionController& m_controller;
    std::unique_ptr<ExtensionAPI> m_api;
    // Managers are watched weakly: a page's manager goes with its view.
    std::vector<WebKitUserContentManager*> m_managers;
    std::map<const WebExtensionContext*, Injected> m_injected;
    // Message handler signal ids, by manager and context id.
    std::map<WebKitUserContentManager*, std::map<std::string, std::vector<unsigned long>>> m_handlers;
    std::map<const WebExtensionContext*, std::unique_ptr<Background>> m_backgrounds;
    std::map<const WebExtensionContext*, std::unique_ptr<Popup>> m_popups;
    // Contexts (by id) whose background view has yet to start, and the idle
    // source that starts them.
    std::deque<std::string> m_waitingBackgrounds;
    unsigned m_backgroundSource = 0;
    // By context id, then by the document's listener id.
    std::map<std::string, std::map<std::string, Listener>> m_listeners;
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
