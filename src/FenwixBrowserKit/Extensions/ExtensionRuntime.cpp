#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <set>

#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"
#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionAPIScript.h"
#include "FenwixBrowserKit/Extensions/ExtensionResources.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Files.h"
#include "Platform/ResolvePath.h"
#include "TrellikClient/WebViewConfiguration.h"

namespace Fenwix {

using Platform::adoptGRef;
using Platform::GRef;
using Platform::retainGRef;

namespace {

// The runtimes the scheme answers for; the scheme lives as long as the process.
std::set<ExtensionRuntime*>& runtimes() {
    static std::set<ExtensionRuntime*> all;
    return all;
}
std::set<WebExtensionController*>& controllers() {
    static std::set<WebExtensionController*> all;
    return all;
}

std::shared_ptr<WebExtensionContext> contextFor(const std::string& uniqueIdentifier) {
    for (auto* controller : controllers())
        if (auto context = controller->context(uniqueIdentifier))
            return context;
    return nullptr;
}

void fail(WebKitURISchemeRequest* request) {
    Platform::GErrorOut error;
    g_set_error_literal(error.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The extension has no such file.");
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// Answers the request with the text, of the given media type.
void finish(WebKitURISchemeRequest* request, const std::string& text, const char* mediaType) {
    auto bytes = adoptGRef(g_bytes_new(text.data(), text.size()));
    auto stream = adoptGRef(g_memory_input_stream_new_from_bytes(bytes.get()));
    webkit_uri_scheme_request_finish(request, stream.get(), gint64(text.size()), mediaType);
}

void answer(WebKitURISchemeRequest* request, gpointer) {
    auto uri =
        adoptGRef(g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri) {
        fail(request);
        return;
    }
    std::string host = g_uri_get_host(uri.get()) ? g_uri_get_host(uri.get()) : "";
    std::string path = g_uri_get_path(uri.get());
    auto context = contextFor(host);
    if (context && path == ExtensionAPIScript::BackgroundPagePath && context->extension().background()) {
        finish(request, ExtensionAPIScript::backgroundPage(*context), "text/html");
        return;
    }
    auto file = context ? ExtensionResources::resolve(context->extension().folder(), path) : std::nullopt;
    auto contents = file ? Platform::readBeneath(context->extension().folder(), *file) : std::nullopt;
    if (!contents) {
        fail(request);
        return;
    }
    finish(request, *contents, ExtensionResources::mimeType(*file).c_str());
}

// WebKit's user-content patterns have no "*" scheme and no "<all_urls>": a
// match pattern becomes the patterns of the schemes it stands for.
std::vector<std::string> webKitPatterns(const std::vector<MatchPattern>& patterns) {
    std::vector<std::string> out;
    for (const auto& pattern : patterns) {
        const std::string& text = pattern.string();
        if (pattern.matchesAllURLs()) {
            out.insert(out.end(), {"http://*/*", "https://*/*", "file:///*"});
        } else if (text.starts_with("*://")) {
            out.push_back("http://" + text.substr(4));
            out.push_back("https://" + text.substr(4));
        } else {
            out.push_back(text);
        }
    }
    return out;
}

// A NULL-terminated list of C strings for WebKit; it keeps the texts, so a
// list made from a temporary stays valid.
struct CStrings {
    explicit CStrings(std::vector<std::string> list) : texts(std::move(list)) {
        for (const auto& text : texts)
            pointers.push_back(text.c_str());
        pointers.push_back(nullptr);
    }
    CStrings(const CStrings&) = delete;
    CStrings& operator=(const CStrings&) = delete;
    const char* const* get() const { return pointers.size() > 1 ? pointers.data() : nullptr; }
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

} // namespace

void registerExtensionScheme(WebExtensionController& controller) {
    controllers().insert(&controller);
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    WebKitWebContext* web = webkit_web_context_get_default();
    std::string scheme(ExtensionScheme);
    webkit_web_context_register_uri_scheme(web, scheme.c_str(), answer, nullptr, nullptr);
    // Secure and CORS-enabled for the extension's own pages; display-isolated
    // so that ordinary web pages cannot load an extension's files.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

struct ExtensionRuntime::Background {
    std::unique_ptr<Trellik::WebViewConfiguration> configuration;
    GRef<WebKitWebView> view;
};

ExtensionRuntime::ExtensionRuntime(WebExtensionController& controller, std::filesystem::path storageFolder)
    : m_controller(controller), m_api(std::make_unique<ExtensionAPI>(controller, std::move(storageFolder))) {
    registerExtensionScheme(controller);
    runtimes().insert(this);
    m_api->setEventSink(
        [this](WebExtensionContext& context, const Platform::Json::Value& event,
               ExtensionAPI::Delivery delivery) { deliver(context, event, std::move(delivery)); });
    m_controller.addObserver(this);
    for (const auto& context : m_controller.contexts())
        contextLoaded(*context);
}

ExtensionRuntime::~ExtensionRuntime() {
    m_controller.removeObserver(this);
    controllers().erase(&m_controller);
    runtimes().erase(this);
    m_api->setEventSink({});
    if (m_backgroundSource)
        g_source_remove(m_backgroundSource);
    m_popups.clear();
    // WebKit may keep a view's manager a while: no handler of it may call
    // into a gone runtime.
    for (auto& [context, background] : m_backgrounds)
        uninstall(background->configuration->userContentManager(), m_injected.at(context));
    m_backgrounds.clear();
    std::vector<std::string> ids;
    for (const auto& [id, listeners] : m_listeners)
        ids.push_back(id);
    for (const auto& id : ids)
        dropListeners(id);
    for (auto& [context, injected] : m_injected) {
        for (auto* manager : m_managers)
            uninstall(manager, injected);
    }
    for (auto* manager : m_managers)
        g_object_weak_unref(G_OBJECT(manager), reinterpret_cast<GWeakNotify>(&ExtensionRuntime::managerGone),
                            this);
}

std::filesystem::path ExtensionRuntime::defaultStorageFolder() {
    return Platform::Files::appDataFolder() / "Extension Storage";
}

ExtensionRuntime& ExtensionRuntime::shared() {
    // Like the store, it lives to the end of the process.
    static ExtensionRuntime* runtime = new ExtensionRuntime(WebExtensions::shared().controller());
    return *runtime;
}

std::string ExtensionRuntime::worldName(const WebExtensionContext& context) {
    return "fenwix-extension-" + context.uniqueIdentifier();
}

std::string ExtensionRuntime::pagesWorldName(const WebExtensionContext& context) {
    return "fenwix-extension-pages-" + context.uniqueIdentifier();
}

void ExtensionRuntime::managerGone(void* self, void* manager) {
    auto* runtime = static_cast<ExtensionRuntime*>(self);
    std::erase(runtime->m_managers, static_cast<WebKitUserContentManager*>(manager));
    // Its signal handlers went with it.
    runtime->m_handlers.erase(static_cast<WebKitUserContentManager*>(manager));
    // So did its page and the documents in it, which may have left without
    // a word (a view destroyed runs no page's end).
    std::vector<std::pair<std::string, std::string>> gone;
    for (const auto& [context, listeners] : runtime->m_listeners)
        for (const auto& [document, listener] : listeners)
            if (listener.manager == manager)
                gone.emplace_back(context, document);
    for (const auto& [context, document] : gone)
        runtime->documentGone(context, document);
}

void ExtensionRuntime::configure(Trellik::WebViewConfiguration& configuration) {
    auto* manager = configuration.userContentManager();
    if (std::find(m_managers.begin(), m_managers.end(), manager) != m_managers.end())
        return;
    m_managers.push_back(manager);
    g_object_weak_ref(G_OBJECT(manager), reinterpret_cast<GWeakNotify>(&ExtensionRuntime::managerGone), this);
    for (const auto& [context, injected] : m_injected)
        install(manager, injected);
}

ExtensionRuntime::Injected ExtensionRuntime::prepare(WebExtensionContext& context) {
    Injected injected;
    std::string world = worldName(context);
    injected.uniqueIdentifier = context.uniqueIdentifier();
    injected.world = world;
    injected.handler = ExtensionAPIScript::handlerName(context);
    injected.pageWorld = pagesWorldName(context);
    injected.pageHandler = ExtensionAPIScript::pageHandlerName(context);
    const auto& folder = context.extension().folder();

    // The API: in the content scripts' world wherever they may run, and in
    // the page world of the extension's own pages, whose calls the relay
    // carries from a world of its own.
    std::vector<MatchPattern> contentPatterns;
    for (const auto& script : context.extension().contentScripts())
        contentPatterns.insert(contentPatterns.end(), script.matches.begin(), script.matches.end());
    if (!contentPatterns.empty()) {
        CStrings contentAllow(webKitPatterns(contentPatterns));
        injected.scripts.push_back(adoptGRef(webkit_user_script_new_for_world(
            ExtensionAPIScript::contentScript(context).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), contentAllow.get(), nullptr)));
    }
    CStrings ownPages({context.baseURL() + "*"});
    injected.scripts.push_back(adoptGRef(webkit_user_script_new_for_world(
        ExtensionAPIScript::relayScript(context).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, injected.pageWorld.c_str(), ownPages.get(), nullptr)));
    injected.scripts.push_back(adoptGRef(webkit_user_script_new(
        ExtensionAPIScript::pageScript(context).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ownPages.get(), nullptr)));

    ExtensionResources::InjectedText injectedText;
    for (const auto& script : context.extension().contentScripts()) {
        CStrings allow(webKitPatterns(script.matches));
        CStrings block(webKitPatterns(script.excludeMatches));
        auto frames =
            script.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        std::string source;
        for (const auto& js : script.js) {
            auto file = ExtensionResources::resolve(folder, js);
            auto text = file ? injectedText.read(*file) : std::nullopt;
            if (text)
                source += *text + "\n;\n";
        }
        if (!source.empty()) {
            auto time = script.runAt == "document_start" ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
            injected.scripts.push_back(adoptGRef(webkit_user_script_new_for_world(
                source.c_str(), frames, time, world.c_str(), allow.get(), block.get())));
        }
        for (const auto& css : script.css) {
            auto file = ExtensionResources::resolve(folder, css);
            auto text = file ? injectedText.read(*file) : std::nullopt;
            if (text)
                injected.sheets.push_back(adoptGRef(
                    webkit_user_style_sheet_new_for_world(text->c_str(), frames, WEBKIT_USER_STYLE_LEVEL_USER,
                                                          world.c_str(), allow.get(), block.get())));
        }
    }
    return injected;
}

void ExtensionRuntime::install(WebKitUserContentManager* manager, const Injected& injected) {
    for (const auto& script : injected.scripts)
        webkit_user_content_manager_add_script(manager, script.get());
    for (const auto& sheet : injected.sheets)
        webkit_user_content_manager_add_style_sheet(manager, sheet.get());
    auto& handlers = m_handlers[manager];
    if (handlers.contains(injected.uniqueIdentifier))
        return;
    auto& ids = handlers[injected.uniqueIdentifier];
    for (bool ownPages : {false, true}) {
        const std::string& name = ownPages ? injected.pageHandler : injected.handler;
        const std::string& world = ownPages ? injected.pageWorld : injected.world;
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, name.c_str(),
                                                                               world.c_str());
        std::string signal = "script-message-with-reply-received::" + name;
        ids.push_back(g_signal_connect_data(
            manager, signal.c_str(), G_CALLBACK(&ExtensionRuntime::received),
            new Caller{this, injected.uniqueIdentifier, ownPages},
            [](gpointer data, GClosure*) { delete static_cast<Caller*>(data); }, GConnectFlags(0)));
    }
}

void ExtensionRuntime::uninstall(WebKitUserContentManager* manager, const Injected& injected) {
    for (const auto& script : injected.scripts)
        webkit_user_content_manager_remove_script(manager, script.get());
    for (const auto& sheet : injected.sheets)
        webkit_user_content_manager_remove_style_sheet(manager, sheet.get());
    auto handlers = m_handlers.find(manager);
    if (handlers == m_handlers.end())
        return;
    if (auto it = handlers->second.find(injected.uniqueIdentifier); it != handlers->second.end()) {
        for (auto id : it->second)
            g_signal_handler_disconnect(manager, id);
        webkit_user_content_manager_unregister_script_message_handler(manager, injected.handler.c_str(),
                                                                      injected.world.c_str());
        webkit_user_content_manager_unregister_script_message_handler(manager, injected.pageHandler.c_str(),
                                                                      injected.pageWorld.c_str());
        handlers->second.erase(it);
    }
}

void ExtensionRuntime::contextLoaded(WebExtensionContext& context) {
    if (m_injected.contains(&context))
        return;
    auto injected = prepare(context);
    for (auto* manager : m_managers)
        install(manager, injected);
    m_injected[&context] = std::move(injected);
    if (!context.extension().background())
        return;
    // Starting a view starts its web process, which takes a while: the views
    // start one per idle turn of the main loop, so that loading many
    // extensions returns at once and the windows keep answering meanwhile.
    m_waitingBackgrounds.push_back(context.uniqueIdentifier());
    if (!m_backgroundSource)
        m_backgroundSource = g_idle_add(
            [](gpointer self) -> gboolean {
                auto* runtime = static_cast<ExtensionRuntime*>(self);
                while (!runtime->m_waitingBackgrounds.empty()) {
                    auto id = runtime->m_waitingBackgrounds.front();
                    runtime->m_waitingBackgrounds.pop_front();
                    auto waiting = runtime->m_controller.context(id);
                    if (waiting && runtime->m_injected.contains(waiting.get()) &&
                        !runtime->m_backgrounds.contains(waiting.get())) {
                        runtime->startBackground(*waiting);
                        break;
                    }
                }
                if (!runtime->m_waitingBackgrounds.empty())
                    return G_SOURCE_CONTINUE;
                runtime->m_backgroundSource = 0;
                return G_SOURCE_REMOVE;
            },
            this);
}

void ExtensionRuntime::contextUnloaded(WebExtensionContext& context) {
    m_popups.erase(&context);
    if (auto background = m_backgrounds.find(&context); background != m_backgrounds.end()) {
        auto* manager = background->second->configuration->userContentManager();
        if (auto injected = m_injected.find(&context); injected != m_injected.end())
            uninstall(manager, injected->second);
        m_handlers.erase(manager);
        m_backgrounds.erase(background);
    }
    dropListeners(context.uniqueIdentifier());
    auto it = m_injected.find(&context);
    if (it == m_injected.end())
        return;
    for (auto* manager : m_managers)
        uninstall(manager, it->second);
    m_injected.erase(it);
}

void ExtensionRuntime::startBackground(WebExtensionContext& context) {
    const auto& background = context.extension().background();
    if (!background)
        return;
    auto made = std::make_unique<Background>();
    made->configuration = std::make_unique<Trellik::WebViewConfiguration>();
    // Only its own extension's scripts: the view never shows another page.
    install(made->configuration->userContentManager(), m_injected.at(&context));
    auto mode = context.extension().manifestVersion() >= 3 ? WEBKIT_WEB_EXTENSION_MODE_MANIFESTV3
                                                           : WEBKIT_WEB_EXTENSION_MODE_MANIFESTV2;
    auto* view =
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", made->configuration->userContentManager(),
                     "network-session", made->configuration->networkSession(), "settings",
                     made->configuration->settings(), "web-extension-mode", mode, nullptr);
    made->view = retainGRef(WEBKIT_WEB_VIEW(view));
    std::string url = background->page && !background->serviceWorker && background->scripts.empty()
                          ? context.urlFor(*background->page)
                          : context.urlFor(ExtensionAPIScript::BackgroundPagePath);
    webkit_web_view_load_uri(made->view.get(), url.c_str());
    m_backgrounds[&context] = std::move(made);
}

WebKitWebView* ExtensionRuntime::backgroundView(const WebExtensionContext& context) const {
    auto it = m_backgrounds.find(&context);
    return it == m_backgrounds.end() ? nullptr : it->second->view.get();
}

struct ExtensionRuntime::Popup {
    ExtensionRuntime* runtime = nullptr;
    const WebExtensionContext* context = nullptr;
    // Before the handlers, which go first.
    GRef<WebKitWebView> view;
    std::string url;
    Platform::SignalHandler parentChanged;
    Platform::SignalHandler crashed;

