#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"

#include <adwaita.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <mutex>

#include "FenwixBrowserKit/DevTools/DevToolsAnswers.h"
#include "FenwixBrowserKit/DevTools/DevToolsCookies.h"
#include "FenwixBrowserKit/DevTools/FrontendFiles.h"
#include "FenwixBrowserKit/DevTools/FrontendRules.h"
#include "FenwixBrowserKit/DevTools/NetworkEvents.h"
#include "Platform/Base64.h"
#include "Platform/Files.h"
#include "Platform/MainContext.h"
#include "TrellikClient/ImageEncoder.h"
#include "TrellikClient/TrellikClient.h"

namespace Fenwix {

namespace fs = std::filesystem;
using nlohmann::json;

// ---- The resource folder ----

namespace DevToolsResources {

namespace {

constexpr std::string_view InstalledResources = "../share/fenwix-browser/DevTools";

struct Lookup {
    std::mutex mutex;
    bool overridden = false;
    std::optional<fs::path> folder;
};

Lookup& lookup() {
    static Lookup instance;
    return instance;
}

std::optional<fs::path> defaultFolder() {
    std::vector<fs::path> candidates;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && !exe.empty())
        candidates.push_back(exe.parent_path() / InstalledResources);
#ifdef FENWIX_DEVTOOLS_BUILD_RESOURCES
    candidates.emplace_back(FENWIX_DEVTOOLS_BUILD_RESOURCES);
#endif
    for (const auto& candidate : candidates)
        if (fs::is_directory(candidate, error))
            return candidate.lexically_normal();
    return std::nullopt;
}

} // namespace

std::optional<fs::path> folder() {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    if (state.overridden)
        return state.folder;
    return defaultFolder();
}

void setFolderForTesting(std::optional<fs::path> folder) {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    state.overridden = true;
    state.folder = std::move(folder);
}

void resetFolderForTesting() {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    state.overridden = false;
    state.folder.reset();
}

} // namespace DevToolsResources

namespace {

// The frontend's socket. The frontend opens its protocol connection as a
// WebSocket; this class stands in for it and speaks through script messages.
// Page world, main frame only, before the frontend's own scripts.
constexpr const char* BridgeScript = R"JS((() => {
    // fenwixAllResourceTypes makes the frontend's Network panel show all its
    // type filters (Doc, CSS, JS, Img, Font, Media ...): the browser adds the
    // loads that the page's agent cannot see, so every filter has something.
    globalThis.fenwixAllResourceTypes = true;
    globalThis.fenwixCacheControl = true;
    // Under the C locale the engine reports a language ("c") that is no
    // language tag, and the frontend's first Intl.Locale throws: it then
    // never starts. It gets English instead.
    try {
        new Intl.Locale(navigator.language);
    } catch (e) {
        Object.defineProperty(Navigator.prototype, "language", { get: () => "en-US", configurable: true });
        Object.defineProperty(Navigator.prototype, "languages", { get: () => ["en-US"], configurable: true });
    }
    const doc = document;
    const Custom = CustomEvent;
    class BridgeSocket extends EventTarget {
        constructor(url) {
            super();
            this.url = String(url);
            this.readyState = 0;
            this.protocol = "";
            this.extensions = "";
            this.binaryType = "blob";
            window.__fenwixCDP = this;
            setTimeout(() => {
                if (this.readyState !== 0)
                    return;
                this.readyState = 1;
                this._fire("open", new Event("open"));
            }, 0);
        }
        send(data) {
            if (this.readyState !== 1)
                return;
            // The relay of this frame's own world posts it with the frame it came from.
            doc.dispatchEvent(new Custom("fenwix-devtools:send", { detail: String(data) }));
        }
        close() {
            if (this.readyState === 3)
                return;
            this.readyState = 3;
            this._fire("close", new CloseEvent("close", { code: 1000, wasClean: true }));
        }
        deliver(data) {
            if (this.readyState !== 1)
                return;
            this._fire("message", new MessageEvent("message", { data }));
        }
        _fire(type, event) {
            const handler = this["on" + type];
            if (typeof handler === "function")
                handler.call(this, event);
            this.dispatchEvent(event);
        }
    }
    for (const [name, value] of [["CONNECTING", 0], ["OPEN", 1], ["CLOSING", 2], ["CLOSED", 3]]) {
        Object.defineProperty(BridgeSocket, name, { value });
        Object.defineProperty(BridgeSocket.prototype, name, { value });
    }
    window.WebSocket = BridgeSocket;
})();)JS";

