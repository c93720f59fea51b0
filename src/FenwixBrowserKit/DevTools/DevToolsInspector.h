#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/DevTools/DevToolsResources.h"
#include "FenwixBrowserKit/DevTools/FrontendNavigation.h"
#include "FenwixBrowserKit/DevTools/NetworkEvents.h"
#include "FenwixBrowserKit/DevTools/NetworkLoad.h"
#include "FenwixBrowserKit/DevTools/ProtocolGate.h"
#include "Platform/Clock.h"
#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _WebKitWebResource WebKitWebResource;

namespace Fenwix {

// The DevTools of one page. The frontend (a web application from the
// resources, served over "fenwix-devtools") runs in a web view of its own;
// its protocol texts reach the page's agent (chobitsu, injected into every
// page) unchanged, and the page's texts come back through the gate. The
// browser answers a few methods itself (screenshots, layout metrics,
// cookies, response bodies of the page's loads, the cache switch) and tells
// the frontend's Network panel of every load of the page from the engine's
// own reports.
//
// Owned by its page through a shared pointer; native answers and the replay
// hold it until they finish. Main thread only.
class DevToolsInspector : public std::enable_shared_from_this<DevToolsInspector> {
  public:
    // A screenshot of the page as base64 PNG text: the whole page or the viewport.
    using Capture = std::function<Platform::Task<Platform::Result<std::string>>(bool fullPage)>;
    // The page's loads as the engine reported them, oldest first.
    using LoadList = std::function<std::vector<NetworkLoad>()>;
    // The engine's resource of the load with that number; none once it is gone.
    using LoadResource = std::function<Platform::GRef<WebKitWebResource>(int64_t number)>;
    // What the frontend hands to the desktop; tests replace it.
    using Desktop = FrontendNavigation::Desktop;

    static constexpr std::string_view HandlerName = "fenwixCDP";
    // The most one message of the page's agent may be, in UTF-16 code units,
    // as the page's relay posts it: the relay sends none larger.
    static constexpr size_t MostRelayedLength = 33 * 1024 * 1024;
    // The isolated world in which the frontend's relay and handler live.
    static constexpr const char* FrontendWorld = "fenwix-devtools";

    static std::shared_ptr<DevToolsInspector> make(WebKitWebView* page, Capture capture,
                                                   Platform::Clock& clock = Platform::Clock::system());
    ~DevToolsInspector();
    DevToolsInspector(const DevToolsInspector&) = delete;
    DevToolsInspector& operator=(const DevToolsInspector&) = delete;

    // The agent and the tail that hands each of its messages to the relay of
    // its frame; nothing when the resources lack "chobitsu.js". Read anew for
    // each page.
    static std::optional<std::string> pageScriptSource();
    // The page script as a user script (main frame, document start, page world).
    struct UserScriptUnref {
        void operator()(WebKitUserScript* script) const;
    };
    using UserScript = std::unique_ptr<WebKitUserScript, UserScriptUnref>;
    static UserScript pageScript();

    // The frontend view; the first call loads the frontend.
    WebKitWebView* frontendView();
    WebKitWebView* frontend() const { return m_frontend.get(); }
    WebKitWebView* page() const;
    bool loaded() const { return m_loaded; }

    // A text for the frontend's socket; dropped while the frontend is not loaded.
    void deliver(std::string_view text);
    // A message of the page's agent (from its main frame): delivered when the gate admits it.
    void fromPage(std::string_view text);
    // A message of the frontend: answered natively or forwarded to the page.
    void fromFrontend(std::string_view text);
    // The page committed a navigation: forget the old page's protocol state and reload the frontend.
    void reset();
    // The page's web process ended, its agent with it: the frontend says so
    // until the page's next load resets it.
    void pageEnded();

    // A load of the page began or moved on. Once the frontend has enabled
    // the Network domain it hears of each, under a request id of its own.
    void loadChanged(const NetworkLoad& load);
    // Tells the frontend of every load the page lists, as far as each has gone.
    void replayLoads();

    ProtocolGate& gate() { return m_gate; }
    bool networkEnabled() const { return m_networkEnabled; }
    bool cacheDisabled() const { return m_cacheDisabled; }
    int64_t nextResourceID() const { return m_nextResourceID; }
    const std::map<std::string, std::string>& resourceURLs() const { return m_resourceURLs; }
    void setLoads(LoadList list, LoadResource resource) {
        m_loadList = std::move(list);
        m_loadResource = std::move(resource);
    }
    Desktop& desktop() { return m_desktop; }
    // Counts the page messages that the gate refused.
    int64_t dropped() const { return m_dropped; }

    // Parses a relay's {"frame": {"main", "protocol"}, "body"} and gives its
    // text body when it came from the main frame (and, when `protocol` is
    // given, from a document of that scheme).
    static std::optional<std::string> relayedText(std::string_view json,
                                                  std::optional<std::string_view> protocol = std::nullopt);

  private:
    DevToolsInspector(WebKitWebView* page, Capture capture, Platform::Clock& clock);
    void build();
    // The frontend's own web process ended: a new one loads it afresh.
    void frontendEnded();
    void forward(const std::string& text);
    void sendReply(const nlohmann::json& id, const nlohmann::json& result);
    void sendError(const nlohmann::json& id, const std::string& message);
    void sendAnswer(const nlohmann::json& id, const Platform::Result<nlohmann::json>& answer);
    // The page with a reference of its own for the length of an answer; empty once the page is gone.
    Platform::GRef<WebKitWebView> pageRef() const;
    Platform::Task<void> answerResponseBody(nlohmann::json id, std::string url, int64_t load);
    Platform::Task<void> answerPageMethod(nlohmann::json id, std::string method, nlohmann::json params);
    Platform::Task<void> answerCookieMethod(nlohmann::json id, std::string method, nlohmann::json params);
    Platform::Task<Platform::Result<nlohmann::json>> captureScreenshot(nlohmann::json params);
    Platform::Task<void> scheduleReplay();
    // Sends the events of `load` that this frontend has not had yet.
    void tell(const NetworkLoad& load);
    // The most loads whose ids one frontend keeps.
    static constexpr size_t MaxTold = 2000;

    Platform::GRef<WebKitWebView> m_frontend;
    std::vector<Platform::SignalHandler> m_frontendSignals;
    GWeakRef m_page;
    bool m_loaded = false;
    // The frontend was loaded again after its process ended and has not finished loading since.
    bool m_restartedFrontend = false;
    Capture m_capture;
    std::unique_ptr<FrontendNavigation> m_navigation;
    LoadList m_loadList;
    LoadResource m_loadResource;
    bool m_networkEnabled = false;
    // The loads have been told to this frontend since its last reset; live ones follow.
    bool m_replayed = false;
    int64_t m_nextResourceID = 0;
    // The request ids of this frontend's loads: their addresses and their loads' numbers.
    std::map<std::string, std::string> m_resourceURLs;
    std::map<std::string, int64_t> m_resourceLoads;
    struct Told {
        std::string requestID;
        NetworkEvents::Progress progress;
    };
    // What this frontend has been told of each load, by the load's number.
    std::map<int64_t, Told> m_told;
    bool m_cacheDisabled = false;
    ProtocolGate m_gate;
    int64_t m_dropped = 0;
    Platform::Clock& m_clock;
    Desktop m_desktop;
    Platform::GRef<WebKitUserContentManager> m_contentManager;
    // The frontend's messages reach this inspector through it; it outlives
    // the inspector inside the content manager and is cleared on destruction.
    std::shared_ptr<std::weak_ptr<DevToolsInspector>> m_relayTarget;
};

} // namespace Fenwix