    // Off the screen: a fresh page for the next opening.
    static void parentSet(GObject* view, GParamSpec*, Popup* self) {
        if (!gtk_widget_get_parent(GTK_WIDGET(view)))
            webkit_web_view_load_uri(self->view.get(), self->url.c_str());
    }
    // A view whose web process died shows nothing again: the next opening makes another.
    static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason, Popup* self) {
        Platform::postToMain([runtime = self->runtime, context = self->context, view = self->view.get()] {
            if (!runtimes().contains(runtime))
                return;
            if (auto it = runtime->m_popups.find(context);
                it != runtime->m_popups.end() && it->second->view.get() == view)
                runtime->m_popups.erase(it);
        });
    }
};

WebKitWebView* ExtensionRuntime::popupView(WebExtensionAction& action) {
    auto url = action.popupURL();
    if (!url)
        return nullptr;
    const WebExtensionContext* context = &action.context();
    auto& popup = m_popups[context];
    if (!popup) {
        Trellik::WebViewConfiguration configuration;
        configure(configuration);
        popup = std::make_unique<Popup>();
        popup->runtime = this;
        popup->context = context;
        popup->view = configuration.createWebView();
        popup->parentChanged = Platform::SignalHandler(
            popup->view.get(), g_signal_connect(popup->view.get(), "notify::parent",
                                                G_CALLBACK(&Popup::parentSet), popup.get()));
        popup->crashed = Platform::SignalHandler(
            popup->view.get(), g_signal_connect(popup->view.get(), "web-process-terminated",
                                                G_CALLBACK(&Popup::terminated), popup.get()));
    }
    // A popup the extension changed since (action.setPopup) is loaded now.
    if (popup->url != *url) {
        popup->url = *url;
        webkit_web_view_load_uri(popup->view.get(), url->c_str());
    }
    return popup->view.get();
}

bool ExtensionRuntime::isListening(const WebExtensionContext& context) const {
    auto it = m_listeners.find(context.uniqueIdentifier());
    return it != m_listeners.end() && !it->second.empty();
}

// Calls from pages

namespace {

// Answers a call with JSON text. WebKit makes a reply's value from a script
// value of its own shared context, which it keeps only while it is used (it
// lets it go after some seconds idle, and whoever holds it then ends the
// engine's state from outside the engine). So a value is made only in the
// context that came with the call, while the call is handled (`js`); an
// answer given later carries its text in a refusal's message behind the
// mark that the page scripts read.
void answer(WebKitScriptMessageReply* reply, JSCContext* js, const std::string& text) {
    if (js) {
        auto value = adoptGRef(jsc_value_new_string(js, text.c_str()));
        webkit_script_message_reply_return_value(reply, value.get());
    } else {
        std::string later = std::string(ExtensionAPIScript::LaterAnswerMark) + text;
        webkit_script_message_reply_return_error_message(reply, later.c_str());
    }
}

// One call's reply while the API answers it: the call's context only until
// the handler returns.
struct PendingCall {
    GRef<WebKitScriptMessageReply> reply;
    JSCContext* js = nullptr;
};

} // namespace

int ExtensionRuntime::received(WebKitUserContentManager* manager, JSCValue* message,
                               WebKitScriptMessageReply* reply, void* data) {
    auto* caller = static_cast<Caller*>(data);
    caller->runtime->handle(*caller, manager, message, reply);
    return TRUE;
}

void ExtensionRuntime::handle(const Caller& caller, WebKitUserContentManager* manager, JSCValue* message,
                              WebKitScriptMessageReply* reply) {
    const std::string& uniqueIdentifier = caller.uniqueIdentifier;
    auto context = m_controller.context(uniqueIdentifier);
    Platform::GOwnedString text(jsc_value_is_object(message) ? jsc_value_to_json(message, 0) : nullptr);
    auto call = text ? Platform::Json::Value::parse(text.get(), nullptr, false) : Platform::Json::Value();
    if (!context || !call.is_object() || !call.contains("method") || !call["method"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "The extension can't be reached.");
        return;
    }
    std::string method = call["method"];
    auto args =
        call.contains("args") && call["args"].is_array() ? call["args"] : Platform::Json::Value::array();
    // Valid while this call is handled, and used for nothing later.
    JSCContext* js = jsc_value_get_context(message);
    // Content scripts run inside web pages: they keep their extension's
    // storage and events, and leave tabs, windows and the rest to its pages.
    if (!caller.ownPages && !method.starts_with("storage.") && !method.starts_with("events.")) {
        webkit_script_message_reply_return_error_message(reply, "Content scripts can't use that.");
        return;
    }

    if (method == "events.wait" || method == "events.stop") {
        std::string id = !args.empty() && args[0].is_string() ? args[0].get<std::string>() : "";
        if (method == "events.stop") {
            if (auto listeners = m_listeners.find(uniqueIdentifier); listeners != m_listeners.end())
                if (auto it = listeners->second.find(id); it != listeners->second.end() && it->second.reply)
                    answer(std::exchange(it->second.reply, {}).get(), js, "[]");
            documentGone(uniqueIdentifier, id);
            answer(reply, js, "null");
            return;
        }
        auto& listener = m_listeners[uniqueIdentifier][id];
        listener.manager = manager;
        if (listener.reply) {
            // A document that asks again before its last wait was answered:
            // the older wait ends empty.
            answer(listener.reply.get(), js, "[]");
        }
        listener.reply = retainGRef(reply);
        if (!listener.queue.empty())
            flush(listener, js);
        return;
    }

    // Most calls are answered before `call` returns, in the call's context;
    // the rest (a native host's answer) later.
    auto pending = std::make_shared<PendingCall>(PendingCall{retainGRef(reply), js});
    m_api->call(*context, method, args, [pending](Platform::Result<Platform::Json::Value> result) {
        auto reply = std::move(pending->reply);
        if (!reply)
            return;
        if (result)
            answer(reply.get(), pending->js, result->dump());
        else
            webkit_script_message_reply_return_error_message(reply.get(), result.error().message.c_str());
    });
    pending->js = nullptr;
}

void ExtensionRuntime::flush(Listener& listener, JSCContext* js) {
    // One answer carries about a megabyte (one event at least): writing it
    // out holds the main loop, and the rest waits for the document's next call.
    constexpr size_t MostPerAnswer = 1024 * 1024;
    std::string batch = "[";
    std::vector<std::function<void()>> taken;
    while (!listener.queue.empty() && (batch.size() == 1 || batch.size() < MostPerAnswer)) {
        auto& queued = listener.queue.front();
        if (batch.size() > 1)
            batch += ',';
        batch += queued.event.dump();
        if (queued.taken)
            taken.push_back(std::move(queued.taken));
        if (!queued.forDocument)
            --listener.everyDocument;
        listener.queue.pop_front();
    }
    batch += ']';
    auto reply = std::move(listener.reply);
    answer(reply.get(), js, batch);
    // The document has them: it asks again only once it has handled them.
    for (auto& done : taken)
        done();
}

void ExtensionRuntime::release(Listener& listener) {
    auto queue = std::move(listener.queue);
    listener.queue.clear();
    listener.everyDocument = 0;
    for (auto& queued : queue)
        if (queued.taken)
            queued.taken();
}

void ExtensionRuntime::documentGone(const std::string& uniqueIdentifier, const std::string& document) {
    auto found = m_listeners.find(uniqueIdentifier);
    if (found == m_listeners.end())
        return;
    auto it = found->second.find(document);
    if (it == found->second.end())
        return;
    auto listener = std::move(it->second);
    found->second.erase(it);
    release(listener);
    if (auto context = m_controller.context(uniqueIdentifier))
        m_api->documentGone(*context, document);
}

void ExtensionRuntime::deliver(WebExtensionContext& context, const Platform::Json::Value& event,
                               ExtensionAPI::Delivery delivery) {
    auto found = m_listeners.find(context.uniqueIdentifier());
    if (!delivery.document.empty()) {
        // A live document takes every event sent to it alone, however slowly:
        // whoever sends such events waits for `taken` before sending more.
        if (found != m_listeners.end()) {
            if (auto it = found->second.find(delivery.document); it != found->second.end()) {
                auto& listener = it->second;
                listener.queue.push_back({event, std::move(delivery.taken), true});
                if (listener.reply)
                    flush(listener, nullptr);
                return;
            }
        }
        // No document of that id waits for events: it never asked, or has gone.
        if (delivery.taken)
            delivery.taken();
        return;
    }
    // Events for every document wait for each without a sender to hold back:
    // a document that has stopped asking without a word (its web process
    // ended) keeps the newest ones only.
    constexpr size_t MostWaiting = 512;
    if (found != m_listeners.end()) {
        for (auto& [id, listener] : found->second) {
            listener.queue.push_back({event, {}, false});
            ++listener.everyDocument;
            if (listener.reply) {
                flush(listener, nullptr);
            } else if (listener.everyDocument > MostWaiting) {
                auto oldest = std::find_if(listener.queue.begin(), listener.queue.end(),
                                           [](const Queued& queued) { return !queued.forDocument; });
                listener.queue.erase(oldest);
                --listener.everyDocument;
            }
        }
    }
    if (delivery.taken)
        delivery.taken();
}

void ExtensionRuntime::dropListeners(const std::string& uniqueIdentifier) {
    auto found = m_listeners.find(uniqueIdentifier);
    if (found == m_listeners.end())
        return;
    auto listeners = std::move(found->second);
    m_listeners.erase(found);
    for (auto& [id, listener] : listeners) {
        if (listener.reply) {
            webkit_script_message_reply_return_error_message(listener.reply.get(),
                                                             "The extension was unloaded.");
        }
        release(listener);
    }
}

} // namespace Fenwix

