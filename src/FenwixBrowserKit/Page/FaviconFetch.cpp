#include "FenwixBrowserKit/Page/FaviconFetch.h"

#include <webkit/webkit.h>

#include <string>

#include "FenwixBrowserKit/Page/Favicon.h"

namespace Fenwix {

Platform::Task<std::optional<std::vector<uint8_t>>> fetchFavicon(WebKitWebView* webView) {
    auto view = Platform::retainGRef(webView);
    const char* uri = webkit_web_view_get_uri(view.get());
    if (!Favicon::shouldFetch(uri ? std::optional<std::string>(uri) : std::nullopt))
        co_return std::nullopt;

    std::string body = Favicon::script();
    auto result = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
        webkit_web_view_call_async_javascript_function(
            view.get(), body.c_str(), -1, nullptr, Favicon::ScriptWorld, nullptr, nullptr, callback, data);
    });
    Platform::GErrorOut error;
    auto value = Platform::adoptGRef(
        webkit_web_view_call_async_javascript_function_finish(view.get(), result.get(), error.out()));
    if (!value || !jsc_value_is_string(value.get()))
        co_return std::nullopt;
    Platform::GOwnedString text(jsc_value_to_string(value.get()));
    if (!text)
        co_return std::nullopt;
    co_return Favicon::bytesFromDataURL(text.get());
}

} // namespace Fenwix
