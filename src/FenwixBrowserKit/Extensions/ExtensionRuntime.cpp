#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <set>

#include "FenwixBrowserKit/Extensions/ExtensionResources.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Files.h"
#include "TrellikClient/WebViewConfiguration.h"

namespace Fenwix {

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
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "The extension has no such file.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void answer(WebKitURISchemeRequest* request, gpointer) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) {
        fail(request);
        return;
    }
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    auto context = contextFor(host);
    auto file = context ? ExtensionResources::resolve(context->extension().folder(), path) : std::nullopt;
    auto contents =
        file ? Platform::Files::read(*file)
             : Platform::Result<std::string>(Platform::errorOf(Platform::Files::FileError::NotFound));
    if (!contents) {
        fail(request);
        return;
    }
    GBytes* bytes = g_bytes_new(contents->data(), contents->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, gint64(contents->size()),
                                     ExtensionResources::mimeType(*file).c_str());
    g_object_unref(stream);
    g_bytes_unref(bytes);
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

struct CStrings {
    explicit CStrings(const std::vector<std::string>& texts) {
        for (const auto& text : texts)
            pointers.push_back(text.c_str());
        pointers.push_back(nullptr);
    }
    const char* const* get() const { return pointers.size() > 1 ? pointers.data() : nullptr; }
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

ExtensionRuntime::ExtensionRuntime(WebExtensionController& controller) : m_controller(controller) {
    registerExtensionScheme(controller);
    runtimes().insert(this);
    m_controller.addObserver(this);
    for (const auto& context : m_controller.contexts())
        contextLoaded(*context);
}

ExtensionRuntime::~ExtensionRuntime() {
    m_controller.removeObserver(this);
    controllers().erase(&m_controller);
    runtimes().erase(this);
    for (auto& [context, injected] : m_injected) {
        for (auto* manager : m_managers) {
            for (auto* script : injected.scripts)
                webkit_user_content_manager_remove_script(manager, script);
            for (auto* sheet : injected.sheets)
                webkit_user_content_manager_remove_style_sheet(manager, sheet);
        }
        for (auto* script : injected.scripts)
            webkit_user_script_unref(script);
        for (auto* sheet : injected.sheets)
            webkit_user_style_sheet_unref(sheet);
    }
    for (auto* manager : m_managers)
        g_object_weak_unref(G_OBJECT(manager), reinterpret_cast<GWeakNotify>(&ExtensionRuntime::managerGone),
                            this);
}

ExtensionRuntime& ExtensionRuntime::shared() {
    // Like the store, it lives to the end of the process.
    static ExtensionRuntime* runtime = new ExtensionRuntime(WebExtensions::shared().controller());
    return *runtime;
}

std::string ExtensionRuntime::worldName(const WebExtensionContext& context) {
    return "fenwix-extension-" + context.uniqueIdentifier();
}

void ExtensionRuntime::managerGone(void* self, void* manager) {
    std::erase(static_cast<ExtensionRuntime*>(self)->m_managers,
               static_cast<WebKitUserContentManager*>(manager));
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
    const auto& folder = context.extension().folder();
    for (const auto& script : context.extension().contentScripts()) {
        CStrings allow(webKitPatterns(script.matches));
        CStrings block(webKitPatterns(script.excludeMatches));
        auto frames =
            script.allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        std::string source;
        for (const auto& js : script.js) {
            auto file = ExtensionResources::resolve(folder, js);
            auto text =
                file ? Platform::Files::read(*file)
                     : Platform::Result<std::string>(Platform::errorOf(Platform::Files::FileError::NotFound));
            if (text)
                source += *text + "\n;\n";
        }
        if (!source.empty()) {
            auto time = script.runAt == "document_start" ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
            injected.scripts.push_back(webkit_user_script_new_for_world(
                source.c_str(), frames, time, world.c_str(), allow.get(), block.get()));
        }
        for (const auto& css : script.css) {
            auto file = ExtensionResources::resolve(folder, css);
            auto text =
                file ? Platform::Files::read(*file)
                     : Platform::Result<std::string>(Platform::errorOf(Platform::Files::FileError::NotFound));
            if (text)
                injected.sheets.push_back(
                    webkit_user_style_sheet_new_for_world(text->c_str(), frames, WEBKIT_USER_STYLE_LEVEL_USER,
                                                          world.c_str(), allow.get(), block.get()));
        }
    }
    return injected;
}

void ExtensionRuntime::install(WebKitUserContentManager* manager, const Injected& injected) {
    for (auto* script : injected.scripts)
        webkit_user_content_manager_add_script(manager, script);
    for (auto* sheet : injected.sheets)
        webkit_user_content_manager_add_style_sheet(manager, sheet);
}

void ExtensionRuntime::contextLoaded(WebExtensionContext& context) {
    if (m_injected.contains(&context))
        return;
    auto injected = prepare(context);
    for (auto* manager : m_managers)
        install(manager, injected);
    m_injected[&context] = std::move(injected);
}

void ExtensionRuntime::contextUnloaded(WebExtensionContext& context) {
    auto it = m_injected.find(&context);
    if (it == m_injected.end())
        return;
    for (auto* manager : m_managers) {
        for (auto* script : it->second.scripts)
            webkit_user_content_manager_remove_script(manager, script);
        for (auto* sheet : it->second.sheets)
            webkit_user_content_manager_remove_style_sheet(manager, sheet);
    }
    for (auto* script : it->second.scripts)
        webkit_user_script_unref(script);
    for (auto* sheet : it->second.sheets)
        webkit_user_style_sheet_unref(sheet);
    m_injected.erase(it);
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
            auto* first = GDK_MONITOR(g_list_model_get_item(monitors, 0));
            GdkRectangle area;
            gdk_monitor_get_geometry(first, &area);
            g_object_unref(first);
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

} // namespace Fenwix