namespace Fenwix {

void* GtkExtensionWindowSystem::windowOf(DevBrowserTab* page) {
    GtkWidget* view = page && m_viewOf ? m_viewOf(page) : nullptr;
    GtkRoot* root = view ? gtk_widget_get_root(view) : nullptr;
    if (root && GTK_IS_WINDOW(root))
        return root;
    // Without a page in a window: the application's active window, if any.
    GApplication* application = g_application_get_default();
    if (application && GTK_IS_APPLICATION(application))
        return gtk_application_get_active_window(GTK_APPLICATION(application));
    return nullptr;
}

WebExtensionWindow::Frame GtkExtensionWindowSystem::frame(DevBrowserTab* page) {
    auto* window = static_cast<GtkWidget*>(windowOf(page));
    if (!window)
        return {};
    return {0, 0, double(gtk_widget_get_width(window)), double(gtk_widget_get_height(window))};
}

WebExtensionWindow::Frame GtkExtensionWindowSystem::screenFrame(DevBrowserTab* page) {
    auto* window = static_cast<GtkWidget*>(windowOf(page));
    GdkMonitor* monitor = nullptr;
    if (window)
        if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window)))
            monitor = gdk_display_get_monitor_at_surface(gdk_surface_get_display(surface), surface);
    if (!monitor) {
        // The main screen: the display's first monitor.
        GdkDisplay* display = gdk_display_get_default();
        GListModel* monitors = display ? gdk_display_get_monitors(display) : nullptr;
        if (monitors && g_list_model_get_n_items(monitors) > 0) {
            auto first = adoptGRef(GDK_MONITOR(g_list_model_get_item(monitors, 0)));
            GdkRectangle area;
            gdk_monitor_get_geometry(first.get(), &area);
            return {double(area.x), double(area.y), double(area.width), double(area.height)};
        }
        return {};
    }
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    return {double(area.x), double(area.y), double(area.width), double(area.height)};
}

