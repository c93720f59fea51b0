#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <mutex>

#include "FenwixBrowserKit/DevTools/BridgeScripts.h"
#include "FenwixBrowserKit/DevTools/CookieAnswers.h"
#include "FenwixBrowserKit/DevTools/DevToolsAnswers.h"
#include "FenwixBrowserKit/DevTools/FrontendBackground.h"
#include "FenwixBrowserKit/DevTools/FrontendFiles.h"
#include "FenwixBrowserKit/DevTools/FrontendRules.h"
#include "FenwixBrowserKit/DevTools/NetworkEvents.h"
#include "FenwixBrowserKit/DevTools/PageAnswers.h"
#include "FenwixBrowserKit/DevTools/ViewScripts.h"
#include "Platform/Files.h"
#include "Platform/MainContext.h"

namespace Fenwix {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view TargetCrashed = R"({"method":"Inspector.targetCrashed","params":{}})";

void onFrontendMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* target = static_cast<std::shared_ptr<std::weak_ptr<DevToolsInspector>>*>(data);
    auto inspector = (*target)->lock();
    if (!inspector)
        return;
    Platform::GOwnedString text(jsc_value_to_json(value, 0));
    if (!text)
        return;
    if (auto body = DevToolsInspector::relayedText(text.get(), FrontendRules::Scheme))
        inspector->fromFrontend(*body);
}

} // namespace

std::shared_ptr<DevToolsInspector> DevToolsInspector::make(WebKitWebView* page, Capture capture,
                                                           Platform::Clock& clock) {
    Platform::assertMainThread("DevToolsInspector::make");
    std::shared_ptr<DevToolsInspector> inspector(new DevToolsInspector(page, std::move(capture), clock));
    inspector->build();
    return inspector;
}

DevToolsInspector::DevToolsInspector(WebKitWebView* page, Capture capture, Platform::Clock& clock)
    : m_capture(std::move(capture)), m_clock(clock), m_desktop(FrontendNavigation::systemDesktop()) {
    g_weak_ref_init(&m_page, page);
}

void DevToolsInspector::build() {
    m_contentManager = Platform::adoptGRef(webkit_user_content_manager_new());
    auto* bridge = webkit_user_script_new(BridgeScripts::BridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_contentManager.get(), bridge);
    webkit_user_script_unref(bridge);
    auto* relay = webkit_user_script_new_for_world(
        BridgeScripts::FrontendRelayScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, FrontendWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_contentManager.get(), relay);
    webkit_user_script_unref(relay);

    std::string handler(HandlerName);
    webkit_user_content_manager_register_script_message_handler(m_contentManager.get(), handler.c_str(),
                                                                FrontendWorld);
    m_relayTarget = std::make_shared<std::weak_ptr<DevToolsInspector>>(weak_from_this());
    std::string signal = "script-message-received::" + handler;
    g_signal_connect_data(
        m_contentManager.get(), signal.c_str(), G_CALLBACK(onFrontendMessage),
        new std::shared_ptr<std::weak_ptr<DevToolsInspector>>(m_relayTarget),
        [](gpointer data, GClosure*) {
            delete static_cast<std::shared_ptr<std::weak_ptr<DevToolsInspector>>*>(data);
        },
        GConnectFlags(0));

    // Its own ephemeral session: the frontend keeps nothing on disk, and its
    // downloads never reach the browser's download center.
    auto session = Platform::adoptGRef(webkit_network_session_new_ephemeral());
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", m_contentManager.get(),
                                     "network-session", session.get(), nullptr));
    m_frontend = Platform::retainGRef(view);
    FrontendBackground::follow(view);
    m_frontendSignals.emplace_back(
        view,
        g_signal_connect(view, "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                             static_cast<DevToolsInspector*>(self)->frontendEnded();
                         }),
                         this));
    m_frontendSignals.emplace_back(
        view, g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                                   if (event == WEBKIT_LOAD_FINISHED)
                                       static_cast<DevToolsInspector*>(self)->m_restartedFrontend = false;
                               }),
                               this));

    auto root = DevToolsResources::folder();
    FrontendFiles::addFrontend(view, root ? std::optional<fs::path>(*root / "front_end") : std::nullopt);
    m_navigation = std::make_unique<FrontendNavigation>(view, m_desktop);
}