// Runs in the frontend's own world of every frame: only there is the handler,
// so a frame cannot claim to be another. Posts what the socket sent with
// what this world knows of the frame.
constexpr const char* FrontendRelayScript = R"JS((() => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    const handler = handlers && handlers.fenwixCDP;
    if (!handler)
        return;
    document.addEventListener("fenwix-devtools:send", (event) => {
        if (typeof event.detail !== "string")
            return;
        handler.postMessage({
            frame: { main: window === window.top, protocol: location.protocol.replace(/:$/, "") },
            body: event.detail,
        });
    }, true);
})();)JS";

// Hands each agent message to the relay of the page's frame (the agent
// client's world), which posts it to "fenwixCDP" with its frame.
constexpr const char* PageScriptTail =
    "self.chobitsu && ((d, E, s) => chobitsu.setOnMessage(m => d.dispatchEvent(new E(\"trellik-kit:report\", "
    "{ detail: s({ name: \"fenwixCDP\", body: m }) })))) (document, CustomEvent, JSON.stringify);";

constexpr const char* SendToAgent = "self.chobitsu && chobitsu.sendRawMessage(m)";
constexpr const char* DeliverToFrontend = "window.__fenwixCDP && window.__fenwixCDP.deliver(m)";

constexpr const char* FetchBodyScript = R"JS(try {
    const response = await fetch(u, { credentials: "include", cache: "force-cache" });
    const blob = await response.blob();
    return await new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
    });
} catch (e) {
    return null;
})JS";

constexpr const char* LayoutScript = R"JS(const root = document.documentElement;
const body = document.body;
return {
    w: Math.max(root.scrollWidth, innerWidth),
    h: Math.max(root.scrollHeight, body ? body.scrollHeight : 0, innerHeight),
    x: scrollX, y: scrollY, vw: innerWidth, vh: innerHeight,
};)JS";

const std::string_view CookieMethods[] = {
    "Network.getCookies",    "Network.getAllCookies",       "Storage.getCookies",   "Network.setCookie",
    "Network.deleteCookies", "Network.clearBrowserCookies", "Storage.clearCookies",
};

WebKitCookieManager* cookieManagerOf(WebKitWebView* view) {
    WebKitNetworkSession* session = view ? webkit_web_view_get_network_session(view) : nullptr;
    return session ? webkit_network_session_get_cookie_manager(session) : nullptr;
}

bool isCookieMethod(std::string_view method) {
    for (auto name : CookieMethods)
        if (method == name)
            return true;
    return false;
}

GVariant* oneTextArgument(const char* name, std::string_view text) {
    GVariantBuilder map;
    g_variant_builder_init(&map, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&map, "{sv}", name, g_variant_new_take_string(g_strndup(text.data(), text.size())));
    return g_variant_builder_end(&map);
}

// Starts a script and forgets it: neither its result nor its failure matters.
void startScript(WebKitWebView* view, const char* body, std::string_view argument, const char* world) {
    webkit_web_view_call_async_javascript_function(view, body, -1, oneTextArgument("m", argument), world,
                                                   nullptr, nullptr, nullptr, nullptr);
}

struct ScriptOutcome {
    Platform::GRef<JSCValue> value;
    std::optional<std::string> error;
};

Platform::Task<ScriptOutcome> runScript(Platform::GRef<WebKitWebView> view, const char* body,
                                        GVariant* arguments, const char* world) {
    Platform::GRef<GVariant> keep =
        arguments ? Platform::retainGRef(g_variant_ref_sink(arguments)) : Platform::GRef<GVariant>();
    if (arguments)
        g_variant_unref(arguments);
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_call_async_javascript_function(view.get(), body, -1, keep.get(), world, nullptr,
                                                       nullptr, callback, data);
    });
    Platform::GErrorOut error;
    auto value = Platform::adoptGRef(
        webkit_web_view_call_async_javascript_function_finish(view.get(), result.get(), error.out()));
    if (!value)
        co_return ScriptOutcome{{}, error.toError().message};
    co_return ScriptOutcome{std::move(value), std::nullopt};
}

json fromJSC(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value))
        return nullptr;
    Platform::GOwnedString text(jsc_value_to_json(value, 0));
    if (!text)
        return nullptr;
    auto parsed = json::parse(text.get(), nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
}