void GtkExtensionWindowSystem::focus(DevBrowserTab* page) {
    GtkWidget* view = page && m_viewOf ? m_viewOf(page) : nullptr;
    GtkRoot* root = view ? gtk_widget_get_root(view) : nullptr;
    if (root && GTK_IS_WINDOW(root))
        gtk_window_present(GTK_WINDOW(root));
}

// The store page button's half in WebKit: the page script and its handler.
namespace {

constexpr const char* ViewKey = "fenwix-chrome-store-view";

struct Binding {
    WebExtensions* extensions;
};

void onMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    Platform::GOwnedString json(jsc_value_to_json(value, 0));
    if (!json)
        return;
    auto message = Platform::Json::Value::parse(json.get(), nullptr, false);
    std::optional<std::string> viewURI;
    if (auto* slot = static_cast<GWeakRef*>(g_object_get_data(G_OBJECT(manager), ViewKey))) {
        if (auto view = adoptGRef(static_cast<WebKitWebView*>(g_weak_ref_get(slot)))) {
            if (const char* uri = webkit_web_view_get_uri(view.get()))
                viewURI = uri;
        }
    }
    if (auto request = ChromeStorePage::handle(message, viewURI))
        binding->extensions->setStoreRequest(std::move(*request));
}

} // namespace

