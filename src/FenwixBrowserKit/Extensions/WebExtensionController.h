#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Extensions/MatchPattern.h"
#include "FenwixBrowserKit/Extensions/WebExtensionContext.h"
#include "FenwixBrowserKit/Extensions/WebExtensionTab.h"
#include "Platform/Error.h"
#include "Platform/Json.h"

namespace Trellik {
class WebViewConfiguration;
}

namespace Fenwix {

class WebExtensionMessagePort;

enum class WebExtensionControllerError { AlreadyLoaded = 1, NotLoaded = 2, Unsupported = 3 };
inline const char* errorDomain(WebExtensionControllerError) {
    return "WebExtensionControllerError";
}
inline const char* errorMessage(WebExtensionControllerError e) {
    switch (e) {
    case WebExtensionControllerError::AlreadyLoaded:
        return "The extension is already loaded.";
    case WebExtensionControllerError::NotLoaded:
        return "The extension isn't loaded.";
    case WebExtensionControllerError::Unsupported:
        return "The browser doesn't support that.";
    }
    return "The extension couldn't be loaded.";
}

using Expiration = std::optional<std::chrono::system_clock::time_point>;
using ErrorCompletion = std::function<void(std::optional<Platform::Error>)>;

// What the controller asks of the browser itself. Every completion is called
// exactly once; the defaults answer as a browser without windows would.
class WebExtensionControllerDelegate {
  public:
    virtual ~WebExtensionControllerDelegate() = default;

    struct TabConfiguration {
        std::optional<std::string> url;
        bool shouldBeActive = true;
        std::optional<size_t> index;
    };
    struct WindowConfiguration {
        std::vector<std::string> tabURLs;
    };

    virtual std::vector<WebExtensionWindow*> openWindows(WebExtensionContext&) { return {}; }
    virtual WebExtensionWindow* focusedWindow(WebExtensionContext&) { return nullptr; }
    virtual void
    openNewTab(const TabConfiguration&, WebExtensionContext&,
               std::function<void(WebExtensionTab*, std::optional<Platform::Error>)> completion) {
        completion(nullptr, Platform::errorOf(WebExtensionControllerError::Unsupported));
    }
    virtual void
    openNewWindow(const WindowConfiguration&, WebExtensionContext&,
                  std::function<void(WebExtensionWindow*, std::optional<Platform::Error>)> completion) {
        completion(nullptr, Platform::errorOf(WebExtensionControllerError::Unsupported));
    }
    virtual void openOptionsPage(WebExtensionContext&, ErrorCompletion completion) {
        completion(Platform::errorOf(WebExtensionControllerError::Unsupported));
    }
    virtual void promptForPermissions(const std::set<std::string>&, WebExtensionTab*, WebExtensionContext&,
                                      std::function<void(std::set<std::string>, Expiration)> completion) {
        completion({}, std::nullopt);
    }
    virtual void
    promptForPermissionToAccessURLs(const std::set<std::string>&, WebExtensionTab*, WebExtensionContext&,
                                    std::function<void(std::set<std::string>, Expiration)> completion) {
        completion({}, std::nullopt);
    }
    virtual void
    promptForPermissionMatchPatterns(const std::vector<MatchPattern>&, WebExtensionTab*, WebExtensionContext&,
                                     std::function<void(std::vector<MatchPattern>, Expiration)> completion) {
        completion({}, std::nullopt);
    }
    virtual void didUpdateAction(WebExtensionAction&, WebExtensionContext&) {}
    virtual void presentPopup(WebExtensionAction&, WebExtensionContext&, ErrorCompletion completion) {
        completion(Platform::errorOf(WebExtensionControllerError::Unsupported));
    }
    virtual void sendMessage(const Platform::Json::Value&, const std::string& /*application*/,
                             WebExtensionContext&,
                             std::function<void(Platform::Result<Platform::Json::Value>)> reply) {
        reply(Platform::errorOf(WebExtensionControllerError::Unsupported));
    }
    virtual void connect(std::shared_ptr<WebExtensionMessagePort>, WebExtensionContext&,
                         ErrorCompletion completion) {
        completion(Platform::errorOf(WebExtensionControllerError::Unsupported));
    }
};

// Hears what the controller is told about windows and tabs (the runtime turns
// it into the extensions' tabs and windows events).
class WebExtensionControllerObserver {
  public:
    virtual ~WebExtensionControllerObserver() = default;
    virtual void contextLoaded(WebExtensionContext&) {}
    virtual void contextUnloaded(WebExtensionContext&) {}
    virtual void didOpenWindow(WebExtensionWindow&) {}
    virtual void didCloseWindow(WebExtensionWindow&) {}
    virtual void didFocusWindow(WebExtensionWindow*) {}
    virtual void didOpenTab(WebExtensionTab&) {}
    virtual void didCloseTab(WebExtensionTab&, bool /*windowIsClosing*/) {}
    virtual void didActivateTab(WebExtensionTab&, WebExtensionTab* /*previous*/) {}
    virtual void didSelectTabs(const std::vector<WebExtensionTab*>&) {}
    virtual void didChangeTabProperties(unsigned /*properties*/, WebExtensionTab&) {}
};

// The one place extensions are loaded into. It keeps the loaded contexts,
// asks its delegate for what only the browser can do, and passes the tab and
// window notifications on to its observers.
class WebExtensionController {
  public:
    // The properties of a tab change notice (WebKit's flag values).
    enum TabProperty : unsigned {
        Loading = 1u << 1,
        Title = 1u << 7,
        URL = 1u << 8,
    };

    WebExtensionController() = default;
    virtual ~WebExtensionController();
    WebExtensionController(const WebExtensionController&) = delete;
    WebExtensionController& operator=(const WebExtensionController&) = delete;

    WebExtensionControllerDelegate* delegate() const { return m_delegate; }
    // Not owned: the store that owns the delegate outlives the controller's use of it.
    void setDelegate(WebExtensionControllerDelegate* delegate) { m_delegate = delegate; }

    Platform::Result<void> load(const std::shared_ptr<WebExtensionContext>& context);
    Platform::Result<void> unload(WebExtensionContext& context);
    const std::vector<std::shared_ptr<WebExtensionContext>>& contexts() const { return m_contexts; }
    // The loaded context whose base URL host is `uniqueIdentifier`.
    std::shared_ptr<WebExtensionContext> context(const std::string& uniqueIdentifier) const;

    void addObserver(WebExtensionControllerObserver* observer);
    void removeObserver(WebExtensionControllerObserver* observer);

    virtual void didOpenWindow(WebExtensionWindow& window);
    virtual void didCloseWindow(WebExtensionWindow& window);
    virtual void didFocusWindow(WebExtensionWindow* window);
    virtual void didOpenTab(WebExtensionTab& tab);
    virtual void didCloseTab(WebExtensionTab& tab, bool windowIsClosing);
    virtual void didActivateTab(WebExtensionTab& tab, WebExtensionTab* previous);
    virtual void didSelectTabs(const std::vector<WebExtensionTab*>& tabs);
    virtual void didChangeTabProperties(unsigned properties, WebExtensionTab& tab);

  private:
    template <typename F> void notify(F&& f);

    WebExtensionControllerDelegate* m_delegate = nullptr;
    std::vector<std::shared_ptr<WebExtensionContext>> m_contexts;
    std::vector<WebExtensionControllerObserver*> m_observers;
};

} // namespace Fenwix