struct CookieList {
    GList* list = nullptr;
    ~CookieList() { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
};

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

// ---- Construction ----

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

namespace {

// The window's background under the frontend's pages (and before the first
// one draws), rather than the engine's white, in light and dark alike.
void showWindowBackground(WebKitWebView* view) {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(view));
    GdkRGBA colour;
    // libadwaita's name; GTK's own themes only know the older one.
    if (gtk_style_context_lookup_color(style, "window_bg_color", &colour) ||
        gtk_style_context_lookup_color(style, "theme_bg_color", &colour))
        webkit_web_view_set_background_color(view, &colour);
}

// The style manager tells of a change before its new style sheet is in
// place: the colour is read once it is.
void showWindowBackgroundSoon(WebKitWebView* view) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer view) {
            showWindowBackground(WEBKIT_WEB_VIEW(view));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(view), g_object_unref);
}

// Keeps the frontend's under-page background the window's as the style changes.
void followWindowBackground(WebKitWebView* view) {
    showWindowBackground(view);
    if (!adw_is_initialized())
        return;
    // The handlers go with the view.
    for (const char* change : {"notify::dark", "notify::high-contrast"})
        g_signal_connect_object(adw_style_manager_get_default(), change, G_CALLBACK(showWindowBackgroundSoon),
                                view, G_CONNECT_SWAPPED);
}

} // namespace

void DevToolsInspector::build() {
    m_contentManager = Platform::adoptGRef(webkit_user_content_manager_new());
    auto* bridge = webkit_user_script_new(BridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_contentManager.get(), bridge);
    webkit_user_script_unref(bridge);
    auto* relay = webkit_user_script_new_for_world(FrontendRelayScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, FrontendWorld,
                                                   nullptr, nullptr);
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
    g_object_ref_sink(view);
    g_object_unref(view);
    followWindowBackground(view);

    auto root = DevToolsResources::folder();
    FrontendFiles::addFrontend(view, root ? std::optional<fs::path>(*root / "front_end") : std::nullopt);
    m_navigation = std::make_unique<FrontendNavigation>(view, m_desktop);
}

DevToolsInspector::~DevToolsInspector() {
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
    auto* object = g_weak_ref_get(const_cast<GWeakRef*>(&m_page));
    if (!object)
        return nullptr;
    // The page object holds the view; the reference taken here is not needed.
    g_object_unref(object);
    return WEBKIT_WEB_VIEW(object);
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
        source = *agent + "\n" + PageScriptTail;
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

// ---- The bridge ----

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
    startScript(m_frontend.get(), DeliverToFrontend, text, nullptr);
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
    m_resourceURLs.clear();
    m_gate.clear();
    webkit_web_view_reload(m_frontend.get());
}