void ChromeStorePage::install(WebKitUserContentManager* manager, WebExtensions& extensions) {
    std::string source = script(ChromeWebStore::endpoints().storeSiteHost);
    auto userScript = adoptGRef(webkit_user_script_new_for_world(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        std::string(WorldName).c_str(), nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, userScript.get());
    // In our world only: the store site's own scripts cannot post to it.
    std::string handler(HandlerName);
    if (!webkit_user_content_manager_register_script_message_handler(manager, handler.c_str(),
                                                                     std::string(WorldName).c_str()))
        return;
    std::string signal = "script-message-received::" + handler;
    g_signal_connect_data(
        manager, signal.c_str(), G_CALLBACK(onMessage), new Binding{&extensions},
        [](gpointer data, GClosure*) { delete static_cast<Binding*>(data); }, GConnectFlags(0));
}

void ChromeStorePage::bindView(WebKitWebView* view) {
    auto* manager = webkit_web_view_get_user_content_manager(view);
    // The configuration may keep the manager after the view has gone.
    auto* slot = new GWeakRef;
    g_weak_ref_init(slot, view);
    g_object_set_data_full(G_OBJECT(manager), ViewKey, slot, [](gpointer data) {
        auto* ref = static_cast<GWeakRef*>(data);
        g_weak_ref_clear(ref);
        delete ref;
    });
}

} // namespace Fenwix
