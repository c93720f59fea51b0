#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"

#include <webkit/webkit.h>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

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
        if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(slot))) {
            if (const char* uri = webkit_web_view_get_uri(view))
                viewURI = uri;
            g_object_unref(view);
        }
    }
    if (auto request = ChromeStorePage::handle(message, viewURI))
        binding->extensions->setStoreRequest(std::move(*request));
}

} // namespace

void ChromeStorePage::install(WebKitUserContentManager* manager, WebExtensions& extensions) {
    std::string source = script(ChromeWebStore::endpoints().storeSiteHost);
    auto* userScript = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                                        std::string(WorldName).c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, userScript);
    webkit_user_script_unref(userScript);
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
