#include "FenwixBrowserKit/Page/FaviconFetch.h"

#include <webkit/webkit.h>

#include <string>

#include "FenwixBrowserKit/Page/Favicon.h"

namespace Fenwix {

namespace {

using Icon = std::optional<std::vector<uint8_t>>;
using IconCompletion = Platform::Completion<Icon>;

void onScriptAnswered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<IconCompletion> completion(static_cast<IconCompletion*>(data));
    Platform::GErrorOut error;
    auto value = Platform::adoptGRef(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
    if (!value || !jsc_value_is_string(value.get())) {
        completion->resolve(std::nullopt);
        return;
    }
    Platform::GOwnedString text(jsc_value_to_string(value.get()));
    completion->resolve(text ? Favicon::bytesFromDataURL(text.get()) : std::nullopt);
}

} // namespace

Platform::Task<Icon> fetchFavicon(WebKitWebView* view, std::optional<Platform::CancellationToken> token) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!Favicon::shouldFetch(uri ? std::optional<std::string>(uri) : std::nullopt))
        co_return std::nullopt;

    // WebKit does not stop a running script when its cancellable fires, so the
    // answer is whichever comes first: the script's or the cancellation's.
    IconCompletion completion;
    std::string body = Favicon::script();
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, Favicon::ScriptWorld,
                                                   nullptr, nullptr, onScriptAnswered,
                                                   new IconCompletion(completion));
    gulong cancelHandler = 0;
    if (token) {
        cancelHandler = g_cancellable_connect(
            token->cancellable(), G_CALLBACK(+[](GCancellable*, gpointer data) {
                static_cast<IconCompletion*>(data)->resolve(std::nullopt);
            }),
            new IconCompletion(completion), [](gpointer data) { delete static_cast<IconCompletion*>(data); });
    }
    auto result = co_await completion.wait();
    if (token && cancelHandler)
        g_cancellable_disconnect(token->cancellable(), cancelHandler);
    co_return result.ok() ? std::move(result.value()) : std::nullopt;
}

} // namespace Fenwix