void DevToolsInspector::forward(const std::string& text) {
    m_gate.note(text);
    if (auto* view = page())
        startScript(view, SendToAgent, text, nullptr);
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
                    Platform::spawn(answerResponseBody(id, found->second));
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
        } else if (isCookieMethod(method) && cookieManagerOf(page())) {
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

// ---- Native answers ----

Platform::Task<void> DevToolsInspector::answerResponseBody(json id, std::string url) {
    auto self = shared_from_this();
    std::string failure = "the page couldn't load " + url + " again";
    auto* view = page();
    if (!view) {
        sendError(id, failure);
        co_return;
    }
    auto outcome = co_await runScript(Platform::retainGRef(view), FetchBodyScript, oneTextArgument("u", url),
                                      Trellik::TrellikClient::contentWorld);
    if (outcome.value && jsc_value_is_string(outcome.value.get())) {
        Platform::GOwnedString text(jsc_value_to_string(outcome.value.get()));
        std::string_view data = text ? text.get() : "";
        size_t comma = data.find(',');
        if (comma != std::string_view::npos) {
            sendReply(id, json{{"body", std::string(data.substr(comma + 1))}, {"base64Encoded", true}});
            co_return;
        }
    }
    sendError(id, failure);
}

Platform::Task<void> DevToolsInspector::answerPageMethod(json id, std::string method, json params) {
    auto self = shared_from_this();
    // Two plain awaits: g++ 12 mishandles co_await inside a conditional expression.
    std::optional<Platform::Result<json>> result;
    if (method == "Page.getLayoutMetrics")
        result.emplace(co_await layoutMetrics());
    else
        result.emplace(co_await captureScreenshot(std::move(params)));
    if (*result)
        sendReply(id, **result);
    else
        sendError(id, result->error().message);
}

Platform::Task<Platform::Result<json>> DevToolsInspector::layoutMetrics() {
    auto self = shared_from_this();
    auto* view = page();
    if (!view)
        co_return Platform::Error{"DevTools", 1, DevToolsAnswers::ScreenshotUnavailable};
    auto outcome = co_await runScript(Platform::retainGRef(view), LayoutScript, nullptr, nullptr);
    if (outcome.error)
        co_return Platform::Error{"DevTools", 2, *outcome.error};
    co_return DevToolsAnswers::layoutMetrics(fromJSC(outcome.value.get()));
}

Platform::Task<Platform::Result<json>> DevToolsInspector::captureScreenshot(json params) {
    auto self = shared_from_this();
    Platform::Error unavailable{"DevTools", 1, DevToolsAnswers::ScreenshotUnavailable};
    if (!m_capture)
        co_return unavailable;
    json clip = params.contains("clip") && params["clip"].is_object() ? params["clip"] : json();
    bool fullPage = (params.contains("captureBeyondViewport") && params["captureBeyondViewport"] == true) ||
                    clip.is_object();
    auto captured = co_await m_capture(fullPage);
    if (!captured)
        co_return captured.error();
    if (!clip.is_object())
        co_return json{{"data", *captured}};

    auto bytes = Platform::decodeBase64Strict(*captured);
    if (!bytes || bytes->empty())
        co_return unavailable;
    Platform::GRef<GdkPixbufLoader> loader = Platform::adoptGRef(gdk_pixbuf_loader_new());
    bool read = gdk_pixbuf_loader_write(loader.get(), bytes->data(), bytes->size(), nullptr);
    read = gdk_pixbuf_loader_close(loader.get(), nullptr) && read;
    GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    auto* view = page();
    int viewWidth = view ? gtk_widget_get_width(GTK_WIDGET(view)) : 0;
    if (!image || viewWidth <= 0)
        co_return unavailable;
    int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
    auto pixels = DevToolsAnswers::clipPixels(clip, width, height, double(viewWidth));
    if (!pixels)
        co_return unavailable;
    // Into the encoder's layout: blue, green, red, alpha.
    int channels = gdk_pixbuf_get_n_channels(image);
    int stride = gdk_pixbuf_get_rowstride(image);
    const guint8* source = gdk_pixbuf_read_pixels(image);
    if (gdk_pixbuf_get_bits_per_sample(image) != 8 || channels < 3)
        co_return unavailable;
    Trellik::ImageEncoder::Bitmap cropped;
    cropped.width = pixels->width;
    cropped.height = pixels->height;
    cropped.bytes.resize(size_t(pixels->width) * size_t(pixels->height) * 4);
    for (int y = 0; y < pixels->height; ++y) {
        const guint8* row = source + size_t(pixels->y + y) * size_t(stride);
        for (int x = 0; x < pixels->width; ++x) {
            const guint8* pixel = row + size_t(pixels->x + x) * size_t(channels);
            uint8_t* out = cropped.bytes.data() + (size_t(y) * size_t(pixels->width) + size_t(x)) * 4;
            out[0] = pixel[2];
            out[1] = pixel[1];
            out[2] = pixel[0];
            out[3] = 255;
        }
    }
    auto png = Trellik::ImageEncoder::png(cropped.pixels());
    if (!png)
        co_return unavailable;
    Platform::GOwnedString encoded(
        g_base64_encode(reinterpret_cast<const guchar*>(png->data()), png->size()));
    co_return json{{"data", std::string(encoded.get())}};
}

Platform::Task<void> DevToolsInspector::answerCookieMethod(json id, std::string method, json params) {
    auto self = shared_from_this();
    auto* view = page();
    WebKitCookieManager* manager = cookieManagerOf(view);
    if (!manager) {
        // No store to answer from: the page's agent may.
        forward(json{{"id", id}, {"method", method}, {"params", params}}.dump());
        co_return;
    }
    auto keep = Platform::retainGRef(manager);
    const char* uri = webkit_web_view_get_uri(view);
    std::optional<std::string> pageURL = uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
    std::string host = DevToolsCookies::hostOf(pageURL);

    auto listed = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_cookie_manager_get_all_cookies(keep.get(), nullptr, callback, data);
    });
    CookieList all{webkit_cookie_manager_get_all_cookies_finish(keep.get(), listed.get(), nullptr)};
    std::vector<SoupCookie*> site;
    for (GList* item = all.list; item; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        if (DevToolsCookies::domainMatches(cookie, host, true))
            site.push_back(cookie);
    }

    auto remove = [&](SoupCookie* cookie) {
        return Platform::gioAsync([&keep, cookie](GAsyncReadyCallback callback, gpointer data) {
            webkit_cookie_manager_delete_cookie(keep.get(), cookie, nullptr, callback, data);
        });
    };

    json result = json::object();
    if (method == "Network.getCookies") {
        std::vector<std::string> urls;
        auto given = params.find("urls");
        bool listOfTexts =
            given != params.end() && given->is_array() &&
            std::all_of(given->begin(), given->end(), [](const json& v) { return v.is_string(); });
        if (listOfTexts) {
            for (const auto& text : *given) {
                std::string candidate = text.get<std::string>();
                if (GUri* parsed = g_uri_parse(candidate.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
                    g_uri_unref(parsed);
                    urls.push_back(candidate);
                }
            }
        } else if (pageURL) {
            urls.push_back(*pageURL);
        }
        json cookies = json::array();
        for (auto* cookie : site)
            if (std::any_of(urls.begin(), urls.end(),
                            [&](const std::string& url) { return DevToolsCookies::appliesTo(cookie, url); }))
                cookies.push_back(DevToolsCookies::protocolCookie(cookie));
        result = {{"cookies", cookies}};
    } else if (method == "Network.getAllCookies" || method == "Storage.getCookies") {
        json cookies = json::array();
        for (auto* cookie : site)
            cookies.push_back(DevToolsCookies::protocolCookie(cookie));
        result = {{"cookies", cookies}};
    } else if (method == "Network.setCookie") {
        auto cookie = host.empty() ? nullptr : DevToolsCookies::makeCookie(params, pageURL);
        if (!cookie || !DevToolsCookies::maySet(cookie.get(), host)) {
            result = {{"success", false}};
        } else {
            auto added = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
                webkit_cookie_manager_add_cookie(keep.get(), cookie.get(), nullptr, callback, data);
            });
            bool ok = webkit_cookie_manager_add_cookie_finish(keep.get(), added.get(), nullptr);
            result = {{"success", ok}};
        }
    } else if (method == "Network.deleteCookies") {
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = params.find(key);
            return it != params.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>())
                                                         : std::nullopt;
        };
        std::string name = text("name").value_or("");
        std::optional<std::string> url = text("url");
        if (url) {
            GUri* parsed = g_uri_parse(url->c_str(), G_URI_FLAGS_ENCODED, nullptr);
            if (parsed)
                g_uri_unref(parsed);
            else
                url.reset();
        }
        std::optional<std::string> domain = text("domain"), path = text("path");
        for (auto* cookie : site) {
            if (!DevToolsCookies::domainMatches(cookie, host, false) ||
                name != soup_cookie_get_name(cookie) ||
                (domain && *domain != soup_cookie_get_domain(cookie)) ||
                (path && *path != soup_cookie_get_path(cookie)) ||
                (url && !DevToolsCookies::appliesTo(cookie, *url)))
                continue;
            auto done = co_await remove(cookie);
            webkit_cookie_manager_delete_cookie_finish(keep.get(), done.get(), nullptr);
        }
    } else {
        for (auto* cookie : site) {
            if (!DevToolsCookies::domainMatches(cookie, host, false))
                continue;
            auto done = co_await remove(cookie);
            webkit_cookie_manager_delete_cookie_finish(keep.get(), done.get(), nullptr);
        }
    }
    sendReply(id, result);
}

