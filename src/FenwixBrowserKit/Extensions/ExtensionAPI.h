#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Extensions/WebExtensionController.h"
#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/Json.h"

namespace Fenwix {

class WebExtensionMessagePort;

enum class ExtensionAPIError {
    UnknownMethod = 1,
    InvalidArguments = 2,
    NoTab = 3,
    NoWindow = 4,
    Storage = 5,
    StorageQuota = 6,
    StorageUnreadable = 7
};
inline const char* errorDomain(ExtensionAPIError) {
    return "ExtensionAPIError";
}
inline const char* errorMessage(ExtensionAPIError e) {
    switch (e) {
    case ExtensionAPIError::UnknownMethod:
        return "The browser doesn't offer that to extensions.";
    case ExtensionAPIError::InvalidArguments:
        return "The arguments don't fit the call.";
    case ExtensionAPIError::NoTab:
        return "No tab with that id.";
    case ExtensionAPIError::NoWindow:
        return "No window with that id.";
    case ExtensionAPIError::Storage:
        return "The extension's storage couldn't be written.";
    case ExtensionAPIError::StorageQuota:
        // Chrome's words: extensions look for them in runtime.lastError.
        return "QUOTA_BYTES quota exceeded";
    case ExtensionAPIError::StorageUnreadable:
        return "The extension's storage couldn't be read.";
    }
    return "The call failed.";
}

// The chrome.* calls of the extensions, answered over one controller: tabs,
// windows, action, runtime, permissions and storage.local. Calls and
// answers are JSON as the page scripts send them ("tabs.query" with its
// argument list); the controller's tab and window notices become the
// extensions' events, handed to `events` for every loaded context. Tabs and
// windows get numbers of their own, kept while they live. Free of WebKit: the
// runtime carries the calls between pages and here.
class ExtensionAPI final : public WebExtensionControllerObserver {
  public:
    using Json = Platform::Json::Value;
    using Reply = std::function<void(Platform::Result<Json>)>;
    // Whom an event is for: every document of the context, or the one that
    // `document` names (the id its page script waits for events under);
    // `taken`, when set, is called once that document has taken the event,
    // or at once when it never will.
    struct Delivery {
        std::string document;
        std::function<void()> taken;
    };
    // One event for one context: {"event": "tabs.onCreated", "args": [...]}.
    using EventSink = std::function<void(WebExtensionContext&, const Json&, Delivery)>;

    // The most storage.local holds for one extension, as the bytes of its
    // file: Chrome's QUOTA_BYTES, and for an extension granted
    // "unlimitedStorage" the most the file's reader takes. A set() past it is
    // refused, so the file never grows past what is read back.
    static constexpr uintmax_t StorageQuotaBytes = 10 * 1024 * 1024;
    static constexpr uintmax_t UnlimitedStorageBytes = Platform::Files::MaxReadSize;

    // storage.local keeps one JSON file per extension id in `storageFolder`.
    ExtensionAPI(WebExtensionController& controller, std::filesystem::path storageFolder);
    ~ExtensionAPI() override;
    ExtensionAPI(const ExtensionAPI&) = delete;
    ExtensionAPI& operator=(const ExtensionAPI&) = delete;

    void setEventSink(EventSink sink) { m_events = std::move(sink); }

    // Answers one call of `context`; `reply` is called once, for every call
    // but runtime.sendNativeMessage and runtime.connectNative before `call`
    // returns.
    void call(WebExtensionContext& context, const std::string& method, const Json& args, Reply reply);

    // A document of `context` that has gone (the id its page script waits
    // for events under): the native ports it opened end with it.
    void documentGone(WebExtensionContext& context, const std::string& document);

    // The file storage.local keeps for `context`: the extension's id (its
    // folder's name) with ".json".
    std::filesystem::path storageFile(const WebExtensionContext& context) const;
    const std::filesystem::path& storageFolder() const { return m_storageFolder; }

    // What chrome.tabs shows of a tab, and of a window.
    Json tabObject(WebExtensionTab& tab);
    Json windowObject(WebExtensionWindow& window, bool populate);
    int tabID(WebExtensionTab& tab);
    int windowID(WebExtensionWindow& window);

    void contextLoaded(WebExtensionContext& context) override;
    void contextUnloaded(WebExtensionContext& context) override;
    void didOpenWindow(WebExtensionWindow& window) override;
    void didCloseWindow(WebExtensionWindow& window) override;
    void didFocusWindow(WebExtensionWindow* window) override;
    void didOpenTab(WebExtensionTab& tab) override;
    void didCloseTab(WebExtensionTab& tab, bool windowIsClosing) override;
    void didActivateTab(WebExtensionTab& tab, WebExtensionTab* previous) override;
    void didChangeTabProperties(unsigned properties, WebExtensionTab& tab) override;

  private:
    struct TabState {
        std::string status;
        std::string title;
        std::string url;
        bool operator==(const TabState&) const = default;
    };
    Platform::Result<Json> tabs(WebExtensionContext& context, const std::string& name, const Json& args);
    Platform::Result<Json> windows(WebExtensionContext& context, const std::string& name, const Json& args);
    Platform::Result<Json> action(WebExtensionContext& context, const std::string& name, const Json& args);
    Platform::Result<Json> runtime(WebExtensionContext& context, const std::string& name, const Json& args);
    Platform::Result<Json> permissions(WebExtensionContext& context, const std::string& name,
                                       const Json& args);
    Platform::Result<Json> storage(WebExtensionContext& context, const std::string& name, const Json& args);
    void nativePort(WebExtensionContext& context, const std::string& name, const Json& args, Reply reply);

    std::vector<WebExtensionTab*> allTabs(WebExtensionContext& context);
    WebExtensionTab* findTab(WebExtensionContext& context, const Json& id);
    WebExtensionTab* activeTab(WebExtensionContext& context);
    WebExtensionWindow* findWindow(WebExtensionContext& context, const Json& id);
    TabState stateOf(WebExtensionTab& tab);
    void emit(const std::string& event, const Json& args);
    void emit(WebExtensionContext& context, const std::string& event, const Json& args,
              Delivery delivery = {});

    WebExtensionController& m_controller;
    std::filesystem::path m_storageFolder;
    EventSink m_events;
    int m_nextID = 1;
    std::map<WebExtensionTab*, int> m_tabIDs;
    std::map<WebExtensionWindow*, int> m_windowIDs;
    std::map<WebExtensionTab*, TabState> m_tabStates;
    std::map<WebExtensionContext*, sigc::connection> m_clicks;
    struct OpenPort {
        std::shared_ptr<WebExtensionMessagePort> port;
        WebExtensionContext* context = nullptr;
        // The document that opened it.
        std::string document;
    };
    std::map<std::string, OpenPort> m_ports;
};

} // namespace Fenwix
