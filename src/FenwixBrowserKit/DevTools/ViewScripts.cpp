#include "FenwixBrowserKit/DevTools/ViewScripts.h"

#include <webkit/webkit.h>

namespace Fenwix::ViewScripts {

using nlohmann::json;

GVariant* oneTextArgument(const char* name, std::string_view text) {
    GVariantBuilder map;
    g_variant_builder_init(&map, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&map, "{sv}", name, g_variant_new_take_string(g_strndup(text.data(), text.size())));
    return g_variant_builder_end(&map);
}

void startScript(WebKitWebView* view, const char* body, std::string_view argument, const char* world) {
    webkit_web_view_call_async_javascript_function(view, body, -1, oneTextArgument("m", argument), world,
                                                   nullptr, nullptr, nullptr, nullptr);
}

Platform::Task<ScriptOutcome> runScript(Platform::GRef<WebKitWebView> view, const char* body,
                                        GVariant* arguments, const char* world) {
    // A floating value is taken over, a held one gets a reference of its own.
    Platform::GRef<GVariant> keep = Platform::retainGRef(arguments);
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_call_async_javascript_function(view.get(), body, -1, keep.get(), world, nullptr,
                                                       nullptr, callback, data);
    });
    Platform::GErrorOut error;
    ScriptOutcome outcome;
    if (auto value = Platform::adoptGRef(
            webkit_web_view_call_async_javascript_function_finish(view.get(), result.get(), error.out())))
        outcome.value = fromJSC(value.get());
    else
        outcome.error = error.toError().message;
    co_return outcome;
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

} // namespace Fenwix::ViewScripts