// ---- Synthesised network events ----

void DevToolsInspector::addResource(const Trellik::NetworkRequest& entry,
                                    const std::optional<DocumentResponse>& document) {
    ++m_nextResourceID;
    std::string requestID = std::string(NetworkEvents::RequestIDPrefix) + std::to_string(m_nextResourceID);
    if (!entry.url.empty()) {
        if (GUri* parsed = g_uri_parse(entry.url.c_str(), G_URI_FLAGS_ENCODED, nullptr)) {
            g_uri_unref(parsed);
            m_resourceURLs[requestID] = entry.url;
        }
    }
    for (const auto& event : NetworkEvents::eventsFor(entry, document, requestID)) {
        try {
            deliver(event.dump());
        } catch (const json::exception&) {
            // Text that is not UTF-8 cannot be written; the other events still go.
        }
    }
}

void DevToolsInspector::replayResources() {
    if (!m_resources)
        return;
    Resources resources = m_resources();
    for (const auto& entry : resources.entries)
        addResource(entry, resources.document);
}

Platform::Task<void> DevToolsInspector::scheduleReplay() {
    auto self = shared_from_this();
    // A cancelled sleep still replays: nothing cancels it here.
    co_await m_clock.sleep(std::chrono::milliseconds(300), std::nullopt);
    replayResources();
}

} // namespace Fenwix