DevToolsInspector::~DevToolsInspector() {
    m_frontendSignals.clear();
    if (m_relayTarget)
        m_relayTarget->reset();
    m_navigation.reset();
    if (m_frontend) {
        FrontendFiles::removeFrontend(m_frontend.get());
        webkit_web_view_try_close(m_frontend.get());
    }
    g_weak_ref_clear(&m_page);
}

WebKitWebView* DevToolsInspector::page() const {
    // The page object holds the view; the reference taken here is not needed.
    const auto object =
        Platform::adoptGRef(static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&m_page))));
    return object ? WEBKIT_WEB_VIEW(object.get()) : nullptr;
}

std::optional<std::string> DevToolsInspector::pageScriptSource() {
    auto folder = DevToolsResources::folder();
    if (!folder)
        return std::nullopt;
    // Every page gets the agent (some 450 KB): it is read once per resource
    // folder, not from disk for each new page.
    static std::mutex mutex;
    static std::optional<fs::path> readFrom;
    static std::string source;
    std::lock_guard lock(mutex);
    if (readFrom != *folder) {
        auto agent = Platform::Files::read(*folder / "chobitsu.js");
        if (!agent)
            return std::nullopt;
        source = *agent + "\n" + BridgeScripts::PageScriptTail;
        readFrom = *folder;
    }
    return source;
}

void DevToolsInspector::UserScriptUnref::operator()(WebKitUserScript* script) const {
    webkit_user_script_unref(script);
}

DevToolsInspector::UserScript DevToolsInspector::pageScript() {
    auto source = pageScriptSource();
    if (!source)
        return nullptr;
    return UserScript(webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

std::optional<std::string> DevToolsInspector::relayedText(std::string_view text,
                                                          std::optional<std::string_view> protocol) {
    auto message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object())
        return std::nullopt;
    auto frame = message.find("frame");
    auto body = message.find("body");
    if (frame == message.end() || !frame->is_object() || body == message.end() || !body->is_string())
        return std::nullopt;
    auto main = frame->find("main");
    if (main == frame->end() || *main != true)
        return std::nullopt;
    if (protocol) {
        auto scheme = frame->find("protocol");
        if (scheme == frame->end() || !scheme->is_string() || scheme->get<std::string>() != *protocol)
            return std::nullopt;
    }
    return body->get<std::string>();
}

WebKitWebView* DevToolsInspector::frontendView() {
    Platform::assertMainThread("DevToolsInspector::frontendView");
    if (!m_loaded) {
        m_loaded = true;
        webkit_web_view_load_uri(m_frontend.get(), std::string(FrontendRules::StartPage).c_str());
    }
    return m_frontend.get();
}

void DevToolsInspector::deliver(std::string_view text) {
    if (!m_loaded)
        return;
    ViewScripts::startScript(m_frontend.get(), BridgeScripts::DeliverToFrontend, text, nullptr);
}

void DevToolsInspector::fromPage(std::string_view text) {
    Platform::assertMainThread("DevToolsInspector::fromPage");
    if (!m_loaded)
        return;
    if (m_gate.admits(text))
        deliver(text);
    else
        ++m_dropped;
}

void DevToolsInspector::reset() {
    Platform::assertMainThread("DevToolsInspector::reset");
    if (!m_loaded)
        return;
    m_networkEnabled = false;
    m_replayed = false;
    m_resourceURLs.clear();
    m_resourceLoads.clear();
    m_told.clear();
    m_gate.clear();
    webkit_web_view_reload(m_frontend.get());
}

// A frontend that keeps ending before it has loaded again is left as it is:
// the page's next navigation loads it again.
void DevToolsInspector::frontendEnded() {
    if (!m_loaded || m_restartedFrontend)
        return;
    m_restartedFrontend = true;
    // Reloaded from the main loop, outside WebKit's handling of the ended process.
    Platform::postToMain([weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->reset();
    });
}

void DevToolsInspector::pageEnded() {
    Platform::assertMainThread("DevToolsInspector::pageEnded");
    // The frontend's own notice of a crashed target: it covers the panels,
    // whose state the agent took with it, and says that a reload reconnects.
    deliver(TargetCrashed);
}

void DevToolsInspector::forward(const std::string& text) {
    m_gate.note(text);
    if (auto* view = page())
        ViewScripts::startScript(view, BridgeScripts::SendToAgent, text, nullptr);
}

void DevToolsInspector::fromFrontend(std::string_view text) {
    Platform::assertMainThread("DevToolsInspector::fromFrontend");
    std::string message(text);
    auto parsed = json::parse(message, nullptr, false);
    bool request = !parsed.is_discarded() && parsed.is_object() && parsed.contains("id") &&
                   parsed.contains("method") && parsed["method"].is_string();
    if (request) {
        const json& id = parsed["id"];
        std::string method = parsed["method"].get<std::string>();
        json params =
            parsed.contains("params") && parsed["params"].is_object() ? parsed["params"] : json::object();
        auto self = shared_from_this();
        if (method == "Network.getResponseBody") {
            auto requestID = params.find("requestId");
            if (requestID != params.end() && requestID->is_string()) {
                auto found = m_resourceURLs.find(requestID->get<std::string>());
                if (found != m_resourceURLs.end()) {
                    Platform::spawn(answerResponseBody(id, found->second,
                                                       m_resourceLoads[requestID->get<std::string>()]));
                    return;
                }
            }
        } else if (method == "Network.setCacheDisabled") {
            auto flag = params.find("cacheDisabled");
            m_cacheDisabled = flag != params.end() && flag->is_boolean() && flag->get<bool>();
            sendReply(id, json::object());
            return;
        } else if (method == "Page.captureScreenshot" || method == "Page.getLayoutMetrics") {
            Platform::spawn(answerPageMethod(id, method, params));
            return;
        } else if (CookieAnswers::isCookieMethod(method) && CookieAnswers::hasStore(page())) {
            Platform::spawn(answerCookieMethod(id, method, params));
            return;
        }
    }
    forward(message);
    // A plain text test, so that "Network.enable" inside an evaluated
    // expression turns the replay on as the method does.
    if (message.find("\"Network.enable\"") != std::string::npos && !m_networkEnabled) {
        m_networkEnabled = true;
        Platform::spawn(scheduleReplay());
    }
}

void DevToolsInspector::sendReply(const json& id, const json& result) {
    if (auto text = DevToolsAnswers::reply(id, result))
        deliver(*text);
}

void DevToolsInspector::sendError(const json& id, const std::string& message) {
    if (auto text = DevToolsAnswers::errorReply(id, message))
        deliver(*text);
}

Platform::GRef<WebKitWebView> DevToolsInspector::pageRef() const {
    return Platform::retainGRef(page());
}

void DevToolsInspector::sendAnswer(const json& id, const Platform::Result<json>& answer) {
    if (answer)
        sendReply(id, *answer);
    else
        sendError(id, answer.error().message);
}

Platform::Task<void> DevToolsInspector::answerResponseBody(json id, std::string url, int64_t load) {
    auto self = shared_from_this();
    auto resource = m_loadResource ? m_loadResource(load) : Platform::GRef<WebKitWebResource>();
    sendAnswer(id, co_await PageAnswers::engineBody(pageRef(), std::move(resource), std::move(url)));
}

Platform::Task<void> DevToolsInspector::answerPageMethod(json id, std::string method, json params) {
    auto self = shared_from_this();
    // Two plain awaits: g++ 12 mishandles co_await inside a conditional expression.
    std::optional<Platform::Result<json>> result;
    if (method == "Page.getLayoutMetrics")
        result.emplace(co_await PageAnswers::layoutMetrics(pageRef()));
    else
        result.emplace(co_await captureScreenshot(std::move(params)));
    sendAnswer(id, *result);
}

Platform::Task<Platform::Result<json>> DevToolsInspector::captureScreenshot(json params) {
    auto self = shared_from_this();
    if (!m_capture)
        co_return Platform::Error{"DevTools", 1, DevToolsAnswers::ScreenshotUnavailable};
    json clip = params.contains("clip") && params["clip"].is_object() ? params["clip"] : json();
    bool fullPage = (params.contains("captureBeyondViewport") && params["captureBeyondViewport"] == true) ||
                    clip.is_object();
    auto captured = co_await m_capture(fullPage);
    if (!captured)
        co_return captured.error();
    if (!clip.is_object())
        co_return json{{"data", *captured}};
    auto* view = page();
    co_return PageAnswers::clippedScreenshot(*captured, clip,
                                             view ? gtk_widget_get_width(GTK_WIDGET(view)) : 0);
}

Platform::Task<void> DevToolsInspector::answerCookieMethod(json id, std::string method, json params) {
    auto self = shared_from_this();
    auto result = co_await CookieAnswers::answer(pageRef(), method, params);
    if (!result) {
        // No store to answer from: the page's agent may.
        forward(json{{"id", id}, {"method", method}, {"params", params}}.dump());
        co_return;
    }
    sendReply(id, *result);
}

void DevToolsInspector::loadChanged(const NetworkLoad& load) {
    // Before the replay a load is told with the others, as far as it has gone then.
    if (!m_loaded || !m_networkEnabled || !m_replayed)
        return;
    tell(load);
}

void DevToolsInspector::tell(const NetworkLoad& load) {
    auto told = m_told.find(load.number);
    if (told == m_told.end()) {
        if (load.url.empty())
            return;
        std::string requestID =
            std::string(NetworkEvents::RequestIDPrefix) + std::to_string(++m_nextResourceID);
        if (g_uri_is_valid(load.url.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
            m_resourceURLs[requestID] = load.finalURL();
            m_resourceLoads[requestID] = load.number;
        }
        told = m_told.emplace(load.number, Told{std::move(requestID), {}}).first;
        // A page that keeps loading in one document: the oldest ids are forgotten.
        while (m_told.size() > MaxTold) {
            m_resourceURLs.erase(m_told.begin()->second.requestID);
            m_resourceLoads.erase(m_told.begin()->second.requestID);
            m_told.erase(m_told.begin());
        }
    }
    if (auto url = m_resourceURLs.find(told->second.requestID); url != m_resourceURLs.end())
        url->second = load.finalURL();
    for (const auto& event : NetworkEvents::eventsDue(load, told->second.requestID, told->second.progress)) {
        try {
            deliver(event.dump());
        } catch (const json::exception&) {
            // Text that is not UTF-8 cannot be written; the other events still go.
        }
    }
}

void DevToolsInspector::replayLoads() {
    m_replayed = true;
    if (!m_loadList || !m_loaded)
        return;
    for (const auto& load : m_loadList())
        tell(load);
}

Platform::Task<void> DevToolsInspector::scheduleReplay() {
    auto self = shared_from_this();
    // A cancelled sleep still replays: nothing cancels it here.
    co_await m_clock.sleep(std::chrono::milliseconds(300), std::nullopt);
    // A reset meanwhile starts another replay of its own.
    if (m_networkEnabled && !m_replayed)
        replayLoads();
}

} // namespace Fenwix
